// The remake-list editor, headless, on a demo-like game folder: the four
// lists read (cleared first, short and long files), shown and changed through
// the window's controls, saved byte for byte to the files read at opening,
// the four saved as one set (a failing file, or one another program changed,
// and none is written), combos without R types, and the window's slot in the
// editor registry.
#include "records_test_util.h"

#include "records/reditmodel.h"
#include "records/remakelists.h"
#include "records/ui/remakelisteditor.h"
#include "shell/registry.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <functional>

#include <sys/stat.h>

using namespace recordstest;

namespace {

QByteArray Le16(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(char(uint16_t(v) & 0xff));
        bytes.append(char(uint16_t(v) >> 8));
    }
    return bytes;
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void Flush()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class RemakeListTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        MakeGameFolder(dir);
        LeaveFile = QStringLiteral("list\\Leave.dat");
        EffectFile = QStringLiteral("list\\effect.dat");
        MatchFile = QStringLiteral("list\\match.dat");
        ExpFile = QStringLiteral("list\\exp.dat");
        ASSERT_TRUE(QDir().mkpath(Path("list")));
        // Leave: 10 bytes, entries 0 to 4. Effect: two bytes past its 400. Match: entry 0
        // has no weapon (-1). Exp missing.
        WriteBytes(Path("list/leave.dat"), Le16({3, 1, 4, 1, 5}));
        QByteArray effect(402, '\0');
        effect.replace(0, 4, Le16({12, 34}));
        effect.replace(398, 4, Le16({199, 77}));
        WriteBytes(Path("list/effect.dat"), effect);
        WriteBytes(Path("list/match.dat"), Le16({-1, 2, 30, 7, 8, -9}));
        // What an earlier opening left in the lists does not survive the next reading.
        LeaveList.fill(99);
        ExpList.fill(-5);
    }
    void TearDown() override
    {
        delete form.data();
        Flush();
    }
    QString Path(const char *name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    void Open()
    {
        form = new RemakeListEditor;
        form->show();
        Flush();
    }

    QTemporaryDir dir;
    QPointer<RemakeListEditor> form;
    DialogRecorder boxes;
};

} // namespace

TEST(RemakeListValues, EditTextsStoreTheirLowSixteenBitsAndNonNumbersZero)
{
    const std::pair<const char *, int> cases[] = {
        {"70000", 4464}, {"-1", -1}, {"65535", -1}, {"32768", -32768}, {" 12 ", 12},
        {"", 0},         {"abc", 0}, {"1.5", 0},    {"$10", 0},        {"99999999999999999999", 0},
    };
    for (const auto &[text, stored] : cases)
        EXPECT_EQ(RemakeEditValue(QString::fromLatin1(text)), stored) << text;
    for (RemakeList list : RemakeListOrder)
        EXPECT_EQ(RemakeListData(list).size(), RemakeListBytes(list));
}

