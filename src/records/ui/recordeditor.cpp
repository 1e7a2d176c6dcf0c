/*
 * Runs the editor window for one working copy of the R records, EditRFile. A chosen save slot is
 * read into it, one record of one type is shown as checkable rows, and edits go straight into the
 * copy until it is written to a slot or exported. RSelectList and CheckListBox1 are filled
 * together, so row i of the list is entry i of RSelectList. After the copy or the type changes,
 * arrange() refills the record choice first and displayR() then rebuilds the rows from it.
 * modified_ marks unsaved edits, and heldSlot_ with HeldFiles() remembers where the copy came
 * from.
 */
#include "records/ui/recordeditor.h"

#include "core/rfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/rowlist.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"
#include "records/ui/recordpicker.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Qt reports the main Return key and the keypad Enter key under two different codes, and both must
// count.
bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Builds the widgets, connects them and calls FormCreate() last, because that reads a slot at once
// and fills the combo boxes and the row list, which must exist by then.
RecordEditor::RecordEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("R文件编辑"));
    // An accepted close deletes the object, so the editor has to be created with new and no
    // pointer to it may be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    resize(860, 476);

    // Top: the record type, record and save slot with the file and record commands.
    Panel1 = Named(new QWidget(this), "Panel1");
    auto *top = new QGridLayout(Panel1);
    Label1 = MakeLabel(top, "Label1", QStringLiteral("数据名称"), {0, 0});
    ComboBox1 = MakeList(top, "ComboBox1", {0, 1});
    Label2 = MakeLabel(top, "Label2", QStringLiteral("序号"), {1, 0});
    ComboBox2 = MakeList(top, "ComboBox2", {1, 1});
    Label5 = MakeLabel(top, "Label5", QStringLiteral("游戏进度"), {2, 0});
    ComboBox3 = MakeList(top, "ComboBox3", {2, 1});
    for (QComboBox *combo : {ComboBox1, ComboBox2, ComboBox3})
        combo->setMinimumContentsLength(16);
    Button1 = MakeButton(top, "Button1", QStringLiteral("读取进度"), {0, 2});
    Button2 = MakeButton(top, "Button2", QStringLiteral("保存进度"), {1, 2});
    Button3 = MakeButton(top, "Button3", QStringLiteral("添加项目"), {0, 3});
    Button4 = MakeButton(top, "Button4", QStringLiteral("删除项目"), {1, 3});
    Button11 = MakeButton(top, "Button11", QStringLiteral("导出Excel(快速)"), {0, 4});
    Button12 = MakeButton(top, "Button12", QStringLiteral("导入Excel(快速)"), {1, 4});
    Button5 = MakeButton(top, "Button5", QStringLiteral("导出Excel"), {2, 4});
    Button6 = MakeButton(top, "Button6", QStringLiteral("导入Excel"), {2, 5});
    // Column 6 holds no widget and takes the spare width, which keeps the buttons together on the
    // left.
    top->setColumnStretch(6, 1);
    // The spreadsheet-automation pair is never shown and runs nothing.
    for (QPushButton *b : {Button5, Button6})
        b->setEnabled(false);
    Button5->hide();
    Button6->hide();

    // Left: the check tools and the assignment to the checked rows or a range.
    Panel3 = Named(new QWidget(this), "Panel3");
    auto *tools = new QGridLayout(Panel3);
    Button7 = MakeButton(tools, "Button7", QStringLiteral("全选"), {0, 0, 1, 2});
    Button8 = MakeButton(tools, "Button8", QStringLiteral("全不选"), {1, 0, 1, 2});
    Button9 = MakeButton(tools, "Button9", QStringLiteral("反选"), {2, 0, 1, 2});
    RadioButton1 = Place(tools, Named(new QRadioButton(QStringLiteral("选中项目"), Panel3), "RadioButton1"),
                         {3, 0, 1, 2});
    // Both radio buttons are children of Panel3, so Qt keeps them exclusive and checking one
    // unchecks the other.
    RadioButton1->setChecked(true);
    RadioButton2 = Place(tools, Named(new QRadioButton(QStringLiteral("指定范围"), Panel3), "RadioButton2"),
                         {4, 0, 1, 2});
    Label4 = MakeLabel(tools, "Label4", QStringLiteral("From:"), {5, 0});
    Edit1 = MakeEdit(tools, "Edit1", QStringLiteral("0"), {5, 1});
    Label3 = MakeLabel(tools, "Label3", QStringLiteral("To:"), {6, 0});
    Edit2 = MakeEdit(tools, "Edit2", QStringLiteral("0"), {6, 1});
    ComboBox4 = MakeList(tools, "ComboBox4", {7, 0, 1, 2});
    // assignValue() casts the chosen index to TROperator, so the order of these entries must match
    // the order of that enum: index 2 is "-".
    ComboBox4->addItems({QStringLiteral("="), QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                         QStringLiteral("/")});
    ComboBox4->setCurrentIndex(0);
    Edit3 = MakeEdit(tools, "Edit3", QStringLiteral("0"), {8, 0, 1, 2});
    Button10 = MakeButton(tools, "Button10", QStringLiteral("赋值选中"), {9, 0, 1, 2});
    tools->setRowStretch(10, 1);
    // The boxes take the column the buttons give it, as narrow as the form's.
    for (QWidget *box : std::initializer_list<QWidget *>{Edit1, Edit2, Edit3, ComboBox4})
        box->setSizePolicy(QSizePolicy::Ignored, box->sizePolicy().verticalPolicy());

    Panel2 = Named(new QWidget(this), "Panel2");
    CheckListBox1 = Named(new QListWidget(Panel2), "CheckListBox1");
    CheckListBox1->setViewMode(QListView::ListMode);
    CheckListBox1->setFlow(QListView::TopToBottom);
    // With top-to-bottom flow, wrapping continues the rows in a further column once the height is
    // used up, instead of scrolling down.
    CheckListBox1->setWrapping(true);
    CheckListBox1->setResizeMode(QListView::Adjust);
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    StatusBar1 = Named(new QStatusBar(Panel2), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    auto *panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->setSpacing(0);
    panel2Layout->addWidget(CheckListBox1, 1);
    panel2Layout->addWidget(StatusBar1);

    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->hide();
    SaveDialog1 = Named(new QFileDialog(this), "SaveDialog1");
    SaveDialog1->hide();

    auto *lower = new QHBoxLayout;
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    lower->addWidget(Panel3);
    lower->addWidget(Panel2, 1);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(Panel1);
    form->addLayout(lower, 1);

    connect(Button1, &QPushButton::clicked, this, &RecordEditor::readSaveSlot);
    connect(Button2, &QPushButton::clicked, this, &RecordEditor::writeSaveSlot);
    connect(Button3, &QPushButton::clicked, this, &RecordEditor::addRecord);
    connect(Button4, &QPushButton::clicked, this, &RecordEditor::deleteRecord);
    connect(Button7, &QPushButton::clicked, this, &RecordEditor::checkAll);
    connect(Button8, &QPushButton::clicked, this, &RecordEditor::uncheckAll);
    connect(Button9, &QPushButton::clicked, this, &RecordEditor::invertChecks);
    connect(Button10, &QPushButton::clicked, this, &RecordEditor::assignValue);
    connect(Button11, &QPushButton::clicked, this, &RecordEditor::chooseExcelExport);
    connect(Button12, &QPushButton::clicked, this, &RecordEditor::chooseExcelImport);
    // Only the user's choice runs the handlers; choices made by code run none.
    connect(ComboBox1, &QComboBox::activated, this, &RecordEditor::chooseType);
    connect(ComboBox2, &QComboBox::activated, this, &RecordEditor::chooseRecord);
    connect(RadioButton1, &QRadioButton::clicked, this, &RecordEditor::chooseCheckedRows);
    // The note is wired to two signals because clicking the row that is already current changes no
    // current row; itemClicked then brings the note back.
    connect(CheckListBox1, &QListWidget::currentRowChanged, this, &RecordEditor::showRowNote);
    connect(CheckListBox1, &QListWidget::itemClicked, this, &RecordEditor::showRowNote);
    connect(CheckListBox1, &QListWidget::itemDoubleClicked, this, &RecordEditor::editRow);
    // The filter lets eventFilter() see a key before the box does, which it needs to take Enter
    // away and to set the validator ahead of the first character.
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);

    FormCreate();
}

