/*
 * Edits the main map: five layer files are read into one map in `mainmaps`, shown in a scrolling
 * view and written back to the same five paths. The constructor rearranges widgets the base frame
 * has made and adds its own; `Open` then reads the layers, opens the tiles and draws. After that,
 * mouse handlers turn the pointer into a cell through the scroll bars and pass it to free
 * functions that work on the shared `state`. Changes by right click, undo or redo end in `edited`,
 * which marks the map modified and updates the views. Those handlers do nothing until
 * `MapInitial()` holds, while the editor is busy, or when no map is loaded.
 */
#include "maps/ui/mainmapeditor.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "maps/ui/mainmapexportdialog.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>


MainMapEditor::MainMapEditor(QWidget *parent)
    : MapEditorFrame(MainMapModeKey, QSize(), parent), labels_(MapLabelFont(8)), referenceLabels_(MapLabelFont(9))
{
    setObjectName(QStringLiteral("MainMapEditor"));
    setWindowTitle(QStringLiteral("主地图编辑"));
    Image1->shownOffset = QPoint(MainViewMarginLeft, 0);
    buildControls();
}

MainMapEditor::~MainMapEditor()
{
    // Unhooked first, because this class's own members are gone once this body ends, and a resize
    // of Image1 during the rest of the teardown must not reach them.
    Image1->removeEventFilter(this);
}

