// The event editor window on a small game folder of our own: opening, browsing
// events, inserting through the add-instruction dialog, deleting and moving
// with jumps kept, applying words, events and dialogues added and removed,
// saving compared with the engine's writer, the clipboard text and the exports;
// and what keeps files and edits: no save after a failed read, the dialogue box
// filled from the start, pastes that keep the edits and every jump, the questions
// before edits go, and reading again what an import or a game-folder change
// rewrote.
#include "events/eventedit.h"
#include "events/eventfile.h"
#include "events/icttext.h"
#include "events/scriptimport.h"
#include "events/talkfile.h"
#include "events/ui/addinstructiondialog.h"
#include "events/ui/editict.h"
#include "events/ui/eventeditor.h"
#include "events/ui/paramdialog.h"
#include "fixtures/events_fixture.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/filechanges.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Builds the three events the tests count on: event 0 with five instructions in 12 words, event 1
// with a jump over two instructions in 12 words, and event 2 holding only the end word -1. Many
// expectations below are worked out from these lengths, so a change here shifts line counts,
// offsets and byte sizes throughout.
std::vector<TEventData> FolderEvents()
{
    const TKDEFini kdef = DemoKdefTable();
    std::vector<TEventData> events;
    {
        EventBuilder b(kdef);
        b.add({1, 0, 1, 0});
        b.add({2, 3, 1});
        b.add({7});
        b.add({2, 4, 1});
        b.add({-1});
        events.push_back(b.data());
    }
    {
        EventBuilder b(kdef);
        b.addJump({5, 0, 0}, 3);
        b.add({1, 1, 1, 0});
        b.add({7});
        b.add({2, 3, 1});
        b.add({-1});
        events.push_back(b.data());
    }
    events.push_back(EventFromWords({-1}));
    return events;
}

// What the dialog hook replies and what it was asked. A test sets ok and input before the call and
// reads asked after it; asked keeps growing until the test clears it, so tests that count
// questions clear it or compare sizes.
struct Answer {
    bool ok = true;
    // A null string makes the hook accept the dialog's own default; anything else is handed back
    // as typed.
    QString input;
    std::vector<DialogRequest> asked;
};

// Gives each test a fresh temporary folder with configuration, event pair and dialogue pair, and
// an open editor. The editor works on globals such as KdefEdit, TalkList and the file names, so
// SetUp resets what it relies on and TearDown clears it again; otherwise one test would leak into
// the next.
class EventEditTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        // The globals are reset before any of them is set, or the paths and file names assigned
        // below would be lost again.
        ResetGlobals();
        TalkCode = 0;
        TalkInvert = 1;
        ASSERT_TRUE(dir.isValid());
        // The trailing slash matters, as paths are made by plain joining, such as folder +
        // "kdef.idx".
        folder = dir.path() + '/';
        BaseDir = folder;
        GamePath = folder;
        {
            // The inner block ends the TIniFile's life before the window reads the same
            // configuration.
            TIniFile ini(folder + IniFileName);
            QString error;
            ASSERT_TRUE(WriteDemoKdefIni(ini, error)) << error.toStdString();
        }
        KdefIdxFile = QStringLiteral("kdef.idx");
        KdefGrpFile = QStringLiteral("kdef.grp");
        TalkIdxFile = QStringLiteral("talk.idx");
        TalkGrpFile = QStringLiteral("talk.grp");
        NameIdxFile = QStringLiteral("name.idx");
        NameGrpFile = QStringLiteral("name.grp");
        // The member keeps what was written to disk, so that tests can compare against it or write
        // the pair anew.
        events = FolderEvents();
        ASSERT_TRUE(WriteEventFile(folder + "kdef.idx", folder + "kdef.grp", events));
        ASSERT_TRUE(
            WriteTalkPair(folder + "talk.idx", folder + "talk.grp",
                          {EncodeTalkText(QStringLiteral("你好")), EncodeTalkText(QStringLiteral("再见")),
                           EncodeTalkText(QStringLiteral("客官*请"))}));
        // Stands in for the message boxes, which would otherwise wait for a user. It has to be in
        // place before the window is made, because opening can already report a problem. The
        // parameter answer hides the member of that name, hence this->answer.
        DialogAnswerHook = [this](const DialogRequest &r, QString &answer) {
            this->answer.asked.push_back(r);
            if (r.kind == DialogKind::Input)
                answer = this->answer.input.isNull() ? r.def : this->answer.input;
            return this->answer.ok;
        };
        // InsertRow reaches this dialog through the global TheAddInstructionDialog from inside a
        // timer, so it is fetched once before any test needs it.
        GetAddInstructionDialog();
        // The window comes last: its constructor reads the files and globals prepared above.
        form = std::make_unique<EventEditor>();
    }
    void TearDown() override
    {
        // The window goes first, while the hooks and lists it may still use are in place.
        form.reset();
        DialogAnswerHook = nullptr;
        // Some tests put in handlers and modal hooks that capture their own local variables by
        // reference. Those are gone once the test body ends, so both are put back here.
        EditIctHandler = EditInstruction;
        ModalDialogHook = nullptr;
        TalkList.clear();
        NameList.clear();
        KdefEdit = TEventEditState{};
        ResetGlobals();
    }
    // The instruction list as shown, label lines included, for comparing the display before and
    // after a command.
    QStringList Lines() const
    {
        QStringList out;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            out << form->ListBox1->item(i)->text();
        return out;
    }
    // Sets the index and then runs the window's handler directly, so that a test does not depend
    // on which combo box signal is connected. Leaving an event this way also puts the working
    // event back into KdefEdit.eventlist, which several tests use to look at its bytes.
    void Choose(int event)
    {
        form->ComboBox2->setCurrentIndex(event);
        form->chooseEvent();
    }
    // Clears the old selection first, so that the selection afterwards comes from this row alone.
    // On a label line selectLine adds the jump to it, as the first test checks.
    void Focus(int row)
    {
        form->ListBox1->clearSelection();
        form->ListBox1->setCurrentRow(row);
        form->selectLine();
    }
    // Answers the add-instruction dialog with a row and its radios.
    void InsertRow(int row, int condition, int direction)
    {
        // insertInstruction blocks in the dialog's own event loop, so the answer is queued
        // beforehand and runs inside that loop. Called after insertInstruction it would never be
        // reached. The result 1 accepts; the cancel case elsewhere uses 2.
        QTimer::singleShot(0, [=] {
            TheAddInstructionDialog->ListBox1->setCurrentRow(row);
            TheAddInstructionDialog->showJumpChoices();
            TheAddInstructionDialog->RadioGroup1->SetItemIndex(condition);
            TheAddInstructionDialog->RadioGroup2->SetItemIndex(direction);
            TheAddInstructionDialog->done(1);
        });
        form->insertInstruction();
    }
    // The selected rows in rising order, so that they can be compared with a fixed list whatever
    // order they were selected in.
    std::vector<int> Selected() const
    {
        std::vector<int> rows;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            if (form->ListBox1->item(i)->isSelected())
                rows.push_back(i);
        return rows;
    }

    QTemporaryDir dir;
    QString folder;
    std::vector<TEventData> events;
    Answer answer;
    // Declared last, so it would be destroyed before the folder it reads from even without
    // TearDown.
    std::unique_ptr<EventEditor> form;
};

