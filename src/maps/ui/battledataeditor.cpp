/*
 * Edits the battle records of the configured battle file in a working copy, WEditFile, and
 * previews the shown battle's map with its units. A read fills the copy, the combo box picks a
 * record, and displayW turns that record into rows_, which feed both the list and units_, the
 * positions marked on the preview. An edit, by a row or by a click on the preview, goes into the
 * record first; rows and marks are then rebuilt from it, so displayW has to run before
 * countwarpos. ready_ holds back drawing until the files were read, and canSave_ and modified_
 * guard the file and the unsaved edits.
 */
#include "maps/ui/battledataeditor.h"

#include "core/filefit.h"
#include "core/wfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "maps/warmapfile.h"
#include "platform/filechanges.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "platform/ui/rowlist.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"
#include "records/ui/recordpicker.h"
#include "records/wardata.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <utility>

namespace {

// This question and ImportQuestion are asked only while modified_ is set; a refusal leaves the
// working copy as it was.
const QString RereadQuestion =
    QStringLiteral("战斗数据有尚未保存的修改，重新读取将丢弃这些修改。是否继续读取战斗文件？");
const QString RereadCaption = QStringLiteral("读取战斗文件");
const QString ImportQuestion = QStringLiteral("战斗数据有尚未保存的修改，导入将丢弃这些修改。是否继续导入？");
const QString ImportCaption = QStringLiteral("导入Excel");
const QString BattleFileMissingText = QStringLiteral("文件不存在，窗口中的战斗数据保持不变。");
const QString WarReadProblemsText = QStringLiteral("读取战斗文件时发现以下问题：");
// Said when canSave_ is false or no battle file is configured. A read or an import that succeeds
// sets canSave_ again.
const QString UnreadFileText =
    QStringLiteral("战斗文件读取失败，为免覆盖原文件，请先重新读取或导入战斗数据再保存。");

// The paths are put together on each call, so a load after a change of the game folder looks in
// the new folder.
TTileSourceFiles WarTileFiles()
{
    TTileSourceFiles files;
    files.archiveIdx = GameFile(WarMapIdxFile);
    files.archiveGrp = GameFile(WarMapGrpFile);
    files.imzFile = GameFile(WMapImzFile);
    files.pngFolder = GameFile(WMapPngPath);
    // With a file of the archive missing, the load succeeds with no tiles, and the preview still
    // works without pictures.
    files.missingArchiveIsEmpty = true;
    return files;
}

// An unset file name stays empty instead of becoming a path. The callers test for that: a read
// then touches no file and a save is refused.
QString BattleFilePath()
{
    return WarDefineFile.isEmpty() ? QString() : GameFile(WarDefineFile);
}

} // namespace

// ---- thumbnail ----

WarPreviewCanvas::WarPreviewCanvas(QWidget *parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the cell status has
    // to follow the bare mouse.
    setMouseTracking(true);
    // SetPicture fixes the widget to the picture's size, so paintEvent covers all of it and Qt can
    // skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The widget's size is touched only when the picture's size differs, which spares the scroll area
// a new layout on each change of the marks. QImage shares its pixels, so keeping it here copies
// none until one side is drawn on.
void WarPreviewCanvas::SetPicture(const QImage &picture)
{
    const bool resized = picture.size() != picture_.size();
    picture_ = picture;
    if (resized) {
        setFixedSize(picture_.size());
        updateGeometry();
    }
    update();
}

void WarPreviewCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

// The picture is drawn unscaled at 0,0, so the emitted widget position is also the pixel in the
// picture; WarCellAt relies on that.
void WarPreviewCanvas::mousePressEvent(QMouseEvent *event)
{
    Q_EMIT pressed(event->button(), event->position().toPoint());
}

void WarPreviewCanvas::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT moved(event->position().toPoint());
}

// ---- window ----