void MainMapEditor::buildControls()
{
    Panel1 = Named(new QWidget, "Panel1");
    auto *column = new QVBoxLayout(Panel1);
    column->setContentsMargins(4, 4, 4, 4);

    auto *top = new QGridLayout;
    Label1 = Named(new QLabel(QStringLiteral("操作层"), Panel1), "Label1");
    ComboBox1 = Named(new QComboBox(Panel1), "ComboBox1");
    // The order is fixed: item 0 means no layer, so each layer's item sits one above its layer
    // number. `ReadModule` relies on this when it selects `MainLayerAll + 1`.
    ComboBox1->addItems({QStringLiteral("未选择"), QStringLiteral("地面"), QStringLiteral("表面"),
                         QStringLiteral("建筑"), QStringLiteral("引用建筑"), QStringLiteral("全部")});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    top->addWidget(Label1, 0, 0);
    top->addWidget(ComboBox1, 0, 1);
    top->setColumnStretch(1, 1);
    column->addLayout(top);

    auto *buttons = new QGridLayout;
    // Button1 already exists in the base frame and only changes its parent here; RadioGroup1 is
    // moved into Panel7 the same way.
    Button1->setParent(Panel1);
    Button2 = Named(new QPushButton(QStringLiteral("保存文件"), Panel1), "Button2");
    Button3 = Named(new QPushButton(QStringLiteral("导出地图"), Panel1), "Button3");
    Button5 = Named(new QPushButton(QStringLiteral("导入图块"), Panel1), "Button5");
    Button6 = Named(new QPushButton(QStringLiteral("导出图块"), Panel1), "Button6");
    CheckBox1 = Named(new QCheckBox(QStringLiteral("更多设置"), Panel1), "CheckBox1");
    buttons->addWidget(Button1, 0, 0);
    buttons->addWidget(Button2, 0, 1);
    buttons->addWidget(Button5, 1, 0);
    buttons->addWidget(Button6, 1, 1);
    buttons->addWidget(Button3, 2, 0);
    buttons->addWidget(CheckBox1, 2, 1);
    column->addLayout(buttons);

    Panel7 = Named(new QWidget(Panel1), "Panel7");
    auto *settings = new QVBoxLayout(Panel7);
    settings->setContentsMargins(0, 0, 0, 0);
    RadioGroup1->setParent(Panel7);
    settings->addWidget(RadioGroup1);
    Panel7->setVisible(false);
    column->addWidget(Panel7);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("当前贴图"), Panel1), "GroupBox1");
    auto *previews = new QGridLayout(GroupBox1);
    Label2 = Named(new QLabel(QStringLiteral("当前地面"), GroupBox1), "Label2");
    Label3 = Named(new QLabel(QStringLiteral("当前表面"), GroupBox1), "Label3");
    Label4 = Named(new QLabel(QStringLiteral("当前建筑"), GroupBox1), "Label4");
    Label5 = Named(new QLabel(QStringLiteral("引用建筑"), GroupBox1), "Label5");
    Label6 = Named(new QLabel(GroupBox1), "Label6");
    Label7 = Named(new QLabel(GroupBox1), "Label7");
    Label8 = Named(new QLabel(GroupBox1), "Label8");
    Label9 = Named(new QLabel(GroupBox1), "Label9");
    Image2 = MakeMapPreview(GroupBox1, "Image2", MainGroundPreviewSize);
    Image3 = MakeMapPreview(GroupBox1, "Image3", MainGroundPreviewSize);
    Image4 = MakeMapPreview(GroupBox1, "Image4", MainBuildingPreviewSize);
    Image5 = MakeMapPreview(GroupBox1, "Image5", MainBuildingPreviewSize);
    const struct {
        QLabel *caption, *number, *image;
    } cells[] = {{Label2, Label6, Image2}, {Label3, Label7, Image3}, {Label4, Label8, Image4}, {Label5, Label9, Image5}};
    // Each preview takes two grid rows, so the four start at rows 0, 2, 4 and 6.
    int row = 0;
    for (const auto &c : cells) {
        PlaceMapPreview(previews, row, 0, c.caption, c.number, c.image);
        row += 2;
    }
    column->addWidget(GroupBox1);
    column->addStretch(1);

    // The map area: Image1 with the scroll bars below and at the right.
    Panel9 = Named(new QWidget(this), "Panel9");
    auto *area = new QGridLayout(Panel9);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    // `takeWidget` releases the scroll area's widget without deleting it, so Image1 can move to
    // Panel9. The frame's scroll area stays hidden: here the two scroll bars choose which cells
    // are drawn instead of sliding a larger widget.
    ScrollBox1->takeWidget();
    ScrollBox1->hide();
    Image1->setParent(Panel9);
    Image1->setMinimumSize(64, 64);
    Image1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ScrollBar1 = Named(new QScrollBar(Qt::Horizontal, Panel9), "ScrollBar1");
    ScrollBar2 = Named(new QScrollBar(Qt::Vertical, Panel9), "ScrollBar2");
    for (QScrollBar *bar : {ScrollBar2, ScrollBar1}) {
        // The range comes before the value, since a scroll bar clamps its value to the range it
        // has at that moment. The signal is connected last, so setting the start position asks for
        // no redraw.
        bar->setRange(0, MainViewScrollMax);
        bar->setPageStep(10);
        bar->setValue(MainViewScrollStart);
        connect(bar, &QScrollBar::valueChanged, this, [this] { RequestRedraw(); });
    }
    area->addWidget(Image1, 0, 0);
    area->addWidget(ScrollBar2, 0, 1);
    area->addWidget(ScrollBar1, 1, 0);
    Image1->installEventFilter(this);

    LayOutFrame(Panel1, Panel9);

    // `activated` and `clicked` fire on the user's action only, so setting the box or the check
    // mark from code does not run these handlers.
    connect(ComboBox1, &QComboBox::activated, this, [this](int i) { chooseLayer(i); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { toggleSettings(); });
    connect(Button2, &QPushButton::clicked, this, [this] { saveMap(); });
    connect(Button3, &QPushButton::clicked, this, [this] { exportMap(); });
    connect(Button5, &QPushButton::clicked, this, [this] { importModule(); });
    connect(Button6, &QPushButton::clicked, this, [this] { exportModule(); });
    connect(Image1, &MapCanvas::pressed, this, [this](Qt::MouseButton b, QPoint) { mouseDown(b); });
    connect(Image1, &MapCanvas::released, this, [this](Qt::MouseButton b, QPoint) { mouseUp(b); });
    InstallUndoKeys();
}

// ---- Opening, reading, closing ----

std::array<QString, 5> MainMapEditor::layerFiles() const
{
    // The paths are built anew at each call, in the order of `MMapStructFiles`. Reading, holding
    // and saving all use this one list, so a layer goes back to the file it came from.
    const QStringList held = HeldFiles().Paths();
    std::array<QString, 5> paths;
    for (size_t l = 0; l < 5; ++l)
        paths[l] = HeldSpelling(GameFile(MMapStructFiles[l]), held);
    return paths;
}

