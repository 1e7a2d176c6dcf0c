/*
 * Runs an editor window for scene maps: the user picks a save slot, a scene and an operation
 * layer, edits cells and events with the mouse or side panels, and saves, imports or exports the
 * result. The document member owns the slot's scenes, while state holds the editing mode, the cell
 * under the cursor and any pending paste. Clicks go through SceneMouseDown and SceneMouseUp, whose
 * results applyEdit turns into field updates, redraws and messages. Open must succeed before slots
 * or scenes can be switched, and each switch resets the undo stack, which covers one scene at a
 * time.
 */
#include "maps/ui/scenemapeditor.h"

#include "events/captions.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "maps/mapexport.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QSize SceneViewSize(2500, 1400);

} // namespace

// The frame's constructor runs first, and buildControls depends on that: it uses Button1,
// RadioGroup1 and Image1 without creating them.
SceneMapEditor::SceneMapEditor(QWidget *parent)
    : MapEditorFrame(SceneModeKey, SceneViewSize, parent), labels_(MapLabelFont())
{
    setObjectName(QStringLiteral("SceneMapEditor"));
    setWindowTitle(QStringLiteral("场景地图编辑"));
    buildControls();
}

SceneMapEditor::~SceneMapEditor()
{
    // Timer2 is a child of this widget, so Qt deletes it after this body and the destruction of
    // the class's own members. Stopping it here keeps a tick from reaching them in between.
    Timer2->stop();
}

// ---- Controls ----

QWidget *SceneMapEditor::buildEventPanel(QWidget *parent)
{
    auto *panel = Named(new QWidget(parent), "Panel2");
    auto *form = new QFormLayout(panel);
    form->setContentsMargins(0, 0, 0, 0);
    const char *captions[11] = {"能否通过", "编号",     "事件1",    "事件2", "事件3", "开始贴图",
                                "结束贴图", "开始贴图", "动画延迟", "X坐标", "Y坐标"};
    // Row k edits field k of an event record, so the order of captions must follow the record.
    // Fields 5 and 6, for example, are the two that animateEventPreview reads for the animation.
    // Object names of the edits count from 1: field 5 is "Edit6".
    for (int k = 0; k < 11; ++k) {
        auto *edit = new QLineEdit(panel);
        edit->setObjectName(QStringLiteral("Edit%1").arg(k + 1));
        EventEdits[size_t(k)] = edit;
        auto *label = new QLabel(QString::fromUtf8(captions[k]), panel);
        label->setObjectName(QStringLiteral("EventFieldLabel%1").arg(k));
        form->addRow(label, edit);
    }
    Button2 = Named(new QPushButton(QStringLiteral("确认修改"), panel), "Button2");
    form->addRow(Button2);
    // Stays hidden until chooseLayer picks the event layer.
    panel->setVisible(false);
    return panel;
}

// Holds the one value for the two altitude layers. Both the button and the Return key in Edit12
// lead to assignAltitude, and chooseLayer decides when the panel is visible.
QWidget *SceneMapEditor::buildAltitudePanel(QWidget *parent)
{
    auto *panel = Named(new QWidget(parent), "Panel3");
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    Label22 = Named(new QLabel(QStringLiteral("海拔"), panel), "Label22");
    Edit12 = Named(new QLineEdit(panel), "Edit12");
    Button6 = Named(new QPushButton(QStringLiteral("赋值"), panel), "Button6");
    row->addWidget(Label22);
    row->addWidget(Edit12, 1);
    row->addWidget(Button6);
    panel->setVisible(false);
    return panel;
}