BattleDataEditor::BattleDataEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form10"));
    setWindowTitle(QStringLiteral("战斗数据编辑"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 640);

    Panel1 = Named(new QWidget(this), "Panel1");
    auto *top = new QGridLayout(Panel1);
    Label1 = MakeLabel(top, "Label1", QStringLiteral("选择战斗"), {0, 0});
    ComboBox1 = MakeList(top, "ComboBox1", {0, 1});
    ComboBox1->setMinimumContentsLength(20);
    Button1 = MakeButton(top, "Button1", QStringLiteral("读取战斗文件"), {0, 2});
    Button2 = MakeButton(top, "Button2", QStringLiteral("保存战斗文件"), {0, 3});
    Button3 = MakeButton(top, "Button3", QStringLiteral("新增战斗到最后"), {0, 4});
    Button4 = MakeButton(top, "Button4", QStringLiteral("删除最后一个战斗"), {0, 5});
    Button11 = MakeButton(top, "Button11", QStringLiteral("导出Excel(快速)"), {0, 6});
    Button12 = MakeButton(top, "Button12", QStringLiteral("导入Excel(快速)"), {0, 7});
    Button5 = MakeButton(top, "Button5", QStringLiteral("导出Excel"), {0, 8});
    Button6 = MakeButton(top, "Button6", QStringLiteral("导入Excel"), {0, 9});
    top->setColumnStretch(10, 1);
    // The spreadsheet-automation pair is never shown and runs nothing.
    for (QPushButton *b : {Button5, Button6}) {
        b->setEnabled(false);
        b->hide();
    }

    ListBox1 = Named(new QListWidget(this), "ListBox1");
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPixelSize(12);
    ListBox1->setFont(listFont);
    // Top-to-bottom flow with wrapping fills one column and then starts the next, and Adjust lays
    // the columns out again when the list is resized.
    ListBox1->setViewMode(QListView::ListMode);
    ListBox1->setFlow(QListView::TopToBottom);
    ListBox1->setWrapping(true);
    ListBox1->setResizeMode(QListView::Adjust);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);

    // The preview column: its controls above the thumbnail, the cell status below.
    auto *right = new QWidget(this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    Panel4 = Named(new QWidget(right), "Panel4");
    auto *controls = new QHBoxLayout(Panel4);
    Label2 = MakeLabel(controls, "Label2", QStringLiteral("比例："));
    SpinEdit1 = Place(controls, Named(new QSpinBox(Panel4), "SpinEdit1"));
    SpinEdit1->setRange(1, 20);
    SpinEdit1->setValue(3);
    CheckBox1 = Place(controls, Named(new QCheckBox(QStringLiteral("显示缩略图"), Panel4), "CheckBox1"));
    CheckBox1->setChecked(true);
    CheckBox2 = Place(controls,
                      Named(new QCheckBox(QStringLiteral("使用鼠标设定位置后不取消选择"), Panel4), "CheckBox2"));
    controls->addStretch(1);
    column->addWidget(Panel4);
    ScrollBox1 = Named(new QScrollArea(right), "ScrollBox1");
    // Made without a parent: setWidget below hands it to the scroll area, which owns it from then
    // on.
    Image1 = Named(new WarPreviewCanvas, "Image1");
    ScrollBox1->setWidget(Image1);
    ScrollBox1->setWidgetResizable(false);
    column->addWidget(ScrollBox1, 1);
    StatusBar1 = Named(new QStatusBar(right), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    column->addWidget(StatusBar1);

    StatusBar2 = Named(new QStatusBar(this), "StatusBar2");
    StatusBar2->setSizeGripEnabled(false);
    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->hide();
    SaveDialog1 = Named(new QFileDialog(this), "SaveDialog1");
    SaveDialog1->hide();

    auto *lower = new QHBoxLayout;
    lower->addWidget(ListBox1, 3);
    lower->addWidget(right, 2);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(Panel1);
    form->addLayout(lower, 1);
    form->addWidget(StatusBar2);

    connect(Button1, &QPushButton::clicked, this, &BattleDataEditor::readBattleFile);
    connect(Button2, &QPushButton::clicked, this, &BattleDataEditor::saveBattleFile);
    connect(Button3, &QPushButton::clicked, this, &BattleDataEditor::appendBattle);
    connect(Button4, &QPushButton::clicked, this, &BattleDataEditor::removeLastBattle);
    connect(Button11, &QPushButton::clicked, this, &BattleDataEditor::chooseExcelExport);
    connect(Button12, &QPushButton::clicked, this, &BattleDataEditor::chooseExcelImport);
    // activated fires only for a choice by the user. Code that calls setCurrentIndex, as
    // appendBattle and removeLastBattle do, must therefore run the display steps itself.
    connect(ComboBox1, &QComboBox::activated, this, &BattleDataEditor::chooseBattle);
    connect(ListBox1, &QListWidget::itemClicked, this, &BattleDataEditor::selectRow);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &BattleDataEditor::editRow);
    // clicked, unlike toggled, stays silent on setChecked, so FormCreate can set CheckBox2 from
    // the configuration without writing the setting straight back.
    connect(CheckBox1, &QCheckBox::clicked, this, &BattleDataEditor::thumbnailClicked);
    connect(CheckBox2, &QCheckBox::clicked, this, &BattleDataEditor::keepSelectionClicked);
    connect(SpinEdit1, &QSpinBox::valueChanged, this, &BattleDataEditor::scaleChanged);
    connect(Image1, &WarPreviewCanvas::pressed, this, &BattleDataEditor::imagePressed);
    connect(Image1, &WarPreviewCanvas::moved, this, &BattleDataEditor::imageMoved);

    FormCreate();
    // After a game-folder change the preview shows the new folder's maps and tiles.
    connect(FileChangeNotifier(), &TFileChangeNotifier::gameFolderChanged, this, [this] {
        // ready_ is still false when FormCreate stopped at a layout of length 0; there is then no
        // preview to refresh. The working copy of the battles is not read again here.
        if (!ready_)
            return;
        const TMapEditMode mode = ReadMapModeSetting(WarModeKey, RLEMode);
        preview_.Setup(mode, preview_.scale()); // the new palette
        QString failure;
        const QString found = ReadPreviewFiles(mode, &failure);
        redrawPreview();
        countwarpos();
        if (!failure.isEmpty())
            ShowMessage(WarPreviewFailedText + failure, this);
        if (!found.isEmpty())
            ShowMessage(found, this);
    });
}

