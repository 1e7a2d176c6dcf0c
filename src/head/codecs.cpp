#include "head/codecs.h"

#include "head/globals.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>

namespace {

// The byte code page of an encoding setting, or 0 for UTF-16LE (every value but 0, 1 and 3).
int ByteCodePage(int32_t code)
{
    switch (code) {
    case 0:
        return CodePageGbk;
    case 1:
        return CodePageBig5;
    case 3:
        return CodePageUtf8;
    default:
        return 0;
    }
}

// Bytes up to the first zero byte inside the first length bytes.
QString DecodeUntilZero(const char *bytes, qsizetype length, int codepage)
{
    if (!bytes || length <= 0)
        return QString();
    const void *zero = std::memchr(bytes, 0, size_t(length));
    if (zero)
        length = static_cast<const char *>(zero) - bytes;
    return DecodeCodePage(bytes, length, codepage);
}

// The first length div 2 little-endian units, cut before the first zero unit;
// units are taken as they stand (an unpaired surrogate stays).
QString DecodeUnits(const char *bytes, qsizetype length)
{
    if (!bytes || length < 2)
        return QString();
    const qsizetype count = length / 2;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype n = 0;
    while (n < count && (b[2 * n] | b[2 * n + 1]) != 0)
        ++n;
    QString text(n, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return text;
}

// Bytes of the whole units of text that fit into capacity bytes, a surrogate
// pair counting as one character that goes in whole or not at all.
qsizetype WholeUnitBytes(const QString &text, qsizetype capacity)
{
    qsizetype units = std::min(text.size(), capacity / 2);
    if (units > 0 && units < text.size() && text[units - 1].isHighSurrogate() && text[units].isLowSurrogate())
        --units;
    return 2 * units;
}

void StoreUnits(const QString &text, char *out, qsizetype bytes)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < bytes; ++i) {
        const char16_t u = units[i / 2];
        out[i] = char((i & 1) ? (u >> 8) : (u & 0xFF));
    }
}

} // namespace

QString AnsiToWideCP(const QByteArray &bytes, int codepage)
{
    if (codepage == CodePageUtf16LE)
        return DecodeUnits(bytes.constData(), bytes.size());
    return DecodeUntilZero(bytes.constData(), bytes.size(), codepage);
}

QByteArray WideToAnsiCP(const QString &text, int codepage)
{
    QByteArray bytes = EncodeCodePage(text, codepage);
    bytes.append('\0');
    return bytes;
}

QString DecodeGameText(const char *bytes, int length)
{
    const int codepage = ByteCodePage(DataCode);
    if (codepage == 0)
        return DecodeUnits(bytes, length);
    return DecodeUntilZero(bytes, length, codepage);
}

void EncodeGameText(const QString &text, char *field, int length)
{
    if (!field || length <= 0)
        return;
    std::memset(field, 0, size_t(length));
    const int codepage = ByteCodePage(DataCode);
    // A text longer than the field is cut after its last character that fits whole.
    if (codepage == 0) {
        StoreUnits(text, field, WholeUnitBytes(text, length));
        return;
    }
    // The field is already zero, so the ending zero is there exactly when it fits.
    if (codepage == CodePageBig5)
        EncodeCodePageInto(ToTraditionalChinese(text), codepage, field, length);
    else
        EncodeCodePageInto(text, codepage, field, length);
}

QString ToTraditionalChinese(const QString &text)
{
    return SimplifiedToTraditional(text);
}

bool GameTextHolds(const QString &text, QString *lost)
{
    const int codepage = ByteCodePage(DataCode);
    const QString wanted = codepage == CodePageBig5 ? ToTraditionalChinese(text) : text;
    // U+FFFD stands for bytes that were no character when the text was read (a
    // lone lead byte, say); it goes back as the code page's '?' as it always did,
    // or a text read from such bytes could never be stored again.
    auto holds = [&](QStringView piece) {
        if (piece.contains(QChar(0)))
            return false;
        if (codepage == 0)
            return true;
        QString plain = piece.toString();
        plain.replace(QChar(0xFFFD), QLatin1Char('?'));
        return DecodeCodePage(EncodeCodePage(plain, codepage), codepage) == plain;
    };
    if (holds(wanted))
        return true;
    if (lost) {
        // The first character (a surrogate pair counts as one) that does not come back alone.
        for (qsizetype i = 0; i < wanted.size();) {
            const qsizetype n = wanted[i].isHighSurrogate() && i + 1 < wanted.size() ? 2 : 1;
            if (!holds(QStringView(wanted).mid(i, n))) {
                *lost = wanted.mid(i, n);
                break;
            }
            i += n;
        }
    }
    return false;
}

QString DecodeTalkText(const TTalkStr &entry)
{
    // A length beyond the bytes present (a damaged file) reads only what is there.
    const qsizetype length = std::min<qsizetype>(entry.len, entry.str.size());
    const int codepage = ByteCodePage(TalkCode);
    if (codepage == 0)
        return DecodeUnits(entry.str.constData(), length);
    return DecodeUntilZero(entry.str.constData(), length, codepage);
}

TTalkStr EncodeTalkText(const QString &text)
{
    TTalkStr entry;
    const int codepage = ByteCodePage(TalkCode);
    if (codepage == 0) {
        entry.str.resize(2 * text.size());
        StoreUnits(text, entry.str.data(), entry.str.size());
    } else {
        entry.str = WideToAnsiCP(text, codepage);
    }
    entry.len = int32_t(entry.str.size());
    return entry;
}