QWidget *SceneMapEditor::buildSettingsPanel(QWidget *parent)
{
    auto *panel = Named(new QWidget(parent), "Panel9");
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    CheckBox3 = Named(new QCheckBox(QStringLiteral("显示网格"), panel), "CheckBox3");
    CheckBox4 = Named(new QCheckBox(QStringLiteral("只显示操作层"), panel), "CheckBox4");
    column->addWidget(CheckBox3);
    column->addWidget(CheckBox4);

    auto *undoRow = new QGridLayout;
    Label23 = Named(new QLabel(QStringLiteral("撤销次数上限调整"), panel), "Label23");
    SpinEdit1 = MakeUndoDepthBox(panel, undo);
    Button11 = Named(new QPushButton(QStringLiteral("undo(ctrl+z)"), panel), "Button11");
    Button12 = Named(new QPushButton(QStringLiteral("redo(ctrl+shift+z)"), panel), "Button12");
    undoRow->addWidget(Label23, 0, 0);
    undoRow->addWidget(SpinEdit1, 0, 1);
    undoRow->addWidget(Button11, 1, 0);
    undoRow->addWidget(Button12, 1, 1);
    column->addLayout(undoRow);

    // RadioGroup1 exists before this method runs. Giving it this panel as parent makes it show and
    // hide together with the other settings.
    RadioGroup1->setParent(panel);
    column->addWidget(RadioGroup1);

    auto *exportBox = new QGridLayout;
    ExportGroundCheckBox = Named(new QCheckBox(QStringLiteral("地面"), panel), "ExportGroundCheckBox");
    ExportBuildingCheckBox = Named(new QCheckBox(QStringLiteral("建筑"), panel), "ExportBuildingCheckBox");
    ExportSkyCheckBox = Named(new QCheckBox(QStringLiteral("空中"), panel), "ExportSkyCheckBox");
    ExportEventCheckBox = Named(new QCheckBox(QStringLiteral("事件"), panel), "ExportEventCheckBox");
    ExportImageButton = Named(new QPushButton(QStringLiteral("导出图片"), panel), "ExportImageButton");
    int i = 0;
    for (QCheckBox *c :
         {ExportGroundCheckBox, ExportBuildingCheckBox, ExportSkyCheckBox, ExportEventCheckBox}) {
        c->setChecked(true);
        // Fills two columns row by row: i = 0 lands at (0,0), 1 at (0,1), 2 at (1,0) and 3 at
        // (1,1). The export button then takes row 2 across both columns.
        exportBox->addWidget(c, i / 2, i % 2);
        ++i;
    }
    exportBox->addWidget(ExportImageButton, 2, 0, 1, 2);
    column->addLayout(exportBox);
    panel->setVisible(false);
    return panel;
}

