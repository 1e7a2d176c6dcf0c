/*
 * Pins down, byte by byte, how text turns into stored bytes and back, from the raw code page
 * converters up to fixed-length game fields and dialogue entries. The field functions take their
 * encoding from the global DataCode and the dialogue functions from TalkCode, so a test sets the
 * global before it encodes or decodes. Expected bytes are written as hex, which keeps zero bytes
 * and half characters visible. The last test runs the converters in several threads at once, using
 * explicit code pages instead of those globals.
 */
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/codepage.h"

#include <QThread>

#include <string>

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Fills the field with 0x7f before encoding, so a byte that EncodeGameText leaves unwritten shows
// up in the comparison instead of passing for zero padding. DataCode must already be set.
QByteArray Encoded(const QString &text, int length)
{
    QByteArray field(length, '\x7f');
    EncodeGameText(text, field.data(), length);
    return field;
}

// DataCode and TalkCode outlive a test, so the globals are reset on both sides; otherwise the
// encoding chosen by one test would leak into the next.
class Codecs : public ::testing::Test {
  protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }
};

const QChar Replacement(0xFFFD);

} // namespace

TEST_F(Codecs, CodePagePrimitives)
{
    // WideToAnsiCP includes the terminating zero in its result, so even an empty string gives one
    // byte. EncodeCodePage, checked further down, adds none.
    EXPECT_EQ(WideToAnsiCP(QString(), 936), QByteArray(1, '\0'));
    EXPECT_EQ(WideToAnsiCP(QStringLiteral("中A"), 936).toHex(), QByteArray("d6d04100"));
    EXPECT_EQ(WideToAnsiCP(QStringLiteral("中"), 950).toHex(), QByteArray("a4a400"));
    EXPECT_EQ(WideToAnsiCP(QStringLiteral("中"), 65001).toHex(), QByteArray("e4b8ad00"));
    // Decoding stops at the first zero: ce c4 after it would be another character, but is dropped.
    EXPECT_EQ(AnsiToWideCP(Hex("d6d000cec4"), 936), QStringLiteral("中"));
    EXPECT_EQ(AnsiToWideCP(Hex("a4a4"), 950), QStringLiteral("中"));
    // In UTF-16 only a whole zero unit ends the text. The zero high byte of 41 00 does not, while
    // 00 00 does, so the C after it is lost.
    EXPECT_EQ(AnsiToWideCP(Hex("4100420000004300"), 1200), QStringLiteral("AB"));
    EXPECT_EQ(AnsiToWideCP(QByteArray(), 936), QString());

    // Bytes that are no character become U+FFFD; characters the page lacks become '?'.
    struct Case {
        // Only the bytes at fault are replaced. In 41 81 20 the lead byte 81 cannot pair with 20,
        // so 81 becomes U+FFFD and the space survives; 41 c3 28 does the same in UTF-8. A sequence
        // cut short, such as e4 b8, gives one U+FFFD and not one per byte.
        const char *bytes;
        int codepage;
        QString expected;
    } invalid[] = {
        {"418120", 936, QStringLiteral("A") + Replacement + QStringLiteral(" ")},
        {"ff", 936, QString(QChar(0xF8F5))}, // a character of the Windows table, not an error
        {"d6", 936, QString(Replacement)},
        {"d6d0ce", 936, QStringLiteral("中") + Replacement},
        {"a4", 950, QString(Replacement)},
        {"41c328", 65001, QStringLiteral("A") + Replacement + QStringLiteral("(")},
        {"e4b8", 65001, QString(Replacement)},
        {"41", 1200, QString(Replacement)},
    };
    for (const Case &c : invalid)
        EXPECT_EQ(DecodeCodePage(Hex(c.bytes), c.codepage), c.expected) << c.bytes << " " << c.codepage;

    EXPECT_EQ(EncodeCodePage(QStringLiteral("A한B"), 936), QByteArray("A?B"));
    EXPECT_EQ(EncodeCodePage(QStringLiteral("A한B"), 950), QByteArray("A?B"));
    EXPECT_EQ(EncodeCodePage(QString(QChar(0xD800)), 65001), QByteArray("?"));
    // The length is given because '?' is the unit 3F 00 here, and a plain literal would stop
    // before the zero byte.
    EXPECT_EQ(EncodeCodePage(QString(QChar(0xD800)), 1200), QByteArray("?\0", 2));
    EXPECT_EQ(EncodeCodePage(QStringLiteral("中"), 1200).toHex(), QByteArray("2d4e"));
}

