/*
 * Exercises the record-value layer from single byte fields up to whole records and files. Small
 * helpers build fields from hex text and layout lines from numbers; the tests then read or write
 * through borrowed views and compare the raw bytes, so width, sign and padding rules show
 * directly. Record tests turn a layout into a shape and check how values are placed, copied and
 * moved. Text results depend on the global DataCode, so the tests that change it call ResetGlobals
 * before and after. File tests work in temporary folders.
 */
#include "head/globals.h"
#include "head/rdata.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Builds a numeric field, type 0, that owns its bytes. Views taken from it point into those bytes,
// so the owner has to outlive them.
TRsinglevalue Number(const char *hexBytes)
{
    return TRsinglevalue{0, Hex(hexBytes)};
}

// Takes the read-only view; a writable view converts to it, so both kinds can be passed.
QByteArray HexOf(TRconstsingle value)
{
    return value.bytes().toHex();
}

// In the first line of a group, datanum is the number of repetitions and incnum the number of
// members. The group's further members come from the lines that follow, whose own counts may stay
// 0.
TRtermini Line(int16_t datanum, int16_t incnum, int16_t datalen, int16_t isstr = 0)
{
    TRtermini line;
    line.datanum = datanum;
    line.incnum = incnum;
    line.datalen = datalen;
    line.isstr = isstr;
    return line;
}

} // namespace

// Numbers are little-endian and signed, and are read from the widest of 1, 2, 4 or 8 bytes that
// fits the field. Five bytes 00 00 00 80 00 therefore use the first four and give INT32_MIN.
TEST(Rdata, ReadWidths)
{
    struct Case {
        const char *bytes;
        int64_t expected;
    } cases[] = {
        {"", 0},
        {"ff", -1},
        {"7f", 127},
        {"ffff", -1},
        {"34127f", 0x1234}, // the third byte is ignored
        {"ffffffff", -1},   // not 4294967295
        {"ffffffff7f7f7f", -1},
        {"0000008000", INT32_MIN},
        {"ffffffffffffffff", -1},
        {"0100000000000080ff", int64_t(0x8000000000000001ull)},
    };
    // The temporary owner lives until the end of the whole expression, so its view is still valid
    // while GetRdataInt reads it.
    for (const Case &c : cases)
        EXPECT_EQ(GetRdataInt(Number(c.bytes).view()), c.expected) << c.bytes;

    // The owner needs a name here because the view is kept and changed over several statements.
    TRsinglevalue ff = Number("ff");
    TRdatasingle negative = ff.view();
    // A negative length counts as no bytes, so the result is 0 although the view still has a byte
    // behind it.
    negative.datalen = -3;
    EXPECT_EQ(GetRdataInt(negative), 0);
}

// Writing uses the same widths as reading, drops the high bits and zeroes the bytes left over. For
// example 70000 is 0x11170, so two bytes keep 0x1170, stored as 70 11.
TEST(Rdata, WriteWidths)
{
    struct Case {
        int datalen;
        int64_t number;
        const char *expected;
    } cases[] = {
        {1, 0x1FF, "ff"},
        {2, 70000, "7011"}, // low 16 bits, no range error
        {3, -1, "ffff00"},
        {4, -2, "feffffff"},
        {6, -5, "fbffffff0000"},
        {7, 0x123456789, "89674523000000"},
        {8, -1, "ffffffffffffffff"},
        {10, int64_t(0x8000000000000001ull), "01000000000000800000"},
    };
    for (const Case &c : cases) {
        // The 0x5a filler proves that spare bytes are really cleared: with a zero filler, -1 in
        // three bytes would give ffff00 even if the third byte were never touched.
        TRsinglevalue v{0, QByteArray(c.datalen, '\x5a')};
        SetRdataInt(v.view(), c.number);
        EXPECT_EQ(v.bytes.toHex(), QByteArray(c.expected)) << c.datalen;
        EXPECT_EQ(v.view().datalen, c.datalen);
    }

    // A field without bytes ignores the write, yet still shows as the number 0 and not as an empty
    // text.
    TRsinglevalue empty;
    SetRdataInt(empty.view(), 5);
    EXPECT_TRUE(empty.bytes.isEmpty());
    EXPECT_EQ(RdataToText(empty.view()), QStringLiteral("0"));
}

