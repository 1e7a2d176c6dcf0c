/*
 * Finds and labels the single battle members shown in the editor's rows, and moves all battles to
 * and from a spreadsheet. Both directions walk a battle with forEachValue and count columns as
 * they go, so the cells match the headers of WarColumnNames only while both follow the layout's
 * order. The import fills a separate battle file, holds it against the target's battles row by
 * row, and moves it over the target as its last step.
 */
#include "records/wardata.h"

#include "core/recordio.h"
#include "core/wfile.h"
#include "core/xlsxread.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"
#include "records/xlsxwrite.h"

#include <algorithm>
#include <limits>

// The three positions are group, repetition and member, the same triple that forEachValue hands
// out during an import.
std::optional<TRconstsingle> WarRowMember(const TRdata &battle, const TWselect &row)
{
    return battle.find(row.pos1, row.pos2, row.pos3);
}

std::optional<TRdatasingle> WarRowMember(TRdata &battle, const TWselect &row)
{
    return battle.find(row.pos1, row.pos2, row.pos3);
}

int64_t WarRowValue(const TRdata &battle, const TWselect &row)
{
    const std::optional<TRconstsingle> member = WarRowMember(battle, row);
    return member ? GetRdataInt(*member) : 0;
}

QString WarRowLabel(const TRdata &battle, const TWselect &row)
{
    // A group index outside the battle counts as one repetition, so len is not asked about a group
    // that is not there. pos2 counts from 0 while the label counts from 1: the row with pos2 = 2
    // is labelled with 3.
    const int repetitions = row.pos1 >= 0 && row.pos1 < battle.num() ? battle.len(row.pos1) : 1;
    return RowLabel(IniTextForDisplay(row.name), row.pos2 + 1, repetitions);
}

QString WarRowValueText(const TRdata &battle, const TWselect &row, const TRFile &records)
{
    const std::optional<TRconstsingle> member = WarRowMember(battle, row);
    if (!member)
        return QString();
    // Quotes below 1 name no record type in the battle layout.
    return RowValueText(records, *member, row.quote >= 1 ? row.quote : -1);
}

QStringList WarColumnNames(const TWini &layout)
{
    // The battle layout is recast as a record layout, so battle sheets get their column names by
    // the same rule as record sheets.
    QStringList names = RColumnNames(WarLayoutAsRini(layout));
    for (QString &name : names)
        name = TextForDisplay(name);
    return names;
}

SaveResult ExportWXlsx(const QString &path, const TWfile &file)
{
    const QStringList names = WarColumnNames(WarLayout);
    return WriteXlsxWorkbook(path, [&](lxw_workbook *workbook) {
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, WarXlsxSheetName.toUtf8().constData());
        if (!sheet)
            return LXW_ERROR_MEMORY_MALLOC_FAILED;
        lxw_error failure = LXW_NO_ERROR;
        for (int k = 0; k < names.size() && failure == LXW_NO_ERROR; ++k)
            failure = worksheet_write_string(sheet, 0, lxw_col_t(k), names[k].toUtf8().constData(), nullptr);
        const std::vector<TRdata> &battles = file.Wtype.Rdata;
        for (size_t n = 0; n < battles.size() && failure == LXW_NO_ERROR; ++n) {
            lxw_col_t k = 0;
            // The callback returns nothing and cannot end the walk. After an error it therefore
            // passes over the remaining members, which keeps the first error from being
            // overwritten.
            battles[n].forEachValue([&](int, int, int, TRconstsingle m) {
                if (failure != LXW_NO_ERROR)
                    return;
                const lxw_row_t line = lxw_row_t(n + 1);
                // Type 1 is text and goes out in its display form. Other types are integers, and
                // WriteIntegerCell turns those of 10^15 or more into text cells so that no digits
                // are lost.
                if (m.datatype == 1)
                    failure = worksheet_write_string(sheet, line, k,
                                                     TextForDisplay(RdataToText(m)).toUtf8().constData(), nullptr);
                else
                    failure = WriteIntegerCell(sheet, line, k, GetRdataInt(m));
                ++k;
            });
        }
        return failure;
    });
}