TEST_F(Codecs, GbkFields)
{
    DataCode = 0;
    // The text ends at the first zero byte, whatever follows it.
    QByteArray field = Hex("d6d0") + QByteArray(18, '\0');
    EXPECT_EQ(DecodeGameText(field), QStringLiteral("中"));
    // Byte 2 is already the terminator, so garbage at byte 5 must not change the result.
    field[5] = 'x';
    EXPECT_EQ(DecodeGameText(field), QStringLiteral("中"));
    EXPECT_EQ(DecodeGameText(field.constData(), 0), QString());
    EXPECT_EQ(DecodeGameText(field.constData(), -1), QString());
    EXPECT_EQ(DecodeGameText(nullptr, 4), QString());
    // A field filled to its last byte has no terminator; its length alone ends the text.
    EXPECT_EQ(DecodeGameText(Hex("d6d0cec4")), QStringLiteral("中文"));

    const QString ten = QString(10, QChar(0x4E2D));
    // Ten characters of two bytes fill all 20 bytes, so no terminator is stored. The expression
    // for the expected value replaces all its zeros and comes to d6d0 ten times.
    EXPECT_EQ(Encoded(ten, 20), QByteArray().append(10 * 2, '\0').replace(0, 20, Hex("d6d0").repeated(10)));
    EXPECT_EQ(Encoded(ten + QStringLiteral("文"), 20), Hex("d6d0").repeated(10));
    EXPECT_EQ(Encoded(QStringLiteral("中"), 4).toHex(), QByteArray("d6d00000"));
    EXPECT_EQ(Encoded(QString(), 3).toHex(), QByteArray("000000"));
    // A simplified character stays simplified outside code 1.
    EXPECT_EQ(Encoded(QStringLiteral("汉"), 2).toHex(), QByteArray("baba"));

    // With length 0 not even a terminator may be written, so both filler bytes must survive.
    QByteArray untouched(2, '\x7f');
    EncodeGameText(QStringLiteral("中"), untouched.data(), 0);
    EXPECT_EQ(untouched.toHex(), QByteArray("7f7f"));
}

TEST_F(Codecs, Big5FieldsUseTraditionalForms)
{
    DataCode = 1;
    EXPECT_EQ(Encoded(QStringLiteral("汉"), 4).toHex(), QByteArray("ba7e0000")); // stored as 漢
    EXPECT_EQ(Encoded(QStringLiteral("漢"), 2).toHex(), QByteArray("ba7e"));
    EXPECT_EQ(Encoded(QStringLiteral("한A"), 3).toHex(), QByteArray("3f4100")); // no Big5 code
    EXPECT_EQ(DecodeGameText(Hex("ba7ea4a400ff")), QStringLiteral("漢中"));

    EXPECT_EQ(ToTraditionalChinese(QStringLiteral("汉语发展A1")), QStringLiteral("漢語發展A1"));
    EXPECT_EQ(ToTraditionalChinese(QStringLiteral("漢한")), QStringLiteral("漢한"));
    // An unpaired surrogate must pass through unchanged and must not keep the character after it
    // from being converted.
    const QString lone = QString(QChar(0xDC00)) + QStringLiteral("汉");
    EXPECT_EQ(ToTraditionalChinese(lone), QString(QChar(0xDC00)) + QStringLiteral("漢"));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(ToTraditionalChinese(emoji), emoji);
}

