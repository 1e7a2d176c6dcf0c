// The rows a modder's program leaves in both forms a slot is exchanged in,
// the workbook and the database, as LibreOffice, openpyxl, pandas and the
// sqlite3 shell write them: each edit is taken as meant, or refused with its
// place, with the slot open and with an empty working copy.
#include "core/rdb.h"
#include "core/rfile.h"
#include "fixtures/xlsx_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "records/rxlsx.h"
#include "records_test_util.h"
#include "test_files.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

using recordstest::Line;
using recordstest::Sql;

// The values of a record in value order, numbers in decimal.
QStringList Values(const TRdata &record)
{
    // forEachValue visits the values in order, and a datatype of 1 marks a text. All other values
    // are read as integers, so the 16-digit total comes out with its full digits and not as a
    // rounded float.
    QStringList values;
    record.forEachValue([&](int, int, int, TRconstsingle m) {
        values << (m.datatype == 1 ? RdataToText(m) : QString::number(GetRdataInt(m)));
    });
    return values;
}

// Persons by number, name, nickname and remark; shops by their first item and count.
QStringList Digest(const TRFile &file, int type)
{
    // The record's own first value stands in front, not its place in the file, so a moved row
    // shows up in the order of the list. An empty text still gets its separator: person 1, whose
    // remark is empty, gives "1 乙 1E5 " with a space at the end, and person 4, without a nickname,
    // gives "4 戊  TRUE" with two in the middle.
    QStringList rows;
    for (const TRdata &record : file.Rtype[size_t(type)].Rdata)
        rows << Values(record).mid(0, type == 1 ? 4 : 2).join(QLatin1Char(' '));
    return rows;
}

const QByteArray LibreOfficeCalcPr =
    R"(<calcPr iterateCount="100" refMode="A1" iterate="false" iterateDelta="0.001"/>)";

// As LibreOffice saves a workbook: number cells kept to 15 digits, no asking
// to be computed on opening.
QByteArray LibreOffice(const QByteArray &book)
{
    // The unchanged case goes through this too and must come back byte for byte, so the persons'
    // 16-digit totals have to survive a rounding of the number cells to 15 digits.
    return xlsxfix::ReplaceCalcPr(xlsxfix::RoundNumberCells(book), LibreOfficeCalcPr);
}

// The value goes into the XML as it is given, so it must be plain digits. The reference has to be
// the one the cell is then stored under, as in {"B4", NumberCell("B4", "777")}.
QByteArray NumberCell(const char *ref, const char *value)
{
    return QByteArray("<c r=\"") + ref + "\" t=\"n\"><v>" + value + "</v></c>";
}