TEST_F(EventEditTest, OpensOnEventZeroAndBrowses)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("对话事件编辑"));
    for (const char *name : {"ListBox1", "ListBox2", "ComboBox1", "ComboBox2", "Edit1", "Edit2", "Button1",
                             "Button9", "Button18", "GroupBox3", "Memo1", "SaveDialog1", "PopupMenu1"})
        EXPECT_TRUE(form->findChild<QObject *>(QString::fromLatin1(name))) << name;
    EXPECT_EQ(form->ComboBox2->count(), 3);
    EXPECT_EQ(form->ComboBox1->count(), 3);
    // Edit2 holds the line length used when asterisks are rearranged; 12 is what the demo
    // configuration starts with.
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("12"));
    EXPECT_EQ(KdefEdit.nowEventNum, 0);
    // Event 0 has no jump, so its five instructions give exactly five lines.
    ASSERT_EQ(form->ListBox1->count(), 5);
    EXPECT_EQ(form->ListBox1->item(2)->text(), IctText(KdefEdit.nowevent.attrib[2]));

    Choose(1);
    ASSERT_EQ(form->ListBox1->count(), 6); // jump, two lines, label, two lines
    EXPECT_TRUE(IsLabelLine(KdefEdit.nowevent.attrib[3]));
    // A label line shows its jump's words and selects the jump along.
    Focus(3);
    ASSERT_EQ(form->ListBox2->count(), 3);
    EXPECT_EQ(form->ListBox2->item(0)->text(), QStringLiteral("5"));
    EXPECT_EQ(Selected(), (std::vector<int>{0, 3}));
    // The label keeps the focus although its jump is selected too; commands that act on the
    // focused line start from 3 and not 0.
    EXPECT_EQ(form->Focused(), 3);
}

// An event file cut short by another tool is said when the window opens, before
// any edit: the events that read zeros, the file by its whole path.
TEST_F(EventEditTest, AnEventFileCutShortIsSaidAtOpening)
{
    EXPECT_TRUE(answer.asked.empty());
    const QByteArray grp = FileBytes(folder + "kdef.grp");
    ASSERT_GT(grp.size(), 3);
    // The three events take 12 + 12 + 1 words. Three bytes cover only one word and half of the
    // next, so the cut falls inside event 0 and all three events lack data, as the expected
    // message says.
    ASSERT_TRUE(RenameOverAsAnotherProgram(folder + "kdef.grp", grp.left(3)));
    // The old window is destroyed before the new one is made. A plain assignment would construct
    // the new one first, with both alive at once on the same globals.
    form.reset();
    form = std::make_unique<EventEditor>();
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_TRUE(answer.asked[0].text.startsWith(EventReadProblemsText() + QLatin1Char('\n')));
    EXPECT_TRUE(answer.asked[0].text.contains(QDir::toNativeSeparators(folder + "kdef.grp") +
                                              QStringLiteral("：文件长 3 字节，少于应有的 %1 字节，事件 0 至 2 缺少的 %2 "
                                                             "字节按 0 读取")
                                                  .arg(grp.size())
                                                  .arg(grp.size() - 3)))
        << answer.asked[0].text.toStdString();
    // The number of events is not reduced by the short data: all three stay, with the missing
    // bytes read as zeros.
    EXPECT_EQ(form->ComboBox2->count(), 3);
}

TEST_F(EventEditTest, InsertBackwardJumpPutsLabelAboveAndSelectsJump)
{
    InsertRow(6, 0, 1); // code 5, yes jump leading back to its own start
    ASSERT_EQ(form->ListBox1->count(), 7);
    // Focus was none, so line 0 took it: label at 0, jump at 1.
    EXPECT_TRUE(IsLabelLine(KdefEdit.nowevent.attrib[0]));
    // The label is a line of its own, so one insert adds two lines: 5 + 2 = 7.
    EXPECT_EQ(KdefEdit.nowevent.attrib[1].attribnum, 5);
    EXPECT_EQ(form->Focused(), 1);

    Focus(3);
    InsertRow(6, 0, 1);
    EXPECT_TRUE(IsLabelLine(KdefEdit.nowevent.attrib[3]));
    EXPECT_EQ(KdefEdit.nowevent.attrib[4].attribnum, 5);
    EXPECT_EQ(form->Focused(), 4);
    // Offsets count words from the end of the jump. A label takes no words in the data, so a jump
    // to its own start goes back over its own three words: -3.
    EXPECT_EQ(OffsetInUse(KdefEdit.nowevent.attrib[4]), -3);

    // Cancel inserts nothing.
    QTimer::singleShot(0, [] { TheAddInstructionDialog->done(2); });
    // The count stays at 9, which is 5 lines and two inserts of two lines each.
    form->insertInstruction();
    EXPECT_EQ(form->ListBox1->count(), 9);
}

TEST_F(EventEditTest, DeleteOnLabelLineRemovesItsJumpAfterOneQuestion)
{
    Choose(1);
    // Taken before the deletion, because the question has to quote the jump's line, not the label
    // the focus is on.
    const QString jumpText = form->ListBox1->item(0)->text();
    Focus(3);
    form->deleteInstruction();
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].caption, QStringLiteral("删除指令"));
    EXPECT_EQ(answer.asked[0].text, QStringLiteral("确实要删除指令:") + jumpText + QStringLiteral(" 吗？"));
    // Jump and label go together, 6 - 2 = 4 lines. Either one left alone would be a label without
    // a jump or a jump without a target.
    EXPECT_EQ(form->ListBox1->count(), 4);
    for (const Tattrib &a : KdefEdit.nowevent.attrib)
        EXPECT_FALSE(IsLabelLine(a) || IsJumpLine(a));

    // The one-line event refuses.
    Choose(2);
    // Emptied so that the count below sees only the refusal and not the question of the first
    // deletion.
    answer.asked.clear();
    Focus(0);
    form->deleteInstruction();
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].text, QStringLiteral("只剩一个指令，无法删除！"));
    EXPECT_EQ(form->ListBox1->count(), 1);
}