RecordEditor::~RecordEditor() = default;

// Adds the slots in order, so that an index in ComboBox3 is the slot number, then reads slot 0
// without a question, as there are no edits to lose yet.
void RecordEditor::FormCreate()
{
    for (int s = 0; s < RSectionCount; ++s)
        ComboBox3->addItem(IniTextForDisplay(RecordNoteList.value(s)));
    ComboBox3->setCurrentIndex(RSectionCount > 0 ? 0 : -1);
    ReadChosenSlot();
}

// The types are added in order from 0, so the combo index is the type number; it is -1 while the
// list is empty, and callers have to allow for that.
int RecordEditor::ChosenType() const
{
    return ComboBox1->currentIndex();
}

// The index in ComboBox2 serves as the record number within the chosen type, and is -1 when no
// record is chosen.
int RecordEditor::ChosenRecord() const
{
    return ComboBox2->currentIndex();
}

// ---- rows ----

void RecordEditor::displayR()
{
    // display_ is false while arrange() refills ComboBox2; a refresh arriving in that span would
    // read a record choice that is not settled.
    if (!display_)
        return;
    // This must stay a named object: it has to live until the last row is added, and a temporary
    // would end on this line.
    const TRowListRefill refill(CheckListBox1);
    const int t = ChosenType(), r = ChosenRecord();
    // The list is rebuilt together with the widget rows, one item per entry in the same order.
    // Other methods use a widget row number directly as an index here.
    RSelectList = BuildSelectList(EditRFile, t, r);
    for (const Tselect &row : RSelectList) {
        // A row whose member cannot be found is still added, with an empty value, since skipping
        // it would shift the later rows against RSelectList.
        const std::optional<TRconstsingle> member = SelectedMember(EditRFile, t, r, row);
        auto *item = new QListWidgetItem(
            PaddedRowText(CheckListBox1, IniTextForDisplay(row.name),
                          member ? RowValueText(EditRFile, *member, row.quote) : QString()));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Each refill starts unchecked, so the user's checks do not survive a call of displayR().
        // Code that should keep them updates single rows with changeRitem().
        item->setCheckState(Qt::Unchecked);
        CheckListBox1->addItem(item);
    }
}

