#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr int ConverterCount = 4;

int ConverterIndex(int codepage)
{
    switch (codepage) {
    case CodePageBig5:
        return 1;
    case CodePageUtf8:
        return 2;
    case CodePageUtf16LE:
        return 3;
    default:
        return 0;
    }
}

// ICU writes U+001A for some single invalid bytes by default; the game texts
// want the one replacement character whatever the cause.
void WriteReplacement(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                      UConverterCallbackReason reason, UErrorCode *err)
{
    if (reason > UCNV_IRREGULAR)
        return; // reset, close and clone need nothing
    static const UChar replacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

UConverter *OpenConverter(int index)
{
    static const char *const names[ConverterCount] = {"windows-936-2000", "windows-950-2000", "UTF-8",
                                                      "UTF-16LE"};
    UErrorCode err = U_ZERO_ERROR;
    UConverter *conv = ucnv_open(names[index], &err);
    if (U_FAILURE(err) || !conv)
        return nullptr;
    // UTF-16 has no one-byte character, so its '?' is the two-byte unit.
    if (index == 3)
        ucnv_setSubstChars(conv, "?\0", 2, &err);
    else
        ucnv_setSubstChars(conv, "?", 1, &err);
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, WriteReplacement, nullptr, nullptr, nullptr, &err);
    return conv;
}

// Converters are not safe to share between threads, and opening one costs far
// more than a conversion, so each thread keeps its own.
struct ThreadConverters {
    UConverter *conv[ConverterCount] = {};
    bool tried[ConverterCount] = {};
    UTransliterator *toTraditional = nullptr;
    bool triedTraditional = false;
    std::vector<char> scratch;

    ~ThreadConverters()
    {
        for (UConverter *c : conv)
            if (c)
                ucnv_close(c);
        if (toTraditional)
            utrans_close(toTraditional);
    }

    UConverter *get(int codepage)
    {
        const int i = ConverterIndex(codepage);
        if (!tried[i]) {
            tried[i] = true;
            conv[i] = OpenConverter(i);
        }
        return conv[i];
    }

    UTransliterator *traditional()
    {
        if (!triedTraditional) {
            triedTraditional = true;
            UErrorCode err = U_ZERO_ERROR;
            toTraditional = utrans_openU(u"Hans-Hant", -1, UTRANS_FORWARD, nullptr, 0, nullptr, &err);
            if (U_FAILURE(err))
                toTraditional = nullptr;
        }
        return toTraditional;
    }
};

ThreadConverters &Converters()
{
    thread_local ThreadConverters converters;
    return converters;
}

// The traditional form of each BMP character, filled on first use; 0 is "not
// asked yet". Every thread computes the same value, so racing writes agree.
std::atomic<char16_t> TraditionalOf[65536];

// Transliterates one code point (1 or 2 units); false when the result is not
// one code point of the same number of units.
bool TransliterateOne(UTransliterator *trans, const char16_t *units, int count, char16_t *out)
{
    UChar buffer[16];
    std::memcpy(buffer, units, sizeof(UChar) * count);
    int32_t textLength = count;
    int32_t limit = count;
    UErrorCode err = U_ZERO_ERROR;
    utrans_transUChars(trans, buffer, &textLength, 16, 0, &limit, &err);
    if (U_FAILURE(err) || textLength != count)
        return false;
    if (count == 2 && !(QChar::isHighSurrogate(buffer[0]) && QChar::isLowSurrogate(buffer[1])))
        return false;
    if (count == 1 && QChar::isSurrogate(buffer[0]))
        return false;
    std::memcpy(out, buffer, sizeof(UChar) * count);
    return true;
}

} // namespace

bool IsKnownCodePage(int codepage)
{
    return codepage == CodePageGbk || codepage == CodePageBig5 || codepage == CodePageUtf8 ||
           codepage == CodePageUtf16LE;
}

QString DecodeCodePage(const char *bytes, qsizetype length, int codepage)
{
    if (!bytes || length <= 0)
        return QString();
    UConverter *conv = Converters().get(codepage);
    if (!conv)
        return QString::fromLatin1(bytes, length);
    if (length > INT32_MAX - 2)
        return QString();
    // No code page here gives more UTF-16 units than bytes (one more for an odd UTF-16 tail).
    QString text(length + 1, Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()), bytes,
                              int32_t(length), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(n + 1);
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(conv, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()), bytes,
                          int32_t(length), &err);
    }
    if (U_FAILURE(err))
        return QString();
    text.truncate(n);
    return text;
}

