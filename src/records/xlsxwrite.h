// Writing a workbook safely: libxlsxwriter writes the whole file itself when
// the workbook is closed, so the workbook is made under a temporary name
// beside the target and renamed over it only when the close succeeded. A
// failed export leaves the old file (if any) as it was.
#pragma once

#include "platform/safewrite.h"

#include <QString>

#include <functional>

#include <xlsxwriter.h>

// The library's text for one of its errors.
QString XlsxWriterErrorText(lxw_error e);

// Makes a workbook, lets `fill` add its sheets and cells (it returns the first
// error it met, LXW_NO_ERROR when none), closes it and puts it in place.
SaveResult WriteXlsxWorkbook(const QString &path, const std::function<lxw_error(lxw_workbook *)> &fill);
