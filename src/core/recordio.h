// Pieces shared by the R-file and battle-file engines: the split of one
// layout line of the configuration, the size and member count of a record
// that a layout gives, and the copying of records from and to file bytes.
#pragma once

#include "core/problems.h"
#include "head/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// More members than this in one read are refused before anything is
// allocated: a damaged layout or file must not exhaust memory.
constexpr int64_t MaxMembersPerRead = int64_t(1) << 24;

struct RecordShape {
    int64_t size = 0;    // bytes of one record
    int64_t members = 0; // members of one record, every repetition counted
};

// The shape AddRdata gives a record of this layout (members cut short by the
// layout's last line are left out, negative lengths count 0).
RecordShape ShapeOf(const TRini &layout);

// Splits a layout value at blanks. The items at textPositions stay texts,
// every other item must be an integer and is kept in its low 16 bits. False
// with a reason when the count or a number is wrong.
bool ParseLayoutItems(const QString &value, int expectedItems, std::initializer_list<int> textPositions,
                      QStringList &texts, std::vector<int16_t> &numbers, QString &reason);

// A count from the configuration that sizes an array: never negative, and never more than
// limit, the keys of its section (each counted thing needs a key of its own). A count that
// is changed is reported under section and key.
int32_t CheckedLayoutCount(int32_t count, int32_t limit, const QString &section, const QString &key,
                           ConfigProblems &problems);

// Reads layout line key of section and splits it as ParseLayoutItems does. A line that is
// missing or wrong is reported as "<where>缺失…" or "<where>：<reason>…" and gives false: the
// caller then keeps the line all zero.
bool ReadLayoutLine(const TIniFile &ini, const QString &section, const QString &key, const QString &where,
                    int expectedItems, std::initializer_list<int> textPositions, QStringList &texts,
                    std::vector<int16_t> &numbers, ConfigProblems &problems);

// Sets the six numbers and the name that every kind of layout line begins with, in the
// order they stand on the line.
template <class Line>
void SetLayoutLineStart(Line &line, const std::vector<int16_t> &numbers, const QString &name)
{
    line.datanum = numbers[0];
    line.incnum = numbers[1];
    line.datalen = numbers[2];
    line.isstr = numbers[3];
    line.isname = numbers[4];
    line.quote = numbers[5];
    line.name = name;
}

// Appends count records shaped by layout to type and fills them, record by
// record, group by group, repetition by repetition, member by member, from
// bytes[offset...]; bytes missing at the end leave the rest zero. The caller
// has checked count x members against MaxMembersPerRead.
void AppendRecordsFrom(TRtype &type, const TRini &layout, int64_t count, const QByteArray &bytes,
                       int64_t offset);


// Bytes of the records as they are held in memory (each in its own shape, not a layout's).
int64_t RecordsByteSize(const std::vector<TRdata> &records);
// Writes the records' bytes one after another at out, which has RecordsByteSize bytes.
char *PutRecordsBytes(char *out, const std::vector<TRdata> &records);
