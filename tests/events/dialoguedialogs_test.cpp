// The dialogue dialogs and the coloured-text dialogs headless: the dialogue
// buttons of codes 1 and 68 on the editor's dialogue list (kept after Cancel,
// the editor's dialogue box refreshed whatever the result), the fill of code 68
// (portraits, names, colour fields; a FIFO at the portraits' name named at
// once) and the words an untouched OK keeps, the
// name list with its safe save, and the colour picker's grid, hits and words.
#include "dialog_scale.h"
#include "events/colourword.h"
#include "events/dialogs50.h"
#include "events/eventedit.h"
#include "events/plaindialogs.h"
#include "events/talkedit.h"
#include "events/ui/colourpicker.h"
#include "events/ui/dialoguedialogs.h"
#include "events/ui/editict.h"
#include "events/ui/eventeditor.h"
#include "events/ui/paramdialog.h"
#include "fixtures/pictures_fixture.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/radiogroup.h"
#include "text_state.h"
#include "test_files.h"
#include "test_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>
#include <sys/stat.h>

namespace {

// Runs the parameter dialogs through EditInstruction and then checks the words left in the
// instruction, which Line() builds with its code as the first word. Nothing waits for a user:
// ModalDialogHook passes an opened dialog to the test's answer callback, which inspects and works
// the controls and returns the result code, 1 for OK or 2 for Cancel. Message boxes go to
// DialogAnswerHook, which collects their texts in messages. The dialogs read shared globals such
// as TalkList, NameList, the palette and the file names, so a test sets these and answer before it
// calls EditInstruction.
Tattrib Line(std::vector<int16_t> words)
{
    Tattrib a;
    a.attribnum = words[0];
    a.parcount = int16_t(words.size());
    a.labelstatus = PlainStatus;
    a.par = std::move(words);
    return a;
}

// One solid colour per portrait, so a single pixel tells which portrait is drawn.
const QRgb Red = qRgb(200, 30, 30), Blue = qRgb(0, 0, 255), Green = qRgb(10, 200, 10);

// After the index is renamed the data file is put aside and its name becomes a folder
// with something in it, so that the second rename fails.
bool BlockNameData(SafePairStep step, const QString &, const QString &grpPath)
{
    if (step == SafePairStep::IndexRenamed) {
        // The old data stays readable under the .aside name, where the test later compares it.
        QFile::rename(grpPath, grpPath + ".aside");
        QDir().mkpath(grpPath + "/blocker");
    }
    return true;
}

class DialogueDialogTest : public TextStateTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        TextStateTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        // File names are appended directly to GamePath, so it must end with the slash.
        GamePath = dir.path() + '/';
        HeadPicFile = QStringLiteral("head.pic");
        NameIdxFile = QStringLiteral("name.idx");
        NameGrpFile = QStringLiteral("name.grp");
        QFile head(GamePath + HeadPicFile);
        ASSERT_TRUE(head.open(QIODevice::WriteOnly));
        // The sizes matter to the pixel checks: portrait 1 is a single pixel, so its neighbour
        // must be background, while portrait 2 is 2 x 2 and also covers pixel (1, 1).
        head.write(picfix::MakeHeadPortraitArchive(
            {picfix::SolidPng(3, 2, Red), picfix::SolidPng(1, 1, Blue), picfix::SolidPng(2, 2, Green)}));
        // Closing flushes the buffered bytes before a dialog reads the archive.
        head.close();
        // Every entry its own colour.
        PaletteCount = 256;
        // Blue wraps at 8 bits: entry 50 is (50, 205, 94), since 350 - 256 = 94. Red alone already
        // tells the entries apart.
        for (int i = 0; i < 256; ++i) {
            PaletteR[size_t(i)] = uint8_t(i);
            PaletteG[size_t(i)] = uint8_t(255 - i);
            PaletteB[size_t(i)] = uint8_t(i * 7);
        }
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            messages << r.text;
            return true;
        };
        // The cast relies on each modal dialog opened in these tests being a ParamDialog. With no
        // answer set the dialog counts as cancelled.
        ModalDialogHook = [this](QDialog &d) { return answer ? answer(static_cast<ParamDialog &>(d)) : 2; };
    }
    void TearDown() override
    {
        // The hooks are globals and two of them capture this fixture, so they must be gone before
        // it is destroyed. SafePairHook is cleared too, in case a test ended before doing so
        // itself.
        ModalDialogHook = nullptr;
        DialogAnswerHook = nullptr;
        SafePairHook = nullptr;
        TextStateTest::TearDown();
    }
    // Each text carries its own number, so a text read back shows which entry it came from.
    static void TenDialogues()
    {
        TalkList.clear();
        for (int i = 0; i < 10; ++i)
            TalkList.push_back(Talk(QStringLiteral("对话%1").arg(i)));
    }
    // Clicking the real button runs the dialog's own handling, and the code it sets is handed back
    // through the hook as the modal result.
    static int Ok(ParamDialog &d)
    {
        d.OkButton()->click();
        return d.result();
    }
    static int Cancel(ParamDialog &d)
    {
        d.CancelButton()->click();
        return d.result();
    }
    template <typename W> static W *Get(ParamDialog &d, const char *name)
    {
        // The check is EXPECT because a fatal ASSERT cannot be used in a function that returns a
        // value.
        W *w = d.findChild<W *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    static QString Text(ParamDialog &d, const char *name) { return Get<QLineEdit>(d, name)->text(); }
    static int Chosen(ParamDialog &d, const char *name) { return Get<QComboBox>(d, name)->currentIndex(); }

    QTemporaryDir dir;
    // Texts pile up over a whole test; a test that counts them after an earlier message clears the
    // list first.
    QStringList messages;
    std::function<int(ParamDialog &)> answer;
};