TWXlsxImport ImportWXlsx(const QString &path, TWfile &target)
{
    TWXlsxImport result;
    const RecordShape shape = ShapeOf(WarLayoutAsRini(WarLayout));
    // A layout without length gives no members to fill, so the import ends before the workbook is
    // opened.
    if (shape.size <= 0) {
        result.error = QStringLiteral("战斗记录长度为 0");
        return result;
    }
    // As many battles as the battle file's reader takes.
    const int64_t maxBattles = std::min<int64_t>(MaxMembersPerRead / std::max<int64_t>(1, shape.members),
                                                 std::numeric_limits<int32_t>::max() - 1);
    TXlsxReader reader;
    if (!reader.open(path, result.error))
        return result;
    XlsxRows grid;
    XlsxKinds kinds;
    std::vector<int> rowNumbers;
    // One row more than the battles allowed, for the headers: a limit of 200 battles asks for 201
    // rows. 1048576 rows and 16384 columns are the most an xlsx sheet can have, and that cap also
    // keeps the value within int.
    if (!reader.readSheet(WarXlsxSheetName, grid, result.error,
                          int(std::min<int64_t>(maxBattles + 1, 1048576)), 16384, &rowNumbers, &kinds))
        return result;
    const QStringList names = WarColumnNames(WarLayout);
    const TRini layout = WarLayoutAsRini(WarLayout);
    const QStringList headers = grid.empty() ? QStringList() : grid[0];
    // The header checks come before any battle is built. An extra first column shifts all headers
    // after it by one place, so it is looked for before a single moved header.
    if (XlsxExtraFirstColumn(names, headers, headers.mid(1))) {
        result.error =
            XlsxCellPlace(WarXlsxSheetName, rowNumbers[0], 0, names.value(0)) + XlsxExtraFirstColumnText();
        return result;
    }
    if (const int k =
            XlsxValueAsHeader(kinds.empty() ? std::vector<XlsxCellKind>() : kinds[0], RNumberColumns(layout));
        k >= 0) {
        result.error = XlsxCellPlace(WarXlsxSheetName, rowNumbers[0], k, names[k]) +
                       XlsxValueAsHeaderText(grid[0][k], false);
        return result;
    }
    int belongs = -1;
    // belongs receives the column that the header found at k names, for use in the message.
    if (const int k = XlsxMovedColumn(names, headers, belongs); k >= 0) {
        result.error = XlsxCellPlace(WarXlsxSheetName, rowNumbers[0], k, names[k]) +
                       XlsxMovedColumnText(grid[0][k], belongs);
        return result;
    }
    TWfile file;
    // The new file starts without battles; AddWdata appends one for each row, and the walk below
    // fills the last one.
    file.Wtype.datanum = 0;
    const size_t battles = grid.size() > 1 ? grid.size() - 1 : 0;
    // The first cell refused, and the rows read whole before it.
    QString failure;
    size_t read = battles;
    for (size_t n = 0; n < battles && failure.isEmpty(); ++n) {
        AddWdata(file);
        const QStringList &cells = grid[n + 1];
        // The battle now at this place in the target, against which each cell is compared. A row
        // past the target's last battle has none, and its cells are then read with no earlier
        // member.
        const TRdata *before = n < target.Wtype.Rdata.size() ? &target.Wtype.Rdata[n] : nullptr;
        int k = 0;
        file.Wtype.Rdata.back().forEachValue([&](int g, int rep, int m, TRdatasingle value) {
            const int column = k++;
            if (!failure.isEmpty())
                return;
            // cells.value gives an empty string where a row is shorter than the headers, so a
            // missing cell reaches ImportXlsxCell instead of an index out of range.
            const QString why = ImportXlsxCell(value, cells.value(column), XlsxKindAt(kinds, n + 1, column),
                                               before ? before->find(g, rep, m) : std::nullopt);
            if (!why.isEmpty())
                failure = XlsxCellPlace(WarXlsxSheetName, rowNumbers[n + 1], column, names.value(column)) +
                          QStringLiteral("：") + why;
        });
        if (!failure.isEmpty())
            read = n;
    }
    // Each row must stand for the battle at its place (sorted, moved, cleared
    // or copied rows would not), named before a refused value after it.
    const XlsxRecordSheet rows{WarXlsxSheetName, names, layout, -1, grid, kinds, rowNumbers};
    // With a refused cell in the fourth battle row, read is 3 and the end passed is 4: three rows
    // are whole and the fourth is known in part. Without a refusal both numbers equal battles.
    result.error = XlsxRowsOutOfPlace(rows, target.Wtype.Rdata, file.Wtype.Rdata, read,
                                      failure.isEmpty() ? battles : read + 1);
    if (result.error.isEmpty())
        result.error = failure;
    if (!result.error.isEmpty())
        return result;
    // The name and map groups are found in the new file before the move, so the target receives
    // them together with its battles.
    FindWNamePos(file);
    target = std::move(file);
    result.ok = true;
    return result;
}