bool MainMapEditor::readMap(QString *error, QString *found)
{
    // The layers go into a local map first and replace `mainmaps` only when the read succeeded and
    // gave exactly one map. On failure the old map, its undo steps and `modified` stay as they
    // were, and `found` is left untouched.
    Tmapstruct read;
    const std::array<QString, 5> paths = layerFiles();
    SafeReadStamps stamps;
    ConfigProblems problems;
    const int ok = SafeReadStamped(stamps, [&] { return ReadMainMapLayers(paths, read, error, &problems); });
    // The files are held before the result is checked, so they are held after a failed read too,
    // with the stamps taken during that read.
    HeldFiles().Hold(QStringList(paths.begin(), paths.end()), stamps.Stamps());
    if (ok != 1 || read.num != 1 || read.map.empty())
        return false;
    *found = FileProblemsText(MainMapReadProblemsText(), problems);
    mainmaps = std::move(read);
    modified = false;
    // The undo steps describe cells of the map just replaced; applied to the new one they would
    // write old values into it.
    undo.Clear();
    return true;
}

bool MainMapEditor::Open()
{
    SetBusy(true);
    // No tile is picked and no layer chosen at the start, which matches item 0 of ComboBox1.
    state.mainpicnum = -1;
    state.mainlayer = MainLayerNone;
    QString error, found;
    if (!readMap(&error, &found)) {
        ShowMessage(MainMapOpenFailedText(), this);
        return false;
    }
    state.mainrefx = state.mainrefy = -1;
    // The tiles must be open before the first drawing, which `DrawBase` does from `tiles()`.
    OpenTileSource();
    RedrawNow();
    FinishOpening();
    // Layer files cut short or grown by another tool are said before any edit.
    if (!found.isEmpty())
        ShowMessage(found, this);
    return true;
}

void MainMapEditor::ReloadFiles()
{
    QString error, found;
    SetBusy(true);
    if (!readMap(&error, &found)) {
        // Nothing of the old map stays that could be saved over the new files.
        mainmaps = Tmapstruct{};
        // One default map is put in, so the list is not empty and code that uses element 0 still
        // finds a map.
        mainmaps.num = 1;
        mainmaps.map.push_back(Tmap{});
        modified = false;
        ShowMessage(MainMapOpenFailedText() + (error.isEmpty() ? QString() : QLatin1Char('\n') + error), this);
    }
    // A module or a selection taken before the reload does not carry over to the newly read map.
    state.mainmoduleheld = false;
    endSelection();
    SetBusy(false);
    RequestRedraw();
    // `found` is filled only by a successful read, so at most one of the two messages appears.
    if (!found.isEmpty())
        ShowMessage(found, this);
}

bool MainMapEditor::eventFilter(QObject *watched, QEvent *event)
{
    // A new size of Image1 changes the size of the view bitmap. The event is still passed on to
    // the base frame and not swallowed here.
    if (watched == Image1 && event->type() == QEvent::Resize)
        ViewResized(ViewBitmapSize());
    return MapEditorFrame::eventFilter(watched, event);
}

// ---- Commands ----

void MainMapEditor::chooseLayer(int index)
{
    ChooseMainLayer(state, index);
}

void MainMapEditor::toggleSettings()
{
    Panel7->setVisible(CheckBox1->isChecked());
    if (CheckBox1->isChecked())
        RequestRefresh();
}

void MainMapEditor::saveMap()
{
    // Only a whole map of the full main map width may be written over the layer files; `exportMap`
    // applies the same test but returns without a message.
    if (!MapIsWhole(map()) || map().x != MainMapSize) {
        ShowMessage(MapSaveFailedText(), this);
        return;
    }
    // The five layer files read (the game folder's, read again at each change of it).
    SaveResult saved;
    const std::array<QString, 5> paths = layerFiles();
    // `saved` gets its value inside the callback. When `SaveOverHeldFiles` returns false, no save
    // result is shown and `modified` is not touched here.
    if (SaveOverHeldFiles({}, [&] { saved = WriteMainMapLayers(paths, mainmaps); }))
        ShowSaveResult(saved, &modified, MainMapSavedText());
}

void MainMapEditor::exportMap()
{
    if (!MapIsWhole(map()) || map().x != MainMapSize)
        return;
    SetBusy(true);
    MainMapExportDialog *dialog = SharedMainMapExportDialog();
    // The dialog is shared and gets plain pointers to this editor's map and tiles. They are taken
    // back as soon as it closes, so it does not keep pointing at them after the editor is gone.
    // The mode is that of the loaded tiles, or the chosen edit mode when none are loaded.
    dialog->SetSource(&map(), &tiles(), tileSource().loaded() ? tileSource().mode() : EditMode());
    RunModal(*dialog);
    dialog->SetSource(nullptr, nullptr, RLEMode);
    SetBusy(false);
}

