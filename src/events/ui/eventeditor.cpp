/*
 * Runs the event editor window, which edits a working copy of one event at a time out of the list
 * in KdefEdit. LoadFiles reads the files and records what they held, ShowEvent makes nowevent from
 * a list entry, and the line commands then change nowevent. The working copy must go back into its
 * entry before another event is chosen and before a save, or its edits would be lost. The lists
 * are globals that the dialogs change too, and unsaved edits are found by comparing them with
 * copies from the last load or save.
 */
#include "events/ui/eventeditor.h"

#include "core/filefit.h"
#include "core/wfile.h"
#include "events/eventedit.h"
#include "events/eventfile.h"
#include "events/eventset.h"
#include "events/icttext.h"
#include "events/kdef.h"
#include "events/talkfile.h"
#include "events/ui/addinstructiondialog.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

Tevent EventCopyBuffer;
// A flag above 0 means its buffer holds something to paste. The buffers are not members, but
// FormCreate sets both flags back to -1, so a new window starts with nothing to paste.
int32_t EventCopyFlag = -1;
Tevent AttribCopyBuffer;
int32_t AttribCopyFlag = -1;

namespace {

// Builds the text of one combo box entry, such as "3:" and the dialogue, so that a single added or
// changed dialogue needs no refill of the whole list.
QString TalkItem(size_t i)
{
    return QString::number(i) + QLatin1Char(':') + TextForDisplay(DecodeTalkText(TalkList[i]));
}

bool HeadlessPlatform()
{
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// The unit's loading left the window without a complete set of files: saving then
// would replace the files that could not be read with empty ones.
bool loadedAll = false;

// "保存失败！" and, on the next line, why the writer failed.
QString SaveFailedText(const SaveResult &saved)
{
    return saved.error.isEmpty() ? QStringLiteral("保存失败！")
                                 : QStringLiteral("保存失败！\n") + saved.error;
}

} // namespace

QString SaveAfterFailedReadText()
{
    return QStringLiteral("保存失败！\n事件文件、指令配置或对话文件没有读取成功，保存会用不完整的内容覆盖这些文件。");
}

EventEditor::EventEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("对话事件编辑"));
    // An accepted close destroys the window, so no pointer to it may be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1021, 652);

    // The event's lines on the left take all the room the window gets; the
    // instruction and dialogue groups and the file buttons stand to the right.
    auto *layout = new QHBoxLayout(this);
    GroupBox1 = Place(layout, Named(new QGroupBox(QStringLiteral("正在编辑事件"), this), "GroupBox1"), 1);
    ListBox1 = Named(new QListWidget(GroupBox1), "ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *g1 = new QVBoxLayout(GroupBox1);
    g1->addWidget(ListBox1);

    auto *right = new QVBoxLayout;
    layout->addLayout(right);

    QGridLayout *g3 = nullptr;
    GroupBox3 = MakeGroup(right, "GroupBox3", QStringLiteral("指令编辑"), &g3, 1);
    Label1 = MakeLabel(g3, "Label1", QStringLiteral("事件编号："), {0, 0});
    ComboBox2 = MakeList(g3, "ComboBox2", {0, 1});
    Button12 = MakeButton(g3, "Button12", QStringLiteral("添加事件"), {0, 2});
    Button13 = MakeButton(g3, "Button13", QStringLiteral("删除最后事件"), {0, 3});
    Button10 = MakeButton(g3, "Button10", QStringLiteral("插入指令"), {1, 0});
    Button11 = MakeButton(g3, "Button11", QStringLiteral("删除指令"), {1, 1});
    Button15 = MakeButton(g3, "Button15", QStringLiteral("上移"), {1, 2});
    Button16 = MakeButton(g3, "Button16", QStringLiteral("下移"), {1, 3});
    Label3 = MakeLabel(g3, "Label3", QStringLiteral("指令参数，双击可编辑"), {2, 0, 1, 3});
    ListBox2 = Place(g3, Named(new QListWidget(GroupBox3), "ListBox2"), {3, 0, 4, 3});
    Button14 = MakeButton(g3, "Button14", QStringLiteral("应用参数修改"), {3, 3});
    Button17 = MakeButton(g3, "Button17", QStringLiteral("复制到剪切板"), {4, 3});
    Button18 = MakeButton(g3, "Button18", QStringLiteral("从剪切板复制"), {5, 3});
    g3->setRowStretch(6, 1);

    QGridLayout *g2 = nullptr;
    GroupBox2 = MakeGroup(right, "GroupBox2", QStringLiteral("对话编辑"), &g2);
    ComboBox1 = MakeList(g2, "ComboBox1", {0, 0, 1, 4});
    Edit1 = MakeEdit(g2, "Edit1", QString(), {1, 0, 1, 4});
    QHBoxLayout *asterisks = NestedRow(g2, {2, 0, 1, 4});
    Label2 = MakeLabel(asterisks, "Label2", QStringLiteral("星号间隔字数"));
    Edit2 = Place(asterisks, NewEdit(asterisks, "Edit2", QStringLiteral("12")));
    Button4 = MakeButton(asterisks, "Button4", QStringLiteral("重排星号"));
    asterisks->addStretch();
    Button1 = MakeButton(g2, "Button1", QStringLiteral("增加对话"), {3, 0});
    Button2 = MakeButton(g2, "Button2", QStringLiteral("修改对话"), {3, 1});
    Button3 = MakeButton(g2, "Button3", QStringLiteral("删除对话"), {3, 2});
    Button8 = MakeButton(g2, "Button8", QStringLiteral("保存对话文件"), {3, 3});

    QHBoxLayout *files = NestedRow(right);
    Button5 = MakeButton(files, "Button5", QStringLiteral("保存文件"));
    Button6 = MakeButton(files, "Button6", QStringLiteral("导出对话"));
    Button7 = MakeButton(files, "Button7", QStringLiteral("导出事件"));
    Button9 = MakeButton(files, "Button9", QStringLiteral("关闭"));

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->hide();
    SaveDialog1 = Named(new QFileDialog(this), "SaveDialog1");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);

    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    auto item = [this](const char *name, const char *caption) {
        return AddMenuItem(PopupMenu1, name, QString::fromUtf8(caption));
    };
    N1 = item("N1", "复制指令");
    N2 = item("N2", "复制整个事件");
    N3 = item("N3", "粘贴指令");
    N4 = item("N4", "粘贴事件");
    N6 = item("N6", "删除指令");
    N7 = item("N7", "插入指令");
    N5 = item("N5", "修改全部对话人物头像");

    connect(ComboBox1, &QComboBox::activated, this, [this] { chooseDialogue(); });
    // The activated signal comes only from the user, so setCurrentIndex elsewhere in this class
    // does not run chooseEvent. Code that sets the index has to call ShowEvent and displayevent
    // itself.
    connect(ComboBox2, &QComboBox::activated, this, [this] { chooseEvent(); });
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { selectLine(); });
    // Handles moves by keyboard as well as by mouse. The flag keeps out the row changes this class
    // makes while it refills the list or sets the selection; the click connection above covers
    // clicks that leave the current row as it was.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (!updating_)
            selectLine();
    });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { editLine(); });
    connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        PreparePopup();
        PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at));
    });
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, [this] { editWord(); });
    // Buttons and handlers are paired here, so a new button needs an entry in this table besides
    // its creation above.
    const std::pair<QPushButton *, void (EventEditor::*)()> buttons[] = {
        {Button1, &EventEditor::addDialogue},
        {Button2, &EventEditor::changeDialogue},
        {Button3, &EventEditor::deleteDialogue},
        {Button4, &EventEditor::rearrangeAsterisks},
        {Button5, &EventEditor::saveFiles},
        {Button6, &EventEditor::chooseDialogueExport},
        {Button7, &EventEditor::chooseEventExport},
        {Button8, &EventEditor::saveDialogueFile},
        {Button9, &EventEditor::closeEditor},
        {Button10, &EventEditor::insertInstruction},
        {Button11, &EventEditor::deleteInstruction},
        {Button12, &EventEditor::addEvent},
        {Button13, &EventEditor::deleteLastEvent},
        {Button14, &EventEditor::applyWords},
        {Button15, &EventEditor::moveLineUp},
        {Button16, &EventEditor::moveLineDown},
        {Button17, &EventEditor::copyEventToClipboard},
        {Button18, &EventEditor::pasteEventFromClipboard},
    };
    for (const auto &[button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    const std::pair<QAction *, void (EventEditor::*)()> actions[] = {
        {N1, &EventEditor::copyInstructions},  {N2, &EventEditor::copyEvent},
        {N3, &EventEditor::pasteInstructions}, {N4, &EventEditor::pasteEvent},
        {N6, &EventEditor::deleteInstruction}, {N7, &EventEditor::insertInstruction},
    };
    for (const auto &[action, handler] : actions)
        connect(action, &QAction::triggered, this, handler);

    // Comes last because it fills the widgets built above and may open message boxes over the
    // window.
    FormCreate();
}

EventEditor::~EventEditor() = default;

// Puts the shared editing state back to empty, reads the asterisk interval and loads the files.
// Event 0 is shown only when the load succeeded and found events; otherwise the window stays open
// and empty.
void EventEditor::FormCreate()
{
    KdefEdit.nowEventNum = -1;
    KdefEdit.eventlist.clear();
    KdefEdit.noworievent = Tevent{};
    KdefEdit.nowevent = Tevent{};
    KdefEdit.labelcount = -1;
    EventCopyFlag = -1;
    AttribCopyFlag = -1;

    {
        TIniFile ini(ConfigFilePath());
        KDEFini.talkarrange = ReadTalkArrange(ini);
    }
    Edit2->setText(QString::number(KDEFini.talkarrange));
    if (LoadFiles() && !KdefEdit.eventlist.empty()) {
        ComboBox2->setCurrentIndex(0);
        ShowEvent(KdefEdit, 0);
        displayevent();
    }
}

void EventEditor::ClearShown()
{
    // Row signals raised while the list is emptied must not reach selectLine, which reads the
    // lines of nowevent.
    updating_ = true;
    ListBox1->clear();
    updating_ = false;
    ListBox2->clear();
    ComboBox1->clear();
    ComboBox2->clear();
    Edit1->clear();
}

// Empties lists and widgets, reads all files, takes hold of them with the stamps of that reading,
// and only then reports problems. The result is true when configuration, events and dialogues were
// all read; unreadable names do not stop the load. No event is shown yet, so the caller has to
// choose one.
bool EventEditor::LoadFiles()
{
    // Cleared before anything can fail, so that each early return below leaves saving blocked.
    loadedAll = false;
    KdefEdit.eventlist.clear();
    KdefEdit.noworievent = Tevent{};
    KdefEdit.nowevent = Tevent{};
    KdefEdit.nowEventNum = -1;
    KdefEdit.labelcount = -1;
    TalkList.clear();
    savedEvents_.clear();
    savedTalk_.clear();
    ClearShown();

    // The names the files have now; a save writes to these, whatever the settings say later.
    kdefIdx_ = GameFile(KdefIdxFile);
    kdefGrp_ = GameFile(KdefGrpFile);
    talkIdx_ = GameFile(TalkIdxFile);
    talkGrp_ = GameFile(TalkGrpFile);
    // Without name files in the settings none is held (the game folder's own
    // name would be held in their place, and every save in it taken for news).
    nameIdx_ = NameIdxFile.isEmpty() ? QString() : GameFile(NameIdxFile);
    nameGrp_ = NameGrpFile.isEmpty() ? QString() : GameFile(NameGrpFile);

    // The battle captions read the battle file; without it they show bare numbers.
    TWfile war;
    // A failed read leaves BaseWFile as it was. The name positions are found before the file is
    // moved into place, because war is not usable after the move.
    if (ReadWFile(GameFile(WarDefineFile), war)) {
        FindWNamePos(war);
        BaseWFile = std::move(war);
    }

    // Every file is read first and held with the stamp its reading saw under
    // its lock (a save by another program after the reading is never taken
    // for what the window read, nor one before it for a change), before any
    // message box.
    SafeReadStamps namesStamps, eventStamps;
    QString namesError;
    ConfigProblems nameProblems;
    // Recovery and reading share one lock, so no save can start between them. If recovery fails,
    // the names are emptied and not read, and the message is kept until the files are held.
    const bool namesRead = SafeReadStamped(namesStamps, [&] {
        SafeReadLock hold;
        if (const SaveResult settled = RecoverPair(nameIdx_, nameGrp_, hold); !settled) {
            NameList.clear();
            namesError = NameReadFailedText() + QLatin1Char('\n') + settled.error;
            return false;
        }
        return readname(NameList, namesError, &nameProblems);
    });
    // Taken whatever the outcome, so that names count as edited only through changes made after
    // this point.
    SavedNameList = NameList;
    const KdefReadResult kdef = readkdefini();
    // The event and dialogue pairs are one set ("保存文件" writes both): both
    // are read while no save of them can start, so that they are of one save.
    QString error;
    bool eventsRead = false, talkRead = false;
    ConfigProblems eventProblems, talkProblems;
    // Without a readable instruction configuration the event and dialogue files are not read here,
    // and both flags stay false.
    if (kdef.ok)
        SafeReadStamped(eventStamps, [&] {
            SafeReadLock hold;
            // A set save that was cut short is settled before either pair is read. If that fails,
            // nothing is read and its error is what the user gets to see.
            const SaveResult settled =
                RecoverEventSet(TEventSetFiles{kdefIdx_, kdefGrp_, talkIdx_, talkGrp_}, hold);
            if (!settled)
                error = settled.error;
            else if ((eventsRead = readkdef(kdefIdx_, kdefGrp_, KdefEdit.eventlist, error, &eventProblems)))
                talkRead = readtalk(TalkList, error, &talkProblems);
        });
    // The events' own reading first: the names' reading may have locked the
    // dialogue pair too (when the settings name it for both).
    TFileStamps read = eventStamps.Stamps();
    read.insert(read.end(), namesStamps.Stamps().begin(), namesStamps.Stamps().end());
    // The files are held even when reading them failed.
    HeldFiles().Hold({kdefIdx_, kdefGrp_, talkIdx_, talkGrp_, nameIdx_, nameGrp_}, read);

    // This is only a report. The three failures that follow end the load with loadedAll still
    // false, and the configuration comes first because without it the event files were not tried.
    if (!namesRead)
        ShowMessage(namesError, this);
    if (!kdef.ok) {
        ShowMessage(kdef.error, this);
        return false;
    }
    if (!kdef.problems.isEmpty())
        ShowMessage(kdef.problems.join(QLatin1Char('\n')), this);
    if (!eventsRead) {
        KdefEdit.eventlist.clear();
        ShowMessage(error, this);
        return false;
    }
    if (!talkRead) {
        // Without the dialogue file a save would write an empty one over it.
        KdefEdit.eventlist.clear();
        TalkList.clear();
        ShowMessage(error, this);
        return false;
    }
    loadedAll = true;
    // No event is shown at this point, so the saved copy holds the bytes as they were read.
    TakeSavedState(true, true);
    arrangetalktocombobox();
    // The edit box shows the chosen entry from the start, so that "修改对话" at once
    // stores what the box shows and not an empty text.
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        ShowChosenDialogue();
    }
    arrangeKdef();
    // A pair cut short or grown by another tool is said before any edit.
    eventProblems.insert(eventProblems.end(), talkProblems.begin(), talkProblems.end());
    eventProblems.insert(eventProblems.end(), nameProblems.begin(), nameProblems.end());
    if (const QString found = FileProblemsText(EventReadProblemsText(), eventProblems); !found.isEmpty())
        ShowMessage(found, this);
    return true;
}