TEST_F(EventEditTest, MovesKeepJumpTargetsAndRepeat)
{
    Choose(1);
    Focus(1);
    for (int i = 0; i < 3; ++i)
        form->moveLineDown();
    EXPECT_EQ(form->Focused(), 4);
    EXPECT_EQ(Selected(), (std::vector<int>{4}));
    EXPECT_EQ(KdefEdit.nowevent.attrib[4].attribnum, 1);
    // The jump still lands on the instruction that followed its label.
    form->applyWords(); // rebuild through applying unchanged words
    // A jump and its label are tied by labelstatus and not by position, so the label is looked up
    // afresh after the moves. The result is checked before use: a negative one cast to size_t
    // would wrap, and adding 1 would then read some unrelated line.
    const int label = FindLabelLine(KdefEdit.nowevent, KdefEdit.nowevent.attrib[0].labelstatus);
    ASSERT_GE(label, 0);
    EXPECT_EQ(KdefEdit.nowevent.attrib[size_t(label) + 1].attribnum, 2);

    // Moving the first line up or the last line down has to change nothing, and must not step
    // outside the list.
    Focus(0);
    const QStringList before = Lines();
    form->moveLineUp();
    EXPECT_EQ(Lines(), before);
    Focus(form->ListBox1->count() - 1);
    form->moveLineDown();
    EXPECT_EQ(Lines(), before);
}

TEST_F(EventEditTest, ApplyingPlainCodeToJumpRemovesLabel)
{
    Choose(1);
    Focus(0);
    form->ListBox2->setCurrentRow(0);
    // 65538 is 65536 + 2, so its low 16 bits give 2. The edited word only stands in ListBox2 until
    // applyWords takes it over.
    answer.input = QStringLiteral("65538"); // read as 16 bits: 2
    form->editWord();
    EXPECT_EQ(form->ListBox2->item(0)->text(), QStringLiteral("2"));
    answer.input = QStringLiteral("abc");
    form->ListBox2->setCurrentRow(1);
    form->editWord();
    EXPECT_EQ(form->ListBox2->item(1)->text(), QStringLiteral("5")); // the yes offset, kept
    form->applyWords();
    ASSERT_EQ(form->ListBox1->count(), 5);
    for (const Tattrib &a : KdefEdit.nowevent.attrib)
        EXPECT_FALSE(IsLabelLine(a));
    EXPECT_EQ(form->Focused(), 0);
    // Codes 5 and 2 both take three words, so the old offset 5 simply becomes the first parameter
    // and no words are added or cut.
    EXPECT_EQ(KdefEdit.nowevent.attrib[0].par, (std::vector<int16_t>{2, 5, 0}));
    // applyWords rebuilds the bytes in the event list at once. The length stays at 12 words, or 24
    // bytes, since code 2 is as long as the jump it replaced.
    EXPECT_EQ(KdefEdit.eventlist[1].datalen, (3 + 4 + 1 + 3 + 1) * 2);
}

TEST_F(EventEditTest, EventsAndDialoguesAddedAndRemoved)
{
    form->addEvent();
    EXPECT_EQ(KdefEdit.eventlist.size(), 4u);
    // A new event is never empty: it starts with the end word -1, stored as the two bytes FF FF.
    EXPECT_EQ(KdefEdit.eventlist.back().data, QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(answer.asked.back().text, QStringLiteral("添加事件完成，编号3"));
    form->deleteLastEvent();
    EXPECT_EQ(KdefEdit.eventlist.size(), 3u);
    EXPECT_EQ(form->ComboBox2->count(), 3);
    // Event 0 was chosen and still exists, so the choice stays. Below, the chosen event 2 is
    // itself the one deleted, and the choice falls back to the new last event 1.
    EXPECT_EQ(KdefEdit.nowEventNum, 0);
    Choose(2);
    form->deleteLastEvent();
    EXPECT_EQ(KdefEdit.nowEventNum, 1);
    EXPECT_EQ(form->ComboBox2->currentIndex(), 1);
    EXPECT_EQ(form->ListBox1->count(), 6);

    form->ComboBox1->setCurrentIndex(0);
    // It is the last dialogue that is deleted, not the chosen one. Entry 0 is chosen here, yet
    // entry 2 goes and the choice moves to entry 1, the new last one. Taking entries only from the
    // end keeps the numbers used by the instructions valid for the rest.
    form->deleteDialogue();
    EXPECT_EQ(TalkList.size(), 2u);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("再见"));
    form->addDialogue();
    EXPECT_EQ(TalkList.size(), 3u);
    EXPECT_EQ(form->Edit1->text(), NewTalkText());
    form->Edit1->setText(QStringLiteral("ABCD"));
    form->Edit2->setText(QStringLiteral("2"));
    // With length 2 an asterisk follows each two characters, the final pair included: ABCD becomes
    // AB*CD*. Only the box changes; the list is untouched until changeDialogue.
    form->rearrangeAsterisks();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("AB*CD*"));
    EXPECT_EQ(KDEFini.talkarrange, 2);
    form->changeDialogue();
    EXPECT_EQ(DecodeTalkText(TalkList[2]), QStringLiteral("AB*CD*"));
    EXPECT_EQ(form->ComboBox1->itemText(2), QStringLiteral("2:AB*CD*"));
    // The length is kept in the configuration file as well as in KDEFini, so the next session
    // starts with it.
    EXPECT_EQ(
        TIniFile(ConfigFilePath()).ReadInteger(QStringLiteral("Kdef"), QStringLiteral("talkarrange"), 0), 2);
}

// The lines that name a dialogue show what the dialogue commands made of it at
// once, with the focus and the selection where they were.
TEST_F(EventEditTest, LinesShowTheDialogueCommandsAtOnce)
{
    Choose(1); // line 1 names dialogue 1
    Focus(1);
    ASSERT_TRUE(Lines()[1].contains(QStringLiteral("再见"))) << Lines()[1].toStdString();
    struct Step {
        const char *what;
        std::function<void()> run;
        const char *shown; // in line 1, empty: no dialogue to show
    };
    const Step steps[] = {
        {"修改对话",
         [this] {
             form->ComboBox1->setCurrentIndex(1);
             form->Edit1->setText(QStringLiteral("后会有期"));
             form->changeDialogue();
         },
         "后会有期"},
        {"删除对话 twice",
         [this] {
             form->deleteDialogue();
             form->deleteDialogue();
         },
         ""},
        {"增加对话", [this] { form->addDialogue(); }, "請輸入對話內容"},
    };
    for (const Step &step : steps) {
        step.run();
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), int(KdefEdit.nowevent.attrib.size())) << step.what;
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], IctText(KdefEdit.nowevent.attrib[size_t(i)])) << step.what << " line " << i;
        const QString shown = QString::fromUtf8(step.shown);
        if (!shown.isEmpty()) {
            EXPECT_TRUE(lines[1].contains(shown)) << step.what << ": " << lines[1].toStdString();
        }
        EXPECT_EQ(form->Focused(), 1) << step.what;
        EXPECT_EQ(Selected(), (std::vector<int>{1})) << step.what;
    }
}

