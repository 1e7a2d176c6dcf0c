// Spreadsheet form of R data: column names, export and import round trip,
// refused names and failed imports that leave the working copy alone.
#include "core/rfile.h"
#include "core/xlsxread.h"
#include "fixtures/xlsx_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/codepage.h"
#include "records/rxlsx.h"
#include "records/xlsxwrite.h"
#include "records_test_util.h"
#include "test_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

namespace {

using recordstest::Line;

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

// An export onto a full disk fails with the system's reason, and the old
// workbook stays whole.
TEST_F(RXlsxTest, AnExportOntoAFullDiskSaysWhy)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("disk")));
    const QString disk = dir.filePath(QStringLiteral("disk")), path = disk + QStringLiteral("/r.xlsx");
    const bool ran = RunOnSmallDisk(disk, "size=256k", [&] {
        ASSERT_TRUE(ExportRXlsx(path, file).ok);
        const QByteArray before = FileBytes(path);
        FillDisk(disk + QStringLiteral("/filler"), 2048);
        SetRdataInt(file.Rtype[1].Rdata[0].value(1, 0, 0), 9);
        const SaveResult full = ExportRXlsx(path, file);
        EXPECT_FALSE(full.ok);
        EXPECT_TRUE(full.error.contains(QStringLiteral("No space left on device")))
            << full.error.toStdString();
        EXPECT_EQ(FileBytes(path), before);
    });
    if (!ran)
        GTEST_SKIP() << "no tmpfs can be mounted here";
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

    // A text where a number belongs is refused with its place, and the copy stays.
    RTypeNames[1] = QStringLiteral("人物");
    RLayout[1].Rterm[0].isstr = 0;
    RLayout[1].Rterm[0].datalen = 2;
    r = ImportRXlsx(path, kept);
    EXPECT_FALSE(r.ok);
    // Record 0 has an empty name: its cell is missing.
    EXPECT_EQ(r.error, QStringLiteral("工作表“人物”第 2 行 A 列（名字）：没有数值"));
    EXPECT_EQ(kept.Rtype[1].datanum, 2);
}

// A workbook written here, as a user or another program leaves it: rows of
// cells from row 1, a null text for a cell left out, numbers as number cells.
QString WriteBook(const QString &path,
                  const std::vector<std::pair<QString, std::vector<std::vector<QString>>>> &sheets)
{
    const SaveResult saved = WriteXlsxWorkbook(path, [&](lxw_workbook *wb) {
        for (const auto &[name, rows] : sheets) {
            lxw_worksheet *ws = workbook_add_worksheet(wb, name.toUtf8().constData());
            for (size_t r = 0; r < rows.size(); ++r)
                for (size_t c = 0; c < rows[r].size(); ++c) {
                    const QString &cell = rows[r][c];
                    bool number = false;
                    const double d = cell.toDouble(&number);
                    if (cell.isNull())
                        continue;
                    if (number)
                        worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), d, nullptr);
                    else
                        worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cell.toUtf8().constData(),
                                               nullptr);
                }
        }
        return LXW_NO_ERROR;
    });
    EXPECT_TRUE(saved.ok) << saved.error.toStdString();
    return path;
}

// Every refusal names the sheet, the row as the sheet numbers it (an empty
// row inserted before it counted), the column's letters and name, and why;
// nothing of the working copy changes.
TEST_F(RXlsxTest, RefusalsNameTheSheetTheRowAndTheColumn)
{
    // One record, whose row stands after the empty one: no record lost its row.
    file.Rtype[1].Rdata.resize(1);
    file.Rtype[1].datanum = 1;
    RLayout[1].Rterm = {Line(1, 1, 10, 1, "名字"), Line(1, 1, 1, 0, "a"), Line(1, 1, 2, 0, "b"),
                        Line(1, 1, 4, 0, "c")};
    const std::vector<QString> names{"名字", "a", "b", "c"};
    const std::vector<QString> good{"甲", "-128", "65535", "4294967295"};
    struct Case {
        int column;
        QString cell;
        QString why;
    } cases[] = {
        {2, QStringLiteral("70000"),
         QStringLiteral("C 列（b）：70000 超出 2 字节数值的范围（-32768～65535）")},
        {2, QStringLiteral("-40000"), QStringLiteral("C 列（b）：-40000 超出 2 字节数值的范围")},
        {1, QStringLiteral("300"), QStringLiteral("B 列（a）：300 超出 1 字节数值的范围（-128～255）")},
        {3, QStringLiteral("4294967296"), QStringLiteral("D 列（c）：4294967296 超出 4 字节")},
        {2, QStringLiteral("1.5"), QStringLiteral("C 列（b）：“1.5”不是整数")},
        {2, QStringLiteral("12a"), QStringLiteral("C 列（b）：“12a”不是整数")},
        {2, QString(), QStringLiteral("C 列（b）：没有数值")},
        {0, QStringLiteral("甲") + QString::fromUcs4(U"\U00020000"), QStringLiteral("A 列（名字）：“甲")},
    };
    const QByteArray before = EncodeRFile(file).grp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell.toStdString());
        std::vector<QString> row = good;
        row[size_t(c.column)] = c.cell;
        // Row 2 is left empty: the record's row is row 3 of the sheet.
        const QString book =
            WriteBook(dir.filePath(QStringLiteral("bad.xlsx")),
                      {{QStringLiteral("基本"), {{"x", "1"}}}, {QStringLiteral("人物"), {names, {}, row}}});
        const TRXlsxImport r = ImportRXlsx(book, file);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("工作表“人物”第 3 行 ") + c.why))
            << r.error.toStdString();
        EXPECT_EQ(EncodeRFile(file).grp, before);
    }
    // The edges of every width are taken.
    const QString book =
        WriteBook(dir.filePath(QStringLiteral("good.xlsx")),
                  {{QStringLiteral("基本"), {{"x", "1"}}}, {QStringLiteral("人物"), {names, {}, good}}});
    ASSERT_TRUE(ImportRXlsx(book, file).ok);
    EXPECT_EQ(QByteArray(file.Rtype[1].Rdata[0].bytes() + 10, 7).toHex(), QByteArray("80ffffffffffff"));
}

// What LibreOffice writes of a workbook's calculation settings.
const QByteArray LibreOfficeCalcPr =
    R"(<calcPr iterateCount="100" refMode="A1" iterate="false" iterateDelta="0.001"/>)";

