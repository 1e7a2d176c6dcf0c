#include "core/rfile.h"

#include "core/filefit.h"
#include "core/recordio.h"
#include "head/rdata.h"
#include "platform/fileread.h"
#include "platform/ini.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>

int32_t RTypeCount = 0;
QStringList RTypeNames;
std::vector<int32_t> RLineCounts;
std::vector<TRini> RLayout;
QStringList RNameColumns, RTypeRefs;

namespace {

const QString RSection = QStringLiteral("R_Modify");

// Bytes a read may fill with zeros beyond what the data file holds (ends past the file,
// spans raised to one record). A slot that asks for more is damaged, not short.
constexpr int64_t MaxZeroFilledBytes = int64_t(16) << 20;

RdbReadHandler rdbReader = nullptr;
RdbWriteHandler rdbWriter = nullptr;

// A line that was not read: every number 0 (a reference to type 0 included) and no texts.
TRtermini ZeroLine()
{
    TRtermini line;
    line.quote = 0;
    return line;
}

int32_t ReadInt32Le(const char *p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return int32_t(v); // the build targets little-endian machines only
}

void PutInt32Le(char *p, int32_t value)
{
    const uint32_t v = uint32_t(value);
    std::memcpy(p, &v, 4);
}

ReadResult Failed(ConfigProblems problems)
{
    return FailedRead(RFileReadFailedText, std::move(problems));
}

// n bytes of bytes from pos; those the file does not have (before its start or
// past its end) are zeros.
QByteArray BytesAt(const QByteArray &bytes, int64_t pos, int64_t n)
{
    QByteArray out(qsizetype(n), '\0');
    const int64_t from = std::max<int64_t>(pos, 0);
    const int64_t to = std::min<int64_t>(pos + n, bytes.size());
    if (to > from)
        std::memcpy(out.data() + (from - pos), bytes.constData() + from, size_t(to - from));
    return out;
}

} // namespace

void ResetRDefinitions()
{
    RTypeCount = 0;
    RTypeNames.clear();
    RLineCounts.clear();
    RLayout.clear();
    RNameColumns.clear();
    RTypeRefs.clear();
}

ReadResult ReadRini()
{
    const TIniFile ini(ConfigFilePath());
    return ReadRini(ini);
}

ReadResult ReadRini(const TIniFile &ini)
{
    ReadResult result;
    result.ok = true;
    ConfigProblems &problems = result.problems;
    ResetRDefinitions();

    const int32_t keyCount = int32_t(ini.ReadSection(RSection).size());
    const QString types = ini.ReadString(RSection, QStringLiteral("types"), QString());
    const QStringList names = SplitIniList(types, QLatin1Char(' '));
    // Each type of the line form needs keys of its own; one of the SQLite form needs only its
    // name in types. Either bounds the count before it sizes the arrays.
    RTypeCount = CheckedLayoutCount(
        ReadIntegerReported(ini, RSection, QStringLiteral("TypeNumber"), 0, problems),
        std::max(keyCount, int32_t(names.size())), RSection, QStringLiteral("TypeNumber"), problems);
    if (RTypeCount < 1)
        return result;
    const size_t n = size_t(RTypeCount);
    RLayout.resize(n);
    RLineCounts.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        RTypeNames.append(QString());
        RNameColumns.append(QString());
        RTypeRefs.append(QString());
    }

    if (!types.isEmpty()) {
        // The SQLite form: names only; the layouts come from the database's tables.
        const QStringList columns = SplitIniList(
            ini.ReadString(RSection, QStringLiteral("TypeNameName"), QString()), QLatin1Char(' '));
        for (int i = 0; i < RTypeCount && i < names.size(); ++i) {
            RTypeNames[i] = names[i];
            if (i < columns.size())
                RNameColumns[i] = columns[i];
            RTypeRefs[i] = ini.ReadString(RSection, QStringLiteral("Typeref%1").arg(i), QString());
        }
        return result;
    }

    QStringList texts;
    std::vector<int16_t> numbers;
    for (int i = 0; i < RTypeCount; ++i) {
        RTypeNames[i] = ini.ReadString(RSection, QStringLiteral("typename%1").arg(i), QString());
        const QString countKey = QStringLiteral("typedataitem%1").arg(i);
        const int32_t lines = CheckedLayoutCount(ReadIntegerReported(ini, RSection, countKey, 0, problems),
                                                 keyCount, RSection, countKey, problems);
        RLineCounts[size_t(i)] = lines;
        if (lines <= 0)
            continue;
        std::vector<TRtermini> &layout = RLayout[size_t(i)].Rterm;
        layout.assign(size_t(lines), ZeroLine());
        int64_t words = 0; // word offset of the line in the record, for the note
        for (int j = 0; j < lines; ++j) {
            const QString key = QStringLiteral("data(%1,%2)").arg(i).arg(j);
            if (!ReadLayoutLine(ini, RSection, key, QStringLiteral("类型 %1 第 %2 行").arg(i).arg(j), 8,
                                {6, 7}, texts, numbers, problems))
                continue;
            TRtermini &line = layout[size_t(j)];
            SetLayoutLineStart(line, numbers, texts[0]);
            line.note = texts[1] + QStringLiteral("(%1)").arg(words);
            words += int64_t(line.datalen / 2) * line.datanum;
        }
    }
    return result;
}