TEST_F(EventEditTest, SaveWritesWhatTheEngineWritesAndReopens)
{
    // Saved unchanged: the same bytes as the pair written by the engine.
    const QByteArray idx0 = FileBytes(folder + "kdef.idx"), grp0 = FileBytes(folder + "kdef.grp");
    const QByteArray talk0 = FileBytes(folder + "talk.grp");
    form->saveFiles();
    EXPECT_EQ(answer.asked.back().text, QStringLiteral("保存事件文件和对话文件成功！"));
    EXPECT_EQ(FileBytes(folder + "kdef.idx"), idx0);
    EXPECT_EQ(FileBytes(folder + "kdef.grp"), grp0);
    EXPECT_EQ(FileBytes(folder + "talk.grp"), talk0);

    // Changed working event (not rebuilt yet) goes in too.
    Focus(2);
    InsertRow(3, 0, 0); // code 2
    form->saveFiles();
    QByteArray idx, grp;
    // The expected bytes are made after the save, because saving first puts the working event into
    // the event list.
    ASSERT_TRUE(EventPairBytes(KdefEdit.eventlist, idx, grp));
    EXPECT_EQ(FileBytes(folder + "kdef.idx"), idx);
    EXPECT_EQ(FileBytes(folder + "kdef.grp"), grp);
    // The inserted code 2 adds three words to the 12 of event 0, so 15 words or 30 bytes.
    EXPECT_EQ(KdefEdit.eventlist[0].datalen, (4 + 3 + 3 + 1 + 3 + 1) * 2);

    // Cancel writes nothing.
    answer.ok = false;
    // The message of addEvent has nothing to cancel, so the event is added even with ok false;
    // only the save is refused. The index file is the one to compare, as a fourth event would
    // lengthen it.
    form->addEvent();
    form->saveFiles();
    EXPECT_EQ(FileBytes(folder + "kdef.idx"), idx);

    // The unsaved event makes closing ask; OK lets the edits go.
    answer.ok = true;
    form->close();
    EXPECT_EQ(answer.asked.back().text, DiscardQuestion(DiscardReason::Close, form->windowTitle()));
    form.reset();
    // The lists are shared globals, and they are emptied with the window so that the next one
    // starts from the files alone.
    EXPECT_TRUE(KdefEdit.eventlist.empty());
    EXPECT_TRUE(TalkList.empty());
    form = std::make_unique<EventEditor>();
    EXPECT_EQ(form->ComboBox2->count(), 3);
    // Five lines and the inserted instruction, which was saved. The event added after that save
    // was let go, so the event count above is back at 3.
    EXPECT_EQ(form->ListBox1->count(), 6);
}

TEST_F(EventEditTest, FailedDialogueReadLeavesNothingToSave)
{
    form.reset();
    // Clears what the first window had read, so that an empty list afterwards really comes from
    // the failed read.
    KdefEdit = TEventEditState{};
    QFile::remove(folder + "talk.idx");
    QFile::remove(folder + "talk.grp");
    const QByteArray grp0 = FileBytes(folder + "kdef.grp");
    form = std::make_unique<EventEditor>();
    EXPECT_EQ(answer.asked.back().text, TalkFileMissingText());
    EXPECT_EQ(form->ListBox1->count(), 0);
    form->saveFiles();
    form->saveDialogueFile();
    // Not even an empty dialogue file may appear: it would later pass for a good one and hide that
    // the dialogues are missing.
    EXPECT_FALSE(QFile::exists(folder + "talk.grp"));
    EXPECT_EQ(FileBytes(folder + "kdef.grp"), grp0);
}

// A save the writer refuses says "保存失败！" and, below it, the writer's
// reason; the files stay as they were.
TEST_F(EventEditTest, AFailedSaveSaysWhy)
{
    const QByteArray grp0 = FileBytes(folder + "kdef.grp");
    ASSERT_TRUE(QFile::remove(folder + "talk.grp"));
    // Puts a folder with something in it where the dialogue file belongs, so that no file can be
    // written under that name.
    ASSERT_TRUE(QDir(folder).mkpath("talk.grp/in"));
    form->addEvent();
    // Both save commands have to give the reason, so the same checks run over the two member
    // functions.
    for (const auto save : {&EventEditor::saveFiles, &EventEditor::saveDialogueFile}) {
        (form.get()->*save)();
        const QString said = answer.asked.back().text;
        EXPECT_TRUE(said.startsWith(QStringLiteral("保存失败！\n")) && said.contains("talk.grp") &&
                    said.contains(QStringLiteral("该名称是一个文件夹")))
            << said.toStdString();
    }
    // The event pair is left alone although only the dialogue file is blocked, so the two never
    // end up from different saves. The edits remain unsaved and can be written once the cause is
    // gone.
    EXPECT_EQ(FileBytes(folder + "kdef.grp"), grp0);
    EXPECT_TRUE(form->HasUnsavedEdits());
}

TEST_F(EventEditTest, CopyAndPasteInsideTheProgram)
{
    Choose(1);
    form->ListBox1->clearSelection();
    form->ListBox1->item(0)->setSelected(true);
    form->ListBox1->item(3)->setSelected(true); // label line: not copied
    form->ListBox1->item(4)->setSelected(true);
    // NoUpdate moves the current row without touching the selection; a plain setCurrentRow would
    // replace the three rows chosen above.
    form->ListBox1->setCurrentRow(4, QItemSelectionModel::NoUpdate);
    form->PreparePopup();
    EXPECT_FALSE(form->N3->isEnabled());
    form->copyInstructions();
    form->PreparePopup();
    EXPECT_TRUE(form->N3->isEnabled());
    EXPECT_FALSE(form->N4->isEnabled());

    Choose(0);
    Focus(1);
    form->pasteInstructions();
    // The jump and the copied instruction above the old line 1; the jump, with a label of
    // its own, still lands on the instruction it led to, which was copied with it.
    ASSERT_EQ(form->ListBox1->count(), 8);
    EXPECT_EQ(KdefEdit.nowevent.attrib[1].attribnum, 5);
    EXPECT_EQ(FindLabelLine(KdefEdit.nowevent, KdefEdit.nowevent.attrib[1].labelstatus), 2);
    EXPECT_EQ(KdefEdit.nowevent.attrib[3].attribnum, 2);

    form->copyEvent();
    Choose(2);
    form->pasteEvent();
    EXPECT_EQ(answer.asked.back().text, QStringLiteral("确实要覆盖这个事件吗？"));
    EXPECT_EQ(form->ListBox1->count(), 8);
    // The event list is compared because leaving event 0 has put the pasted lines into its bytes.
    // The copy must match those, not the event as it was read from the file.
    EXPECT_EQ(KdefEdit.eventlist[2].data, KdefEdit.eventlist[0].data);
}