TEST_F(Codecs, Utf8AndUtf16Fields)
{
    DataCode = 3;
    EXPECT_EQ(Encoded(QStringLiteral("中"), 4).toHex(), QByteArray("e4b8ad00"));
    EXPECT_EQ(DecodeGameText(Hex("e4b8ad00e4")), QStringLiteral("中"));
    // The field ends inside a three-byte character, and the two bytes present read as a single
    // U+FFFD.
    EXPECT_EQ(DecodeGameText(Hex("e4b8")), QString(Replacement));

    // Codes 2, 4 and -1 must behave alike, as UTF-16LE: values without an encoding of their own
    // end up there too.
    for (int code : {2, 4, -1}) {
        DataCode = code;
        EXPECT_EQ(DecodeGameText(Hex("4100420043")), QStringLiteral("AB")) << code; // odd byte ignored
        // The first unit is zero, so the text is empty whatever follows.
        EXPECT_EQ(DecodeGameText(Hex("000041004200")), QString()) << code;
        EXPECT_EQ(DecodeGameText(Hex("41")), QString()) << code;
        EXPECT_EQ(DecodeGameText(Hex("2d4e00004100")), QStringLiteral("中")) << code;
        EXPECT_EQ(Encoded(QStringLiteral("中"), 4).toHex(), QByteArray("2d4e0000")) << code;
    }
    // Units are taken as they stand: an unpaired surrogate round-trips.
    DataCode = 2;
    const QString lone(QChar(0xD800));
    EXPECT_EQ(DecodeGameText(Encoded(lone, 2)), lone);
}