// A slot of six persons (numbered in their first member; texts that pandas'
// default read changes: digits, truth values) and five shops of two items
// each (not numbered: the first member is an item).
class ImportRowsTest : public ::testing::Test {
  protected:
    // The layouts and type names are globals that outlast a test, so they are cleared before the
    // first slot is made. The database handlers have to be in place before WriteRdb or ReadRdb is
    // called.
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        InstallRdbHandlers();
        ASSERT_TRUE(dir.isValid());
        DataCode = 0;
    }
    void TearDown() override
    {
        SetRdbHandlers(nullptr, nullptr);
        ResetRDefinitions();
        ResetGlobals();
    }
    // The layouts of the slot (a database read replaces them with its tables').
    static void Layouts()
    {
        // These lists run in parallel by type: 0 the base data, 1 the persons, 2 the shops.
        // RLayout and RLineCounts below follow the same order, so a type added to one has to be
        // added to all of them.
        RTypeCount = 3;
        RTypeNames = {QStringLiteral("基本"), QStringLiteral("人物"), QStringLiteral("商店")};
        RNameColumns = {QString(), QStringLiteral("名字"), QString()};
        RTypeRefs = {QString(), QStringLiteral("|物品|"), QString()};
        ListBeginNum = 0;
        TRini base, person, shop;
        base.Rterm = {Line(1, 1, 2, 0, "x")};
        // The 累计 member takes 8 bytes because its values, about 1.03 * 10^15, do not fit in 4.
        person.Rterm = {Line(1, 1, 2, 0, "编号"),  Line(1, 1, 10, 1, "名字"), Line(1, 1, 10, 1, "外号"),
                        Line(1, 1, 10, 1, "备注"), Line(1, 1, 2, 0, "生命"),  Line(1, 1, 8, 0, "累计")};
        person.Rterm[1].isname = 1;
        // The first line opens a group of three members that occurs twice, and the two lines with
        // zero counts belong to it. That is why MakeSlot reaches a price as value(0, k, 2) and not
        // through a line of its own. In the database the occurrence is added to the name: 数量0 is
        // the count of the first item.
        shop.Rterm = {Line(2, 3, 2, 0, "物品", 1), Line(0, 0, 2, 0, "数量"), Line(0, 0, 4, 0, "价格")};
        RLayout = {base, person, shop};
        // Each count is the number of lines in the layout of the same type: 1, 6 and 3.
        RLineCounts = {1, 6, 3};
    }
    // Person 1's remark "NA", or the last person's 16 digits ending in 0.
    enum Variant { Plain, MissingWord, RoundTotal };
    // Builds the slot anew from fixed values. It sets the global layouts first, since AddRdata is
    // handed RLayout's entries, so a call also undoes what an earlier database read did to them.
    static TRFile MakeSlot(Variant variant)
    {
        Layouts();
        TRFile slot;
        slot.typenumber = 3;
        slot.Rtype.resize(3);
        AddRdata(slot, 0, RLayout[0]);
        const char *names[6] = {"甲", "乙", "丙", "丁", "戊", "己"};
        // Each of these but the empty one is a number to pandas' default read, which drops its
        // spelling: 007 becomes 7, 1E5 becomes 100000, 1.50 becomes 1.5 and +7 becomes 7. The
        // expected rows for an empty working copy show those forms, while an open slot keeps its
        // own texts.
        const char *nicks[6] = {"007", "1E5", "1.50", "+7", "", "12"};
        const char *remarks[6] = {"True", variant == MissingWord ? "NA" : "", "false", "", "TRUE", ""};
        // All different, so a sort by 生命 has one result: 10, 20, 30, 40, 50, 60 are persons 1, 3,
        // 0, 5, 2, 4. Their sheet rows are two higher, which gives the 3, 5, 2, 7, 4, 6 used by
        // the sorting edits. Changing a value here means changing those lists and the expected
        // rows.
        const int lives[6] = {30, 10, 50, 20, 60, 40};
        for (int r = 0; r < 6; ++r) {
            AddRdata(slot, 1, RLayout[1]);
            // The reference holds only until the next AddRdata, which may move the records, so it
            // is taken again for each person.
            TRdata &p = slot.Rtype[1].Rdata.back();
            SetRdataInt(p.value(0, 0, 0), r);
            SetRdataText(p.value(1, 0, 0), QString::fromUtf8(names[r]));
            SetRdataText(p.value(2, 0, 0), QString::fromUtf8(nicks[r]));
            SetRdataText(p.value(3, 0, 0), QString::fromUtf8(remarks[r]));
            SetRdataInt(p.value(4, 0, 0), lives[r]);
            // The totals end in 641, 643 and so on up to 651, never in 0, so none of them can be
            // taken for a number already cut to 15 digits. RoundTotal gives the last person
            // 1028733546764640, which does look like one.
            SetRdataInt(p.value(5, 0, 0),
                        r == 5 && variant == RoundTotal ? 1028733546764640 : 1028733546764641 + 2 * r);
        }
        // Sorted, these are 5, 6, 7, 8, 9 for shops 1, 3, 0, 4, 2, in sheet rows 3, 5, 2, 6, 4.
        const int counts[5] = {7, 5, 9, 6, 8};
        for (int s = 0; s < 5; ++s) {
            AddRdata(slot, 2, RLayout[2]);
            TRdata &shop = slot.Rtype[2].Rdata.back();
            for (int k = 0; k < 2; ++k) {
                // The first items are 0 to 4, the same as the shops' places, yet they are items
                // and not record numbers: sorted shops must still be taken into an empty copy.
                // Each value also differs from the one at the same place in every other shop, so a
                // row can be told by the rest of its values after one of them is edited.
                SetRdataInt(shop.value(0, k, 0), s + k);
                SetRdataInt(shop.value(0, k, 1), k == 0 ? counts[s] : s + 1);
                SetRdataInt(shop.value(0, k, 2), 100 * (k + 1) + 10 * s);
            }
        }
        FindRNamePos(slot);
        return slot;
    }
    QTemporaryDir dir;
};

