// The xlsx reader on workbooks that other tools wrote (openpyxl, libxlsxwriter),
// on archives that are no workbook, and on small workbooks made to unpack to
// far more than they could hold as cells (bombs), which are refused within
// memory of the order of what the reader keeps.
#include "core/xlsxread.h"
#include "fixtures/zip_fixture.h"

#include "memory_probe.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace {

QString PythonWithOpenpyxl()
{
    for (const QString &candidate :
         {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        if (candidate.isEmpty() || !QFile::exists(candidate))
            continue;
        QProcess p;
        p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return candidate;
    }
    return QString();
}

TEST(XlsxReader, ReadsAnOpenpyxlWorkbookWithSharedInlineAndNumberCells)
{
    const QString python = PythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peer.xlsx"));
    const QString script = QStringLiteral("import sys, openpyxl\n"
                                          "wb = openpyxl.Workbook()\n"
                                          "ws = wb.active\n"
                                          "ws.title = '人物'\n"
                                          "ws['A1'] = '名字'; ws['B1'] = 'hp'\n"
                                          "ws['A2'] = '张三'; ws['B2'] = -7\n"
                                          "ws['C4'] = 2147483647\n"
                                          "ws2 = wb.create_sheet('item')\n"
                                          "ws2['B2'] = 1.5\n"
                                          "ws3 = wb.create_sheet('kinds')\n"
                                          "ws3['A1'] = '=1+1'; ws3['B1'] = 1234567890123456789\n"
                                          "ws3['C1'] = '#N/A'; ws3['D1'] = '12'\n"
                                          "ws3['E1'].value = '#REF!'; ws3['E1'].data_type = 'e'\n"
                                          "wb.save(sys.argv[1])\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(path, error)) << error.toStdString();
    EXPECT_EQ(reader.sheetNames(),
              QStringList({QStringLiteral("人物"), QStringLiteral("item"), QStringLiteral("kinds")}));
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("人物"), rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3u); // the empty third row is skipped
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("名字"), QStringLiteral("hp")}));
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("张三"), QStringLiteral("-7")}));
    EXPECT_EQ(rows[2], QStringList({QString(), QString(), QStringLiteral("2147483647")}));
    ASSERT_TRUE(reader.readSheet(QStringLiteral("item"), rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(1), QStringLiteral("1.5"));
    // openpyxl computes no formula: it saves one without its result; it keeps
    // a number to 17 digits, and writes the name of an error as an error.
    XlsxKinds kinds;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("kinds"), rows, error, 100, 100, nullptr, &kinds));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(0), QStringLiteral("=1+1"));
    EXPECT_NE(rows[0].value(1), QStringLiteral("1234567890123456789"));
    EXPECT_NEAR(rows[0].value(1).toDouble(), 1234567890123456789.0, 1e4);
    EXPECT_EQ(rows[0].mid(2), QStringList({"#N/A", "12", "#REF!"}));
    using K = XlsxCellKind;
    EXPECT_EQ(kinds, XlsxKinds({{K::Formula, K::Number, K::Error, K::Text, K::Error}}));
    EXPECT_FALSE(reader.readSheet(QStringLiteral("missing"), rows, error));
    EXPECT_FALSE(error.isEmpty());
    // Limits refuse instead of cutting.
    EXPECT_FALSE(reader.readSheet(QStringLiteral("人物"), rows, error, 2, 100));
    EXPECT_FALSE(reader.readSheet(QStringLiteral("人物"), rows, error, 100, 2));
    EXPECT_TRUE(rows.empty());
}

