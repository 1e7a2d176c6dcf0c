/*
 * Edits four lists of 16-bit numbers in one window, a row for each list, where the scroll bar's
 * position is the index of the entry shown. ReadFiles loads the lists and fills the controls;
 * moving a bar runs the matching show method, and a choice or typed text goes through Store
 * straight into the list in memory. Store sets modified_ when a value differs, and saveLists
 * writes the lists back to the paths remembered from the last reading. A failed reading is kept in
 * readFailure_ and blocks saving until a later reading succeeds.
 */
#include "records/ui/remakelisteditor.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "platform/ui/numberedit.h"
#include "records/reditmodel.h"
#include "records/remakelists.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

QScrollBar *MakeScrollBar(QGridLayout *grid, const char *name, int last, Cell cell)
{
    auto *bar = Place(grid, Named(new QScrollBar(Qt::Horizontal, grid->parentWidget()), name), cell);
    // The range includes its upper end, so callers pass the count less one. The show and store
    // methods index the lists with the bar's value unchecked and rely on this limit.
    bar->setRange(0, last);
    // A click beside the handle moves by a single entry; Qt's default page step is 10.
    bar->setPageStep(1);
    bar->setMinimumWidth(160);
    return bar;
}

// Selects the entry of a record number: entry 0 for a negative number, none for a
// number without an entry. Nothing is stored: only a choice of the user stores.
void SelectRecord(QComboBox *combo, int value)
{
    const QSignalBlocker quiet(combo);
    const int index = value < 0 ? 0 : value;
    // With 10 entries, -3 selects entry 0, 9 selects the last one, and 10 clears the selection. A
    // negative number therefore looks like record 0 on screen while the list still holds the
    // negative value.
    combo->setCurrentIndex(index < combo->count() ? index : -1);
}

} // namespace

RemakeListEditor::RemakeListEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RemakeListEditor"));
    setWindowTitle(QStringLiteral("复刻版列表文件编辑"));
    auto *column = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    column->addLayout(grid);
    grid->setColumnStretch(1, 1);

    // One row per list: title, scroll bar, shown position, value controls.
    Label1 = MakeLabel(grid, "Label1", QStringLiteral("离队列表"), {0, 0});
    ScrollBar1 = MakeScrollBar(grid, "ScrollBar1", LeaveCount - 1, {0, 1});
    Label2 = MakeLabel(grid, "Label2", QStringLiteral("0"), {0, 2});
    QHBoxLayout *leave = NestedRow(grid, {0, 3});
    Label9 = MakeLabel(leave, "Label9", QStringLiteral("队员"));
    ComboBox1 = Place(leave, NewList(leave, "ComboBox1"), 1);

    Label3 = MakeLabel(grid, "Label3", QStringLiteral("效果列表"), {1, 0});
    ScrollBar2 = MakeScrollBar(grid, "ScrollBar2", EffectCount - 1, {1, 1});
    Label4 = MakeLabel(grid, "Label4", QStringLiteral("0"), {1, 2});
    QHBoxLayout *effect = NestedRow(grid, {1, 3});
    Label10 = MakeLabel(effect, "Label10", QStringLiteral("帧数"));
    Edit1 = Place(effect, NewEdit(effect, "Edit1", QString()), 1);

    Label5 = MakeLabel(grid, "Label5", QStringLiteral("武器武功配合列表"), {2, 0});
    ScrollBar3 = MakeScrollBar(grid, "ScrollBar3", MatchCount - 1, {2, 1});
    Label6 = MakeLabel(grid, "Label6", QStringLiteral("0"), {2, 2});
    QHBoxLayout *match = NestedRow(grid, {2, 3});
    Label11 = MakeLabel(match, "Label11", QStringLiteral("武器"));
    ComboBox2 = Place(match, NewList(match, "ComboBox2"), 1);
    Label12 = MakeLabel(match, "Label12", QStringLiteral("武功"));
    ComboBox3 = Place(match, NewList(match, "ComboBox3"), 1);
    Label13 = MakeLabel(match, "Label13", QStringLiteral("加成"));
    Edit2 = Place(match, Named(new TNumberEdit(QStringLiteral("-32768"), this), "Edit2"), 1);

    Label7 = MakeLabel(grid, "Label7", QStringLiteral("升级经验列表"), {3, 0});
    ScrollBar4 = MakeScrollBar(grid, "ScrollBar4", ExpCount - 1, {3, 1});
    Label8 = MakeLabel(grid, "Label8", QStringLiteral("0"), {3, 2});
    QHBoxLayout *exp = NestedRow(grid, {3, 3});
    Label14 = MakeLabel(exp, "Label14", QStringLiteral("经验"));
    Edit3 = Place(exp, NewEdit(exp, "Edit3", QString()), 1);

    column->addStretch(1);
    QHBoxLayout *buttons = NestedRow(column);
    buttons->addStretch(1);
    Button1 = MakeButton(buttons, "Button1", QStringLiteral("保存"));
    Button2 = MakeButton(buttons, "Button2", QStringLiteral("关闭"));

    connect(ScrollBar1, &QScrollBar::valueChanged, this, &RemakeListEditor::showLeaveEntry);
    connect(ScrollBar2, &QScrollBar::valueChanged, this, &RemakeListEditor::showEffectEntry);
    connect(ScrollBar3, &QScrollBar::valueChanged, this, &RemakeListEditor::showMatchEntry);
    connect(ScrollBar4, &QScrollBar::valueChanged, this, &RemakeListEditor::showExpEntry);
    // The activated signal comes only from a choice by the user, so selecting an entry from a show
    // method stores nothing.
    connect(ComboBox1, &QComboBox::activated, this, &RemakeListEditor::chooseLeaveMember);
    connect(ComboBox2, &QComboBox::activated, this, &RemakeListEditor::chooseMatchWeapon);
    connect(ComboBox3, &QComboBox::activated, this, &RemakeListEditor::chooseMatchSkill);
    // Unlike activated, textChanged also fires when a show method calls setText. The bar already
    // has its new value when valueChanged arrives, so the text is stored in the entry being shown
    // and not in the one just left.
    connect(Edit1, &QLineEdit::textChanged, this, &RemakeListEditor::storeEffectText);
    connect(Edit2, &QLineEdit::textChanged, this, &RemakeListEditor::storeBonusText);
    connect(Edit3, &QLineEdit::textChanged, this, &RemakeListEditor::storeExpText);
    connect(Button1, &QPushButton::clicked, this, &RemakeListEditor::saveLists);
    connect(Button2, &QPushButton::clicked, this, &QWidget::close);

    // Comes last because it needs the controls and bars to exist.
    ReadFiles();
}

