/*
 * Turns configuration lines and raw file bytes into records, and records back into bytes. Layout
 * text is split and checked first, with problems added to the caller's list instead of stopping
 * the read. The resulting layout gives the shape by which records are cut from a byte array.
 * Sizing and writing go by each record's own size, so a buffer sized by RecordsByteSize fits what
 * PutRecordsBytes writes.
 */
#include "core/recordio.h"

#include "head/rdata.h"
#include "platform/ini.h"

#include <algorithm>
#include <cstring>

RecordShape ShapeOf(const TRini &layout)
{
    const std::shared_ptr<const TRshape> shape = RShapeOf(layout);
    return {shape->size(), shape->values()};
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
    // Numbers are packed without gaps for the text items: with a text at position 6, item 7 lands
    // in numbers[6].
    for (int i = 0; i < expectedItems; ++i) {
        if (std::find(textPositions.begin(), textPositions.end(), i) != textPositions.end()) {
            texts.append(items[i]);
            continue;
        }
        int32_t n = 0;
        if (!TryStrToInt(items[i], n)) {
            reason = QStringLiteral("第 %1 项“%2”不是整数").arg(i + 1).arg(items[i]);
            // Items before the bad one were already stored, so both lists are emptied and a
            // failure leaves no partial line.
            texts.clear();
            numbers.clear();
            return false;
        }
        // Going through unsigned types wraps the value instead of clamping it: 65535 is kept as -1
        // and 70000 as 4464.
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
    // One shape, built once, serves all the records; each record takes its block of bytes whole.
    const std::shared_ptr<const TRshape> shape = RShapeOf(layout);
    const int64_t size = shape->size();
    // A negative datanum is raised to 0 first, or the increments below would count from under
    // zero.
    type.datanum = std::max<int32_t>(0, type.datanum);
    type.Rdata.reserve(type.Rdata.size() + size_t(count));
    const char *data = bytes.constData();
    const int64_t total = bytes.size();
    int64_t pos = offset;
    for (int64_t r = 0; r < count; ++r, pos += size) {
        if (pos < 0) {
            // Bytes before the start of the file do not exist: they read as zeros.
            TRdata &record = type.Rdata.emplace_back(shape);
            // With size 10 and pos -4, file bytes 0 to 5 go to record bytes 4 to 9; a record
            // wholly before the start gives have <= 0 and stays zero.
            const int64_t have = std::min(pos + size, total);
            if (have > 0)
                std::memcpy(record.bytes() - pos, data, size_t(have));
        } else {
            // The last record may be partial: with size 10, total 25 and pos 20, only 5 bytes are
            // taken.
            const int64_t have = pos < total ? std::min(size, total - pos) : 0;
            type.Rdata.emplace_back(shape, have > 0 ? data + pos : nullptr, have);
        }
        ++type.datanum;
    }
}

int64_t RecordsByteSize(const std::vector<TRdata> &records)
{
    int64_t total = 0;
    for (const TRdata &record : records)
        total += record.size();
    return total;
}

char *PutRecordsBytes(char *out, const std::vector<TRdata> &records)
{
    for (const TRdata &record : records) {
        // memcpy needs valid pointers even for a length of 0, so empty records skip it.
        if (record.size() > 0)
            std::memcpy(out, record.bytes(), size_t(record.size()));
        out += record.size();
    }
    // The end position lets a caller continue writing directly behind these records.
    return out;
}