TEST(XlsxReader, ReadsWhatLibxlsxwriterWrote)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("w.xlsx")));
    lxw_workbook *wb = workbook_new(path.constData());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "类型");
    worksheet_write_string(ws, 0, 0, "a<&>\"b", nullptr);
    worksheet_write_number(ws, 0, 1, -2147483648.0, nullptr);
    worksheet_write_number(ws, 5, 0, 12, nullptr);
    // Control characters, which the writer escapes as "_xHHHH_".
    worksheet_write_string(ws, 5, 2, "a\x01\rb\tc\nd\x1f", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(QFile::decodeName(path), error)) << error.toStdString();
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("类型"), rows, error));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("a<&>\"b"), QStringLiteral("-2147483648")}));
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("12"), QString(), QStringLiteral("a\x01\rb\tc\nd\x1f")}));
    // Where each row stands in the sheet, after the empty ones, and the letters of columns.
    std::vector<int> numbers;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("类型"), rows, error, 100, 100, &numbers));
    EXPECT_EQ(numbers, std::vector<int>({1, 6}));
    EXPECT_EQ(XlsxColumnName(0), QStringLiteral("A"));
    EXPECT_EQ(XlsxColumnName(25), QStringLiteral("Z"));
    EXPECT_EQ(XlsxColumnName(26), QStringLiteral("AA"));
    EXPECT_EQ(XlsxColumnName(16383), QStringLiteral("XFD"));
    EXPECT_EQ(XlsxColumnOfReference(XlsxColumnName(701) + QStringLiteral("3")), 701);
}

// Each row is filled with empty cells up to its last one: a sheet whose rows
// each hold one far cell would ask for far more cells than it has bytes.
TEST(XlsxReader, RefusesRowsOfFarCellsBeyondTheSheetsBytes)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("far.xlsx")));
    lxw_workbook *wb = workbook_new(path.constData());
    lxw_worksheet *one = workbook_add_worksheet(wb, "one");
    worksheet_write_number(one, 0, 16383, 7, nullptr);
    lxw_worksheet *many = workbook_add_worksheet(wb, "many");
    for (lxw_row_t r = 0; r < 2000; ++r)
        worksheet_write_number(many, r, 16000, r, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(QFile::decodeName(path), error)) << error.toStdString();
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("one"), rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 16384);
    EXPECT_FALSE(reader.readSheet(QStringLiteral("many"), rows, error));
    EXPECT_TRUE(error.contains(QStringLiteral("空单元格过多"))) << error.toStdString();
    EXPECT_TRUE(rows.empty());
}

TEST(XlsxReader, RefusesWhatIsNoWorkbook)
{
    TXlsxReader reader;
    QString error;
    for (const QByteArray &bytes : {QByteArray(), QByteArray("PK\x03\x04garbage"), QByteArray(5000, 'x')}) {
        EXPECT_FALSE(reader.openBytes(bytes, error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(reader.sheetNames().isEmpty());
    }
    EXPECT_FALSE(reader.open(QStringLiteral("/nonexistent/x.xlsx"), error));
}

// A workbook of these parts, each deflated, as a spreadsheet program stores
// them, with its calculation settings (none when empty).
QByteArray Workbook(const QByteArray &shared, const QByteArray &sheet, const QByteArray &calcPr = {})
{
    const std::vector<std::pair<QByteArray, QByteArray>> parts = {
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships>)"
         R"(<Relationship Id="r1" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="one" r:id="rId1"/></sheets>)" +
                                calcPr + "</workbook>"},
        {"xl/sharedStrings.xml", shared},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    return zipfix::DeflatedZip(parts, 1);
}

QByteArray Repeated(const QByteArray &piece, qsizetype times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (qsizetype i = 0; i < times; ++i)
        out += piece;
    return out;
}

const QByteArray OneCellSheet =
    R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)";

// Opens the workbook and reads its sheet; the message of the first refusal.
QString Refusal(const QByteArray &workbook)
{
    TXlsxReader reader;
    QString error;
    if (!reader.openBytes(workbook, error))
        return error;
    XlsxRows rows;
    if (!reader.readSheet(QStringLiteral("one"), rows, error))
        return error;
    return QString();
}

