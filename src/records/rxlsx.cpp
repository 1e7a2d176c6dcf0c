#include "records/rxlsx.h"

#include "records/xlsxwrite.h"

#include "core/rfile.h"
#include "core/xlsxread.h"
#include "head/codecs.h"
#include "head/rdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        const lxw_error closed = workbook_close(workbook);
        if (failure == LXW_NO_ERROR)
            failure = closed;
        if (failure != LXW_NO_ERROR) {
            reason = XlsxWriterErrorText(failure);
            return false;
        }
        return true;
    });
    return saved;
}

lxw_error WriteIntegerCell(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t column, int64_t value)
{
    constexpr int64_t Exact = int64_t(1) << 53;
    if (value >= -Exact && value <= Exact)
        return worksheet_write_number(sheet, row, column, double(value), nullptr);
    return worksheet_write_string(sheet, row, column, QByteArray::number(qlonglong(value)).constData(),
                                  nullptr);
}

void SetMemberFromCell(TRdatasingle member, const QString &cell)
{
    if (member.datatype != 0 || member.datalen < 8) {
        SetRdataText(member, cell);
        return;
    }
    int64_t value = 0;
    if (!TryStrToInt64(cell, value)) {
        // A spreadsheet may write a whole number as "1.5E+10" or "12.0".
        bool ok = false;
        const double d = cell.trimmed().toDouble(&ok);
        constexpr double Limit = 9223372036854775808.0; // 2^63
        if (!ok || !(d >= -Limit && d < Limit) || d != double(int64_t(d)) || cell.trimmed().isEmpty())
            throw EConvertError(cell);
        value = int64_t(d);
    }
    SetRdataInt(member, value);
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
    for (int t = 0; t < types; ++t) {
        const QString sheet = RTypeNames.value(t);
        if (!reader.readSheet(sheet, grid, result.error, RCellGridSize, RCellGridSize))
            return result;
        const TRini empty;
        const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : empty;
        const size_t records = t == 0 ? 1 : (grid.size() > 1 ? grid.size() - 1 : 0);
        for (size_t r = 0; r < records; ++r)
            AddRdata(file, t, layout);
        for (size_t r = 0; r < records; ++r) {
            int k = 0;
            bool failed = false;
            file.Rtype[size_t(t)].Rdata[r].forEachValue([&](int, int, int, TRdatasingle m) {
                if (failed)
                    return;
                QString cell;
                if (t == 0)
                    cell = size_t(k) < grid.size() ? grid[size_t(k)].value(1) : QString();
                else
                    cell = grid[r + 1].value(k);
                try {
                    SetMemberFromCell(m, TextFromInput(cell));
                } catch (const EConvertError &error) {
                    failed = true;
                    result.conversion = true;
                    result.badText = error.text;
                }
                ++k;
            });
            if (failed)
                return result;
        }
    }
    FindRNamePos(file);
    target = std::move(file);
    result.ok = true;
    return result;
}
