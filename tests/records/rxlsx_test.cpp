// Spreadsheet form of R data: column names, export and import round trip,
// refused names and failed imports that leave the working copy alone.
#include "core/rfile.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "records/rxlsx.h"
#include "records_test_util.h"

#include <QFile>
#include <QTemporaryDir>
#include <utility>

#include <gtest/gtest.h>

namespace {

TRtermini Line(int16_t datanum, int16_t incnum, int16_t len, int16_t isstr, const char *name)
{
    TRtermini l;
    l.datanum = datanum;
    l.incnum = incnum;
    l.datalen = len;
    l.isstr = isstr;
    l.name = QString::fromUtf8(name);
    return l;
}

class RXlsxTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        DataCode = 0;
        RTypeCount = 2;
        RTypeNames = {QStringLiteral("基本"), QStringLiteral("人物")};
        TRini base, person;
        base.Rterm = {Line(1, 1, 2, 0, "x")};
        person.Rterm = {Line(1, 1, 10, 1, "名字"), Line(3, 2, 2, 0, "hp"), Line(0, 0, 4, 0, "mp")};
        person.Rterm[0].isname = 1;
        RLayout = {base, person};
        RLineCounts = {1, 3};
        file.typenumber = 2;
        file.Rtype.resize(2);
        AddRdata(file, 0, RLayout[0]);
        for (int r = 0; r < 2; ++r)
            AddRdata(file, 1, RLayout[1]);
        SetRdataInt(file.Rtype[0].Rdata[0].value(0, 0, 0), -5);
        SetRdataText(file.Rtype[1].Rdata[1].value(0, 0, 0), QStringLiteral("张三丰"));
        SetRdataInt(file.Rtype[1].Rdata[1].value(1, 2, 1), 123456);
    }
    void TearDown() override
    {
        ResetRDefinitions();
        ResetGlobals();
    }
    QTemporaryDir dir;
    TRFile file;
};

TEST_F(RXlsxTest, ColumnNamesNumberRepetitionsFromTheSecond)
{
    EXPECT_EQ(RColumnNames(RLayout[1]), QStringList({"名字", "hp", "mp", "hp1", "mp1", "hp2", "mp2"}));
    EXPECT_EQ(XlsxFileName(QStringLiteral("a")), QStringLiteral("a.xlsx"));
    EXPECT_EQ(XlsxFileName(QStringLiteral("a.XLSX")), QStringLiteral("a.XLSX"));
}

TEST_F(RXlsxTest, ExportThenImportRestoresTheData)
{
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    const SaveResult saved = ExportRXlsx(path, file);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    TRFile back;
    const TRXlsxImport imported = ImportRXlsx(path, back);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    ASSERT_EQ(back.Rtype[1].datanum, 2);
    EXPECT_EQ(back.Rtype[0].Rdata[0].value(0, 0, 0).bytes(), file.Rtype[0].Rdata[0].value(0, 0, 0).bytes());
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(back.Rtype[1].Rdata[size_t(r)].shape(), file.Rtype[1].Rdata[size_t(r)].shape());
    EXPECT_EQ(RdataToText(back.Rtype[1].Rdata[1].value(0, 0, 0)), QStringLiteral("张三丰"));
    EXPECT_EQ(GetRdataInt(back.Rtype[1].Rdata[1].value(1, 2, 1)), 123456);
    EXPECT_EQ(GetRdataInt(back.Rtype[0].Rdata[0].value(0, 0, 0)), -5);
    EXPECT_EQ(back.Rtype[1].namepos, 0);
}

TEST_F(RXlsxTest, RefusedNamesAndFailedImportsChangeNothing)
{
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    RTypeNames[1] = QStringLiteral("a/b");
    EXPECT_FALSE(ExportRXlsx(path, file).ok);
    EXPECT_FALSE(QFile::exists(path));
    RTypeNames[1] = QStringLiteral("人物");
    ASSERT_TRUE(ExportRXlsx(path, file).ok);

    RTypeNames[1] = QStringLiteral("missing");
    TRFile kept = file;
    TRXlsxImport r = ImportRXlsx(path, kept);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(kept.Rtype[1].datanum, 2);

    // A text where a number belongs is the conversion error, and the copy stays.
    RTypeNames[1] = QStringLiteral("人物");
    RLayout[1].Rterm[0].isstr = 0;
    RLayout[1].Rterm[0].datalen = 2;
    r = ImportRXlsx(path, kept);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.conversion);
    EXPECT_EQ(r.badText, QString()); // record 0 has an empty name: its cell is missing
    EXPECT_EQ(kept.Rtype[1].datanum, 2);
}