TEST(XlsxReader, RefusesBombsWithinMemoryOfTheOrderOfWhatItKeeps)
{
    struct Bomb {
        const char *what;
        QByteArray workbook;
        const char *says;
    };
    const Bomb bombs[] = {
        // More tiny shared strings than the reader keeps (19 MB of XML in a
        // zip of some 100 KB; a shared string costs the old reader some 60 bytes).
        {"many shared strings",
         Workbook("<sst>" + Repeated("<si><t>x</t></si>", 1100000) + "</sst>", OneCellSheet),
         "共享字符串超过"},
        // One shared string, and one inline cell, of 4 MB of text each: the
        // reader stops at the most a cell may hold.
        {"a huge shared string",
         Workbook("<sst><si><t>" + QByteArray(4 << 20, 'a') + "</t></si></sst>", OneCellSheet), "32767"},
        {"a huge cell",
         Workbook("<sst/>", R"(<worksheet><sheetData><row><c r="A1" t="inlineStr"><is><t>)" +
                                QByteArray(4 << 20, 'b') + "</t></is></c></row></sheetData></worksheet>"),
         "32767"},
        // A long shared string in a great many cells: the texts held are capped.
        {"a long text in many cells",
         Workbook("<sst><si><t>" + QByteArray(32000, 'x') + "</t></si></sst>",
                  "<worksheet><sheetData>" + Repeated(R"(<row><c t="s"><v>0</v></c></row>)", 20000) +
                      "</sheetData></worksheet>"),
         "文字超过"},
        // A tag of 4 MB, which Qt's reader would hold whole.
        {"a huge tag",
         Workbook("<sst><si><t a=\"" + QByteArray(4 << 20, 'c') + "\">x</t></si></sst>", OneCellSheet),
         "标记过长"},
        // Elements nested far deeper than any workbook.
        {"deep nesting", Workbook("<sst>" + Repeated("<a>", 100000) + "</sst>", OneCellSheet), "嵌套"},
        // An entity of its own, the way of the "billion laughs".
        {"a document type",
         Workbook(R"(<!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">]><sst><si><t>&a;</t></si></sst>)", OneCellSheet),
         "文档类型"},
    };
    for (const Bomb &bomb : bombs) {
        SCOPED_TRACE(bomb.what);
        EXPECT_LT(bomb.workbook.size(), 1 << 20); // the bombs are small files
        // Read in a child process, which reports the refusal and its peak memory.
        QString refused;
        const long kb = PeakGrowthKb([&] { refused = Refusal(bomb.workbook); }, &refused);
        EXPECT_TRUE(refused.contains(QString::fromUtf8(bomb.says))) << refused.toStdString();
        EXPECT_GE(kb, 0);
        EXPECT_LT(kb, 48 * 1024) << "the reader took " << kb / 1024 << " MB";
    }
    // The shared strings below the caps are read.
    EXPECT_EQ(Refusal(Workbook("<sst>" + Repeated("<si><t>x</t></si>", 1000) + "</sst>", OneCellSheet)),
              QString());
}

// XML forms a spreadsheet program may write: a mark, comments and
// instructions, CDATA (also around a piece boundary), references, prefixes.
TEST(XlsxReader, ReadsTheXmlFormsOfOtherWriters)
{
    // 21845 characters of three bytes each carry the CDATA, and one of its
    // characters, across the first 64 KiB the reader inflates of the part.
    QByteArray cdata;
    for (int i = 0; i < 21845; ++i)
        cdata += "中";
    cdata += "]]]x";
    const QByteArray shared = "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- a note --><x:sst xmlns:x=\"s\">"
                              "<x:si><x:t>a&amp;b&#x4E2D;&#25991;</x:t></x:si>"
                              "<x:si><x:t><![CDATA[" +
                              cdata + "]]></x:t></x:si></x:sst>";
    const QByteArray sheet =
        R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c>)"
        R"(<c r="B1" t="s"><v>1</v></c><c r="C1"><v>12345678901</v></c></row></sheetData></worksheet>)";
    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.openBytes(Workbook(shared, sheet), error)) << error.toStdString();
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("one"), rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 3);
    EXPECT_EQ(rows[0][0], QStringLiteral("a&b中文"));
    EXPECT_EQ(rows[0][1].toUtf8(), cdata);
    EXPECT_EQ(rows[0][2], QStringLiteral("12345678901"));
}

