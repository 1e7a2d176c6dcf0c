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
#include <QMultiHash>

#include <algorithm>
#include <array>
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
               QStringLiteral("的绝对值达到 10^15，可能已被电子表格程序舍入；这样的数值请以文字单元格输入");
    }
    case XlsxCellKind::Text:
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

namespace {

// The rows of a sheet read by position, set against the records of the
// working copy they are taken for.
class SheetRecords {
  public:
    SheetRecords(const XlsxRecordSheet &sheet, const std::vector<TRdata> &before,
                 const std::vector<TRdata> &read, size_t readRows)
        : sheet_(sheet), before_(before), read_(read), readRows_(std::min(readRows, read.size())),
          numbers_(RNumberColumns(sheet.layout))
    {
        const std::shared_ptr<const TRshape> shape = RShapeOf(sheet.layout);
        for (size_t g = 0; g < shape->groups().size(); ++g)
            for (int r = 0; r < shape->groups()[g].len; ++r)
                for (int m = 0; m < shape->groups()[g].incnum; ++m)
                    places_.push_back({int(g), r, m});
        numbers_.resize(places_.size(), false);
    }

    size_t rows() const { return sheet_.grid.empty() ? 0 : sheet_.grid.size() - 1; }
    int cells() const { return int(places_.size()); }
    // The sheet's number of grid row line (row i is line i + 1).
    int sheetRowOf(size_t line) const
    {
        return line < sheet_.rowNumbers.size() ? sheet_.rowNumbers[line] : int(line) + 1;
    }

    // The integer in the first column of row i, when it holds one.
    std::optional<int64_t> number(size_t i) const
    {
        int64_t value = 0;
        if (!readable(i, 0) || !ParseImportInteger(TextFromInput(cell(i, 0)), value))
            return std::nullopt;
        return value;
    }

    // How many cells of row i show the value of record at their places as the export writes it.
    int agreement(size_t i, const TRdata &record, bool all = false) const
    {
        int agree = 0;
        for (int k = 0; k < cells(); ++k) {
            const auto &[g, r, m] = places_[size_t(k)];
            const std::optional<TRconstsingle> value = record.find(g, r, m);
            if (value && readable(i, k) && RdataShowsAs(*value, TextFromInput(cell(i, k))))
                ++agree;
            else if (all)
                return agree;
        }
        return agree;
    }
    bool shows(size_t i, const TRdata &record) const { return agreement(i, record, true) == cells(); }

    // Whether row i came back as the working copy's record at its place.
    bool same(size_t i)
    {
        if (i >= before_.size() || i >= rows())
            return false;
        if (same_.size() <= i)
            same_.resize(rows(), -1);
        if (same_[i] < 0) {
            const TRdata &was = before_[i];
            if (i < readRows_ && (read_[i].sharedShape() == was.sharedShape() || read_[i].shape() == was.shape()))
                same_[i] = read_[i].size() == was.size() &&
                           std::memcmp(was.bytes(), read_[i].bytes(), size_t(was.size())) == 0;
            else
                same_[i] = shows(i, was);
        }
        return same_[i] != 0;
    }

    // Another record of the working copy whose every value row i shows while
    // its own row does not show it (it stands elsewhere or is gone); -1 when
    // there is none.
    int displacedRecord(size_t i)
    {
        const std::optional<size_t> key = rowKey(i);
        if (!key)
            return -1;
        if (keys_.isEmpty())
            for (size_t s = 0; s < before_.size(); ++s)
                keys_.insert(recordKey(before_[s]), int(s));
        for (auto it = keys_.constFind(*key); it != keys_.constEnd() && it.key() == *key; ++it) {
            const size_t s = size_t(it.value());
            if (s != i && !same(s) && shows(i, before_[s]))
                return int(s);
        }
        return -1;
    }

  private:
    bool readable(size_t i, int k) const
    {
        const XlsxCellKind kind = XlsxKindAt(sheet_.kinds, i + 1, k);
        return kind == XlsxCellKind::Text || kind == XlsxCellKind::Number;
    }
    QString cell(size_t i, int k) const { return sheet_.grid[i + 1].value(k); }

    // A hash of the values as RdataShowsAs compares them: numbers by their
    // integer, texts as they read.
    std::optional<size_t> rowKey(size_t i) const
    {
        size_t h = 0;
        for (int k = 0; k < cells(); ++k) {
            if (!readable(i, k))
                return std::nullopt;
            const QString text = TextFromInput(cell(i, k));
            int64_t value = 0;
            if (numbers_[size_t(k)] && !ParseImportInteger(text, value))
                return std::nullopt;
            h = numbers_[size_t(k)] ? qHashMulti(h, value) : qHashMulti(h, text);
        }
        return h;
    }
    size_t recordKey(const TRdata &record) const
    {
        size_t h = 0;
        for (int k = 0; k < cells(); ++k) {
            const auto &[g, r, m] = places_[size_t(k)];
            const std::optional<TRconstsingle> value = record.find(g, r, m);
            if (!value)
                return ~h;
            h = numbers_[size_t(k)] ? qHashMulti(h, GetRdataInt(*value)) : qHashMulti(h, RdataToText(*value));
        }
        return h;
    }