// The same three buttons in both dialogs, on each one's list and text box.
TEST_F(DialogueDialogTest, DialogueButtonsEditTheListAndStayAfterCancel)
{
    // Both instructions name dialogue 3, code 1 in its word 1 and code 68 in its word 2. The two
    // dialogs also swap Button3 and Button4 between adding and modifying, hence the names per
    // case.
    struct Case {
        std::vector<int16_t> words;
        const char *list, *text, *add, *modify, *remove;
    } cases[] = {
        {{1, 3, 0, 0}, "ComboBox2", "Edit1", "Button4", "Button3", "Button5"},
        {{68, 0, 3, -2, 0, 0, 0, 0}, "ComboBox5", "Edit5", "Button3", "Button4", "Button5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0]);
        TenDialogues();
        Tattrib a = Line(c.words);
        answer = [&c](ParamDialog &d) {
            EXPECT_EQ(Chosen(d, c.list), 3);
            EXPECT_EQ(Text(d, c.text), QStringLiteral("对话3"));
            // Delete takes the last dialogue, whichever is chosen.
            Get<QPushButton>(d, c.remove)->click();
            EXPECT_EQ(TalkList.size(), 9u);
            EXPECT_EQ(Get<QComboBox>(d, c.list)->count(), 9);
            // Row 3 was chosen, but after the deletion the choice moves to the new last row, 9 - 1
            // = 8.
            EXPECT_EQ(Chosen(d, c.list), 8);
            EXPECT_EQ(Text(d, c.text), QStringLiteral("对话8"));
            // Modify changes the chosen row only.
            d.Choose(QString::fromLatin1(c.list), 2);
            d.Type(QString::fromLatin1(c.text), QStringLiteral("改过的对话"));
            Get<QPushButton>(d, c.modify)->click();
            EXPECT_EQ(DecodeTalkText(TalkList[2]), QStringLiteral("改过的对话"));
            // The other eight texts must still match their numbers, which shows that modifying did
            // not shift or overwrite a neighbour.
            for (size_t i = 0; i < TalkList.size(); ++i) {
                if (i != 2) {
                    EXPECT_EQ(DecodeTalkText(TalkList[i]), QStringLiteral("对话%1").arg(i));
                }
            }
            EXPECT_EQ(Get<QComboBox>(d, c.list)->itemText(2), QStringLiteral("2:改过的对话"));
            EXPECT_EQ(Chosen(d, c.list), 2);
            // Add appends the default text and chooses it.
            Get<QPushButton>(d, c.add)->click();
            // Ten again: one deleted, one added, the new one at index 9.
            EXPECT_EQ(TalkList.size(), 10u);
            EXPECT_EQ(DecodeTalkText(TalkList[9]), NewTalkText());
            EXPECT_EQ(Chosen(d, c.list), 9);
            EXPECT_EQ(Text(d, c.text), NewTalkText());
            return Cancel(d);
        };
        EditInstruction(nullptr, &a);
        EXPECT_EQ(a.par, c.words); // Cancel keeps the words...
        EXPECT_EQ(TalkList.size(), 10u); // ...and the list keeps its edits
        EXPECT_EQ(DecodeTalkText(TalkList[2]), QStringLiteral("改过的对话"));

        // The only dialogue is not deleted.
        TalkList = {Talk(QStringLiteral("唯一"))};
        messages.clear();
        answer = [&c](ParamDialog &d) {
            Get<QPushButton>(d, c.remove)->click();
            EXPECT_EQ(Get<QComboBox>(d, c.list)->count(), 1);
            return Cancel(d);
        };
        EditInstruction(nullptr, &a);
        EXPECT_EQ(TalkList.size(), 1u);
        EXPECT_EQ(messages, QStringList{OnlyOneDialogueText()});
    }
}

// A new dialogue's text shows whole in the text box of both dialogs, at the program's font
// and at one half as large again.
TEST_F(DialogueDialogTest, ALineOfDialogueShowsWhole)
{
    const std::pair<std::vector<int16_t>, const char *> cases[] = {{{1, 0, 0, 0}, "Edit1"},
                                                                   {{68, 0, 0, -2, 0, 0, 0, 0}, "Edit5"}};
    for (const auto &[words, text] : cases) {
        SCOPED_TRACE(text);
        TalkList = {Talk(NewTalkText())};
        Tattrib a = Line(words);
        // The name is copied into a new capture because a C++17 lambda cannot capture a structured
        // binding.
        answer = [name = text](ParamDialog &d) {
            QLineEdit *edit = Get<QLineEdit>(d, name);
            EXPECT_EQ(edit->text(), NewTalkText());
            for (const double factor : {1.0, 1.5}) {
                ShowAtScale(d, factor);
                // From its start, as the box shows it once painted.
                edit->home(false);
                edit->repaint();
                // The cursor position hit at the right edge equals the text's length only if the
                // last character lies within the box. A box too narrow gives a smaller position.
                EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->width() - 1, edit->height() / 2)),
                          NewTalkText().size())
                    << factor << ": " << edit->width() << " px";
                d.hide();
            }
            d.setFont(QFont());
            return Cancel(d);
        };
        EditInstruction(nullptr, &a);
    }
}