// Refills the record choice for the chosen type and selects the first record, or none when there
// are no captions. The rows are left as they were, so a caller that needs new ones calls
// displayR() afterwards.
void RecordEditor::arrange()
{
    display_ = false;
    ComboBox2->clear();
    ComboBox2->addItems(RecordCaptions(EditRFile, ChosenType()));
    ComboBox2->setCurrentIndex(ComboBox2->count() > 0 ? 0 : -1);
    display_ = true;
}

// Rewrites the text of one row from the working copy. Unlike displayR() it keeps the item itself,
// and with it the check mark and the current row.
void RecordEditor::changeRitem(int idxnum, int pos1, int pos2, int pos3)
{
    // The index is tested against both the entries and the widget, as either could be the shorter
    // one.
    if (idxnum < 0 || size_t(idxnum) >= RSelectList.size() || idxnum >= CheckListBox1->count())
        return;
    // The positions go into a copy of the entry, so RSelectList itself does not change.
    Tselect row = RSelectList[size_t(idxnum)];
    row.pos1 = int16_t(pos1);
    row.pos2 = int16_t(pos2);
    row.pos3 = int16_t(pos3);
    const std::optional<TRconstsingle> member =
        SelectedMember(std::as_const(EditRFile), ChosenType(), ChosenRecord(), row);
    CheckListBox1->item(idxnum)->setText(
        PaddedRowText(CheckListBox1, IniTextForDisplay(row.name),
                      member ? RowValueText(EditRFile, *member, row.quote) : QString()));
}

// Updates one caption after a name may have changed. Setting the index from code does not emit
// activated, so chooseRecord() does not run and the rows are not rebuilt.
void RecordEditor::RefreshCaption(int r)
{
    const int t = ChosenType();
    if (r < 0 || r >= ComboBox2->count())
        return;
    ComboBox2->setItemText(r, RecordCaption(EditRFile, t, r));
    ComboBox2->setCurrentIndex(r);
}

void RecordEditor::showRowNote()
{
    const int i = CheckListBox1->currentRow();
    // There is no current row when the list is empty; the last note then stays in the status bar.
    if (i < 0 || size_t(i) >= RSelectList.size())
        return;
    StatusBar1->clearMessage();
    StatusBar1->showMessage(IniTextForDisplay(RSelectList[size_t(i)].note));
}