void EventEditor::ReloadFiles()
{
    // LoadFiles sets the number to -1, so it is read first. It is then fitted to the new list:
    // event 9 becomes 4 when only 5 events are left, and -1 becomes 0.
    const int shown = KdefEdit.nowEventNum;
    if (!LoadFiles() || KdefEdit.eventlist.empty())
        return;
    const int n = std::clamp(shown, 0, int(KdefEdit.eventlist.size()) - 1);
    ComboBox2->setCurrentIndex(n);
    ShowEvent(KdefEdit, n);
    displayevent();
}

// Splits the changed files into the name pair, settled here, and the rest, which goes to the base
// class. The names are treated apart so that a save from the new-dialogue dialog does not cost the
// user the events being edited.
void EventEditor::FilesRewritten(const QStringList &changed)
{
    QStringList rest = changed;
    rest.removeAll(nameIdx_);
    rest.removeAll(nameGrp_);
    // The sizes differ exactly when at least one name file was in the list.
    if (rest.size() != changed.size()) {
        // The names as "保存修改" wrote them: the list shown stays, with what was edited since.
        std::vector<TTalkStr> names;
        QString error;
        SafeReadStamps stamps;
        const bool read = SafeReadStamped(stamps, [&] { return readname(names, error); });
        // The file holds what was last loaded or saved, so there is nothing to take from it: new
        // stamps are enough, and unsaved changes in NameList stay.
        const bool ownSave = read && SameTalkTexts(names, SavedNameList);
        const bool edited = !SameTalkTexts(NameList, SavedNameList);
        const QStringList files{nameIdx_, nameGrp_};
        if (ownSave) {
            HeldFiles().Restamp(files, stamps.Stamps());
        } else if (!edited ||
                   AskOkCancel(this, DiscardQuestion(DiscardReason::Rewritten, windowTitle(), files),
                               DiscardQuestionCaption(DiscardReason::Rewritten, windowTitle()),
                               DiscardQuestionDefault(DiscardReason::Rewritten))) {
            // Copied first and moved second; the other way round NameList would take an emptied
            // vector. After this both lists agree, so the names no longer count as edited.
            NameList = names;
            SavedNameList = std::move(names);
            HeldFiles().Restamp(files, stamps.Stamps());
            if (!read)
                ShowMessage(error, this);
        }
    }
    if (rest.isEmpty())
        HeldFiles().MarkSeen(); // names kept against the change are asked about when saved
    else
        TEditorDocument::FilesRewritten(rest);
}