// Decimal texts must fit a signed 32-bit value, while hex after $ or 0x may fill all 32 bits and
// wraps, so $FFFFFFFF is -1. Blanks and bare prefixes are refused.
TEST(Rdata, IntegerTexts)
{
    struct Case {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"+7", true, 7},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$ff", true, 255},
        {"0x10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"$100000000", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x", false, 0},
    };
    for (const Case &c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(QString::fromLatin1(c.text), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value);
        } else {
            // The same refusal has three forms: TryStrToInt returns false, StrToInt throws, and
            // StrToIntDef gives back the caller's default.
            EXPECT_THROW(StrToInt(QString::fromLatin1(c.text)), EConvertError) << c.text;
            EXPECT_EQ(StrToIntDef(QString::fromLatin1(c.text), -9), -9);
        }
    }
}

TEST(Rdata, SetTextErrorsLeaveTheValue)
{
    TRsinglevalue v = Number("01020304");
    // Caught by hand because both the message and the offending text carried by the exception are
    // checked.
    try {
        SetRdataText(v.view(), QStringLiteral("12a"));
        FAIL() << "no conversion error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'12a' is not a valid integer value"));
        EXPECT_EQ(e.text, QStringLiteral("12a"));
    }
    // The conversion has to finish before the first byte is written; otherwise a bad text would
    // damage the old value.
    EXPECT_EQ(v.bytes.toHex(), QByteArray("01020304"));

    // A member of 8 bytes or more receives a 32-bit value, sign-extended.
    TRsinglevalue wide = Number("0000000000000000");
    SetRdataText(wide.view(), QStringLiteral("-1"));
    EXPECT_EQ(wide.bytes.toHex(), QByteArray("ffffffffffffffff"));
    // $80000000 wraps to INT32_MIN first and is then widened, which is why the upper four bytes
    // become ff.
    SetRdataText(wide.view(), QStringLiteral("$80000000"));
    EXPECT_EQ(wide.bytes.toHex(), QByteArray("00000080ffffffff"));

    // Type 2 is neither number (0) nor text (1): writing leaves the bytes alone and reading gives
    // an empty string.
    TRsinglevalue neither{2, Hex("0102")};
    SetRdataText(neither.view(), QStringLiteral("7"));
    EXPECT_EQ(neither.bytes.toHex(), QByteArray("0102"));
    EXPECT_EQ(RdataToText(neither.view()), QString());

    TRsinglevalue emptyText{1, QByteArray()};
    // A text field of length zero has no room for even one character, so the text is dropped
    // without an error.
    SetRdataText(emptyText.view(), QStringLiteral("abc"));
    EXPECT_TRUE(emptyText.bytes.isEmpty());
    EXPECT_EQ(RdataToText(emptyText.view()), QString());
}