// Edits the current row in one of three ways: quote below 0 opens an input box for text or for a
// number, depending on datatype, and quote from 0 on opens the picker for a record of the type
// that quote names. The member refers into EditRFile, so the helpers change the working copy
// directly.
void RecordEditor::editRow()
{
    const int i = CheckListBox1->currentRow();
    if (i < 0 || size_t(i) >= RSelectList.size())
        return;
    const Tselect row = RSelectList[size_t(i)];
    const int t = ChosenType(), r = ChosenRecord();
    const std::optional<TRdatasingle> member = SelectedMember(EditRFile, t, r, row);
    if (!member)
        return;
    bool changed = false;
    if (row.quote < 0 && member->datatype != 0) {
        const QString shown = TextForDisplay(RdataToText(*member));
        const QString typed = InputBox(EditCaptionText, EditTextPrompt, shown, this);
        // Both strings pass through TextFromInput, so text that comes back as it was shown gives
        // two equal strings.
        changed = EditTextMember(*member, TextFromInput(shown), TextFromInput(typed));
    } else if (row.quote < 0) {
        const QString shown = QString::number(GetRdataInt(*member));
        const QString typed = InputBox(EditCaptionText, EditNumberPrompt, shown, this);
        try {
            changed = EditNumberMember(*member, TextFromInput(typed));
        } catch (const EConvertError &error) {
            ShowConversionError(error, this);
            // Input that is no number ends the edit here, before modified_ is set or the row is
            // rewritten.
            return;
        }
    } else {
        PickerResult = PickRecordReference(EditRFile, row.quote, *member, &changed);
    }
    // The flag is only raised here: an edit that changes nothing must not hide earlier unsaved
    // ones.
    if (changed)
        modified_ = true;
    changeRitem(i, row.pos1, row.pos2, row.pos3);
    // When the edited row is the one holding the record's name, the caption in ComboBox2 is out of
    // date as well.
    if (t >= 0 && size_t(t) < EditRFile.Rtype.size() && row.pos1 == EditRFile.Rtype[size_t(t)].namepos)
        RefreshCaption(r);
}

// ---- reading and saving ----

void RecordEditor::readSaveSlot()
{
    if (ComboBox3->currentIndex() < 0)
        return;
    // Reading drops the working copy: ask before unsaved changes go.
    if (modified_ && !AskOkCancel(this, RereadQuestionText, RereadQuestionCaption))
        return;
    ReadChosenSlot();
}

// Goes back to the slot the working copy came from, even if the user has since picked another in
// ComboBox3 without reading it. It asks nothing about unsaved edits, so the caller has to settle
// them first.
void RecordEditor::ReloadFiles()
{
    if (heldSlot_ >= 0 && heldSlot_ < ComboBox3->count())
        ComboBox3->setCurrentIndex(heldSlot_);
    ReadChosenSlot();
}

// Notes which slot the working copy belongs to and, if the slot has a pair of files, their paths
// and the stamps they had when read or saved. The spelling argument hands SlotFiles the paths held
// so far.
void RecordEditor::HoldSlot(int s, const TFileStamps &asRead, const QStringList &spelling)
{
    heldSlot_ = s;
    QString idx, grp;
    if (SlotFiles(s, idx, grp, spelling))
        HeldFiles().Hold({idx, grp}, asRead);
    else
        HeldFiles().Clear();
}