// A slot of two persons (名字 a 10-byte text, hp 2 bytes, 累计 8 bytes) as the
// export writes it; record 1 stands in row 3 of sheet 2.
class RXlsxCellsTest : public RXlsxTest {
  protected:
    void SetUp() override
    {
        RXlsxTest::SetUp();
        RLayout[1].Rterm = {Line(1, 1, 10, 1, "名字"), Line(1, 1, 2, 0, "hp"), Line(1, 1, 8, 0, "累计")};
        RLayout[1].Rterm[0].isname = 1;
        slot = file;
        slot.Rtype[1] = TRtype();
        for (int r = 0; r < 2; ++r) {
            AddRdata(slot, 1, RLayout[1]);
            SetRdataText(slot.Rtype[1].Rdata.back().value(0, 0, 0),
                         r == 0 ? QStringLiteral("甲") : QStringLiteral("乙"));
            SetRdataInt(slot.Rtype[1].Rdata.back().value(1, 0, 0), 10 + r);
            SetRdataInt(slot.Rtype[1].Rdata.back().value(2, 0, 0), 5000000000 + r);
        }
        FindRNamePos(slot);
        path = dir.filePath(QStringLiteral("slot.xlsx"));
        ASSERT_TRUE(ExportRXlsx(path, slot).ok);
        exported = FileBytes(path);
    }
    // The export with cells of a sheet as another program wrote them, and the
    // workbook's calculation settings as that program writes them (as the
    // export's, which asks to be computed on opening, when none are given).
    QString Edited(int sheet, const std::map<QString, QByteArray> &cells, const QByteArray &calcPr = {})
    {
        QByteArray bytes = xlsxfix::ReplaceCells(exported, sheet, cells);
        if (!calcPr.isEmpty())
            bytes = xlsxfix::ReplaceCalcPr(bytes, calcPr);
        EXPECT_FALSE(bytes.isEmpty());
        const QString edited = dir.filePath(QStringLiteral("edited.xlsx"));
        EXPECT_TRUE(SafeWriteFile(edited, bytes).ok);
        return edited;
    }
    TRFile slot;
    QString path;
    QByteArray exported;
};

// A cell that holds no value an import may take is refused in every column,
// text columns too, with its place; nothing of the working copy changes. The
// forms as other programs write them: openpyxl's formula (and pandas' for a
// text that begins with "=") with an empty result or none, any stored result
// in a workbook that asks to be computed on opening (as the export's own
// workbook does, and openpyxl's), error values, and number cells from 10^15
// on whose digits LibreOffice (15 digits) or a double (past 2^53) may have
// rounded; a member that cannot hold such a value names its range.
TEST_F(RXlsxCellsTest, CellsThatHoldNoValueAreRefusedInEveryColumn)
{
    const struct {
        int sheet;
        const char *ref;
        QByteArray cell;
        QString refusal;
    } cases[] = {
        {2, "A3", R"(<c r="A3"><f>1+1</f><v></v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：公式“=1+1”没有保存计算结果，没有数值")},
        {2, "A3", R"(<c r="A3" t="str"><f>1+1</f></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：公式“=1+1”没有保存计算结果，没有数值")},
        {2, "B3", R"(<c r="B3" t="str"><f>SUM(B2:B2)</f></c>)",
         QStringLiteral("工作表“人物”第 3 行 B 列（hp）：公式“=SUM(B2:B2)”没有保存计算结果，没有数值")},
        {2, "A3", R"(<c r="A3" t="e"><v>#N/A</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：错误值“#N/A”，没有数值")},
        {2, "C3", R"(<c r="C3" t="e"><v>#REF!</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：错误值“#REF!”，没有数值")},
        {1, "B1", R"(<c r="B1" t="e"><v>#DIV/0!</v></c>)",
         QStringLiteral("工作表“基本”第 1 行 B 列（x）：错误值“#DIV/0!”，没有数值")},
        {2, "B3", R"(<c r="B3"><f>B2+1</f><v>0</v></c>)",
         QStringLiteral(
             "工作表“人物”第 3 行 B 列（hp）：公式“=B2+1”：工作簿标明打开时须重新计算（openpyxl 与 "
             "pandas 写出的工作簿都这样标明），其中保存的结果不是计算所得，不能采用；"
             "请在电子表格程序中打开并保存（由它计算公式）后再导入，或以数值代替公式")},
        {2, "A3", R"(<c r="A3"><f>1+1</f><v>0</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：公式“=1+1”：工作簿标明打开时须重新计算")},
        // A result stored by hand (298 typed over the 0), an error result: no computed result all the same.
        {2, "B3", R"(<c r="B3"><f>B2+287</f><v>298</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 B 列（hp）：公式“=B2+287”：工作簿标明打开时须重新计算")},
        {2, "C3", R"(<c r="C3" t="e"><f>NA()</f><v>#N/A</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：公式“=NA()”：工作簿标明打开时须重新计算")},
        {2, "C3", R"(<c r="C3"><v>1.23456789012346E+18</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“1.23456789012346E+18”的绝对值达到 "
                        "10^15，可能已被电子表格程序舍入；这样的数值请以文字单元格输入")},
        {2, "C3", R"(<c r="C3" t="n"><v>9007199254740992</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“9007199254740992”的绝对值达到 10^15，"
                        "可能已被电子表格程序舍入")},
        // LibreOffice's 1234567890123457 and 9007199254740993 as typed.
        {2, "C3", R"(<c r="C3"><v>1234567890123460</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“1234567890123460”的绝对值达到 10^15，"
                        "可能已被电子表格程序舍入；这样的数值请以文字单元格输入")},
        {2, "A3", R"(<c r="A3"><v>9007199254740990</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：数值单元格“9007199254740990”的绝对值达到 10^15，"
                        "可能已被电子表格程序舍入")},
        // 17 significant digits past 2^53: a double's shortest form (Excel's, pandas' of a float column).
        {2, "C3", R"(<c r="C3" t="n"><v>1.2345678901234568E+18</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“1.2345678901234568E+18”的绝对值达到 "
                        "10^15，可能已被电子表格程序舍入")},
        {2, "A3", R"(<c r="A3"><v>-1.23456789012346E+18</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：数值单元格“-1.23456789012346E+18”")},
        {2, "B3", R"(<c r="B3"><v>1E+15</v></c>)",
         QStringLiteral(
             "工作表“人物”第 3 行 B 列（hp）：数值单元格“1E+15”超出 2 字节数值的范围（-32768～65535）")},
        {2, "C3", R"(<c r="C3"><v>-1E+19</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“-1E+19”超出 8 字节数值的范围"
                        "（-9223372036854775808～9223372036854775807）")},
    };
    TRFile working = slot;
    const QByteArray before = EncodeRFile(working).grp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell.toStdString());
        const TRXlsxImport r = ImportRXlsx(Edited(c.sheet, {{QString::fromLatin1(c.ref), c.cell}}), working);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(c.refusal)) << r.error.toStdString();
        EXPECT_EQ(EncodeRFile(working).grp, before);
    }
}

