/*
 * Turns record numbers into captions: the public functions choose a record type, Caption appends
 * the record's name to the number, and TrimAtZero cuts the result at a NUL.
 */
#include "events/captions.h"

#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"

namespace {

QString Caption(const TRtype *type, int32_t n)
{
    QString text = QString::number(n);
    if (type)
        if (const std::optional<TRconstsingle> name = RecordNameValue(*type, n))
            text += TextForDisplay(RdataToText(*name));
    return TrimAtZero(text);
}

} // namespace

QString VarParamText(int16_t i, int16_t flags, int16_t value)
{
    // An i outside the word's 16 bits counts as a bit that is not set.
    if (i >= 0 && i < 16 && (uint16_t(flags) >> i) & 1u)
        return QStringLiteral("[X") + QString::number(value) + QLatin1Char(']');
    return QString::number(value);
}

QString TrimAtZero(const QString &text)
{
    // Starting at position 1 keeps a leading NUL: the characters NUL, A, NUL give NUL, A.
    const qsizetype zero = text.indexOf(QChar(0), 1);
    return zero < 0 ? text : text.left(zero);
}

QString RItemCaption(int32_t t, int32_t n)
{
    const bool known = t >= 0 && t < BaseRFile.typenumber && size_t(t) < BaseRFile.Rtype.size();
    return Caption(known ? &BaseRFile.Rtype[size_t(t)] : nullptr, n);
}

QString WarItemCaption(int32_t n)
{
    return Caption(&BaseWFile.Wtype, n);
}