BattleDataEditor::~BattleDataEditor() = default;

// Reads the battles and the preview's files first, then sets ready_, then fills the widgets. That
// order matters because redrawPreview and drawwarpos return at once while ready_ is false. A
// layout of length 0 leaves early with both ready_ and canSave_ false.
void BattleDataEditor::FormCreate()
{
    const TMapEditMode mode = ReadMapModeSetting(WarModeKey, RLEMode);
    selection_ = {};
    {
        // The scale comes up as the configuration says; its change handling waits for the data.
        const QSignalBlocker blocker(SpinEdit1);
        SpinEdit1->setValue(ClampWarPreviewScale(WPreviewScale));
    }
    // The global takes the value the box accepted, so the two agree: a configured 50 can come out
    // as 20 at most, the upper end of the box's range.
    WPreviewScale = SpinEdit1->value();
    preview_.Setup(mode, WPreviewScale);
    if (WRecordSize(WarLayout) <= 0) {
        // A layout whose battles take no byte cannot show, edit or save a battle.
        WEditFile = TWfile{};
        canSave_ = false;
        ShowMessage(
            WarOpenFailedText + QLatin1Char('\n') +
                QDir::toNativeSeparators(BattleFilePath().isEmpty() ? WarDefineFile : BattleFilePath()) +
                QStringLiteral("：配置中的战斗记录（[W_Modify] typedataitem）长度为 0，无法读取"),
            this);
        return;
    }
    // A battle file that is there but does not read is said at once; one that
    // is not there is made by a save.
    ReadBattles(false);
    QString previewFailure;
    const QString previewFound = ReadPreviewFiles(mode, &previewFailure);
    ready_ = true;
    FillBattles(0);
    displayW();
    // Has to come before the check below, which also counts a map bitmap or an image that is still
    // null as a failed preview.
    redrawPreview();
    // The preview still shows (black where it has no tiles), but a file it
    // could not read is said with why.
    if (!previewFailure.isEmpty() || preview_.mapBitmap().isNull() || preview_.image().isNull())
        ShowMessage(WarPreviewFailedText + previewFailure, this);
    if (!previewFound.isEmpty())
        ShowMessage(previewFound, this);
    CheckBox2->setChecked(WSelectContinue == 1);
    // The redraw above left the map without marks; this collects the units from the rows and puts
    // them on it.
    countwarpos();
    ShowReadProblems();
}