// Records the present lists as the saved ones, each kind on its own because the dialogue file can
// be saved without the events.
void EventEditor::TakeSavedState(bool events, bool talk)
{
    if (events) {
        savedEvents_ = KdefEdit.eventlist;
        const int n = KdefEdit.nowEventNum;
        if (n >= 0 && n < int(savedEvents_.size())) {
            // The list entry of the shown event can be older than the working copy, so its saved
            // bytes are made from nowevent. The encoding works on a copy and leaves nowevent
            // alone.
            Tevent working = KdefEdit.nowevent;
            EventToData(savedEvents_[size_t(n)], working);
        }
    }
    if (talk)
        savedTalk_ = TalkList;
}

// Compares the present lists with the saved copies, the cheap tests first. The shown event is
// encoded from nowevent on the way, so edits not yet written to its entry count, and neither the
// list nor nowevent is changed by asking.
bool EventEditor::HasUnsavedEdits() const
{
    // After a failed load saving is refused, so there is nothing to ask the user about.
    if (!loadedAll)
        return false;
    // Names the new-dialogue dialog added or changed without "保存修改" count too.
    if (!SameTalkTexts(TalkList, savedTalk_) || !SameTalkTexts(NameList, SavedNameList))
        return true;
    const std::vector<TEventData> &events = KdefEdit.eventlist;
    if (events.size() != savedEvents_.size())
        return true;
    for (size_t i = 0; i < events.size(); ++i) {
        TEventData now = events[i];
        if (int(i) == KdefEdit.nowEventNum) {
            Tevent working = KdefEdit.nowevent;
            EventToData(now, working);
        }
        if (now.data == savedEvents_[i].data)
            continue;
        // Showing an event and writing it back tidies its bytes (snapped offsets, the
        // offset a jump does not use cleared) without any edit: compare tidied forms.
        Tevent decoded, labelled;
        // The saved bytes go through the same steps as an event that is shown and written back:
        // decode, labels, encode. Only a difference that remains after this is an edit.
        DataToEvent(decoded, savedEvents_[i]);
        calevent(decoded, labelled);
        TEventData tidied;
        EventToData(tidied, labelled);
        if (now.data != tidied.data)
            return true;
    }
    return false;
}