    const XlsxRecordSheet &sheet_;
    const std::vector<TRdata> &before_, &read_;
    size_t readRows_;
    std::vector<bool> numbers_;
    std::vector<std::array<int, 3>> places_;
    std::vector<signed char> same_; // -1 not known yet
    QMultiHash<size_t, int> keys_;  // the working copy's records by their values
};

// Whether the first member can number the records: a number that names no
// other type's records.
bool MayNumberRecords(const TRini &layout, int type)
{
    const std::vector<RecordField> first = RecordFields(layout, 1);
    if (first.empty())
        return false;
    const TRtermini &line = layout.Rterm[size_t(first[0].line)];
    return line.isstr == 0 && (line.quote < 0 || line.quote == type);
}

// Whether the sheet's first column numbers its rows by itself, as the export
// writes it: three rows at least, each a different integer from 0 to the row
// count (a sort moves them all, a deleted row leaves one missing). A number
// twice is no sign of a numbering (a column of levels or flags holds 0, 1,
// 1, 2), nor are two rows (most pairs of numbers up to 2 are out of place).
bool SheetNumbersItsRows(const SheetRecords &rows)
{
    const size_t count = rows.rows();
    if (count < 3)
        return false;
    std::vector<bool> seen(count + 1, false);
    for (size_t i = 0; i < count; ++i) {
        const std::optional<int64_t> v = rows.number(i);
        if (!v || *v < 0 || *v > int64_t(count) || seen[size_t(*v)])
            return false;
        seen[size_t(*v)] = true;
    }
    return true;
}

} // namespace

QString XlsxRowsOutOfPlace(const XlsxRecordSheet &sheet, const std::vector<TRdata> &before,
                           const std::vector<TRdata> &read, size_t readRows, size_t rows)
{
    SheetRecords sheetRows(sheet, before, read, readRows);
    const size_t count = sheetRows.rows(), n = before.size();
    rows = std::min(rows, count);
    // Whether the first column numbers the records: by the working copy, where
    // each of its records holds its own number there; else by the sheet alone.
    bool byRecords = false, bySheet = false;
    if (MayNumberRecords(sheet.layout, sheet.type)) {
        if (n >= 2) {
            byRecords = true;
            for (size_t r = 0; r < n && byRecords; ++r) {
                const std::optional<TRconstsingle> first = before[r].find(0, 0, 0);
                byRecords = first && first->datatype == 0 && GetRdataInt(*first) == int64_t(r);
            }
        } else {
            bySheet = SheetNumbersItsRows(sheetRows);
        }
    }
    QString why;
    size_t out = rows;
    for (size_t i = 0; i < rows && why.isEmpty(); ++i) {
        const std::optional<int64_t> v = byRecords || bySheet ? sheetRows.number(i) : std::nullopt;
        if (bySheet && v && *v != int64_t(i)) {
            why = XlsxRowOutOfOrderText(int(i), QString::number(*v));
        } else if (byRecords && v && *v != int64_t(i) && *v >= 0 && *v < int64_t(n)) {
            // Another record's number: that record's row, unless the rest of
            // the row is more the record's at its place (an edit of the number).
            const int other = sheetRows.agreement(i, before[size_t(*v)]);
            if (i < n ? other > sheetRows.agreement(i, before[i]) : 2 * other > sheetRows.cells())
                why = XlsxRowOutOfOrderText(int(i), QString::number(*v));
        } else if (!byRecords && !bySheet && n >= 2 && i < n && !sheetRows.same(i)) {
            if (const int s = sheetRows.displacedRecord(i); s >= 0)
                why =
                    QStringLiteral(
                        "：此行的各项数值与记录 %1（导出时在第 %2 行）的完全相同，而记录 %1 已不在它的行上；"
                        "行的顺序被改动（排序、插入或删除了行），请恢复各行原来的顺序后再导入")
                        .arg(s)
                        .arg(s + 2);
        }
        if (!why.isEmpty())
            out = i;
    }
    // An empty row (cleared, or inserted) before a record's row moves every
    // later row up by one record: refused unless nothing is out of place and
    // every record of the working copy still has its row.
    for (size_t i = 0; i < std::min(rows, out + 1); ++i) {
        const int empty = sheetRows.sheetRowOf(i) + 1;
        if (empty == sheetRows.sheetRowOf(i + 1))
            continue;
        if (out < rows || (n == 0 ? !bySheet : count < n))
            return XlsxCellPlace(sheet.name, empty, 0, sheet.names.value(0)) +
                   QStringLiteral(
                       "：此行是空行（一行的内容被清空，或插入了空行）；按位置读入时，其后各行会前移一位、"
                       "被当作前一个记录；请填回此行原来的记录，或删除插入的空行后再导入");
        break;
    }
    if (out < rows)
        return XlsxCellPlace(sheet.name, sheetRows.sheetRowOf(out + 1), 0, sheet.names.value(0)) + why;
    return QString();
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