// ReadBattles only stores the text, and this says it later. The exchange empties the field as it
// takes the text, so another call before the next read says nothing.
void BattleDataEditor::ShowReadProblems()
{
    // A battle cut short is said once the battles are shown, before any edit.
    if (!readProblems_.isEmpty())
        ShowMessage(std::exchange(readProblems_, QString()), this);
}

// Reads the maps and then the tiles, each on its own, so a failure of one leaves the other usable.
// Each failure adds a line break and its reason to `failure`, ready to follow the caller's
// heading; two failures give two such entries. The result holds what the reads noted about the
// files' contents, and is empty when there was nothing to note.
QString BattleDataEditor::ReadPreviewFiles(TMapEditMode mode, QString *failure)
{
    // Emptied first, so that maps of an earlier folder do not stay in the preview when the read
    // fails.
    maps_ = Tmapstruct{};
    QString why;
    ConfigProblems problems;
    if (ReadWarMaps(GameFile(WarMapDefIdxFile), GameFile(WarMapDefGrpFile), maps_, &why, &problems) != 1 &&
        failure)
        *failure += QLatin1Char('\n') + why;
    // A failed Load keeps the tiles it had, which here could be those of another folder or mode.
    // Clearing first prevents that and also empties foundText(), so no old finding is repeated
    // below.
    tiles_.Clear();
    if (!tiles_.Load(mode, WarTileFiles(), &why) && failure)
        *failure += QLatin1Char('\n') + why;
    QStringList found;
    if (const QString maps = FileProblemsText(WarMapReadProblemsText(), problems); !maps.isEmpty())
        found << maps;
    if (!tiles_.foundText().isEmpty())
        found << tiles_.foundText();
    return found.join(QLatin1Char('\n'));
}

// Replaces the working copy with the battle file and settles modified_ and canSave_. A failure is
// said at once if `report` is set or the file exists, so an opening window stays quiet about a
// missing file. Problems in a read that succeeded wait in readProblems_ until the battles are
// shown.
bool BattleDataEditor::ReadBattles(bool report)
{
    const QString path = BattleFilePath();
    SafeReadStamps stamps;
    const ReadResult read =
        path.isEmpty() ? ReadResult{} : SafeReadStamped(stamps, [&] { return ReadWFile(path, WEditFile); });
    // The file is held with the stamps of this very read, whether or not the read succeeded.
    // Without a configured file nothing stays held from before.
    if (!path.isEmpty())
        HeldFiles().Hold({path}, stamps.Stamps());
    else
        HeldFiles().Clear();
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    readProblems_ = read.ok ? FileProblemsText(WarReadProblemsText, read.problems) : QString();
    if (read.ok) {
        FindWNamePos(WEditFile);
        modified_ = false;
        canSave_ = true;
    } else {
        // Nothing of an earlier read (of another folder, perhaps) stays to be saved here. A missing
        // file may be made by a save; one that exists but does not read must not be overwritten.
        WEditFile = TWfile{};
        modified_ = false;
        canSave_ = !exists;
        if (report || exists) {
            QStringList lines{read.message.isEmpty() ? WFileReadFailedText : read.message};
            lines += ProblemTexts(read.problems);
            ShowMessage(lines.join(QLatin1Char('\n')), this);
        }
    }
    return read.ok;
}

void BattleDataEditor::FillBattles(int shown)
{
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->clear();
    const int count = int(WEditFile.Wtype.Rdata.size());
    for (int n = 0; n < count; ++n)
        ComboBox1->addItem(WarCaption(n));
    // A number past the end gives the last battle: 7 with 5 battles becomes index 4. With no
    // battles the index is -1, which ShownBattle passes on as no battle.
    ComboBox1->setCurrentIndex(count > 0 ? std::clamp(shown, 0, count - 1) : -1);
}

