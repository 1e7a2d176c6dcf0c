// The xlsx reader on workbooks that other tools wrote (openpyxl, libxlsxwriter)
// and on archives that are no workbook.
#include "core/xlsxread.h"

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
                                          "wb.save(sys.argv[1])\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(path, error)) << error.toStdString();
    EXPECT_EQ(reader.sheetNames(), QStringList({QStringLiteral("人物"), QStringLiteral("item")}));
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("人物"), rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3u); // the empty third row is skipped
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("名字"), QStringLiteral("hp")}));
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("张三"), QStringLiteral("-7")}));
    EXPECT_EQ(rows[2], QStringList({QString(), QString(), QStringLiteral("2147483647")}));
    ASSERT_TRUE(reader.readSheet(QStringLiteral("item"), rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(1), QStringLiteral("1.5"));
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
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    TXlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(QFile::decodeName(path), error)) << error.toStdString();
    XlsxRows rows;
    ASSERT_TRUE(reader.readSheet(QStringLiteral("类型"), rows, error));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("a<&>\"b"), QStringLiteral("-2147483648")}));
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("12")}));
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

TEST(XlsxReader, ColumnReferences)
{
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("A1")), 0);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("AB12")), 27);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("XFD1")), 16383);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("XFE1")), -1);
    EXPECT_EQ(XlsxColumnOfReference(QStringLiteral("12")), -1);
}

} // namespace