// The parts reach Qt's reader 64 KiB at a time: tags and texts that fall
// across pieces come out whole, and a cell's text at the limit is read however
// it is written (here as references of eight bytes a character, which take
// five pieces) while one character more is refused.
TEST(XlsxReader, ReadsTagsAndTextsAcrossInflatedPieces)
{
    QByteArray sheet = "<worksheet><sheetData>";
    for (int i = 1; i <= 5000; ++i)
        sheet += QStringLiteral(R"(<row r="%1"><c r="A%1"><v>%1</v></c>)"
                                R"(<c r="B%1" t="inlineStr"><is><t>第%1行</t></is></c></row>)")
                     .arg(i)
                     .toUtf8();
    sheet += "</sheetData></worksheet>";
    ASSERT_GT(sheet.size(), 4 * 65536);
    TXlsxReader reader;
    QString error;
    XlsxRows rows;
    ASSERT_TRUE(reader.openBytes(Workbook("<sst/>", sheet), error)) << error.toStdString();
    ASSERT_TRUE(reader.readSheet(QStringLiteral("one"), rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 5000u);
    for (int i = 1; i <= 5000; ++i)
        ASSERT_EQ(rows[size_t(i - 1)], QStringList({QString::number(i), QStringLiteral("第%1行").arg(i)}));

    const auto inlineCell = [](const QByteArray &text) {
        return Workbook("<sst/>", R"(<worksheet><sheetData><row><c r="A1" t="inlineStr"><is><t>)" + text +
                                      "</t></is></c></row></sheetData></worksheet>");
    };
    const QByteArray longest = Repeated("&#x4E2D;", 32767);
    for (const QByteArray &workbook :
         {inlineCell(longest), Workbook("<sst><si><t>" + longest + "</t></si></sst>", OneCellSheet)}) {
        ASSERT_TRUE(reader.openBytes(workbook, error)) << error.toStdString();
        ASSERT_TRUE(reader.readSheet(QStringLiteral("one"), rows, error)) << error.toStdString();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], QStringList(QString(32767, QChar(0x4E2D))));
    }
    EXPECT_TRUE(Refusal(inlineCell(Repeated("中", 32768))).contains(QStringLiteral("32767")));
    EXPECT_TRUE(Refusal(inlineCell(longest + "&#x4E2D;")).contains(QStringLiteral("32767")));
}

