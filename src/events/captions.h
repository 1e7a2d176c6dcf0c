// Short texts for numbers found in instruction words: an operand that may name
// a script variable, a text cut at its first NUL, and the captions of R records
// (save slot 0) and battles: the number followed directly by the name. They
// read the shared BaseRFile and BaseWFile, keep no state and change nothing; a
// number that names no record gives the number alone.
#pragma once

#include <QString>

#include <cstdint>

// "[X" + value + "]" when bit i of flags is set, else the value.
QString VarParamText(int16_t i, int16_t flags, int16_t value);
// The text cut before its first NUL after the first character.
QString TrimAtZero(const QString &text);
QString RItemCaption(int32_t t, int32_t n);
QString WarItemCaption(int32_t n);