TEST_F(RemakeListTest, OpensWithEveryControlAndTheListsAsTheirFilesHoldThem)
{
    Open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("复刻版列表文件编辑"));
    const std::pair<const char *, const char *> labels[] = {
        {"Label1", "离队列表"},
        {"Label3", "效果列表"},
        {"Label5", "武器武功配合列表"},
        {"Label7", "升级经验列表"},
        {"Label9", "队员"},
        {"Label10", "帧数"},
        {"Label11", "武器"},
        {"Label12", "武功"},
        {"Label13", "加成"},
        {"Label14", "经验"},
        {"Label2", "0"},
        {"Label4", "0"},
        {"Label6", "0"},
        {"Label8", "0"},
    };
    for (const auto &[name, caption] : labels) {
        auto *label = form->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromUtf8(caption)) << name;
    }
    EXPECT_EQ(form->Button1->text(), QStringLiteral("保存"));
    EXPECT_EQ(form->Button2->text(), QStringLiteral("关闭"));
    const std::pair<QScrollBar *, int> bars[] = {
        {form->ScrollBar1, 99}, {form->ScrollBar2, 199}, {form->ScrollBar3, 99}, {form->ScrollBar4, 99}};
    for (const auto &[bar, last] : bars) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), last);
    }
    for (QComboBox *combo : {form->ComboBox1, form->ComboBox2, form->ComboBox3})
        EXPECT_FALSE(combo->isEditable());

    // Entry i of a combo is record i, captioned as the record editor captions it.
    const std::pair<QComboBox *, int> combos[] = {
        {form->ComboBox1, 1}, {form->ComboBox2, 2}, {form->ComboBox3, 4}};
    for (const auto &[combo, type] : combos) {
        ASSERT_EQ(combo->count(), BaseRFile.Rtype[size_t(type)].datanum) << type;
        EXPECT_EQ(combo->itemText(3), RecordCaption(BaseRFile, type, 3));
        EXPECT_TRUE(combo->itemText(3).startsWith(QStringLiteral("3")));
        EXPECT_GT(combo->itemText(3).size(), 1);
    }

    // What the files hold against their lists is said once, before any edit: the short
    // and the missing ones read as zeros, the long one's excess is kept for the save.
    ASSERT_EQ(boxes.asked.size(), 1u);
    const QString said = boxes.asked[0].text;
    EXPECT_TRUE(said.startsWith(RemakeReadProblemsText + QLatin1Char('\n'))) << said.toStdString();
    for (const char *line : {"leave.dat：文件长 10 字节，少于应有的 200 字节，缺少的 190 字节按 0 读取",
                             "effect.dat：文件长 402 字节，多于应有的 400 字节，多出的 2 字节保存时原样保留",
                             "match.dat：文件长 12 字节，少于应有的 600 字节，缺少的 588 字节按 0 读取",
                             "exp.dat：文件不存在，列表按 0 读取，保存时新建"})
        EXPECT_TRUE(said.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(said.contains(QDir::toNativeSeparators(Path("list/leave.dat")))) << "the whole path";

    // Cleared, then filled from the front.
    const int16_t leave[6] = {3, 1, 4, 1, 5, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(LeaveList[size_t(i)], leave[i]) << i;
    EXPECT_EQ(LeaveList[99], 0);
    EXPECT_EQ(ExpList[0], 0);
    EXPECT_EQ(EffectList[1], 34);
    EXPECT_EQ(EffectList[199], 199);
    EXPECT_EQ(MatchList[1].weapon, 7);
    EXPECT_EQ(MatchList[1].bonus, -9);

    // Entry 0 shown; a weapon of -1 shows the first weapon but stays -1.
    EXPECT_EQ(form->ComboBox1->currentIndex(), 3);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("12"));
    EXPECT_EQ(form->ComboBox2->currentIndex(), 0);
    EXPECT_EQ(form->ComboBox3->currentIndex(), 2);
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("30"));
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("0"));
    EXPECT_EQ(MatchList[0].weapon, -1);
    EXPECT_FALSE(form->HasUnsavedEdits());

    // The last entries; a number without a record leaves the combo without a selection.
    form->ScrollBar2->setValue(199);
    EXPECT_EQ(form->Label4->text(), QStringLiteral("199"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("199"));
    LeaveList[99] = 30000;
    form->ScrollBar1->setValue(99);
    EXPECT_EQ(form->Label2->text(), QStringLiteral("99"));
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(LeaveList[99], 30000);
    form->ScrollBar3->setValue(1);
    EXPECT_EQ(form->ComboBox2->currentIndex(), 7);
    EXPECT_EQ(form->ComboBox3->currentIndex(), 8);
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("-9"));
    EXPECT_FALSE(form->HasUnsavedEdits());
    EXPECT_EQ(boxes.asked.size(), 1u);

    // At the smallest window size "加成" still shows "-32768" whole, at two fonts.
    for (int points : {9, 15}) {
        QFont font = form->font();
        font.setPointSize(points);
        form->setFont(font);
        form->resize(1, 1);
        Flush();
        const QFontMetrics fm(form->Edit2->font());
        // What the box's width hint holds beyond its 17 characters of 'x': frame and margins.
        const int chrome = form->Edit2->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
        EXPECT_GE(form->Edit2->width(), fm.horizontalAdvance(QStringLiteral("-32768")) + chrome + 1) << points;
    }
}

