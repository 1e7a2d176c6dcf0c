/*
 * Turns the battle layout read from the ini into the global WarLayout, then uses it to cut a
 * headerless byte stream into equal records and to interpret them. ReadWini has to run first,
 * because reading, appending and locating the name group all work from WarLayout. Record work goes
 * through routines shared with the R data, reached by converting the layout with WarLayoutAsRini.
 * For the map, WarSelectRows flattens one battle into labelled rows, and CollectWarUnits pairs
 * those rows into unit slots.
 */
#include "core/wfile.h"

#include "core/filefit.h"
#include "core/recordio.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/fileread.h"
#include "platform/ini.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace {

const QString WSection = QStringLiteral("W_Modify");

TWtermini ZeroLine()
{
    TWtermini line;
    line.quote = 0;
    return line;
}

ReadResult Failed(ConfigProblems problems)
{
    return FailedRead(WFileReadFailedText, std::move(problems));
}

// Index of the layout line that describes member k of group g: the group's opening line + k.
const TWtermini *LineOf(const TWini &layout, const std::vector<size_t> &openings, size_t g, size_t k)
{
    if (g >= openings.size())
        return nullptr;
    const size_t j = openings[g] + k;
    return j < layout.Wterm.size() ? &layout.Wterm[j] : nullptr;
}

} // namespace

ReadResult ReadWini()
{
    const TIniFile ini(ConfigFilePath());
    return ReadWini(ini);
}

ReadResult ReadWini(const TIniFile &ini)
{
    ReadResult result;
    // Stays true even when lines are malformed: callers learn of those through problems, not
    // through ok.
    result.ok = true;
    ConfigProblems &problems = result.problems;
    // Cleared before anything is read, so the early return for a count of 0 leaves an empty layout
    // and not the previous one.
    WarLayout = TWini{};
    WSelectContinue = ReadIntegerReported(ini, WSection, QStringLiteral("selectcontinue"), 0, problems);
    int32_t lines = ReadIntegerReported(ini, WSection, QStringLiteral("typedataitem"), 0, problems);
    const int32_t keyCount = int32_t(ini.ReadSection(WSection).size());
    lines = CheckedLayoutCount(lines, keyCount, WSection, QStringLiteral("typedataitem"), problems);
    WarLineCount = lines;
    if (lines <= 0)
        return result;
    // Sized in full before the loop so that data(i) keeps index i. A line skipped by continue
    // stays a zero line and does not shift the ones after it.
    WarLayout.Wterm.assign(size_t(lines), ZeroLine());
    QStringList texts;
    std::vector<int16_t> numbers;
    for (int i = 0; i < lines; ++i) {
        const QString key = QStringLiteral("data(%1)").arg(i);
        if (!ReadLayoutLine(ini, WSection, key, QStringLiteral("第 %1 行").arg(i), 11, {6, 7}, texts, numbers,
                            problems))
            continue;
        TWtermini &line = WarLayout.Wterm[size_t(i)];
        SetLayoutLineStart(line, numbers, texts[0]);
        line.note = texts[1];
        line.ismapnum = numbers[6];
        line.labeltype = numbers[7];
        line.labelnum = numbers[8];
    }
    return result;
}

// Carries over the fields both layouts have. ismapnum, labeltype and labelnum are dropped, so code
// that needs them must read the TWini itself.
TRini WarLayoutAsRini(const TWini &layout)
{
    TRini r;
    r.Rterm.reserve(layout.Wterm.size());
    for (const TWtermini &w : layout.Wterm) {
        TRtermini line;
        line.datanum = w.datanum;
        line.incnum = w.incnum;
        line.datalen = w.datalen;
        line.isstr = w.isstr;
        line.isname = w.isname;
        line.quote = w.quote;
        line.name = w.name;
        line.note = w.note;
        r.Rterm.push_back(std::move(line));
    }
    return r;
}

int64_t WRecordSize(const TWini &layout)
{
    return ShapeOf(WarLayoutAsRini(layout)).size;
}

