// The battle file written byte for byte by the battle layout, the rows and
// spreadsheet headers of a battle, and the spreadsheet exchange of all battles.
#include "records/wardata.h"

#include "core/wfile.h"
#include "fixtures/xlsx_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "records/rxlsx.h"
#include "records/xlsxwrite.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <utility>

namespace {

TWtermini Line(int datanum, int incnum, int datalen, int isstr, const char *name, int quote = -1,
               int isname = 0)
{
    TWtermini l;
    l.datanum = int16_t(datanum);
    l.incnum = int16_t(incnum);
    l.datalen = int16_t(datalen);
    l.isstr = int16_t(isstr);
    l.isname = int16_t(isname);
    l.quote = int16_t(quote);
    l.name = QString::fromUtf8(name);
    return l;
}

// Group 0: numbers of 1, 3, 5 and 8 bytes; group 1: a name text of 10 bytes and
// a member of length 0; group 2: six repetitions of a person (quote 1).
class WarDataTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        DataCode = 0;
        WarLayout.Wterm = {Line(1, 4, 1, 0, "a"),
                           Line(0, 0, 3, 0, "b"),
                           Line(0, 0, 5, 0, "c"),
                           Line(0, 0, 8, 0, "d"),
                           Line(1, 2, 10, 1, "名称", -1, 1),
                           Line(0, 0, 0, 0, "空"),
                           Line(6, 1, 2, 0, "人物", 1)};
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { ResetGlobals(); }
    // Battle values: a = -2, b = -2, c = -3, d = 0x0102030405060708, name, persons base .. base + 5.
    TRdata &Add(const QString &name, int64_t base)
    {
        AddWdata(file);
        TRdata &b = file.Wtype.Rdata.back();
        SetRdataInt(b.value(0, 0, 0), -2);
        SetRdataInt(b.value(0, 0, 1), -2);
        SetRdataInt(b.value(0, 0, 2), -3);
        SetRdataInt(b.value(0, 0, 3), 0x0102030405060708);
        SetRdataText(b.value(1, 0, 0), name);
        for (int r = 0; r < 6; ++r)
            SetRdataInt(b.value(2, r, 0), base + r);
        return b;
    }
    QString Path(const char *name) const { return dir.path() + '/' + QString::fromUtf8(name); }
    QTemporaryDir dir;
    TWfile file;
};

TEST_F(WarDataTest, BattleFileIsWrittenByteForByteAndReadBack)
{
    EXPECT_EQ(WRecordSize(WarLayout), 1 + 3 + 5 + 8 + 10 + 0 + 6 * 2);
    Add(QStringLiteral("决战"), 0);
    const QByteArray expected = QByteArray::fromHex("fe"
                                                    "feff00"
                                                    "fdffffff00"
                                                    "0807060504030201"
                                                    "bef6d5bd000000000000"
                                                    "000001000200030004000500");
    EXPECT_EQ(EncodeWFile(file).toHex(), expected.toHex());
    ASSERT_TRUE(WriteWFile(Path("war.sta"), file).ok);
    TWfile back;
    ASSERT_TRUE(ReadWFile(Path("war.sta"), back).ok);
    EXPECT_EQ(back.Wtype.datanum, 1);
    EXPECT_EQ(EncodeWFile(back), expected);

    // No battles: an empty file, which reads as no battles.
    ASSERT_TRUE(WriteWFile(Path("none.sta"), TWfile{}).ok);
    QFile none(Path("none.sta"));
    EXPECT_EQ(none.size(), 0);
    ASSERT_TRUE(ReadWFile(Path("none.sta"), back).ok);
    EXPECT_EQ(back.Wtype.datanum, 0);
}

TEST_F(WarDataTest, RowTextsAndSheetHeadersNumberRepetitionsDifferently)
{
    TRFile records;
    records.typenumber = 2;
    records.Rtype.resize(2);
    TRtype &persons = records.Rtype[1];
    persons.namepos = 0;
    auto shape = std::make_shared<TRshape>();
    shape->AddGroup(1, {{1, 8, 0}});
    for (const char *name : {"甲", "乙"}) {
        persons.Rdata.emplace_back(shape);
        SetRdataText(persons.Rdata.back().value(0, 0, 0), QString::fromUtf8(name));
    }
    persons.datanum = 2;

    const TRdata &battle = Add(QStringLiteral("决战"), -1); // persons -1, 0, 1, 2, 3, 4
    const std::vector<TWselect> rows = WarSelectRows(WarLayout, battle);
    ASSERT_EQ(rows.size(), 4u + 2 + 6);
    QStringList labels, values;
    for (const TWselect &row : rows) {
        labels << WarRowLabel(battle, row);
        values << WarRowValueText(battle, row, records);
    }
    EXPECT_EQ(labels, QStringList({"a", "b", "c", "d", "名称", "空", "人物1", "人物2", "人物3", "人物4",
                                   "人物5", "人物6"}));
    // A quoted value in range shows the record's name glued on; -1 and values past the records do not.
    EXPECT_EQ(values.mid(6), QStringList({"-1", "0甲", "1乙", "2", "3", "4"}));
    EXPECT_EQ(values[3], QString::number(0x0102030405060708));
    EXPECT_EQ(values[4], QStringLiteral("决战"));
    EXPECT_EQ(WarColumnNames(WarLayout), QStringList({"a", "b", "c", "d", "名称", "空", "人物", "人物1",
                                                      "人物2", "人物3", "人物4", "人物5"}));
}