TEST_F(EventEditTest, ClipboardRoundTripAndFailedPasteRestores)
{
    Choose(2);
    // Each instruction is written as its words, a semicolon and its readable text. Everything
    // after a semicolon is skipped on reading, so the text can be pasted back as it stands.
    form->copyEventToClipboard();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_EQ(text, QStringLiteral(";KdefEvent2\r\n-1 ;") + IctText(KdefEdit.nowevent.attrib[0]) +
                        QStringLiteral("\r\n"));

    Choose(1);
    form->copyEventToClipboard();
    const QString jumpEvent = QGuiApplication::clipboard()->text();
    Choose(2);
    form->pasteEventFromClipboard();
    EXPECT_EQ(form->ListBox1->count(), 6);
    form->applyWords(); // nothing chosen: no words
    Choose(0);
    // Choosing another event puts the pasted one into the list. Its bytes equal those of event 1,
    // which shows that the jump offsets survived the way through text.
    EXPECT_EQ(KdefEdit.eventlist[2].data, events[1].data);

    // The x is not a number, so the paste is refused as a whole and the six lines from the good
    // paste stay.
    QGuiApplication::clipboard()->setText(QStringLiteral("2 x 1\r\n"));
    Choose(2);
    form->pasteEventFromClipboard();
    EXPECT_EQ(answer.asked.back().text, PasteFailedText());
    EXPECT_EQ(form->ListBox1->count(), 6);

    QGuiApplication::clipboard()->setText(QStringLiteral(";only\r\n;comments"));
    form->pasteEventFromClipboard();
    EXPECT_EQ(form->ListBox1->count(), 6);
}

// Runs the clipboard parser without a window. The table gives the length of each instruction, so a
// short line is filled with zeros and surplus words are dropped: "1   7" becomes 1 7 0 0, and in
// "1 7 2 0 9" the 9 is lost.
TEST(EventEditText, ClipboardFields)
{
    const TKDEFini kdef = DemoKdefTable();
    struct Case {
        const char *text;
        std::vector<int16_t> words;
    } cases[] = {
        {"1 7 2 0 ;对话", {1, 7, 2, 0}}, {"1   7", {1, 7, 0, 0}}, {"1 7 2 0 9", {1, 7, 2, 0}},
        {"2 65535 $10", {2, -1, 16}},    {"30000 5 6", {30000}},  {";KdefEvent0\r\n7\n-1 ;end", {7, -1}},
    };
    for (const Case &c : cases) {
        TEventData d;
        ASSERT_EQ(ParseEventClipboard(QString::fromUtf8(c.text), d, kdef), ClipboardParse::Ok) << c.text;
        EXPECT_EQ(d.data, EventFromWords(c.words).data) << c.text;
    }
    TEventData d;
    // Text with only comments is told apart from a bad number: here there is nothing to paste,
    // whereas below there is something that cannot be read.
    EXPECT_EQ(ParseEventClipboard(QStringLiteral(";a\r\n ;b"), d, kdef), ClipboardParse::NoInstruction);
    EXPECT_EQ(ParseEventClipboard(QStringLiteral("1 q"), d, kdef), ClipboardParse::NotANumber);
}

TEST(EventEditText, AsterisksAndExportNames)
{
    // Old asterisks are taken out before new ones are set, so AB*CD is treated as ABCD. Length 0
    // only takes them out, and a last piece shorter than the length gets none, as the E below
    // shows.
    EXPECT_EQ(ArrangeAsterisks(QStringLiteral("AB*CD"), 2), QStringLiteral("AB*CD*"));
    EXPECT_EQ(ArrangeAsterisks(QStringLiteral("A*B*C"), 0), QStringLiteral("ABC"));
    EXPECT_EQ(ArrangeAsterisks(QStringLiteral("ABCDE"), 2), QStringLiteral("AB*CD*E"));
    // An ending of .txt in any case is kept. Otherwise .txt is added behind the name and replaces
    // nothing, and the dot is required: atxt does not count as having the ending.
    EXPECT_EQ(ExportFileName(QStringLiteral("/t/a.TXT")), QStringLiteral("/t/a.TXT"));
    EXPECT_EQ(ExportFileName(QStringLiteral("/t/a.doc")), QStringLiteral("/t/a.doc.txt"));
    EXPECT_EQ(ExportFileName(QStringLiteral("/t/atxt")), QStringLiteral("/t/atxt.txt"));
}

TEST_F(EventEditTest, ExportsAreUtf16WithCrLf)
{
    TalkList.resize(2);
    ASSERT_TRUE(form->ExportDialogues(folder + "talk.Txt"));
    const QByteArray bytes = FileBytes(folder + "talk.Txt");
    ASSERT_GE(bytes.size(), 2);
    // FF FE is the byte order mark of little-endian UTF-16. The explicit size keeps both bytes
    // together, and the text is read from behind them.
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(text, QStringLiteral("对话文件——总数：2\r\n \r\n0:你好\r\n \r\n1:再见\r\n \r\n"));

    // Events as they stand in the list, not the unsaved working event.
    Focus(0);
    InsertRow(8, 0, 0);
    ASSERT_TRUE(form->ExportEvents(folder + "ev"));
    const QStringList lines = EventExportLines(FolderEvents());
    EXPECT_EQ(FileBytes(folder + "ev.txt"), ExportTextBytes(lines));
    EXPECT_EQ(lines[0], QStringLiteral("事件文件——总数：3"));
    EXPECT_EQ(lines[2], QStringLiteral("事件:0"));
    // One heading line, two lines for each of the three events, and 5 + 6 + 1 instruction lines:
    // 19 in all. The label line of event 1 is counted, as the export shows the same lines as the
    // window.
    EXPECT_EQ(lines.size(), 1 + 3 * 2 + 5 + 6 + 1);

    // The folder in this path does not exist, so the file cannot be created; the export returns
    // false and says so.
    EXPECT_FALSE(form->ExportEvents(folder + "missing/ev"));
    EXPECT_TRUE(answer.asked.back().text.startsWith(QStringLiteral("导出失败！")));
}

TEST_F(EventEditTest, DoubleClickUsesHandlerOrPlainWordEditor)
{
    // Without a handler the window asks for the words after the code as one line of text. The code
    // itself is not offered, so "9 8 7" gives 1 9 8 7.
    EditIctHandler = nullptr;
    Choose(1);
    Focus(1); // 对话 1 1 0
    answer.input = QStringLiteral("9 8 7");
    form->editLine();
    EXPECT_EQ(KdefEdit.nowevent.attrib[1].par, (std::vector<int16_t>{1, 9, 8, 7}));
    EXPECT_EQ(form->Focused(), 1);
    // Offset words of a jump are not offered.
    Focus(0);
    // The count is compared rather than the text, since the point is that no question comes up.
    // Offsets are worked out from the labels, so typed ones would have no lasting meaning.
    const size_t asked = answer.asked.size();
    form->editLine();
    EXPECT_EQ(answer.asked.size(), asked);
    int calls = 0;
    EditIctHandler = [&calls](EventEditor *, Pattrib a) {
        ++calls;
        a->par[1] = 3;
        return 1;
    };
    Focus(1);
    form->editLine();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form->Focused(), 2);
    EXPECT_EQ(KdefEdit.nowevent.attrib[1].par[1], 3);
}