int64_t RRecordSize(const TRini &layout)
{
    return ShapeOf(layout).size;
}

std::vector<RecordField> RecordFields(const TRini &layout, size_t limit)
{
    std::vector<RecordField> fields;
    const std::vector<TRtermini> &lines = layout.Rterm;
    int64_t offset = 0;
    for (size_t j = 0; j < lines.size(); ++j) {
        const int repetitions = lines[j].datanum;
        const size_t members = GroupMemberLines(lines, j);
        for (int r = 1; r <= repetitions; ++r)
            for (size_t m = 0; m < members; ++m) {
                if (fields.size() >= limit)
                    return fields;
                RecordField f;
                f.head = int(j);
                f.line = int(j + m);
                f.repetition = r;
                f.offset = offset;
                f.length = std::max<int16_t>(0, lines[j + m].datalen);
                offset += f.length;
                fields.push_back(f);
            }
    }
    return fields;
}

bool FixItemBagLengthToEnd(int32_t typeZeroEnd)
{
    if (RTypeCount < 1 || RLayout.empty() || RLayout[0].Rterm.empty())
        return false;
    std::vector<TRtermini> &lines = RLayout[0].Rterm;
    size_t bag = lines.size();
    for (size_t j = 0; j < lines.size(); ++j) {
        const TRtermini &line = lines[j];
        if (line.datanum > 0 && line.incnum > 1 && line.quote == 2 &&
            (line.name.contains(QStringLiteral("物品")) ||
             line.name.toLower().contains(QStringLiteral("item")))) {
            bag = j;
            break;
        }
    }
    if (bag == lines.size() || typeZeroEnd <= 0)
        return false;
    auto groupBytes = [&](size_t j) {
        const size_t members = GroupMemberLines(lines, j);
        int64_t bytes = 0;
        for (size_t m = 0; m < members; ++m)
            bytes += std::max<int16_t>(0, lines[j + m].datalen);
        return bytes;
    };
    const int64_t g = groupBytes(bag);
    if (g == 0)
        return false;
    int64_t others = 0;
    for (size_t j = 0; j < lines.size(); ++j) {
        if (j != bag && lines[j].datanum > 0)
            others += int64_t(lines[j].datanum) * groupBytes(j);
    }
    const int64_t rest = int64_t(typeZeroEnd) - others;
    // A bag longer than a group can count would wrap in 16 bits: the layout is then left alone.
    if (rest <= 0 || rest % g != 0 || rest / g > std::numeric_limits<int16_t>::max())
        return false;
    const int16_t length = int16_t(rest / g);
    if (lines[bag].datanum == length)
        return false;
    lines[bag].datanum = length;
    return true;
}

bool FixItemBagLength(const QString &idxPath)
{
    if (RTypeCount < 1 || RLayout.empty() || RLayout[0].Rterm.empty())
        return false;
    QFile file(idxPath);
    if (QString why; !OpenFileToRead(file, why))
        return false;
    const QByteArray head = file.read(4);
    if (head.size() < 4)
        return false;
    return FixItemBagLengthToEnd(ReadInt32Le(head.constData()));
}