MapEditorFrame::TModuleFiles MainMapEditor::ModuleFiles() const
{
    return {MainModuleOpenFilter(), MainModuleSaveFilter(), MainModuleExtension};
}

bool MainMapEditor::ModuleLayerChosen() const
{
    return state.mainlayer == MainLayerAll;
}

MapEditorFrame::TCellSelection MainMapEditor::Selection()
{
    return {state.maindragging, state.maindragx, &state.maindragy};
}

bool MainMapEditor::ReadModule(const QString &fileName)
{
    {
        // The blocker keeps the box silent while it changes; the layer is set directly below. Both
        // stay on "all layers" even if the import then fails.
        const QSignalBlocker blocker(ComboBox1);
        ComboBox1->setCurrentIndex(MainLayerAll + 1);
    }
    state.mainlayer = MainLayerAll;
    QString error;
    const bool read = ImportMainModule(fileName, state.mainmodule, MainMapLayers, &error);
    if (read) {
        // A module that was read becomes the held one and the picked single tile is dropped; a
        // failed import changes neither.
        state.mainmoduleheld = true;
        state.mainpicnum = -1;
    } else {
        ShowMessage(error, this);
    }
    return read;
}

bool MainMapEditor::WriteModule(const QString &fileName)
{
    const SaveResult saved = ExportMainModule(fileName, state.mainmodule, tiles(), metrics());
    if (!saved)
        ShowMessage(saved.error, this);
    return saved.ok;
}

void MainMapEditor::edited(QRect cells, bool redraw)
{
    // The changed cells are not needed: a redraw covers the whole view, and the previews follow
    // the cell under the cursor, which may lie outside the change.
    Q_UNUSED(cells);
    modified = true;
    if (redraw)
        RequestRedraw();
    updatePreviews(cursorCell());
}

void MainMapEditor::undoEdit()
{
    UndoStep(false);
}

void MainMapEditor::redoEdit()
{
    UndoStep(true);
}

void MainMapEditor::UndoStep(bool redo)
{
    if (!MapInitial() || busy() || mainmaps.map.empty())
        return;
    // The history returns the rectangle of cells it changed, empty when there was no step to take.
    // A step counts as an edit, so `modified` becomes true even if an undo brings the map back to
    // its saved state.
    const QRect r = redo ? undo.Redo(mainmaps.map[0]) : undo.Undo(mainmaps.map[0]);
    if (!r.isEmpty())
        edited(r, true);
}

void MainMapEditor::mouseDown(Qt::MouseButton button)
{
    if (!MapInitial() || busy() || mainmaps.map.empty())
        return;
    // The cell comes from `mousePosition()`; the point sent with the signal is dropped in the
    // connection.
    const QPoint cell = CellAt(mousePosition());
    if (button == Qt::LeftButton) {
        MainLeftDown(state, cell);
        if (state.maindragging)
            RequestRefresh();
        return;
    }
    if (button != Qt::RightButton)
        return;
    // The affected cells are worked out first, without changing the map, so that their old
    // contents can be pushed to the undo history before `MainRightClick` writes. With the order
    // reversed, undo would restore the new values. An empty rectangle means the click changes
    // nothing and leaves no undo step.
    const TMainRightClick click = MainRightClickCells(state, map(), cell);
    if (click.cells.isEmpty())
        return;
    undo.Push(map(), click.cells);
    MainRightClick(state, mainmaps.map[0], cell);
    edited(click.cells, click.redraw);
}

void MainMapEditor::mouseUp(Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !MapInitial() || busy() || mainmaps.map.empty())
        return;
    const QPoint cell = CellAt(mousePosition());
    const TMainLeftUp done = MainLeftUp(state, map(), cell);
    if (done == TMainLeftUp::Picked)
        RequestRefresh();
    if (done == TMainLeftUp::ReferencePicked) {
        // The view is refreshed at once, not on request, because the label is drawn straight onto
        // it and a later refresh would paint over it. Subtracting the scroll offsets turns the map
        // cell back into a cell relative to the view, which `CellAnchor` needs.
        view().Refresh();
        const QPoint origin = ViewOrigin();
        const QPoint rel = cell - MainViewOffsets(ScrollBar1->value(), ScrollBar2->value(), map().y);
        DrawMainReferenceLabel(MainReferenceText(map(), state.mainrefx, state.mainrefy),
                               CellAnchor(origin.x(), origin.y(), rel.x(), rel.y(), metrics()), view(),
                               metrics(), referenceLabels_);
        ShowView();
    }
}

