// Spreadsheet form of R data: column names, export and import round trip,
// refused names and failed imports that leave the working copy alone.
#include "core/rfile.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "records/rxlsx.h"

#include <QFile>
#include <QTemporaryDir>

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

} // namespace