// What a cell says unambiguously is taken, and only that member changes: in a
// workbook LibreOffice saved (it computes formulas and asks for no computing
// on opening), a formula with its result, the empty text of a formula whose
// text result is empty; a text of 19 digits (as the export writes such a
// value, or a user types it as text), a number just below 10^15, a number
// cell of 16 digits or more that no spreadsheet program's rounding leaves
// (pandas writes every int64 so), an inline string. An empty text cell, which
// the export leaves out, stays empty.
TEST_F(RXlsxCellsTest, CellsThatSayTheirValueAreTakenIntoThatMemberAlone)
{
    const struct {
        const char *ref;
        QByteArray cell;
        int group;
        QString value;
    } cases[] = {
        {"B3", R"(<c r="B3"><f>1+1</f><v>2</v></c>)", 1, QStringLiteral("2")},
        {"B3", R"(<c r="B3"><f>B2+1</f><v>11</v></c>)", 1, QStringLiteral("11")},
        {"A3", R"(<c r="A3" t="str"><f>"丙"</f><v>丙</v></c>)", 0, QStringLiteral("丙")},
        {"A3", R"(<c r="A3" t="str"><f>IF(B3&gt;99999,"强","")</f><v></v></c>)", 0, QString()},
        {"C3", R"(<c r="C3" t="inlineStr"><is><t>1234567890123456789</t></is></c>)", 2,
         QStringLiteral("1234567890123456789")},
        {"C3", R"(<c r="C3"><v>999999999999999</v></c>)", 2, QStringLiteral("999999999999999")},
        {"C3", R"(<c r="C3"><v>-9.99999999999999E+14</v></c>)", 2, QStringLiteral("-999999999999999")},
        // Digits no rounding leaves: 16 below 2^53 not ending in 0, more than 17.
        {"C3", R"(<c r="C3" t="n"><v>1234567890123457</v></c>)", 2, QStringLiteral("1234567890123457")},
        {"C3", R"(<c r="C3" t="n"><v>-9007199254740991</v></c>)", 2, QStringLiteral("-9007199254740991")},
        {"C3", R"(<c r="C3" t="n"><v>1234567890123456780</v></c>)", 2, QStringLiteral("1234567890123456780")},
        {"A3", R"(<c r="A3" t="n"><v>1028733546764648</v></c>)", 0, QStringLiteral("1028733546764648")},
        {"A3", R"(<c r="A3" t="inlineStr"><is><t>丁</t></is></c>)", 0, QStringLiteral("丁")},
        {"A3", R"(<c r="A3"/>)", 0, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell.toStdString());
        TRFile working = slot, expected = slot;
        ASSERT_EQ(ImportRdataText(expected.Rtype[1].Rdata[1].value(c.group, 0, 0), c.value), QString());
        const TRXlsxImport r =
            ImportRXlsx(Edited(2, {{QString::fromLatin1(c.ref), c.cell}}, LibreOfficeCalcPr), working);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(EncodeRFile(working).grp.toHex(), EncodeRFile(expected).grp.toHex());
    }
}

// pandas reads the export's 16-digit text cells as int64 and writes them
// back as number cells with openpyxl's 16 significant digits: such a cell
// holding the slot's own value, or its value rounded so (INT64_MAX as
// 9.223372036854776e+18), is unchanged, an edit anywhere else changes only
// its member. Where it differs from the working copy, or meets none, it is
// taken where no spreadsheet program's 15 digits could have left it (16
// digits below 2^53 not ending in 0) and refused where one could; a value
// rounded past its member's range is refused for it.
TEST_F(RXlsxCellsTest, PandasNumberCellsOfSixteenDigitsAreTakenWhereNoRoundingLeftThem)
{
    const int64_t totals[3] = {1028733546764648, 1028733546764640, INT64_MAX};
    AddRdata(slot, 1, RLayout[1]);
    for (int r = 0; r < 3; ++r)
        SetRdataInt(slot.Rtype[1].Rdata[size_t(r)].value(2, 0, 0), totals[r]);
    ASSERT_TRUE(ExportRXlsx(path, slot).ok);
    const QByteArray pandas = xlsxfix::PandasRoundTrip(FileBytes(path));
    const auto cell = [](const char *ref, const char *value) {
        return std::pair{QString::fromLatin1(ref),
                         QByteArray("<c r=\"") + ref + "\" t=\"n\"><v>" + value + "</v></c>"};
    };
    const QString rounded = QStringLiteral(
        "工作表“人物”第 3 行 C 列（累计）：数值单元格“%1”的绝对值达到 10^15，可能已被电子表格程序舍入；"
        "这样的数值请以文字单元格输入；用 pandas 改写时，请以 dtype=str 或 dtype=object 读入这一列"
        "（read_excel(..., dtype={\"列名\": str})），它就写回为文字单元格");
    const struct {
        bool intoSlot;
        std::map<QString, QByteArray> cells;
        QString refusal;
        int64_t hp, total; // of record 0 and record 1 where taken
    } cases[] = {
        {true, {}, QString(), 10, totals[1]},
        {true, {cell("B2", "999")}, QString(), 999, totals[1]},
        {true, {cell("C3", "1028733546764649")}, QString(), 10, 1028733546764649},
        {true, {cell("C3", "1028733546764650")}, rounded.arg(QStringLiteral("1028733546764650")), 0, 0},
        {false, {}, rounded.arg(QStringLiteral("1028733546764640")), 0, 0},
        {false,
         {cell("C3", "-1028733546764641")},
         QStringLiteral(
             "工作表“人物”第 4 行 C 列（累计）：数值单元格“9.223372036854776e+18”超出 8 字节数值的范围"
             "（-9223372036854775808～9223372036854775807）"),
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cells.empty() ? std::string() : c.cells.begin()->second.toStdString());
        const QByteArray bytes = c.cells.empty() ? pandas : xlsxfix::ReplaceCells(pandas, 2, c.cells);
        ASSERT_TRUE(SafeWriteFile(path, bytes).ok);
        TRFile working = c.intoSlot ? slot : TRFile();
        const TRXlsxImport r = ImportRXlsx(path, working);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(r.error, c.refusal);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        TRFile expected = slot;
        SetRdataInt(expected.Rtype[1].Rdata[0].value(1, 0, 0), c.hp);
        SetRdataInt(expected.Rtype[1].Rdata[1].value(2, 0, 0), c.total);
        EXPECT_EQ(EncodeRFile(working).grp.toHex(), EncodeRFile(expected).grp.toHex());
    }
}

