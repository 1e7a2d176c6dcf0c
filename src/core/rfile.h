// The R-file engine: the record layouts of section R_Modify, held for the
// whole run, and the reader and writer of the idx/grp file pair of one save
// slot. The idx file holds the end offset of every type's data in the grp
// file; the grp file holds the records of type 0, then type 1, and so on.
// Readers check every offset and count against the bytes present, read into
// a fresh file and hand it over only when the whole read succeeded.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TIniFile;

// R definition state, filled by ReadRini.
extern int32_t RTypeCount;                  // number of record types ([R_Modify] TypeNumber)
extern QStringList RTypeNames;              // type names shown to the user
extern std::vector<int32_t> RLineCounts;    // layout lines of each type
extern std::vector<TRini> RLayout;          // the layout lines of each type
extern QStringList RNameColumns, RTypeRefs; // the SQLite form's name columns and type references

// Puts the R definition state back to empty (tests and a new configuration use it).
void ResetRDefinitions();

// The message of every failed read of a save slot.
inline const QString RFileReadFailedText = QStringLiteral("读取R文件失败！");

// Reads section R_Modify of BaseDir + IniFileName (or of ini). A malformed
// line is reported with its key and left zero; the other lines still load.
ReadResult ReadRini();
ReadResult ReadRini(const TIniFile &ini);

// Bytes of one record of the layout.
int64_t RRecordSize(const TRini &layout);

// One field of a record: the layout line it comes from (and the one opening its group), its repetition (1 on), its byte
// offset inside the record and its length.
struct RecordField {
    int head = 0; // the line that opens its group
    int line = 0;
    int repetition = 1;
    int64_t offset = 0;
    int32_t length = 0;
};
// The fields of a record in the order the R file stores them: every line whose datanum is
// 1 or more opens a group repeated datanum times, each repetition its GroupMemberLines
// lines in order; a negative length counts 0. So the offsets are those of the record's
// values and the last field ends at RRecordSize. At most limit fields.
std::vector<RecordField> RecordFields(const TRini &layout, size_t limit);

// Fits the item-bag group of type 0 to the end offset of type 0 in the idx
// file, so that type 0 is one record filling its span. True when it changed.
bool FixItemBagLength(const QString &idxPath);
bool FixItemBagLengthToEnd(int32_t typeZeroEnd);

// True when grp names the SQLite form (ends with ".db", exactly so).
bool IsRdbName(const QString &grpPath);

// Reads one save slot. On failure the target is unchanged and the message is
// RFileReadFailedText; problems say what was wrong and where.
ReadResult ReadRFile(const QString &idxPath, const QString &grpPath, TRFile &target);
// The same on bytes already read (no item-bag fit, no SQLite form).
ReadResult ReadRFileBytes(const QByteArray &idx, const QByteArray &grp, TRFile &target,
                          const QString &idxName = QStringLiteral("idx"),
                          const QString &grpName = QStringLiteral("grp"));

// The two files of a save slot as bytes.
struct RFileBytes {
    QByteArray idx;
    QByteArray grp;
};
RFileBytes EncodeRFile(const TRFile &source);
// Writes both files through the safe pair writer: on failure the old pair stays whole.
SaveResult WriteRFile(const QString &idxPath, const QString &grpPath, const TRFile &source);

// Sets namepos of every type from the layouts (mappos is not changed).
void FindRNamePos(TRFile &file);

// The SQLite form of a save slot is read and written by handlers that its
// engine registers; without them such a slot cannot be read or written.
using RdbReadHandler = ReadResult (*)(const QString &path, TRFile &target);
using RdbWriteHandler = SaveResult (*)(const QString &path, const TRFile &source);
void SetRdbHandlers(RdbReadHandler reader, RdbWriteHandler writer);
