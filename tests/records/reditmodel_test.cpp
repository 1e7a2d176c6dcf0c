// The R editor's logic without a window: rows, labels, captions and picker
// entries of a small hand-made layout, value edits that leave bytes alone when
// nothing changes, the 64-bit arithmetic of multi-row assignment, appending
// and deleting records, and reading and saving save slots.
#include "records_test_util.h"

#include "core/rdb.h"
#include "head/rdata.h"
#include "platform/ui/rowlist.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"

#include <QFileInfo>

#include <limits>

using namespace recordstest;

namespace {

TRtermini Line(int datanum, int incnum, int datalen, int isstr, int isname, int quote, const char *name,
               const char *note = "")
{
    TRtermini l;
    l.datanum = int16_t(datanum);
    l.incnum = int16_t(incnum);
    l.datalen = int16_t(datalen);
    l.isstr = int16_t(isstr);
    l.isname = int16_t(isname);
    l.quote = int16_t(quote);
    l.name = QString::fromUtf8(name);
    l.note = QString::fromUtf8(note);
    return l;
}

// Type 0 "物品": number, name, one-byte number, a group of three repetitions of a
// reference to type 0 and a three-byte number. Type 1 "商店": two references to
// type 0 and no name group. Records A, B, C of type 0 and one shop.
class REditModelTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        DataCode = 0;
        RTypeCount = 2;
        RTypeNames = {QStringLiteral("物品"), QStringLiteral("商店")};
        RLayout.resize(2);
        RLayout[0].Rterm = {Line(1, 1, 2, 0, 0, -1, "编号", "物品编号(0)"), Line(1, 1, 6, 1, 1, -1, "名称"),
                            Line(1, 1, 1, 0, 0, -1, "小数"), Line(3, 2, 2, 0, 0, 0, "引用", "引用的物品"),
                            Line(0, 0, 3, 0, 0, -1, "三字节")};
        RLayout[1].Rterm = {Line(2, 1, 4, 0, 0, 0, "货物")};
        RLineCounts = {5, 1};
        file.typenumber = 2;
        file.Rtype.resize(2);
        const char *names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            AddRdata(file, 0, RLayout[0]);
            SetRdataInt(Member(0, i, 0, 0, 0), i);
            SetRdataText(Member(0, i, 1, 0, 0), QString::fromLatin1(names[i]));
        }
        AddRdata(file, 1, RLayout[1]);
        FindRNamePos(file);
    }
    TRdatasingle Member(int t, int r, int g, int j, int k)
    {
        return file.Rtype[size_t(t)].Rdata[size_t(r)].value(g, j, k);
    }
    // Puts bytes into a member in place (they must be as many as the member has).
    static void Put(TRdatasingle member, const QByteArray &bytes)
    {
        ASSERT_EQ(qsizetype(member.data.size()), bytes.size());
        std::copy(bytes.begin(), bytes.end(), member.data.begin());
    }
    TRFile file;
};

TEST_F(REditModelTest, RowsFollowTheRecordWithLabelsFromTheDefinitionLines)
{
    ASSERT_EQ(file.Rtype[0].namepos, 1);
    ASSERT_EQ(file.Rtype[1].namepos, -1);
    const std::vector<Tselect> rows = BuildSelectList(file, 0, 1);
    QStringList labels;
    for (const Tselect &row : rows)
        labels << row.name;
    // One repetition: no suffix; three repetitions: 0, 1, 2 after each member's name.
    EXPECT_EQ(labels, QStringList({"编号", "名称", "小数", "引用0", "三字节0", "引用1", "三字节1", "引用2",
                                   "三字节2"}));
    EXPECT_EQ(rows[0].note, QStringLiteral("物品编号(0)"));
    EXPECT_EQ(rows[5].quote, 0);
    EXPECT_EQ(rows[6].quote, -1);
    EXPECT_EQ(rows[7].pos1, 3);
    EXPECT_EQ(rows[7].pos2, 2);
    EXPECT_EQ(rows[8].pos3, 1);

    EXPECT_TRUE(BuildSelectList(file, 0, 3).empty());
    EXPECT_TRUE(BuildSelectList(file, 2, 0).empty());
    EXPECT_TRUE(BuildSelectList(file, -1, 0).empty());

    // A record longer than its layout ends the rows where the lines end.
    auto longer = std::make_shared<TRshape>();
    longer->AddGroup(2, {{0, 4}, {0, 4}});
    file.Rtype[1].Rdata[0] = TRdata(longer);
    EXPECT_EQ(BuildSelectList(file, 1, 0).size(), 1u);
}