// Every slot of the demo-like folder, exported and imported back, is the same
// slot again: its 8-byte member ("累计时间") too, whose values pass 32 bits.
TEST(RXlsxRoundTrip, EveryDemoSlotImportsItsOwnExport)
{
    QTemporaryDir dir;
    recordstest::MakeGameFolder(dir);
    for (int k = 0; k < recordstest::SlotCount; ++k) {
        SCOPED_TRACE(k);
        TRFile slot;
        ASSERT_TRUE(ReadRFile(recordstest::SlotIdx(dir, k), recordstest::SlotGrp(dir, k), slot).ok);
        // The 8-byte member of the first persons: far past 32 bits, and past
        // what a spreadsheet's number holds exactly.
        const std::vector<TRdata> &persons = slot.Rtype[1].Rdata;
        ASSERT_GE(persons.size(), 3u);
        bool found = false;
        for (size_t p = 0; p < 3; ++p) {
            const int64_t values[3] = {int64_t(5000000000) + k, -(int64_t(1) << 40), INT64_MAX - k};
            slot.Rtype[1].Rdata[p].forEachValue([&](int, int, int, TRdatasingle m) {
                if (m.datatype == 0 && m.datalen == 8) {
                    SetRdataInt(m, values[p]);
                    found = true;
                }
            });
        }
        ASSERT_TRUE(found);
        const QString path = dir.filePath(QStringLiteral("slot%1.xlsx").arg(k));
        const SaveResult exported = ExportRXlsx(path, slot);
        ASSERT_TRUE(exported.ok) << exported.error.toStdString();
        TRFile back;
        const TRXlsxImport imported = ImportRXlsx(path, back);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString() << " " << imported.badText.toStdString();
        const RFileBytes want = EncodeRFile(slot), got = EncodeRFile(back);
        EXPECT_EQ(got.idx, want.idx);
        EXPECT_TRUE(got.grp == want.grp);
    }
    ResetRDefinitions();
    ResetGlobals();
}

// The cell texts an 8-byte member takes: integers of 64 bits, and whole
// numbers in a spreadsheet's own form; nothing else.
TEST(RXlsxRoundTrip, AnEightByteMemberTakesSixtyFourBitCells)
{
    TRsinglevalue holder;
    holder.datatype = 0;
    holder.bytes = QByteArray(8, '\0');
    const std::pair<const char *, int64_t> taken[] = {{"5000000000", 5000000000},
                                                      {"-9223372036854775808", INT64_MIN},
                                                      {"9223372036854775807", INT64_MAX},
                                                      {"1.5E+10", 15000000000},
                                                      {"12.0", 12},
                                                      {"$FF", 255}};
    for (const auto &[text, value] : taken) {
        SCOPED_TRACE(text);
        SetMemberFromCell(holder.view(), QString::fromLatin1(text));
        EXPECT_EQ(GetRdataInt(std::as_const(holder).view()), value);
    }
    for (const char *refused : {"1.5", "abc", "", "1E+30", "9223372036854775808"})
        EXPECT_THROW(SetMemberFromCell(holder.view(), QString::fromLatin1(refused)), EConvertError)
            << refused;
    // A member of 4 bytes stays a 32-bit integer.
    TRsinglevalue small;
    small.datatype = 0;
    small.bytes = QByteArray(4, '\0');
    EXPECT_THROW(SetMemberFromCell(small.view(), QStringLiteral("5000000000")), EConvertError);
    SetMemberFromCell(small.view(), QStringLiteral("-7"));
    EXPECT_EQ(GetRdataInt(std::as_const(small).view()), -7);
}

} // namespace