// pandas writes a text that begins with "=" as a formula without a result: a
// formula whose text is the slot's own text is that text, unchanged (the
// bytes after its zero too); with no working copy it holds no value.
TEST_F(RXlsxCellsTest, PandasFormulaOfTheSlotsOwnTextIsUnchanged)
{
    SetRdataText(slot.Rtype[1].Rdata[1].value(0, 0, 0), QStringLiteral("=乙"));
    slot.Rtype[1].Rdata[1].value(0, 0, 0).data[9] = 'x';
    ASSERT_TRUE(ExportRXlsx(path, slot).ok);
    const QByteArray book = xlsxfix::ReplaceCells(xlsxfix::PandasRoundTrip(FileBytes(path)), 2,
                                                  {{"A3", R"(<c r="A3"><f>乙</f><v></v></c>)"}});
    ASSERT_TRUE(SafeWriteFile(path, book).ok);
    TRFile same = slot, none;
    const TRXlsxImport r = ImportRXlsx(path, same);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(EncodeRFile(same).grp.toHex(), EncodeRFile(slot).grp.toHex());
    EXPECT_TRUE(ImportRXlsx(path, none).error.startsWith(
        QStringLiteral("工作表“人物”第 3 行 A 列（名字）：公式“=乙”没有保存计算结果，没有数值")));
}

// Values go by position: columns moved with their names (or, in the type-0
// sheet, rows) are refused at the first moved one, naming where its name
// stands and where it belongs. Names that are no column of the layout (a
// member renamed since the export) keep the positional read.
TEST_F(RXlsxCellsTest, ColumnsMovedWithTheirNamesAreRefusedAndRenamedOnesReadByPlace)
{
    const QByteArray hp = R"(<c r="B1" t="inlineStr"><is><t>累计</t></is></c>)";
    const QByteArray total = R"(<c r="C1" t="inlineStr"><is><t>hp</t></is></c>)";
    TRFile working = slot;
    const QByteArray before = EncodeRFile(working).grp;
    // The two columns swapped, names and values, as a user drags them.
    TRXlsxImport r = ImportRXlsx(Edited(2, {{"B1", hp},
                                            {"C1", total},
                                            {"B2", R"(<c r="B2"><v>5000000000</v></c>)"},
                                            {"C2", R"(<c r="C2"><v>10</v></c>)"},
                                            {"B3", R"(<c r="B3"><v>5000000001</v></c>)"},
                                            {"C3", R"(<c r="C3"><v>11</v></c>)"}}),
                                 working);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("工作表“人物”第 1 行 B 列（hp）：列名“累计”按当前布局应在 C 列，"
                                      "列的顺序被改动；请按布局的顺序排列各列后再导入"));
    EXPECT_EQ(EncodeRFile(working).grp, before);
    // Only the names swapped: the same refusal, before any value is read.
    r = ImportRXlsx(Edited(2, {{"C1", total}}), working);
    EXPECT_TRUE(
        r.error.startsWith(QStringLiteral("工作表“人物”第 1 行 C 列（累计）：列名“hp”按当前布局应在 B 列")))
        << r.error.toStdString();

    // Renamed headers (and an empty one) read by place.
    r = ImportRXlsx(Edited(2, {{"A1", R"(<c r="A1" t="inlineStr"><is><t>姓名</t></is></c>)"},
                               {"B1", R"(<c r="B1"/>)"},
                               {"C1", R"(<c r="C1" t="inlineStr"><is><t>累计时间</t></is></c>)"}}),
                    working);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(EncodeRFile(working).grp, before);

    // The type-0 sheet names its values down column A.
    RLayout[0].Rterm = {Line(1, 1, 2, 0, "x"), Line(1, 1, 2, 0, "y")};
    const QStringList person = {QStringLiteral("名字"), QStringLiteral("hp"), QStringLiteral("累计")};
    for (const auto &[first, second, refusal] :
         {std::tuple{
              "y", "x",
              QStringLiteral("工作表“基本”第 1 行 A 列（x）：名称“y”按当前布局应在第 3 行，行的顺序被改动；"
                             "请按布局的顺序排列各行后再导入")},
          std::tuple{"x", "z", QString()}}) {
        const QString book = dir.filePath(QStringLiteral("t0.xlsx"));
        QFile::remove(book);
        const SaveResult saved = WriteXlsxWorkbook(book, [&](lxw_workbook *wb) {
            lxw_worksheet *base = workbook_add_worksheet(wb, "基本");
            worksheet_write_string(base, 0, 0, first, nullptr);
            worksheet_write_number(base, 0, 1, 1, nullptr);
            worksheet_write_string(base, 2, 0, second, nullptr); // after an empty row
            worksheet_write_number(base, 2, 1, 2, nullptr);
            lxw_worksheet *persons = workbook_add_worksheet(wb, "人物");
            for (int k = 0; k < person.size(); ++k)
                worksheet_write_string(persons, 0, lxw_col_t(k), person[k].toUtf8().constData(), nullptr);
            return LXW_NO_ERROR;
        });
        ASSERT_TRUE(saved.ok);
        r = ImportRXlsx(book, working);
        EXPECT_EQ(r.error, refusal);
        EXPECT_EQ(r.ok, refusal.isEmpty());
    }
}