// The persons as MakeSlot leaves them in the Plain variant, for the cases in which an edit does
// not touch them.
const QStringList Persons{"0 甲 007 True", "1 乙 1E5 ",  "2 丙 1.50 false",
                          "3 丁 +7 ",      "4 戊  TRUE", "5 己 12 "};
// Sorted by 生命 beside the first column: the numbers in place, the rest of persons 1, 3, 0, 5, 2, 4.
const QStringList SortedBeside{"0 乙 1E5 ", "1 丁 +7 ",        "2 甲 007 True",
                               "3 己 12 ",  "4 丙 1.50 false", "5 戊  TRUE"};
const QStringList Shops{"0 7", "1 5", "2 9", "3 6", "4 8"};

enum Form { Book, Table };
// Slot imports into a copy of the slot that was written out, so that a moved row can be noticed by
// comparing. None imports into an empty TRFile, where the rows can be judged only by what they
// hold themselves.
enum Into { Slot, None };

// Each case writes a new slot out in one form, edits the result as another program would, and
// imports it again. A refusal has to begin with the expected text and leave an open slot
// unchanged; an edit that is taken is compared with the slot's bytes or with the listed rows.
TEST_F(ImportRowsTest, RowsThatMovedAreRefusedInBothFormsAndTextsPandasChangedKeepTheSlots)
{
    using Edit = std::function<QByteArray(const QByteArray &)>;
    // Sheets count from 1, so 2 is the persons. The list gives, for each new row, the old row it
    // is taken from, and its leading 1 keeps the heading in place. Row 2 thus gets the rest of old
    // row 3: number 0 beside 乙.
    const Edit besideFirst = [](const QByteArray &b) {
        return LibreOffice(xlsxfix::ArrangeRowsBesideFirstColumn(b, 2, {1, 3, 5, 2, 7, 4, 6}));
    };
    // Row 4, which holds shop 2, is left out, so shop 3 moves up from row 5 into its place.
    const Edit shopDeleted = [](const QByteArray &b) { return xlsxfix::ArrangeRows(b, 3, {1, 2, 3, 5, 6}); };
    // The cell is replaced after the rows have moved, so B4 is the first count of shop 3, now in
    // row 4. Its 6 becomes 777, and the row no longer equals any record of the slot in full.
    const Edit shopDeletedEdited = [](const QByteArray &b) {
        return xlsxfix::ReplaceCells(xlsxfix::ArrangeRows(b, 3, {1, 2, 3, 5, 6}), 3,
                                     {{"B4", NumberCell("B4", "777")}});
    };
    // Person 3 ends up in row 4 with a new 生命. The numbers in column A give the gap away whatever
    // else was edited, so this is refused even into an empty copy.
    const Edit personDeletedEdited = [](const QByteArray &b) {
        return xlsxfix::ReplaceCells(xlsxfix::ArrangeRows(b, 2, {1, 2, 3, 5, 6, 7}), 2,
                                     {{"E4", NumberCell("E4", "777")}});
    };
    // Whole rows move here, numbers included, so row 2 begins with 1 where 0 is due. This differs
    // from besideFirst, in which column A still runs from 0 to 5.
    const Edit personsSorted = [](const QByteArray &b) {
        return LibreOffice(xlsxfix::ArrangeRows(b, 2, {1, 3, 5, 2, 7, 4, 6}));
    };
    const Edit shopsSorted = [](const QByteArray &b) {
        return LibreOffice(xlsxfix::ArrangeRows(b, 3, {1, 3, 5, 2, 6, 4}));
    };
    const Edit pandas = [](const QByteArray &b) { return xlsxfix::PandasRoundTrip(b); };
    // A person appended through pandas: the last row copied and renumbered.
    const Edit pandasAppended = [](const QByteArray &b) {
        // The copying comes last, so that row 8 repeats a row pandas has already rewritten. Only
        // its number is changed to 6, the next free one; the total stays the same as in row 7.
        return xlsxfix::ReplaceCells(
            xlsxfix::ArrangeRows(xlsxfix::PandasRoundTrip(b), 2, {1, 2, 3, 4, 5, 6, 7, 7}), 2,
            {{"A8", NumberCell("A8", "6")}});
    };
    // The shell's way of storing a table again in another order.
    const auto restored = [](const char *table, const char *order) {
        // CREATE TABLE AS numbers the new rows in the order of the SELECT, so the rowids follow
        // the sorted column and the earlier order is gone. The persons still carry their numbers
        // in 编号 and can be put back; the shops have nothing of the kind.
        return QStringLiteral("CREATE TABLE x AS SELECT * FROM \"%1\" ORDER BY \"%2\"; DROP TABLE \"%1\"; "
                              "ALTER TABLE x RENAME TO \"%1\";")
            .arg(QString::fromUtf8(table), QString::fromUtf8(order));
    };
    // Both halves are numbered by k, one in stored order and one by 生命, and then joined on it. For
    // k = 1 that pairs number 0 with the other values of person 1, the same mismatch besideFirst
    // makes in the workbook.
    const QString besideFirstSql = QStringLiteral(
        "CREATE TABLE x AS SELECT a.\"编号\", b.\"名字\", b.\"外号\", b.\"备注\", b.\"生命\", b.\"累计\" "
        "FROM "
        "(SELECT \"编号\", row_number() OVER (ORDER BY rowid) AS k FROM \"人物\") a JOIN "
        "(SELECT *, row_number() OVER (ORDER BY \"生命\") AS k FROM \"人物\") b ON a.k = b.k ORDER BY a.k; "
        "DROP TABLE \"人物\"; ALTER TABLE x RENAME TO \"人物\";");
    // pandas' read_sql, sort_values and to_sql with its index.
    const QString pandasIndexSql = QStringLiteral(
        "CREATE TABLE x (\"index\" INTEGER, \"编号\" INTEGER, \"名字\" TEXT, \"外号\" TEXT, \"备注\" TEXT, "
        "\"生命\" INTEGER, \"累计\" INTEGER); INSERT INTO x SELECT rowid - 1, * FROM \"人物\" ORDER BY "
        "\"生命\"; "
        "DROP TABLE \"人物\"; ALTER TABLE x RENAME TO \"人物\";");
    // Rowids count from 1, so this is shop 2. A deletion leaves the other rowids as they are: the
    // case that also edits the next shop finds it at rowid 4, while the workbook's edit finds it
    // in row 4 because the rows there have closed up.
    const QString shopRows = QStringLiteral("DELETE FROM \"商店\" WHERE rowid = 3;");
    // This stands between the place and the reason in the messages of both forms, so the cases add
    // only what differs.
    const QString numbers = QStringLiteral("：这一列是各记录的序号，");
    // Row 3 is person 1, whose remark MissingWord sets to "NA". The blank can be noticed only
    // beside an open slot that still has the word; an empty copy takes it as an empty remark.
    const QString pandasEmptied = QStringLiteral(
        "工作表“人物”第 3 行 D 列（备注）：此格为空，而当前进度中这里是“NA”：pandas 的 read_excel "
        "默认把“NA”“N/A”“NULL”“null”“nan”“#N/A”等文字读作缺失值，to_excel 再把它们写成空格；"
        "请以 read_excel(..., dtype=str, keep_default_na=False) 读入后再写出、导入");
    // The row is left to the cases, as it depends on the target. With the slot open, row 7 still
    // agrees with person 5, so the appended row 8 is the first one refused. With an empty copy
    // there is nothing to agree with, and row 7 is refused already.
    const QString rounded = QStringLiteral(
        "F 列（累计）：数值单元格“1028733546764640”的绝对值达到 10^15，可能已被电子表格程序舍入；"
        "这样的数值请以文字单元格输入；用 pandas 改写时，请以 dtype=str 或 dtype=object 读入这一列");
    // Many edits stand here twice, once for each target. Where the outcomes differ, the fault
    // shows only by comparison with the open slot, as with a deleted shop; where both are refused,
    // the rows contradict themselves, as with a gap in the persons' numbers.
    const struct {
        Form form;
        const char *what;
        Edit book;   // the workbook's edit
        QString sql; // the database's edit
        Into into;
        QString refusal = {};                 // its start; none: taken
        QStringList persons = {}, shops = {}; // as taken; none: the slot byte for byte
        Variant variant = Plain;
    } cases[] = {
        {Book, "unchanged", LibreOffice, {}, Slot, {}, {}, {}, MissingWord},
        {Table, "unchanged", {}, QStringLiteral("VACUUM;"), Slot, {}, {}, {}, MissingWord},
        {Book,
         "sorted beside the first column",
         besideFirst,
         {},
         Slot,
         QStringLiteral("工作表“人物”第 2 行 A 列（编号）：此行除第一列外的各项数值与记录 1（导出时在第 3 "
                        "行）的完全相同，而记录 1 已不在它的行上")},
        {Book, "sorted beside the first column", besideFirst, {}, None, {}, SortedBeside, Shops},
        {Table,
         "sorted beside the first column",
         {},
         besideFirstSql,
         Slot,
         QStringLiteral("表“人物”第 1 行（记录 0）列“编号”：此行除第一列外的各项数值与记录 1（保存时在第 2 "
                        "行）的完全相同，而记录 1 已不在它的行上")},
        {Table, "sorted beside the first column", {}, besideFirstSql, None, {}, SortedBeside, Shops},
        {Book,
         "shop deleted",
         shopDeleted,
         {},
         Slot,
         QStringLiteral(
             "工作表“商店”第 4 行 A 列（物品）：此行的各项数值与记录 3（导出时在第 5 行）的完全相同")},
        {Book, "shop deleted", shopDeleted, {}, None, {}, Persons, {"0 7", "1 5", "3 6", "4 8"}},
        {Book,
         "shop deleted, the next edited",
         shopDeletedEdited,
         {},
         Slot,
         QStringLiteral(
             "工作表“商店”第 4 行 A 列（物品）：此行的大多数数值与记录 3（导出时在第 5 行）的相同，"
             "而当前进度有 5 个记录，这里只有 4 行")},
        {Book,
         "shop deleted, the next edited",
         shopDeletedEdited,
         {},
         None,
         {},
         Persons,
         {"0 7", "1 5", "3 777", "4 8"}},
        {Table,
         "shop deleted",
         {},
         shopRows,
         Slot,
         QStringLiteral(
             "表“商店”第 3 行（记录 2）列“物品0”：此行的各项数值与记录 3（保存时在第 4 行）的完全相同")},
        {Table, "shop deleted", {}, shopRows, None, {}, Persons, {"0 7", "1 5", "3 6", "4 8"}},
        {Table,
         "shop deleted, the next edited",
         {},
         shopRows + QStringLiteral("UPDATE \"商店\" SET \"数量0\" = 777 WHERE rowid = 4;"),
         Slot,
         QStringLiteral(
             "表“商店”第 3 行（记录 2）列“物品0”：此行的大多数数值与记录 3（保存时在第 4 行）的相同，"
             "而当前进度有 5 个记录，这里只有 4 行")},
        {Book,
         "person deleted, the next edited",
         personDeletedEdited,
         {},
         Slot,
         QStringLiteral("工作表“人物”第 4 行 A 列（编号）") + numbers +
             QStringLiteral("此行应为 2，却是“3”")},
        {Book,
         "person deleted, the next edited",
         personDeletedEdited,
         {},
         None,
         QStringLiteral("工作表“人物”第 4 行 A 列（编号）") + numbers +
             QStringLiteral("此行应为 2，却是“3”")},
        {Table,
         "person deleted",
         {},
         QStringLiteral("DELETE FROM \"人物\" WHERE \"编号\" = 2;"),
         Slot,
         QStringLiteral("表“人物”第 3 行列“编号”") + numbers +
             QStringLiteral("各行按序号读入；此行的序号是 3，而没有序号为 2 的行（删除了这一行）")},
        {Table,
         "person deleted",
         {},
         QStringLiteral("DELETE FROM \"人物\" WHERE \"编号\" = 2;"),
         None,
         QStringLiteral("表“人物”第 3 行列“编号”") + numbers +
             QStringLiteral("各行按序号读入；此行的序号是 3，而没有序号为 2 的行（删除了这一行）")},
        {Table,
         "person twice",
         {},
         QStringLiteral("INSERT INTO \"人物\" SELECT * FROM \"人物\" WHERE \"编号\" = 3;"),
         Slot,
         QStringLiteral("表“人物”第 7 行列“编号”") + numbers +
             QStringLiteral("各行按序号读入；序号 3 已在第 4 行出现过")},
        {Table,
         "number out of range",
         {},
         QStringLiteral("UPDATE \"人物\" SET \"编号\" = 99 WHERE \"编号\" = 4;"),
         Slot,
         QStringLiteral("表“人物”第 5 行列“编号”") + numbers +
             QStringLiteral("各行按序号读入；序号 99 超出范围（共 6 行，序号应为 0～5）")},
        {Book,
         "persons sorted",
         personsSorted,
         {},
         Slot,
         QStringLiteral("工作表“人物”第 2 行 A 列（编号）") + numbers +
             QStringLiteral("此行应为 0，却是“1”")},
        {Book,
         "persons sorted",
         personsSorted,
         {},
         None,
         QStringLiteral("工作表“人物”第 2 行 A 列（编号）") + numbers +
             QStringLiteral("此行应为 0，却是“1”")},
        {Table, "persons stored again in another order", {}, restored("人物", "生命"), Slot},
        {Table,
         "persons stored again in another order",
         {},
         restored("人物", "生命"),
         None,
         {},
         Persons,
         Shops},
        {Table,
         "persons stored by pandas with its index",
         {},
         pandasIndexSql,
         Slot,
         QStringLiteral("表“人物”的第一列“index”不是当前布局的列（当前布局的第一列是“编号”），是 pandas 的 "
                        "to_sql 默认写入的行索引")},
        {Book,
         "shops sorted",
         shopsSorted,
         {},
         Slot,
         QStringLiteral(
             "工作表“商店”第 2 行 A 列（物品）：此行的各项数值与记录 1（导出时在第 3 行）的完全相同")},
        {Book, "shops sorted", shopsSorted, {}, None, {}, Persons, {"1 5", "3 6", "0 7", "4 8", "2 9"}},
        {Table,
         "shops stored again in another order",
         {},
         restored("商店", "数量0"),
         Slot,
         QStringLiteral(
             "表“商店”第 1 行（记录 0）列“物品0”：此行的各项数值与记录 1（保存时在第 2 行）的完全相同")},
        {Table,
         "shops stored again in another order",
         {},
         restored("商店", "数量0"),
         None,
         {},
         Persons,
         {"1 5", "3 6", "0 7", "4 8", "2 9"}},
        {Book, "pandas", pandas, {}, Slot},
        {Book,
         "pandas",
         pandas,
         {},
         None,
         {},
         {"0 甲 7 1", "1 乙 100000 ", "2 丙 1.5 0", "3 丁 7 ", "4 戊  1", "5 己 12 "},
         Shops},
        {Book, "pandas, a missing-value word", pandas, {}, Slot, pandasEmptied, {}, {}, MissingWord},
        {Book,
         "pandas, a missing-value word",
         pandas,
         {},
         None,
         {},
         {"0 甲 7 1", "1 乙 100000 ", "2 丙 1.5 0", "3 丁 7 ", "4 戊  1", "5 己 12 "},
         Shops,
         MissingWord},
        {Book,
         "pandas, a person appended",
         pandasAppended,
         {},
         Slot,
         QStringLiteral("工作表“人物”第 8 行 ") + rounded,
         {},
         {},
         RoundTotal},
        {Book,
         "pandas, a person appended",
         pandasAppended,
         {},
         None,
         QStringLiteral("工作表“人物”第 7 行 ") + rounded,
         {},
         {},
         RoundTotal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.form == Book ? "workbook: " : "database: ") << c.what
                                        << (c.into == Slot ? ", slot open" : ", no working copy"));
        // Made anew for each case, because a database case before it has left the layouts of its
        // own tables in the globals.
        const TRFile slot = MakeSlot(c.variant);
        // working receives the import, and stays empty when the case is for no working copy. open
        // is what an accepted or refused import into the slot is measured against.
        TRFile working, open;
        QString error;
        if (c.form == Book) {
            const QString path = dir.filePath(QStringLiteral("slot.xlsx"));
            ASSERT_TRUE(ExportRXlsx(path, slot).ok);
            const QByteArray edited = c.book(FileBytes(path));
            // An edit that gives no bytes stops the test here, before its result is written over
            // the workbook.
            ASSERT_FALSE(edited.isEmpty());
            ASSERT_TRUE(WriteFileBytes(path, edited));
            open = slot;
            if (c.into == Slot)
                working = slot;
            const TRXlsxImport imported = ImportRXlsx(path, working);
            error = imported.error;
        } else {
            const QString path = dir.filePath(QStringLiteral("slot.db"));
            // The file of an earlier case goes first, so the database holds nothing but the slot
            // written next.
            QFile::remove(path);
            ASSERT_TRUE(WriteRdb(path, slot).ok);
            // This has to be read before the SQL changes the file, since it is the reference for
            // the comparisons below.
            ASSERT_TRUE(ReadRdb(path, open).ok); // the slot as the database form holds it
            Sql(path, c.sql);
            // The read above has replaced the layouts with those of the tables. An empty copy is
            // meant to start from the configured ones, so they are put back before the edited file
            // is read.
            if (c.into == Slot)
                working = open;
            else
                Layouts();
            const ReadResult read = ReadRdb(path, working);
            // Only the first problem is compared, so the expected text names the first place at
            // which the reader objects.
            error = read.problems.empty() ? QString() : read.problems[0].reason;
        }
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(error.startsWith(c.refusal)) << error.toStdString();
            // A refused import must be all or nothing: rows read before the bad one may not stay
            // in the open slot.
            if (c.into == Slot) {
                EXPECT_EQ(EncodeRFile(working).grp, EncodeRFile(open).grp);
            }
            continue;
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        if (c.persons.isEmpty()) {
            // Written as hex so that a failure prints something readable. For pandas this is the
            // strict check: 7 in the cell must leave the slot's 007 as it was.
            EXPECT_EQ(EncodeRFile(working).grp.toHex(), EncodeRFile(open).grp.toHex());
        } else {
            EXPECT_EQ(Digest(working, 1), c.persons);
            EXPECT_EQ(Digest(working, 2), c.shops);
        }
    }
}