// Creates the widgets first and connects them last, because many signals come from buttons and
// edits made inside the three panel builders. Moving a connect above its builder would use a
// pointer that is not set yet.
void SceneMapEditor::buildControls()
{
    auto *controls = Named(new QWidget, "Panel1");
    auto *column = new QVBoxLayout(controls);
    column->setContentsMargins(4, 4, 4, 4);

    auto *lists = new QGridLayout;
    Label1 = Named(new QLabel(QStringLiteral("进度"), controls), "Label1");
    ComboBox1 = Named(new QComboBox(controls), "ComboBox1");
    Label2 = Named(new QLabel(QStringLiteral("场景号"), controls), "Label2");
    ComboBox2 = Named(new QComboBox(controls), "ComboBox2");
    Label14 = Named(new QLabel(QStringLiteral("操作层"), controls), "Label14");
    ComboBox3 = Named(new QComboBox(controls), "ComboBox3");
    // The order of these entries is part of the logic: chooseLayer takes the entry index minus 1
    // as the layer number. Entry 0 gives -1, no layer, and entry 4 gives 3, the event layer. A new
    // entry has to keep that mapping, also for ReadModule, which goes the other way.
    ComboBox3->addItems({QStringLiteral("未选择"), QStringLiteral("地面层"), QStringLiteral("建筑层"),
                         QStringLiteral("空中层"), QStringLiteral("事件层"), QStringLiteral("建筑海拔"),
                         QStringLiteral("空中海拔"), QStringLiteral("全部")});
    ComboBox3->setCurrentIndex(0);
    for (QComboBox *c : {ComboBox1, ComboBox2, ComboBox3})
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lists->addWidget(Label1, 0, 0);
    lists->addWidget(ComboBox1, 0, 1);
    lists->addWidget(Label2, 1, 0);
    lists->addWidget(ComboBox2, 1, 1);
    lists->addWidget(Label14, 2, 0);
    lists->addWidget(ComboBox3, 2, 1);
    lists->setColumnStretch(1, 1);
    column->addLayout(lists);

    auto *buttons = new QGridLayout;
    CheckBox1 = Named(new QCheckBox(QStringLiteral("删除模式"), controls), "CheckBox1");
    CheckBox2 = Named(new QCheckBox(QStringLiteral("更多设置"), controls), "CheckBox2");
    Button7 = Named(new QPushButton(QStringLiteral("导入场景"), controls), "Button7");
    Button8 = Named(new QPushButton(QStringLiteral("导出场景"), controls), "Button8");
    Button4 = Named(new QPushButton(QStringLiteral("添加场景地图"), controls), "Button4");
    Button5 = Named(new QPushButton(QStringLiteral("删除最后地图"), controls), "Button5");
    Button1->setParent(controls);
    Button3 = Named(new QPushButton(QStringLiteral("保存"), controls), "Button3");
    Button9 = Named(new QPushButton(QStringLiteral("导出当前图块"), controls), "Button9");
    Button10 = Named(new QPushButton(QStringLiteral("导入图块"), controls), "Button10");
    const std::pair<QWidget *, QWidget *> rows[] = {{CheckBox1, CheckBox2},
                                                    {Button7, Button8},
                                                    {Button4, Button5},
                                                    {Button1, Button3},
                                                    {Button9, Button10}};
    int r = 0;
    for (const auto &[left, right] : rows) {
        buttons->addWidget(left, r, 0);
        buttons->addWidget(right, r, 1);
        ++r;
    }
    column->addLayout(buttons);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("当前贴图"), controls), "GroupBox1");
    auto *previews = new QGridLayout(GroupBox1);
    Label15 = Named(new QLabel(QStringLiteral("当前地面"), GroupBox1), "Label15");
    Label16 = Named(new QLabel(QStringLiteral("当前建筑"), GroupBox1), "Label16");
    SkyCaption = Named(new QLabel(QStringLiteral("当前空中"), GroupBox1), "SkyCaption");
    Label17 = Named(new QLabel(QStringLiteral("当前事件"), GroupBox1), "Label17");
    Label18 = Named(new QLabel(GroupBox1), "Label18");
    Label19 = Named(new QLabel(GroupBox1), "Label19");
    Label20 = Named(new QLabel(GroupBox1), "Label20");
    Label21 = Named(new QLabel(GroupBox1), "Label21");
    Image2 = MakeMapPreview(GroupBox1, "Image2", SceneGroundPreviewSize);
    Image3 = MakeMapPreview(GroupBox1, "Image3", SceneObjectPreviewSize);
    Image4 = MakeMapPreview(GroupBox1, "Image4", SceneObjectPreviewSize);
    Image5 = MakeMapPreview(GroupBox1, "Image5", SceneObjectPreviewSize);
    const struct {
        QLabel *caption, *number, *image;
    } cells[] = {{Label15, Label18, Image2},
                 {Label16, Label19, Image3},
                 {SkyCaption, Label20, Image4},
                 {Label17, Label21, Image5}};
    for (int k = 0; k < 4; ++k) {
        // Gives each preview a block of two grid rows and two columns. For k = 3 this yields row
        // 2, column 2; for k = 1 it yields row 0, column 2.
        const int row = (k / 2) * 2, col = (k % 2) * 2;
        PlaceMapPreview(previews, row, col, cells[k].caption, cells[k].number, cells[k].image);
    }
    column->addWidget(GroupBox1);

    Panel2 = buildEventPanel(controls);
    Panel3 = buildAltitudePanel(controls);
    Panel9 = buildSettingsPanel(controls);
    column->addWidget(Panel2);
    column->addWidget(Panel3);
    column->addWidget(Panel9);
    column->addStretch(1);

    // Ticks every 100 ms to drive the event preview, but is not started here: Open does that once
    // a slot has been read.
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);

    LayOutFrame(controls);

    // QComboBox::activated fires for a user's choice and not for setCurrentIndex, and it also
    // fires when the same entry is chosen again. That is what lets a user reread the open slot by
    // picking it once more.
    connect(ComboBox1, &QComboBox::activated, this, [this](int i) { chooseSlot(i); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int i) { chooseScene(i); });
    connect(ComboBox3, &QComboBox::activated, this, [this](int i) { chooseLayer(i); });
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { toggleSettings(); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this] { viewOptionsChanged(); });
    connect(CheckBox4, &QCheckBox::clicked, this, [this] { viewOptionsChanged(); });
    connect(Button7, &QPushButton::clicked, this, [this] { importScene(); });
    connect(Button8, &QPushButton::clicked, this, [this] { exportScene(); });
    connect(Button4, &QPushButton::clicked, this, [this] { addScene(); });
    connect(Button5, &QPushButton::clicked, this, [this] { deleteLastScene(); });
    connect(Button3, &QPushButton::clicked, this, [this] { saveSlot(); });
    connect(Button9, &QPushButton::clicked, this, [this] { exportModule(); });
    connect(Button10, &QPushButton::clicked, this, [this] { importModule(); });
    connect(ExportImageButton, &QPushButton::clicked, this, [this] { exportPicture(); });
    connect(Timer2, &QTimer::timeout, this, [this] { animateEventPreview(); });
    // Uses toggled rather than clicked, so state.deleteMode follows the box even if code changes
    // it.
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { state.deleteMode = on; });
    connect(Button11, &QPushButton::clicked, this, [this] { UndoStep(false); });
    connect(Button12, &QPushButton::clicked, this, [this] { UndoStep(true); });
    connect(Button6, &QPushButton::clicked, this, [this] { assignAltitude(); });
    connect(Edit12, &QLineEdit::returnPressed, this, [this] { assignAltitude(); });
    connect(Button2, &QPushButton::clicked, this, [this] { confirmEvent(); });
    connect(Image1, &MapCanvas::pressed, this, [this](Qt::MouseButton b, QPoint p) { mousePressedAt(b, p); });
    connect(Image1, &MapCanvas::released, this,
            [this](Qt::MouseButton b, QPoint p) { mouseReleasedAt(b, p); });
    InstallUndoKeys();
}

// ---- Opening and closing ----

