// Conversions between bytes in the code pages of the game's files (936 GBK,
// 950 Big5, 65001 UTF-8, 1200 UTF-16LE) and UTF-16 text, on ICU converters
// that each thread opens once and keeps. Any input converts: bytes that are
// no character of the code page become U+FFFD, characters that the code page
// lacks become '?'. Also the simplified-to-traditional Chinese mapping.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>

constexpr int CodePageGbk = 936;
constexpr int CodePageBig5 = 950;
constexpr int CodePageUtf8 = 65001;
constexpr int CodePageUtf16LE = 1200;

// Whether codepage is one of the four above; every other number converts as 936,
// the "ANSI" code page of the systems the game files come from.
bool IsKnownCodePage(int codepage);

// All length bytes (zero bytes included) as text.
QString DecodeCodePage(const char *bytes, qsizetype length, int codepage);
inline QString DecodeCodePage(const QByteArray &bytes, int codepage)
{
    return DecodeCodePage(bytes.constData(), bytes.size(), codepage);
}

// The bytes of text, with no terminator.
QByteArray EncodeCodePage(QStringView text, int codepage);

// Encodes text into out (capacity bytes, which may be fewer than the text needs)
// and returns the number of bytes the whole text takes. Only whole characters
// go in: where capacity falls inside a character's bytes, that character and
// everything after it stay out, so a cut text never ends in half a character.
qsizetype EncodeCodePageInto(QStringView text, int codepage, char *out, qsizetype capacity);

// The length of the longest run of whole characters at the start of bytes
// (length bytes in the code page, as EncodeCodePage gives them) that takes at
// most capacity bytes.
qsizetype WholeCharacterBytes(const char *bytes, qsizetype length, qsizetype capacity, int codepage);

// Each simplified Chinese character replaced by its traditional form (ICU's
// Hans-Hant transform, one character at a time); a character whose form is not
// exactly one character of the same length stays, so the length never changes.
QString SimplifiedToTraditional(QStringView text);
