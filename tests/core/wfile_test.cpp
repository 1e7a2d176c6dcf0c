/*
 * Tests for reading, writing and displaying battle records whose layout comes from ini text. A
 * test feeds layout lines through UseIni and ReadWini, which fill the global WarLayout; the battle
 * functions then size, decode and encode records by it. The layout therefore has to be loaded
 * before a battle is read, appended or measured. The later tests turn a record into label rows and
 * then into paired units.
 */
#include "core_test_util.h"

#include "core/recordio.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace coretest;

namespace {

// Builds the ini section from the layout lines, taking typedataitem from their number so that
// count and entries agree. The keys run from data(0).
QString WIni(const std::vector<QString> &lines, int selectcontinue = 0)
{
    QString text = QStringLiteral("[W_Modify]\r\ntypedataitem=%1\r\nselectcontinue=%2\r\n")
                       .arg(lines.size())
                       .arg(selectcontinue);
    // The index is substituted first and the line last, so a percent sign within a layout line is
    // not taken for a place marker.
    for (size_t i = 0; i < lines.size(); ++i)
        text += QStringLiteral("data(%1)=%2\r\n").arg(i).arg(lines[i]);
    return text;
}

class WFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // ReadWini leaves its result in globals, which would otherwise carry over from one test to
        // the next.
        ResetGlobals();
        DataCode = 0;
        // A fatal failure in SetUp keeps the test body from running without a usable directory.
        ASSERT_TRUE(dir.isValid());
    }
    ReadResult Load(const QString &text)
    {
        // The ini has to be in place first, because ReadWini takes no argument and reads whichever
        // one is current.
        UseIni(dir, text);
        return ReadWini();
    }
    // Only composes the name and creates nothing, which is why "none.sta" can stand for a missing
    // file.
    QString Path(const char *name) const { return dir.path() + '/' + QString::fromUtf8(name); }
    QTemporaryDir dir;
};

TEST_F(WFileTest, ReadsTheBattleLayoutAndTheKeepSelectionSetting)
{
    const ReadResult r = Load(WIni({"1 1 2 0 0 -1 编号 n 0 0 0", "1 1 10 1 1 -1 名称 战斗名称 0 0 0",
                                    "6 2 2 0 0 1 人物 n 0 1 5", "0 0 2 0 0 -1 X n 0 1 1"},
                                   1));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(WSelectContinue, 1);
    ASSERT_EQ(WarLineCount, 4);
    EXPECT_EQ(WarLayout.Wterm[1].note, QStringLiteral("战斗名称")); // no word offset here
    EXPECT_EQ(WarLayout.Wterm[2].labeltype, 1);
    EXPECT_EQ(WarLayout.Wterm[2].labelnum, 5);
    EXPECT_EQ(WarLayout.Wterm[3].labelnum, 1);
    // The third number of a line is its length in bytes. The third line opens a group of 6 repeats
    // with 2 members, and the fourth line is its second member: 2 + 10 + 6 * (2 + 2) = 36.
    EXPECT_EQ(WRecordSize(WarLayout), 2 + 10 + 6 * 4);
}

TEST_F(WFileTest, MalformedLinesAreReportedAndShrinkTheRecord)
{
    // The second line has ten fields instead of eleven, and the third ends in a word where a
    // number belongs. Neither makes the whole read fail.
    const ReadResult r = Load(WIni({"1 1 100 0 0 -1 a n 0 0 0", "1 1 100 0 0 -1 ten n 0 0",
                                    "1 1 100 0 0 -1 b n 0 0 zz", "1 1 100 0 0 -1 c n 0 0 0"}));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(HasProblemKey(r.problems, QStringLiteral("data(1)")));
    EXPECT_TRUE(HasProblemKey(r.problems, QStringLiteral("data(2)")));
    EXPECT_EQ(WarLayout.Wterm[1].datanum, 0);
    EXPECT_EQ(WarLayout.Wterm[3].name, QStringLiteral("c")); // read past the bad number
    // Four lines of 100 bytes would give 400, so two lines' worth is gone from the record.
    EXPECT_EQ(WRecordSize(WarLayout), 200);
}