void EventEditor::closeEvent(QCloseEvent *event)
{
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    // These lists are globals that outlive the window, so they are emptied once the close is
    // certain. When the user refuses, the return above leaves them whole.
    TalkList.clear();
    KdefEdit.eventlist.clear();
    KdefEdit.noworievent = Tevent{};
    KdefEdit.nowevent = Tevent{};
    KdefEdit.nowEventNum = -1;
    loadedAll = false;
    event->accept();
}

// Checks the row against nowevent and not against the list widget, so a result of 0 or more can
// index attrib directly; -1 means no line.
int EventEditor::Focused() const
{
    const int row = ListBox1->currentRow();
    return row >= 0 && row < int(KdefEdit.nowevent.attrib.size()) ? row : -1;
}

// This is the number in the combo box, or -1 when it fits no event. It can differ from nowEventNum
// for a moment, since the box changes before chooseEvent runs.
int EventEditor::SelectedEvent() const
{
    const int n = ComboBox2->currentIndex();
    return n >= 0 && n < int(KdefEdit.eventlist.size()) ? n : -1;
}

void EventEditor::arrangetalktocombobox()
{
    // Clearing the box loses the index, so it is kept and set again if it still fits the refilled
    // list.
    const int keep = ComboBox1->currentIndex();
    ComboBox1->clear();
    ComboBox1->addItems(TalkComboItems(TalkList));
    if (keep >= 0 && keep < ComboBox1->count())
        ComboBox1->setCurrentIndex(keep);
}

void EventEditor::arrangeKdef()
{
    ComboBox2->clear();
    QStringList numbers;
    numbers.reserve(qsizetype(KdefEdit.eventlist.size()));
    for (size_t i = 0; i < KdefEdit.eventlist.size(); ++i)
        numbers << QString::number(i);
    ComboBox2->addItems(numbers);
}

// Rebuilds every line from nowevent, which drops selection and current row. Callers that want a
// line selected afterwards have to call FocusLine.
void EventEditor::displayevent()
{
    updating_ = true;
    ListBox1->clear();
    QStringList lines;
    lines.reserve(qsizetype(KdefEdit.nowevent.attrib.size()));
    for (const Tattrib &a : KdefEdit.nowevent.attrib)
        lines << IctText(a);
    ListBox1->addItems(lines);
    updating_ = false;
}

