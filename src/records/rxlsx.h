// The spreadsheet form of the R editor's working copy: one worksheet per
// record type, named by the type; type 0 written transposed (names in column
// 0, one record per further column), every other type with the names in row
// 0 and one record per further row. Numbers are number cells, texts string
// cells. The import fills a new copy by position from the layouts and hands
// it over only when every value was taken.
#pragma once

#include "core/xlsxread.h"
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

// Where a cell stands, for the imports' refusals: the sheet, the row and the
// column as the spreadsheet numbers and letters them, and the column's name.
QString XlsxCellPlace(const QString &sheet, int row, int column, const QString &name);

// Why a cell of that kind holds no value an import may take, or empty: a
// formula saved without its result, an error value, or a number cell of 2^53
// or more (another program rounded it; the exports write such values as text).
QString XlsxCellRefusal(const QString &cell, XlsxCellKind kind);

// The first place k whose header names another column of the layout's names
// (its place in belongs) than the one at k; -1 when there is none. Headers that
// name no column of the layout (renamed since the export) leave their place
// to the positional read.
int XlsxMovedColumn(const QStringList &names, const QStringList &headers, int &belongs);
// The reason of a refused moved column, after its place: where its name belongs.
QString XlsxMovedColumnText(const QString &header, int belongs);

struct TRXlsxImport {
    bool ok = false;
    QString error; // what failed and where (a missing sheet, a cell that cannot be stored, ...)
};
// One cell into member as the imports take it: refused when it holds no value
// (XlsxCellRefusal); else the member's own bytes from prior (the member at its
// place in the working copy) when the cell is what the export wrote for it,
// else ImportRdataText of the cell. The reason when the cell cannot be stored.
QString ImportXlsxCell(TRdatasingle member, const QString &cell, XlsxCellKind kind,
                       std::optional<TRconstsingle> prior);

// Reads RTypeCount types from the workbook into a new copy, every cell by
// ImportXlsxCell: a cell still as the export wrote it for the target's member
// at its place keeps that member's bytes (KeepRdataBytes). A type-0 sheet must
// hold one row per value of the layout, and no header (row 0, or column A of
// the type-0 sheet) may name another column of the layout than its own.
// target is replaced (and its name groups set) only on success.
TRXlsxImport ImportRXlsx(const QString &path, TRFile &target);