// Outside input is refused where it does not fit the member's width, read
// signed or unsigned; what fits is stored by the width rules, and a refusal
// leaves the bytes alone. A whole number in a spreadsheet's form (".0", an
// exponent) is read digit by digit: no double rounds it.
TEST(Rdata, ImportsTakeWhatTheWidthHoldsSignedOrUnsigned)
{
    // The accepted range runs from the signed minimum to the unsigned maximum of the bytes in use,
    // so one byte takes -128 to 255. A 3-byte field has the range of two bytes, and a field of no
    // bytes takes only 0.
    struct Case {
        int len;
        const char *text;
        const char *stored; // hex; nullptr: refused
    } cases[] = {
        {1, "-128", "80"},
        {1, "255", "ff"},
        {1, "256", nullptr},
        {1, "-129", nullptr},
        {1, "300", nullptr},
        {2, "-32768", "0080"},
        {2, "65535", "ffff"},
        {2, "70000", nullptr},
        {2, "-40000", nullptr},
        {2, "$FFFF", "ffff"},
        {3, "65535", "ffff00"},
        {3, "65536", nullptr},
        {4, "4294967295", "ffffffff"},
        {4, "-2147483648", "00000080"},
        {4, "4294967296", nullptr},
        {6, "-5", "fbffffff0000"},
        {6, "-2147483649", nullptr},
        {8, "-9223372036854775808", "0000000000000080"},
        {8, "1.5E+10", "00d6117e03000000"},
        {8, "9223372036854775808", nullptr},
        {8, "9007199254740993.0", "0100000000002000"},
        {8, "9.007199254740993E15", "0100000000002000"},
        {8, "1234567890123456789.0", "1581e97df4102211"},
        {8, "123456789012345678900E-2", "1581e97df4102211"},
        {8, "9223372036854775807.000", "ffffffffffffff7f"},
        {8, "-9.223372036854775808e+18", "0000000000000080"},
        {8, "9.223372036854775808E18", nullptr},
        {8, "1E+99999", nullptr},
        {2, "12.0", "0c00"},
        {2, " +12. ", "0c00"},
        {2, "100E-2", "0100"},
        {2, "-0.0E+99999", "0000"},
        {2, "15E-1", nullptr},
        {2, "1E", nullptr},
        {2, ".", nullptr},
        {2, "1.5", nullptr},
        {2, "12a", nullptr},
        {2, "", nullptr},
        {0, "0", ""},
        {0, "5", nullptr},
    };
    for (const Case &c : cases) {
        // Filled with 0x5a so that a refused import can be told from one that wrote zeros.
        TRsinglevalue v{0, QByteArray(c.len, '\x5a')};
        // An empty string means success; otherwise the result is the reason to show.
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so its exact bytes reveal any
        // rounding.
        const QString why = ImportRdataText(v.view(), QString::fromLatin1(c.text));
        EXPECT_EQ(why.isEmpty(), c.stored != nullptr) << c.len << " " << c.text << " " << why.toStdString();
        EXPECT_EQ(HexOf(v.view()), c.stored ? QByteArray(c.stored) : QByteArray(c.len, '\x5a').toHex())
            << c.len << " " << c.text;
    }
    TRsinglevalue two = Number("0000");
    EXPECT_EQ(ImportRdataText(two.view(), QStringLiteral("70000")),
              QStringLiteral("70000 超出 2 字节数值的范围（-32768～65535）"));
    // The editors keep the low bytes.
    SetRdataInt(two.view(), 70000);
    EXPECT_EQ(HexOf(two.view()), QByteArray("7011"));
}

// A text the game's encoding cannot hold is refused whole; the bytes after a
// text's zero and a traditional form come back only through the prior member.
TEST(Rdata, ImportedTextsMustFitTheEncodingAndUnchangedOnesKeepTheirBytes)
{
    ResetGlobals();
    // Code 0 stores 张 as the two bytes d5 c5.
    DataCode = 0;
    TRsinglevalue name{1, Hex("d5c50041420000")}; // "张", then bytes after its zero
    TRsinglevalue copy{1, QByteArray(7, '\0')};
    // The comparison stops at the zero byte, so the 41 42 behind it does not stop the field from
    // showing as 张.
    EXPECT_TRUE(RdataShowsAs(name.view(), QStringLiteral("张")));
    EXPECT_FALSE(RdataShowsAs(name.view(), QStringLiteral("张三")));
    // Copies all seven bytes, including those after the zero that a text round trip would lose.
    // The const view leaves the source read-only.
    EXPECT_TRUE(KeepRdataBytes(copy.view(), std::as_const(name).view()));
    EXPECT_EQ(copy.bytes, name.bytes);
    TRsinglevalue shorter{1, QByteArray(6, '\0')};
    // A destination of another length is refused and left untouched, since the bytes could not be
    // kept whole.
    EXPECT_FALSE(KeepRdataBytes(shorter.view(), std::as_const(name).view()));
    EXPECT_EQ(shorter.bytes, QByteArray(6, '\0'));

    const QString outside = QStringLiteral("张") + QString::fromUcs4(U"\U00020000");
    const QString why = ImportRdataText(copy.view(), outside);
    EXPECT_TRUE(why.contains(QStringLiteral("U+20000"))) << why.toStdString();
    EXPECT_EQ(copy.bytes, name.bytes);
    // A zero character inside the text would end it early when read back, so it is refused with a
    // reason.
    EXPECT_FALSE(
        ImportRdataText(copy.view(), QStringLiteral("a") + QChar(0) + QStringLiteral("b")).isEmpty());
    DataCode = 3;
    EXPECT_EQ(ImportRdataText(copy.view(), outside), QString());
    // Code 3 stores UTF-8: three bytes for 张 and four for U+20000 fill the field exactly, with no
    // room for a closing zero and none required.
    EXPECT_EQ(copy.bytes.toHex(), QByteArray("e5bca0f0a08080"));
    DataCode = 1; // 张 is stored as 張
    EXPECT_EQ(ImportRdataText(copy.view(), QStringLiteral("张")), QString());
    // The field has seven bytes, so the expected hex is cut to 14 digits.
    EXPECT_EQ(copy.bytes.toHex(), QByteArray("b169000000000000").left(14));
    ResetGlobals();
}