// A double click opens the instruction's own dialog; OK shows the new words at once,
// and after a dialogue instruction the dialogue box follows the dialogue list.
TEST_F(EventEditTest, DoubleClickOpensTheInstructionsDialog)
{
    QStringList shown;
    // Takes the place of running each dialog: it notes the name, fills in a value and presses OK.
    // The cast relies on the instruction dialogs opened here being ParamDialog objects.
    ModalDialogHook = [&shown](QDialog &dialog) {
        auto &d = static_cast<ParamDialog &>(dialog);
        shown << d.objectName();
        if (d.objectName() == QStringLiteral("ItemGainDialog")) {
            // The first dialog belongs to the existing instruction 2 3 1 and has to show its count
            // 1. The later one belongs to a freshly inserted instruction, whose words still are
            // zero.
            EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(),
                      shown.size() == 1 ? QStringLiteral("1") : QStringLiteral("0"));
            d.Type(QStringLiteral("Edit1"), QStringLiteral("5"));
        } else {
            TalkList.push_back(EncodeTalkText(QStringLiteral("新对话"))); // as the dialogue buttons do
        }
        d.OkButton()->click();
        return d.result();
    };
    Focus(1); // 得到物品 3 1
    const QString before = form->ListBox1->item(1)->text();
    form->editLine();
    EXPECT_EQ(shown, QStringList{QStringLiteral("ItemGainDialog")});
    EXPECT_EQ(KdefEdit.nowevent.attrib[1].par, (std::vector<int16_t>{2, 3, 5}));
    EXPECT_NE(form->ListBox1->item(1)->text(), before);
    EXPECT_EQ(form->Focused(), 1);
    EXPECT_EQ(form->ListBox2->item(2)->text(), QStringLiteral("5"));
    // Only a dialogue instruction can bring new dialogues, so after this one the box still has its
    // three entries. The next dialog adds one, and the box has to follow to four.
    EXPECT_EQ(form->ComboBox1->count(), 3);

    Focus(0); // 对话
    form->editLine();
    EXPECT_EQ(shown.last(), QStringLiteral("DialogueLineDialog"));
    EXPECT_EQ(form->ComboBox1->count(), 4);
    EXPECT_EQ(form->ComboBox1->itemText(3), QStringLiteral("3:新对话"));

    // A new instruction goes straight into its dialog.
    Focus(2);
    InsertRow(3, 0, 0); // code 2
    EXPECT_EQ(shown.last(), QStringLiteral("ItemGainDialog"));
    // The new instruction stood at 2 0 0 when its dialog opened, and the 5 typed by the hook is
    // its last word.
    EXPECT_EQ(KdefEdit.nowevent.attrib[2].par, (std::vector<int16_t>{2, 0, 5}));
}

// ---- what keeps files and edits ----

struct FolderBytes {
    // The contents of both file pairs at one moment. Comparing two of these shows in one check
    // whether anything in a folder was written.
    QByteArray kdefIdx, kdefGrp, talkIdx, talkGrp;
    bool operator==(const FolderBytes &) const = default;
};
FolderBytes BytesOf(const QString &folder)
{
    return {FileBytes(folder + "kdef.idx"), FileBytes(folder + "kdef.grp"), FileBytes(folder + "talk.idx"),
            FileBytes(folder + "talk.grp")};
}

// Lets the writes announced so far reach the open windows.
void Settle()
{
    // The announcements are handed out first, and then the event loop runs whatever the windows
    // queued in answer. Without this a test would check the lists before the window had reacted.
    DeliverFileAnnouncements();
    QCoreApplication::processEvents();
}

TEST_F(EventEditTest, NoSaveAfterAFailedReadOfAnyFile)
{
    // Kept so that the last case, which spoils this value, can be undone.
    const QString num = TIniFile(ConfigFilePath()).ReadString(QStringLiteral("kdef50"), QStringLiteral("num"), QString());
    struct Case {
        const char *name;
        std::function<void()> breakFolder;
    } cases[] = {
        {"dialogue file missing", [&] { QFile::remove(folder + "talk.idx"); }},
        {"event file missing", [&] { QFile::remove(folder + "kdef.grp"); }},
        {"instruction configuration unreadable",
         [&] { TIniFile(ConfigFilePath()).WriteString(QStringLiteral("kdef50"), QStringLiteral("num"), "-1"); }},
    };
    form.reset();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round first repairs both pairs and the configuration, so that exactly one thing is
        // broken at a time and the cases do not depend on their order.
        ASSERT_TRUE(WriteEventFile(folder + "kdef.idx", folder + "kdef.grp", events));
        ASSERT_TRUE(WriteTalkPair(folder + "talk.idx", folder + "talk.grp", {EncodeTalkText(QStringLiteral("你好"))}));
        TIniFile(ConfigFilePath()).WriteString(QStringLiteral("kdef50"), QStringLiteral("num"), num);
        c.breakFolder();
        // Taken after the damage and before the window opens, so that neither opening nor the
        // refused saves can change a byte unnoticed.
        const FolderBytes before = BytesOf(folder);
        form = std::make_unique<EventEditor>();
        // What a user would try next: an event added, then both saves.
        form->addEvent();
        form->saveFiles();
        EXPECT_EQ(answer.asked.back().text, SaveAfterFailedReadText());
        form->saveDialogueFile();
        EXPECT_EQ(answer.asked.back().text, SaveAfterFailedReadText());
        EXPECT_TRUE(BytesOf(folder) == before);
        // An event added after a failed read can never be saved, so it does not count as an
        // unsaved edit and closing has nothing to ask.
        EXPECT_FALSE(form->HasUnsavedEdits());
        form.reset();
    }
    TIniFile(ConfigFilePath()).WriteString(QStringLiteral("kdef50"), QStringLiteral("num"), num);
}

TEST_F(EventEditTest, DialogueBoxShowsTheChosenEntryFromTheStart)
{
    const QByteArray talk0 = FileBytes(folder + "talk.grp");
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    // If the box started empty while entry 0 counted as chosen, changeDialogue would put an empty
    // text over that entry and the next save would write it out.
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("你好"));
    // "修改对话" at once stores what the box shows: entry 0 stays as it was.
    form->changeDialogue();
    form->saveDialogueFile();
    EXPECT_EQ(FileBytes(folder + "talk.grp"), talk0);
    // The popup choosing entry 0 for an unchosen list fills the box too.
    form->Edit1->clear();
    // The index -1 means no entry is chosen. PreparePopup then picks entry 0, and the box has to
    // be filled along with it for the same reason as at the start.
    form->ComboBox1->setCurrentIndex(-1);
    form->PreparePopup();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("你好"));
}