TEST_F(WarDataTest, SpreadsheetRoundTripAndFailedImportsKeepTheCopy)
{
    TRdata &one = Add(QStringLiteral("决战赤壁"), -5);
    SetRdataInt(one.value(0, 0, 3), INT32_MIN);
    TRdata &two = Add(QString(), 100); // an empty name: its cell is missing from the sheet
    SetRdataInt(two.value(0, 0, 3), INT64_MAX - 1);
    FindWNamePos(file);
    ASSERT_TRUE(ExportWXlsx(Path("w.xlsx"), file).ok);
    TWfile back;
    TWXlsxImport imported = ImportWXlsx(Path("w.xlsx"), back);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    EXPECT_EQ(back.Wtype.datanum, 2);
    EXPECT_EQ(back.Wtype.namepos, 1);
    EXPECT_EQ(EncodeWFile(back), EncodeWFile(file));

    // Saved by a spreadsheet program (15 digits a number) after one change, and
    // imported into the battles it came from: only the changed cell is encoded;
    // a byte after a name's zero and a three-byte member's third byte stay.
    file.Wtype.Rdata[0].value(1, 0, 0).data[9] = 'Z';
    file.Wtype.Rdata[1].value(0, 0, 1).data[2] = 0x44;
    TWfile edited = file;
    SetRdataInt(edited.Wtype.Rdata[1].value(2, 3, 0), 777);
    ASSERT_TRUE(ExportWXlsx(Path("w.xlsx"), edited).ok);
    ASSERT_TRUE(WriteFileBytes(Path("w.xlsx"), xlsxfix::RoundNumberCells(FileBytes(Path("w.xlsx")))));
    back = file;
    imported = ImportWXlsx(Path("w.xlsx"), back);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    EXPECT_EQ(EncodeWFile(back).toHex(), EncodeWFile(edited).toHex());

    // Sheets written here: a header-only sheet gives no battles; bad cells fail and change nothing.
    auto sheet = [&](const char *name, const std::vector<std::vector<QString>> &lines) {
        const SaveResult saved = WriteXlsxWorkbook(Path(name), [&](lxw_workbook *wb) {
            lxw_worksheet *ws = workbook_add_worksheet(wb, "Sheet1");
            for (size_t r = 0; r < lines.size(); ++r)
                for (size_t c = 0; c < lines[r].size(); ++c)
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), lines[r][c].toUtf8().constData(),
                                           nullptr);
            return LXW_NO_ERROR;
        });
        EXPECT_TRUE(saved.ok);
        return Path(name);
    };
    const std::vector<QString> header(12, QStringLiteral("h"));
    TWfile empty = file;
    ASSERT_TRUE(ImportWXlsx(sheet("header.xlsx", {header}), empty).ok);
    EXPECT_EQ(empty.Wtype.datanum, 0);
    EXPECT_TRUE(empty.Wtype.Rdata.empty());

    const std::vector<QString> good{"1", "2", "3", "4", "名", "0", "0", "1", "2", "3", "4", "5"};
    TWfile taken = file;
    ASSERT_TRUE(ImportWXlsx(sheet("good.xlsx", {header, good, good}), taken).ok);
    EXPECT_EQ(taken.Wtype.datanum, 2);
    std::vector<QString> letters = good, shortRow = good, tooBig = good, tooBigByte = good;
    letters[2] = QStringLiteral("12a");
    shortRow.resize(8);
    tooBig[1] = QStringLiteral("65536");
    tooBigByte[0] = QStringLiteral("256");
    const QByteArray before = EncodeWFile(file);
    const struct {
        const char *name;
        std::vector<QString> row;
        QString error;
    } bad[] = {
        {"letters.xlsx", letters, QStringLiteral("工作表“Sheet1”第 3 行 C 列（c）：“12a”不是整数")},
        {"short.xlsx", shortRow, QStringLiteral("工作表“Sheet1”第 3 行 I 列（人物2）：没有数值")},
        {"big.xlsx", tooBig,
         QStringLiteral("工作表“Sheet1”第 3 行 B 列（b）：65536 超出 3 字节数值的范围（-32768～65535）")},
        {"byte.xlsx", tooBigByte,
         QStringLiteral("工作表“Sheet1”第 3 行 A 列（a）：256 超出 1 字节数值的范围（-128～255）")},
    };
    for (const auto &b : bad) {
        imported = ImportWXlsx(sheet(b.name, {header, good, b.row}), file);
        EXPECT_FALSE(imported.ok) << b.name;
        EXPECT_EQ(imported.error, b.error) << b.name;
        EXPECT_EQ(EncodeWFile(file), before) << b.name;
    }
    EXPECT_FALSE(ImportWXlsx(Path("missing.xlsx"), file).ok);
    EXPECT_EQ(EncodeWFile(file), before);
}