ReadResult ReadWFileBytes(const QByteArray &bytes, TWfile &target, const QString &fileName)
{
    const TRini layout = WarLayoutAsRini(WarLayout);
    const RecordShape shape = ShapeOf(layout);
    // Also guards the divisions by shape.size below; an empty layout must not reach them.
    if (shape.size <= 0)
        return Failed(
            {{WSection, QStringLiteral("typedataitem"), QStringLiteral("战斗记录长度为 0，无法读取")}});
    // A battle cut short is read with its missing bytes as zero, so that a save
    // keeps every byte the file held.
    const int64_t count = (bytes.size() + shape.size - 1) / shape.size;
    // The first test is needed on its own: with no battles the product is 0 and would let an
    // oversized layout through.
    if (shape.members > MaxMembersPerRead || count * shape.members > MaxMembersPerRead)
        return Failed({{QString(), fileName, QStringLiteral("战斗记录成员过多，拒绝读取")}});
    // Built apart from target and moved in only after the last failing return, which is what
    // leaves target unchanged on failure.
    TWfile file;
    file.Wtype.datanum = 0;
    file.Wtype.namepos = -1;
    file.Wtype.mappos = -1;
    AppendRecordsFrom(file.Wtype, layout, count, bytes, 0);
    // Only the layout's first line is looked at here. A name in a later group, and mappos, are
    // found by FindWNamePos.
    if (!WarLayout.Wterm.empty() && WarLayout.Wterm[0].datanum > 0 && WarLayout.Wterm[0].isname == 1)
        file.Wtype.namepos = 0;
    target = std::move(file);
    ReadResult result;
    result.ok = true;
    // A remainder implies at least one battle, so count - 1 is a valid zero-based number. In the
    // 250-byte case the message gets 300 expected bytes and battle 2.
    if (bytes.size() % shape.size != 0)
        result.problems.push_back(ShortFileProblem(fileName, bytes.size(), count * shape.size,
                                                   QStringLiteral("战斗 %1").arg(count - 1)));
    return result;
}

ReadResult ReadWFile(const QString &path, TWfile &target)
{
    // The temporary of a save that was killed goes (a running one keeps its
    // own), and no save of the file starts while it is read.
    SafeReadLock hold;
    // Runs before the existence check and under the same lock, which is held until the function
    // returns and so covers readAll too.
    if (const SaveResult settled = RecoverFile(path, hold); !settled)
        return Failed({{QString(), path, settled.error}});
    if (!QFileInfo::exists(path))
        return Failed({{QString(), path, QStringLiteral("文件不存在")}});
    QFile file(path);
    if (QString why; !OpenFileToRead(file, why))
        return Failed({{QString(), path, why}});
    return ReadWFileBytes(file.readAll(), target, path);
}

QByteArray EncodeWFile(const TWfile &source)
{
    // The buffer starts uninitialized, so the size and the bytes must come from the same Rdata.
    // The records' own shapes decide both; WarLayout plays no part.
    QByteArray out(qsizetype(RecordsByteSize(source.Wtype.Rdata)), Qt::Uninitialized);
    PutRecordsBytes(out.data(), source.Wtype.Rdata);
    return out;
}

SaveResult WriteWFile(const QString &path, const TWfile &source)
{
    return SafeWriteFile(path, EncodeWFile(source));
}

void AddWdata(TWfile &target, const TRdata *source)
{
    // The battle file's single type goes through the shared append rule and comes back.
    TRdata copy;
    if (source)
        copy = *source; // the source may be a battle of this file, which the move below takes away
    // The shared routine works on a type inside a TRFile, so the battle type is moved in as type 0
    // and moved back afterwards. In between, target.Wtype is in a moved-from state.
    TRFile shaper;
    shaper.typenumber = 1;
    shaper.Rtype.push_back(std::move(target.Wtype));
    AddRdata(shaper, 0, WarLayoutAsRini(WarLayout), source ? &copy : nullptr);
    target.Wtype = std::move(shaper.Rtype[0]);
}

void FindWNamePos(TWfile &target)
{
    target.Wtype.namepos = -1;
    int32_t group = -1;
    for (const TWtermini &line : WarLayout.Wterm) {
        // Only opening lines have a positive datanum, and only they advance the group number. With
        // datanum 1, 0, 0, 2 the fourth line is group 1.
        if (line.datanum <= 0)
            continue;
        ++group;
        if (line.isname == 1)
            target.Wtype.namepos = group;
        if (line.ismapnum == 1)
            target.Wtype.mappos = group;
    }
}

QString WarCaption(const TWfile &file, int n)
{
    const TRtype &type = file.Wtype;
    QString caption = QString::number(n);
    // A battle carries its own shape: one without the name group has no name.
    const std::optional<TRconstsingle> name = RecordNameValue(type, n);
    if (!name)
        return caption;
    caption += TextForDisplay(RdataToText(*name));
    // The name is cut at its first NUL, so "12" followed by "Ab", NUL and leftovers becomes
    // "12Ab". The search can start at 1 because the number fills at least the first character.
    const qsizetype nul = caption.indexOf(QChar(0), 1);
    if (nul >= 1)
        caption.truncate(nul);
    return caption;
}