// Brings line texts up to date after a dialogue changed, since a line can show dialogue text.
// Items are altered in place, so selection and current row survive; only a differing line count
// calls for the full refill.
void EventEditor::RenderLinesAgain()
{
    const std::vector<Tattrib> &lines = KdefEdit.nowevent.attrib;
    if (ListBox1->count() != int(lines.size())) {
        displayevent();
        return;
    }
    updating_ = true;
    for (int i = 0; i < ListBox1->count(); ++i) {
        const QString text = IctText(lines[size_t(i)]);
        // Setting only texts that differ spares the list a repaint for each unchanged line.
        if (ListBox1->item(i)->text() != text)
            ListBox1->item(i)->setText(text);
    }
    updating_ = false;
}

// Has the event rebuilt after a change to its lines and then shows it. The refill loses the
// current row, so editLine takes its focus beforehand.
void EventEditor::Rebuild(bool clearWords)
{
    RebuildEvent(KdefEdit, SelectedEvent());
    displayevent();
    if (clearWords)
        ListBox2->clear();
}

void EventEditor::FocusLine(int index)
{
    if (index < 0 || index >= ListBox1->count())
        return;
    // The guard holds off the selectLine that the row change would start; it is called once below,
    // when the selection is complete. An index outside the list leaves the selection as it was.
    updating_ = true;
    ListBox1->clearSelection();
    ListBox1->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    updating_ = false;
    selectLine();
}

void EventEditor::chooseDialogue()
{
    ShowChosenDialogue();
}

void EventEditor::ShowChosenDialogue()
{
    const int i = ComboBox1->currentIndex();
    if (TalkList.empty() || i < 0 || i >= int(TalkList.size()))
        return;
    Edit1->setText(TextForDisplay(DecodeTalkText(TalkList[size_t(i)])));
}

// Puts the working copy back into the event it came from, then shows the newly chosen one. Going
// from event 2 to 7 writes nowevent to entry 2 and builds the new working copy from entry 7.
void EventEditor::chooseEvent()
{
    const int n = ComboBox2->currentIndex();
    if (KdefEdit.eventlist.empty() || n < 0)
        return;
    // The combo box already has the new number here, so the old one comes from nowEventNum. When
    // it is -1, there is nothing to write back.
    if (KdefEdit.nowEventNum >= 0 && KdefEdit.nowEventNum < int(KdefEdit.eventlist.size()))
        EventToData(KdefEdit.eventlist[size_t(KdefEdit.nowEventNum)], KdefEdit.nowevent);
    ShowEvent(KdefEdit, n);
    displayevent();
    ListBox2->clear();
}

void EventEditor::selectLine()
{
    const int focus = Focused();
    if (focus < 0)
        return;
    const Tevent &event = KdefEdit.nowevent;
    ListBox2->clear();
    // The words listed are those of the target line, which need not be the focused one. Without a
    // target the word list stays empty.
    const int target = TargetLine(event, focus);
    if (target >= 0)
        for (int16_t w : event.attrib[size_t(target)].par)
            ListBox2->addItem(QString::number(w));

    // The rows are collected before any are added, so LinkedSelection sees what the user selected.
    // It returns the rows that belong with them, and these are selected too.
    std::vector<int> selected;
    for (const QListWidgetItem *item : ListBox1->selectedItems())
        selected.push_back(ListBox1->row(item));
    updating_ = true;
    for (int row : LinkedSelection(event, selected))
        ListBox1->item(row)->setSelected(true);
    // NoUpdate moves only the current row; the default would reduce the selection just made to
    // this one line.
    ListBox1->setCurrentRow(focus, QItemSelectionModel::NoUpdate);
    updating_ = false;
}

void EventEditor::editLine()
{
    const int focus = Focused();
    if (focus < 0)
        return;
    const int move = EditIct(&KdefEdit.nowevent.attrib[size_t(focus)]);
    Rebuild();
    FocusLine(focus + move);
}

void EventEditor::PreparePopup()
{
    // A dialogue is chosen if none is, and its text put into the edit box. The paste entries are
    // enabled here, just before the menu opens, because copying does not touch them.
    if (ComboBox1->currentIndex() < 0 && ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        ShowChosenDialogue();
    }
    N4->setEnabled(EventCopyFlag > 0);
    N3->setEnabled(AttribCopyFlag > 0);
}

void EventEditor::editWord()
{
    QListWidgetItem *item = ListBox2->currentItem();
    if (!item || item->text().isEmpty())
        return;
    const QString answer = InputBox(QStringLiteral("修改"), QStringLiteral("修改此项值"), item->text(), this);
    int32_t value = 0;
    // Only the shown text changes; the event takes it in applyWords. The number is cut to 16 bits,
    // so 65535 becomes -1, and the list shows the stored form. An answer that is no number leaves
    // the item as it was.
    if (TryStrToInt(answer, value))
        item->setText(QString::number(int16_t(value)));
}

// The handler, when set, decides everything; the plain word editor serves only while there is
// none. The result is the number of lines the selection is to move by.
int EventEditor::EditIct(Pattrib atrb)
{
    if (!atrb)
        return 0;
    if (EditIctHandler)
        return EditIctHandler(this, atrb);
    return PlainWordEditor(atrb);
}