bool IsRdbName(const QString &grpPath)
{
    return grpPath.endsWith(QLatin1String(".db"), Qt::CaseSensitive);
}

ReadResult ReadRFileBytes(const QByteArray &idx, const QByteArray &grp, TRFile &target,
                          const QString &idxName, const QString &grpName)
{
    ConfigProblems problems;
    const int32_t types = std::max<int32_t>(0, RTypeCount);
    const int64_t grpSize = grp.size();

    std::vector<int64_t> ends(size_t(types), 0);
    const int64_t present = std::min<int64_t>(types, idx.size() / 4);
    for (int64_t t = 0; t < present; ++t)
        ends[size_t(t)] = ReadInt32Le(idx.constData() + 4 * t);
    // An index that lacks the ends of the last types is never taken as ending them at 0:
    // the data file tells where they end when nothing is to be shared among them (one type
    // missing, or no bytes past the last end the index gives); else the slot is refused.
    if (present < types) {
        const int64_t missing = types - present;
        const int64_t last = present > 0 ? ends[size_t(present) - 1] : 0;
        const int64_t rest = grpSize - std::max<int64_t>(last, 0);
        const QString lacks = QStringLiteral("文件长 %1 字节，只有 %2 项，少于 %3 个类型")
                                  .arg(idx.size())
                                  .arg(present)
                                  .arg(types);
        // The bytes of a cut entry are the low bytes of the end it held.
        bool partialAgrees = true;
        for (qsizetype k = 4 * present; k < idx.size(); ++k)
            partialAgrees = partialAgrees && uint8_t(idx[k]) == uint8_t(grpSize >> (8 * (k - 4 * present)));
        if (rest > 0 && (missing > 1 || !partialAgrees)) {
            problems.push_back({QString(), idxName,
                                lacks + QStringLiteral("；%1 在最后一项的结束位置之后还有 %2 字节，"
                                                       "无法知道它们属于哪些类型，拒绝读取")
                                            .arg(grpName)
                                            .arg(rest)});
            return Failed(std::move(problems));
        }
        const int64_t end = rest > 0 ? grpSize : std::max<int64_t>(last, 0);
        for (int64_t t = present; t < types; ++t)
            ends[size_t(t)] = end;
        problems.push_back({QString(), idxName,
                            lacks + QStringLiteral("；%1 的结束位置按 %2 的长度取 %3，保存时写入索引")
                                        .arg(NumberedItems(QStringLiteral("类型"), present, types - 1))
                                        .arg(grpName)
                                        .arg(end)});
    }
    // An end past the data file (or before its start) is read as it stands: the bytes the
    // file lacks read as zeros. Only the size check below refuses such a slot.
    for (int32_t t = 0; t < types; ++t) {
        if (ends[size_t(t)] < 0 || ends[size_t(t)] > grpSize)
            problems.push_back({QString(), idxName,
                                QStringLiteral("类型 %1 的结束位置 %2 超出 %3 的长度 %4，缺少的字节按 0 读取")
                                    .arg(t)
                                    .arg(ends[size_t(t)])
                                    .arg(grpName)
                                    .arg(grpSize)});
    }

    // Sizes and counts first, so a bad layout or file is refused before anything is allocated.
    std::vector<int64_t> counts(size_t(types), 0);
    int64_t members = 0;
    int64_t bytes = 0;
    for (int32_t t = 0; t < types; ++t) {
        const TRini empty;
        const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : empty;
        const RecordShape shape = ShapeOf(layout);
        if (shape.size <= 0) {
            problems.push_back({RSection, QStringLiteral("typedataitem%1").arg(t),
                                QStringLiteral("类型 %1 的记录长度为 0，无法读取").arg(t)});
            return Failed(std::move(problems));
        }
        const int64_t begin = t == 0 ? 0 : ends[size_t(t) - 1];
        counts[size_t(t)] = std::max<int64_t>(1, (ends[size_t(t)] - begin) / shape.size);
        members += counts[size_t(t)] * shape.members;
        if (shape.members > MaxMembersPerRead || members > MaxMembersPerRead) {
            problems.push_back(
                {QString(), grpName, QStringLiteral("类型 %1 的记录成员过多，拒绝读取").arg(t)});
            return Failed(std::move(problems));
        }
        bytes += counts[size_t(t)] * shape.size;
        if (bytes > grpSize + MaxZeroFilledBytes) {
            problems.push_back(
                {QString(), grpName,
                 QStringLiteral("类型 %1 的记录需要的字节远超文件的 %2 字节，拒绝读取").arg(t).arg(grpSize)});
            return Failed(std::move(problems));
        }
    }

    TRFile file;
    file.typenumber = types;
    file.Rtype.resize(size_t(types));
    int64_t reach = 0; // the furthest byte a type reads, or its span ends at
    for (int32_t t = 0; t < types; ++t) {
        const TRini empty;
        const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : empty;
        TRtype &type = file.Rtype[size_t(t)];
        type.datanum = 0;
        type.namepos = -1;
        type.mappos = -1;
        const int64_t begin = t == 0 ? 0 : ends[size_t(t) - 1];
        AppendRecordsFrom(type, layout, counts[size_t(t)], grp, begin);
        if (!layout.Rterm.empty() && layout.Rterm[0].datanum > 0 && layout.Rterm[0].isname == 1)
            type.namepos = 0;
        // A span that is no whole number of records keeps its last bytes for the save.
        const int64_t size = ShapeOf(layout).size;
        const int64_t used = counts[size_t(t)] * size;
        reach = std::max({reach, ends[size_t(t)], begin + used});
        if (ends[size_t(t)] - begin < size)
            problems.push_back(
                {QString(), grpName,
                 QStringLiteral("类型 %1 的数据有 %2 字节，不足一条记录（%3 字节），按一条记录读取，"
                                "保存时写入整条记录")
                     .arg(t)
                     .arg(std::max<int64_t>(0, ends[size_t(t)] - begin))
                     .arg(size)});
        if (ends[size_t(t)] - begin > used) {
            type.rest = BytesAt(grp, begin + used, ends[size_t(t)] - begin - used);
            problems.push_back({QString(), grpName,
                                QStringLiteral("类型 %1 的数据有 %2 字节，不是记录长度 %3 的整数倍，末尾 %4 "
                                               "字节不足一条记录，不显示，保存时原样保留")
                                    .arg(t)
                                    .arg(ends[size_t(t)] - begin)
                                    .arg(size)
                                    .arg(type.rest.size())});
        }
    }
    // What lies past the last type, in either file, is another program's: kept for the save.
    // Only bytes that no type read are kept so, wherever the ends of the index go.
    if (types > 0) {
        const int64_t last = reach;
        file.tailAt = last;
        if (last >= 0 && last < grpSize) {
            file.tail = grp.mid(qsizetype(last));
            problems.push_back(LongFileProblem(grpName, grpSize, last, TExtraBytes::Kept,
                                               QStringLiteral("在最后一个类型之后，不属于任何类型")));
        }
        if (idx.size() > 4 * int64_t(types)) {
            file.idxTail = idx.mid(qsizetype(4 * types));
            problems.push_back(LongFileProblem(idxName, idx.size(), 4 * int64_t(types), TExtraBytes::Kept,
                                               QStringLiteral("在 %1 个类型的结束位置之后").arg(types)));
        }
    }
    target = std::move(file);
    ReadResult result;
    result.ok = true;
    result.problems = std::move(problems);
    return result;
}

