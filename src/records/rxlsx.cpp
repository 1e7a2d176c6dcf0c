#include "records/rxlsx.h"

#include "records/xlsxwrite.h"

#include "core/recordrows.h"
#include "core/rfile.h"
#include "core/xlsxread.h"
#include "head/codecs.h"
#include "head/rdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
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

bool MayBeRoundedNumber(const QString &cell)
{
    int64_t exact = 0;
    if (!ParseImportInteger(cell, exact))
        return true;
    uint64_t magnitude = exact < 0 ? 0 - uint64_t(exact) : uint64_t(exact);
    if (magnitude < (uint64_t(1) << 53) && magnitude % 10 != 0)
        return false;
    while (magnitude != 0 && magnitude % 10 == 0)
        magnitude /= 10;
    int significant = 0;
    for (; magnitude != 0; magnitude /= 10)
        ++significant;
    return significant <= 17;
}

QString XlsxCellRefusal(const QString &cell, XlsxCellKind kind, TRconstsingle member)
{
    const QString remedy =
        QStringLiteral("请在电子表格程序中打开并保存（由它计算公式）后再导入，或以数值代替公式");
    switch (kind) {
    case XlsxCellKind::Formula:
        return QStringLiteral("公式“%1”没有保存计算结果，没有数值；").arg(cell.left(64)) + remedy;
    case XlsxCellKind::Uncomputed:
        return QStringLiteral(
                   "公式“%1”：工作簿标明打开时须重新计算（openpyxl 与 pandas 写出的工作簿都这样标明），"
                   "其中保存的结果不是计算所得，不能采用；")
                   .arg(cell.left(64)) +
               remedy;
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
        int64_t exact = 0;
        const bool fits = ParseImportInteger(cell, exact)
                              ? RdataIntFits(member.datalen, exact)
                              : d >= -Limit64 && d < Limit64 && RdataIntFits(member.datalen, int64_t(d));
        if (member.datatype == 0 && !fits)
            return shown + RdataRangeText(member.datalen);
        if (!MayBeRoundedNumber(cell))
            return QString();
        return shown +
               QStringLiteral("的绝对值达到 10^15，可能已被电子表格程序舍入；这样的数值请以文字单元格输入；"
                              "用 pandas 改写时，请以 dtype=str 或 dtype=object 读入这一列"
                              "（read_excel(..., dtype={\"列名\": str})），它就写回为文字单元格");
    }
    case XlsxCellKind::Text:
    case XlsxCellKind::Boolean:
        break;
    }
    return QString();
}

QString ImportXlsxCell(TRdatasingle member, const QString &cell, XlsxCellKind kind,
                       std::optional<TRconstsingle> prior)
{
    const QString text = TextFromInput(cell);
    // What the working copy holds at the place is unchanged in any form the
    // cell gives it: pandas reads the export's 16-digit text cells as
    // integers and writes them back as number cells, and its texts that begin
    // with "=" as formulas (whose text is then the slot's text).
    if (prior && RdataShowsAs(*prior, text) && KeepRdataBytes(member, prior))
        return QString();
    // pandas' default read turns a text column that reads as numbers or truth
    // values throughout into number or boolean cells ("007" comes back as 7),
    // and its missing-value words into empty cells: a cell so made of the
    // slot's text is that text; an empty one cannot be told from a text the
    // user cleared, and users seldom clear exactly such a text.
    if (prior && PandasReadShows(*prior, text, kind) && KeepRdataBytes(member, prior))
        return QString();
    if (prior && prior->datatype == 1 && member.datatype == 1 && text.isEmpty() &&
        kind == XlsxCellKind::Text && IsPandasMissingWord(RdataToText(*prior)))
        return QStringLiteral("此格为空，而当前进度中这里是“%1”：pandas 的 read_excel 默认把“NA”“N/A”“NULL”"
                              "“null”“nan”“#N/A”等文字读作缺失值，to_excel 再把它们写成空格；请以 "
                              "read_excel(..., dtype=str, keep_default_na=False) 读入后再写出、导入；"
                              "若确要清空这项文字，请导入后在编辑器中清空")
            .arg(RdataToText(*prior));
    if (const QString why = XlsxCellRefusal(cell, kind, member); !why.isEmpty())
        return why;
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

bool XlsxExtraFirstColumn(const QStringList &names, const QStringList &headers, const QStringList &shifted)
{
    const qsizetype count = std::min(names.size(), shifted.size());
    if (count < 1 || headers.value(0) == names[0])
        return false;
    for (qsizetype k = 0; k < count; ++k)
        if (shifted[k] != names[k])
            return false;
    return true;
}

QString XlsxExtraFirstColumnText()
{
    return QStringLiteral(
        "：各列之前多出了一列（例如 pandas 的 to_excel 默认写入的行索引），各项数值因此右移了一列；"
        "请不带这一列写出（pandas 的 to_excel 加上 index=False）后再导入");
}

QString XlsxRowsOutOfPlace(const XlsxRecordSheet &sheet, const std::vector<TRdata> &before,
                           const std::vector<TRdata> &read, size_t readRows, size_t rows)
{
    const RecordRows records{
        .layout = sheet.layout,
        .type = sheet.type,
        .count = sheet.grid.empty() ? 0 : sheet.grid.size() - 1,
        .kind = [&](size_t row, int column) { return XlsxKindAt(sheet.kinds, row + 1, column); },
        .cell = [&](size_t row, int column) { return sheet.grid[row + 1].value(column); },
        .rowNumber =
            [&](size_t line) {
                return line < sheet.rowNumbers.size() ? sheet.rowNumbers[line] : int(line) + 1;
            },
        .place =
            [&](int row, int column) {
                return XlsxCellPlace(sheet.name, row, column, sheet.names.value(column));
            },
        .firstRecordRow = 2,
        .written = QStringLiteral("导出"),
        .again = QStringLiteral("再导入"),
    };
    return RecordRowsOutOfPlace(records, before, read, readRows, rows);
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
        // pandas' to_excel writes its index before the columns by default:
        // every value would be read one column to the left.
        QStringList shifted = headers.mid(1);
        if (t == 0) {
            shifted.clear();
            for (size_t line = 0; line < grid.size(); ++line)
                shifted << grid[line].value(1);
        }
        if (XlsxExtraFirstColumn(names, headers, shifted)) {
            result.error = XlsxCellPlace(sheet, sheetRow(0), 0, names.value(0)) + XlsxExtraFirstColumnText();
            return result;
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
        const size_t records = t == 0 ? 1 : (grid.size() > 1 ? grid.size() - 1 : 0);
        for (size_t r = 0; r < records; ++r)
            AddRdata(file, t, layout);
        // The first cell refused, and the rows read whole before it.
        QString failure;
        size_t read = records;
        for (size_t r = 0; r < records && failure.isEmpty(); ++r) {
            int k = 0;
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
            if (!failure.isEmpty())
                read = r;
        }
        // Each row must stand for the record at its place: a row sorted,
        // moved, cleared or copied in the spreadsheet would take another
        // record's place, and every reference to a record would name another.
        // Such a row is named before a refused value of a row after it.
        if (t != 0) {
            const XlsxRecordSheet rows{sheet, names, layout, t, grid, kinds, rowNumbers};
            const QString why = XlsxRowsOutOfPlace(rows, before, file.Rtype[size_t(t)].Rdata, read,
                                                   failure.isEmpty() ? records : read + 1);
            if (!why.isEmpty()) {
                result.error = why;
                return result;
            }
        }
        if (!failure.isEmpty()) {
            result.error = failure;
            return result;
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
