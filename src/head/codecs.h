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
// Fills all length bytes of field, by DataCode.
void EncodeGameText(const QString &text, char *field, int length);
QString ToTraditionalChinese(const QString &text);

QString DecodeTalkText(const TTalkStr &entry);
TTalkStr EncodeTalkText(const QString &text);

// Single places where a display or input conversion would be made; identity.
inline QString TextForDisplay(const QString &text) { return text; }
inline QString IniTextForDisplay(const QString &text) { return TextForDisplay(text); }
inline QString TextFromInput(const QString &text) { return text; }
