// The spreadsheet form of the R editor's working copy: one worksheet per
// record type, named by the type; type 0 written transposed (names in column
// 0, one record per further column), every other type with the names in row
// 0 and one record per further row. Numbers are number cells (text cells
// from 10^15 on, which a spreadsheet program would round), texts string
// cells. The import fills a new copy by position from the layouts and hands
// it over only when every value was taken.
#pragma once

#include "core/recordrows.h"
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
// empty: a formula without its computed result, or one whose result is no
// result (the workbook asks to be computed when it is opened), an error
// value, or a number cell of 10^15 or more whose digits may be a spreadsheet
// program's rounding of another value (MayBeRoundedNumber); a number member
// that cannot hold such a cell's value is refused for its range.
QString XlsxCellRefusal(const QString &cell, XlsxCellKind kind, TRconstsingle member);
// Whether a number cell of 10^15 or more may be another value rounded by the
// program that wrote it: LibreOffice and Excel keep 15 significant digits, so
// what they write of 16 digits ends in 0; a double holds every integer only
// below 2^53, and its shortest form has at most 17 significant digits. So a
// value below 2^53 that does not end in 0, or one of more than 17 significant
// digits, was written exactly; any other may be a rounding, and so may a cell
// that is no integer. openpyxl, and so pandas, writes 16 significant digits
// ("%.16g"): what it writes of 17 digits or more is such a rounding.
bool MayBeRoundedNumber(const QString &cell);

// The first place k of a sheet's names (row 1, or column A of the type-0
// sheet) that holds a number cell where numbers[k], -1 when none: such a
// sheet lost its names (a deleted header row, a sheet written without one),
// and reading it by position would take its first record for them.
int XlsxValueAsHeader(const std::vector<XlsxCellKind> &kinds, const std::vector<bool> &numbers);
// The reason of that refusal, after its place.
QString XlsxValueAsHeaderText(const QString &cell, bool transposed);

// Whether the layout's names stand one column to the right of their places
// (headers): shifted[k], the cell right of place k, is names[k] wherever both
// exist, and place 0 holds no names[0]. A column was put before them, as
// pandas' to_excel writes its index by default. headers is the header row
// (shifted the same from its second cell), or for the type-0 sheet the cells
// of column A (shifted those of column B).
bool XlsxExtraFirstColumn(const QStringList &names, const QStringList &headers, const QStringList &shifted);
// The reason of that refusal, after the place of the first column.
QString XlsxExtraFirstColumnText();

// The first place k whose header names another column of the layout's names
// (its place in belongs) than the one at k; -1 when there is none. Headers that
// name no column of the layout (renamed since the export) leave their place
// to the positional read.
int XlsxMovedColumn(const QStringList &names, const QStringList &headers, int &belongs);
// The reason of a refused moved column, after its place: where its name belongs.
QString XlsxMovedColumnText(const QString &header, int belongs);

// A sheet read by position as the R and battle imports read it: its first
// row read (grid row 0) the names, then one record a row, record i from grid
// row i + 1.
struct XlsxRecordSheet {
    QString name;        // the sheet's name, for the places
    QStringList names;   // the layout's column names
    const TRini &layout; // the layout its rows are read by
    int type = -1;       // the record type it holds, -1 for the battle file
    const XlsxRows &grid;
    const XlsxKinds &kinds;
    const std::vector<int> &rowNumbers; // each grid row's number in the sheet
};

// Why the sheet's rows cannot each be taken as the record at its place, with
// that place named; empty when they can (RecordRowsOutOfPlace, the rows from
// grid row 1 on). before holds the working copy's records; read the records
// the rows were read into, the first readRows of them whole; only the first
// rows rows are judged (all, or up to the one whose value was refused).
QString XlsxRowsOutOfPlace(const XlsxRecordSheet &sheet, const std::vector<TRdata> &before,
                           const std::vector<TRdata> &read, size_t readRows, size_t rows);

struct TRXlsxImport {
    bool ok = false;
    QString error; // what failed and where (a missing sheet, a cell that cannot be stored, ...)
};
// One cell into member as the imports take it: the member's own bytes from
// prior (the member at its place in the working copy) when the cell, of any
// kind (a number in any form, a formula whose text is prior's text), shows
// prior's value, or is what pandas' default read makes of prior's text
// (PandasReadShows); else refused when it holds no value (XlsxCellRefusal)
// or is empty where prior's text is one of pandas' missing-value words; else
// ImportRdataText of the cell. The reason when the cell cannot be stored.
QString ImportXlsxCell(TRdatasingle member, const QString &cell, XlsxCellKind kind,
                       std::optional<TRconstsingle> prior);

// Reads RTypeCount types from the workbook into a new copy, every cell by
// ImportXlsxCell: a cell still as the export wrote it for the target's member
// at its place keeps that member's bytes (KeepRdataBytes). A type-0 sheet must
// hold one row per value of the layout; the names (row 0, or column A of the
// type-0 sheet) may not stand after an extra first column, and no name may
// name another column of the layout than its own or be a number where the
// layout has a number; and every row must stand for the record at its place
// (XlsxRowsOutOfPlace against target's records).
// target is replaced (and its name groups set) only on success.
TRXlsxImport ImportRXlsx(const QString &path, TRFile &target);
