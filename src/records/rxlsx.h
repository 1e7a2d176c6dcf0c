// The spreadsheet form of the R editor's working copy: one worksheet per
// record type, named by the type; type 0 written transposed (names in column
// 0, one record per further column), every other type with the names in row
// 0 and one record per further row. Numbers are number cells, texts string
// cells. The import fills a new copy by position from the layouts and hands
// it over only when every value was taken.
#pragma once

#include "head/records.h"
#include "platform/safewrite.h"

#include <QString>
#include <QStringList>

inline const QString XlsxExportFilter = QStringLiteral("excel文件 (*.xlsx)");
inline const QString XlsxImportFilter = QStringLiteral("excel表格文件 (*.xlsx)");
inline const QString XlsxExportDoneText = QStringLiteral("导出Excel成功！");
inline const QString XlsxImportDoneText = QStringLiteral("导入Excel成功！");
inline const QString XlsxExportFailedText = QStringLiteral("导出Excel失败！");
inline const QString XlsxImportFailedText = QStringLiteral("导入Excel失败！");

// Rows and cells of one worksheet that the import reads.
constexpr int RCellGridSize = 10000;

// The column names of a layout in value order: the member line's name, with the
// repetition number from the second repetition on ("hp", "mp", "hp1", "mp1", ...).
QStringList RColumnNames(const TRini &layout);

// The chosen name with ".xlsx" appended unless it already ends so (any case).
QString XlsxFileName(const QString &chosen);

// Writes the workbook beside the target and renames it over only when whole.
// Refused (nothing written) when a type name cannot be a worksheet name.
SaveResult ExportRXlsx(const QString &path, const TRFile &file);

// A cell's text into a member, as the imports take it: a text member takes
// the text; a number member takes a decimal or '$'/"0x" hexadecimal integer
// of its width (32 bits, or 64 for a member of 8 bytes or more), and an
// 8-byte member also a number in a spreadsheet's own form ("1.5E+10") whose
// value is a whole number. Throws EConvertError (the value unchanged) for
// anything else.
void SetMemberFromCell(TRdatasingle member, const QString &cell);

struct TRXlsxImport {
    bool ok = false;
    QString error;           // what failed (a missing sheet, a damaged file, ...)
    bool conversion = false; // a number cell held no integer: badText is its text
    QString badText;
};
// Reads RTypeCount types from the workbook into a new copy; target is replaced
// (and its name groups set) only on success.
TRXlsxImport ImportRXlsx(const QString &path, TRFile &target);