TEST(Rdata, TextMembersUseTheDataCode)
{
    ResetGlobals();
    DataCode = 0;
    // The 7f filler shows that the two bytes after the four-byte text are cleared and not left
    // over.
    TRsinglevalue name{1, QByteArray(6, '\x7f')};
    SetRdataText(name.view(), QStringLiteral("中文"));
    EXPECT_EQ(name.bytes.toHex(), QByteArray("d6d0cec40000"));
    EXPECT_EQ(RdataToText(name.view()), QStringLiteral("中文"));
    ResetGlobals();
}

// Value positions are given as group, repetition, member. This layout is one group repeated twice,
// with a 2-byte number and a 4-byte text in each repetition.
TEST(Rdata, AddRecordShapes)
{
    TRFile file;
    file.typenumber = 2;
    file.Rtype.resize(2);
    TRini layout;
    layout.Rterm = {Line(2, 2, 2), Line(0, 0, 4, 1)};

    AddRdata(file, 1, layout);
    ASSERT_EQ(file.Rtype[1].datanum, 1);
    ASSERT_EQ(file.Rtype[1].Rdata.size(), 1u);
    const TRdata &record = file.Rtype[1].Rdata[0];
    ASSERT_EQ(record.num(), 1);
    ASSERT_EQ(record.len(0), 2);
    ASSERT_EQ(record.incnum(0), 2);
    int total = 0;
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(record.value(0, r, 0).datatype, 0);
        EXPECT_EQ(record.value(0, r, 0).datalen, 2);
        EXPECT_EQ(record.value(0, r, 1).datatype, 1);
        EXPECT_EQ(record.value(0, r, 1).datalen, 4);
    }
    record.forEachValue([&](int, int, int, TRconstsingle v) {
        EXPECT_EQ(v.bytes(), QByteArray(v.datalen, '\0'));
        total += int(v.data.size());
    });
    // Two repetitions of 2 + 4 bytes make 12, and the sum over the visited values must agree with
    // the record's own size.
    EXPECT_EQ(total, 12);
    EXPECT_EQ(record.size(), 12);
    // Each index is tried one past its end: repetition 2 of two, group 1 of one, then member 2 of
    // two.
    EXPECT_FALSE(record.has(0, 2, 0));
    EXPECT_FALSE(record.has(1, 0, 0));
    EXPECT_FALSE(record.find(0, 0, 2).has_value());

    // Repetitions do not share bytes once one is written.
    SetRdataInt(file.Rtype[1].Rdata[0].value(0, 0, 0), 7);
    EXPECT_EQ(GetRdataInt(file.Rtype[1].Rdata[0].value(0, 1, 0)), 0);

    // A copy of a record of the same type survives the growth of the record array.
    for (int i = 0; i < 40; ++i)
        AddRdata(file, 1, layout, &file.Rtype[1].Rdata[0]);
    EXPECT_EQ(file.Rtype[1].datanum, 41);
    // The copied record lies inside the array that is growing, so its contents must be taken
    // before a reallocation can invalidate the pointer. The 7 written above shows they were.
    EXPECT_EQ(GetRdataInt(file.Rtype[1].Rdata[40].value(0, 0, 0)), 7);
    // Records of one layout share one shape.
    EXPECT_EQ(file.Rtype[1].Rdata[40].sharedShape(), file.Rtype[1].Rdata[0].sharedShape());

    // A negative count starts again from zero; a type that does not exist is left alone.
    file.Rtype[0].datanum = -4;
    AddRdata(file, 0, layout);
    EXPECT_EQ(file.Rtype[0].datanum, 1);
    EXPECT_EQ(file.Rtype[0].Rdata.size(), 1u);
    AddRdata(file, 2, layout);
    AddRdata(file, -1, layout);
    EXPECT_EQ(file.Rtype.size(), 2u);

    // A group whose members run past the last line keeps the members there are.
    TRini cut;
    // The second group asks for three repetitions of five members, but only its own line is left,
    // so it gets one member. That member's length of -2 is treated as 0.
    cut.Rterm = {Line(1, 1, 2), Line(3, 5, -2)};
    AddRdata(file, 0, cut);
    const TRdata &odd = file.Rtype[0].Rdata[1];
    ASSERT_EQ(odd.num(), 2);
    EXPECT_EQ(odd.len(1), 3);
    EXPECT_EQ(odd.incnum(1), 1);
    // A member of zero length still exists and can be addressed; it just holds no bytes.
    ASSERT_TRUE(odd.has(1, 2, 0));
    EXPECT_EQ(odd.value(1, 2, 0).datalen, 0);
}

