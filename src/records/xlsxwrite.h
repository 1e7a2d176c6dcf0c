// Writing a workbook safely: libxlsxwriter writes the whole file itself when
// the workbook is closed, so the workbook is made under the safe writer's
// temporary name beside the target (SafeWriteNamed) and renamed over it only
// when the close succeeded. A failed export leaves the old file (if any) as it
// was; a new file gets the usual mode of new files, a replaced one keeps its.
#pragma once

#include "platform/safewrite.h"

#include <cstdint>

#include <QString>

#include <functional>

#include <xlsxwriter.h>

// The library's text for one of its errors.
QString XlsxWriterErrorText(lxw_error e);

// Makes a workbook, lets `fill` add its sheets and cells (it returns the first
// error it met, LXW_NO_ERROR when none), closes it and puts it in place.
SaveResult WriteXlsxWorkbook(const QString &path, const std::function<lxw_error(lxw_workbook *)> &fill);

// The magnitude from which integers go to spreadsheets as text cells and are
// refused from number cells: a spreadsheet program keeps 15 significant
// digits of a number, so a number cell of 16 digits may be one it rounded.
constexpr int64_t NumberCellLimit = 1000000000000000; // 10^15
// Whether value goes as a number cell: |value| below NumberCellLimit.
bool FitsNumberCell(int64_t value);
// A number member's value as a cell: a number cell when FitsNumberCell, else
// a text cell of its decimal digits, which the import reads back exactly.
lxw_error WriteIntegerCell(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t column, int64_t value);
