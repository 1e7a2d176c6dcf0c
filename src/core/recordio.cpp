#include "core/recordio.h"

#include "head/rdata.h"
#include "platform/ini.h"

#include <algorithm>
#include <cstring>

RecordShape ShapeOf(const TRini &layout)
{
    RecordShape shape;
    const std::vector<TRtermini> &lines = layout.Rterm;
    for (size_t j = 0; j < lines.size(); ++j) {
        const TRtermini &open = lines[j];
        if (open.datanum <= 0)
            continue;
        const size_t members = GroupMemberLines(lines, j);
        int64_t bytes = 0;
        for (size_t m = 0; m < members; ++m)
            bytes += std::max<int16_t>(0, lines[j + m].datalen);
        shape.size += int64_t(open.datanum) * bytes;
        shape.members += int64_t(open.datanum) * int64_t(members);
    }
    return shape;
}

bool ParseLayoutItems(const QString &value, int expectedItems, std::initializer_list<int> textPositions,
                      QStringList &texts, std::vector<int16_t> &numbers, QString &reason)
{
    texts.clear();
    numbers.clear();
    const QStringList items = SplitIniList(value, QLatin1Char(' '));
    if (items.size() != expectedItems) {
        reason = QStringLiteral("应有 %1 项，实有 %2 项").arg(expectedItems).arg(items.size());
        return false;
    }
    for (int i = 0; i < expectedItems; ++i) {
        if (std::find(textPositions.begin(), textPositions.end(), i) != textPositions.end()) {
            texts.append(items[i]);
            continue;
        }
        int32_t n = 0;
        if (!TryStrToInt(items[i], n)) {
            reason = QStringLiteral("第 %1 项“%2”不是整数").arg(i + 1).arg(items[i]);
            texts.clear();
            numbers.clear();
            return false;
        }
        numbers.push_back(int16_t(uint16_t(uint32_t(n))));
    }
    return true;
}

int32_t CheckedLayoutCount(int32_t count, int32_t limit, const QString &section, const QString &key,
                           ConfigProblems &problems)
{
    if (count < 0) {
        problems.push_back({section, key, QStringLiteral("数目 %1 为负，按 0 处理").arg(count)});
        return 0;
    }
    if (count > limit) {
        problems.push_back(
            {section, key, QStringLiteral("数目 %1 超过本节的键数 %2，按 %2 处理").arg(count).arg(limit)});
        return limit;
    }
    return count;
}

bool ReadLayoutLine(const TIniFile &ini, const QString &section, const QString &key, const QString &where,
                    int expectedItems, std::initializer_list<int> textPositions, QStringList &texts,
                    std::vector<int16_t> &numbers, ConfigProblems &problems)
{
    const QString value = ini.ReadString(section, key, QString());
    if (value.isEmpty()) {
        problems.push_back({section, key, where + QStringLiteral("缺失，按全零行处理")});
        return false;
    }
    QString reason;
    if (!ParseLayoutItems(value, expectedItems, textPositions, texts, numbers, reason)) {
        problems.push_back({section, key, where + QStringLiteral("：%1，按全零行处理").arg(reason)});
        return false;
    }
    return true;
}

void AppendRecordsFrom(TRtype &type, const TRini &layout, int64_t count, const QByteArray &bytes,
                       int64_t offset)
{
    if (count <= 0)
        return;
    // One record built by the shared rule serves as the shape of all of them.
    TRFile shaper;
    shaper.typenumber = 1;
    shaper.Rtype.resize(1);
    AddRdata(shaper, 0, layout);
    const TRdata &shape = shaper.Rtype[0].Rdata[0];

    type.datanum = std::max<int32_t>(0, type.datanum);
    type.Rdata.reserve(type.Rdata.size() + size_t(count));
    const char *data = bytes.constData();
    const int64_t size = bytes.size();
    int64_t pos = std::max<int64_t>(0, offset);
    for (int64_t r = 0; r < count; ++r) {
        type.Rdata.push_back(shape);
        ++type.datanum;
        for (TRdataline &group : type.Rdata.back().Rdataline) {
            for (TRarray &repetition : group.Rarray) {
                for (TRdatasingle &value : repetition.dataarray) {
                    const int32_t len = value.datalen;
                    if (len <= 0)
                        continue;
                    if (pos + len <= size) {
                        value.data = QByteArray(data + pos, len);
                    } else if (pos < size) {
                        QByteArray part(len, '\0');
                        std::memcpy(part.data(), data + pos, size_t(size - pos));
                        value.data = part;
                    }
                    pos += len;
                }
            }
        }
    }
}

int64_t RecordByteSize(const TRdata &record)
{
    int64_t total = 0;
    for (const TRdataline &group : record.Rdataline)
        for (const TRarray &repetition : group.Rarray)
            for (const TRdatasingle &value : repetition.dataarray)
                total += std::max<int32_t>(0, value.datalen);
    return total;
}

char *PutRecordBytes(char *out, const TRdata &record)
{
    for (const TRdataline &group : record.Rdataline) {
        for (const TRarray &repetition : group.Rarray) {
            for (const TRdatasingle &value : repetition.dataarray) {
                if (value.datalen <= 0)
                    continue;
                // A value holds exactly datalen bytes; one built short is padded so the file keeps its shape.
                const qsizetype have = std::min<qsizetype>(value.datalen, value.data.size());
                std::memcpy(out, value.data.constData(), size_t(have));
                std::memset(out + have, 0, size_t(value.datalen - have));
                out += value.datalen;
            }
        }
    }
    return out;
}