// A sheet read by position whose names row (or, in the type-0 sheet, names
// column) was deleted, as openpyxl's delete_rows(1) or pandas' header=False
// leave it, would lose its first record and move the others up: a number
// where a number column's name stands is refused, naming that place. Names
// one column on, after pandas' index, are refused as such.
TEST_F(RXlsxCellsTest, ASheetWithoutItsNamesIsRefused)
{
    TRFile working = slot;
    const QByteArray before = EncodeRFile(working).grp;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString edited = dir.filePath(QString::fromLatin1(name));
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(SafeWriteFile(edited, bytes).ok);
        return edited;
    };
    const struct {
        QString book;
        QString refusal;
    } cases[] = {
        {write("noheader.xlsx", xlsxfix::ArrangeRows(exported, 2, {2, 3})),
         QStringLiteral("工作表“人物”第 1 行 B 列（hp）：列名的位置是数值“10”，工作表的第一行须是各列的列名"
                        "（导出时写入的表头）；请补回表头行后再导入")},
        {write("one.xlsx", xlsxfix::ArrangeRows(exported, 2, {3})),
         QStringLiteral("工作表“人物”第 1 行 B 列（hp）：列名的位置是数值“11”")},
        {Edited(1, {{"A1", R"(<c r="A1"><v>-5</v></c>)"}, {"B1", R"(<c r="B1"/>)"}}),
         QStringLiteral("工作表“基本”第 1 行 A 列（x）：名称的位置是数值“-5”，第一列须是各项数值的名称"
                        "（导出时写入的名称列）；请补回名称列后再导入")},
        // pandas' index before the names column: the names are there, one column on.
        {write("index.xlsx", xlsxfix::PandasRoundTrip(exported, true)),
         QStringLiteral(
             "工作表“基本”第 1 行 A 列（x）：各列之前多出了一列（例如 pandas 的 to_excel 默认写入的"
             "行索引），各项数值因此右移了一列；请不带这一列写出（pandas 的 to_excel 加上 index=False）"
             "后再导入")},
    };
    for (const auto &c : cases) {
        const TRXlsxImport r = ImportRXlsx(c.book, working);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(c.refusal)) << r.error.toStdString();
        EXPECT_EQ(EncodeRFile(working).grp, before);
    }
    // Names as texts, digits too, are names (renamed ones read by place).
    const TRXlsxImport r =
        ImportRXlsx(Edited(2, {{"B1", R"(<c r="B1" t="inlineStr"><is><t>2</t></is></c>)"}}), working);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(EncodeRFile(working).grp, before);
}

// Every row must stand for the record at its place. Where the first column
// numbers the records (each record of the working copy holds its own number
// there, or with no working copy three rows or more hold 0, 1, ..., none
// twice), rows sorted, deleted, repeated or copied over are refused at the
// first row that holds another record's number; where it does not (商店's first member names
// an item), at the first row that holds every value of a record whose own row
// lost them. A cleared row (as openpyxl and pandas leave it) is refused at the
// empty row; an inserted empty row with every record still there is skipped.
// Edits are taken in every column, the first too, and so is a record made
// equal to another that still has its row. With no working copy the rows of a
// type that does not number them are taken in their order, and an empty row
// among them, which nothing can tell from a cleared one, is refused.
TEST_F(RXlsxTest, RowsThatDoNotStandForTheRecordAtTheirPlaceAreRefused)
{
    RTypeCount = 4;
    RTypeNames << QStringLiteral("物品") << QStringLiteral("商店");
    RLayout[1].Rterm = {Line(1, 1, 2, 0, "编号"), Line(1, 1, 10, 1, "名字"), Line(1, 1, 2, 0, "生命")};
    TRini item, shop;
    item.Rterm = {Line(1, 1, 2, 0, "编号")};
    shop.Rterm = {Line(1, 1, 2, 0, "物品"), Line(1, 1, 2, 0, "数量")};
    shop.Rterm[0].quote = 2; // an item
    RLayout.push_back(item);
    RLayout.push_back(shop);
    file.typenumber = 4;
    file.Rtype.resize(4);
    file.Rtype[1] = TRtype();
    const int lives[4] = {30, 10, 40, 20}, stock[4] = {7, 5, 9, 6};
    for (int r = 0; r < 4; ++r) {
        AddRdata(file, 1, RLayout[1]);
        SetRdataInt(file.Rtype[1].Rdata.back().value(0, 0, 0), r);
        SetRdataText(file.Rtype[1].Rdata.back().value(1, 0, 0), QString(QStringLiteral("甲乙丙丁")[r]));
        SetRdataInt(file.Rtype[1].Rdata.back().value(2, 0, 0), lives[r]);
        // The shops happen to sell items 0 to 3.
        AddRdata(file, 3, RLayout[3]);
        SetRdataInt(file.Rtype[3].Rdata.back().value(0, 0, 0), r);
        SetRdataInt(file.Rtype[3].Rdata.back().value(1, 0, 0), stock[r]);
    }
    const QString path = dir.filePath(QStringLiteral("n.xlsx")),
                  moved = dir.filePath(QStringLiteral("m.xlsx"));
    ASSERT_TRUE(ExportRXlsx(path, file).ok);
    const QByteArray exported = FileBytes(path);
    TRFile one = file; // a working copy of one person
    one.Rtype[1].Rdata.resize(1);
    one.Rtype[1].datanum = 1;

    const QString number =
        QStringLiteral("工作表“人物”第 %1 行 A 列（编号）：这一列是各记录的序号，此行应为 %2，"
                       "却是“%3”；行的顺序被改动（排序、插入或删除了行），请按序号的顺序排列各行后再导入");
    const QString values =
        QStringLiteral("工作表“商店”第 %1 行 A 列（物品）：此行的各项数值与记录 %2（导出时在第 %3 "
                       "行）的完全相同，而记录 %2 已不在它的行上；行的顺序被改动");
    const QString empty =
        QStringLiteral("工作表“%1”第 %2 行 A 列（%3）：此行是空行（一行的内容被清空，或插入了空行）；"
                       "按位置读入时，其后各行会前移一位、被当作前一个记录");
    const QString persons = QStringLiteral("人物"), shops = QStringLiteral("商店");
    enum Into { Slot, None, One };
    using Records = std::vector<std::pair<int64_t, int64_t>>; // first and last value of each record
    const Records allPersons{{0, 30}, {1, 10}, {2, 40}, {3, 20}}, allShops{{0, 7}, {1, 5}, {2, 9}, {3, 6}};
    const struct {
        int sheet; // 2 persons, 4 shops
        Into into;
        std::vector<int> rows;
        std::map<QString, QByteArray> cells; // edited after the rows are arranged
        QString refusal;
        Records taken;
    } cases[] = {
        {2, Slot, {1, 2, 3, 4, 5}, {}, QString(), allPersons},
        {2, Slot, {1, 3, 5, 2, 4}, {}, number.arg(2).arg(0).arg(1), {}}, // sorted by 生命
        {2, Slot, {1, 2, 4, 5}, {}, number.arg(3).arg(1).arg(2), {}},    // person 1 deleted
        {2, Slot, {1, 2, 3, 4, 5, 3}, {}, number.arg(6).arg(4).arg(1), {}},
        {2, Slot, {1, 2, 2, 4, 5}, {}, number.arg(3).arg(1).arg(0), {}}, // person 0 copied over person 1
        {2, Slot, {1, 2, 0, 4, 5}, {}, empty.arg(persons).arg(3).arg(QStringLiteral("编号")), {}},
        {2, Slot, {1, 2, -3, 4, 5}, {}, empty.arg(persons).arg(3).arg(QStringLiteral("编号")), {}},
        {2, Slot, {1, 2, 0, 3, 4, 5}, {}, QString(), allPersons},
        {2,
         Slot,
         {1, 2, 3, 4, 5},
         {{"A2", R"(<c r="A2" t="n"><v>2</v></c>)"}},
         QString(),
         {{2, 30}, {1, 10}, {2, 40}, {3, 20}}},
        {2, None, {1, 3, 5, 2, 4}, {}, number.arg(2).arg(0).arg(1), {}},
        {2, None, {1, 2, 4, 5}, {}, number.arg(3).arg(1).arg(2), {}},
        {2, None, {1, 2, 0, 4, 5}, {}, empty.arg(persons).arg(3).arg(QStringLiteral("编号")), {}},
        {2, None, {1, 2, 0, 3, 4, 5}, {}, QString(), allPersons},
        // No numbering with no working copy: a number twice (as levels or flags hold it), two rows.
        {2,
         None,
         {1, 2, 3, 4, 5},
         {{"A4", R"(<c r="A4" t="n"><v>1</v></c>)"}, {"A5", R"(<c r="A5" t="n"><v>2</v></c>)"}},
         QString(),
         {{0, 30}, {1, 10}, {1, 40}, {2, 20}}},
        {2, None, {1, 2, 3}, {{"A2", R"(<c r="A2" t="n"><v>1</v></c>)"}}, QString(), {{1, 30}, {1, 10}}},
        {2, One, {1, 2, 3}, {{"A2", R"(<c r="A2" t="n"><v>4</v></c>)"}}, QString(), {{4, 30}, {1, 10}}},
        {4, Slot, {1, 3, 5, 2, 4}, {}, values.arg(2).arg(1).arg(3), {}}, // sorted by 数量
        {4, Slot, {1, 2, 4, 5}, {}, values.arg(3).arg(2).arg(4), {}},
        {4, Slot, {1, 2, 0, 4, 5}, {}, empty.arg(shops).arg(3).arg(QStringLiteral("物品")), {}},
        {4, Slot, {1, 2, 0, 3, 4, 5}, {}, QString(), allShops},
        {4,
         Slot,
         {1, 2, 3, 4, 5},
         {{"A2", R"(<c r="A2" t="n"><v>5</v></c>)"}},
         QString(),
         {{5, 7}, {1, 5}, {2, 9}, {3, 6}}},
        {4,
         Slot,
         {1, 2, 3, 4, 5},
         {{"A2", R"(<c r="A2" t="n"><v>2</v></c>)"}},
         QString(),
         {{2, 7}, {1, 5}, {2, 9}, {3, 6}}},
        {4, Slot, {1, 2, 3, 4, 5, 2}, {}, QString(), {{0, 7}, {1, 5}, {2, 9}, {3, 6}, {0, 7}}}, // a shop
                                                                                                // added
        {4,
         Slot,
         {1, 2, 3, 4, 5},
         {{"A5", R"(<c r="A5" t="n"><v>1</v></c>)"}, {"B5", R"(<c r="B5" t="n"><v>5</v></c>)"}},
         QString(),
         {{0, 7}, {1, 5}, {2, 9}, {1, 5}}},
        {4, None, {1, 3, 5, 2, 4}, {}, QString(), {{1, 5}, {3, 6}, {0, 7}, {2, 9}}},
        {4, None, {1, 2, 0, 3, 4, 5}, {}, empty.arg(shops).arg(3).arg(QStringLiteral("物品")), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        QByteArray bytes = xlsxfix::ArrangeRows(exported, c.sheet, c.rows);
        if (!c.cells.empty())
            bytes = xlsxfix::ReplaceCells(bytes, c.sheet, c.cells);
        ASSERT_TRUE(SafeWriteFile(moved, bytes).ok);
        TRFile working = c.into == Slot ? file : c.into == One ? one : TRFile();
        const QByteArray before = EncodeRFile(working).grp;
        const TRXlsxImport r = ImportRXlsx(moved, working);
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.startsWith(c.refusal)) << r.error.toStdString();
            EXPECT_EQ(EncodeRFile(working).grp, before);
            continue;
        }
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        if (!r.ok) // a copy of no records
            continue;
        Records got;
        for (const TRdata &record : std::as_const(working).Rtype[size_t(c.sheet - 1)].Rdata)
            got.emplace_back(GetRdataInt(record.value(0, 0, 0)),
                             GetRdataInt(record.value(record.num() - 1, 0, 0)));
        EXPECT_EQ(got, c.taken);
    }
}