// A battle cut short is read with its missing bytes as zero and said, so that
// writing the battles back keeps every byte the file held.
TEST_F(WFileTest, ABattleCutShortIsReadWithItsMissingBytesAsZero)
{
    // One field of 100 bytes and one of 2 * 100 make a record of 300 bytes. A file of 1000 bytes
    // then rounds up to 4 battles, 1200 bytes, of which the last lacks 200.
    Load(WIni({"1 1 100 0 0 -1 a n 0 0 0", "2 1 100 0 0 -1 b n 0 0 0"}));
    struct Case {
        int size;
        int records;
        const char *said; // what the problems say, empty for nothing
    };
    for (const Case &c : std::vector<Case>{
             {1000, 4, "war.sta：文件长 1000 字节，少于应有的 1200 字节，战斗 3 缺少的 200 字节按 0 读取"},
             {200, 1, "war.sta：文件长 200 字节，少于应有的 300 字节，战斗 0 缺少的 100 字节按 0 读取"},
             {301, 2, "war.sta：文件长 301 字节，少于应有的 600 字节，战斗 1 缺少的 299 字节按 0 读取"},
             {300, 1, ""},
             {0, 0, ""}}) {
        TWfile f;
        // The filler is not zero, so bytes from the file can be told from bytes filled in.
        const QByteArray bytes(c.size, '\x5a');
        const ReadResult r = ReadWFileBytes(bytes, f, QStringLiteral("war.sta"));
        ASSERT_TRUE(r.ok) << c.size;
        EXPECT_EQ(f.Wtype.datanum, c.records) << c.size;
        EXPECT_EQ(int(f.Wtype.Rdata.size()), c.records);
        EXPECT_EQ(f.Wtype.namepos, -1);
        EXPECT_EQ(f.Wtype.mappos, -1);
        EXPECT_EQ(ProblemTexts(r.problems).join('|'), QString::fromUtf8(c.said)) << c.size;
        const QByteArray written = EncodeWFile(f);
        EXPECT_EQ(written.left(c.size), bytes) << c.size;
        EXPECT_EQ(written.mid(c.size), QByteArray(written.size() - c.size, '\0')) << c.size;
    }
    // A layout whose lines all have length 0 fails; so does a missing file. The target stays.
    TWfile target;
    // A marker value, checked after both failures to show that neither touched the target.
    target.Wtype.datanum = 9;
    Load(WIni({"1 1 0 0 0 -1 a n 0 0 0", "3 1 0 0 0 -1 b n 0 0 0"}));
    EXPECT_FALSE(ReadWFileBytes(QByteArray(100, '\0'), target).ok);
    Load(WIni({"1 1 2 0 0 -1 a n 0 0 0"}));
    const ReadResult missing = ReadWFile(Path("none.sta"), target);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, QStringLiteral("读取战斗文件失败！"));
    EXPECT_EQ(target.Wtype.datanum, 9);
}

TEST_F(WFileTest, FixtureBattlesRoundTripAndAppend)
{
    UseIni(dir, IniText(RecordsLayoutKeys()));
    ASSERT_TRUE(ReadWini().problems.empty());
    const TWfile made = MakeBattleFile(DemoRecordsSize(), 5);
    const QByteArray bytes = EncodeWFile(made);
    EXPECT_EQ(bytes.size(), DemoRecordsSize().battles * WRecordSize(WarLayout));

    ASSERT_TRUE(WriteWFile(Path("war.sta"), made).ok);
    TWfile read;
    ASSERT_TRUE(ReadWFile(Path("war.sta"), read).ok);
    // Reading leaves both positions at -1, so they must be looked up before the comparison, and
    // the expected copy gets the same values by hand.
    FindWNamePos(read);
    EXPECT_EQ(read.Wtype.namepos, 1);
    EXPECT_EQ(read.Wtype.mappos, 2);
    TWfile expected = made;
    expected.Wtype.namepos = 1;
    expected.Wtype.mappos = 2;
    EXPECT_TRUE(SameType(expected.Wtype, read.Wtype));
    EXPECT_EQ(EncodeWFile(read), bytes);

    // Appending: a zero battle, then a copy of battle 3 (taken from the file itself).
    AddWdata(read);
    EXPECT_EQ(read.Wtype.datanum, DemoRecordsSize().battles + 1);
    EXPECT_EQ(read.Wtype.Rdata.back().size(), WRecordSize(WarLayout));
    EXPECT_EQ(GetRdataInt(read.Wtype.Rdata.back().value(0, 0, 0)), 0);
    // The source points into the list that this call extends, so the copy must come out right even
    // if growing moves the storage.
    AddWdata(read, &read.Wtype.Rdata[3]);
    EXPECT_TRUE(SameRecord(read.Wtype.Rdata.back(), read.Wtype.Rdata[3]));
    read.Wtype.datanum = -4; // a negative count starts again from 0
    AddWdata(read);
    EXPECT_EQ(read.Wtype.datanum, 1);
}

TEST_F(WFileTest, NameAndMapGroupsFromOpeningLinesOnly)
{
    Load(WIni({"1 1 10 1 1 -1 a n 0 0 0", "1 2 2 0 0 -1 b n 0 0 0", "0 0 2 0 1 -1 c n 1 0 0",
               "1 1 2 0 0 -1 d n 0 0 0", "1 1 10 1 1 -1 e n 0 0 0"}));
    TWfile f;
    f.Wtype.mappos = 7;
    FindWNamePos(f);
    EXPECT_EQ(f.Wtype.namepos, 3); // groups 0 and 3 name, the last wins; the member line is ignored
    EXPECT_EQ(f.Wtype.mappos, 7);  // no opening map line: left as it was
}