// The index is checked against the records and not the box's own count, because the two are
// changed one after the other. -1 means that no battle is shown.
int BattleDataEditor::ShownBattle() const
{
    const int b = ComboBox1->currentIndex();
    return b >= 0 && size_t(b) < WEditFile.Wtype.Rdata.size() ? b : -1;
}

// The pointer goes into the vector of records, so it must be fetched again after battles were
// read, added or removed. Null when no battle is shown.
TRdata *BattleDataEditor::ShownRecord()
{
    const int b = ShownBattle();
    return b >= 0 ? &WEditFile.Wtype.Rdata[size_t(b)] : nullptr;
}

int BattleDataEditor::ShownMapNumber()
{
    const TRdata *battle = ShownRecord();
    const int g = WEditFile.Wtype.mappos;
    // A layout without a map-number group gives no map.
    if (!battle || g < 0 || !battle->has(g, 0, 0))
        return -1;
    // The range is checked on the 64-bit value before narrowing. A stored 4294967296 would
    // otherwise typically turn into 0 and show the first map; here it gives -1, as a negative
    // number does.
    const int64_t m = GetRdataInt(battle->value(g, 0, 0));
    return m >= 0 && m <= std::numeric_limits<int>::max() ? int(m) : -1;
}

// ---- rows ----

void BattleDataEditor::displayW()
{
    const TRowListRefill refill(ListBox1);
    const TRdata *battle = ShownRecord();
    // rows_ and the list get the same entries in the same order, so a list row number is also the
    // index into rows_ for selectRow and editRow. Without a battle rows_ is empty, and the loop
    // below never reaches the null pointer.
    rows_ = battle ? WarSelectRows(WarLayout, *battle) : std::vector<TWselect>{};
    for (const TWselect &row : rows_)
        ListBox1->addItem(TextForDisplay(
            PaddedRowText(ListBox1, WarRowLabel(*battle, row), WarRowValueText(*battle, row, BaseRFile))));
}

void BattleDataEditor::SetStatus1(const QString &text)
{
    status1_ = text;
    StatusBar1->showMessage(text);
}

void BattleDataEditor::SetStatus2(const QString &text)
{
    status2_ = text;
    StatusBar2->showMessage(text);
}

// Makes the current row the selection and marks it on the preview. With no current row, or one
// past rows_, the earlier selection stays.
void BattleDataEditor::selectRow()
{
    const int r = ListBox1->currentRow();
    if (r < 0 || size_t(r) >= rows_.size())
        return;
    const TWselect &row = rows_[size_t(r)];
    const TRdata *battle = ShownRecord();
    selection_ = battle ? WarRowSelection(row, WarRowValue(*battle, row), units_) : TWarSelection{};
    drawwarpos();
    SetStatus2(IniTextForDisplay(row.note));
}

// Changes the record through the handle WarRowMember gives, in one of three ways: a picker for a
// row that refers to another record, a text box, or a number box. Afterwards the rows are always
// rebuilt, while the battle's caption, the map and the units are renewed only when the row
// concerns them.
void BattleDataEditor::editRow()
{
    const int r = ListBox1->currentRow();
    TRdata *battle = ShownRecord();
    if (!battle || r < 0 || size_t(r) >= rows_.size())
        return;
    // A copy and not a reference: displayW below replaces rows_, and row is still read after that.
    const TWselect row = rows_[size_t(r)];
    const std::optional<TRdatasingle> member = WarRowMember(*battle, row);
    if (!member)
        return;
    bool changed = false;
    if (row.quote > 0) {
        // A picker closed without a chosen entry changes nothing.
        PickRecordReference(BaseRFile, row.quote, *member, &changed);
    } else if (member->datatype != 0) {
        const QString shown = TextForDisplay(RdataToText(*member));
        const QString typed = InputBox(EditCaptionText, EditTextPrompt, shown, this);
        changed = EditTextMember(*member, TextFromInput(shown), TextFromInput(typed));
    } else {
        const QString shown = QString::number(GetRdataInt(*member));
        const QString typed = InputBox(EditCaptionText, EditNumberPrompt, shown, this);
        try {
            changed = EditNumberMember(*member, TextFromInput(typed));
        } catch (const EConvertError &error) {
            // Input that does not convert ends the edit here, before modified_ is set or the rows
            // are rebuilt.
            ShowConversionError(error, this);
            return;
        }
    }
    // Only ever set here, not assigned: an edit that changed nothing must not wipe out the mark of
    // an earlier one that did.
    if (changed)
        modified_ = true;
    const int b = ShownBattle();
    if (row.pos1 == WEditFile.Wtype.namepos) {
        ComboBox1->setItemText(b, WarCaption(b));
        ComboBox1->setCurrentIndex(b);
    }
    displayW();
    // displayW filled the list anew, so the row is made current again before selectRow builds the
    // selection from the row's new value.
    ListBox1->setCurrentRow(r);
    selectRow();
    if (row.ismap == 1)
        redrawPreview();
    // A map row needs this as well, because redrawPreview leaves the preview without unit marks.
    if (row.labelnum > 0 || row.ismap == 1)
        countwarpos();
}