bool SceneMapEditor::Open()
{
    // Opening reads slot 0 and returns false, after a message, when it cannot be read or has no
    // scene. On both of those paths no files are held and the timer stays off.
    SetBusy(true);
    fillSlotList();
    SafeReadStamps read;
    // The read runs inside SafeReadStamped so that the stamps belong to exactly the data now in
    // the document. holdSlotFiles passes them on, and saveSlot later writes through
    // SaveOverHeldFiles for the same files.
    const TSceneSlotResult slot = SafeReadStamped(read, [&] { return document.ReadSlot(0); });
    if (slot.read == TSceneSlotRead::Unreadable) {
        ShowMessage(SceneEditorFilesErrorText(), this);
        return false;
    }
    if (slot.read == TSceneSlotRead::NoScene) {
        ShowMessage(SceneEditorErrorText(), this);
        return false;
    }
    holdSlotFiles(read);
    if (!slot.warning.isEmpty())
        ShowMessage(slot.warning, this);
    showSlotInList();
    fillSceneList();
    ReadUndoDepth(SpinEdit1, undo);
    resetUndo();
    // Comes before the first redraw, since DrawBase hands tiles() to the drawing code.
    OpenTileSource();
    RedrawNow();
    FinishOpening();
    Timer2->start();
    return true;
}

// Asks the user just when there are unsaved changes; with none, the short circuit returns true
// without a dialog.
bool SceneMapEditor::mayDiscardChanges()
{
    return !document.modified || AskOkCancel(this, SceneDiscardText(), windowTitle());
}

// Call this after a successful ReadSlot with the stamps of that same read. The four files are
// named in the same order as in saveSlot, and the two lists have to stay in step.
void SceneMapEditor::holdSlotFiles(const SafeReadStamps &read)
{
    const TSceneSlotFiles &f = document.files();
    HeldFiles().Hold({f.mapIdx, f.mapGrp, f.eventIdx, f.eventGrp}, read.Stamps());
}

// Rereads the current slot without asking about unsaved changes. Unlike chooseSlot, a failed read
// does not leave the old scene in place: the document is cleared and no files are held, and the
// lists, view and undo stack are then rebuilt from that empty document.
void SceneMapEditor::ReloadFiles()
{
    // The slot read last, from where the settings name its files now.
    const int slot = std::max(document.slot(), 0);
    SetBusy(true);
    SafeReadStamps stamps;
    const TSceneSlotResult read = SafeReadStamped(stamps, [&] { return document.ReadSlot(slot); });
    if (!read.ok()) {
        // Nothing is left that a save could write over the files.
        document.Clear();
        HeldFiles().Hold({});
    } else {
        holdSlotFiles(stamps);
    }
    // The slots as the settings name them now; the one read (or tried) stays chosen.
    fillSlotList();
    // The slot is passed explicitly, because after a failed read the cleared document can no
    // longer be relied on to name it.
    showSlotInList(slot);
    fillSceneList();
    showScene();
    resetUndo();
    // Busy is cleared before any message appears, as a message box lets the user take time while
    // the work is already finished.
    SetBusy(false);
    if (!read.ok())
        ShowMessage(read.read == TSceneSlotRead::NoScene
                        ? SceneSlotRereadEmptyText(slot)
                        : SceneSlotRereadUnreadableText(slot) +
                              (read.error.isEmpty() ? QString() : QLatin1Char('\n') + read.error),
                    this);
    else if (!read.warning.isEmpty())
        ShowMessage(read.warning, this);
}

void SceneMapEditor::closeEvent(QCloseEvent *event)
{
    // The frame decides first whether the window may close. If it refuses, the event is not
    // accepted, the window stays open and the animation has to keep running.
    MapEditorFrame::closeEvent(event);
    // The event preview's animation stops with the live view.
    if (event->isAccepted())
        Timer2->stop();
}

// ---- Slot, scene, layer ----

void SceneMapEditor::fillSlotList()
{
    // Signals are blocked because clearing and filling a combo box changes its current index. The
    // former choice is lost here, so Open and ReloadFiles call showSlotInList afterwards.
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->clear();
    for (int i = 0; i < RSectionCount; ++i) {
        // value(i) gives an empty result past the end of the list, so there may be fewer notes
        // than slots. A slot without a caption shows its number: slot 2 becomes "2".
        const QString caption = IniTextForDisplay(RecordNoteList.value(i));
        ComboBox1->addItem(caption.isEmpty() ? QString::number(i) : caption);
    }
}

void SceneMapEditor::showSlotInList(int slot)
{
    const QSignalBlocker blocker(ComboBox1);
    // An index past the list selects nothing instead of a wrong entry: with 5 entries, slot 4 is
    // selected while slot 5 becomes -1.
    ComboBox1->setCurrentIndex(slot < ComboBox1->count() ? slot : -1);
}

// Rebuilds the list and selects the scene the document really shows. chooseScene also relies on
// this to put the box back after a refused choice.
void SceneMapEditor::fillSceneList()
{
    const QSignalBlocker blocker(ComboBox2);
    ComboBox2->clear();
    for (int i = 0; i < document.sceneCount(); ++i)
        ComboBox2->addItem(RItemCaption(3, i));
    ComboBox2->setCurrentIndex(document.shown());
}