// Reads the slot chosen in ComboBox3 into EditRFile and rebuilds the types, records and rows. It
// asks nothing about unsaved edits; readSaveSlot() does that.
void RecordEditor::ReadChosenSlot()
{
    const int s = ComboBox3->currentIndex();
    if (s < 0)
        return;
    // A database slot keeps the bytes of values that read back as its working
    // copy had them; the working copy of another slot lends it nothing.
    QString idx, grp;
    // Taken before HoldSlot() replaces the held paths, because they are needed twice: to tell
    // whether this is the same pair of files, and to pass their spelling on.
    const QStringList before = HeldFiles().Paths();
    // The old copy may serve the read only if the slot and both paths are unchanged. With slot 2
    // held and slot 3 chosen, it starts from an empty copy. SlotFiles fills idx and grp before the
    // last test compares them.
    if (s != heldSlot_ || !SlotFiles(s, idx, grp) || before != QStringList{idx, grp}) {
        EditRFile = TRFile();
        refusedBasis_ = TRFile();
    } else if (!modified_ && HasOnlyEmptyTypes(EditRFile) && !HasOnlyEmptyTypes(refusedBasis_)) {
        // A refused read may have left only empty types. The copy from before that refusal is put
        // back, so that a retry of the same slot still has its values to work from.
        EditRFile = refusedBasis_;
    }
    // ReadSlot writes into EditRFile itself, so the state before it has to be copied now to be
    // there if the read fails.
    const TRFile basis = EditRFile;
    SafeReadStamps stamps;
    const ReadResult read = SafeReadStamped(stamps, [&] { return ReadSlot(s, EditRFile); });
    // A failed read keeps the earlier copy for the next attempt; a successful one makes it
    // needless.
    refusedBasis_ = read.ok ? TRFile() : basis;
    // The slot is held even after a failed read. A retry then finds heldSlot_ equal to s and can
    // reach the branch that restores refusedBasis_.
    HoldSlot(s, stamps.Stamps(), before);
    // The types come before arrange(), which lists the records of whatever type is chosen at that
    // moment.
    ComboBox1->clear();
    for (int t = 0; t < EditRFile.typenumber; ++t)
        ComboBox1->addItem(IniTextForDisplay(RTypeNames.value(t)));
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    modified_ = false;
    // What the reader found (a missing file, a database error, bytes the file lacks) comes
    // with the message, so the user knows what to fix.
    QStringList lines{read.ok ? SlotReadProblemsText : read.message};
    // The first line is a heading and each problem adds to it, so more than one line means there
    // is something to report.
    lines += ProblemTexts(read.problems);
    if (!read.ok) {
        // The old captions are removed before the message opens, so they do not stand behind it as
        // if they belonged to the failed read.
        ComboBox2->clear();
        ShowMessage(lines.join(QLatin1Char('\n')), this);
    }
    arrange();
    displayR();
    // After a successful read the message waits until the new rows are in place, and it is left
    // out when no problem was found.
    if (read.ok && lines.size() > 1)
        ShowMessage(lines.join(QLatin1Char('\n')), this);
}

// Writes the working copy to the slot chosen in ComboBox3, which may differ from the slot it was
// read from. After a successful save the chosen slot becomes the held one.
void RecordEditor::writeSaveSlot()
{
    const int s = ComboBox3->currentIndex();
    if (s < 0)
        return;
    // A file of the slot read that is no longer there is made anew under the name it had.
    const QStringList held = HeldFiles().Paths();
    QString idx, grp;
    const QStringList files = SlotFiles(s, idx, grp, held) ? QStringList{idx, grp} : QStringList();
    SaveResult saved;
    // The lambda fills saved. When SaveOverHeldFiles returns false, the method ends before looking
    // at it, and modified_ stays as it was.
    if (!SaveOverHeldFiles(files, [&] { saved = SaveSlot(s, EditRFile, held); }))
        return;
    if (saved.ok) {
        // The working copy is now that slot's content; its own write is no news to it.
        HoldSlot(s, SavedStamps(), held);
        // Cleared only on success: after a failed save, rereading still has to ask before the
        // edits go.
        modified_ = false;
        ShowMessage(SaveDoneText, this);
    } else {
        ShowMessage(SaveFailedText + QLatin1Char('\n') + saved.error, this);
    }
}

// ---- records ----

void RecordEditor::addRecord()
{
    const int t = ChosenType();
    if (t < 0 || size_t(t) >= EditRFile.Rtype.size())
        return;
    if (!AskOkCancel(this, AppendQuestionText, AppendQuestionCaption))
        return;
    if (!AppendRecord(EditRFile, t, ChosenRecord()))
        return;
    modified_ = true;
    arrange();
    // arrange() has just chosen record 0. The new record stands last, so with 6 captions this
    // selects index 5, and it must happen before displayR() reads the choice.
    ComboBox2->setCurrentIndex(ComboBox2->count() - 1);
    displayR();
}