RemakeListEditor::~RemakeListEditor() = default;

// Loads the lists and brings the window into line with them. The order matters: the record combos
// are filled before the entries are shown, and modified_ is cleared after that.
void RemakeListEditor::ReadFiles()
{
    readFiles_ = RemakeListFiles();
    SafeReadStamps read;
    const TRemakeListsRead lists = SafeReadStamped(read, [&] { return ReadRemakeLists(readFiles_); });
    readFailure_ = lists.failure;
    QStringList held;
    // A list without a path has no file to hold.
    for (const QString &path : readFiles_.path) {
        if (!path.isEmpty())
            held.append(path);
    }
    // Passes on the stamps collected during the reading, so the files are held in the state the
    // reading saw.
    HeldFiles().Hold(held, read.Stamps());
    FillRecordLists();
    // Uses the bars' present positions, so a reload stays at the entries the user was looking at.
    showLeaveEntry(ScrollBar1->value());
    showEffectEntry(ScrollBar2->value());
    showMatchEntry(ScrollBar3->value());
    showExpEntry(ScrollBar4->value());
    // Cleared only now, because the setText calls above can reach Store and set the flag.
    modified_ = false;
    if (!readFailure_.isEmpty())
        ShowMessage(readFailure_, this);
    // A file cut short, grown past its list or not there is said before any edit.
    if (const QString found = FileProblemsText(RemakeReadProblemsText, lists.problems); !found.isEmpty())
        ShowMessage(found, this);
}

// Asks nothing itself: the unsaved mark is dropped along with the reading.
void RemakeListEditor::ReloadFiles()
{
    ReadFiles();
}

void RemakeListEditor::FillRecordLists()
{
    // The numbers are the record types whose captions fill each combo. The captions start at
    // record 0 with no extra "-1" entry, since the choose methods store the combo index as the
    // record number.
    const std::pair<QComboBox *, int> lists[] = {{ComboBox1, 1}, {ComboBox2, 2}, {ComboBox3, 4}};
    for (const auto &[combo, type] : lists) {
        // Refilling changes the current index by itself; the show methods select the right entry
        // afterwards.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(RecordCaptions(BaseRFile, type));
    }
}

