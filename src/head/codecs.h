// Conversions between game-text bytes (code page 936, 950, UTF-16LE or UTF-8,
// chosen by DataCode and TalkCode) and the UTF-16 text of the user interface.
#pragma once

#include "head/records.h"

#include <QByteArray>
#include <QString>

// The bytes up to their first zero byte, converted from the code page (936, 950, 65001, 1200).
QString AnsiToWideCP(const QByteArray &bytes, int codepage);
// The text in the code page followed by one zero byte that belongs to the result.
QByteArray WideToAnsiCP(const QString &text, int codepage);

QString DecodeGameText(const char *bytes, int length);
inline QString DecodeGameText(const QByteArray &bytes) { return DecodeGameText(bytes.constData(), int(bytes.size())); }
// Fills all length bytes of field, by DataCode: the text's bytes, then zeros. A
// text longer than the field is cut after the last character whose bytes fit
// whole (a GBK or Big5 pair, a UTF-8 sequence, a UTF-16 unit or surrogate pair),
// so a game never reads half a character with the next field.
void EncodeGameText(const QString &text, char *field, int length);
QString ToTraditionalChinese(const QString &text);
// Whether EncodeGameText keeps every character of text (a Big5 field: of its
// traditional form), the cut to a field's length aside; false with the first
// character it would lose (one the code page lacks, or a zero, which ends a
// text). U+FFFD, which decoding gives for bytes that are no character, counts
// as kept: it is stored as '?'.
bool GameTextHolds(const QString &text, QString *lost = nullptr);

QString DecodeTalkText(const TTalkStr &entry);
TTalkStr EncodeTalkText(const QString &text);

// Single places where a display or input conversion would be made; identity.
inline QString TextForDisplay(const QString &text) { return text; }
inline QString IniTextForDisplay(const QString &text) { return TextForDisplay(text); }
inline QString TextFromInput(const QString &text) { return text; }