// A text longer than its field goes in cut after its last whole character, in
// every encoding of game texts: "A一二三四五" into the 10-byte name.
TEST_F(RXlsxCellsTest, ATextTooLongForItsFieldIsCutAfterAWholeCharacter)
{
    const QString text = QStringLiteral("A一二三四五");
    for (const auto &[code, kept] :
         {std::pair{0, QStringLiteral("A一二三四")}, std::pair{1, QStringLiteral("A一二三四")},
          std::pair{3, QStringLiteral("A一二三")}, std::pair{2, QStringLiteral("A一二三四")}}) {
        SCOPED_TRACE(code);
        DataCode = code;
        TRFile working = slot;
        const TRXlsxImport r = ImportRXlsx(
            Edited(2, {{"A3", R"(<c r="A3" t="inlineStr"><is><t>)" + text.toUtf8() + "</t></is></c>"}}),
            working);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const TRconstsingle name = std::as_const(working).Rtype[1].Rdata[1].value(0, 0, 0);
        EXPECT_EQ(RdataToText(name), kept);
        EXPECT_FALSE(RdataToText(name).contains(QChar(0xFFFD)));
    }
}

// Type 0 stands one value a row: a sheet with more or fewer rows than the
// open slot's layout takes (another slot's longer item bag) is refused.
TEST_F(RXlsxTest, ATypeZeroSheetMustHoldTheRowsOfTheLayout)
{
    RLayout[0].Rterm = {Line(1, 1, 2, 0, "x"), Line(2, 1, 2, 0, "物品")};
    const std::vector<std::vector<QString>> person{{"名字", "hp", "mp", "hp1", "mp1", "hp2", "mp2"}};
    for (const auto &[rows, count] : {std::pair{4, 4}, std::pair{2, 2}}) {
        std::vector<std::vector<QString>> base;
        for (int k = 0; k < rows; ++k)
            base.push_back({QStringLiteral("v%1").arg(k), QString::number(k)});
        const QString book = WriteBook(dir.filePath(QStringLiteral("t0.xlsx")),
                                       {{QStringLiteral("基本"), base}, {QStringLiteral("人物"), person}});
        const TRXlsxImport r = ImportRXlsx(book, file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(
            r.error,
            QStringLiteral("工作表“基本”有 %1 行，而当前进度的布局需要 3 行（每行一项数值）").arg(count));
        EXPECT_EQ(file.Rtype[1].datanum, 2);
    }
}

// Values of 10^15 and more (16 digits, of which a spreadsheet program keeps
// 15) go as text cells, below as number cells, and come back exactly.
TEST_F(RXlsxTest, ValuesFromTenToTheFifteenGoAsTextCells)
{
    RLayout[1].Rterm = {Line(4, 1, 8, 0, "累计")};
    const int64_t values[4] = {999999999999999, 1000000000000000, 1234567890123460, -1234567890123457};
    file.Rtype[1] = TRtype();
    AddRdata(file, 1, RLayout[1]);
    for (int k = 0; k < 4; ++k)
        SetRdataInt(file.Rtype[1].Rdata[0].value(0, k, 0), values[k]);
    const QString path = dir.filePath(QStringLiteral("wide.xlsx"));
    ASSERT_TRUE(ExportRXlsx(path, file).ok);
    TXlsxReader reader;
    QString error;
    XlsxRows rows;
    XlsxKinds kinds;
    ASSERT_TRUE(reader.open(path, error)) << error.toStdString();
    ASSERT_TRUE(reader.readSheet(QStringLiteral("人物"), rows, error, 10, 10, nullptr, &kinds));
    using K = XlsxCellKind;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1],
              QStringList({"999999999999999", "1000000000000000", "1234567890123460", "-1234567890123457"}));
    EXPECT_EQ(kinds[1], std::vector<K>({K::Number, K::Text, K::Text, K::Text}));
    ASSERT_TRUE(WriteFileBytes(path, xlsxfix::RoundNumberCells(FileBytes(path))));
    TRFile back;
    ASSERT_TRUE(ImportRXlsx(path, back).ok);
    EXPECT_EQ(EncodeRFile(back).grp, EncodeRFile(file).grp);
}