// Removes the last record of the chosen type, whichever record is shown.
void RecordEditor::deleteRecord()
{
    const int t = ChosenType();
    if (t < 0 || size_t(t) >= EditRFile.Rtype.size())
        return;
    // A type keeps at least one record: with datanum 2 the deletion goes on, with 1 it is refused.
    if (EditRFile.Rtype[size_t(t)].datanum < 2) {
        ShowMessage(DeleteTooFewText, this);
        return;
    }
    if (!AskOkCancel(this, DeleteQuestionText, DeleteQuestionCaption))
        return;
    // Remembered now because arrange() resets the choice to the first record.
    const int shown = ChosenRecord();
    if (!DeleteLastRecord(EditRFile, t))
        return;
    modified_ = true;
    arrange();
    // Of 5 records, 4 remain. If record 2 was shown, it is selected again and its rows and checks
    // stay untouched. If record 4 was shown, it is the one that went, so the choice becomes -1 and
    // the rows are rebuilt for no record.
    if (shown >= 0 && shown < ComboBox2->count()) {
        ComboBox2->setCurrentIndex(shown); // the rows still show this record
    } else {
        ComboBox2->setCurrentIndex(-1);
        displayR();
    }
}

void RecordEditor::chooseExcelExport()
{
    QString name;
    if (ChooseFileWith(SaveDialog1, true, XlsxExportFilter, name))
        ExportExcel(XlsxFileName(name));
}

void RecordEditor::chooseExcelImport()
{
    QString name;
    if (ChooseFileWith(OpenDialog1, false, XlsxImportFilter, name))
        ImportExcel(name);
}

// Exports the working copy as it stands, unsaved edits included. modified_ is not cleared, since
// the save slot has not received them.
void RecordEditor::ExportExcel(const QString &fileName)
{
    const SaveResult saved = ExportRXlsx(fileName, EditRFile);
    // The conditional binds more loosely than +, so the reason is joined to the failure text only.
    ShowMessage(saved.ok ? XlsxExportDoneText : XlsxExportFailedText + QLatin1Char('\n') + saved.error, this);
}

void RecordEditor::ImportExcel(const QString &fileName)
{
    // The working copy is replaced only by a whole import; a failed one leaves it as it stands.
    const TRXlsxImport imported = ImportRXlsx(fileName, EditRFile);
    if (!imported.ok) {
        // Every refusal names its place (sheet, row, column), so the user can find the cell.
        ShowMessage(XlsxImportFailedText + QLatin1Char('\n') + imported.error, this);
        return;
    }
    // The imported values are in no slot yet, so they count as unsaved. heldSlot_ and the held
    // files stay, as the import does not change where the copy belongs.
    modified_ = true;
    // The copy is a new one, so the types are listed afresh, and the view returns to the first
    // type and its first record.
    ComboBox1->clear();
    for (int t = 0; t < EditRFile.typenumber; ++t)
        ComboBox1->addItem(IniTextForDisplay(RTypeNames.value(t)));
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    arrange();
    displayR();
    ShowMessage(XlsxImportDoneText, this);
}

// ---- check tools and assignment ----

void RecordEditor::checkAll()
{
    // Painting is held back so that the list is redrawn once and not after every row; it has to be
    // switched on again before the method ends.
    CheckListBox1->setUpdatesEnabled(false);
    for (int i = 0; i < CheckListBox1->count(); ++i)
        CheckListBox1->item(i)->setCheckState(Qt::Checked);
    CheckListBox1->setUpdatesEnabled(true);
}

void RecordEditor::uncheckAll()
{
    CheckListBox1->setUpdatesEnabled(false);
    for (int i = 0; i < CheckListBox1->count(); ++i)
        CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
    CheckListBox1->setUpdatesEnabled(true);
}

void RecordEditor::invertChecks()
{
    CheckListBox1->setUpdatesEnabled(false);
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        QListWidgetItem *item = CheckListBox1->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    CheckListBox1->setUpdatesEnabled(true);
}

void RecordEditor::chooseCheckedRows()
{
    RadioButton1->setChecked(true);
    RadioButton2->setChecked(false);
}