ReadResult ReadRFile(const QString &idxPath, const QString &grpPath, TRFile &target)
{
    if (IsRdbName(grpPath)) {
        if (!rdbReader)
            return Failed({{QString(), grpPath, QStringLiteral("不能读取SQLite形式的存档")}});
        // The database is saved as a single file: no save of it starts while it is read.
        SafeReadLock hold;
        if (const SaveResult settled = RecoverFile(grpPath, hold); !settled)
            return Failed({{QString(), grpPath, settled.error}});
        return rdbReader(grpPath, target);
    }
    // No save of the pair starts while it is read (SafeReadLock).
    SafeReadLock hold;
    if (const SaveResult settled = RecoverPair(idxPath, grpPath, hold); !settled)
        return Failed({{QString(), idxPath, settled.error}});
    FixItemBagLength(idxPath);
    ConfigProblems problems;
    for (const QString &path : {idxPath, grpPath}) {
        if (!QFileInfo::exists(path))
            problems.push_back({QString(), path, QStringLiteral("文件不存在")});
    }
    if (!problems.empty())
        return Failed(std::move(problems));
    QFile idxFile(idxPath);
    QFile grpFile(grpPath);
    if (QString why; !OpenFileToRead(idxFile, why) || !OpenFileToRead(grpFile, why)) {
        const QFile &bad = idxFile.isOpen() ? grpFile : idxFile;
        return Failed({{QString(), bad.fileName(), why}});
    }
    const QByteArray idx = idxFile.readAll();
    const QByteArray grp = grpFile.readAll();
    return ReadRFileBytes(idx, grp, target, idxPath, grpPath);
}