// A slot as the game's own tools leave it, opened and saved by a spreadsheet
// program (number cells kept to 15 digits), imports back byte for byte but
// for the cells the user changed: unchanged texts keep their Big5 forms, the
// bytes after their zero and a lone lead byte, a three-byte number its third
// byte; the 16-digit and 64-bit values went as text cells and stay whole.
TEST_F(RXlsxTest, AnotherProgramsSaveChangesOnlyTheValuesTheUserChanged)
{
    RLayout[1].Rterm = {Line(1, 1, 10, 1, "名字"), Line(1, 1, 8, 1, "外号"), Line(1, 1, 3, 0, "代码"),
                        Line(3, 1, 8, 0, "时间"), Line(2, 1, 2, 0, "hp")};
    RLayout[1].Rterm[0].isname = 1;
    struct Code {
        int datacode, codepage;
        const char *names[3];
        const char *lead;
    } codes[] = {
        {0, 936, {"张", "范先生", "皇后"}, "\xd6"},
        {1, 950, {"皇后", "干擾", "范先生"}, "\xa4"},
    };
    for (const Code &code : codes) {
        SCOPED_TRACE(code.datacode);
        DataCode = code.datacode;
        TRFile slot;
        slot.typenumber = 2;
        slot.Rtype.resize(2);
        AddRdata(slot, 0, RLayout[0]);
        SetRdataInt(slot.Rtype[0].Rdata[0].value(0, 0, 0), 7);
        const int64_t times[3] = {1000000000000001, INT64_MAX, 123456789012345};
        for (int r = 0; r < 3; ++r) {
            AddRdata(slot, 1, RLayout[1]);
            TRdata &rec = slot.Rtype[1].Rdata.back();
            // Bytes as the game's tools wrote them, not as our encoder would.
            const QByteArray bytes = EncodeCodePage(QString::fromUtf8(code.names[r]), code.codepage);
            std::copy(bytes.begin(), bytes.end(), rec.value(0, 0, 0).data.begin());
            if (r == 0) { // bytes after the zero
                rec.value(0, 0, 0).data[8] = 'A';
                rec.value(0, 0, 0).data[9] = 'B';
            }
            const QByteArray nick = EncodeCodePage(QStringLiteral("中"), code.codepage) + code.lead;
            std::copy(nick.begin(), nick.end(), rec.value(1, 0, 0).data.begin());
            const TRdatasingle three = rec.value(2, 0, 0);
            three.data[0] = 1;
            three.data[1] = 2;
            three.data[2] = char(r + 3);
            for (int k = 0; k < 3; ++k)
                SetRdataInt(rec.value(3, k, 0), times[(r + k) % 3] - k);
            SetRdataInt(rec.value(4, 0, 0), 100 + r);
            SetRdataInt(rec.value(4, 1, 0), -r);
        }
        FindRNamePos(slot);

        // What the user changes in the spreadsheet program.
        TRFile edited = slot;
        SetRdataInt(edited.Rtype[0].Rdata[0].value(0, 0, 0), 9);
        SetRdataInt(edited.Rtype[1].Rdata[1].value(4, 0, 0), 71);
        SetRdataInt(edited.Rtype[1].Rdata[0].value(3, 0, 0), 1000000000000002);
        SetRdataText(edited.Rtype[1].Rdata[2].value(0, 0, 0), QStringLiteral("新名"));

        const QString path = dir.filePath(QStringLiteral("slot.xlsx"));
        ASSERT_TRUE(ExportRXlsx(path, edited).ok);
        const QByteArray saved = xlsxfix::RoundNumberCells(FileBytes(path));
        ASSERT_FALSE(saved.isEmpty());
        WriteFileBytes(path, saved);
        TRFile working = slot;
        const TRXlsxImport imported = ImportRXlsx(path, working);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        EXPECT_EQ(EncodeRFile(working).grp.toHex(), EncodeRFile(edited).grp.toHex());

        // Without the working copy every value is encoded anew: the changes the
        // keeping of unchanged bytes prevents.
        TRFile fresh;
        ASSERT_TRUE(ImportRXlsx(path, fresh).ok);
        EXPECT_NE(EncodeRFile(fresh).grp, EncodeRFile(edited).grp);
        EXPECT_EQ(RdataToText(fresh.Rtype[1].Rdata[1].value(3, 0, 0)), QStringLiteral("9223372036854775807"));
    }
}

