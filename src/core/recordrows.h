// The rows of a worksheet or a database table that an import reads one
// record a row, set against the records of the working copy: which rows
// stand for the record at their place, which one holds another record (the
// rows were sorted, some columns only, or a row deleted) and, where the first
// column numbers the records, which record each row is. The spreadsheet
// imports and the SQLite form judge their rows by the same rules here.
//
// Also what pandas' default read (read_excel, then to_excel) makes of a text
// cell: its missing-value words become empty cells, and a text column that
// reads as numbers or truth values becomes number or boolean cells.
#pragma once

#include "core/xlsxread.h"
#include "head/records.h"

#include <QString>

#include <functional>
#include <vector>

// The rows of records read by position, row i for record i: each cell's
// kind and text, where the form places them, and how it names a place.
struct RecordRows {
    const TRini &layout; // the layout the rows are read by
    int type = -1;       // the record type (the first member may name records of its own type), -1 none
    size_t count = 0;    // rows of records
    std::function<XlsxCellKind(size_t row, int column)> kind;
    std::function<QString(size_t row, int column)> cell;
    // The form's number of line: line 0 the names' row, line i + 1 record row i.
    // An empty row of a sheet leaves a gap.
    std::function<int(size_t line)> rowNumber;
    // Where a cell stands, from the form's row number and the column: the
    // sheet, the row and the column as a spreadsheet or a database program
    // names them.
    std::function<QString(int row, int column)> place;
    int firstRecordRow = 2; // the row number of record 0 as the file was written
    QString written;        // how the file was written: "导出", "保存"
    QString again;          // what the user does once he mended the file: "再导入", "再读取"
};

// Why the rows cannot each be taken as the record at their place, with that
// place named; empty when they can. before holds the working copy's records;
// read the records the rows were read into, the first readRows of them whole;
// only the first judged rows are judged (all, or up to the one whose value
// was refused).
// - Where the first member numbers the records (NumbersRecords), a row that
//   holds another record's number is that record's row when the rest of it
//   is more that record's than its own place's; with the working copy of
//   fewer than two records, a row whose number is not its place.
// - In every type, a row whose columns other than the first (its one column
//   in a type of one) show every value of one record of before and not its
//   own, while that record's own row does not show it, is that record's row.
// - Where the rows are fewer than before's records, a row that agrees with a
//   later record in most of its columns, more than with its own, stands one
//   row or more above its place: a row before it was deleted.
// An empty row before a record's row is refused unless no row is out of place
// and every record of before still has its row (with none in before, unless
// the sheet's own numbering shows its rows in order).
QString RecordRowsOutOfPlace(const RecordRows &rows, const std::vector<TRdata> &before,
                             const std::vector<TRdata> &read, size_t readRows, size_t judged);

// Whether each column of the layout's names holds a number member.
std::vector<bool> RNumberColumns(const TRini &layout);

// Whether the rows' first column numbers the records: its first member is a
// number that names no other type's records, and each of two or more records
// of before holds its own number there; with fewer in before, three rows or
// more each hold a different number from 0 to the row count.
bool NumbersRecords(const RecordRows &rows, const std::vector<TRdata> &before);

// Where the first column numbers the records, the rows taken by that number:
// recordOf[i] is the record row i holds, and every number from 0 to the row
// count less one stands once. A number missing, twice or out of range is
// refused, with the row and the column named. recordOf is empty (the rows are
// read by position) where the column numbers nothing or a row holds no
// number.
struct RecordOrder {
    std::vector<size_t> recordOf;
    QString refusal;
};
RecordOrder RecordsByNumber(const RecordRows &rows, const std::vector<TRdata> &before);

// Whether text is one of the words pandas' read_excel reads as a missing
// value by default ("NA", "N/A", "NULL", "null", "nan", "#N/A", ...); to_excel
// then writes an empty cell.
bool IsPandasMissingWord(const QString &text);
// Whether a number or boolean cell is what pandas' default read and to_excel
// make of prior's value, where it is no form of that value the export
// writes: a text column that reads as numbers ("007", "1E5", "+7", "1.50") or
// as truth values ("True", "false") throughout is read so and written back
// so; and openpyxl writes a number with 16 significant digits, so a value of
// 17 digits or more comes back rounded to 16 (12345678901234567 as
// 1.234567890123457e+16).
bool PandasReadShows(TRconstsingle prior, const QString &cell, XlsxCellKind kind);