TEST_F(DialogueDialogTest, EditorDialogueBoxFollowsWhateverTheResult)
{
    EventEditor editor;
    TenDialogues();
    // The box is filled once here, so the equal counts below can come only from a refresh during
    // EditInstruction.
    editor.arrangetalktocombobox();
    for (const int result : {2, 1}) {
        for (const std::vector<int16_t> &words : {std::vector<int16_t>{1, 0, 0, 0}, {68, 0, 0, -2, 0, 0, 0, 0}}) {
            SCOPED_TRACE(words[0] * 10 + result);
            Tattrib a = Line(words);
            answer = [result](ParamDialog &d) {
                // The adding button is Button3 in the dialog of code 68 and Button4 in that of
                // code 1.
                Get<QPushButton>(d, d.Table().name == QLatin1String("NewDialogueDialog") ? "Button3" : "Button4")
                    ->click();
                return result == 1 ? Ok(d) : Cancel(d);
            };
            EditInstruction(&editor, &a);
            EXPECT_EQ(editor.ComboBox1->count(), int(TalkList.size()));
        }
    }
    // Ten at the start plus one for each of the four runs, two results times two instructions; the
    // cancelled runs count as well.
    EXPECT_EQ(TalkList.size(), 14u);
}

TEST_F(DialogueDialogTest, NewDialogueFillsItselfFromTheWords)
{
    NameList.clear();
    for (int i = 0; i < 6; ++i)
        NameList.push_back(Talk(QStringLiteral("名字%1").arg(i)));
    // Entry 0 of the names is the default, so name n stands at entry n + 1 and 4 gives 5, while
    // both -2 and -1 show entry 0. The colour word splits into bytes: 7941 = 31 x 256 + 5 gives
    // foreground 5 and background 31, and -1 is 0xFFFF, so 255 in both.
    struct Case {
        int16_t name, colour;
        int nameEntry;
        const char *foreground, *background;
    } cases[] = {
        {-2, 7941, 0, "5", "31"},
        {-1, -1, 0, "255", "255"},
        {4, 0, 5, "0", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tattrib a = Line({68, 1, 2, c.name, 1, 0, c.colour, 9});
        answer = [&c](ParamDialog &d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("新对话"));
            auto *portraits = Get<QComboBox>(d, "ComboBox1");
            EXPECT_EQ(portraits->count(), 3);
            EXPECT_EQ(portraits->currentIndex(), 1);
            auto *portrait = Get<PortraitView>(d, "Image1");
            EXPECT_EQ(portrait->Shown().pixel(0, 0), Blue);
            // Pixel (1, 0) lies outside the 1 x 1 portrait and must be blank.
            EXPECT_EQ(portrait->Shown().pixel(1, 0), qRgb(255, 255, 255));
            auto *names = Get<QComboBox>(d, "ComboBox2");
            // Six names and the default entry in front of them.
            EXPECT_EQ(names->count(), 7);
            EXPECT_EQ(names->itemText(0), QStringLiteral("-2默认值"));
            EXPECT_EQ(names->currentIndex(), c.nameEntry);
            EXPECT_EQ(Chosen(d, "ComboBox5"), 2);
            EXPECT_EQ(Text(d, "Edit5"), QStringLiteral("请*多*指教"));
            EXPECT_EQ(Chosen(d, "ComboBox3"), 1);
            EXPECT_EQ(Chosen(d, "ComboBox4"), 0);
            EXPECT_EQ(Text(d, "Edit3"), QString::number(c.colour));
            EXPECT_EQ(Text(d, "Edit1"), QString::fromLatin1(c.foreground));
            EXPECT_EQ(Text(d, "Edit2"), QString::fromLatin1(c.background));
            EXPECT_EQ(Get<ColourSwatch>(d, "Image3")->Entry(), QString::fromLatin1(c.foreground).toInt());
            EXPECT_EQ(Get<ColourSwatch>(d, "Image4")->Entry(), QString::fromLatin1(c.background).toInt());
            EXPECT_EQ(Text(d, "Edit4"), QStringLiteral("9"));
            auto *nameList = Get<QListWidget>(d, "ListBox1");
            EXPECT_EQ(nameList->count(), 6);
            // The name list for editing starts with no row, although the name choice above it is
            // preselected.
            EXPECT_EQ(nameList->currentRow(), -1);
            // Another portrait is drawn as it is chosen.
            d.Choose(QStringLiteral("ComboBox1"), 2);
            EXPECT_EQ(portrait->Shown().pixel(1, 1), Green);
            return Cancel(d);
        };
        EditInstruction(nullptr, &a);
    }
}