// Until an instruction has a dialog of its own, its words after the code are edited
// as one line of numbers. The offset words of a jump are not offered: they follow
// its label line, and the line list moves that.
int EventEditor::PlainWordEditor(Pattrib atrb)
{
    // Label lines carry no words to edit, and a line with one word has only its code.
    if (IsLabelLine(*atrb) || atrb->par.size() < 2)
        return 0;
    // Maps each shown number to its word. For a jump of five words whose offsets are words 3 and
    // 4, this holds 1 and 2, so the second number typed goes to word 2.
    std::vector<size_t> editable;
    int yes = -1, no = -1;
    if (IsJumpLine(*atrb) && IsJumpCode(KDEFini, atrb->attribnum)) {
        yes = KDEFini.KDEFitem[size_t(atrb->attribnum)].yesjump;
        no = KDEFini.KDEFitem[size_t(atrb->attribnum)].nojump;
    }
    QStringList shown;
    for (size_t k = 1; k < atrb->par.size(); ++k)
        if (int(k) != yes && int(k) != no) {
            editable.push_back(k);
            shown << QString::number(atrb->par[k]);
        }
    if (editable.empty())
        return 0;
    const QString def = shown.join(QLatin1Char(' '));
    const QString answer =
        InputBox(QStringLiteral("修改参数"), QStringLiteral("指令参数（以空格分隔）："), def, this);
    if (answer == def)
        return 0;
    const QStringList fields = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Surplus numbers are ignored, and words without a number keep their value. A field that is no
    // number stops the loop with a message, but the words before it are already stored.
    for (size_t i = 0; i < editable.size() && i < size_t(fields.size()); ++i) {
        int32_t value = 0;
        if (!TryStrToInt(fields[qsizetype(i)], value)) {
            ShowConversionError(EConvertError(fields[qsizetype(i)]), this);
            break;
        }
        atrb->par[editable[i]] = int16_t(value);
    }
    return 0;
}

// Appends one entry to the list and the combo box together, so that the index in the box remains
// the index in TalkList. The new entry is chosen, which also puts its text into the edit box.
void EventEditor::addDialogue()
{
    TalkList.push_back(EncodeTalkText(NewTalkText()));
    ComboBox1->addItem(TalkItem(TalkList.size() - 1));
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    chooseDialogue();
    RenderLinesAgain();
}

void EventEditor::changeDialogue()
{
    const int i = ComboBox1->currentIndex();
    if (i < 0 || i >= int(TalkList.size()))
        return;
    // The text is stored in encoded form, and the combo entry is made from the stored bytes, so
    // the box shows what the encoding kept.
    TalkList[size_t(i)] = EncodeTalkText(Edit1->text());
    ComboBox1->setItemText(i, TalkItem(size_t(i)));
    ComboBox1->setCurrentIndex(i);
    RenderLinesAgain();
}

void EventEditor::deleteDialogue()
{
    // Only the last dialogue can be deleted, so the numbers of the others, which instructions
    // refer to, do not shift. One dialogue always has to remain.
    if (TalkList.size() == 1) {
        ShowMessage(QStringLiteral("只剩一个对话，不可删除"), this);
        return;
    }
    if (TalkList.empty())
        return;
    TalkList.pop_back();
    ComboBox1->removeItem(ComboBox1->count() - 1);
    // Chooses the new last dialogue; chooseDialogue then replaces the text of the deleted one in
    // the edit box.
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    chooseDialogue();
    RenderLinesAgain();
}

void EventEditor::rearrangeAsterisks()
{
    int32_t interval = 0;
    try {
        interval = StrToInt(Edit2->text());
    } catch (const EConvertError &e) {
        ShowConversionError(e, this);
        return;
    }
    // The configuration file is written only when the interval differs from the one in use. This
    // comes after the conversion, so text that is no number changes neither the setting nor the
    // dialogue.
    if (interval != KDEFini.talkarrange) {
        KDEFini.talkarrange = interval;
        TIniFile ini(ConfigFilePath());
        ini.WriteInteger(QStringLiteral("Kdef"), QStringLiteral("talkarrange"), interval);
    }
    // Only the edit box changes here; the dialogue takes the new text when changeDialogue stores
    // it.
    Edit1->setText(ArrangeAsterisks(Edit1->text(), interval));
}

void EventEditor::saveFiles()
{
    // After a failed read the lists hold only part of the files, or what commands added
    // to nothing: writing them would replace the files that could not be read.
    if (!loadedAll) {
        ShowMessage(SaveAfterFailedReadText(), this);
        return;
    }
    if (KdefEdit.eventlist.empty())
        return;
    if (!AskOkCancel(this, QStringLiteral("确实要事件文件和对话文件吗？"), QStringLiteral("保存文件")))
        return;
    const QStringList files{kdefIdx_, kdefGrp_, talkIdx_, talkGrp_};
    // The shown event's edits live in nowevent, so they go into its entry before the list is
    // written. They stay there even if the user then declines to overwrite.
    const int n = KdefEdit.nowEventNum;
    if (n >= 0 && n < int(KdefEdit.eventlist.size()))
        EventToData(KdefEdit.eventlist[size_t(n)], KdefEdit.nowevent);
    QList<int> unkept;
    SaveResult saved;
    // Both pairs as one set: after a kill at any moment the next open gives
    // both of the old save or both of this one.
    if (!SaveOverHeldFiles(files, [&] {
            // Cleared inside the callback, so that a repeated run would report only its own
            // dialogues.
            unkept.clear();
            saved = WriteEventSet(TEventSetFiles{kdefIdx_, kdefGrp_, talkIdx_, talkGrp_}, KdefEdit.eventlist,
                                  TalkList, &unkept);
        }))
        return;
    if (saved) {
        // Done only after success: when the write fails, the old saved copies stay and the edits
        // still count as unsaved.
        TakeSavedState(true, true);
        // Before any box: the window's own files are not news to it.
        HeldFiles().Restamp(files, SavedStamps());
    }
    ShowMessage(saved ? QStringLiteral("保存事件文件和对话文件成功！") : SaveFailedText(saved), this);
    if (saved && !unkept.isEmpty())
        ShowMessage(UnkeptTalkWarning(unkept), this);
}