TEST_F(WFileTest, CaptionIsNumberAndName)
{
    Load(WIni({"1 1 2 0 0 -1 编号 n 0 0 0", "1 1 10 1 1 -1 名称 n 0 0 0"}));
    // WarCaption takes just a battle number and looks in the global WEditFile, so the battles have
    // to be added there.
    TWfile &f = WEditFile;
    for (int i = 0; i < 6; ++i)
        AddWdata(f);
    FindWNamePos(f);
    // The value refers to the record's own bytes: text set through it shows up in the caption
    // below.
    const TRdatasingle name = f.Wtype.Rdata[5].value(1, 0, 0);
    SetRdataText(name, QStringLiteral("决战"));
    // The two characters take four of the ten bytes, and the rest of the field is zero.
    EXPECT_EQ(name.bytes().mid(4), QByteArray(6, '\0'));
    EXPECT_EQ(WarCaption(5), QStringLiteral("5决战"));
    EXPECT_EQ(WarCaption(0), QStringLiteral("0"));
    EXPECT_EQ(WarCaption(-1), QStringLiteral("-1"));
    EXPECT_EQ(WarCaption(6), QStringLiteral("6"));
    f.Wtype.namepos = -1;
    EXPECT_EQ(WarCaption(5), QStringLiteral("5"));
    // A battle that lacks the name group has no name.
    f.Wtype.namepos = 4;
    EXPECT_EQ(WarCaption(5), QStringLiteral("5"));
}

TEST_F(WFileTest, LabelRowsPairUnitsBySide)
{
    UseIni(dir, IniText(RecordsLayoutKeys()));
    ReadWini();
    TWfile f;
    AddWdata(f);
    TRdata &battle = f.Wtype.Rdata[0];
    // Groups: 5 manual persons (code 7), 6 auto persons (5), 7 friend x (1), 8 friend y (2), 9 enemies (6, 3,
    // 4).
    auto set = [&](int g, int r, int m, int v) { SetRdataInt(battle.value(g, r, m), v); };
    // The tens digit tells the groups apart, so a value taken from the wrong group or repeat shows
    // at once.
    for (int r = 0; r < 6; ++r) {
        set(5, r, 0, -1);
        set(6, r, 0, 10 + r);
        set(7, r, 0, 20 + r);
        set(8, r, 0, 30 + r);
    }
    for (int r = 0; r < 20; ++r) {
        set(9, r, 0, 100 + r);
        set(9, r, 1, r);
        set(9, r, 2, 2 * r);
    }
    const std::vector<TWselect> rows = WarSelectRows(WarLayout, battle);
    // Groups 0 to 4 give 5 rows, groups 5 to 8 give 6 each, the 20 enemies give 3 each, and one
    // row follows.
    ASSERT_EQ(rows.size(), 5u + 6 * 4 + 20 * 3 + 1);
    EXPECT_EQ(rows[5].labelnum, 7);
    EXPECT_EQ(rows[5].labelcount, 1);
    EXPECT_EQ(rows[10].labelcount, 6);
    // Row 5 + 24 + 18 + 2 = 49 is the third member of the seventh enemy. Its labelcount starts
    // from 1 and gives 7, while pos2 starts from 0 and gives 6.
    const TWselect &enemyY7 = rows[5 + 24 + 3 * 6 + 2];
    EXPECT_EQ(enemyY7.labelnum, 4);
    EXPECT_EQ(enemyY7.labelcount, 7);
    EXPECT_EQ(enemyY7.pos1, 9);
    EXPECT_EQ(enemyY7.pos2, 6);
    EXPECT_EQ(enemyY7.pos3, 2);

    TWarUnits units = CollectWarUnits(rows, battle);
    EXPECT_FALSE(units.altFriends);
    ASSERT_EQ(units.friends.size(), 6u);
    EXPECT_EQ(units.friends[2].personnum, 12);
    EXPECT_EQ(units.friends[2].x, 22);
    EXPECT_EQ(units.friends[2].y, 32);
    ASSERT_EQ(units.enemies.size(), 20u);
    EXPECT_EQ(units.enemies[7].personnum, 107);
    EXPECT_EQ(units.enemies[7].x, 7);
    EXPECT_EQ(units.enemies[7].y, 14);

    // One manual person of 0 or more switches the friendly side to the alternative list.
    set(5, 3, 0, 0);
    // The rows hold positions rather than values, so they still serve after the record changed.
    // Person numbers now come from group 5, where entry 2 is still -1, while the coordinates stay
    // those of groups 7 and 8.
    units = CollectWarUnits(rows, battle);
    EXPECT_TRUE(units.altFriends);
    EXPECT_EQ(units.friends[3].personnum, 0);
    EXPECT_EQ(units.friends[2].personnum, -1);
    EXPECT_EQ(units.friends[2].x, 22);
}

} // namespace