// Does not reset the undo stack, because ImportSceneFrom calls this right after recording its
// step. Callers that switch to another scene must call resetUndo themselves.
void SceneMapEditor::showScene()
{
    state.ClearEventPanel();
    RedrawNow();
}

void SceneMapEditor::chooseSlot(int slot)
{
    // Choosing the open slot again reads it again from its files.
    if (!opened() || !mayDiscardChanges()) {
        // The box already displays the user's new choice, so it has to be set back when the switch
        // is not made.
        showSlotInList();
        return;
    }
    SetBusy(true);
    SafeReadStamps stamps;
    const TSceneSlotResult read = SafeReadStamped(stamps, [&] { return document.ReadSlot(slot); });
    // On failure only the slot box is put back. The held files, scene list, view and undo stack
    // are not touched, and the return comes before any of them would be replaced.
    if (!read.ok()) {
        showSlotInList();
        SetBusy(false);
        ShowMessage(read.read == TSceneSlotRead::NoScene
                        ? SceneSlotEmptyText(slot)
                        : SceneSlotUnreadableText(slot) +
                              (read.error.isEmpty() ? QString() : QLatin1Char('\n') + read.error),
                    this);
        return;
    }
    holdSlotFiles(stamps);
    fillSceneList();
    showScene();
    resetUndo();
    SetBusy(false);
    if (!read.warning.isEmpty())
        ShowMessage(read.warning, this);
}

void SceneMapEditor::chooseScene(int scene)
{
    // A refused scene number leaves the view and undo stack alone; refilling the list returns the
    // box to the shown scene.
    if (!opened() || !document.ShowScene(scene)) {
        fillSceneList();
        return;
    }
    SetBusy(true);
    showScene();
    // Undo steps are applied to whichever scene is shown, so steps from the previous scene must
    // not survive the switch.
    resetUndo();
    SetBusy(false);
}

void SceneMapEditor::chooseLayer(int index)
{
    SetBusy(true);
    // List entries start with "none", hence the shift by one: entry 0 becomes -1 and entry 1
    // becomes layer 0.
    state.scenelayer = index - 1;
    state.ClearEventPanel();
    Panel2->setVisible(state.scenelayer == SceneLayerEvent);
    Panel3->setVisible(IsSceneAltitudeLayer(state.scenelayer));
    // Choosing all layers starts a paste with a blank 1 by 1 module, with as many layers as the
    // shown scene. If a paste is already pending, its module is kept, so choosing this entry does
    // not wipe a block the user has ready.
    if (state.scenelayer == SceneLayerAll && !state.scenepaste) {
        state.scenepaste = true;
        state.scenepic = -1;
        const Tmap *shown = document.shownMap();
        state.scenemodule = NewMap(shown ? shown->layernum : SceneLayers, 1, 1);
    }
    SetBusy(false);
    // The view changes with the layer only when it shows the operation layer alone.
    if (CheckBox4->isChecked())
        RequestRedraw();
}

void SceneMapEditor::toggleSettings()
{
    Panel9->setVisible(CheckBox2->isChecked());
    if (CheckBox2->isChecked())
        RequestRedraw();
}

void SceneMapEditor::viewOptionsChanged()
{
    RequestRedraw();
}

// Built anew from the check boxes and the layer for each DrawBase, so nothing has to be stored
// when an option changes; requesting a redraw is enough.
TSceneViewOptions SceneMapEditor::viewOptions() const
{
    TSceneViewOptions o;
    o.scenelayer = state.scenelayer;
    o.onlyOperationLayer = CheckBox4->isChecked();
    o.grid = CheckBox3->isChecked();
    return o;
}

// ---- Files and scenes ----

void SceneMapEditor::addScene()
{
    if (!document.AddScene()) {
        ShowMessage(MapAddFailedText(), this);
        return;
    }
    {
        const QSignalBlocker blocker(ComboBox2);
        // Scenes count from 0, so the new one has the number count minus 1: with 5 scenes after
        // adding, the entry reads "4". The inner block ends the signal blocking before the message
        // is shown.
        ComboBox2->addItem(QString::number(document.sceneCount() - 1));
        ComboBox2->setCurrentIndex(document.shown());
    }
    ShowMessage(MapAddedText(), this);
}

void SceneMapEditor::deleteLastScene()
{
    // At least one scene has to remain in the slot, so a count of 1 is refused before the document
    // is asked.
    if (document.sceneCount() <= 1) {
        ShowMessage(SceneLastSceneText(), this);
        return;
    }
    // Remembered to tell whether removal changed the scene on view. If scene 2 of 0 to 4 was shown
    // and still is, the view and its undo history stay; if the document had to move to another
    // scene, both are renewed.
    const int shown = document.shown();
    if (!document.RemoveLastScene()) {
        ShowMessage(SceneRemoveFailedText(), this);
        return;
    }
    {
        const QSignalBlocker blocker(ComboBox2);
        ComboBox2->removeItem(ComboBox2->count() - 1);
        ComboBox2->setCurrentIndex(document.shown());
    }
    if (document.shown() != shown) {
        SetBusy(true);
        showScene();
        resetUndo();
        SetBusy(false);
    }
    ShowMessage(SceneRemovedText(), this);
}

