// A small reader of .xlsx workbooks on libzip and Qt's XML stream reader: the
// sheet names of the workbook and, per sheet, the cell texts row by row, the
// way a spreadsheet import wants them (shared and inline strings as their
// text, "_xHHHH_" escapes undone, numbers as written in the file, empty rows
// skipped, cells placed by their references), and what kind of value each
// cell holds (a number, or none: a formula without its computed result or in
// a workbook that asks to be computed on opening, an error).
// The parts are read as streams, never whole, and what the reader keeps is
// bounded by construction: a cell's text (32767 characters), the shared
// strings (2^20 of them, 2^24 characters in all), the cells of a sheet (2^22,
// their texts 2^24 characters), the bytes of one XML token and the nesting.
// Every index is checked, and damaged or hostile archives (a small file that
// unpacks to gigabytes) are refused with a message saying why.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The rows of one sheet that hold any non-empty cell, in sheet order; each row
// has its cells from column A, with empty texts where the sheet has none.
using XlsxRows = std::vector<QStringList>;

// What a cell holds beside its text. A cell's text alone cannot tell a number
// from a string of digits, nor a value from a formula that was saved without
// its result.
enum class XlsxCellKind : unsigned char {
    Text,       // a string (shared, inline or a formula's result), a date; also no cell at all
    Number,     // a number cell: the text as the file writes it ("1.23456789012346E+18")
    Boolean,    // a boolean cell: the text "1" or "0"
    Formula,    // a formula without a computed result: none stored, or an empty number result; the text
                // is "=" and the formula. A text result stored empty is the empty text.
    Error,      // an error value: the text is the error ("#N/A", "#REF!")
    Uncomputed, // a formula with a stored result in a workbook that asks to be computed anew when it is
                // opened (calcPr fullCalcOnLoad): its writer computed nothing, so the stored result is
                // none; the text is "=" and the formula
};
// The kinds of the cells of XlsxRows, row for row and cell for cell.
using XlsxKinds = std::vector<std::vector<XlsxCellKind>>;
// The kind at a place; Text where kinds has no such cell.
XlsxCellKind XlsxKindAt(const XlsxKinds &kinds, size_t row, int column);

class TXlsxReader {
  public:
    TXlsxReader();
    ~TXlsxReader();
    TXlsxReader(const TXlsxReader &) = delete;
    TXlsxReader &operator=(const TXlsxReader &) = delete;

    // Opens the workbook (its sheet list and shared strings). False with error.
    bool open(const QString &path, QString &error);
    bool openBytes(const QByteArray &bytes, QString &error);

    QStringList sheetNames() const;
    // Reads the sheet of that name (exact). A sheet with more than maxRows
    // non-empty rows, or a non-empty cell at column maxColumns or beyond, is
    // refused. rowNumbers, when given, gets each row's number in the sheet (1
    // for its first row), which tells where a row stands after empty ones;
    // kinds, when given, the kind of every cell of rows.
    bool readSheet(const QString &name, XlsxRows &rows, QString &error, int maxRows = 1048576,
                   int maxColumns = 16384, std::vector<int> *rowNumbers = nullptr,
                   XlsxKinds *kinds = nullptr) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Column index of a cell reference ("B7" gives 1); -1 when it has no letters
// or is beyond column XFD.
int XlsxColumnOfReference(const QString &reference);
// The letters of a column index, as a spreadsheet names it (0 gives "A", 27 "AB").
QString XlsxColumnName(int column);