// The demo slots at their size. Slot 1's persons sorted by 生命 beside the
// first column in the workbook are refused at the first row that moved. Every
// slot in the database form, read again into itself or into an empty copy,
// is the same slot; its persons stored again in another order by the sqlite3
// shell are read by their numbers, the same slot again; a person or a shop
// deleted is refused.
TEST(ImportRowsDemo, EveryDemoSlotTellsMovedRowsInBothForms)
{
    QTemporaryDir dir;
    recordstest::MakeGameFolder(dir);
    InstallRdbHandlers();
    {
        TRFile slot;
        ASSERT_TRUE(ReadRFile(recordstest::SlotIdx(dir, 1), recordstest::SlotGrp(dir, 1), slot).ok);
        // The sort below reads 生命 as value(9, 0, 0), so the test stops if the layout has another
        // column there. A list too short gives an empty string and fails the same way.
        ASSERT_EQ(RColumnNames(RLayout[1]).value(9), QStringLiteral("生命"));
        const std::vector<TRdata> &persons = slot.Rtype[1].Rdata;
        std::vector<int> order(persons.size());
        std::iota(order.begin(), order.end(), 0);
        // Persons with equal 生命 keep their order, which makes the first moved row, and so the
        // expected message, the same on every run.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return GetRdataInt(persons[size_t(a)].value(9, 0, 0)) <
                   GetRdataInt(persons[size_t(b)].value(9, 0, 0));
        });
        std::vector<int> from{1};
        // Record r is in sheet row r + 2, below the heading that the leading 1 keeps in place.
        for (const int r : order)
            from.push_back(r + 2);
        size_t first = 0; // the first row that moves
        while (first < order.size() && order[first] == int(first))
            ++first;
        // If the persons were already in order, nothing would move and there would be no refusal
        // to look for.
        ASSERT_LT(first, order.size());
        const QString path = dir.filePath(QStringLiteral("slot1.xlsx"));
        ASSERT_TRUE(ExportRXlsx(path, slot).ok);
        ASSERT_TRUE(WriteFileBytes(
            path, LibreOffice(xlsxfix::ArrangeRowsBesideFirstColumn(FileBytes(path), 2, from))));
        TRFile working = slot;
        const TRXlsxImport imported = ImportRXlsx(path, working);
        // With an order that began 0, 1, 5, first would be 2, and the message would have to name
        // sheet row 4 and record 5.
        EXPECT_TRUE(imported.error.startsWith(
            QStringLiteral("工作表“人物”第 %1 行 A 列（编号）：此行除第一列外的各项数值与记录 %2")
                .arg(first + 2)
                .arg(order[first])))
            << imported.error.toStdString();
    }
    // Each slot is read by the configured layouts (which the database form's
    // read replaces); the shops' first member names an item.
    const std::vector<TRini> configured = RLayout;
    // The counts belong to the layouts, so the two are saved and put back together.
    const std::vector<int32_t> lineCounts = RLineCounts;
    RTypeRefs = {QString(), QString(), QStringLiteral("|物品|"), QString(), QString(), QString()};
    for (int k = 0; k < recordstest::SlotCount; ++k) {
        SCOPED_TRACE(k);
        // The database reads of the round before have replaced the layouts, and ReadRFile needs
        // the configured ones to cut up the slot's bytes.
        RLayout = configured;
        RLineCounts = lineCounts;
        TRFile made;
        ASSERT_TRUE(ReadRFile(recordstest::SlotIdx(dir, k), recordstest::SlotGrp(dir, k), made).ok);
        const QString db = dir.filePath(QStringLiteral("slot%1.db").arg(k));
        ASSERT_TRUE(WriteRdb(db, made).ok);
        TRFile slot;
        // The reference is the slot after one trip through the database, not the one read from the
        // game's files, so the comparisons below test reading again and not the change of form.
        ASSERT_TRUE(ReadRdb(db, slot).ok);
        const QByteArray bytes = EncodeRFile(slot).grp;
        // again starts as a full copy and fresh as an empty one, so the same file is read both
        // over existing records and into none.
        TRFile again = slot, fresh;
        ASSERT_TRUE(ReadRdb(db, again).ok);
        ASSERT_TRUE(ReadRdb(db, fresh).ok);
        // Compared inside EXPECT_TRUE, so that a failure does not print whole slots.
        EXPECT_TRUE(EncodeRFile(again).grp == bytes);
        EXPECT_TRUE(EncodeRFile(fresh).grp == bytes);
        const QString edited = dir.filePath(QStringLiteral("edited.db"));
        // An empty refusal means that the same slot must come back. With person 5 deleted, row 6
        // holds number 6 and 5 is missing. With shop 1 deleted at rowid 2, record 2 moves from row
        // 3 to row 2 and is known by its values.
        const struct {
            QString sql, refusal;
        } edits[] = {
            {QStringLiteral(
                 "CREATE TABLE x AS SELECT * FROM \"人物\" ORDER BY \"生命\"; DROP TABLE \"人物\"; "
                 "ALTER TABLE x RENAME TO \"人物\";"),
             QString()},
            {QStringLiteral("DELETE FROM \"人物\" WHERE \"编号\" = 5;"),
             QStringLiteral("表“人物”第 6 行列“编号”：这一列是各记录的序号，各行按序号读入；此行的序号是 6，"
                            "而没有序号为 5 的行")},
            {QStringLiteral("DELETE FROM \"商店\" WHERE rowid = 2;"),
             QStringLiteral(
                 "表“商店”第 2 行（记录 1）列“物品0”：此行的各项数值与记录 2（保存时在第 3 行）的完全相同")},
        };
        for (const auto &e : edits) {
            SCOPED_TRACE(e.sql.toStdString());
            // QFile::copy does not overwrite, so the file of the edit before has to go first.
            QFile::remove(edited);
            ASSERT_TRUE(QFile::copy(db, edited));
            Sql(edited, e.sql);
            TRFile working = slot;
            const ReadResult read = ReadRdb(edited, working);
            if (e.refusal.isEmpty()) {
                // The message is built only when the assertion fails, so problems[0] is not
                // touched after a read that went well.
                ASSERT_TRUE(read.ok) << read.problems[0].reason.toStdString();
                EXPECT_TRUE(EncodeRFile(working).grp == bytes);
            } else {
                ASSERT_FALSE(read.ok);
                EXPECT_TRUE(read.problems[0].reason.startsWith(e.refusal))
                    << read.problems[0].reason.toStdString();
            }
        }
    }
    // No fixture cleans up after this test, so it takes out the handlers and resets the globals
    // itself for the tests that run after it in the same process.
    SetRdbHandlers(nullptr, nullptr);
    ResetRDefinitions();
    ResetGlobals();
}

} // namespace
