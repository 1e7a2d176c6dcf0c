// The spreadsheet form of the R editor's working copy: one worksheet per
// record type, named by the type; type 0 written transposed (names in column
// 0, one record per further column), every other type with the names in row
// 0 and one record per further row. Numbers are number cells (text cells
// from 10^15 on, which a spreadsheet program would round), texts string
// cells. The import fills a new copy by position from the layouts and hands
// it over only when every value was taken.
#pragma once

#include "core/xlsxread.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

// Why a cell of that kind holds no value an import may take into member, or
// empty: a formula without its computed result, an error value, or a number
// cell of 10^15 or more (a spreadsheet program keeps 15 digits, so it may be
// one that was rounded; the exports write such values as text), refused for
// its range where member is a number that holds no such value.
QString XlsxCellRefusal(const QString &cell, XlsxCellKind kind, TRconstsingle member);

// Whether each column of the layout's names holds a number member.
std::vector<bool> RNumberColumns(const TRini &layout);
// The first place k of a sheet's names (row 1, or column A of the type-0
// sheet) that holds a number cell where numbers[k], -1 when none: such a
// sheet lost its names (a deleted header row, a sheet written without one),
// and reading it by position would take its first record for them.
int XlsxValueAsHeader(const std::vector<XlsxCellKind> &kinds, const std::vector<bool> &numbers);
// The reason of that refusal, after its place.
QString XlsxValueAsHeaderText(const QString &cell, bool transposed);

// Where records (two at least) each hold their own number in their first
// value, the first record r whose row (grid row r + 1) holds another integer
// in column A; -1 when there is none or the records do not number themselves.
// Rows sorted or moved in a spreadsheet would otherwise take other records'
// places, and every reference to a record would name another.
int XlsxRowOutOfOrder(const std::vector<TRdata> &records, const XlsxRows &grid, const XlsxKinds &kinds);
// The reason of that refusal, after the place of record r's cell.
QString XlsxRowOutOfOrderText(int record, const QString &cell);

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
// hold one row per value of the layout; no header (row 0, or column A of
// the type-0 sheet) may name another column of the layout than its own or
// hold a number where the layout has a number; and the rows of a type whose
// records in target number themselves must stand in that order.
// target is replaced (and its name groups set) only on success.
TRXlsxImport ImportRXlsx(const QString &path, TRFile &target);