TEST_F(EventEditTest, ClipboardWithoutInstructionsKeepsUnsavedInsertsAndMoves)
{
    Focus(2);
    InsertRow(3, 0, 0); // code 2 before line 2, not rebuilt yet
    form->moveLineDown();
    const QStringList lines = Lines();
    // The insert and the move live only in the working event, so the expected bytes are made from
    // a copy of it and not from the event list. The conversion works on the copy and leaves the
    // window's own event alone.
    Tevent working = KdefEdit.nowevent;
    TEventData expected;
    EventToData(expected, working);
    // Neither comments nor an empty clipboard contain an instruction. Reloading the event from its
    // stored bytes at this point would lose the insert and the move.
    for (const char *text : {";only\r\n;comments", ""}) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        form->pasteEventFromClipboard();
        EXPECT_EQ(Lines(), lines) << text;
    }
    answer.ok = true;
    form->saveFiles();
    std::vector<TEventData> saved;
    QString error;
    ASSERT_TRUE(readkdef(folder + "kdef.idx", folder + "kdef.grp", saved, error));
    EXPECT_EQ(saved[0].data, expected.data);
}

TEST_F(EventEditTest, PastedLoopStaysALoopOverItsOwnBlock)
{
    form.reset();
    const TKDEFini kdef = DemoKdefTable();
    EventBuilder loop(kdef);
    loop.add({1, 0, 1, 0});   // A
    // Jumping to instruction 0 goes back over the jump's three words and A's four, an offset of
    // -7.
    loop.addJump({5, 0, 0}, 0); // back to A
    loop.add({-1});
    events.push_back(loop.data());
    ASSERT_TRUE(WriteEventFile(folder + "kdef.idx", folder + "kdef.grp", events));
    form = std::make_unique<EventEditor>();

    Choose(3);
    ASSERT_EQ(Lines().size(), 4); // label, A, jump, end
    form->ListBox1->clearSelection();
    // The label is selected as well, but only A and the jump are copied. Because the jump's target
    // is among the copied lines, the paste gives the jump a new label above the new A.
    for (int row : {0, 1, 2})
        form->ListBox1->item(row)->setSelected(true);
    form->copyInstructions();
    Choose(0);
    Focus(3); // F: the fourth instruction of event 0
    form->pasteInstructions();
    form->saveFiles();

    // The expected event is built independently: the new A is instruction 3, and the jump after it
    // leads back to 3 and not to the start of event 0. The offset is again -7.
    EventBuilder want(kdef);
    want.add({1, 0, 1, 0});
    want.add({2, 3, 1});
    want.add({7});
    want.add({1, 0, 1, 0});
    want.addJump({5, 0, 0}, 3);
    want.add({2, 4, 1});
    want.add({-1});
    std::vector<TEventData> saved;
    QString error;
    ASSERT_TRUE(readkdef(folder + "kdef.idx", folder + "kdef.grp", saved, error));
    EXPECT_EQ(saved[0].data, want.data().data);
}

TEST_F(EventEditTest, ClosingWithUnsavedEditsAsksAndCancelKeepsThem)
{
    EXPECT_FALSE(form->HasUnsavedEdits());
    Choose(1);
    Choose(0); // browsing tidies the bytes of an event but is no edit
    EXPECT_FALSE(form->HasUnsavedEdits());
    // The window is shown so that close acts as it would for a user and the later check of
    // isVisible has a meaning.
    form->show();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(answer.asked.empty());

    form = std::make_unique<EventEditor>();
    form->show();
    Focus(1);
    form->moveLineDown(); // lives only in the working event
    EXPECT_TRUE(form->HasUnsavedEdits());
    answer.ok = false;
    // close returns false when the window refuses, so the cancelled question leaves it open with
    // its edits.
    EXPECT_FALSE(form->close());
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].kind, DialogKind::OkCancel);
    EXPECT_EQ(answer.asked[0].text, DiscardQuestion(DiscardReason::Close, QStringLiteral("对话事件编辑")));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(KdefEdit.eventlist.size(), 3u);

    // Saved, nothing is left to ask about; a dialogue changed and saved alone neither.
    answer.ok = true;
    form->saveFiles();
    EXPECT_FALSE(form->HasUnsavedEdits());
    form->addDialogue();
    EXPECT_TRUE(form->HasUnsavedEdits());
    // The dialogues are the only thing changed since the last full save, so saving them alone
    // leaves nothing unsaved.
    form->saveDialogueFile();
    EXPECT_FALSE(form->HasUnsavedEdits());
    answer.asked.clear();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(answer.asked.empty());
}