void SceneMapEditor::saveSlot()
{
    const TSceneSlotFiles &f = document.files();
    SaveResult saved;
    // The document is saved from inside the callback. When SaveOverHeldFiles returns false, saved
    // may never have been filled in, so its result is not shown.
    if (SaveOverHeldFiles({f.mapIdx, f.mapGrp, f.eventIdx, f.eventGrp}, [&] { saved = document.Save(); }))
        ShowSaveResult(saved);
}

void SceneMapEditor::importScene()
{
    const QString file = chooseOpenFile(SceneMapOpenFilter());
    if (!file.isEmpty())
        ImportSceneFrom(file);
}

bool SceneMapEditor::ImportSceneFrom(const QString &fileName)
{
    if (!QFileInfo::exists(fileName)) {
        ShowMessage(SceneFileMissingText(), this);
        return false;
    }
    QString error;
    // Full copies, not pointers, because the import replaces the shown scene in place and the old
    // content is needed afterwards for undo.
    const Tmap before = document.shownMap() ? *document.shownMap() : Tmap{};
    const Tmapevent beforeEvents = document.shownEvents() ? *document.shownEvents() : Tmapevent{};
    if (!document.ImportShownScene(fileName, &error)) {
        ShowMessage(error.isEmpty() ? SceneMapErrorText() : error, this);
        return false;
    }
    // The import is one step: undo brings the scene back as it was.
    undo.Push(before, &beforeEvents);
    // Push received the copies from before the import and Snapshot takes the scene as it is now.
    // Both run after the import has succeeded, so a failed one leaves no step behind.
    undo.Snapshot(*document.shownMap(), document.shownEvents());
    showScene();
    return true;
}

void SceneMapEditor::exportScene()
{
    const QString file = chooseSaveFile(SceneMapSaveFilter());
    if (!file.isEmpty())
        ExportSceneTo(ModuleFileName(file, SceneMapExtension));
}

bool SceneMapEditor::ExportSceneTo(const QString &fileName)
{
    const Tmap *map = document.shownMap();
    // With no scene shown, an empty SaveResult takes the place of an export; its blank error text
    // makes the message fall back to SceneMapErrorText.
    const SaveResult saved = map ? ExportSceneMap(fileName, *map) : SaveResult{};
    if (!saved)
        ShowMessage(saved.error.isEmpty() ? SceneMapErrorText() : saved.error, this);
    return saved.ok;
}

MapEditorFrame::TModuleFiles SceneMapEditor::ModuleFiles() const
{
    return {SceneModuleOpenFilter(), SceneModuleSaveFilter(), SceneModuleExtension};
}

bool SceneMapEditor::ModuleLayerChosen() const
{
    return state.scenelayer == SceneLayerAll;
}

MapEditorFrame::TCellSelection SceneMapEditor::Selection()
{
    return {state.sceneselecting, state.selstartx};
}

bool SceneMapEditor::ReadModule(const QString &fileName)
{
    // Selects the all-layers mode directly instead of through chooseLayer, which could set up a
    // blank module and a pending paste before the file is read. The switch stays in force even if
    // the read then fails.
    state.scenelayer = SceneLayerAll;
    {
        const QSignalBlocker blocker(ComboBox3);
        // The reverse of chooseLayer's shift: layer number plus 1 is the list index.
        ComboBox3->setCurrentIndex(SceneLayerAll + 1);
    }
    Panel2->setVisible(false);
    Panel3->setVisible(false);
    const Tmap *shown = document.shownMap();
    QString error;
    const bool read =
        ImportSceneModule(fileName, state.scenemodule, shown ? shown->layernum : SceneLayers, &error);
    if (!read)
        ShowMessage(error, this);
    return read;
}

bool SceneMapEditor::WriteModule(const QString &fileName)
{
    const SaveResult saved = ExportSceneModule(fileName, state.scenemodule, tiles(), metrics());
    if (!saved)
        ShowMessage(saved.error, this);
    return saved.ok;
}

MapEditorFrame::TPictureExport SceneMapEditor::PictureExport()
{
    TPictureExport picture;
    // Map and events come straight from the document, and the map may be null when no scene is
    // shown.
    picture.map = document.shownMap();
    picture.ticked.ground = ExportGroundCheckBox->isChecked();
    picture.ticked.building = ExportBuildingCheckBox->isChecked();
    picture.ticked.sky = ExportSkyCheckBox->isChecked();
    picture.ticked.event = ExportEventCheckBox->isChecked();
    picture.scene = true;
    picture.events = document.shownEvents();
    return picture;
}