// Writes the dialogue pair alone. An empty event list does not stop it, and there is no question
// beforehand as in saveFiles.
void EventEditor::saveDialogueFile()
{
    if (!loadedAll) {
        ShowMessage(SaveAfterFailedReadText(), this);
        return;
    }
    const QStringList files{talkIdx_, talkGrp_};
    QList<int> unkept;
    SaveResult saved;
    if (!SaveOverHeldFiles(files, [&] {
            unkept.clear();
            saved = WriteTalkPair(talkIdx_, talkGrp_, TalkList, &unkept);
        }))
        return;
    if (saved) {
        // Only the dialogues are marked as saved; edited events still make the window ask before
        // it closes.
        TakeSavedState(false, true);
        HeldFiles().Restamp(files, SavedStamps());
    }
    ShowMessage(saved ? QStringLiteral("保存成功！") : SaveFailedText(saved), this);
    if (saved && !unkept.isEmpty())
        ShowMessage(UnkeptTalkWarning(unkept), this);
}

void EventEditor::closeEditor()
{
    // Within an MDI area the surrounding frame has to close. It closes this widget with it, so
    // closeEvent can still refuse.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}

// Inserts the line the dialog describes and opens its editor at once. Cancelling that editor does
// not take the line out again.
void EventEditor::insertInstruction()
{
    AddInstructionDialog *dialog = GetAddInstructionDialog();
    dialog->Prepare(KDEFini);
    if (dialog->exec() != 1)
        return;
    ListBox2->clear();
    int focus = Focused();
    if (focus < 0)
        focus = 0;
    const Tattrib line =
        MakeNewAttrib(dialog->Row(), dialog->ConditionIndex(), dialog->DirectionIndex(), KdefEdit.labelcount);
    // The returned row is used from here on, since the new line need not be at the focus. The list
    // is refilled before the row is focused, or the row might not exist yet.
    const int at = InsertNewLine(KdefEdit, focus, line);
    displayevent();
    FocusLine(at);
    EditIct(&KdefEdit.nowevent.attrib[size_t(at)]);
    // The editor may have changed the words, so the lines are rendered again, and the focus lost
    // by the refill is set again.
    displayevent();
    FocusLine(at);
}

void EventEditor::deleteInstruction()
{
    Tevent &event = KdefEdit.nowevent;
    // An event keeps at least one instruction. This is tested before the question, so the user is
    // not asked about a deletion that cannot happen.
    if (event.attrib.size() == 1) {
        ShowMessage(QStringLiteral("只剩一个指令，无法删除！"), this);
        return;
    }
    // The question names the target line and not the focused one, so the user sees the instruction
    // that will really go.
    const int target = TargetLine(event, Focused());
    if (target < 0)
        return;
    const QString text =
        QStringLiteral("确实要删除指令:") + IctText(event.attrib[size_t(target)]) + QStringLiteral(" 吗？");
    if (!AskOkCancel(this, text, QStringLiteral("删除指令")))
        return;
    // The label count is passed along with the line, and Rebuild then brings the displayed event
    // in line with what is left.
    DeleteAttrib(event, target, KdefEdit.labelcount);
    Rebuild();
}

void EventEditor::addEvent()
{
    TEventData e;
    // The new event is a single word of -1, the end of an event, so datalen is 2 bytes. The event
    // being edited stays shown.
    e.data = QByteArray("\xFF\xFF", 2);
    e.datalen = 2;
    KdefEdit.eventlist.push_back(e);
    const QString number = QString::number(KdefEdit.eventlist.size() - 1);
    ComboBox2->addItem(number);
    ShowMessage(QStringLiteral("添加事件完成，编号") + number, this);
}

void EventEditor::deleteLastEvent()
{
    std::vector<TEventData> &list = KdefEdit.eventlist;
    if (list.size() == 1) {
        ShowMessage(QStringLiteral("只剩一个事件，无法删除！"), this);
        return;
    }
    if (list.empty())
        return;
    if (!AskOkCancel(this, QStringLiteral("确实要删除最后一个事件吗？"), QStringLiteral("删除事件")))
        return;
    // Taken before the removal, to tell whether the deleted event is the one shown.
    const int last = int(list.size()) - 1;
    list.pop_back();
    // The working copy belongs to the deleted entry and is replaced without being written back.
    // With 5 events and event 4 shown, event 3 is shown next; if another event is shown, its edits
    // stay untouched.
    if (KdefEdit.nowEventNum == last) {
        ComboBox2->setCurrentIndex(last - 1);
        ShowEvent(KdefEdit, last - 1);
        displayevent();
        ListBox2->clear();
    }
    // The item goes last, after the box has moved off it, so the box does not have to pick a new
    // current item by itself.
    ComboBox2->removeItem(ComboBox2->count() - 1);
}

void EventEditor::applyWords()
{
    if (ListBox2->count() == 0)
        return;
    std::vector<int16_t> words;
    // Text that is no number counts as 0, and larger numbers are cut to 16 bits, as in editWord.
    for (int i = 0; i < ListBox2->count(); ++i)
        words.push_back(int16_t(StrToIntDef(ListBox2->item(i)->text(), 0)));
    // The words go to ApplyWords together with event and line. A negative result means there is no
    // line to show, and the display is left alone.
    const int at = ApplyWords(KdefEdit, SelectedEvent(), Focused(), words);
    if (at < 0)
        return;
    displayevent();
    FocusLine(at);
}

void EventEditor::moveLineUp()
{
    const int focus = Focused();
    if (focus <= 0 || !MoveAttribUp(KdefEdit.nowevent, focus))
        return;
    displayevent();
    FocusLine(focus - 1);
}

void EventEditor::moveLineDown()
{
    // There is no check for the last line here; MoveAttribDown has to refuse it. The focus follows
    // the moved line.
    const int focus = Focused();
    if (focus < 0 || !MoveAttribDown(KdefEdit.nowevent, focus))
        return;
    displayevent();
    FocusLine(focus + 1);
}

void EventEditor::copyEventToClipboard()
{
    if (KdefEdit.nowevent.attrib.empty())
        return;
    const QString text = EventClipboardText(SelectedEvent(), KdefEdit.nowevent);
    // The hidden memo gets the same text as the clipboard.
    Memo1->setPlainText(text);
    QGuiApplication::clipboard()->setText(text);
}

void EventEditor::pasteEventFromClipboard()
{
    // The working copy is stored first, so that the two branches that show the event again bring
    // back its latest state and not the one from before the edits.
    const int n = SelectedEvent();
    if (n >= 0)
        EventToData(KdefEdit.eventlist[size_t(n)], KdefEdit.nowevent);
    TEventData pasted;
    switch (ParseEventClipboard(QGuiApplication::clipboard()->text(), pasted)) {
    case ClipboardParse::Ok:
        // The pasted bytes only become the original event here; the common steps at the end make
        // the working copy from it. The event's list entry is not changed by this method after the
        // write at its start.
        DataToEvent(KdefEdit.noworievent, pasted);
        break;
    case ClipboardParse::NoInstruction:
        // Nothing to paste: the event stays as it stands, unsaved inserts and moves
        // included (they went into its entry above).
        if (n >= 0) {
            ShowEvent(KdefEdit, n);
            displayevent();
            ListBox2->clear();
            return;
        }
        break;
    case ClipboardParse::NotANumber:
        ShowMessage(PasteFailedText(), this);
        ShowEvent(KdefEdit, n);
        displayevent();
        ListBox2->clear();
        return;
    }
    // The label count has to match the labels in nowevent, since new jump lines are numbered from
    // it, so both come from the same call.
    KdefEdit.labelcount = calevent(KdefEdit.noworievent, KdefEdit.nowevent);
    displayevent();
    ListBox2->clear();
}

void EventEditor::copyInstructions()
{
    std::vector<int> selected;
    for (const QListWidgetItem *item : ListBox1->selectedItems())
        selected.push_back(ListBox1->row(item));
    // With nothing to copy, the earlier buffer and its flag stay, so a previous copy can still be
    // pasted.
    std::vector<Tattrib> lines = CopyInstructions(KdefEdit.nowevent, selected);
    if (lines.empty())
        return;
    AttribCopyBuffer.attrib = std::move(lines);
    AttribCopyBuffer.attribamount = int16_t(AttribCopyBuffer.attrib.size());
    AttribCopyFlag = 1;
}

// Copies the working event, edits not yet saved included. Its buffer and flag are separate from
// those of copied lines, so both kinds can be held at once.
void EventEditor::copyEvent()
{
    CopyEvent(EventCopyBuffer, KdefEdit.nowevent);
    EventCopyFlag = 1;
}

void EventEditor::pasteInstructions()
{
    if (AttribCopyFlag <= 0)
        return;
    int focus = Focused();
    if (focus < 0)
        focus = 0;
    PasteInstructions(KdefEdit, focus, AttribCopyBuffer.attrib);
    Rebuild();
}

void EventEditor::pasteEvent()
{
    if (EventCopyFlag <= 0)
        return;
    if (!AskOkCancel(this, QStringLiteral("确实要覆盖这个事件吗？"), QStringLiteral("粘贴事件")))
        return;
    // Replaces the whole working copy, hence the question before it. The buffer stays filled, so
    // the same event can be pasted into several others.
    CopyEvent(KdefEdit.nowevent, EventCopyBuffer);
    Rebuild();
}

// An empty result means the user cancelled, and both export commands then do nothing.
QString EventEditor::ChooseExportName()
{
    SaveDialog1->setNameFilter(QStringLiteral("文本文件(*.txt)"));
    PrepareFileDialog(SaveDialog1);
    // No file dialog can be answered without a screen; headless runs cancel it.
    if (HeadlessPlatform() || SaveDialog1->exec() != QDialog::Accepted ||
        SaveDialog1->selectedFiles().isEmpty())
        return QString();
    return SaveDialog1->selectedFiles().constFirst();
}

bool EventEditor::WriteExport(const QString &chosen, const QStringList &lines)
{
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    // Only a failure brings up a message. The chosen name goes through ExportFileName first, so
    // the file written can bear another name than the one typed.
    const SaveResult saved = SafeWriteFile(ExportFileName(chosen), ExportTextBytes(lines));
    if (!saved)
        ShowMessage(QStringLiteral("导出失败！") + QLatin1Char('\n') + saved.error, this);
    return bool(saved);
}

bool EventEditor::ExportDialogues(const QString &chosen)
{
    return WriteExport(chosen, DialogueExportLines(TalkList));
}

bool EventEditor::ExportEvents(const QString &chosen)
{
    return WriteExport(chosen, EventExportLines(KdefEdit.eventlist));
}

void EventEditor::chooseDialogueExport()
{
    const QString name = ChooseExportName();
    if (!name.isEmpty())
        ExportDialogues(name);
}

void EventEditor::chooseEventExport()
{
    const QString name = ChooseExportName();
    if (!name.isEmpty())
        ExportEvents(name);
}