// A FIFO at the head portraits' name: the dialog opens at once, with no
// portraits, and says once what stands there.
TEST_F(DialogueDialogTest, AFifoAtTheHeadPortraitsNameIsNamedAndNotWaitedFor)
{
    HeadPicFile = QStringLiteral("fifo.pic");
    const QString fifo = GamePath + HeadPicFile;
    // Opening a named pipe for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    Tattrib a = Line({68, 1, 2, -2, 1, 0, 7941, 9});
    QElapsedTimer took;
    took.start();
    answer = [](ParamDialog &d) {
        EXPECT_EQ(Get<QComboBox>(d, "ComboBox1")->count(), 0);
        EXPECT_TRUE(Get<PortraitView>(d, "Image1")->Shown().pixelColor(0, 0) == Qt::white);
        return Cancel(d);
    };
    EditInstruction(nullptr, &a);
    // A bound of one second is enough to tell an immediate return from a wait for a writer.
    EXPECT_LT(took.elapsed(), 1000);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(fifo) && messages[0].contains(QStringLiteral("命名管道")))
        << messages[0].toStdString();
}

TEST_F(DialogueDialogTest, UntouchedOkKeepsWordsTheListsCannotShow)
{
    // No archive: no portraits; a dialogue beyond the list; a name word of -1.
    HeadPicFile = QStringLiteral("none.pic");
    // Portrait 6 and dialogue 50 have no entry to select, and -1 shows the same entry as -2.
    // Writing back from what the lists show would therefore lose all three words; they must
    // survive because no control was touched.
    const std::vector<int16_t> words = {68, 6, 50, -1, 1, 1, -14321, 3};
    Tattrib a = Line(words);
    answer = [](ParamDialog &d) {
        EXPECT_EQ(Get<QComboBox>(d, "ComboBox1")->count(), 0);
        EXPECT_TRUE(Get<PortraitView>(d, "Image1")->Shown().pixelColor(0, 0) == Qt::white);
        EXPECT_EQ(Chosen(d, "ComboBox5"), -1);
        EXPECT_EQ(Chosen(d, "ComboBox2"), 0);
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, words);
    // Adding a name refills the names offered but leaves the name word alone.
    answer = [](ParamDialog &d) {
        d.findChild<QLineEdit *>(QStringLiteral("Edit6"))->setText(QStringLiteral("新人"));
        Get<QPushButton>(d, "Button6")->click();
        // The default entry, the two names already present and the new one. Refilling keeps entry
        // 0 chosen without counting as a choice, so the word stays -1 and is not turned into -2.
        EXPECT_EQ(Get<QComboBox>(d, "ComboBox2")->count(), 4);
        EXPECT_EQ(Chosen(d, "ComboBox2"), 0);
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, words);
    // A choice made writes its word.
    answer = [](ParamDialog &d) {
        // Entry 2 is name 1, because of the default in front, while the dialogue list has no such
        // offset, so entry 1 is dialogue 1. Both words end up as 1.
        d.Choose(QStringLiteral("ComboBox2"), 2);
        d.Choose(QStringLiteral("ComboBox5"), 1);
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par[3], 1);
    EXPECT_EQ(a.par[2], 1);
}