// ---- preview ----

void BattleDataEditor::ShowPicture()
{
    Image1->SetPicture(preview_.image());
}

// Draws the map, stretches it and then marks it with no units and no selection. Callers that want
// the units shown follow it with countwarpos. It does nothing while the thumbnail is switched off.
void BattleDataEditor::redrawPreview()
{
    if (!ready_ || !CheckBox1->isChecked())
        return;
    preview_.DrawMap(maps_, ShownMapNumber(), tiles_.tiles());
    preview_.Stretch();
    preview_.Mark(TWarUnits{}, TWarSelection{});
    ShowPicture();
}

// Takes the positions from rows_ and the values from the record, so rows_ must already be those of
// the shown battle; after a change of battle, displayW goes first.
void BattleDataEditor::countwarpos()
{
    const TRdata *battle = ShownRecord();
    units_ = battle ? CollectWarUnits(rows_, *battle) : TWarUnits{};
    drawwarpos();
}

// Renews only the marks; the map drawn by the last redrawPreview is kept, so a new selection needs
// no new map drawing.
void BattleDataEditor::drawwarpos()
{
    if (!ready_)
        return;
    preview_.Mark(units_, selection_);
    ShowPicture();
}

// With the thumbnail off only the rows change. thumbnailClicked draws the map and collects the
// units once it is switched on again.
void BattleDataEditor::chooseBattle()
{
    if (ComboBox1->currentIndex() < 0)
        return;
    displayW();
    if (CheckBox1->isChecked()) {
        redrawPreview();
        countwarpos();
    }
}

void BattleDataEditor::thumbnailClicked()
{
    if (!CheckBox1->isChecked()) {
        Image1->hide();
        return;
    }
    Image1->show();
    redrawPreview();
    selectRow();
    countwarpos();
}

// The new scale goes into the global in any case, but it is drawn and stored in the configuration
// only once ready_ is set. Drawing runs through thumbnailClicked, so a thumbnail that is switched
// off stays hidden.
void BattleDataEditor::scaleChanged(int value)
{
    const int s = ClampWarPreviewScale(value);
    WPreviewScale = s;
    if (!ready_)
        return;
    preview_.SetScale(s);
    ShowPicture();
    thumbnailClicked();
    TIniFile(ConfigFilePath()).WriteInteger(QStringLiteral("file"), QStringLiteral("warsmallmapsize"), s);
}

void BattleDataEditor::imageMoved(QPoint position)
{
    // The mouse position counts pixels of the enlarged picture, so both its size and the scale are
    // needed to get back to a map cell.
    const QPoint cell = WarCellAt(preview_.image().size(), preview_.scale(), position);
    SetStatus1(WarCellStatusText(units_, cell));
}

