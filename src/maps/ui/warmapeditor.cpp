/*
 * Keeps the battle maps in memory and turns the window's input into edits on the one at index
 * shown_. Mouse gestures go through CellAt to the rules in WarMouseDown and WarMouseUp, and
 * applyEdit turns their TMapEditResult into the modified flag, a redraw, new previews or a
 * message. Open, ReloadFiles and the map list lead to a shown map, a fresh undo stack and a
 * redraw, in that order, because drawing and previews find their map through shownMap(). The frame
 * calls back into the overrides for the base picture, cursor overlays, drops, block modules and
 * picture export. After a failed reload no map is left, so code here must expect shownMap() to be
 * null.
 */
#include "maps/ui/warmapeditor.h"

#include "core/filefit.h"

#include "head/globals.h"
#include "maps/mapexport.h"
#include "maps/warmapfile.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr QSize WarViewSize(2615, 1465);

// The ghost of one layer of the held block: ground from value 0, buildings from 1.
std::vector<TMapLayerDraw> WarBlockGhostLayers(int layer, int layers)
{
    // A single chosen layer yields at most one entry, WarLayerAll one per layer. With two layers
    // and WarLayerAll the list is {0, NonNegativeValue}, {1, PositiveValue}: value 0 is a drawable
    // ground tile but an empty building cell.
    std::vector<TMapLayerDraw> list;
    for (int k = 0; k < layers; ++k)
        if (layer == WarLayerAll || layer == k)
            list.push_back({k, k == 0 ? TCellTest::NonNegativeValue : TCellTest::PositiveValue});
    return list;
}

} // namespace

WarMapEditor::WarMapEditor(QWidget *parent) : MapEditorFrame(WarModeKey, WarViewSize, parent)
{
    // The base constructor has run by now, which buildControls relies on: it uses Button1,
    // RadioGroup1 and Image1, which belong to the frame.
    setObjectName(QStringLiteral("WarMapEditor"));
    setWindowTitle(QStringLiteral("战斗地图编辑"));
    buildControls();
}

WarMapEditor::~WarMapEditor() = default;

// ---- Controls ----