// ---- The view ----

TTileSourceFiles SceneMapEditor::TileFiles() const
{
    TTileSourceFiles f;
    f.archiveIdx = GameFile(SMapIdxFile);
    f.archiveGrp = GameFile(SMapGrpFile);
    // The imz file and the png folder are optional: a blank setting stays blank and is not passed
    // through GameFile. The index and group files are filled in without such a test.
    f.imzFile = SMapImzFile.isEmpty() ? QString() : GameFile(SMapImzFile);
    f.pngFolder = SMapPngPath.isEmpty() ? QString() : GameFile(SMapPngPath);
    return f;
}

bool SceneMapEditor::DrawBase(const bool *stop)
{
    const Tmap *map = document.shownMap();
    // With no scene, the old picture must not linger, so the base is cleared and true is returned.
    // Otherwise the result is that of DrawSceneView, which also receives the stop flag.
    if (!map) {
        view().ClearBase();
        return true;
    }
    return DrawSceneView(*map, document.shownEvents(), tiles(), view(), metrics(), viewOptions(), labels_,
                         stop);
}

void SceneMapEditor::AfterRedraw()
{
    DrawSceneAltitudeRect(state, view(), metrics(), ViewOrigin());
}

// Stores the cell that assignAltitude, UndoStep and the preview timer later read through
// state.curcell(), then refreshes the previews for it.
void SceneMapEditor::CursorCellChanged(QPoint cell)
{
    state.curcellx = cell.x();
    state.curcelly = cell.y();
    updatePreviews(cell);
}

void SceneMapEditor::DrawCursorOverlays(QPoint cell)
{
    DrawSceneCursorOverlays(state, cell, tiles(), view(), metrics(), ViewOrigin());
}

bool SceneMapEditor::TakesDrops()
{
    // Drops are refused in the all-layers mode, where editing works with scenemodule; PictureTaken
    // sets just the single picture number scenepic.
    return state.scenelayer != SceneLayerAll;
}

void SceneMapEditor::PictureTaken(int number)
{
    state.scenepic = number;
}

void SceneMapEditor::AfterDrop()
{
    state.scenepaste = false;
}

void SceneMapEditor::updatePreviews(QPoint cell)
{
    const Tmap *map = document.shownMap();
    const TScenePreview p = map ? ScenePreviewAt(*map, document.shownEvents(), cell) : TScenePreview{};
    // Outside the map the number labels keep their last text, while the four pictures are still
    // updated from p.
    if (p.inMap) {
        Label18->setText(QString::number(p.ground));
        Label19->setText(QString::number(p.building));
        Label20->setText(QString::number(p.sky));
        Label21->setText(QString::number(p.event));
    }
    // Restarts the animation, so the event under the new cell begins at its first step rather than
    // where the last one stopped.
    state.animstep = 0;
    ShowTilePreviews(
        {{Image2, p.groundPic}, {Image3, p.buildingPic}, {Image4, p.skyPic}, {Image5, p.eventPic}});
}

void SceneMapEditor::animateEventPreview()
{
    const Tmap *map = document.shownMap();
    const Tmapevent *events = document.shownEvents();
    const QPoint cell = state.curcell();
    // These tests must pass before the cell is read: layer 3 holds the event number, so the map
    // needs at least 4 layers, and the cursor may be off the map. A tick that fails one does
    // nothing.
    if (!MapInitial() || !map || !events || map->layernum < 4 || !MapIsWhole(*map) ||
        !map->contains(cell.x(), cell.y()))
        return;
    const int e = map->cell(3, cell.x(), cell.y());
    // Valid event numbers run from 0 to 199; a negative value or 200 is skipped before it can
    // index the event array.
    if (e < 0 || e >= 200)
        return;
    const auto &event = events->data[size_t(e)];
    // Fields 5 and 6 and the running step decide the next picture. An empty result leaves the
    // preview as it is; otherwise the picture number replaces the text updatePreviews put in
    // Label21.
    const std::optional<int> p = SceneAnimationTick(event[5], event[6], state.animstep);
    if (!p)
        return;
    Label21->setText(QString::number(*p));
    ShowTilePreviews({{Image5, *p}});
}

// ---- Editing ----

void SceneMapEditor::resetUndo()
{
    // Without a scene the stack is reset to an empty map, so no step of the former scene can be
    // applied later.
    if (const Tmap *map = document.shownMap())
        undo.Reset(*map, document.shownEvents());
    else
        undo.Reset(Tmap{});
}

// Fills the edits that confirmEvent reads back. An event number out of range leaves their text
// unchanged.
void SceneMapEditor::showEventFields(int e)
{
    const Tmapevent *events = document.shownEvents();
    if (!events || e < 0 || e >= SceneEventCount)
        return;
    for (int k = 0; k < SceneEventFields; ++k)
        EventEdits[size_t(k)]->setText(QString::number(events->data[size_t(e)][size_t(k)]));
}