TEST_F(RemakeListTest, EditsAreStoredAndSaveWritesTheFourFilesReadAtOpening)
{
    Open();
    form->Edit1->setText(QStringLiteral("70000"));
    EXPECT_EQ(EffectList[0], 4464);
    EXPECT_TRUE(form->HasUnsavedEdits());
    form->ScrollBar4->setValue(5);
    form->Edit3->setText(QStringLiteral("1200"));
    form->Edit3->clear();
    EXPECT_EQ(ExpList[5], 0);
    form->Edit3->setText(QStringLiteral("1200"));
    form->ScrollBar4->setValue(6);
    form->Edit3->setText(QStringLiteral("x"));
    EXPECT_EQ(ExpList[6], 0);
    // Choosing stores the entry's index for the shown position; weapon 0 of entry 0
    // is only stored once the user chooses it.
    form->ScrollBar1->setValue(7);
    form->ComboBox1->activated(5);
    EXPECT_EQ(LeaveList[7], 5);
    form->ScrollBar3->setValue(1);
    form->ComboBox3->activated(9);
    form->Edit2->setText(QStringLiteral("-2"));
    EXPECT_EQ(MatchList[1].skill, 9);
    EXPECT_EQ(MatchList[1].bonus, -2);
    EXPECT_EQ(MatchList[0].weapon, -1);

    // A later change of the configured names does not redirect the save.
    const QString otherGame = LeaveFile;
    LeaveFile = QStringLiteral("other.dat");
    form->Button1->click();
    LeaveFile = otherGame;
    EXPECT_EQ(boxes.asked.size(), 1u); // only what the opening said
    EXPECT_FALSE(form->HasUnsavedEdits());
    EXPECT_FALSE(QFile::exists(Path("other.dat")));

    const QByteArray leave = FileBytes(Path("list/leave.dat"));
    ASSERT_EQ(leave.size(), 200);
    EXPECT_EQ(leave.left(16), Le16({3, 1, 4, 1, 5, 0, 0, 5}));
    // The bytes past the effect list go back after it unchanged.
    const QByteArray effect = FileBytes(Path("list/effect.dat"));
    ASSERT_EQ(effect.size(), 402);
    EXPECT_EQ(effect.left(4), Le16({4464, 34}));
    EXPECT_EQ(effect.right(4), Le16({199, 77}));
    const QByteArray match = FileBytes(Path("list/match.dat"));
    ASSERT_EQ(match.size(), 600);
    EXPECT_EQ(match.left(12), Le16({-1, 2, 30, 7, 9, -2}));
    // The Exp file did not exist: the save makes it, under the configured name.
    const QByteArray exp = FileBytes(Path("list/exp.dat"));
    ASSERT_EQ(exp.size(), 200);
    EXPECT_EQ(exp.mid(10, 4), Le16({1200, 0}));

    // The lists outlive the window and are read again at the next opening.
    EXPECT_TRUE(form->close());
    delete form.data();
    EffectList.fill(1);
    Open();
    EXPECT_EQ(EffectList[0], 4464);
    EXPECT_EQ(EffectList[1], 34);
}