TEST_F(DialogueDialogTest, NameButtonsAndTheSafeSave)
{
    TalkInvert = 0;
    // The lengths include an empty entry and one of -1 whose bytes must not be written.
    NameList = {{4, QByteArray("\x00\x61\x61\x00", 4)}, {0, QByteArray()}, {6, QByteArray("aaaaaa")},
                {-1, QByteArray("zz")}};
    Tattrib a = Line({68, 0, 0, 1, 0, 0, 0, 0});
    answer = [this](ParamDialog &d) {
        auto *list = Get<QListWidget>(d, "ListBox1");
        auto *text = Get<QLineEdit>(d, "Edit6");
        Get<QPushButton>(d, "Button8")->click();
        EXPECT_EQ(messages, QStringList{QStringLiteral("保存成功！")});
        // The index holds the end of each entry as a 32-bit little-endian number: 4, then 4 for
        // the empty one, 4 + 6 = 10, and 10 again because the length -1 adds nothing.
        EXPECT_EQ(FileBytes(dir.filePath("name.idx")), QByteArray("\x04\0\0\0\x04\0\0\0\x0A\0\0\0\x0A\0\0\0", 16));
        // Each 0x61 is stored as its complement 0x9E, while zero bytes stay zero. The "zz" of the
        // last entry is absent.
        EXPECT_EQ(FileBytes(dir.filePath("name.grp")), QByteArray("\x00\x9E\x9E\x00\x9E\x9E\x9E\x9E\x9E\x9E", 10));

        // Add and modify keep ComboBox2's choice (name 1) and follow in its entries.
        text->setText(QStringLiteral("掌柜"));
        Get<QPushButton>(d, "Button6")->click();
        EXPECT_EQ(NameList.size(), 5u);
        EXPECT_EQ(list->currentRow(), 4);
        // Name 4 is entry 5 here, one further than its row in ListBox1.
        EXPECT_EQ(Get<QComboBox>(d, "ComboBox2")->itemText(5), QStringLiteral("4:掌柜"));
        EXPECT_EQ(Chosen(d, "ComboBox2"), 2);
        list->setCurrentRow(2);
        // Choosing a row loads its text into the box, from where Button7 writes it back to that
        // row.
        EXPECT_EQ(text->text(), QStringLiteral("aaaaaa"));
        text->setText(QStringLiteral("小二"));
        Get<QPushButton>(d, "Button7")->click();
        EXPECT_EQ(DecodeTalkText(NameList[2]), QStringLiteral("小二"));
        EXPECT_EQ(list->currentRow(), 2);
        EXPECT_EQ(list->item(2)->text(), QStringLiteral("2:小二"));
        EXPECT_EQ(Get<QComboBox>(d, "ComboBox2")->itemText(3), QStringLiteral("2:小二"));
        EXPECT_EQ(Chosen(d, "ComboBox2"), 2);

        // The data file's rename fails after the index's: the old index comes back and
        // the failure is shown.
        const QByteArray oldIdx = FileBytes(dir.filePath("name.idx"));
        const QByteArray oldGrp = FileBytes(dir.filePath("name.grp"));
        SafePairHook = BlockNameData;
        messages.clear();
        Get<QPushButton>(d, "Button8")->click();
        // The hook is removed at once so that it affects this one save only.
        SafePairHook = nullptr;
        EXPECT_EQ(FileBytes(dir.filePath("name.idx")), oldIdx);
        EXPECT_EQ(FileBytes(dir.filePath("name.grp.aside")), oldGrp);
        EXPECT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.value(0).startsWith(QStringLiteral("保存失败！"))) << messages.value(0).toStdString();
        EXPECT_TRUE(messages.value(0).contains(QStringLiteral("name.grp")));
        return Cancel(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(NameList.size(), 5u); // Cancel does not undo the names
}

TEST_F(DialogueDialogTest, NamesWhoseBytesCannotBeKeptAreNamed)
{
    TalkInvert = 0;
    // The byte 0x61 was saved without complaint in the test above, so it is 0xFF that cannot be
    // kept. Its complement would be 0x00, the value that zero bytes already have.
    NameList = {{2, QByteArray("\x61\xFF", 2)}};
    Tattrib a = Line({68, 0, 0, 0, 0, 0, 0, 0});
    answer = [](ParamDialog &d) {
        Get<QPushButton>(d, "Button8")->click();
        return Cancel(d);
    };
    EditInstruction(nullptr, &a);
    ASSERT_EQ(messages.size(), 2);
    // The save itself succeeds and reports so first; the warning that names entry 0 comes second.
    EXPECT_EQ(messages[0], QStringLiteral("保存成功！"));
    EXPECT_EQ(messages[1], UnkeptTalkWarning({0}));
}

void Press(QWidget *grid, QPointF at)
{
    // The event is sent straight to the widget and handled before sendEvent returns, so callers
    // can check the result on the next line. No window system clips it either, so points outside
    // the grid can be pressed as well.
    QMouseEvent press(QEvent::MouseButtonPress, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid, &press);
}

// Hits and cells agree in logical pixels at scale 1 and 2.
TEST_F(DialogueDialogTest, PickerHitsTheCellItDraws)
{
    ColourPicker picker({"Image1", "Image2", "Image3"});
    int word = 0;
    QObject::connect(&picker, &ColourPicker::wordPicked, [&word](int w) { word = w; });
    struct Hit {
        QPointF at;
        int index;
    } hits[] = {{{30, 40}, 50}, {{191, 191}, 255}, {{0, 0}, 0}, {{11.5, 12}, 16}, {{-3, 500}, 240}};
    for (const qreal scale : {1.0, 2.0}) {
        QImage drawn(int(PaletteGridSize * scale), int(PaletteGridSize * scale), QImage::Format_RGB32);
        // With the ratio set, the grid still paints in logical pixels; at scale 2 the image has
        // 384 pixels a side.
        drawn.setDevicePixelRatio(scale);
        drawn.fill(Qt::white);
        picker.Grid()->render(&drawn);
        for (const Hit &h : hits) {
            SCOPED_TRACE(h.index + 1000 * int(scale));
            EXPECT_EQ(PaletteIndexAt(int(h.at.x()), int(h.at.y())), h.index);
            // Background 0 makes the picked word equal to the bare index, which the check of word
            // relies on.
            picker.ShowIndexes(0, 0);
            Press(picker.Grid(), h.at);
            EXPECT_EQ(picker.Foreground(), h.index);
            EXPECT_EQ(word, h.index);
            // The sample point is in device pixels and is clamped as the hit is: (-3, 500) at
            // scale 1 reads pixel (0, 191), inside cell 240.
            const int x = std::clamp(int(h.at.x() * scale), 0, drawn.width() - 1);
            const int y = std::clamp(int(h.at.y() * scale), 0, drawn.height() - 1);
            EXPECT_EQ(drawn.pixel(x, y), qRgb(h.index, 255 - h.index, (h.index * 7) & 255));
        }
    }
    // The radio group chooses the field; the word is background x 256 + foreground.
    picker.ShowIndexes(5, 0);
    // Item 1 directs the picks to the background, and the choice persists through the later
    // ShowIndexes.
    picker.Choice()->Item(1)->click();
    picker.Pick(31);
    EXPECT_EQ(word, 7941);
    picker.ShowIndexes(15, 0);
    picker.Pick(200);
    // 200 x 256 + 15 = 51215 exceeds int16_t and wraps by 65536 to -14321; splitting the negative
    // word must still give 15 and 200.
    EXPECT_EQ(word, -14321);
    EXPECT_EQ(ColourWord(15, 200), -14321);
    EXPECT_EQ(ColourForeground(-14321), 15);
    EXPECT_EQ(ColourBackground(-14321), 200);
}

TEST_F(DialogueDialogTest, GridsPaintTheLoadedPaletteOrAllCells)
{
    // The subtitle dialog of code 70 draws 256 cells whatever PaletteCount says. The other two
    // draw as many cells as are loaded, so none when the count is 0.
    struct Case {
        std::vector<int16_t> words;
        const char *grid;
        bool allCells;
    } cases[] = {
        {{68, 0, 0, 0, 0, 0, 7941, 0}, "Image2", false},
        {{70, 0, 7941}, "Image1", true},
        {{50, 33, 0, 0, 0, 0, 7941}, "Image1", false},
    };
    for (const int count : {0, 256}) {
        PaletteCount = count;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.words[0] << " palette " << count);
            Tattrib a = Line(c.words);
            answer = [&c, count](ParamDialog &d) {
                // Instruction 50 opens the sub-code picker first, so the hook runs twice. OK
                // passes the sub-code on unchanged, and the second call gets the colour dialog.
                if (d.Table().name == SubCodePickerTable().name)
                    return Ok(d);
                auto *grid = Get<PaletteGrid>(d, c.grid);
                EXPECT_EQ(grid->Cells(), c.allCells ? 256 : count);
                // The grid keeps its size even when it has no cells to draw.
                EXPECT_EQ(grid->size(), QSize(192, 192));
                EXPECT_EQ(Text(d, "Edit1"), QStringLiteral("5"));
                EXPECT_EQ(Text(d, "Edit2"), QStringLiteral("31"));
                return Cancel(d);
            };
            EditInstruction(nullptr, &a);
        }
    }
}