TEST_F(REditModelTest, ValuesNameTheRecordsTheyReferToOnlyWithinTheType)
{
    const struct {
        int64_t value;
        const char *text;
    } cases[] = {{0, "0A"}, {2, "2C"}, {3, "3"}, {-1, "-1"}, {-5, "-5"}};
    const TRdatasingle ref = Member(0, 0, 3, 0, 0);
    for (const auto &c : cases) {
        SetRdataInt(ref, c.value);
        EXPECT_EQ(RowValueText(file, ref, 0), QString::fromUtf8(c.text)) << c.value;
    }
    SetRdataInt(ref, 0);
    EXPECT_EQ(RowValueText(file, ref, -1), QStringLiteral("0"));
    EXPECT_EQ(RowValueText(file, ref, 1), QStringLiteral("0")); // type 1 has no name group
    EXPECT_EQ(RowValueText(file, ref, 7), QStringLiteral("0")); // no such type
    EXPECT_EQ(RowValueText(file, Member(0, 1, 1, 0, 0), -1), QStringLiteral("B"));

    EXPECT_EQ(RecordCaptions(file, 0), QStringList({"0A", "1B", "2C"}));
    EXPECT_EQ(RecordCaptions(file, 1), QStringList({"0"}));
}

TEST_F(REditModelTest, PaddingLinesValuesUpUpToThirtySpaceWidths)
{
    const struct {
        int label, space, spaces;
    } cases[] = {{0, 4, 31}, {40, 4, 21}, {120, 4, 1}, {123, 4, 1}, {124, 4, 0}, {500, 4, 0}, {10, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(RowPadding(c.label, c.space), c.spaces) << c.label << "/" << c.space;
}

TEST_F(REditModelTest, PickerListsMinusOneAndEveryRecordWithTheValuesEntry)
{
    EXPECT_EQ(PickerEntries(file, 0), QStringList({"-1", "0A", "1B", "2C"}));
    EXPECT_EQ(PickerEntries(file, 1), QStringList({"-1", "0"}));
    const struct {
        int64_t value;
        int entry;
    } cases[] = {{1, 2}, {-1, 0}, {0, 1}, {2, 3}, {3, -1}, {-2, -1}, {int64_t(1) << 40, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(PickerIndexFor(file, 0, c.value), c.entry) << c.value;
    EXPECT_EQ(PickerValueOf(0), -1);
    EXPECT_EQ(PickerValueOf(3), 2);
}

TEST_F(REditModelTest, UnchangedInputLeavesPaddingAndTerminatorBytesAlone)
{
    // Bytes after the text's terminator and the third byte of a three-byte number
    // are not part of the shown value; giving back the shown value must keep them.
    const TRdatasingle name = Member(0, 0, 1, 0, 0);
    Put(name, QByteArray("A\0\x7F\x7F\x7F\x7F", 6));
    EXPECT_FALSE(EditTextMember(name, QStringLiteral("A"), QStringLiteral("A")));
    EXPECT_EQ(name.bytes(), QByteArray("A\0\x7F\x7F\x7F\x7F", 6));
    EXPECT_TRUE(EditTextMember(name, QStringLiteral("A"), QStringLiteral("Bc")));
    EXPECT_EQ(RdataToText(name), QStringLiteral("Bc"));

    const TRdatasingle three = Member(0, 0, 3, 0, 1);
    Put(three, QByteArray("\x34\x12\x7F", 3));
    EXPECT_FALSE(EditNumberMember(three, QStringLiteral("4660")));
    EXPECT_EQ(three.bytes(), QByteArray("\x34\x12\x7F", 3));
    EXPECT_TRUE(EditNumberMember(three, QStringLiteral("-1")));
    EXPECT_EQ(three.bytes(), QByteArray("\xFF\xFF\x00", 3));

    // The number box takes 64-bit values and keeps the member's low bytes.
    const TRdatasingle small = Member(0, 0, 2, 0, 0);
    EXPECT_TRUE(EditNumberMember(small, QStringLiteral("200")));
    EXPECT_EQ(GetRdataInt(small), -56);
    EXPECT_THROW(EditNumberMember(small, QStringLiteral("12a")), EConvertError);
    EXPECT_EQ(GetRdataInt(small), -56);
}

// Typed text longer than its field (名称, 6 bytes) goes in cut after its last
// whole character, in the input box and in the assignment to many rows alike.
TEST_F(REditModelTest, TypedTextTooLongForItsFieldIsCutAfterAWholeCharacter)
{
    const TRdatasingle name = Member(0, 0, 1, 0, 0);
    EXPECT_TRUE(EditTextMember(name, QStringLiteral("A"), QStringLiteral("A一二三")));
    EXPECT_EQ(name.bytes(), QByteArray("A") + QByteArray::fromHex("d2bbb6fe00"));
    const std::vector<Tselect> rows = BuildSelectList(file, 0, 1);
    const TAssignResult assigned =
        AssignToRows(file, 0, 1, rows, {1}, TROperator::Assign, QStringLiteral("一二三四"));
    EXPECT_TRUE(assigned.ok());
    EXPECT_EQ(RdataToText(Member(0, 1, 1, 0, 0)), QStringLiteral("一二三"));
}

TEST(REditInt64Text, DecimalAndDollarHexOverTheWhole64BitRange)
{
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-17", true, -17},
        {"+5", true, 5},
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"$FFFFFFFFFFFFFFFF", true, -1},
        {"$10000000000000000", false, 0},
        {"0x7f", true, 127},
        {"12a", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {" 1", false, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 12345;
        EXPECT_EQ(TryReadInt64Text(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(REditArithmetic, WrapsIn64BitsAndRefusesDivisionByZero)
{
    constexpr int64_t Max = std::numeric_limits<int64_t>::max(), Min = std::numeric_limits<int64_t>::min();
    const struct {
        TROperator op;
        int64_t v, x;
        bool ok;
        int64_t result;
    } cases[] = {
        {TROperator::Add, Max, 1, true, Min},       {TROperator::Add, -3, 5, true, 2},
        {TROperator::Subtract, Min, 1, true, Max},  {TROperator::Subtract, 0, 1, true, -1},
        {TROperator::Multiply, Min, -1, true, Min}, {TROperator::Multiply, Max, 2, true, -2},
        {TROperator::Multiply, -4, 6, true, -24},   {TROperator::Divide, -7, 2, true, -3},
        {TROperator::Divide, 7, -2, true, -3},      {TROperator::Divide, Min, -1, true, Min},
        {TROperator::Divide, Max, -1, true, -Max},  {TROperator::Divide, 5, 0, false, 0},
        {TROperator::Divide, Min, 0, false, 0},     {TROperator::Assign, 9, 4, true, 4},
    };
    for (const auto &c : cases) {
        int64_t r = 0;
        EXPECT_EQ(ApplyROperator(c.op, c.v, c.x, r), c.ok) << int(c.op) << " " << c.v << " " << c.x;
        if (c.ok) {
            EXPECT_EQ(r, c.result) << int(c.op) << " " << c.v << " " << c.x;
        }
    }
}

TEST(REditRange, SwappedAndCutToTheRowsThatExist)
{
    EXPECT_EQ(RangeRows(5, 2, 10), std::vector<int>({2, 3, 4, 5}));
    EXPECT_EQ(RangeRows(8, 20, 10), std::vector<int>({8, 9}));
    EXPECT_EQ(RangeRows(-2, 1, 10), std::vector<int>({0, 1}));
    EXPECT_EQ(RangeRows(3, 3, 10), std::vector<int>({3}));
    EXPECT_TRUE(RangeRows(12, 15, 10).empty());
    EXPECT_TRUE(RangeRows(0, 5, 0).empty());
}

TEST_F(REditModelTest, AssignmentByOperatorStopsAtTheFailingRow)
{
    const std::vector<Tselect> rows = BuildSelectList(file, 0, 0);
    // "-" on a one-byte member holding 0 with operand 1 stores 255.
    TAssignResult r = AssignToRows(file, 0, 0, rows, {2}, TROperator::Subtract, QStringLiteral("1"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(Member(0, 0, 2, 0, 0).bytes(), QByteArray("\xFF", 1));
    EXPECT_EQ(RowValueText(file, Member(0, 0, 2, 0, 0), -1), QStringLiteral("-1"));

    // "+" leaves the text row alone and works on the number rows.
    r = AssignToRows(file, 0, 0, rows, {0, 1, 3}, TROperator::Add, QStringLiteral("$10"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.changed, 2);
    EXPECT_EQ(GetRdataInt(Member(0, 0, 0, 0, 0)), 16);
    EXPECT_EQ(RdataToText(Member(0, 0, 1, 0, 0)), QStringLiteral("A"));
    EXPECT_EQ(GetRdataInt(Member(0, 0, 3, 0, 0)), 16);

    // "=" puts the text into text members and a 32-bit number into number members.
    r = AssignToRows(file, 0, 0, rows, {1, 4}, TROperator::Assign, QStringLiteral("77"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(RdataToText(Member(0, 0, 1, 0, 0)), QStringLiteral("77"));
    EXPECT_EQ(GetRdataInt(Member(0, 0, 3, 0, 1)), 77);
    r = AssignToRows(file, 0, 0, rows, {1, 0}, TROperator::Assign, QStringLiteral("x9"));
    EXPECT_EQ(r.failure, TAssignResult::Conversion);
    EXPECT_EQ(r.badText, QStringLiteral("x9"));
    EXPECT_EQ(RdataToText(Member(0, 0, 1, 0, 0)), QStringLiteral("x9")); // the text row before it
    EXPECT_EQ(GetRdataInt(Member(0, 0, 0, 0, 0)), 16);

    // "/" by zero stops at the first number row; rows before it keep their new values.
    r = AssignToRows(file, 0, 0, rows, {1, 0}, TROperator::Divide, QStringLiteral("0"));
    EXPECT_EQ(r.failure, TAssignResult::DivisionByZero);
    EXPECT_EQ(r.processed, 1);
    r = AssignToRows(file, 0, 0, rows, {0}, TROperator::Multiply, QStringLiteral("3"));
    r = AssignToRows(file, 0, 0, rows, {0, 3, 5}, TROperator::Divide, QStringLiteral("2"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(GetRdataInt(Member(0, 0, 0, 0, 0)), 24);
    EXPECT_EQ(GetRdataInt(Member(0, 0, 3, 0, 0)), 8);
    // An operand that is no number fails only when a number row needs it.
    r = AssignToRows(file, 0, 0, rows, {1}, TROperator::Add, QStringLiteral("zz"));
    EXPECT_TRUE(r.ok());
    r = AssignToRows(file, 0, 0, rows, {1, 0}, TROperator::Add, QStringLiteral("zz"));
    EXPECT_EQ(r.failure, TAssignResult::Conversion);
    // Rows the list does not have are skipped.
    r = AssignToRows(file, 0, 0, rows, {-1, 99}, TROperator::Add, QStringLiteral("1"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.processed, 0);
}

TEST_F(REditModelTest, AppendCopiesTheShownRecordAndDeleteKeepsOne)
{
    ASSERT_TRUE(AppendRecord(file, 0, 1));
    ASSERT_EQ(file.Rtype[0].datanum, 4);
    EXPECT_EQ(RdataToText(Member(0, 3, 1, 0, 0)), QStringLiteral("B"));
    EXPECT_EQ(GetRdataInt(Member(0, 3, 0, 0, 0)), 1);
    // The copy is deep.
    SetRdataInt(Member(0, 3, 0, 0, 0), 9);
    EXPECT_EQ(GetRdataInt(Member(0, 1, 0, 0, 0)), 1);

    // A type without records (what a failed read leaves) gets one zero record of the layout.
    file.Rtype[1] = TRtype();
    ASSERT_TRUE(AppendRecord(file, 1, 5));
    ASSERT_EQ(file.Rtype[1].datanum, 1);
    EXPECT_EQ(file.Rtype[1].Rdata[0].len(0), 2);
    EXPECT_EQ(Member(1, 0, 0, 1, 0).bytes(), QByteArray(4, '\0'));
    EXPECT_FALSE(AppendRecord(file, 2, 0));

    EXPECT_FALSE(DeleteLastRecord(file, 1)); // one record stays
    EXPECT_EQ(file.Rtype[1].datanum, 1);
    EXPECT_TRUE(DeleteLastRecord(file, 0));
    EXPECT_EQ(file.Rtype[0].datanum, 3);
    EXPECT_EQ(file.Rtype[0].Rdata.size(), 3u);
}

class REditSlotTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        MakeGameFolder(dir);
    }
    QTemporaryDir dir;
};

TEST_F(REditSlotTest, ReadingAFailedSlotLeavesEveryTypeEmptyAndSavingItIsRefused)
{
    TRFile copy;
    ASSERT_TRUE(ReadSlot(2, copy).ok);
    EXPECT_EQ(copy.Rtype[1].datanum, DemoRecordsSize().persons);
    EXPECT_EQ(copy.Rtype[1].namepos, 4);
    // The item bag of slot 2 is longer: the reader fits the layout to it.
    EXPECT_EQ(copy.Rtype[0].Rdata[0].len(copy.Rtype[0].Rdata[0].num() - 1), 300);

    ASSERT_TRUE(QFile::remove(SlotGrp(dir, 1)));
    const ReadResult failed = ReadSlot(1, copy);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, RFileReadFailedText);
    ASSERT_EQ(copy.typenumber, 6);
    for (const TRtype &type : copy.Rtype)
        EXPECT_EQ(type.datanum, 0);
    EXPECT_EQ(copy.Rtype[1].namepos, 4);
    EXPECT_FALSE(ReadSlot(7, copy).ok);

    // Saving the empty copy would write a slot whose types read back with other types' bytes.
    const QByteArray before = FileBytes(SlotIdx(dir, 3));
    const SaveResult refused = SaveSlot(3, copy);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, SaveEmptyTypeText);
    EXPECT_EQ(FileBytes(SlotIdx(dir, 3)), before);
    EXPECT_FALSE(SaveSlot(9, copy).ok);

    // Once every type has a record again it is a whole slot and can be saved.
    for (int t = 0; t < copy.typenumber; ++t)
        AppendRecord(copy, t, 0);
    ASSERT_TRUE(SaveSlot(3, copy).ok);
    TRFile back;
    ASSERT_TRUE(ReadSlot(3, back).ok);
    EXPECT_EQ(EncodeRFile(back).grp, EncodeRFile(copy).grp);
}

TEST_F(REditSlotTest, SavingWritesTheEngineBytesAndOnlySlotZeroReplacesTheSharedData)
{
    TRFile copy;
    ASSERT_TRUE(ReadSlot(1, copy).ok);
    SetRdataText(copy.Rtype[1].Rdata[0].value(4, 0, 0), QStringLiteral("新名字"));
    const QByteArray baseBefore = EncodeRFile(BaseRFile).grp;

    ASSERT_TRUE(SaveSlot(2, copy).ok);
    const RFileBytes expected = EncodeRFile(copy);
    EXPECT_EQ(FileBytes(SlotIdx(dir, 2)), expected.idx);
    EXPECT_EQ(FileBytes(SlotGrp(dir, 2)), expected.grp);
    EXPECT_EQ(EncodeRFile(BaseRFile).grp, baseBefore);

    ASSERT_TRUE(SaveSlot(0, copy).ok);
    EXPECT_EQ(EncodeRFile(BaseRFile).grp, expected.grp);
    EXPECT_EQ(BaseRFile.Rtype[1].namepos, 4);
    EXPECT_EQ(RdataToText(BaseRFile.Rtype[1].Rdata[0].value(4, 0, 0)), QStringLiteral("新名字"));
}

TEST_F(REditSlotTest, AFailedWriteIsReportedAndLeavesTheOldPair)
{
    TRFile copy;
    ASSERT_TRUE(ReadSlot(1, copy).ok);
    const QByteArray idx = FileBytes(SlotIdx(dir, 3));
    // A folder where the data file should be cannot be replaced.
    ASSERT_TRUE(QFile::remove(SlotGrp(dir, 3)));
    ASSERT_TRUE(QDir().mkpath(SlotGrp(dir, 3)));
    const SaveResult r = SaveSlot(3, copy);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(FileBytes(SlotIdx(dir, 3)), idx);
    EXPECT_TRUE(QFileInfo(SlotGrp(dir, 3)).isDir());
}

TEST_F(REditSlotTest, DatabaseSlotsMayHoldEmptyTablesButNotOnlyEmptyOnes)
{
    InstallRdbHandlers();
    RGrpList[3] = QStringLiteral("save\\r3.db"); // slot 3 in the SQLite form
    const QString db = dir.path() + QStringLiteral("/save/r3.db");
    TRFile copy;
    ASSERT_TRUE(ReadSlot(0, copy).ok);
    copy.Rtype[4] = TRtype();

    // A table without rows is a whole database slot.
    const SaveResult saved = SaveSlot(3, copy);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    TRFile back;
    ASSERT_TRUE(ReadSlot(3, back).ok);
    EXPECT_EQ(back.Rtype[4].datanum, 0);
    EXPECT_EQ(back.Rtype[1].datanum, DemoRecordsSize().persons);

    // A workbook whose sheet holds only its names row imports as such a table and saves too.
    const QString book = dir.path() + QStringLiteral("/r.xlsx");
    ASSERT_TRUE(ExportRXlsx(book, back).ok);
    TRFile imported;
    ASSERT_TRUE(ImportRXlsx(book, imported).ok);
    EXPECT_EQ(imported.Rtype[4].datanum, 0);
    EXPECT_TRUE(SaveSlot(3, imported).ok);

    // What a failed read leaves (every type empty) would empty every table: refused.
    TRFile empty;
    empty.typenumber = RTypeCount;
    empty.Rtype.assign(size_t(RTypeCount), TRtype());
    const QByteArray before = FileBytes(db);
    EXPECT_EQ(SaveSlot(3, empty).error, SaveEmptyTypeText);
    EXPECT_EQ(FileBytes(db), before);
    // The index/data form keeps refusing a single empty type.
    EXPECT_EQ(SaveSlot(1, imported).error, SaveEmptyTypeText);
    SetRdbHandlers(nullptr, nullptr);
}

} // namespace