// A text longer than its field keeps only the characters whose bytes fit
// whole; the rest of the field is zero, and the field reads back as the
// characters kept, never with a replacement character for half of one.
TEST_F(Codecs, TextsLongerThanTheirFieldAreCutAfterAWholeCharacter)
{
    // Outside the basic plane: two UTF-16 units, and four bytes in UTF-8 as well as in UTF-16.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The field is checked twice, as raw bytes and as the text read back. For example, "A" plus
    // the emoji in code 2 with length 4 uses 2 bytes for the A; the 2 left cannot hold the 4-byte
    // pair, so they become zero and only "A" reads back. With length 5 there are 3 left, still too
    // few.
    struct Case {
        int code;
        QString text;
        int length;
        const char *bytes;
        QString kept;
    } cases[] = {
        // 15 bytes for 8 characters of 2: seven go in, and the field ends with a zero.
        {0, QStringLiteral("一二三四五六七八"), 15, "d2bbb6fec8fdcbc4cee5c1f9c6df00",
         QStringLiteral("一二三四五六七")},
        {0, QStringLiteral("中文"), 3, "d6d000", QStringLiteral("中")},
        {0, QStringLiteral("A中B"), 2, "4100", QStringLiteral("A")},
        {0, QStringLiteral("中A文"), 4, "d6d04100", QStringLiteral("中A")},
        {1, QStringLiteral("汉字"), 3, "ba7e00", QStringLiteral("漢")}, // its traditional form, cut
        {1, QStringLiteral("한中"), 2, "3f00", QStringLiteral("?")},    // '?' for what Big5 lacks
        {3, QStringLiteral("中文"), 5, "e4b8ad0000", QStringLiteral("中")},
        {3, QStringLiteral("中"), 2, "0000", QString()},
        {3, QStringLiteral("A") + emoji, 4, "41000000", QStringLiteral("A")},
        {3, QStringLiteral("é中"), 4, "c3a90000", QStringLiteral("é")},
        {2, QStringLiteral("AB"), 3, "410000", QStringLiteral("A")},
        {2, QStringLiteral("A") + emoji, 4, "41000000", QStringLiteral("A")}, // a pair is not split
        {2, QStringLiteral("A") + emoji, 5, "4100000000", QStringLiteral("A")},
        {2, emoji + QStringLiteral("B"), 4, "3dd800de", emoji},
        {4, QStringLiteral("A") + emoji, 4, "41000000", QStringLiteral("A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " code " + std::to_string(c.code));
        DataCode = c.code;
        const QByteArray field = Encoded(c.text, c.length);
        EXPECT_EQ(field.toHex(), QByteArray(c.bytes));
        EXPECT_EQ(DecodeGameText(field), c.kept);
    }
    // A lone high surrogate is a unit as it stands: it goes in when it fits.
    DataCode = 2;
    EXPECT_EQ(Encoded(QStringLiteral("A") + QChar(0xD800), 4).toHex(), QByteArray("410000d8"));
}

TEST_F(Codecs, TalkEntries)
{
    // An entry in a byte encoding carries a terminating zero that counts in len, so an empty text
    // has length 1. The UTF-16 entries have no terminator, and an empty one has length 0. Code 9
    // is handled like code 2.
    struct Case {
        int code;
        int emptyLen;
        const char *text;
        const char *bytes;
    } cases[] = {
        {0, 1, "汉", "baba00"}, {1, 1, "汉", "3f00"}, // no traditional mapping for dialogue texts
        {1, 1, "漢", "ba7e00"}, {3, 1, "汉", "e6b18900"}, {2, 0, "汉", "496c"}, {9, 0, "汉", "496c"},
    };
    for (const Case &c : cases) {
        TalkCode = c.code;
        const TTalkStr empty = EncodeTalkText(QString());
        EXPECT_EQ(empty.len, c.emptyLen) << c.code;
        EXPECT_EQ(empty.str, QByteArray(c.emptyLen, '\0')) << c.code;
        EXPECT_EQ(DecodeTalkText(empty), QString()) << c.code;
        const TTalkStr entry = EncodeTalkText(QString::fromUtf8(c.text));
        EXPECT_EQ(entry.str.toHex(), QByteArray(c.bytes)) << c.code;
        EXPECT_EQ(entry.len, entry.str.size());
        // 3f00 is a '?' put in for a character the page lacks, so the original text cannot come
        // back.
        if (QByteArray(c.bytes) != "3f00") {
            EXPECT_EQ(DecodeTalkText(entry), QString::fromUtf8(c.text)) << c.code;
        }
    }

    // A talk entry in UTF-8 reads like a record field in UTF-8.
    TalkCode = 3;
    DataCode = 3;
    const QByteArray bytes = Hex("e4b8ade69687");
    EXPECT_EQ(DecodeTalkText(TTalkStr{int32_t(bytes.size()), bytes}), DecodeGameText(bytes));

    // A length beyond the stored bytes reads only the bytes there are.
    for (int code : {0, 2}) {
        TalkCode = code;
        // The claimed 1000 bytes are cut to the 2 stored. In code 2 those bytes, 41 42, form the
        // single little-endian unit U+4241. A negative length reads as empty.
        EXPECT_EQ(DecodeTalkText(TTalkStr{1000, QByteArray("AB")}),
                  code == 0 ? QStringLiteral("AB") : QStringLiteral("\u4241"));
        EXPECT_EQ(DecodeTalkText(TTalkStr{-5, QByteArray("AB")}), QString());
    }
}

TEST_F(Codecs, ConvertersWorkOnEveryThread)
{
    QString results[4];
    QThread *threads[4];
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run; each thread then writes only its own slot of results. The array is captured by
        // reference and has to outlive the threads.
        threads[i] = QThread::create([&results, i] {
            QString text;
            for (int n = 0; n < 200; ++n)
                text =
                    DecodeCodePage(EncodeCodePage(SimplifiedToTraditional(QStringLiteral("汉语")), 950), 950);
            results[i] = text;
        });
        threads[i]->start();
    }
    for (QThread *t : threads) {
        // QThread::create leaves the thread to its caller. It must have finished before it is
        // deleted, and before its slot of results is read below.
        t->wait();
        delete t;
    }
    for (const QString &r : results)
        EXPECT_EQ(r, QStringLiteral("漢語"));
}