TEST_F(DialogueDialogTest, SubtitlePicksWriteTheWord)
{
    Tattrib a = Line({70, 1, -1});
    answer = [](ParamDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("显示字幕"));
        EXPECT_EQ(Text(d, "Edit1"), QStringLiteral("255"));
        EXPECT_EQ(Text(d, "Edit2"), QStringLiteral("255"));
        EXPECT_TRUE(Get<QLineEdit>(d, "Edit3")->isReadOnly());
        EXPECT_EQ(Chosen(d, "ComboBox1"), 1);
        Press(Get<PaletteGrid>(d, "Image1"), {30, 40});
        // The press hits cell 50 and changes the foreground only: 255 x 256 + 50 = 65330, stored
        // as -206.
        EXPECT_EQ(Text(d, "Edit3"), QString::number(ColourWord(50, 255)));
        EXPECT_EQ(Get<ColourSwatch>(d, "Image2")->Entry(), 50);
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{70, 1, ColourWord(50, 255)}));
    // An untouched OK keeps a dialogue number beyond the list.
    Tattrib beyond = Line({70, 40, 12});
    answer = Ok;
    EditInstruction(nullptr, &beyond);
    // Dialogue 40 and the colour word 12 both stay as they were, since nothing was chosen.
    EXPECT_EQ(beyond.par, (std::vector<int16_t>{70, 40, 12}));
}