void WarMapEditor::buildControls()
{
    auto *controls = Named(new QWidget, "Panel1");
    auto *column = new QVBoxLayout(controls);
    column->setContentsMargins(4, 4, 4, 4);

    auto *lists = new QGridLayout;
    MapNumberLabel = Named(new QLabel(QStringLiteral("地图编号"), controls), "MapNumberLabel");
    ComboBox1 = Named(new QComboBox(controls), "ComboBox1");
    LayerLabel = Named(new QLabel(QStringLiteral("操作层"), controls), "LayerLabel");
    ComboBox2 = Named(new QComboBox(controls), "ComboBox2");
    ComboBox2->addItems(
        {QStringLiteral("未选择"), QStringLiteral("地面"), QStringLiteral("建筑"), QStringLiteral("全部")});
    for (QComboBox *c : {ComboBox1, ComboBox2})
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lists->addWidget(MapNumberLabel, 0, 0);
    lists->addWidget(ComboBox1, 0, 1);
    lists->addWidget(LayerLabel, 1, 0);
    lists->addWidget(ComboBox2, 1, 1);
    lists->setColumnStretch(1, 1);
    column->addLayout(lists);

    auto *buttons = new QGridLayout;
    CheckBox1 = Named(new QCheckBox(QStringLiteral("更多设置"), controls), "CheckBox1");
    // The frame's own button is moved into this panel, so it takes a place in the grid beside
    // CheckBox1.
    Button1->setParent(controls);
    Button2 = Named(new QPushButton(QStringLiteral("添加地图到最后"), controls), "Button2");
    Button3 = Named(new QPushButton(QStringLiteral("删除最后一个地图"), controls), "Button3");
    Button5 = Named(new QPushButton(QStringLiteral("导入图块"), controls), "Button5");
    Button6 = Named(new QPushButton(QStringLiteral("导出图块"), controls), "Button6");
    Button4 = Named(new QPushButton(QStringLiteral("保存文件"), controls), "Button4");
    Button11 = Named(new QPushButton(QStringLiteral("undo(ctrl+z)"), controls), "Button11");
    Button12 = Named(new QPushButton(QStringLiteral("redo(ctrl+shift+z)"), controls), "Button12");
    // One entry per grid row, left then right; a null right side leaves that cell empty, as beside
    // the save button.
    const std::pair<QWidget *, QWidget *> rows[] = {{CheckBox1, Button1},
                                                    {Button2, Button3},
                                                    {Button5, Button6},
                                                    {Button4, nullptr},
                                                    {Button11, Button12}};
    int r = 0;
    for (const auto &[left, right] : rows) {
        buttons->addWidget(left, r, 0);
        if (right)
            buttons->addWidget(right, r, 1);
        ++r;
    }
    column->addLayout(buttons);

    auto *exportBox = new QGridLayout;
    ExportGroundCheckBox = Named(new QCheckBox(QStringLiteral("地面层"), controls), "ExportGroundCheckBox");
    ExportBuildingCheckBox =
        Named(new QCheckBox(QStringLiteral("建筑层"), controls), "ExportBuildingCheckBox");
    ExportImageButton = Named(new QPushButton(QStringLiteral("导出当前图片"), controls), "ExportImageButton");
    ExportGroundCheckBox->setChecked(true);
    ExportBuildingCheckBox->setChecked(true);
    exportBox->addWidget(ExportGroundCheckBox, 0, 0);
    exportBox->addWidget(ExportBuildingCheckBox, 0, 1);
    exportBox->addWidget(ExportImageButton, 1, 0, 1, 2);
    column->addLayout(exportBox);

    auto *previews = new QGridLayout;
    GroundCaption = Named(new QLabel(QStringLiteral("当前地面贴图"), controls), "GroundCaption");
    BuildingCaption = Named(new QLabel(QStringLiteral("当前建筑"), controls), "BuildingCaption");
    Label5 = Named(new QLabel(controls), "Label5");
    Label6 = Named(new QLabel(controls), "Label6");
    Image2 = MakeMapPreview(controls, "Image2", WarGroundPreviewSize);
    Image3 = MakeMapPreview(controls, "Image3", WarBuildingPreviewSize);
    PlaceMapPreview(previews, 0, 0, GroundCaption, Label5, Image2);
    PlaceMapPreview(previews, 2, 0, BuildingCaption, Label6, Image3);
    column->addLayout(previews);

    Panel5 = Named(new QWidget(controls), "Panel5");
    auto *settings = new QVBoxLayout(Panel5);
    settings->setContentsMargins(0, 0, 0, 0);
    // The frame's tile source choice becomes a child of Panel5, so it hides and shows together
    // with the undo depth.
    RadioGroup1->setParent(Panel5);
    settings->addWidget(RadioGroup1);
    auto *depth = new QHBoxLayout;
    Label23 = Named(new QLabel(QStringLiteral("撤销次数上限调整"), Panel5), "Label23");
    SpinEdit1 = MakeUndoDepthBox(Panel5, undo);
    depth->addWidget(Label23);
    depth->addWidget(SpinEdit1);
    settings->addLayout(depth);
    // Starts hidden to agree with CheckBox1, which starts unchecked; toggleSettings keeps the two
    // in step afterwards.
    Panel5->setVisible(false);
    column->addWidget(Panel5);
    column->addStretch(1);

    LayOutFrame(controls);

    // activated and clicked report the user's action, not a value set by code. Handlers can
    // therefore set a list's index or a check box without running the command again.
    connect(ComboBox1, &QComboBox::activated, this, [this](int i) { chooseMap(i); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int i) { chooseLayer(i); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { toggleSettings(); });
    connect(Button2, &QPushButton::clicked, this, [this] { addMap(); });
    connect(Button3, &QPushButton::clicked, this, [this] { deleteLastMap(); });
    connect(Button4, &QPushButton::clicked, this, [this] { saveMaps(); });
    connect(Button5, &QPushButton::clicked, this, [this] { importModule(); });
    connect(Button6, &QPushButton::clicked, this, [this] { exportModule(); });
    connect(ExportImageButton, &QPushButton::clicked, this, [this] { exportPicture(); });
    connect(Button11, &QPushButton::clicked, this, [this] { UndoStep(false); });
    connect(Button12, &QPushButton::clicked, this, [this] { UndoStep(true); });
    connect(Image1, &MapCanvas::pressed, this, [this](Qt::MouseButton b, QPoint p) { mousePressedAt(b, p); });
    connect(Image1, &MapCanvas::released, this,
            [this](Qt::MouseButton b, QPoint p) { mouseReleasedAt(b, p); });
    // Stays last: the undo key filter watches the widgets that exist when it is made, so a control
    // added later would keep Ctrl+Z for itself.
    InstallUndoKeys();
}

// ---- Opening, reading, closing ----

bool WarMapEditor::readMaps(QString &message)
{
    idxPath_ = GameFile(WarMapDefIdxFile);
    grpPath_ = GameFile(WarMapDefGrpFile);
    // The read goes into a local set, so a failure leaves warmaps as it was and the caller decides
    // what to do with the old maps.
    Tmapstruct maps;
    QString error;
    SafeReadStamps stamps;
    ConfigProblems problems;
    const bool read = SafeReadStamped(stamps, [&] {
                          return ReadWarMaps(idxPath_, grpPath_, maps, &error, &problems);
                      }) == 1;
    // Problems are kept after a successful read only; a failed one is explained through message
    // instead.
    readProblems_ = read ? FileProblemsText(WarMapReadProblemsText(), problems) : QString();
    // The files are held with the stamps seen during this very read, even if it failed, so that a
    // later save is compared with what was read.
    HeldFiles().Hold({idxPath_, grpPath_}, stamps.Stamps());
    // A set without a map leaves the editor nothing to show: it does not open.
    if (!read || maps.map.empty()) {
        // The reader's detail goes on a second line when there is one; a readable set with no map
        // may leave just the general text.
        message = WarEditorMapsErrorText() + (error.isEmpty() ? QString() : QLatin1Char('\n') + error);
        return false;
    }
    warmaps = std::move(maps);
    modified = false;
    return true;
}

bool WarMapEditor::Open()
{
    SetBusy(true);
    QString message;
    if (!readMaps(message)) {
        ShowMessage(message, this);
        return false;
    }
    fillMapList();
    // List rows serve directly as map indexes, so the editor does not open unless there is exactly
    // one row per map.
    if (ComboBox1->count() != int(warmaps.map.size())) {
        ShowMessage(WarEditorListErrorText(), this);
        return false;
    }
    // The depth is read before Reset puts map 0 in the stack as its starting state.
    ReadUndoDepth(SpinEdit1, undo);
    shown_ = 0;
    undo.Reset(warmaps.map[0]);
    // The tile source must be open before the first redraw, since DrawBase draws with tiles().
    OpenTileSource();
    RedrawNow();
    FinishOpening();
    // A pair cut short or grown by another tool is said before any edit.
    if (!readProblems_.isEmpty())
        ShowMessage(readProblems_, this);
    return true;
}

void WarMapEditor::ReloadFiles()
{
    SetBusy(true);
    QString message;
    if (!readMaps(message)) {
        // Nothing is left that a save could write over the files.
        warmaps = Tmapstruct{};
        // With -1, shownMap() returns null, so the redraw below clears the view and mouse edits
        // are ignored.
        shown_ = -1;
        modified = false;
        fillMapList();
        RedrawNow();
        SetBusy(false);
        ShowMessage(message, this);
        return;
    }
    fillMapList();
    // The same map stays shown if it still exists. With map 5 shown and three maps read, the clamp
    // gives 2; after an earlier failed reload, -1 gives 0.
    showMap(std::clamp(shown_, 0, int(warmaps.map.size()) - 1));
    SetBusy(false);
    if (!readProblems_.isEmpty())
        ShowMessage(readProblems_, this);
}

Tmap *WarMapEditor::shownMap()
{
    // The pointer refers to an element of warmaps.map. Fetch it anew after maps are added, removed
    // or read again, since any of these can move or end that element.
    return shown_ >= 0 && size_t(shown_) < warmaps.map.size() ? &warmaps.map[size_t(shown_)] : nullptr;
}

void WarMapEditor::fillMapList()
{
    // Adding the first item to an empty list makes it current, which would send a change signal
    // halfway through the filling.
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->clear();
    for (size_t i = 0; i < warmaps.map.size(); ++i)
        ComboBox1->addItem(QString::number(i));
    // The empty case is split off because std::clamp with an upper bound of -1 below the lower
    // bound 0 is undefined.
    ComboBox1->setCurrentIndex(warmaps.map.empty() ? -1 : std::clamp(shown_, 0, int(warmaps.map.size()) - 1));
}

void WarMapEditor::showMap(int index)
{
    // Set first, because shownMap(), the redraw and the previews below all work from this index.
    // The caller passes a valid one.
    shown_ = index;
    {
        const QSignalBlocker blocker(ComboBox1);
        ComboBox1->setCurrentIndex(index);
    }
    if (const Tmap *map = shownMap())
        undo.Reset(*map);
    // Runs after the undo stack has been given the new map, so a step back cannot bring in cells
    // of the map shown before.
    RedrawNow();
    updatePreviews(cursorCell());
}

// ---- Commands ----

void WarMapEditor::chooseMap(int index)
{
    if (!MapInitial() || index < 0 || size_t(index) >= warmaps.map.size())
        return;
    SetBusy(true);
    showMap(index);
    SetBusy(false);
}

void WarMapEditor::chooseLayer(int index)
{
    if (!MapInitial())
        return;
    const Tmap *map = shownMap();
    // index is the row of ComboBox2, where "未选择" is row 0, so a layer's row is its number plus
    // one. Without a map the usual layer count stands in.
    WarChooseLayer(state, index, map ? map->layernum : WarMapLayerCount);
}

void WarMapEditor::toggleSettings()
{
    Panel5->setVisible(CheckBox1->isChecked());
    if (CheckBox1->isChecked())
        RequestRedraw();
}

void WarMapEditor::applyEdit(const TMapEditResult &result, QPoint cell)
{
    // A changed map is redrawn at once and the lighter redraw request is then not needed. The
    // message comes last, when the view and previews already show the result.
    if (result.changed) {
        modified = true;
        // A placement or paste shows at once.
        RedrawNow();
    } else if (result.redraw) {
        RequestRedraw();
    }
    if (result.previews)
        updatePreviews(cell);
    if (!result.message.isEmpty())
        ShowMessage(result.message, this);
}

void WarMapEditor::mousePressedAt(Qt::MouseButton button, QPoint viewPoint)
{
    Tmap *map = shownMap();
    // Clicks are dropped while a load or map switch has the window busy, and when no map is left
    // to edit.
    if (!MapInitial() || busy() || !map)
        return;
    const QPoint cell = CellAt(viewPoint);
    // The undo stack goes along because a press can change the map, and its step must be recorded
    // with the change.
    applyEdit(WarMouseDown(state, *map, undo, button, cell), cell);
}

void WarMapEditor::mouseReleasedAt(Qt::MouseButton button, QPoint viewPoint)
{
    const Tmap *map = shownMap();
    if (!MapInitial() || busy() || !map)
        return;
    const QPoint cell = CellAt(viewPoint);
    // A release gets a const map and no undo stack: it can update the editing state, such as a
    // finished block selection, but not the map's cells.
    applyEdit(WarMouseUp(state, *map, button, cell), cell);
}

void WarMapEditor::addMap()
{
    // The copy goes to the end and shown_ stays, so the user remains on the map that was copied
    // and its undo steps survive.
    if (!AddWarMapCopy(warmaps, shown_)) {
        ShowMessage(MapAddFailedText(), this);
        return;
    }
    modified = true;
    {
        const QSignalBlocker blocker(ComboBox1);
        // The label is the new map's index: with three maps before, the size is now 4 and the row
        // reads "3".
        ComboBox1->addItem(QString::number(warmaps.map.size() - 1));
    }
    ShowMessage(MapAddedText(), this);
}

void WarMapEditor::deleteLastMap()
{
    // One map must remain, matching readMaps, which refuses a set without any.
    if (warmaps.map.size() <= 1) {
        ShowMessage(WarMapLastMapText(), this);
        return;
    }
    const int last = int(warmaps.map.size()) - 1;
    // The view leaves the last map before it is removed, or shown_ and the undo stack would refer
    // to a map that is gone. With four maps and number 3 shown, map 2 is shown first. When another
    // map is shown, its undo steps are kept.
    if (shown_ == last) {
        SetBusy(true);
        showMap(last - 1);
        SetBusy(false);
    }
    RemoveLastWarMap(warmaps);
    modified = true;
    {
        const QSignalBlocker blocker(ComboBox1);
        ComboBox1->removeItem(ComboBox1->count() - 1);
    }
    ShowMessage(WarMapRemovedText(), this);
}

void WarMapEditor::saveMaps()
{
    // The set is empty after a failed reload, and writing it would replace the files with no maps.
    if (warmaps.map.empty()) {
        ShowMessage(MapSaveFailedText(), this);
        return;
    }
    SaveResult saved;
    // The writing happens inside the callback, so saved is filled in only if the held files may be
    // overwritten. On false no result is shown and modified stays set.
    if (SaveOverHeldFiles({idxPath_, grpPath_}, [&] { saved = WriteWarMaps(warmaps, idxPath_, grpPath_); }))
        ShowSaveResult(saved, &modified);
}

MapEditorFrame::TModuleFiles WarMapEditor::ModuleFiles() const
{
    return {WarModuleOpenFilter(), WarModuleSaveFilter(), WarModuleExtension};
}

bool WarMapEditor::ModuleLayerChosen() const
{
    // Block modules carry all layers of a block, so they are exchanged only while "全部" is the
    // operation layer.
    return state.layer == WarLayerAll;
}

MapEditorFrame::TCellSelection WarMapEditor::Selection()
{
    return {state.selecting, state.selstartx};
}

bool WarMapEditor::ReadModule(const QString &fileName)
{
    const Tmap *map = shownMap();
    Tmap block;
    QString error;
    // The block is read for the layer count of the shown map, into which it will be pasted.
    const bool read = ImportWarModule(fileName, block, &error, map ? map->layernum : WarMapLayerCount);
    if (read) {
        WarHoldBlock(state, std::move(block));
        // Layer number plus one, as row 0 is "未选择". Setting the row by code sends no activated, so
        // chooseLayer does not run and the block just taken is not disturbed by it.
        ComboBox2->setCurrentIndex(WarLayerAll + 1);
    } else {
        ShowMessage(error, this);
    }
    return read;
}

bool WarMapEditor::WriteModule(const QString &fileName)
{
    const SaveResult saved =
        state.blockHeld ? ExportWarModule(fileName, state.warblock, tiles(), metrics()) : SaveResult{};
    // A failure without a text is passed on silently through the return value.
    if (!saved && !saved.error.isEmpty())
        ShowMessage(saved.error, this);
    return saved.ok;
}

MapEditorFrame::TPictureExport WarMapEditor::PictureExport()
{
    TPictureExport picture;
    picture.map = shownMap();
    picture.ticked.ground = ExportGroundCheckBox->isChecked();
    picture.ticked.building = ExportBuildingCheckBox->isChecked();
    // This window offers no boxes for these two layers, so they are switched off explicitly.
    picture.ticked.sky = picture.ticked.event = false;
    return picture;
}

void WarMapEditor::UndoStep(bool redo)
{
    StepUndoStack(undo, shownMap(), nullptr, modified, redo, cursorCell());
}

// ---- The view ----

TTileSourceFiles WarMapEditor::TileFiles() const
{
    TTileSourceFiles f;
    f.archiveIdx = GameFile(WarMapIdxFile);
    f.archiveGrp = GameFile(WarMapGrpFile);
    // A name missing from the configuration stays an empty path instead of being turned into a
    // game path by GameFile.
    f.imzFile = WMapImzFile.isEmpty() ? QString() : GameFile(WMapImzFile);
    f.pngFolder = WMapPngPath.isEmpty() ? QString() : GameFile(WMapPngPath);
    f.missingArchiveIsEmpty = true;
    return f;
}

bool WarMapEditor::DrawBase(const bool *stop)
{
    const Tmap *map = shownMap();
    if (!map) {
        // Clearing removes the picture of a map that is gone; true reports the drawing as
        // complete, not as stopped.
        view().ClearBase();
        return true;
    }
    // Each band is filled and drawn on its own core.
    const uint32_t black = view().black();
    // The lambda can run for several bands at once, so keep it to reading the map, tiles and
    // metrics. Each band gets the same stop flag, which lets a running redraw be given up.
    return DrawBaseInRowBands(view(), [&](const TMapSurface &base, const QRect &band) {
        return DrawWarMap(*map, base, tiles(), metrics(), band, black, stop);
    });
}

void WarMapEditor::updatePreviews(QPoint cell)
{
    const Tmap *map = shownMap();
    // -1 stands for no picture and remains for a cell outside the map or an empty layer.
    int groundPic = -1, buildingPic = -1;
    // Both layers are read below, so the map must be whole, have at least two layers and contain
    // the cell before cell() is called.
    if (map && MapIsWhole(*map) && map->layernum >= 2 && map->contains(cell.x(), cell.y())) {
        const int g = map->cell(0, cell.x(), cell.y());
        const int b = map->cell(1, cell.x(), cell.y());
        Label5->setText(QString::number(MapPicture(g)));
        Label6->setText(QString::number(MapPicture(b)));
        // The same limits as in WarBlockGhostLayers: ground value 0 gives a picture, while
        // building value 0 leaves the preview empty.
        if (g >= 0)
            groundPic = MapPicture(g);
        if (b > 0)
            buildingPic = MapPicture(b);
    }
    ShowTilePreviews({{Image2, groundPic}, {Image3, buildingPic}});
}

void WarMapEditor::DrawCursorOverlays(QPoint cell)
{
    const Tmap *map = shownMap();
    if (!map)
        return;
    const QPoint origin = ViewOrigin();
    // One overlay at a time, in this order: the running selection, then the held tile, then the
    // held block.
    if (state.selecting) {
        // No outline while the mouse is still on the starting cell; it appears once the selection
        // spans a second one.
        if (cell != state.selstart())
            view().OutlineCells(state.selstart(), cell, origin, metrics());
    } else if (state.pic > 0 || (state.pic == 0 && state.layer == WarLayerGround)) {
        // Picture 0 is drawn under the cursor on the ground layer only, where it is a real tile;
        // on the others it counts as nothing held and the block gets its turn.
        view().DrawTile(tiles(), state.pic,
                        CellAnchor(origin.x(), origin.y(), cell.x(), cell.y(), metrics()));
    } else if (state.blockHeld && state.layer != WarLayerNone && BlockHoldsCells(state.warblock)) {
        // The layer count comes from the block, not from the shown map, so the ghost asks for no
        // layer the block lacks.
        view().DrawBlockGhost(state.warblock, tiles(), cell, origin, metrics(),
                              WarBlockGhostLayers(state.layer, state.warblock.layernum), false);
    }
}

bool WarMapEditor::TakesDrops()
{
    // A dropped picture is one tile for one layer, which "全部" does not determine.
    return state.layer != WarLayerAll;
}

void WarMapEditor::PictureTaken(int number)
{
    state.pic = number;
}

void WarMapEditor::AfterDrop()
{
    // The dropped tile replaces the block. Otherwise picture 0 on the building layer, which draws
    // no tile ghost, would let the old block's ghost appear again.
    state.blockHeld = false;
}

// ---- Registration ----

void RegisterWarMapEditor()
{
    // Only a factory is registered; each call makes a new window, owned by the given parent
    // through Qt when there is one.
    RegisterMapEditor(SlotWarMapEditor,
                      [](QWidget *parent) -> MapEditorFrame * { return new WarMapEditor(parent); });
}