// The four files are one set: one that cannot be written is reported, and
// none of them is written.
TEST_F(RemakeListTest, AFileThatCannotBeWrittenIsReportedAndNoneIsWritten)
{
    // The effect file is not there, and cannot be made: its folder is a file.
    EffectFile = QStringLiteral("list\\leave.dat\\effect.dat");
    const QByteArray match = FileBytes(Path("list/match.dat"));
    Open();
    const size_t opening = boxes.asked.size();
    form->Edit3->setText(QStringLiteral("8"));
    form->Button1->click();
    ASSERT_EQ(boxes.asked.size(), opening + 1);
    EXPECT_TRUE(boxes.asked.back().text.startsWith(RemakeSaveFailedText));
    EXPECT_TRUE(boxes.asked.back().text.contains(QStringLiteral("effect.dat")));
    EXPECT_FALSE(QFile::exists(Path("list/exp.dat")));
    EXPECT_EQ(FileBytes(Path("list/match.dat")), match);
    EXPECT_EQ(QDir(Path("list")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"effect.dat", "leave.dat", "match.dat"}));
    // The edits are not on disk: closing still asks.
    EXPECT_TRUE(form->HasUnsavedEdits());
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(boxes.asked.size(), opening + 2);
}

// A change another program made to any one of the four since they were
// read, found by the save once it holds their locks, writes none of them;
// the save names that file alone, and once it is taken as known all four
// are written.
TEST_F(RemakeListTest, AChangeFoundAtAnyOfTheFourWritesNone)
{
    WriteBytes(Path("list/exp.dat"), Le16({1}));
    const TRemakeListFiles files = RemakeListFiles();
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ReadRemakeLists(files);
        ExpList[0] = int16_t(100 + k);
        SafeExpectedFiles expected;
        std::vector<QByteArray> before;
        for (const QString &path : files.path) {
            expected.Expect(path, TFileStamp::WithContent(path));
            before.push_back(FileBytes(path));
        }
        before[k] = Le16({int(k), 7});
        ASSERT_TRUE(RenameOverAsAnotherProgram(files.path[k], before[k]));
        const SafeExpectedScope scope(&expected);
        QStringList written;
        EXPECT_FALSE(SaveRemakeLists(files, &written).isEmpty());
        EXPECT_TRUE(written.isEmpty());
        ASSERT_EQ(expected.Found().size(), 1u);
        EXPECT_EQ(expected.Found()[0].path, files.path[k]);
        for (size_t f = 0; f < 4; ++f)
            EXPECT_EQ(FileBytes(files.path[f]), before[f]) << f;
        expected.AcceptFound();
        EXPECT_TRUE(SaveRemakeLists(files, &written).isEmpty());
        EXPECT_EQ(written.size(), 4);
        EXPECT_EQ(FileBytes(files.path[3]).left(2), Le16({int(100 + k)}));
    }
}