// "显示字符串" of 50.33 and 50.36: the boxes and the index fields from the flag word; a
// pick writes the word only while the colour is a constant, and while it names a
// variable the word box takes the variable's number.
TEST_F(DialogueDialogTest, ColouredStringPicksOnlyAConstantColour)
{
    // Bit 0 of the flag word ticks the x box, bit 1 the y box, and bit 2 makes the colour a
    // variable. So flags 4 with colour 12 means variable 12, and the index fields show 0 instead
    // of splitting 12 into colours.
    struct Case {
        int16_t sub, flags, colour;
        int foreground, background;
        bool x, y, variable;
    } cases[] = {
        {33, 4, 12, 0, 0, false, false, true},
        {36, 0, 7941, 5, 31, false, false, false},
        {33, 3, -14321, 15, 200, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "50." << c.sub << " flags " << c.flags);
        Tattrib a = Line({50, c.sub, c.flags, 7, 20, 30, c.colour});
        answer = [&c](ParamDialog &d) {
            if (d.Table().name == SubCodePickerTable().name)
                return Ok(d);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("显示字符串"));
            EXPECT_EQ(Text(d, "Edit4"), QStringLiteral("7"));
            EXPECT_EQ(Text(d, "Edit5"), QStringLiteral("20"));
            EXPECT_EQ(Text(d, "Edit6"), QStringLiteral("30"));
            EXPECT_EQ(Text(d, "Edit3"), QString::number(c.colour));
            EXPECT_EQ(Text(d, "Edit1"), QString::number(c.foreground));
            EXPECT_EQ(Text(d, "Edit2"), QString::number(c.background));
            EXPECT_EQ(Get<ColourSwatch>(d, "Image2")->Entry(), c.foreground);
            EXPECT_EQ(Get<ColourSwatch>(d, "Image3")->Entry(), c.background);
            EXPECT_EQ(Get<QCheckBox>(d, "CheckBox1")->isChecked(), c.x);
            EXPECT_EQ(Get<QCheckBox>(d, "CheckBox2")->isChecked(), c.y);
            EXPECT_EQ(Get<QCheckBox>(d, "CheckBox3")->isChecked(), c.variable);
            EXPECT_EQ(Get<QLineEdit>(d, "Edit3")->isReadOnly(), !c.variable);
            Get<RadioGroup>(d, "RadioGroup1")->Item(0)->click();
            // For a constant colour this picks foreground 50; for a variable the same press must
            // leave the field at 0.
            Press(Get<PaletteGrid>(d, "Image1"), {30, 40});
            EXPECT_EQ(Text(d, "Edit1"), QString::number(c.variable ? 0 : 50));
            return Ok(d);
        };
        EditInstruction(nullptr, &a);
        // The background survives the pick: 7941 becomes 31 x 256 + 50 = 7986, and -14321 becomes
        // -14286. The variable case keeps 12, and the flag word is unchanged in all three.
        EXPECT_EQ(a.par, (std::vector<int16_t>{50, c.sub, c.flags, 7, 20, 30,
                                               c.variable ? c.colour : ColourWord(50, c.background)}));
    }
    // Ticking the box: the index fields show no colour and the word box takes a
    // variable number; cleared again, the fields follow the word.
    Tattrib a = Line({50, 33, 0, 7, 20, 30, 7941});
    answer = [](ParamDialog &d) {
        if (d.Table().name == SubCodePickerTable().name)
            return Ok(d);
        Get<QCheckBox>(d, "CheckBox3")->click();
        EXPECT_EQ(Text(d, "Edit1"), QStringLiteral("0"));
        EXPECT_FALSE(Get<QLineEdit>(d, "Edit3")->isReadOnly());
        d.Type(QStringLiteral("Edit3"), QStringLiteral("300"));
        Get<QCheckBox>(d, "CheckBox3")->click();
        // With the box cleared, the typed 300 is read as a colour word again: 1 x 256 + 44 gives
        // foreground 44 and background 1.
        EXPECT_EQ(Text(d, "Edit1"), QStringLiteral("44"));
        EXPECT_EQ(Text(d, "Edit2"), QStringLiteral("1"));
        EXPECT_TRUE(Get<QLineEdit>(d, "Edit3")->isReadOnly());
        // Ticked a third time, the box ends up set: the flag word becomes 4, and 300 is written as
        // the variable's number.
        Get<QCheckBox>(d, "CheckBox3")->click();
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{50, 33, 4, 7, 20, 30, 300}));
}

} // namespace
