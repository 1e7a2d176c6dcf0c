#include "core_test_util.h"

#include "core/rfile.h"
#include "fixtures/records_fixture.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace coretest;

namespace {

// [R_Modify] text of types given as lists of layout line values.
QString RIni(const std::vector<std::vector<QString>> &types)
{
    QString text = QStringLiteral("[R_Modify]\r\nTypeNumber=%1\r\n").arg(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        text += QStringLiteral("typename%1=类型%1\r\ntypedataitem%1=%2\r\n").arg(i).arg(types[i].size());
        for (size_t j = 0; j < types[i].size(); ++j)
            text += QStringLiteral("data(%1,%2)=%3\r\n").arg(i).arg(j).arg(types[i][j]);
    }
    return text;
}

class RFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        DataCode = 0;
        ASSERT_TRUE(dir.isValid());
    }
    void Load(const QString &text)
    {
        UseIni(dir, text);
        last = ReadRini();
    }
    QString Path(const char *name) const { return dir.path() + '/' + QString::fromUtf8(name); }

    QTemporaryDir dir;
    ReadResult last;
};

TEST_F(RFileTest, ReadsLayoutsWithNamesNumbersAndWordOffsets)
{
    Load(RIni({{"1 1 2 0 0 -1 编号 记录编号", "3 2 4 0 0 $FFFF 物品 携带", "0 0 2 0 0 2 数量 个数",
                "1 1 10 1 1 -1 名字 '人物 名字'"},
               {}}));
    ASSERT_TRUE(last.ok);
    EXPECT_TRUE(last.problems.empty()) << ProblemTexts(last.problems).join('\n').toStdString();
    ASSERT_EQ(RTypeCount, 2);
    EXPECT_EQ(RTypeNames, QStringList({"类型0", "类型1"}));
    ASSERT_EQ(RLineCounts, std::vector<int32_t>({4, 0}));
    const auto &l = RLayout[0].Rterm;
    EXPECT_EQ(l[1].datanum, 3);
    EXPECT_EQ(l[1].incnum, 2);
    EXPECT_EQ(l[1].quote, -1); // $FFFF kept in 16 bits
    EXPECT_EQ(l[2].quote, 2);
    EXPECT_EQ(l[3].isstr, 1);
    EXPECT_EQ(l[3].name, QStringLiteral("名字"));
    // Word offsets: line 1 after one 2-byte value, line 2 after 3 x (4 div 2) more, line 2 itself counts 0.
    EXPECT_EQ(l[0].note, QStringLiteral("记录编号(0)"));
    EXPECT_EQ(l[1].note, QStringLiteral("携带(1)"));
    EXPECT_EQ(l[2].note, QStringLiteral("个数(7)"));
    EXPECT_EQ(l[3].note, QStringLiteral("'人物 名字'(7)"));
}

TEST_F(RFileTest, MalformedLinesAreReportedByKeyAndTheRestLoads)
{
    Load(QStringLiteral("[R_Modify]\r\nTypeNumber=3\r\n"
                        "typedataitem0=4\r\n"
                        "data(0,0)=1 1 2 0 0 -1 a n\r\n"
                        "data(0,1)=1 1 2 0 0 -1 seven\r\n"
                        "data(0,2)=1 1 4x 0 0 -1 b n\r\n"
                        "typedataitem1=2\r\n"
                        "data(1,0)=1 1 8 0 0 -1 c n\r\n"
                        "typedataitem2=99999\r\n"
                        "data(2,0)=1 1 2 0 0 -1 d n\r\n"));
    EXPECT_TRUE(last.ok);
    for (const char *key : {"data(0,1)", "data(0,2)", "data(0,3)", "data(1,1)", "typedataitem2"})
        EXPECT_TRUE(HasProblemKey(last.problems, QString::fromUtf8(key))) << key;
    ASSERT_EQ(RTypeCount, 3);
    const auto &t0 = RLayout[0].Rterm;
    ASSERT_EQ(t0.size(), 4u);
    EXPECT_EQ(t0[0].datalen, 2);
    for (int j = 1; j < 4; ++j) {
        EXPECT_EQ(t0[size_t(j)].datanum, 0);
        EXPECT_EQ(t0[size_t(j)].quote, 0);
        EXPECT_TRUE(t0[size_t(j)].name.isEmpty());
    }
    // Unlike a read that stops at the bad number, later types keep their lines.
    EXPECT_EQ(RLayout[1].Rterm[0].datalen, 8);
    EXPECT_EQ(RLayout[2].Rterm[0].name, QStringLiteral("d"));
    EXPECT_LE(RLineCounts[2], 20); // clamped to the keys the section has
}