TEST_F(EventEditTest, FilesAnImportRewroteAreReadAgainAskingWhenEdited)
{
    // The import's script puts the end word over the first word of event 0.
    ASSERT_TRUE(SafeWriteFile(folder + "lua.txt", "function TXTLeadIn()\n"
                                                  "  local idx, grp = getkdefname()\n"
                                                  "  local b = createbyte(2)\n"
                                                  "  set16(b, 0, WORD)\n"
                                                  "  savefile(b, grp, 0, 2)\n"
                                                  "end\n"));
    // Fills WORD into a copy of the script, runs it and lets the announcement arrive. The template
    // in lua.txt keeps its placeholder, so each call can write another word.
    auto import = [&](int word) {
        const QByteArray script = FileBytes(folder + "lua.txt").replace("WORD", QByteArray::number(word));
        QFile f(folder + "import.txt");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        const LeadInOutcome r = RunLeadInScript(folder + "import.txt", LeadInHooks{});
        EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
        Settle();
    };
    // Clears away announcements from the files written during setup, so that the questions counted
    // below come from the imports.
    Settle();
    answer.asked.clear();

    // No edits: read again at once, no question; the shown event follows the file.
    import(-1);
    EXPECT_TRUE(answer.asked.empty());
    EXPECT_EQ(KdefEdit.eventlist[0].data.left(2), QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(Lines().first(), IctText(KdefEdit.nowevent.attrib[0]));

    // Edits: asked; Cancel keeps the window's copy and asks no more about that write.
    form->addEvent();
    answer.ok = false;
    import(7);
    ASSERT_EQ(answer.asked.size(), 2u); // the message of addEvent, then the question
    EXPECT_EQ(answer.asked[1].caption, QStringLiteral("对话事件编辑"));
    EXPECT_EQ(answer.asked[1].text,
              DiscardQuestion(DiscardReason::Rewritten, QStringLiteral("对话事件编辑"), {GameFile(KdefGrpFile)}));
    EXPECT_EQ(KdefEdit.eventlist.size(), 4u);
    // Checks the held files once more without a new write; the count must stay at 2, since Cancel
    // has already settled this one.
    CheckHeldFiles();
    EXPECT_EQ(answer.asked.size(), 2u);

    // OK reads the rewritten file.
    answer.ok = true;
    import(2);
    EXPECT_EQ(answer.asked.size(), 3u);
    // The event added before is gone with the reread, so the list is back to the three events in
    // the file.
    EXPECT_EQ(KdefEdit.eventlist.size(), 3u);
    // The size is given because the second byte is zero and would otherwise end the text. The word
    // 2 is stored low byte first.
    EXPECT_EQ(KdefEdit.eventlist[0].data.left(2), QByteArray("\x02\x00", 2));
    EXPECT_FALSE(form->HasUnsavedEdits());

    // The window's own save is no news to it: an edit made after it is not questioned.
    form->addEvent();
    form->saveFiles();
    form->addDialogue();
    // The dialogue was added after the save but before its announcement was delivered. If the
    // window took its own write for another's, it would ask here, or read the files again and lose
    // that dialogue.
    answer.asked.clear();
    Settle();
    EXPECT_TRUE(answer.asked.empty());
    EXPECT_EQ(KdefEdit.eventlist.size(), 4u);
    EXPECT_EQ(TalkList.size(), 4u);
}

// Names added or changed in the new-dialogue dialog count as unsaved edits until
// "保存修改" writes them; the window takes that write as its own, and asks before
// another writer's names replace its unsaved ones.
TEST_F(EventEditTest, NamesEditedInTheNewDialogueDialogAreUnsavedEdits)
{
    ASSERT_TRUE(
        WriteTalkPair(folder + "name.idx", folder + "name.grp", {EncodeTalkText(QStringLiteral("店小二"))}));
    // The window from SetUp opened before the name files existed, so another is made that finds
    // them.
    form = std::make_unique<EventEditor>();
    Settle();
    ASSERT_EQ(NameList.size(), 1u);
    EXPECT_FALSE(form->HasUnsavedEdits());
    // The dialog of code 68 with its name list; it is cancelled, the names stay as edited.
    auto inDialog = [this](std::function<void(ParamDialog &)> act) {
        ModalDialogHook = [act](QDialog &dialog) {
            auto &d = static_cast<ParamDialog &>(dialog);
            act(d);
            d.CancelButton()->click();
            return d.result();
        };
        Tattrib a;
        a.attribnum = 68;
        a.parcount = 8;
        a.par = {68, 0, 0, 1, 0, 0, 0, 0};
        EditInstruction(form.get(), &a);
        ModalDialogHook = nullptr;
    };
    // Row -1 leaves the list as it is, for adding a name; a row from 0 up chooses the name to
    // change.
    auto name = [](ParamDialog &d, int row, const QString &text, const char *button) {
        if (row >= 0)
            d.findChild<QListWidget *>(QStringLiteral("ListBox1"))->setCurrentRow(row);
        d.findChild<QLineEdit *>(QStringLiteral("Edit6"))->setText(text);
        d.findChild<QPushButton *>(QLatin1String(button))->click();
    };

    inDialog([&](ParamDialog &d) { name(d, -1, QStringLiteral("掌柜"), "Button6"); }); // "新增名字"
    EXPECT_TRUE(form->HasUnsavedEdits());
    form->show();
    answer.ok = false;
    answer.asked.clear();
    EXPECT_FALSE(form->close());
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].text, DiscardQuestion(DiscardReason::Close, QStringLiteral("对话事件编辑")));

    // Saved, then renamed before the dialog closed: the rename stays, still unsaved.
    answer.ok = true;
    // Save and rename happen in one dialog, so the announcement of the save arrives when the list
    // already differs from the file. Reading the file again at that point would bring back the old
    // name.
    inDialog([&](ParamDialog &d) {
        d.findChild<QPushButton *>(QStringLiteral("Button8"))->click(); // "保存修改"
        name(d, 0, QStringLiteral("小二"), "Button7");                  // "修改名字"
    });
    answer.asked.clear();
    Settle();
    CheckHeldFiles(); // the check held back while the dialog was open
    EXPECT_TRUE(answer.asked.empty());
    // One name from the file and the one added, with entry 0 renamed after the save.
    ASSERT_EQ(NameList.size(), 2u);
    EXPECT_EQ(DecodeTalkText(NameList[0]), QStringLiteral("小二"));
    EXPECT_TRUE(form->HasUnsavedEdits());

    // Names another writer saved: asked first; Cancel keeps the window's.
    answer.ok = false;
    answer.asked.clear();
    ASSERT_TRUE(
        WriteTalkPair(folder + "name.idx", folder + "name.grp", {EncodeTalkText(QStringLiteral("别人"))}));
    Settle();
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].text, DiscardQuestion(DiscardReason::Rewritten, QStringLiteral("对话事件编辑"),
                                                    {GameFile(NameIdxFile), GameFile(NameGrpFile)}));
    EXPECT_EQ(DecodeTalkText(NameList[0]), QStringLiteral("小二"));

    // Saving the kept names over the other writer's asks first.
    answer.ok = true;
    answer.asked.clear();
    inDialog([](ParamDialog &d) { d.findChild<QPushButton *>(QStringLiteral("Button8"))->click(); });
    ASSERT_FALSE(answer.asked.empty());
    EXPECT_EQ(answer.asked[0].text, OverwriteQuestion({GameFile(NameIdxFile), GameFile(NameGrpFile)}));
    Settle();
    EXPECT_FALSE(form->HasUnsavedEdits());
    // The other writer's file held a single name. Entry 1 still being there shows that the
    // window's list was kept and saved over it.
    EXPECT_EQ(DecodeTalkText(NameList[1]), QStringLiteral("掌柜"));
}

TEST_F(EventEditTest, GameFolderChangeReadsTheNewFolderAndNeverSavesOldDataThere)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString second = other.path() + '/';
    ASSERT_TRUE(WriteEventFile(second + "kdef.idx", second + "kdef.grp", {EventFromWords({7, -1})}));
    ASSERT_TRUE(WriteTalkPair(second + "talk.idx", second + "talk.grp", {EncodeTalkText(QStringLiteral("新"))}));
    // Both folders are recorded before anything happens: the first must not receive the edits, and
    // the second must not receive data from the first.
    const FolderBytes first = BytesOf(folder), next = BytesOf(second);

    form->addEvent();
    form->addDialogue();
    // The callback makes the actual change. ChangeGameFolderWithEditors may run it only once the
    // open windows agree, so after Cancel GamePath still has its old value.
    auto change = [&] {
        GamePath = second;
        return true;
    };
    answer.ok = false;
    EXPECT_FALSE(ChangeGameFolderWithEditors(change));
    EXPECT_EQ(GamePath, folder);
    EXPECT_EQ(answer.asked.back().caption, QStringLiteral("设置游戏路径"));
    EXPECT_EQ(KdefEdit.eventlist.size(), 4u);

    answer.ok = true;
    EXPECT_TRUE(ChangeGameFolderWithEditors(change));
    EXPECT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("新"));
    EXPECT_FALSE(form->HasUnsavedEdits());
    form->saveFiles();
    // Saving after the change writes back just what was read from the new folder, so the bytes
    // stay equal; four events or old dialogues here would mean data carried over.
    EXPECT_TRUE(BytesOf(second) == next);
    EXPECT_TRUE(BytesOf(folder) == first);
    // The second folder is deleted when the test body ends, while the window lives on until
    // TearDown, so the path is set back to a folder that still exists.
    GamePath = folder;
}

} // namespace