RFileBytes EncodeRFile(const TRFile &source)
{
    RFileBytes out;
    const size_t types = size_t(std::max<int32_t>(0, source.typenumber));
    int64_t total = 0;
    std::vector<int64_t> ends(types, 0);
    for (size_t t = 0; t < types; ++t) {
        if (t < source.Rtype.size())
            total += RecordsByteSize(source.Rtype[t].Rdata) + source.Rtype[t].rest.size();
        ends[t] = total;
    }
    // The end offsets kept past the last type move as far as the bytes after it do.
    const int64_t moved = total - source.tailAt;
    std::vector<int64_t> kept;
    for (qsizetype k = 0; k + 4 <= source.idxTail.size(); k += 4)
        kept.push_back(int64_t(ReadInt32Le(source.idxTail.constData() + k)) + moved);
    const bool fits = total + source.tail.size() <= std::numeric_limits<int32_t>::max() &&
                      std::all_of(kept.begin(), kept.end(), [](int64_t e) {
                          return e >= std::numeric_limits<int32_t>::min() &&
                                 e <= std::numeric_limits<int32_t>::max();
                      });
    if (!fits)
        return out; // the idx file cannot hold such offsets; WriteRFile refuses it
    out.grp.resize(qsizetype(total + source.tail.size()));
    char *p = out.grp.data();
    for (size_t t = 0; t < types && t < source.Rtype.size(); ++t) {
        p = PutRecordsBytes(p, source.Rtype[t].Rdata);
        const QByteArray &rest = source.Rtype[t].rest;
        if (!rest.isEmpty())
            p = std::copy(rest.begin(), rest.end(), p);
    }
    std::copy(source.tail.begin(), source.tail.end(), p);
    out.idx = source.idxTail;
    out.idx.prepend(QByteArray(qsizetype(4 * types), '\0'));
    for (size_t t = 0; t < types; ++t)
        PutInt32Le(out.idx.data() + 4 * t, int32_t(ends[t]));
    for (size_t k = 0; k < kept.size(); ++k)
        PutInt32Le(out.idx.data() + 4 * (types + k), int32_t(kept[k]));
    return out;
}

SaveResult WriteRFile(const QString &idxPath, const QString &grpPath, const TRFile &source)
{
    if (IsRdbName(grpPath)) {
        if (rdbWriter)
            return rdbWriter(grpPath, source);
        SaveResult r;
        r.error = QStringLiteral("不能写入SQLite形式的存档：%1").arg(grpPath);
        return r;
    }
    const RFileBytes bytes = EncodeRFile(source);
    if (bytes.idx.isEmpty() && source.typenumber > 0) {
        SaveResult r;
        r.error = QStringLiteral("存档数据超过 2 GB，idx 文件无法记录：%1").arg(grpPath);
        return r;
    }
    return SafeWritePair(idxPath, bytes.idx, grpPath, bytes.grp);
}

void FindRNamePos(TRFile &file)
{
    for (int32_t t = 0; t < file.typenumber && size_t(t) < file.Rtype.size(); ++t) {
        TRtype &type = file.Rtype[size_t(t)];
        type.namepos = -1;
        if (size_t(t) >= RLayout.size())
            continue;
        int32_t group = -1;
        for (const TRtermini &line : RLayout[size_t(t)].Rterm) {
            if (line.datanum > 0)
                ++group;
            if (line.isname == 1) {
                type.namepos = group;
                break;
            }
        }
    }
}

void SetRdbHandlers(RdbReadHandler reader, RdbWriteHandler writer)
{
    rdbReader = reader;
    rdbWriter = writer;
}