TMainViewPlace MainMapEditor::place() const
{
    return TMainViewPlace{ScrollBar1->value(), ScrollBar2->value()};
}

// ---- The view ----

TTileSourceFiles MainMapEditor::TileFiles() const
{
    TTileSourceFiles f;
    f.archiveIdx = GameFile(MMapIdxFile);
    f.archiveGrp = GameFile(MMapGrpFile);
    // An empty setting gives an empty path rather than being joined to the game folder.
    f.imzFile = MMapImzFile.isEmpty() ? QString() : GameFile(MMapImzFile);
    f.pngFolder = MMapPngPath.isEmpty() ? QString() : GameFile(MMapPngPath);
    return f;
}

QSize MainMapEditor::ViewBitmapSize() const
{
    return MainViewBitmapSize(Image1->size());
}

QPoint MainMapEditor::ViewOrigin() const
{
    return MainViewOrigin(view().size());
}

QPoint MainMapEditor::CellAt(QPoint viewPoint) const
{
    // The hit test gives a cell relative to the view origin, and the scroll offsets make it a map
    // cell. With a hit of (3,-2) and offsets of (100,120) the result is (103,118). It is not
    // clamped, so it can lie outside the map. With no map loaded, `MainMapSize` stands in for the
    // height.
    const QPoint o = ViewOrigin();
    const QPoint rel = HitTestCell(viewPoint.x(), viewPoint.y(), o.x(), o.y(), metrics());
    const QPoint off = MainViewOffsets(ScrollBar1->value(), ScrollBar2->value(),
                                       mainmaps.map.empty() ? MainMapSize : mainmaps.map[0].y);
    return rel + off;
}

bool MainMapEditor::DrawBase(const bool *stop)
{
    // Without a map the cleared base counts as a finished drawing. Otherwise the result is that of
    // `Draw`, which is given `stop` so it can be broken off.
    if (mainmaps.map.empty()) {
        view().ClearBase();
        return true;
    }
    // The drawing fills every pixel of the base itself.
    view().BaseChanged(view().rect());
    return mapView_.Draw(map(), tiles(), view().baseSurface(), metrics(), place(), view().black(), stop,
                         &view().crew());
}

void MainMapEditor::DrawCursorOverlays(QPoint cell)
{
    if (mainmaps.map.empty())
        return;
    const QPoint origin = ViewOrigin();
    const QPoint off = MainViewOffsets(ScrollBar1->value(), ScrollBar2->value(), map().y);
    // Both forms of the cell are passed: the map cell to look up contents, and the cell less the
    // scroll offsets to place the overlay in the view.
    DrawMainCursorOverlays(state, map(), cell, cell - off, origin, tiles(), view(), metrics(), referenceLabels_);
}

void MainMapEditor::updatePreviews(QPoint cell)
{
    // Outside the map the number labels keep their last values, while the four pictures are set on
    // each call.
    const TMainCellInfo info = mainmaps.map.empty() ? TMainCellInfo{} : MainCellInfo(map(), cell);
    if (info.inMap) {
        Label6->setText(QString::number(info.ground));
        Label7->setText(QString::number(info.surface));
        Label8->setText(QString::number(info.building));
        Label9->setText(QStringLiteral("(%1,%2)").arg(info.refx).arg(info.refy));
    }
    ShowTilePreviews({{Image2, info.groundPic},
                      {Image3, info.surfacePic},
                      {Image4, info.buildingPic},
                      {Image5, info.referencedPic}});
}

bool MainMapEditor::TakesDrops()
{
    // A dropped picture is a single tile, so it needs one definite layer; with all layers chosen
    // it is refused with a message.
    if (state.mainlayer == MainLayerAll) {
        ShowMessage(MainDropOnAllText(), this);
        return false;
    }
    return true;
}

void MainMapEditor::PictureTaken(int number)
{
    state.mainpicnum = number;
}

void MainMapEditor::AfterDrop()
{
    state.mainmoduleheld = false;
}

// ---- Registration ----

void RegisterMainMapEditor()
{
    RegisterMapEditor(SlotMainMapEditor,
                      [](QWidget *parent) -> MapEditorFrame * { return new MainMapEditor(parent); });
}