// What a cell holds beside its text, in the forms other programs write:
// formulas with and without their results (LibreOffice keeps the result,
// openpyxl writes an empty one or none), errors, numbers, booleans. A row
// whose only cell is a formula without its result is no empty row. In a
// workbook that asks to be computed on opening (XlsxWriter stores 0 as every
// formula's result, openpyxl nothing) no formula has a result, and one that
// stores a result is told from one that stores none; where it does not ask
// (LibreOffice, Gnumeric), a text result stored empty is the empty text.
TEST(XlsxReader, TellsNumbersFormulasWithoutResultsAndErrorsFromTexts)
{
    using K = XlsxCellKind;
    const QByteArray sheet =
        R"(<worksheet><sheetData><row r="1">)"
        R"(<c r="A1" t="s"><v>0</v></c><c r="B1"><v>12</v></c>)"
        R"(<c r="C1" t="n"><v>1.23456789012346E+18</v></c>)"
        R"(<c r="D1"><f>1+1</f><v></v></c>)"
        R"(<c r="E1" t="str"><f>A1&amp;"x"</f></c>)"
        R"(<c r="F1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)"
        R"(<c r="G1"><f>1+1</f><v>2</v></c>)"
        R"(<c r="H1" t="e"><v>#DIV/0!</v></c>)"
        R"(<c r="I1" t="inlineStr"><is><t>x</t></is></c>)"
        R"(<c r="J1" t="b"><v>1</v></c><c r="K1" s="3"/></row>)"
        R"(<row r="2"><c r="A2" t="str"><f>IF(B1&gt;99999,"强","")</f><v></v></c>)"
        R"(<c r="B2"><f>B1-12</f><v>0</v></c></row>)"
        R"(<row r="3"><c r="B3"><f t="shared" si="0"/></c></row>)"
        R"(<row r="4"><c r="A4" t="e"/><c r="B4"><v>1</v></c><c r="B4" t="s"><v>0</v></c></row>)"
        R"(</sheetData></worksheet>)";
    const struct {
        std::vector<QByteArray> calcPrs; // as LibreOffice, Gnumeric and none; as XlsxWriter and openpyxl
        XlsxRows rows;
        XlsxKinds kinds;
    } cases[] = {
        {{R"(<calcPr iterateCount="100" refMode="A1" iterate="false" iterateDelta="0.001"/>)",
          R"(<calcPr calcMode="auto" fullCalcOnLoad="0"/>)", ""},
         {{"12", "12", "1.23456789012346E+18", "=1+1", "=A1&\"x\"", "ab", "2", "#DIV/0!", "x", "1"},
          {"", "0"},
          {"", "="},
          {"#N/A", "12"}},
         {{K::Text, K::Number, K::Number, K::Formula, K::Formula, K::Text, K::Number, K::Error, K::Text,
           K::Boolean},
          {K::Text, K::Number},
          {K::Text, K::Formula},
          {K::Error, K::Text}}}, // a cell given again takes its last kind
        {{R"(<calcPr calcId="124519" fullCalcOnLoad="1"/>)", R"(<calcPr fullCalcOnLoad="true"/>)"},
         {{"12", "12", "1.23456789012346E+18", "=1+1", "=A1&\"x\"", "=\"a\"&\"b\"", "=1+1", "#DIV/0!", "x",
           "1"},
          {"=IF(B1>99999,\"强\",\"\")", "=B1-12"},
          {"", "="},
          {"#N/A", "12"}},
         {{K::Text, K::Number, K::Number, K::Formula, K::Formula, K::Uncomputed, K::Uncomputed, K::Error,
           K::Text, K::Boolean},
          {K::Uncomputed, K::Uncomputed},
          {K::Text, K::Formula},
          {K::Error, K::Text}}},
    };
    for (const auto &c : cases)
        for (const QByteArray &calcPr : c.calcPrs) {
            SCOPED_TRACE(calcPr.toStdString());
            TXlsxReader reader;
            QString error;
            ASSERT_TRUE(reader.openBytes(Workbook("<sst><si><t>12</t></si></sst>", sheet, calcPr), error))
                << error.toStdString();
            XlsxRows rows;
            XlsxKinds kinds;
            std::vector<int> numbers;
            ASSERT_TRUE(reader.readSheet(QStringLiteral("one"), rows, error, 100, 100, &numbers, &kinds))
                << error.toStdString();
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(kinds, c.kinds);
            EXPECT_EQ(numbers, std::vector<int>({1, 2, 3, 4}));
            EXPECT_EQ(XlsxKindAt(kinds, 0, 3), K::Formula);
            EXPECT_EQ(XlsxKindAt(kinds, 1, 7), K::Text);
            EXPECT_EQ(XlsxKindAt(kinds, 9, 0), K::Text);
        }
}

TEST(XlsxReader, ColumnReferences)
{
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("A1")), 0);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("AB12")), 27);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("XFD1")), 16383);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("XFE1")), -1);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("12")), -1);
}

} // namespace