// Every slot of the demo-like folder, exported, saved by a spreadsheet program
// or by pandas and imported back, is the same slot again: its 8-byte member
// ("累计时间") too, whose values pass 32 bits and a spreadsheet's 15 digits.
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
        const QByteArray book = FileBytes(path);
        // As a spreadsheet program saves it: every number cell kept to 15 digits.
        ASSERT_TRUE(WriteFileBytes(path, xlsxfix::RoundNumberCells(book)));
        // Into an empty copy (every value encoded anew) and into the slot itself.
        TRFile back, same = slot;
        for (TRFile *into : {&back, &same}) {
            const TRXlsxImport imported = ImportRXlsx(path, *into);
            ASSERT_TRUE(imported.ok) << imported.error.toStdString();
            const RFileBytes want = EncodeRFile(slot), got = EncodeRFile(*into);
            EXPECT_EQ(got.idx, want.idx);
            EXPECT_TRUE(got.grp == want.grp);
        }
        // Through pandas, with 生命 of person 0 set to 999 and every other cell
        // as pandas wrote it (its 16-digit 累计时间 as number cells): that
        // member alone changes. With pandas' index the names stand one column on.
        ASSERT_TRUE(
            WriteFileBytes(path, xlsxfix::ReplaceCells(xlsxfix::PandasRoundTrip(book), 2,
                                                       {{"J2", R"(<c r="J2" t="n"><v>999</v></c>)"}})));
        TRFile edited = slot;
        ASSERT_EQ(RColumnNames(RLayout[1]).value(9), QStringLiteral("生命"));
        SetRdataInt(edited.Rtype[1].Rdata[0].value(9, 0, 0), 999);
        const TRXlsxImport imported = ImportRXlsx(path, same);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        EXPECT_TRUE(EncodeRFile(same).grp == EncodeRFile(edited).grp);
        if (k == 0) { // the slots differ only in their item bags
            ASSERT_TRUE(WriteFileBytes(path, xlsxfix::PandasRoundTrip(book, true)));
            EXPECT_TRUE(ImportRXlsx(path, same)
                            .error.startsWith(
                                QStringLiteral("工作表“基本数据”第 1 行 A 列（乘船）：各列之前多出了一列")));
        }
    }
    ResetRDefinitions();
    ResetGlobals();
}

// The cells an 8-byte member takes: integers of 64 bits in text cells (also
// spelled with ".0" or an exponent, read exactly), whole numbers below 10^15
// in number cells, in a spreadsheet's own form, and from 10^15 on those whose
// digits no rounding leaves; nothing else.
TEST(RXlsxRoundTrip, AnEightByteMemberTakesSixtyFourBitCells)
{
    TRsinglevalue holder;
    holder.datatype = 0;
    holder.bytes = QByteArray(8, '\0');
    constexpr XlsxCellKind Text = XlsxCellKind::Text, Number = XlsxCellKind::Number;
    const struct {
        const char *text;
        XlsxCellKind kind;
        int64_t value;
    } taken[] = {{"5000000000", Text, 5000000000},
                 {"-9223372036854775808", Text, INT64_MIN},
                 {"9223372036854775807", Text, INT64_MAX},
                 {"1.5E+10", Number, 15000000000},
                 {"12.0", Number, 12},
                 {"999999999999999", Number, 999999999999999},
                 {"-9.99999999999999E+14", Number, -999999999999999},
                 {"9007199254740993.0", Text, 9007199254740993},
                 {"9.007199254740993E15", Text, 9007199254740993},
                 {"1234567890123456789.0", Text, 1234567890123456789},
                 {"1234567890123460", Text, 1234567890123460},
                 {"$FF", Text, 255},
                 {"9007199254740991", Number, 9007199254740991},
                 {"-1234567890123457", Number, -1234567890123457},
                 {"9223372036854775807", Number, INT64_MAX},
                 {"-1.234567890123456789E+18", Number, -1234567890123456789}};
    for (const auto &c : taken) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImportXlsxCell(holder.view(), QString::fromLatin1(c.text), c.kind, std::nullopt),
                  QString());
        EXPECT_EQ(GetRdataInt(std::as_const(holder).view()), c.value);
    }
    for (const auto &[refused, kind] : {std::pair{"1.5", Number},
                                        {"abc", Text},
                                        {"", Text},
                                        {"1E+30", Number},
                                        {"9223372036854775808", Text},
                                        {"9007199254740992", Number},
                                        {"-9007199254740992", Number},
                                        {"9007199254740993", Number},
                                        {"1E+15", Number},
                                        {"-1000000000000000", Number},
                                        {"1234567890123450", Number},
                                        {"1.2345678901234568E+18", Number},
                                        {"1000000000000000.5", Number},
                                        {"9007199254740993.5", Text},
                                        {"9223372036854775808.0", Text}})
        EXPECT_FALSE(
            ImportXlsxCell(holder.view(), QString::fromLatin1(refused), kind, std::nullopt).isEmpty())
            << refused;
    // A member of 4 bytes takes 32 bits, read signed or unsigned.
    TRsinglevalue small;
    small.datatype = 0;
    small.bytes = QByteArray(4, '\0');
    EXPECT_FALSE(ImportXlsxCell(small.view(), QStringLiteral("5000000000"), Text, std::nullopt).isEmpty());
    EXPECT_EQ(ImportXlsxCell(small.view(), QStringLiteral("-7"), Number, std::nullopt), QString());
    EXPECT_EQ(GetRdataInt(std::as_const(small).view()), -7);
    // From 10^15 on a value goes as a text cell: no number cell the export
    // writes is one the import refuses.
    for (const auto &[value, fits] : {std::pair<int64_t, bool>{999999999999999, true},
                                      {-999999999999999, true},
                                      {1000000000000000, false},
                                      {-1000000000000000, false},
                                      {1234567890123450, false},
                                      {1000000000000001, false},
                                      {-1000000000000001, false},
                                      {(int64_t(1) << 53) + 10, false},
                                      {1000000000000000000, false},
                                      {-1000000000000000000, false},
                                      {INT64_MIN, false}})
        EXPECT_EQ(FitsNumberCell(value), fits) << value;
    // What a spreadsheet program's save would make of such a number cell.
    QTemporaryDir dir;
    const QString path = WriteBook(dir.filePath(QStringLiteral("n.xlsx")),
                                   {{QStringLiteral("s"), {{"1000000000000001", "123456789012345", "x"}}}});
    TXlsxReader reader;
    QString error;
    XlsxRows rows;
    ASSERT_TRUE(reader.openBytes(xlsxfix::RoundNumberCells(FileBytes(path)), error)) << error.toStdString();
    ASSERT_TRUE(reader.readSheet(QStringLiteral("s"), rows, error));
    EXPECT_EQ(rows, XlsxRows({{"1E+15", "123456789012345", "x"}}));
}

} // namespace
