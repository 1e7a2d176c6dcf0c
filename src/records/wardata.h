// The battle-data editor's work on its copy of the battle file that needs no
// widget: the text of each shown row, the editor's messages, and the exchange
// of all battles with a one-sheet spreadsheet (headers in row 0, battle n in
// row n + 1, members in file order). The import fills a new battle file and
// hands it over only when every cell was taken.
#pragma once

#include "head/records.h"
#include "platform/safewrite.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Texts of the editor.
inline const QString WarOpenFailedText = QStringLiteral("打开战斗数据出错！");
inline const QString WarPreviewFailedText = QStringLiteral("显示战斗缩略图出错！");
inline const QString WarRemoveLastRefusedText = QStringLiteral("只剩最后一项，请不要删除！");
inline const QString WarSaveFailedText = QStringLiteral("保存失败！");
inline const QString WarXlsxExportFailedText = QStringLiteral("导出Excel错误！");
inline const QString WarXlsxImportFailedText = QStringLiteral("导入Excel错误！");
inline const QString WarXlsxExportFilter = QStringLiteral("excel文件 (*.xlsx)");
inline const QString WarXlsxImportFilter = QStringLiteral("excel表格文件 (*.xlsx)");
inline const QString WarXlsxSheetName = QStringLiteral("Sheet1");

// The member a row shows in battle, nothing when the battle has no such member.
std::optional<TRconstsingle> WarRowMember(const TRdata &battle, const TWselect &row);
std::optional<TRdatasingle> WarRowMember(TRdata &battle, const TWselect &row);
// The row's number value (0 when the battle has no such member).
int64_t WarRowValue(const TRdata &battle, const TWselect &row);

// The label of a row: the layout line's name, followed by the repetition number
// from 1 when the row's group has two or more repetitions.
QString WarRowLabel(const TRdata &battle, const TWselect &row);
// The value part: a text, or a number followed by the name of the record of
// BaseRFile it names when the row's quote is 1 or more and the record exists.
QString WarRowValueText(const TRdata &battle, const TWselect &row, const TRFile &records);

// The column headers of the spreadsheet: every member of every repetition of
// every group, the repetition number appended from the second repetition on
// ("", "1", "2", ... for the first, second, third).
QStringList WarColumnNames(const TWini &layout);

// Writes the headers of WarLayout and every battle of `file` as sheet "Sheet1" through a temporary that
// replaces the target only when the workbook was closed whole.
SaveResult ExportWXlsx(const QString &path, const TWfile &file);

struct TWXlsxImport {
    bool ok = false;
    QString error; // what failed, for the line under the message
};
// Reads sheet "Sheet1" (row 0 the headers) into a new battle file shaped by
// WarLayout: each cell by ImportXlsxCell against battle n of target (a cell
// as exported keeps its member's bytes), a text member's missing cell as empty
// text. Headers after an extra first column (pandas' index), a header naming
// another column of the layout than its own, a number cell in row 0 where the
// layout has a number (a sheet without its headers), a row that does not
// stand for the battle at its place (XlsxRowsOutOfPlace against target's
// battles), a cell that holds no value (a formula without its result, an
// error, a number cell of 10^15 or more that may be rounded), a number
// cell that is missing, holds no integer or one its member cannot hold, a
// text its encoding cannot hold, or more battles than the reader takes fail
// with the place named; `target` is replaced (and its name and map groups
// found) only on success.
TWXlsxImport ImportWXlsx(const QString &path, TWfile &target);