// Common follow-up to a mouse or altitude edit. The modified flag is set first and the message
// comes last, so the fields, previews and redraw request are settled before a dialog can hold
// things up. A changed result triggers a redraw even if the redraw flag is not set.
void SceneMapEditor::applyEdit(const TMapEditResult &result, QPoint cell)
{
    if (result.changed)
        document.modified = true;
    if (result.panelEvent >= 0)
        showEventFields(result.panelEvent);
    // Tests for presence, not for a nonzero value, so an altitude of 0 is shown too.
    if (result.altitude)
        Edit12->setText(QString::number(*result.altitude));
    if (result.previews)
        updatePreviews(cell);
    if (result.redraw || result.changed)
        RequestRedraw();
    if (!result.message.isEmpty())
        ShowMessage(result.message, this);
}

void SceneMapEditor::mousePressedAt(Qt::MouseButton button, QPoint viewPoint)
{
    Tmap *map = document.shownMap();
    Tmapevent *events = document.shownEvents();
    if (!MapInitial() || busy() || !map || !events)
        return;
    const QPoint cell = CellAt(viewPoint);
    // Busy covers the edit itself, so a mouse event arriving meanwhile is dropped by the test
    // above. It is cleared before applyEdit, which may redraw or open a message.
    SetBusy(true);
    const TMapEditResult r = SceneMouseDown(state, {*map, *events, undo}, button, cell);
    SetBusy(false);
    applyEdit(r, cell);
}

void SceneMapEditor::mouseReleasedAt(Qt::MouseButton button, QPoint viewPoint)
{
    Tmap *map = document.shownMap();
    Tmapevent *events = document.shownEvents();
    if (!MapInitial() || busy() || !map || !events)
        return;
    const QPoint cell = CellAt(viewPoint);
    SetBusy(true);
    // Works on the same state as the press, which is how an action begun in SceneMouseDown can be
    // completed here.
    const TMapEditResult r = SceneMouseUp(state, {*map, *events, undo}, button, cell);
    SetBusy(false);
    applyEdit(r, cell);
}

void SceneMapEditor::assignAltitude()
{
    Tmap *map = document.shownMap();
    Tmapevent *events = document.shownEvents();
    // Ignored without a message unless an altitude layer is chosen and no selection is still in
    // progress.
    if (!MapInitial() || busy() || !map || !events || !IsSceneAltitudeLayer(state.scenelayer) ||
        state.sceneselecting)
        return;
    int value = 0;
    try {
        value = StrToInt(Edit12->text());
    } catch (const EConvertError &error) {
        ShowConversionError(error, this);
        return;
    }
    // Keeps the value within 16 signed bits: 32767 is accepted and 32768 is refused. Text that is
    // not a number has already been caught as EConvertError.
    if (value < -32768 || value > 32767) {
        ShowMessage(SceneEventFieldRangeText(Edit12->text()), this);
        return;
    }
    applyEdit(SceneAssignAltitude(state, {*map, *events, undo}, value), state.curcell());
}

void SceneMapEditor::confirmEvent()
{
    Tmap *map = document.shownMap();
    Tmapevent *events = document.shownEvents();
    if (!MapInitial() || busy() || !map || !events)
        return;
    std::array<QString, SceneEventFields> texts;
    for (int k = 0; k < SceneEventFields; ++k)
        texts[size_t(k)] = EventEdits[size_t(k)]->text();
    std::array<int16_t, SceneEventFields> fields{};
    int bad = -1;
    bool range = false;
    // Every field is read first: a typo changes nothing and records no step.
    if (!ParseSceneEventFields(texts, fields, bad, range)) {
        if (range)
            ShowMessage(SceneEventFieldRangeText(texts[size_t(bad)]), this);
        else
            ShowConversionError(EConvertError(texts[size_t(bad)]), this);
        EventEdits[size_t(bad)]->setFocus();
        return;
    }
    const TMapEditResult r = SceneConfirmEvent(state, {*map, *events, undo}, fields);
    // Handled here instead of in applyEdit: a confirmed change is redrawn at once with RedrawNow,
    // and the field texts are left as typed.
    if (r.changed) {
        document.modified = true;
        RedrawNow();
    }
    if (!r.message.isEmpty())
        ShowMessage(r.message, this);
}

// Moves one step back for false (Button11) or forward for true (Button12), on the scene shown at
// that moment.
void SceneMapEditor::UndoStep(bool redo)
{
    StepUndoStack(undo, document.shownMap(), document.shownEvents(), document.modified, redo,
                  state.curcell());
}

// ---- Registration ----

void RegisterSceneMapEditor()
{
    // Registers a factory, so no editor is built until one is requested; its parent then owns it
    // in the usual Qt way.
    RegisterMapEditor(SlotSceneMapEditor,
                      [](QWidget *parent) -> MapEditorFrame * { return new SceneMapEditor(parent); });
}