// The battle sheet refuses what the R sheets refuse, with the place named: a
// cell that holds no value (in a text column too; a formula's stored 0 in a
// workbook that asks to be computed on opening), a number cell of 10^15 or
// more, columns moved with their names; a name too long for its field is cut
// after a whole character.
TEST_F(WarDataTest, SpreadsheetCellsWithoutAValueMovedColumnsAndLongNames)
{
    Add(QStringLiteral("决战"), 0);
    Add(QStringLiteral("赤壁"), 10);
    ASSERT_TRUE(ExportWXlsx(Path("w.xlsx"), file).ok);
    const QByteArray exported = FileBytes(Path("w.xlsx"));
    auto edited = [&](const std::map<QString, QByteArray> &cells) {
        const QByteArray bytes = xlsxfix::ReplaceCells(exported, 1, cells);
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(SafeWriteFile(Path("edited.xlsx"), bytes).ok);
        return Path("edited.xlsx");
    };
    const QByteArray before = EncodeWFile(file);
    const struct {
        const char *ref;
        QByteArray cell;
        QString refusal;
    } cases[] = {
        {"E2", R"(<c r="E2"><f>1+1</f><v></v></c>)",
         QStringLiteral("工作表“Sheet1”第 2 行 E 列（名称）：公式“=1+1”没有保存计算结果，没有数值")},
        {"G3", R"(<c r="G3" t="e"><v>#N/A</v></c>)",
         QStringLiteral("工作表“Sheet1”第 3 行 G 列（人物）：错误值“#N/A”，没有数值")},
        {"E3", R"(<c r="E3"><f>1+1</f><v>0</v></c>)",
         QStringLiteral("工作表“Sheet1”第 3 行 E 列（名称）：公式“=1+1”：工作簿标明打开时须重新计算")},
        {"D2", R"(<c r="D2"><v>1.23456789012346E+18</v></c>)",
         QStringLiteral(
             "工作表“Sheet1”第 2 行 D 列（d）：数值单元格“1.23456789012346E+18”的绝对值达到 10^15")},
        {"D3", R"(<c r="D3"><v>1234567890123460</v></c>)",
         QStringLiteral("工作表“Sheet1”第 3 行 D 列（d）：数值单元格“1234567890123460”的绝对值达到 10^15，"
                        "可能已被电子表格程序舍入；这样的数值请以文字单元格输入")},
        {"A1", R"(<c r="A1" t="inlineStr"><is><t>b</t></is></c>)",
         QStringLiteral("工作表“Sheet1”第 1 行 A 列（a）：列名“b”按当前布局应在 B 列，列的顺序被改动")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref);
        const TWXlsxImport imported = ImportWXlsx(edited({{QString::fromLatin1(c.ref), c.cell}}), file);
        EXPECT_FALSE(imported.ok);
        EXPECT_TRUE(imported.error.startsWith(c.refusal)) << imported.error.toStdString();
        EXPECT_EQ(EncodeWFile(file), before);
    }
    const TWXlsxImport imported =
        ImportWXlsx(edited({{"E3", R"(<c r="E3" t="inlineStr"><is><t>A一二三四五</t></is></c>)"}}), file);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    EXPECT_EQ(std::as_const(file).Wtype.Rdata[1].value(1, 0, 0).bytes(),
              QByteArray("A") + QByteArray::fromHex("d2bbb6fec8fdcbc4") + QByteArray(1, '\0'));
}