TEST_F(RFileTest, SqliteFormReadsNamesOnly)
{
    Load(QStringLiteral("[R_Modify]\r\nTypeNumber=3\r\ntypes=base person item\r\nTypeNameName=x name\r\n"
                        "Typeref1=|人物|\r\ntypedataitem0=1\r\ndata(0,0)=1 1 2 0 0 -1 a n\r\n"));
    EXPECT_EQ(RTypeNames, QStringList({"base", "person", "item"}));
    EXPECT_EQ(RNameColumns, QStringList({"x", "name", ""}));
    EXPECT_EQ(RTypeRefs[1], QStringLiteral("|人物|"));
    EXPECT_TRUE(RLayout[0].Rterm.empty());
}

TEST_F(RFileTest, FixtureSlotRoundTripsByteForByte)
{
    UseIni(dir, IniText(RecordsLayoutKeys(200)));
    ASSERT_TRUE(ReadRini().problems.empty());
    RecordsFixtureSize size = DemoRecordsSize();
    const TRFile made = MakeRecordsFile(size, 3);
    ASSERT_EQ(made.Rtype[1].Rdata[0].num() > 0, true);

    const RFileBytes bytes = EncodeRFile(made);
    ASSERT_EQ(bytes.idx.size(), 4 * 6);
    TRFile read;
    const ReadResult r = ReadRFileBytes(bytes.idx, bytes.grp, read);
    ASSERT_TRUE(r.ok) << ProblemTexts(r.problems).join('\n').toStdString();
    FindRNamePos(read);
    EXPECT_TRUE(SameFile(made, read));
    const RFileBytes again = EncodeRFile(read);
    EXPECT_EQ(again.idx, bytes.idx);
    EXPECT_EQ(again.grp, bytes.grp);

    // Through the files of a slot, with names given as the configuration writes them.
    const SaveResult saved = WriteRFile(Path("r1.idx"), Path("r1.grp"), made);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    TRFile fromFiles;
    ASSERT_TRUE(ReadRFile(Path("r1.idx"), Path("r1.grp"), fromFiles).ok);
    FindRNamePos(fromFiles);
    EXPECT_TRUE(SameFile(made, fromFiles));
    EXPECT_EQ(fromFiles.Rtype[1].namepos, 4);
    EXPECT_EQ(RdataToText(fromFiles.Rtype[1].Rdata[0].value(4, 0, 0)), QStringLiteral("赵无忌"));
    EXPECT_EQ(FixturePersonMembers(), 150);
}

TEST_F(RFileTest, ValuesEditedInPlaceWriteTheSameBytesBesideTheEdit)
{
    UseIni(dir, IniText(RecordsLayoutKeys(200)));
    ASSERT_TRUE(ReadRini().problems.empty());
    const RFileBytes bytes = EncodeRFile(MakeRecordsFile(DemoRecordsSize(), 5));
    TRFile read;
    ASSERT_TRUE(ReadRFileBytes(bytes.idx, bytes.grp, read).ok);
    FindRNamePos(read);

    // Person 3's name and a number in the last repetition of its last group, item 0's first value.
    TRdata &person = read.Rtype[1].Rdata[3];
    const int last = person.num() - 1;
    const TRdatasingle name = person.value(read.Rtype[1].namepos, 0, 0);
    const TRdatasingle number = person.value(last, person.len(last) - 1, person.incnum(last) - 1);
    ASSERT_EQ(number.datatype, 0);
    SetRdataText(name, QStringLiteral("小昭"));
    SetRdataInt(number, -2);
    SetRdataInt(read.Rtype[2].Rdata[0].value(0, 0, 0), 0x1234);

    // Where each edited value lies in the grp file: its type's start, its record, its offset.
    QByteArray expected = bytes.grp;
    const auto place = [&](int t, int r, TRconstsingle value) {
        const TRdata &record = read.Rtype[size_t(t)].Rdata[size_t(r)];
        int64_t start = 0;
        for (int u = 0; u < t; ++u)
            for (const TRdata &x : read.Rtype[size_t(u)].Rdata)
                start += x.size();
        start += int64_t(r) * record.size() + (value.data.data() - record.bytes());
        expected.replace(qsizetype(start), qsizetype(value.data.size()), value.bytes());
    };
    place(1, 3, name);
    place(1, 3, number);
    place(2, 0, read.Rtype[2].Rdata[0].value(0, 0, 0));
    ASSERT_NE(expected, bytes.grp);

    const RFileBytes written = EncodeRFile(read);
    EXPECT_EQ(written.idx, bytes.idx);
    EXPECT_EQ(written.grp, expected);
    TRFile again;
    ASSERT_TRUE(ReadRFileBytes(written.idx, written.grp, again).ok);
    FindRNamePos(again);
    EXPECT_EQ(RdataToText(again.Rtype[1].Rdata[3].value(again.Rtype[1].namepos, 0, 0)),
              QStringLiteral("小昭"));
}