void BattleDataEditor::imagePressed(Qt::MouseButton button, QPoint position)
{
    if (button != Qt::LeftButton)
        return;
    TRdata *battle = ShownRecord();
    if (!battle)
        return;
    const QPoint cell = WarCellAt(preview_.image().size(), preview_.scale(), position);
    // Works on the record itself and reports back what is left to do here: `handled` false means
    // nothing at all, `changed` marks the copy as unsaved, and `moved` asks for new rows. The
    // check box decides whether the selection outlives the click.
    const TWarClick click = WarMapClick(*battle, rows_, units_, selection_, cell, CheckBox2->isChecked());
    if (!click.handled)
        return;
    selection_ = click.selection;
    if (click.changed)
        modified_ = true;
    if (click.moved) {
        // displayW fills the list anew, so the current row is noted first and restored if the new
        // list still reaches it.
        const int r = ListBox1->currentRow();
        displayW();
        if (r >= 0 && r < ListBox1->count())
            ListBox1->setCurrentRow(r);
    }
    // units_ still holds the positions from before the click; collecting them again also redraws
    // the marks with the new selection.
    countwarpos();
}

// ---- file commands ----

void BattleDataEditor::readBattleFile()
{
    // A battle file that is not there leaves the working copy as it is; a save can make it.
    const QString path = BattleFilePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        ShowMessage(WFileReadFailedText + QLatin1Char('\n') +
                        (path.isEmpty() ? QString() : QDir::toNativeSeparators(path) + QStringLiteral("：")) +
                        BattleFileMissingText,
                    this);
        return;
    }
    if (modified_ && !AskOkCancel(this, RereadQuestion, RereadCaption))
        return;
    ReloadFiles();
}

// Asks nothing, so the caller must have settled any unsaved edits. After a failed read the working
// copy is empty, and the same steps then show no battle and no rows.
void BattleDataEditor::ReloadFiles()
{
    ReadBattles(true);
    FillBattles(0);
    displayW();
    redrawPreview();
    countwarpos();
    ShowReadProblems();
}

void BattleDataEditor::saveBattleFile()
{
    // The file read, made anew under its own spelling when it is no longer there.
    const QString path = HeldSpelling(BattleFilePath(), HeldFiles().Paths());
    if (!canSave_ || path.isEmpty()) {
        ShowMessage(WarSaveFailedText + QLatin1Char('\n') + UnreadFileText, this);
        return;
    }
    SaveResult saved;
    // A false result ends the save with modified_ still set, so the edits keep their guard against
    // a reread or an import.
    if (!SaveOverHeldFiles({path}, [&] { saved = WriteWFile(path, WEditFile); }))
        return;
    if (saved.ok) {
        // The battles on disk are now the working copy; its own write is no news to it.
        HeldFiles().Hold({path}, SavedStamps());
        modified_ = false;
    }
    // The other users of the battles see what the file now holds (the old file after a failure).
    TWfile shared;
    // Read into a temporary that is moved over only on success, so BaseWFile keeps its battles
    // when the file cannot be read. The name position is found before the move, while `shared`
    // still holds the battles.
    if (ReadWFile(path, shared).ok) {
        FindWNamePos(shared);
        BaseWFile = std::move(shared);
    }
    // A save that worked says nothing; one that failed says why.
    if (!saved.ok)
        ShowMessage(WarSaveFailedText + QLatin1Char('\n') + saved.error, this);
}

void BattleDataEditor::appendBattle()
{
    if (!AskOkCancel(this, AppendQuestionText, AppendQuestionCaption))
        return;
    TRtype &type = WEditFile.Wtype;
    // A negative count is turned into an empty list before a battle is added, so the new one
    // becomes battle 0.
    if (type.datanum < 0) {
        type.datanum = 0;
        type.Rdata.clear();
    }
    const int shown = ShownBattle();
    // The shown battle is passed along, or null when none is shown.
    AddWdata(WEditFile, shown >= 0 ? &type.Rdata[size_t(shown)] : nullptr);
    modified_ = true;
    const int last = int(type.Rdata.size()) - 1;
    ComboBox1->addItem(WarCaption(last));
    ComboBox1->setCurrentIndex(last);
    displayW();
    redrawPreview();
    countwarpos();
}