QString WarCaption(int n)
{
    return WarCaption(WEditFile, n);
}

std::vector<TWselect> WarSelectRows(const TWini &layout, const TRdata &battle)
{
    std::vector<size_t> openings;
    for (size_t j = 0; j < layout.Wterm.size(); ++j)
        if (layout.Wterm[j].datanum > 0)
            openings.push_back(j);
    // Indexed directly by label code 1 to 7, with entry 0 unused. The counts run on across groups
    // and repetitions: a code-5 member in a group repeated three times gets labelcount 1, 2 and 3.
    std::array<int16_t, 8> counters{};
    std::vector<TWselect> rows;
    for (int g = 0; g < battle.num(); ++g) {
        for (int r = 0; r < battle.len(g); ++r) {
            for (int k = 0; k < battle.incnum(g); ++k) {
                TWselect row;
                row.pos1 = int16_t(g);
                row.pos2 = int16_t(r);
                row.pos3 = int16_t(k);
                if (const TWtermini *line = LineOf(layout, openings, size_t(g), size_t(k))) {
                    row.name = line->name;
                    row.quote = line->quote;
                    row.note = line->note;
                    row.ismap = line->ismapnum;
                    row.labeltype = line->labeltype;
                    row.labelnum = line->labelnum;
                    if (row.labelnum >= 1 && row.labelnum <= 7)
                        row.labelcount = ++counters[size_t(row.labelnum)];
                }
                // Pushed even when no layout line was found, so the rows still cover every member
                // of the battle.
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

namespace {

// A row holds positions, not values, so it must be used with the battle it was built from. A
// position the battle lacks reads as 0.
int64_t ValueOf(const TRdata &battle, const TWselect &row)
{
    const std::optional<TRconstsingle> value = battle.find(row.pos1, row.pos2, row.pos3);
    return value ? GetRdataInt(*value) : 0;
}

// One side's slots: the person rows give the slot count and persons, the coordinate rows of the side fill x
// and y.
std::vector<TWarpos> SideSlots(const std::vector<TWselect> &rows, const TRdata &battle, int16_t personCode,
                               int16_t xCode, int16_t yCode, int16_t side)
{
    // The highest occurrence number among the person rows sets the slot count; coordinates never
    // add slots.
    int16_t slots = 0;
    for (const TWselect &row : rows)
        if (row.labelnum == personCode)
            slots = std::max(slots, row.labelcount);
    std::vector<TWarpos> units(size_t(std::max<int16_t>(0, slots)));
    for (const TWselect &row : rows) {
        // Keeps the index below in range: rows without an occurrence number and coordinates beyond
        // the last person are passed over.
        if (row.labelcount < 1 || row.labelcount > slots)
            continue;
        TWarpos &unit = units[size_t(row.labelcount - 1)];
        // Persons are matched by code alone, while coordinates must also carry the side's
        // labeltype.
        if (row.labelnum == personCode)
            unit.personnum = int32_t(ValueOf(battle, row));
        else if (row.labelnum == xCode && row.labeltype == side)
            unit.x = int32_t(ValueOf(battle, row));
        else if (row.labelnum == yCode && row.labeltype == side)
            unit.y = int32_t(ValueOf(battle, row));
    }
    return units;
}

} // namespace

TWarUnits CollectWarUnits(const std::vector<TWselect> &rows, const TRdata &battle)
{
    TWarUnits units;
    for (const TWselect &row : rows)
        if (row.labelnum == WarLabelFriendAltPerson && ValueOf(battle, row) >= 0)
            units.altFriends = true;
    // The choice holds for the whole side, never slot by slot. If the code-7 persons are -1, 4,
    // -1, all three slots come from code 7 and the first and third are empty, whatever code 5
    // holds. The coordinate codes are the same either way.
    const int16_t friendPerson = units.altFriends ? WarLabelFriendAltPerson : WarLabelFriendPerson;
    units.friends = SideSlots(rows, battle, friendPerson, WarLabelFriendX, WarLabelFriendY, WarLabelFriend);
    units.enemies =
        SideSlots(rows, battle, WarLabelEnemyPerson, WarLabelEnemyX, WarLabelEnemyY, WarLabelEnemy);
    return units;
}