TEST_F(RFileTest, SpansGiveRecordCountsAndZeroFill)
{
    // Two types of 100-byte and 10-byte records.
    Load(RIni({{"1 1 100 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}, {"5 1 2 0 0 -1 c n"}}));
    QByteArray grp(270, '\0');
    for (int i = 0; i < grp.size(); ++i)
        grp[i] = char(i);
    struct Case {
        const char *what;
        QByteArray idx;
        std::vector<int32_t> counts;
        int firstByteOfType1; // -1: type 1 reads zeros
    };
    const std::vector<Case> cases = {
        {"250-byte span reads two records", Int32s({250, 260, 270}), {2, 1, 1}, 250},
        {"zero span still gives one record", Int32s({100, 100, 270}), {1, 1, 17}, 100},
        {"short idx: the missing last end is the grp file's end", Int32s({200, 210}), {2, 1, 6}, 200},
    };
    for (const Case &c : cases) {
        TRFile f;
        const ReadResult r = ReadRFileBytes(c.idx, grp, f);
        ASSERT_TRUE(r.ok) << c.what;
        for (size_t t = 0; t < 3; ++t)
            EXPECT_EQ(f.Rtype[t].datanum, c.counts[t]) << c.what << " type " << t;
        EXPECT_EQ(uint8_t(f.Rtype[1].Rdata[0].value(0, 0, 0).data[0]), uint8_t(c.firstByteOfType1)) << c.what;
    }
    // A span that reaches the end of the grp file fills the rest with zeros.
    TRFile f;
    ASSERT_TRUE(ReadRFileBytes(Int32s({100, 110, 265}), grp.left(265), f).ok);
    ASSERT_EQ(f.Rtype[2].datanum, 15);
    TRFile g;
    ASSERT_TRUE(ReadRFileBytes(Int32s({100, 110, 110}), grp.left(111), g).ok);
    const QByteArray last = g.Rtype[2].Rdata[0].value(0, 0, 0).bytes();
    EXPECT_EQ(last, QByteArray::fromHex("6e00"));
}

// What a slot holds past its layout (bytes after a type's last whole record, after
// the last type, index entries of types the layout does not know) is said at read
// and written back as it was; when a type grows by a record, those bytes move with
// it and the kept end offsets move as far.
TEST_F(RFileTest, BytesPastTheLayoutAreSaidAndWrittenBackAsTheyWere)
{
    Load(RIni({{"1 1 10 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}}));
    auto patterned = [](int n) {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char(i + 1);
        return b;
    };
    struct Case {
        const char *what;
        QByteArray idx;
        int grpSize;
        QStringList said;
        QByteArray idxAfterAppend; // type 0 one record longer
    };
    const Case cases[] = {
        {"100 bytes past the last end", Int32s({20, 40}), 140,
         {"r.grp：文件长 140 字节，多于应有的 40 字节，多出的 100 字节在最后一个类型之后，不属于任何类型，"
          "保存时原样保留"},
         Int32s({30, 50})},
        {"a span of no whole number of records", Int32s({25, 45}), 45,
         {"r.grp：类型 0 的数据有 25 字节，不是记录长度 10 的整数倍，末尾 5 字节不足一条记录，不显示，保存时原样保留"},
         Int32s({35, 55})},
        {"the end of a type the layout does not know", Int32s({20, 40, 55}), 55,
         {"r.grp：文件长 55 字节，多于应有的 40 字节，多出的 15 字节在最后一个类型之后，不属于任何类型，"
          "保存时原样保留",
          "r.idx：文件长 12 字节，多于应有的 8 字节，多出的 4 字节在 2 个类型的结束位置之后，保存时原样保留"},
         Int32s({30, 50, 65})},
        {"index bytes past the last whole entry", Int32s({20, 40}) + "\x07\x08", 40,
         {"r.idx：文件长 10 字节，多于应有的 8 字节，多出的 2 字节在 2 个类型的结束位置之后，保存时原样保留"},
         Int32s({30, 50}) + "\x07\x08"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray grp = patterned(c.grpSize);
        TRFile f;
        const ReadResult r = ReadRFileBytes(c.idx, grp, f, QStringLiteral("r.idx"), QStringLiteral("r.grp"));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(ProblemTexts(r.problems), c.said);
        EXPECT_EQ(f.Rtype[0].datanum, 2);
        const RFileBytes same = EncodeRFile(f);
        EXPECT_EQ(same.idx, c.idx);
        EXPECT_EQ(same.grp, grp);
        // A zero record appended to type 0 goes after its records, before what follows them.
        AddRdata(f, 0, RLayout[0]);
        const RFileBytes grown = EncodeRFile(f);
        EXPECT_EQ(grown.idx, c.idxAfterAppend);
        EXPECT_EQ(grown.grp, QByteArray(grp).insert(20, QByteArray(10, '\0')));
    }
}

// An index that lacks entries is never taken as ending types at 0: the last
// type's end is the data file's end (the bytes of a cut entry agree with it),
// and the save writes the whole index and the data as they were; where the
// data file cannot tell how its bytes fall to the types that lack ends, the
// slot is refused with that reason. Bytes that a type read are never kept
// once more as bytes past the last type.
TEST_F(RFileTest, AnIndexShortOfEntriesIsNeverTakenAsEndingAtZero)
{
    Load(RIni({{"1 1 10 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}, {"1 1 10 0 0 -1 c n"}}));
    const QByteArray grp = QByteArray(50, '\x11') + QByteArray(30, '\x22') + QByteArray(20, '\x33');
    const QByteArray idx = Int32s({50, 80, 100});
    struct Case {
        const char *what;
        QByteArray idx;
        QByteArray grp;
        const char *said; // empty: refused
    };
    const Case cases[] = {
        {"the last entry cut by 2 bytes", idx.left(10), grp,
         "r.idx：文件长 10 字节，只有 2 项，少于 3 个类型；类型 2 的结束位置按 r.grp 的长度取 "
         "100，保存时写入索引"},
        {"the last entry missing", idx.left(8), grp,
         "r.idx：文件长 8 字节，只有 2 项，少于 3 个类型；类型 2 的结束位置按 r.grp 的长度取 "
         "100，保存时写入索引"},
        {"a cut entry whose bytes are another end", idx.left(8) + QByteArray("\x65\x00"), grp, ""},
        {"two entries missing", idx.left(4), grp, ""},
        {"an index of 2 bytes", idx.left(2), grp, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TRFile f;
        f.typenumber = 9;
        const ReadResult r =
            ReadRFileBytes(c.idx, c.grp, f, QStringLiteral("r.idx"), QStringLiteral("r.grp"));
        if (*c.said == '\0') {
            EXPECT_FALSE(r.ok);
            ASSERT_EQ(r.problems.size(), 1u);
            EXPECT_TRUE(r.problems[0].text().contains(QStringLiteral("拒绝读取")))
                << r.problems[0].text().toStdString();
            EXPECT_EQ(f.typenumber, 9);
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(ProblemTexts(r.problems), QStringList{QString::fromUtf8(c.said)});
        EXPECT_EQ(f.Rtype[2].datanum, 2);
        const RFileBytes saved = EncodeRFile(f);
        EXPECT_EQ(saved.idx, idx);
        EXPECT_EQ(saved.grp, grp);
    }
    // An end that goes back: type 2 reads one record from byte 80, and only what follows it is kept.
    TRFile f;
    const ReadResult r =
        ReadRFileBytes(Int32s({50, 80, 60}), grp, f, QStringLiteral("r.idx"), QStringLiteral("r.grp"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(f.tail, grp.mid(90));
    EXPECT_EQ(EncodeRFile(f).grp.size(), 100);
}

TEST_F(RFileTest, DamagedFilesFailAndLeaveTheTargetAlone)
{
    Load(RIni({{"1 1 10 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}}));
    TRFile target;
    target.typenumber = 7;
    struct Case {
        const char *what;
        QByteArray idx;
        int grpSize;
    };
    // Ends far past the file would build records without bound: too many members, or
    // (within the member bound) far more bytes than the file has.
    for (const Case &c : std::vector<Case>{{"end far beyond the grp file", Int32s({10, 2000000000}), 20},
                                           {"end 100 MB past the file", Int32s({10, 100000000}), 20}}) {
        const ReadResult r = ReadRFileBytes(c.idx, QByteArray(c.grpSize, '\1'), target);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message, QStringLiteral("读取R文件失败！"));
        EXPECT_FALSE(r.problems.empty());
        EXPECT_EQ(target.typenumber, 7) << c.what;
    }
    // A type whose lines are all of length 0 cannot be read.
    Load(RIni({{"1 1 0 0 0 -1 a n", "2 1 0 0 0 -1 b n"}}));
    EXPECT_FALSE(ReadRFileBytes(Int32s({0}), QByteArray(), target).ok);
    EXPECT_EQ(target.typenumber, 7);
    // Members of length 0 take no bytes: a file of small records could ask for
    // millions of them, which is refused before anything is built.
    Load(RIni({{"1 1 1 0 0 -1 a n", "32767 1 0 0 0 -1 b n"}}));
    EXPECT_FALSE(ReadRFileBytes(Int32s({1000}), QByteArray(1000, '\0'), target).ok);
    EXPECT_EQ(target.typenumber, 7);
    // Missing files.
    EXPECT_FALSE(ReadRFile(Path("none.idx"), Path("none.grp"), target).ok);
    EXPECT_EQ(target.typenumber, 7);
}

TEST_F(RFileTest, EndsPastTheDataFileReadAsZerosWithAWarning)
{
    Load(RIni({{"1 1 10 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}}));
    QByteArray grp(20, '\0');
    for (int i = 0; i < 20; ++i)
        grp[i] = char(i + 1);
    struct Case {
        const char *what;
        QByteArray idx;
        std::vector<int> counts;
        std::vector<int> firstBytes; // first byte of every record, in order
    };
    const Case cases[] = {
        {"end of type 0 beyond the file", Int32s({30, 30}), {3, 1}, {1, 11, 0, 0}},
        {"end of type 1 beyond the file", Int32s({10, 40}), {1, 3}, {1, 11, 0, 0}},
        // Type 0's span is negative: one record from the start; type 1 starts before the file.
        {"negative end", Int32s({-10, 20}), {1, 3}, {1, 0, 1, 11}},
    };
    for (const Case &c : cases) {
        TRFile f;
        const ReadResult r = ReadRFileBytes(c.idx, grp, f, QStringLiteral("r.idx"), QStringLiteral("r.grp"));
        ASSERT_TRUE(r.ok) << c.what;
        ASSERT_FALSE(r.problems.empty()) << c.what;
        EXPECT_EQ(r.problems[0].key, QStringLiteral("r.idx")) << c.what;
        EXPECT_TRUE(r.problems[0].text().contains(QStringLiteral("r.grp"))) << c.what;
        std::vector<int> counts, firstBytes;
        for (const TRtype &type : f.Rtype) {
            counts.push_back(type.datanum);
            for (const TRdata &record : type.Rdata)
                firstBytes.push_back(uint8_t(record.bytes()[0]));
        }
        EXPECT_EQ(counts, c.counts) << c.what;
        EXPECT_EQ(firstBytes, c.firstBytes) << c.what;
    }
    // A record that starts before the file takes the bytes the file has at its end.
    TRFile f;
    ASSERT_TRUE(ReadRFileBytes(Int32s({-4, 6}), grp, f).ok);
    EXPECT_EQ(f.Rtype[1].Rdata[0].value(0, 0, 0).bytes(), QByteArray::fromHex("00000000010203040506"));
}

TEST_F(RFileTest, ItemBagFitsTheIdxFile)
{
    const QString base = QStringLiteral("1 1 2 0 0 -1 基本 n");
    std::vector<QString> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back(base); // 40 bytes of base fields
    lines.push_back(QStringLiteral("200 2 2 0 0 2 物品编号 n"));
    lines.push_back(QStringLiteral("0 0 2 0 0 -1 数量 n"));
    Load(RIni({lines}));
    struct Case {
        int32_t end;
        int expected;
    };
    for (const Case &c : std::vector<Case>{{840, 200}, {1240, 300}, {842, 200}, {0, 200}, {44, 1}}) {
        RLayout[0].Rterm[20].datanum = 200;
        WriteBytes(Path("bag.idx"), Int32s({c.end}));
        FixItemBagLength(Path("bag.idx"));
        EXPECT_EQ(RLayout[0].Rterm[20].datanum, c.expected) << c.end;
    }
    // A bag that would not fit in 16 bits leaves the layout alone.
    RLayout[0].Rterm[20].datanum = 200;
    EXPECT_FALSE(FixItemBagLengthToEnd(40 + 4 * 40000));
    EXPECT_EQ(RLayout[0].Rterm[20].datanum, 200);
    // The English spelling in any case is found too; a line without a reference to items is not.
    RLayout[0].Rterm[20].name = QStringLiteral("ItemList");
    EXPECT_TRUE(FixItemBagLengthToEnd(40 + 4 * 10));
    RLayout[0].Rterm[20].quote = 1;
    EXPECT_FALSE(FixItemBagLengthToEnd(40 + 4 * 20));

    // ReadRFile fits the bag before it reads.
    RLayout[0].Rterm[20].quote = 2;
    RLayout[0].Rterm[20].datanum = 200;
    WriteBytes(Path("s.idx"), Int32s({1240}));
    WriteBytes(Path("s.grp"), QByteArray(1240, '\0'));
    TRFile f;
    ASSERT_TRUE(ReadRFile(Path("s.idx"), Path("s.grp"), f).ok);
    EXPECT_EQ(f.Rtype[0].datanum, 1);
    EXPECT_EQ(f.Rtype[0].Rdata[0].len(20), 300);
}

TEST_F(RFileTest, WriterFollowsTheRecordsAndKeepsTheOldPairOnFailure)
{
    Load(RIni({{"1 1 10 0 0 -1 a n"}, {"1 1 10 0 0 -1 b n"}}));
    TRFile f;
    f.typenumber = 2;
    f.Rtype.resize(2);
    for (int i = 0; i < 3; ++i)
        AddRdata(f, 0, RLayout[0]);
    const RFileBytes bytes = EncodeRFile(f);
    EXPECT_EQ(bytes.idx, Int32s({30, 30}));
    EXPECT_EQ(bytes.grp.size(), 30);

    ASSERT_TRUE(WriteRFile(Path("a.idx"), Path("a.grp"), f).ok);
    // The grp file cannot be written: its folder does not exist.
    const SaveResult failed = WriteRFile(Path("a.idx"), Path("missing/a.grp"), TRFile{});
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(QFileInfo(Path("a.idx")).size(), 8);
    // No handler for the SQLite form: a refusal, not a silent nothing.
    EXPECT_FALSE(WriteRFile(Path("a.idx"), Path("a.db"), f).ok);
    EXPECT_FALSE(ReadRFile(Path("a.idx"), Path("a.db"), f).ok);
    // Upper-case DB is an idx/grp pair.
    EXPECT_FALSE(IsRdbName(QStringLiteral("X.DB")));
    ASSERT_TRUE(WriteRFile(Path("b.idx"), Path("b.DB"), f).ok);
    TRFile back;
    EXPECT_TRUE(ReadRFile(Path("b.idx"), Path("b.DB"), back).ok);
}

TEST_F(RFileTest, NamePositionComesFromTheFirstNameLine)
{
    Load(RIni({{"1 1 2 0 0 -1 a n", "1 1 2 0 0 -1 b n", "2 2 2 0 0 -1 c n", "0 0 4 1 1 -1 d n"},
               {"0 0 2 0 1 -1 x n", "1 1 2 0 1 -1 y n"},
               {"1 1 2 0 0 -1 z n"}}));
    TRFile f;
    f.typenumber = 3;
    f.Rtype.resize(3);
    FindRNamePos(f);
    EXPECT_EQ(f.Rtype[0].namepos, 2);
    EXPECT_EQ(f.Rtype[1].namepos, -1);
    EXPECT_EQ(f.Rtype[2].namepos, -1);
}

} // namespace