// All edits pass through here. Storing an equal value leaves the flag alone, but going from 5 to 6
// and back to 5 still counts as modified, because no original value is kept.
void RemakeListEditor::Store(int16_t &target, int16_t value)
{
    if (target != value)
        modified_ = true;
    target = value;
}

void RemakeListEditor::showLeaveEntry(int p)
{
    Label2->setText(QString::number(p));
    SelectRecord(ComboBox1, LeaveList[size_t(p)]);
}

// p must be a valid index, from 0 to EffectCount - 1; the bar's range ensures it.
void RemakeListEditor::showEffectEntry(int p)
{
    Label4->setText(QString::number(p));
    Edit1->setText(QString::number(EffectList[size_t(p)]));
}

// One position serves three controls, as weapon, skill and bonus belong to the same entry.
void RemakeListEditor::showMatchEntry(int p)
{
    Label6->setText(QString::number(p));
    const TMatchEntry &entry = MatchList[size_t(p)];
    SelectRecord(ComboBox2, entry.weapon);
    SelectRecord(ComboBox3, entry.skill);
    Edit2->setText(QString::number(entry.bonus));
}

void RemakeListEditor::showExpEntry(int p)
{
    Label8->setText(QString::number(p));
    Edit3->setText(QString::number(ExpList[size_t(p)]));
}

void RemakeListEditor::chooseLeaveMember(int index)
{
    // An index of -1 means no entry and must not be stored as a record number. No choice here can
    // store a negative number either.
    if (index >= 0)
        Store(LeaveList[size_t(ScrollBar1->value())], int16_t(index));
}

void RemakeListEditor::chooseMatchWeapon(int index)
{
    if (index >= 0)
        Store(MatchList[size_t(ScrollBar3->value())].weapon, int16_t(index));
}

void RemakeListEditor::chooseMatchSkill(int index)
{
    if (index >= 0)
        Store(MatchList[size_t(ScrollBar3->value())].skill, int16_t(index));
}

// Runs at each change of the text, with no confirming key: typing 120 stores the results for "1",
// "12" and "120" in turn.
void RemakeListEditor::storeEffectText(const QString &text)
{
    Store(EffectList[size_t(ScrollBar2->value())], RemakeEditValue(text));
}

// Writes to the entry of ScrollBar3, the bar shared with the weapon and skill combos.
void RemakeListEditor::storeBonusText(const QString &text)
{
    Store(MatchList[size_t(ScrollBar3->value())].bonus, RemakeEditValue(text));
}

void RemakeListEditor::storeExpText(const QString &text)
{
    Store(ExpList[size_t(ScrollBar4->value())], RemakeEditValue(text));
}

void RemakeListEditor::saveLists()
{
    // The files read at opening (or at the last reload): a game folder chosen since
    // has been read in by then, so no list of one game lands in another's folder.
    // Lists not read from their files would replace them.
    if (!readFailure_.isEmpty()) {
        ShowMessage(readFailure_, this);
        return;
    }
    // The four as one set: a change found at any of them writes none, and
    // the question comes once for all.
    QStringList written, failures;
    // The paths written are collected afresh inside the callback, so they describe only the run
    // that produced the failures beside them.
    const bool ran = SaveOverHeldFiles({}, [&] {
        written.clear();
        failures = SaveRemakeLists(readFiles_, &written);
    });
    // Done before the failures are looked at: if three files were written and one failed, those
    // three still get their new stamps and the next save does not take them for foreign changes.
    if (!written.isEmpty())
        HeldFiles().Restamp(written, SavedStamps());
    // The save did not run, so modified_ stays set and the edits remain in memory.
    if (!ran)
        return;
    if (failures.isEmpty()) {
        modified_ = false;
        return;
    }
    // After a partial failure modified_ also stays set, so the user can save again.
    ShowMessage(RemakeSaveFailedText + QLatin1Char('\n') + failures.join(QLatin1Char('\n')), this);
}

// The close button calls close(), which arrives here too, so both ways out ask about unsaved
// edits. Ignoring the event keeps the window open.
void RemakeListEditor::closeEvent(QCloseEvent *event)
{
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    event->accept();
}

// Registers a function that makes the window, not a window: the constructor reads the files, so
// nothing is loaded until the function is called.
void RegisterRemakeListEditor()
{
    RegisterEditor(SlotRemakeList, QString(),
                   [](QWidget *parent) -> QWidget * { return new RemakeListEditor(parent); });
}