namespace {

// Encodes text into this thread's scratch buffer and returns its byte count;
// the bytes stay valid until the next conversion on this thread.
qsizetype EncodeToScratch(QStringView text, int codepage, const char *&bytes)
{
    ThreadConverters &cache = Converters();
    bytes = cache.scratch.data();
    if (text.isEmpty())
        return 0;
    UConverter *conv = cache.get(codepage);
    if (!conv || text.size() > INT32_MAX / 8) {
        // Without a converter every unit becomes '?', never a wrong character.
        cache.scratch.assign(size_t(text.size()), '?');
        bytes = cache.scratch.data();
        return text.size();
    }
    const int32_t units = int32_t(text.size());
    const size_t needed = size_t(UCNV_GET_MAX_BYTES_FOR_STRING(units, ucnv_getMaxCharSize(conv)));
    if (cache.scratch.size() < needed)
        cache.scratch.resize(needed);
    bytes = cache.scratch.data();
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, cache.scratch.data(), int32_t(cache.scratch.size()),
                                      reinterpret_cast<const UChar *>(text.utf16()), units, &err);
    return U_FAILURE(err) ? 0 : n;
}

} // namespace

qsizetype WholeCharacterBytes(const char *bytes, qsizetype length, qsizetype capacity, int codepage)
{
    if (!bytes || length <= 0 || capacity <= 0)
        return 0;
    if (capacity >= length)
        return length;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    switch (ConverterIndex(codepage)) {
    case 2: { // UTF-8: a character's later bytes are 10xxxxxx
        qsizetype cut = capacity;
        while (cut > 0 && (b[cut] & 0xC0) == 0x80)
            --cut;
        return cut;
    }
    case 3: { // UTF-16LE: whole units, and a surrogate pair stays whole
        qsizetype cut = capacity & ~qsizetype(1);
        if (cut >= 2 && cut + 1 < length) {
            const char16_t before = char16_t(b[cut - 2] | (b[cut - 1] << 8));
            const char16_t after = char16_t(b[cut] | (b[cut + 1] << 8));
            if (QChar::isHighSurrogate(before) && QChar::isLowSurrogate(after))
                cut -= 2;
        }
        return cut;
    }
    default: { // 936 and 950: a lead byte 81-FE and its trail byte, else one byte
        qsizetype cut = 0;
        while (cut < length) {
            const qsizetype step = b[cut] >= 0x81 && b[cut] <= 0xFE ? 2 : 1;
            if (cut + step > capacity)
                break;
            cut += step;
        }
        return cut;
    }
    }
}

qsizetype EncodeCodePageInto(QStringView text, int codepage, char *out, qsizetype capacity)
{
    const char *bytes = nullptr;
    const qsizetype n = EncodeToScratch(text, codepage, bytes);
    if (out && capacity > 0 && n > 0)
        std::memcpy(out, bytes, size_t(WholeCharacterBytes(bytes, n, capacity, codepage)));
    return n;
}

QByteArray EncodeCodePage(QStringView text, int codepage)
{
    const char *bytes = nullptr;
    const qsizetype n = EncodeToScratch(text, codepage, bytes);
    return n > 0 ? QByteArray(bytes, n) : QByteArray();
}

QString SimplifiedToTraditional(QStringView text)
{
    QString result = text.toString();
    if (result.isEmpty())
        return result;
    UTransliterator *trans = nullptr;
    bool triedTrans = false;
    char16_t *units = reinterpret_cast<char16_t *>(result.data());
    const qsizetype size = result.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c < 0x80)
            continue;
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]);
        if (!pair) {
            char16_t mapped = TraditionalOf[c].load(std::memory_order_relaxed);
            if (mapped == 0) {
                if (!triedTrans) {
                    triedTrans = true;
                    trans = Converters().traditional();
                }
                if (!trans)
                    return result;
                if (QChar::isSurrogate(c) || !TransliterateOne(trans, &c, 1, &mapped))
                    mapped = c;
                TraditionalOf[c].store(mapped, std::memory_order_relaxed);
            }
            units[i] = mapped;
            continue;
        }
        // Characters beyond the BMP are rare in game texts; they go uncached.
        if (!triedTrans) {
            triedTrans = true;
            trans = Converters().traditional();
        }
        if (!trans)
            return result;
        char16_t mapped[2];
        if (TransliterateOne(trans, units + i, 2, mapped)) {
            units[i] = mapped[0];
            units[i + 1] = mapped[1];
        }
        ++i;
    }
    return result;
}