void BattleDataEditor::removeLastBattle()
{
    TRtype &type = WEditFile.Wtype;
    if (type.Rdata.size() <= 1) {
        ShowMessage(WarRemoveLastRefusedText, this);
        return;
    }
    if (!AskOkCancel(this, DeleteQuestionText, DeleteQuestionCaption))
        return;
    // Taken before the record is dropped, since ShownBattle checks the index against the number of
    // records.
    const int shown = ShownBattle();
    type.Rdata.pop_back();
    // datanum has to follow the number of records, which pop_back does not do by itself.
    type.datanum = int32_t(type.Rdata.size());
    modified_ = true;
    {
        const QSignalBlocker blocker(ComboBox1);
        ComboBox1->removeItem(ComboBox1->count() - 1);
    }
    const int count = int(type.Rdata.size());
    // With 5 battles and the last one shown, shown is 4 and count is now 4, so the test fails and
    // battle 3 is displayed. With battle 2 shown, the rows stay and only the index is set again.
    if (shown >= 0 && shown < count) {
        ComboBox1->setCurrentIndex(shown); // the rows still show this battle
    } else {
        // The shown battle is gone: show the new last one.
        ComboBox1->setCurrentIndex(count - 1);
        selection_ = {};
        displayW();
        redrawPreview();
    }
    selectRow();
    countwarpos();
}

void BattleDataEditor::chooseExcelExport()
{
    QString name;
    if (ChooseFileWith(SaveDialog1, true, WarXlsxExportFilter, name))
        ExportExcel(XlsxFileName(name));
}

void BattleDataEditor::chooseExcelImport()
{
    QString name;
    if (ChooseFileWith(OpenDialog1, false, WarXlsxImportFilter, name))
        ImportExcel(name);
}

// Writes the working copy, unsaved edits included. modified_ stays as it is, because an export
// does not put the battles into the battle file.
void BattleDataEditor::ExportExcel(const QString &fileName)
{
    const SaveResult saved = ExportWXlsx(fileName, WEditFile);
    ShowMessage(saved.ok ? XlsxExportDoneText : WarXlsxExportFailedText + QLatin1Char('\n') + saved.error, this);
}

void BattleDataEditor::ImportExcel(const QString &fileName)
{
    if (modified_ && !AskOkCancel(this, ImportQuestion, ImportCaption))
        return;
    // The working copy is replaced only by a whole import.
    const TWXlsxImport imported = ImportWXlsx(fileName, WEditFile);
    if (!imported.ok) {
        ShowMessage(WarXlsxImportFailedText + QLatin1Char('\n') + imported.error, this);
        return;
    }
    // The imported battles are so far only in the window, so they count as unsaved. canSave_ is
    // set even if the battle file could not be read before, since the copy now holds battles of
    // its own to write.
    modified_ = true;
    canSave_ = true;
    // The old selection belonged to a battle that the import has replaced.
    selection_ = {};
    FillBattles(0);
    displayW();
    redrawPreview();
    countwarpos();
    ShowMessage(XlsxImportDoneText, this);
}

// Stored at once as 1 or 0, and FormCreate checks the box only for exactly 1.
void BattleDataEditor::keepSelectionClicked()
{
    WSelectContinue = CheckBox2->isChecked() ? 1 : 0;
    TIniFile(ConfigFilePath()).WriteInteger(QStringLiteral("W_Modify"), QStringLiteral("selectcontinue"),
                                            WSelectContinue);
}

// ---- window ----

void BattleDataEditor::FormResize()
{
    // Rows 14 pixels high, or as high as a larger font needs.
    columns_ = ArrangeRowColumns(ListBox1, 14, 1);
}

void BattleDataEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// The columns are arranged on showing too, when the list has the size its layout gives it.
void BattleDataEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormResize();
}

void BattleDataEditor::closeEvent(QCloseEvent *event)
{
    // Asked before anything is dropped: an ignored event leaves the window open with its edits,
    // while an accepted one also deletes the window, because of WA_DeleteOnClose.
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    WEditFile = TWfile{};
    rows_.clear();
    maps_ = Tmapstruct{};
    tiles_.Clear();
    event->accept();
}

// Registers a factory, so a window is built only when the slot is opened. The window deletes
// itself on closing, so each opening after that needs a new one.
void RegisterBattleDataEditor()
{
    RegisterEditor(SlotWarEditor, QString(),
                   [](QWidget *parent) -> QWidget * { return new BattleDataEditor(parent); });
}