TEST(Rdata, CopyReplacesEverything)
{
    auto shape = std::make_shared<TRshape>();
    // Arguments are the repetitions, then a type and length for each member. The length -1 becomes
    // 0, so the record is 2 bytes long.
    shape->AddGroup(1, {{0, 2}, {0, -1}});
    const QByteArray bytes = Hex("0102");
    TRdata source(shape, bytes.constData(), bytes.size());

    auto wide = std::make_shared<TRshape>();
    wide->AddGroup(9, {{1, 4}});
    wide->AddGroup(2, {{0, 2}});
    // The target starts with two groups and 9 * 4 + 2 * 2 = 40 bytes, so anything left from the
    // old shape would show after the copy.
    TRdata target(wide);
    CopyRdata(source, target);
    ASSERT_EQ(target.num(), 1);
    EXPECT_EQ(target.incnum(0), 2);
    EXPECT_EQ(HexOf(target.value(0, 0, 0)), QByteArray("0102"));
    EXPECT_EQ(target.value(0, 0, 1).datalen, 0);
    EXPECT_EQ(target.size(), 2);

    // Writing to the copy must not reach the source, so the two cannot share writable bytes.
    SetRdataInt(target.value(0, 0, 0), -1);
    EXPECT_EQ(HexOf(source.value(0, 0, 0)), QByteArray("0102"));

    // Copying a record onto itself must not clear it before its bytes are read.
    CopyRdata(target, target);
    EXPECT_EQ(HexOf(target.value(0, 0, 0)), QByteArray("ffff"));

    // A record moved away from is an empty record, not a broken one.
    TRdata moved = std::move(target);
    EXPECT_EQ(target.num(), 0); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(HexOf(moved.value(0, 0, 0)), QByteArray("ffff"));
}

