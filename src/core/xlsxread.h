// A small reader of .xlsx workbooks on libzip and QXmlStreamReader: the sheet
// names of the workbook and, per sheet, the cell texts row by row, the way a
// spreadsheet import wants them (shared and inline strings as their text,
// numbers as written in the file, empty rows skipped, cells placed by their
// references). Every entry is read with a size limit and every index is
// checked, so damaged or hostile archives are refused with a message.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The rows of one sheet that hold any non-empty cell, in sheet order; each row
// has its cells from column A, with empty texts where the sheet has none.
using XlsxRows = std::vector<QStringList>;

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
    // non-empty rows, or a non-empty cell at column maxColumns or beyond, is refused.
    bool readSheet(const QString &name, XlsxRows &rows, QString &error, int maxRows = 1048576,
                   int maxColumns = 16384) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Column index of a cell reference ("B7" gives 1); -1 when it has no letters
// or is beyond column XFD.
int XlsxColumnOfReference(const QString &reference);
