#include "records/rxlsx.h"

#include "records/xlsxwrite.h"

#include "core/rfile.h"
#include "core/xlsxread.h"
#include "head/codecs.h"
#include "head/rdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <xlsxwriter.h>

namespace {

// Why a worksheet cannot have this name (the rules spreadsheet programs enforce), or empty.
QString SheetNameProblem(const QString &name, const QStringList &taken)
{
    if (name.isEmpty())
        return QStringLiteral("名称为空");
    if (name.toUcs4().size() > 31)
        return QStringLiteral("超过 31 个字符");
    for (const QChar c : QStringLiteral("[]:*?/\\"))
        if (name.contains(c))
            return QStringLiteral("含有字符 %1").arg(c);
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return QStringLiteral("以单引号开始或结束");
    if (taken.contains(name, Qt::CaseInsensitive))
        return QStringLiteral("与其他类型重名");
    return QString();
}

// The library's errors of writing a file, whose cause errno keeps.
bool IsFileError(lxw_error e)
{
    switch (e) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

} // namespace

QString XlsxWriterErrorText(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

SaveResult WriteXlsxWorkbook(const QString &path, const std::function<lxw_error(lxw_workbook *)> &fill)
{
    // The library writes the whole file itself, by name: it gets the safe
    // writer's temporary, which is renamed over the target once it is whole.
    const SaveResult saved = SafeWriteNamed(path, [&](const QString &temporary, QString &reason) {
        const QByteArray tempName = QFile::encodeName(temporary);
        lxw_workbook *workbook = workbook_new(tempName.constData());
        if (!workbook) {
            reason = QStringLiteral("无法创建工作簿");
            return false;
        }
        lxw_error failure = fill(workbook);
        errno = 0;
        const lxw_error closed = workbook_close(workbook);
        const int closeErrno = errno;
        if (failure == LXW_NO_ERROR)
            failure = closed;
        if (failure != LXW_NO_ERROR) {
            // The library names a failed write of the file or its pieces only
            // generically ("Zip generic error ZIP_ERRNO ..."); the system's
            // reason (a full disk, say) is what the user can act on.
            reason = failure == closed && IsFileError(closed) && closeErrno != 0
                         ? QString::fromLocal8Bit(std::strerror(closeErrno))
                         : XlsxWriterErrorText(failure);
            return false;
        }
        return true;
    });
    return saved;
}

bool FitsNumberCell(int64_t value)
{
    // A spreadsheet program keeps 15 significant digits of a number cell and
    // rounds the rest away as it is typed or saved: from 10^15 on, a number
    // cell cannot be told from one it rounded, so such values go as text.
    return value > -NumberCellLimit && value < NumberCellLimit;
}

lxw_error WriteIntegerCell(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t column, int64_t value)
{
    if (FitsNumberCell(value))
        return worksheet_write_number(sheet, row, column, double(value), nullptr);
    return worksheet_write_string(sheet, row, column, QByteArray::number(qlonglong(value)).constData(),
                                  nullptr);
}

QString XlsxMovedColumnText(const QString &header, int belongs)
{
    return QStringLiteral("：列名“%1”按当前布局应在 %2 列，列的顺序被改动；请按布局的顺序排列各列后再导入")
        .arg(header, XlsxColumnName(belongs));
}

QString XlsxCellPlace(const QString &sheet, int row, int column, const QString &name)
{
    return QStringLiteral("工作表“%1”第 %2 行 %3 列（%4）")
        .arg(sheet)
        .arg(row)
        .arg(XlsxColumnName(column), name);
}

namespace {

// Whether a number cell's value may be what a spreadsheet program made of
// another: one of at most 15 significant digits (what LibreOffice keeps of
// what is typed), or one past 2^53, where a double holds only some integers.
bool MayBeRounded(const QString &cell, double value)
{
    if (std::fabs(value) >= 9007199254740992.0)
        return true;
    int64_t exact = 0;
    if (!ParseImportInteger(cell, exact))
        return false;
    uint64_t digits = exact < 0 ? 0 - uint64_t(exact) : uint64_t(exact);
    while (digits != 0 && digits % 10 == 0)
        digits /= 10;
    return digits < 1000000000000000ull;
}

} // namespace

QString XlsxCellRefusal(const QString &cell, XlsxCellKind kind, TRconstsingle member)
{
    switch (kind) {
    case XlsxCellKind::Formula:
        return QStringLiteral("公式“%1”没有保存计算结果，没有数值；"
                              "请在电子表格程序中打开并保存（由它计算公式）后再导入，或以数值代替公式")
            .arg(cell.left(64));
    case XlsxCellKind::Error:
        return QStringLiteral("错误值“%1”，没有数值").arg(cell.left(64));
    case XlsxCellKind::Number: {
        bool ok = false;
        const double d = cell.toDouble(&ok);
        if (!ok || !(std::fabs(d) >= double(NumberCellLimit)))
            return QString();
        const QString shown = QStringLiteral("数值单元格“%1”").arg(cell.left(64));
        // A member that holds no such value is refused for its range: no
        // text cell would help.
        constexpr double Limit64 = 9223372036854775808.0; // 2^63
        if (member.datatype == 0 &&
            !(d >= -Limit64 && d < Limit64 && RdataIntFits(member.datalen, int64_t(d))))
            return shown + RdataRangeText(member.datalen);
        return shown +
               (MayBeRounded(cell, d) ? QStringLiteral("的绝对值达到 10^15，可能已被电子表格程序舍入；")
                                      : QStringLiteral("的绝对值达到 10^15；")) +
               QStringLiteral("这样的数值请以文字单元格输入");
    }
    case XlsxCellKind::Text:
        break;
    }
    return QString();
}

QString ImportXlsxCell(TRdatasingle member, const QString &cell, XlsxCellKind kind,
                       std::optional<TRconstsingle> prior)
{
    if (const QString why = XlsxCellRefusal(cell, kind, member); !why.isEmpty())
        return why;
    const QString text = TextFromInput(cell);
    if (prior && RdataShowsAs(*prior, text) && KeepRdataBytes(member, prior))
        return QString();
    return ImportRdataText(member, text);
}

int XlsxMovedColumn(const QStringList &names, const QStringList &headers, int &belongs)
{
    QHash<QString, int> where;
    for (int j = names.size() - 1; j >= 0; --j)
        where.insert(names[j], j);
    const int count = int(std::min(names.size(), headers.size()));
    for (int k = 0; k < count; ++k) {
        const QString &header = headers[k];
        if (header == names[k])
            continue;
        const auto it = where.constFind(header);
        if (it != where.constEnd()) {
            belongs = it.value();
            return k;
        }
    }
    return -1;
}

std::vector<bool> RNumberColumns(const TRini &layout)
{
    std::vector<bool> numbers;
    for (const RecordField &f : RecordFields(layout, SIZE_MAX))
        numbers.push_back(layout.Rterm[size_t(f.line)].isstr == 0);
    return numbers;
}

int XlsxValueAsHeader(const std::vector<XlsxCellKind> &kinds, const std::vector<bool> &numbers)
{
    for (size_t k = 0; k < kinds.size() && k < numbers.size(); ++k)
        if (kinds[k] == XlsxCellKind::Number && numbers[k])
            return int(k);
    return -1;
}

QString XlsxValueAsHeaderText(const QString &cell, bool transposed)
{
    return transposed
               ? QStringLiteral("：名称的位置是数值“%1”，第一列须是各项数值的名称（导出时写入的名称列）；"
                                "请补回名称列后再导入")
                     .arg(cell.left(64))
               : QStringLiteral("：列名的位置是数值“%1”，工作表的第一行须是各列的列名（导出时写入的表头）；"
                                "请补回表头行后再导入")
                     .arg(cell.left(64));
}

int XlsxRowOutOfOrder(const std::vector<TRdata> &records, const XlsxRows &grid, const XlsxKinds &kinds)
{
    if (records.size() < 2)
        return -1;
    for (size_t r = 0; r < records.size(); ++r) {
        const std::optional<TRconstsingle> first = records[r].find(0, 0, 0);
        if (!first || first->datatype != 0 || GetRdataInt(*first) != int64_t(r))
            return -1;
    }
    for (size_t line = 1; line < grid.size(); ++line) {
        const XlsxCellKind kind = XlsxKindAt(kinds, line, 0);
        int64_t value = 0;
        if ((kind == XlsxCellKind::Text || kind == XlsxCellKind::Number) &&
            ParseImportInteger(grid[line].value(0), value) && value != int64_t(line - 1))
            return int(line - 1);
    }
    return -1;
}

QString XlsxRowOutOfOrderText(int record, const QString &cell)
{
    return QStringLiteral(
               "：这一列是各记录的序号，此行应为 %1，却是“%2”；行的顺序被改动（排序、插入或删除了行），"
               "请按序号的顺序排列各行后再导入")
        .arg(record)
        .arg(cell.left(64));
}

QStringList RColumnNames(const TRini &layout)
{
    QStringList names;
    for (const RecordField &f : RecordFields(layout, SIZE_MAX)) {
        const QString &name = layout.Rterm[size_t(f.line)].name;
        const int k = f.repetition - 1;
        names << (k >= 1 ? name + QString::number(k) : name);
    }
    return names;
}

QString XlsxFileName(const QString &chosen)
{
    if (QFileInfo(chosen).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QStringLiteral(".xlsx");
}

SaveResult ExportRXlsx(const QString &path, const TRFile &file)
{
    SaveResult result;
    const int types = std::min<int>(file.typenumber, int(file.Rtype.size()));
    QStringList sheets;
    for (int t = 0; t < types; ++t) {
        const QString name = RTypeNames.value(t);
        const QString why = SheetNameProblem(name, sheets);
        if (!why.isEmpty()) {
            result.error = QStringLiteral("类型 %1 的名称“%2”不能用作工作表名：%3").arg(t).arg(name, why);
            return result;
        }
        sheets << name;
    }

    return WriteXlsxWorkbook(path, [&](lxw_workbook *workbook) {
        lxw_error failure = LXW_NO_ERROR;
        auto check = [&](lxw_error e) {
            if (e != LXW_NO_ERROR && failure == LXW_NO_ERROR)
                failure = e;
        };
        for (int t = 0; t < types && failure == LXW_NO_ERROR; ++t) {
            lxw_worksheet *sheet = workbook_add_worksheet(workbook, sheets[t].toUtf8().constData());
            if (!sheet)
                return LXW_ERROR_MEMORY_MALLOC_FAILED;
            const bool transposed = t == 0;
            auto at = [&](lxw_row_t line, lxw_col_t k, auto write) {
                if (transposed)
                    check(write(lxw_row_t(k), lxw_col_t(line)));
                else
                    check(write(line, k));
            };
            const QStringList names =
                size_t(t) < RLayout.size() ? RColumnNames(RLayout[size_t(t)]) : QStringList();
            for (int k = 0; k < names.size(); ++k) {
                const QByteArray text = names[k].toUtf8();
                at(0, lxw_col_t(k), [&](lxw_row_t r, lxw_col_t c) {
                    return worksheet_write_string(sheet, r, c, text.constData(), nullptr);
                });
            }
            const std::vector<TRdata> &records = file.Rtype[size_t(t)].Rdata;
            for (size_t r = 0; r < records.size() && failure == LXW_NO_ERROR; ++r) {
                lxw_col_t k = 0;
                records[r].forEachValue([&](int, int, int, TRconstsingle m) {
                    const lxw_row_t line = lxw_row_t(r + 1);
                    if (m.datatype == 1) {
                        const QByteArray text = RdataToText(m).toUtf8();
                        at(line, k, [&](lxw_row_t rr, lxw_col_t cc) {
                            return worksheet_write_string(sheet, rr, cc, text.constData(), nullptr);
                        });
                    } else {
                        const int64_t v = GetRdataInt(m);
                        at(line, k,
                           [&](lxw_row_t rr, lxw_col_t cc) { return WriteIntegerCell(sheet, rr, cc, v); });
                    }
                    ++k;
                });
            }
        }
        return failure;
    });
}

TRXlsxImport ImportRXlsx(const QString &path, TRFile &target)
{
    TRXlsxImport result;
    TXlsxReader reader;
    if (!reader.open(path, result.error))
        return result;
    const int types = std::max<int32_t>(0, RTypeCount);
    TRFile file;
    file.typenumber = types;
    file.Rtype.resize(size_t(types));
    XlsxRows grid;
    XlsxKinds kinds;
    std::vector<int> rowNumbers;
    for (int t = 0; t < types; ++t) {
        const QString sheet = RTypeNames.value(t);
        if (!reader.readSheet(sheet, grid, result.error, RCellGridSize, RCellGridSize, &rowNumbers, &kinds))
            return result;
        const auto sheetRow = [&](size_t line) {
            return line < rowNumbers.size() ? rowNumbers[line] : int(line) + 1;
        };
        const TRini empty;
        const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : empty;
        const QStringList names = RColumnNames(layout);
        // Type 0 stands in one column, a row per value: a sheet of another
        // slot's layout (a longer item bag, say) would shift or drop values.
        if (t == 0 && grid.size() != size_t(names.size())) {
            result.error = QStringLiteral("工作表“%1”有 %2 行，而当前进度的布局需要 %3 行（每行一项数值）")
                               .arg(sheet)
                               .arg(grid.size())
                               .arg(names.size());
            return result;
        }
        // Values go by position, so a column moved with its name (or, in the
        // type-0 sheet, a row) would be taken as the one whose place it took.
        // A name that is no column of the layout (one renamed since the export)
        // leaves the place as it is.
        QStringList headers;
        std::vector<XlsxCellKind> headerKinds;
        if (t == 0) {
            for (size_t line = 0; line < grid.size(); ++line) {
                headers << grid[line].value(0);
                headerKinds.push_back(XlsxKindAt(kinds, line, 0));
            }
        } else if (!grid.empty()) {
            headers = grid[0];
            headerKinds = kinds.empty() ? headerKinds : kinds[0];
        }
        // A sheet whose names were deleted (or written without them) would
        // lose its first record and move every later one up: a number where a
        // number member's name stands is a value, not a name.
        if (const int k = XlsxValueAsHeader(headerKinds, RNumberColumns(layout)); k >= 0) {
            result.error = t == 0 ? XlsxCellPlace(sheet, sheetRow(size_t(k)), 0, names[k]) +
                                        XlsxValueAsHeaderText(headers[k], true)
                                  : XlsxCellPlace(sheet, sheetRow(0), k, names[k]) +
                                        XlsxValueAsHeaderText(headers[k], false);
            return result;
        }
        int belongs = -1;
        if (const int k = XlsxMovedColumn(names, headers, belongs); k >= 0) {
            result.error = t == 0 ? XlsxCellPlace(sheet, sheetRow(size_t(k)), 0, names[k]) +
                                        QStringLiteral("：名称“%1”按当前布局应在第 %2 行，行的顺序被改动；"
                                                       "请按布局的顺序排列各行后再导入")
                                            .arg(headers[k])
                                            .arg(sheetRow(size_t(belongs)))
                                  : XlsxCellPlace(sheet, sheetRow(0), k, names[k]) +
                                        XlsxMovedColumnText(headers[k], belongs);
            return result;
        }
        const std::vector<TRdata> noRecords;
        const std::vector<TRdata> &before =
            size_t(t) < target.Rtype.size() ? target.Rtype[size_t(t)].Rdata : noRecords;
        // Records that hold their own numbers in the first column must come
        // back in that order: rows sorted or moved in the spreadsheet would
        // make every reference to a record name another.
        if (const int r = t == 0 ? -1 : XlsxRowOutOfOrder(before, grid, kinds); r >= 0) {
            result.error = XlsxCellPlace(sheet, sheetRow(size_t(r) + 1), 0, names.value(0)) +
                           XlsxRowOutOfOrderText(r, grid[size_t(r) + 1].value(0));
            return result;
        }
        const size_t records = t == 0 ? 1 : (grid.size() > 1 ? grid.size() - 1 : 0);
        for (size_t r = 0; r < records; ++r)
            AddRdata(file, t, layout);
        for (size_t r = 0; r < records; ++r) {
            int k = 0;
            QString failure;
            file.Rtype[size_t(t)].Rdata[r].forEachValue([&](int g, int rep, int m, TRdatasingle value) {
                if (!failure.isEmpty())
                    return;
                // Type 0: value k in row k, column B; other types: record r in row r + 1, value k
                // in column k.
                const size_t line = t == 0 ? size_t(k) : r + 1;
                const int column = t == 0 ? 1 : k;
                const QString cell = line < grid.size() ? grid[line].value(column) : QString();
                const std::optional<TRconstsingle> prior =
                    r < before.size() ? before[r].find(g, rep, m) : std::nullopt;
                const QString why = ImportXlsxCell(value, cell, XlsxKindAt(kinds, line, column), prior);
                if (!why.isEmpty())
                    failure = XlsxCellPlace(sheet, sheetRow(line), column, names.value(k)) +
                              QStringLiteral("：") + why;
                ++k;
            });
            if (!failure.isEmpty()) {
                result.error = failure;
                return result;
            }
        }
    }
    FindRNamePos(file);
    // What the slot holds beside its records is in no sheet: it stays as the slot had it.
    for (size_t t = 0; t < file.Rtype.size() && t < target.Rtype.size(); ++t)
        file.Rtype[t].rest = target.Rtype[t].rest;
    file.tail = target.tail;
    file.idxTail = target.idxTail;
    file.tailAt = target.tailAt;
    target = std::move(file);
    result.ok = true;
    return result;
}
