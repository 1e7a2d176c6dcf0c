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
// row before it counted), the column's letters and name, and why; nothing of
// the working copy changes.
TEST_F(RXlsxTest, RefusalsNameTheSheetTheRowAndTheColumn)
{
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
// text that begins with "=") with an empty result or none, XlsxWriter's with
// its stored 0 in a workbook that asks to be computed on opening (as the
// export's own workbook does), error values, and number cells from 10^15 on,
// which LibreOffice (15 digits) or pandas (the nearest double) may have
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
         QStringLiteral("工作表“人物”第 3 行 B 列（hp）：公式“=B2+1”没有保存计算结果，没有数值；"
                        "请在电子表格程序中打开并保存（由它计算公式）后再导入，或以数值代替公式")},
        {2, "A3", R"(<c r="A3"><f>1+1</f><v>0</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 A 列（名字）：公式“=1+1”没有保存计算结果")},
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
        // 16 significant digits below 2^53: no program rounded it, but it goes in as text all the same.
        {2, "C3", R"(<c r="C3" t="n"><v>1234567890123457</v></c>)",
         QStringLiteral("工作表“人物”第 3 行 C 列（累计）：数值单元格“1234567890123457”的绝对值达到 10^15；"
                        "这样的数值请以文字单元格输入")},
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
// value, or a user types it as text), a number just below 10^15, an inline
// string. An empty text cell, which the export leaves out, stays empty.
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
// where a number column's name stands is refused, naming that place.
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

// Where every record of the working copy holds its own number in the first
// column, rows sorted, deleted or repeated in the spreadsheet are refused at
// the first row out of place: each would take another record's place, and
// every reference to it would name another. Types whose records do not number
// themselves, and imports into no records, keep the positional read.
TEST_F(RXlsxTest, RowsOutOfTheirRecordsOrderAreRefused)
{
    RLayout[1].Rterm = {Line(1, 1, 2, 0, "编号"), Line(1, 1, 10, 1, "名字"), Line(1, 1, 2, 0, "生命")};
    file.Rtype[1] = TRtype();
    const int lives[3] = {30, 10, 20};
    for (int r = 0; r < 3; ++r) {
        AddRdata(file, 1, RLayout[1]);
        SetRdataInt(file.Rtype[1].Rdata[size_t(r)].value(0, 0, 0), r);
        SetRdataInt(file.Rtype[1].Rdata[size_t(r)].value(2, 0, 0), lives[r]);
    }
    const QString path = dir.filePath(QStringLiteral("n.xlsx")),
                  moved = dir.filePath(QStringLiteral("m.xlsx"));
    ASSERT_TRUE(ExportRXlsx(path, file).ok);
    const QByteArray exported = FileBytes(path);
    const QByteArray before = EncodeRFile(file).grp;
    const auto arranged = [&](const std::vector<int> &rows) {
        EXPECT_TRUE(SafeWriteFile(moved, xlsxfix::ArrangeRows(exported, 2, rows)).ok);
        return moved;
    };
    const QString place =
        QStringLiteral("工作表“人物”第 %1 行 A 列（编号）：这一列是各记录的序号，此行应为 %2，却是“%3”；"
                       "行的顺序被改动（排序、插入或删除了行），请按序号的顺序排列各行后再导入");
    const struct {
        std::vector<int> rows;
        QString refusal;
    } cases[] = {
        {{1, 3, 4, 2}, place.arg(2).arg(0).arg(1)}, // sorted by 生命
        {{1, 2, 4}, place.arg(3).arg(1).arg(2)},    // record 1 deleted
        {{1, 2, 3, 4, 3}, place.arg(5).arg(3).arg(1)},
        {{1, 2, 3, 4}, QString()},
    };
    for (const auto &c : cases) {
        TRFile working = file;
        const TRXlsxImport r = ImportRXlsx(arranged(c.rows), working);
        EXPECT_EQ(r.error, c.refusal);
        EXPECT_EQ(EncodeRFile(working).grp, before);
    }
    // No records of the working copy to go by, or records that do not hold
    // their own numbers: the rows are the records in their order.
    TRFile none, unnumbered = file;
    SetRdataInt(unnumbered.Rtype[1].Rdata[2].value(0, 0, 0), 7);
    for (TRFile *into : {&none, &unnumbered}) {
        const TRXlsxImport r = ImportRXlsx(arranged({1, 3, 4, 2}), *into);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(GetRdataInt(std::as_const(*into).Rtype[1].Rdata[0].value(2, 0, 0)), 10);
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
// and imported back, is the same slot again: its 8-byte member ("累计时间")
// too, whose values pass 32 bits and a spreadsheet's 15 digits.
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
        // As a spreadsheet program saves it: every number cell kept to 15 digits.
        ASSERT_TRUE(WriteFileBytes(path, xlsxfix::RoundNumberCells(FileBytes(path))));
        // Into an empty copy (every value encoded anew) and into the slot itself.
        TRFile back, same = slot;
        for (TRFile *into : {&back, &same}) {
            const TRXlsxImport imported = ImportRXlsx(path, *into);
            ASSERT_TRUE(imported.ok) << imported.error.toStdString();
            const RFileBytes want = EncodeRFile(slot), got = EncodeRFile(*into);
            EXPECT_EQ(got.idx, want.idx);
            EXPECT_TRUE(got.grp == want.grp);
        }
    }
    ResetRDefinitions();
    ResetGlobals();
}

// The cells an 8-byte member takes: integers of 64 bits in text cells (also
// spelled with ".0" or an exponent, read exactly), and whole numbers below
// 10^15 in number cells, in a spreadsheet's own form; nothing else.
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
                 {"$FF", Text, 255}};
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
                                        {"9007199254740991", Number},
                                        {"1E+15", Number},
                                        {"-1000000000000000", Number},
                                        {"1234567890123457", Number},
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