TEST(Rdata, RecordFilledFromShortBytes)
{
    // Bytes missing at the end read as zero; the values lie where the shape puts them.
    auto shape = std::make_shared<TRshape>();
    shape->AddGroup(1, {{0, 1}});
    shape->AddGroup(2, {{0, 2}, {1, 3}});
    // One byte for the first group plus 2 * (2 + 3) for the second gives 11 bytes, and 1 + 2 * 2
    // gives five values. Values are packed without alignment gaps.
    EXPECT_EQ(shape->size(), 11);
    EXPECT_EQ(shape->values(), 5);
    const QByteArray bytes = Hex("0a0b0c");
    const TRdata record(shape, bytes.constData(), bytes.size());
    EXPECT_EQ(GetRdataInt(record.value(0, 0, 0)), 10);
    EXPECT_EQ(GetRdataInt(record.value(1, 0, 0)), 0x0c0b);
    EXPECT_EQ(HexOf(record.value(1, 1, 1)), QByteArray("000000"));
    // The second repetition of group 1 starts at 1 + 5 = 6, and its view points straight into the
    // record's buffer.
    EXPECT_EQ(record.bytes() + 6, record.value(1, 1, 0).data.data());
}

// Only a pointer is passed, so the caller must supply at least the eight signature bytes; the GIF
// sample is padded with zeros for that reason. A null pointer gives false.
TEST(Rdata, PngSignature)
{
    const QByteArray png = Hex("89504e470d0a1a0a0000000d");
    EXPECT_TRUE(IsPngSignature(png.constData()));
    QByteArray changed = png;
    changed[0] = '\x88';
    EXPECT_FALSE(IsPngSignature(changed.constData()));
    EXPECT_FALSE(IsPngSignature("GIF89a\0\0"));
    EXPECT_FALSE(IsPngSignature(nullptr));
}

TEST(Rdata, ReadAndWriteWholeFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("a.grp"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }
    // The shorter content replaces all ten old bytes, so the file has to be truncated and not just
    // overwritten from the start.
    EXPECT_TRUE(WriteFileBytes(existing, "abc"));
    EXPECT_EQ(ReadFileBytes(existing), QByteArray("abc"));
    EXPECT_TRUE(WriteFileBytes(existing, QByteArray()));
    EXPECT_EQ(QFile(existing).size(), 0);

    const QString missing = dir.filePath(QStringLiteral("missing.grp"));
    // Writing works only on a file that already exists; a missing one gives false and is not
    // created.
    EXPECT_FALSE(WriteFileBytes(missing, "abc"));
    EXPECT_FALSE(QFile::exists(missing));
    // A missing file reads as empty, just like a file of no bytes, so callers cannot tell the two
    // apart from the result.
    EXPECT_TRUE(ReadFileBytes(missing).isEmpty());
    EXPECT_FALSE(WriteFileBytes(dir.path(), "abc"));

    // Root ignores permission bits, so the read-only case can be tested only as an ordinary user.
    if (geteuid() != 0) {
        // A file that cannot be opened for writing is left as it was.
        const QString locked = dir.filePath(QStringLiteral("locked.grp"));
        {
            QFile f(locked);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        QFile::setPermissions(locked, QFile::ReadOwner);
        EXPECT_FALSE(WriteFileBytes(locked, "x"));
        EXPECT_EQ(ReadFileBytes(locked), QByteArray("keep"));
    }
}

TEST(Rdata, HashesAndVersion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("abc.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    // The digest is in upper-case hex, and the comparison is case-sensitive.
    EXPECT_EQ(FileMd5Hex(path), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    // Unlike ReadFileBytes, hashing a missing file throws, so it cannot be mistaken for the hash
    // of empty content.
    EXPECT_THROW(FileMd5Hex(dir.filePath(QStringLiteral("none"))), std::runtime_error);
    // The program's own hash changes with its contents, so only the length of 32 hex digits is
    // fixed.
    EXPECT_EQ(SelfMd5Hex().size(), 32);

    // Resolves the Linux link to the real path of the running test program, whose version must
    // match the build's version macros.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(GetFileVersionText(self),
              QString::asprintf("%d.%d.%d.%d", TARNIX_VERSION_MAJOR, TARNIX_VERSION_MINOR,
                                TARNIX_VERSION_PATCH, TARNIX_VERSION_TWEAK));
    // A file without version information and an empty path both give an empty string, not an
    // exception.
    EXPECT_EQ(GetFileVersionText(path), QString());
    EXPECT_EQ(GetFileVersionText(QString()), QString());
}