// The battle sheet without its header row (a number where a number column's
// name stands), and, where every battle holds its own number in the first
// column, rows sorted, deleted or cleared, are refused at their place; where
// they do not, a deleted battle is told by the row that moved up into its place.
TEST_F(WarDataTest, SpreadsheetRowsWithoutHeadersOrOutOfOrderAreRefused)
{
    for (int n = 0; n < 3; ++n)
        SetRdataInt(Add(QStringLiteral("战%1").arg(n), 10 * n).value(0, 0, 0), n);
    ASSERT_TRUE(ExportWXlsx(Path("w.xlsx"), file).ok);
    const QByteArray exported = FileBytes(Path("w.xlsx"));
    const QByteArray before = EncodeWFile(file);
    const struct {
        std::vector<int> rows;
        QString refusal;
    } cases[] = {
        {{2, 3, 4},
         QStringLiteral(
             "工作表“Sheet1”第 1 行 A 列（a）：列名的位置是数值“0”，工作表的第一行须是各列的列名")},
        {{1, 3, 2, 4},
         QStringLiteral("工作表“Sheet1”第 2 行 A 列（a）：这一列是各记录的序号，此行应为 0，却是“1”")},
        {{1, 2, 4},
         QStringLiteral("工作表“Sheet1”第 3 行 A 列（a）：这一列是各记录的序号，此行应为 1，却是“2”")},
        {{1, 2, 0, 4}, QStringLiteral("工作表“Sheet1”第 3 行 A 列（a）：此行是空行")}, // battle 1 cleared
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(SafeWriteFile(Path("moved.xlsx"), xlsxfix::ArrangeRows(exported, 1, c.rows)).ok);
        TWfile working = file;
        const TWXlsxImport imported = ImportWXlsx(Path("moved.xlsx"), working);
        EXPECT_FALSE(imported.ok);
        EXPECT_TRUE(imported.error.startsWith(c.refusal)) << imported.error.toStdString();
        EXPECT_EQ(EncodeWFile(working), before);
    }
    // Where the battles do not hold their own numbers, battle 1 deleted is told
    // by the row that moved up: by its columns after the first, or, with one of
    // them edited, by most of its values; so are battles 1 and 2 swapped by
    // pandas, which writes their 17-digit values rounded to 16.
    TWfile unnumbered = file;
    SetRdataInt(unnumbered.Wtype.Rdata[2].value(0, 0, 0), 9);
    const QByteArray deleted = xlsxfix::ArrangeRows(exported, 1, {1, 2, 4});
    const QString besideFirst = QStringLiteral("此行除第一列外的各项数值与记录 2（导出时在第 4 行）的完全相同");
    for (const auto &[book, refusal] :
         {std::pair{deleted, besideFirst},
          std::pair{xlsxfix::PandasRoundTrip(xlsxfix::ArrangeRows(exported, 1, {1, 2, 4, 3})), besideFirst},
          std::pair{
              xlsxfix::ReplaceCells(deleted, 1, {{"G3", R"(<c r="G3" t="n"><v>777</v></c>)"}}),
              QStringLiteral("此行的大多数数值与记录 2（导出时在第 4 行）的相同，而当前进度有 3 个记录，"
                             "这里只有 2 行")}}) {
        ASSERT_TRUE(SafeWriteFile(Path("moved.xlsx"), book).ok);
        TWfile working = unnumbered;
        const TWXlsxImport imported = ImportWXlsx(Path("moved.xlsx"), working);
        EXPECT_TRUE(imported.error.startsWith(QStringLiteral("工作表“Sheet1”第 3 行 A 列（a）：") + refusal))
            << imported.error.toStdString();
        EXPECT_EQ(working.Wtype.datanum, 3);
    }
    TWXlsxImport imported;

    // pandas' round trip (8-byte values of 17 digits as number cells) changes
    // nothing; with its index written before the columns it is refused.
    for (const bool index : {false, true}) {
        ASSERT_TRUE(SafeWriteFile(Path("pandas.xlsx"), xlsxfix::PandasRoundTrip(exported, index)).ok);
        TWfile working = file;
        imported = ImportWXlsx(Path("pandas.xlsx"), working);
        EXPECT_EQ(imported.error,
                  index ? QStringLiteral(
                              "工作表“Sheet1”第 1 行 A 列（a）：各列之前多出了一列（例如 pandas 的 "
                              "to_excel 默认写入的行索引），各项数值因此右移了一列；请不带这一列写出（pandas "
                              "的 to_excel 加上 index=False）后再导入")
                        : QString());
        EXPECT_EQ(EncodeWFile(working), before);
    }
}

} // namespace