// One list file (Exp, 200 bytes of list) as another tool or a mod left it: read,
// one value edited, saved. Every byte the file held is still there after the
// save, what differs from the list's length is said, and a file that stands
// there but cannot be read leaves nothing that may be saved over it.
TEST_F(RemakeListTest, EachFileCutGrownOrInTheWayIsSaidAndKeepsItsBytes)
{
    // The Match file grown to 800 bytes and not edited: it comes back whole.
    QByteArray match(800, '\0');
    for (int i = 0; i < match.size(); ++i)
        match[i] = char(i * 3);
    WriteBytes(Path("list/match.dat"), match);
    const QString exp = Path("list/exp.dat");
    QByteArray grown(400, '\0');
    for (int i = 0; i < grown.size(); ++i)
        grown[i] = char(i + 1);
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *said;  // the Exp file's line, after its path; empty: refused
        QByteArray saved;  // the Exp file after the save, its value 0 set to 9
    };
    const Case cases[] = {
        {"cut inside a value", [&] { WriteBytes(exp, grown.left(11)); },
         "：文件长 11 字节，少于应有的 200 字节，缺少的 189 字节按 0 读取",
         Le16({9}) + grown.mid(2, 9) + QByteArray(189, '\0')},
        {"cut to nothing", [&] { WriteBytes(exp, QByteArray()); },
         "：文件长 0 字节，少于应有的 200 字节，缺少的 200 字节按 0 读取", Le16({9}) + QByteArray(198, '\0')},
        {"grown past its list", [&] { WriteBytes(exp, grown); },
         "：文件长 400 字节，多于应有的 200 字节，多出的 200 字节保存时原样保留", Le16({9}) + grown.mid(2)},
        {"not there", [] {}, "：文件不存在，列表按 0 读取，保存时新建", Le16({9}) + QByteArray(198, '\0')},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(exp)); }, "", {}},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(exp).constData(), 0600), 0); }, "", {}},
        {"larger than any list file", [&] { WriteBytes(exp, QByteArray(MaxRemakeListFileBytes + 1, '\1')); }, "", {}},
    };
    const TRemakeListFiles files = RemakeListFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(exp);
        QDir(exp).removeRecursively();
        c.make();
        const TRemakeListsRead read = ReadRemakeLists(files);
        const QString line = QDir::toNativeSeparators(exp) + QString::fromUtf8(c.said);
        if (c.saved.isEmpty()) {
            // Refused: the reason names the file, and the window saves nothing.
            EXPECT_TRUE(read.failure.contains(QDir::toNativeSeparators(exp))) << read.failure.toStdString();
            continue;
        }
        EXPECT_TRUE(read.failure.isEmpty()) << read.failure.toStdString();
        EXPECT_TRUE(ProblemTexts(read.problems).contains(line)) << ProblemTexts(read.problems).join('\n').toStdString();
        ExpList[0] = 9;
        ASSERT_TRUE(SaveRemakeLists(files).isEmpty());
        EXPECT_EQ(FileBytes(exp), c.saved);
        EXPECT_EQ(FileBytes(Path("list/match.dat")), match);
    }
    // The window refuses to save over a file it could not read, and says why at once.
    QFile::remove(exp);
    ASSERT_TRUE(QDir().mkpath(exp));
    Open();
    ASSERT_FALSE(boxes.asked.empty());
    EXPECT_TRUE(boxes.asked[0].text.startsWith(RemakeUnreadableText));
    form->Edit3->setText(QStringLiteral("8"));
    const QByteArray leave = FileBytes(Path("list/leave.dat"));
    form->Button1->click();
    EXPECT_TRUE(boxes.asked.back().text.startsWith(RemakeUnreadableText));
    EXPECT_EQ(FileBytes(Path("list/leave.dat")), leave);
    EXPECT_TRUE(form->HasUnsavedEdits());
    form->ReloadFiles();
    QDir(exp).removeRecursively();
}

TEST_F(RemakeListTest, WithoutRecordTypesTheCombosAreEmptyAndNothingIsChosen)
{
    BaseRFile.Rtype.resize(2);
    BaseRFile.typenumber = 2;
    Open();
    EXPECT_GT(form->ComboBox1->count(), 0);
    EXPECT_EQ(form->ComboBox2->count(), 0);
    EXPECT_EQ(form->ComboBox3->count(), 0);
    EXPECT_EQ(form->ComboBox2->currentIndex(), -1);
    form->ScrollBar3->setValue(1);
    EXPECT_EQ(form->ComboBox3->currentIndex(), -1);
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("-9"));

    BaseRFile.Rtype.clear();
    BaseRFile.typenumber = 0;
    form->ReloadFiles();
    EXPECT_EQ(form->ComboBox1->count(), 0);
    form->ScrollBar1->setValue(2);
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(LeaveList[2], 4);
}

TEST(RemakeListRegistration, TheMenuSlotOpensOneWindow)
{
    EnsureApplication();
    RegisterBuiltInEditors();
    ASSERT_TRUE(EditorRegistered(SlotRemakeList));
    SetEditorHost(nullptr);
    bool created = false;
    QWidget *editor = OpenEditor(SlotRemakeList, &created);
    ASSERT_NE(qobject_cast<RemakeListEditor *>(editor), nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(OpenEditor(SlotRemakeList, &created), editor);
    EXPECT_FALSE(created);
    editor->close();
    Flush();
    EXPECT_EQ(EditorWindow(SlotRemakeList), nullptr);
}
