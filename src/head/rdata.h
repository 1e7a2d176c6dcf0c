// Value routines on one stored value, record copies and appends, and the
// small file and hash utilities every editor uses.
#pragma once

#include "head/records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

class QWidget;

// The conversion error of a text that is no integer ("'%s' is not a valid integer value").
class EConvertError : public std::runtime_error {
  public:
    explicit EConvertError(const QString &text);
    QString text; // the offending text
    QString message() const;
};

// Decimal or, with a leading '$' (or "0x"), hexadecimal 32-bit integer; throws EConvertError.
int32_t StrToInt(const QString &text);
// The same without throwing: false when the text is no integer.
bool TryStrToInt(const QString &text, int32_t &value);
// The same for a 64-bit integer (hexadecimal up to 64 bits).
bool TryStrToInt64(const QString &text, int64_t &value);
// StrToInt with a default for texts that are no integer.
int32_t StrToIntDef(const QString &text, int32_t def);

// The routines on one value read and write its bytes in place.
int64_t GetRdataInt(TRconstsingle value);
void SetRdataInt(TRdatasingle value, int64_t number);
QString RdataToText(TRconstsingle value);
// Throws EConvertError for a number member whose text is no integer; the value is then unchanged.
void SetRdataText(TRdatasingle value, const QString &text);

// Outside input (a spreadsheet cell, a database value) goes into a member by
// these routines, which refuse what the member cannot hold as it was written;
// the editors' own input boxes keep SetRdataInt's low bytes.
//
// The values a number member of datalen bytes holds, read signed or unsigned:
// -128..255 for one byte, -32768..65535 for two (or three), -2^31..2^32-1 for
// four to seven, every 64-bit value for eight or more, and only 0 for none.
bool RdataIntFits(int32_t datalen, int64_t value);
// An integer as the imports take it: decimal or '$'/"0x" hexadecimal of 64
// bits, or a whole number in a spreadsheet's own form ("1.5E+10", "12.0",
// "9.007199254740993E15"), read exactly, never through a double.
bool ParseImportInteger(const QString &text, int64_t &value);
// Why a number member of datalen bytes cannot hold a value outside what
// RdataIntFits takes: "超出 4 字节数值的范围（-2147483648～4294967295）".
QString RdataRangeText(int32_t datalen);
// Stores value into a number member when it fits; else the reason, and the member is unchanged.
QString ImportRdataInt(TRdatasingle member, int64_t value);
// Stores text into a member as SetRdataText does (a text cut to its field after
// its last whole character), when a number member can take it as above and a
// text member's encoding holds every character (GameTextHolds); else the
// reason, and the member is unchanged.
QString ImportRdataText(TRdatasingle member, const QString &text);
// Whether text is what the exports write for prior (its number, or its text as
// RdataToText gives it).
bool RdataShowsAs(TRconstsingle prior, const QString &text);
// Takes prior's bytes into member when prior is a member of the same kind and
// length; false (nothing changed) otherwise. An import keeps the bytes of every
// value that comes back as the export wrote it, so an unchanged round trip
// changes no byte: not the bytes after a text's zero, not a traditional form
// that re-encoding would put in, not the third byte of a three-byte number.
bool KeepRdataBytes(TRdatasingle member, std::optional<TRconstsingle> prior);

// Member lines of the group that layout line j opens: its incnum, negative counting 0, cut
// short by the layout's last line. Every reader of a layout counts members this way.
size_t GroupMemberLines(const std::vector<TRtermini> &lines, size_t j);

// The name value of record n of a type: member 0 of repetition 0 of its name group
// (namepos); nothing when the type has no such record or the record no such member.
std::optional<TRconstsingle> RecordNameValue(const TRtype &type, int64_t n);

// The shape that layout gives a record: one group per opening line, its
// members the group's member lines (GroupMemberLines), negative lengths 0.
std::shared_ptr<const TRshape> RShapeOf(const TRini &layout);

// Appends one zero record shaped by layout to type t (a deep copy of source when given).
// Records of one shape share it: a record shaped like the type's last one takes its shape.
void AddRdata(TRFile &file, int t, const TRini &layout, const TRdata *source = nullptr);
void CopyRdata(const TRdata &source, TRdata &target);

bool IsPngSignature(const char *bytes);
QByteArray ReadFileBytes(const QString &path);
// Replaces the whole content of an existing file through the safe writer; creates nothing.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);

QString SelfMd5Hex();
QString FileMd5Hex(const QString &path); // throws std::runtime_error when the file cannot be read
QString GetFileVersionText(const QString &path);
// The full path of the running program's own file.
QString ProgramFilePath();