// Collects row numbers, from the checks or from the range boxes, and lets AssignToRows apply the
// operator and value to those members of the shown record. A failure part of the way through keeps
// what was done before it.
void RecordEditor::assignValue()
{
    const int t = ChosenType(), r = ChosenRecord();
    std::vector<int> rows;
    if (RadioButton1->isChecked()) {
        for (int i = 0; i < CheckListBox1->count(); ++i)
            if (CheckListBox1->item(i)->checkState() == Qt::Checked)
                rows.push_back(i);
    } else if (RadioButton2->isChecked()) {
        try {
            // Text that is no number throws before AssignToRows is reached, so no row is changed.
            const int from = StrToInt(Edit1->text());
            const int to = StrToInt(Edit2->text());
            rows = RangeRows(from, to, CheckListBox1->count());
        } catch (const EConvertError &error) {
            ShowConversionError(error, this);
            return;
        }
    }
    // A combo box with no choice gives -1, which the clamp turns into 0, the "=" entry.
    const auto op = TROperator(std::clamp(ComboBox4->currentIndex(), 0, 4));
    const TAssignResult result =
        AssignToRows(EditRFile, t, r, RSelectList, rows, op, TextFromInput(Edit3->text()));
    // Set before the failure is looked at, because rows changed ahead of a failing one are unsaved
    // edits too.
    if (result.changed > 0)
        modified_ = true;
    if (!result.ok()) {
        // The rows handled before the failure keep their new values; show them as they are now.
        for (int k = 0; k < result.processed && size_t(k) < rows.size(); ++k) {
            // processed counts from the start of rows: with rows 2, 5 and 7 and processed 2, the
            // rows 2 and 5 are rewritten. Going through changeRitem() keeps the checks, so the
            // user can correct the value and try again.
            const int i = rows[size_t(k)];
            if (i >= 0 && size_t(i) < RSelectList.size()) {
                const Tselect &row = RSelectList[size_t(i)];
                changeRitem(i, row.pos1, row.pos2, row.pos3);
            }
        }
        // The bad text comes back in the result, not as an exception, and is wrapped in one here
        // to reach the same message as the other conversion errors.
        if (result.failure == TAssignResult::Conversion)
            ShowConversionError(EConvertError(result.badText), this);
        else
            ShowMessage(DivisionByZeroText, this);
        return;
    }
    if (t >= 0 && size_t(t) < EditRFile.Rtype.size()) {
        QString name;
        // The assigned rows may include the name, so the caption is refreshed whenever the record
        // has one; only the return value matters here.
        if (RecordName(EditRFile, t, r, name))
            RefreshCaption(r);
    }
    // A completed assignment rebuilds all rows, which also clears the checks.
    displayR();
}

// ---- range boxes ----

void RecordEditor::rangeKeyPress(QLineEdit *edit, int key)
{
    // Enter in a range box does what the read button does, including its question about unsaved
    // edits.
    if (key == 13) {
        readSaveSlot();
        return;
    }
    // Set once, at the first key other than Enter and before the box handles it, so a letter typed
    // first is already turned away. The pattern takes digits only, so no minus sign can be
    // entered, but it does allow an empty box. The box owns the validator.
    if (!edit->validator())
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

bool RecordEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == Edit1 || watched == Edit2)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keys that type nothing (arrows, shift) leave the box as it is.
        if (IsEnter(key->key()) || !key->text().isEmpty()) {
            // Both Enter keys become 13, the code rangeKeyPress() tests for; any other key is
            // passed as its first character.
            const int code = IsEnter(key->key()) ? 13 : int(key->text().at(0).unicode());
            // The cast holds because watched was compared with Edit1 and Edit2 above.
            rangeKeyPress(static_cast<QLineEdit *>(watched), code);
            // Enter is used up here, while other keys go on to the box, which then types them.
            if (code == 13)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- window ----

void RecordEditor::chooseType()
{
    arrange();
    displayR();
}

void RecordEditor::chooseRecord()
{
    // Without a chosen record the rows stay as they are.
    if (ChosenRecord() >= 0)
        displayR();
}

void RecordEditor::FormResize()
{
    // Rows 17 pixels high, or as high as a larger font needs.
    columns_ = ArrangeRowColumns(CheckListBox1, 17, 2);
}

void RecordEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// The columns are arranged on each show as well, since showing a window again need not bring a
// resize event.
void RecordEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormResize();
}

void RecordEditor::closeEvent(QCloseEvent *event)
{
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        // Ignoring the event keeps the window open and the working copy whole, so nothing may be
        // released before this question is answered.
        event->ignore();
        return;
    }
    EditRFile.Rtype.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory back.
    EditRFile.Rtype.shrink_to_fit();
    // typenumber bounds the loops over the types, so it has to drop to 0 along with the vector.
    EditRFile.typenumber = 0;
    // With no entries left, showRowNote() and editRow() return at their index test if a signal
    // still arrives from the rows in the list.
    RSelectList.clear();
    event->accept();
}
