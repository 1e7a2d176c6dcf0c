/*
 * Turns the raw bytes of game records into numbers and texts and back. RShapeOf builds a TRshape
 * of groups, members and offsets from layout lines, and a TRdata pairs such a shared shape with
 * one byte buffer of exactly its size. Single members then go through the Get, Set and text
 * functions, while the Import functions check outside input first and return an error text, empty
 * on success. Helpers for reading, writing and hashing whole files stand at the end.
 */
#include "head/rdata.h"

#include "head/codecs.h"
#include "platform/fileread.h"
#include "platform/safewrite.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

// ---- integer texts ----

EConvertError::EConvertError(const QString &text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()),
      text(text)
{
}

// The constructor stored the text as UTF-8 through toStdString, so it is decoded the same way
// here.
QString EConvertError::message() const
{
    return QString::fromUtf8(what());
}

namespace {

// Reads a decimal or '$'/"0x" hexadecimal text as an integer of `bits` bits (32 or 64) and
// returns its bit pattern. Hexadecimal may fill all bits ($FFFFFFFF is -1 at 32 bits);
// decimal must fit the signed range.
bool ParseIntText(const QString &text, unsigned bits, uint64_t &pattern)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < size && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < size && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Empty text, a lone sign and a bare "$" or "0x" all end here, since no digit is left.
    if (i >= size)
        return false;
    const uint64_t signBit = uint64_t(1) << (bits - 1);
    // For 32 bits this gives 0xFFFFFFFF for hexadecimal, 2147483647 for decimal and 2147483648
    // after a minus. Building the hexadecimal limit from signBit avoids a shift by 64, which is
    // undefined.
    const uint64_t limit = hex ? (signBit - 1) * 2 + 1 : (negative ? signBit : signBit - 1);
    const unsigned base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    for (; i < size; ++i) {
        const char16_t c = text[i].unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Tested before multiplying, so magnitude cannot wrap. With limit 2147483647 and magnitude
        // 214748364, the digit 7 still passes, but 8 gives (limit - 8) / 10 = 214748363 and is
        // refused.
        if (magnitude > (limit - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    pattern = negative ? 0 - magnitude : magnitude;
    return true;
}

} // namespace

// On failure value stays untouched.
bool TryStrToInt(const QString &text, int32_t &value)
{
    uint64_t pattern = 0;
    if (!ParseIntText(text, 32, pattern))
        return false;
    // The pattern of a negative number fills 64 bits; its low 32 bits are the same number, so "-5"
    // gives 0xFFFFFFFB, which is -5.
    value = int32_t(uint32_t(pattern));
    return true;
}

bool TryStrToInt64(const QString &text, int64_t &value)
{
    uint64_t pattern = 0;
    if (!ParseIntText(text, 64, pattern))
        return false;
    value = int64_t(pattern);
    return true;
}

int32_t StrToInt(const QString &text)
{
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(text);
    return value;
}

int32_t StrToIntDef(const QString &text, int32_t def)
{
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

// ---- one stored value ----

namespace {

// Bytes that a number of datalen bytes is read from and written to.
int NumberWidth(int32_t datalen)
{
    // Rounds the length down to 8, 4, 2 or 1, so 3 bytes hold a 2-byte number and 7 bytes a 4-byte
    // one. Lengths of zero or less would give 1, so callers deal with them first.
    if (datalen >= 8)
        return 8;
    if (datalen >= 4)
        return 4;
    if (datalen >= 2)
        return 2;
    return 1;
}

} // namespace

int64_t GetRdataInt(TRconstsingle value)
{
    if (value.datalen <= 0)
        return 0;
    const int width = NumberWidth(value.datalen);
    // A value whose bytes fall short of its length reads the missing bytes as zero.
    const int present = int(std::min<size_t>(size_t(width), value.data.size()));
    const auto *b = reinterpret_cast<const unsigned char *>(value.data.data());
    // Shortcut for a complete 8-byte value; memcpy is used because the bytes need not be aligned
    // for a uint64_t.
    if (present == 8) {
        uint64_t bits;
        std::memcpy(&bits, b, 8); // the build targets little-endian machines only
        return int64_t(bits);
    }
    uint64_t bits = 0;
    for (int i = 0; i < present; ++i)
        bits |= uint64_t(b[i]) << (8 * i);
    // The cast to the signed type of that width extends the sign: the single byte FF reads as -1.
    // If only one byte of a 2-byte number is present, FF reads as 255, because the missing high
    // byte is zero.
    switch (width) {
    case 1:
        return int8_t(uint8_t(bits));
    case 2:
        return int16_t(uint16_t(bits));
    case 4:
        return int32_t(uint32_t(bits));
    default:
        return int64_t(bits);
    }
}

// Keeps only the low bytes of a number that is too large and reports nothing; ImportRdataInt
// checks the range beforehand.
void SetRdataInt(TRdatasingle value, int64_t number)
{
    if (value.datalen <= 0)
        return;
    const size_t length = std::min<size_t>(size_t(value.datalen), value.data.size());
    if (length == 0)
        return;
    const size_t width = size_t(NumberWidth(value.datalen));
    unsigned char *b = reinterpret_cast<unsigned char *>(value.data.data());
    const uint64_t bits = uint64_t(number);
    // Bytes past the number's width are cleared: with datalen 3, the number 0x1234 is stored as 34
    // 12 00, and -1 as FF FF 00.
    for (size_t i = 0; i < length; ++i)
        b[i] = i < width ? uint8_t(bits >> (8 * i)) : 0;
}

QString RdataToText(TRconstsingle value)
{
    switch (value.datatype) {
    case 0:
        return QString::number(GetRdataInt(value));
    case 1:
        if (value.datalen <= 0)
            return QString();
        return DecodeGameText(value.data.data(),
                              int(std::min<size_t>(size_t(value.datalen), value.data.size())));
    default:
        return QString();
    }
}

// A number text that does not parse raises EConvertError, and a text too long for the member is
// cut by EncodeGameText.
void SetRdataText(TRdatasingle value, const QString &text)
{
    if (value.datatype == 0) {
        SetRdataInt(value, StrToInt(text)); // throws before anything changes
    } else if (value.datatype == 1 && value.datalen > 0) {
        const int length = int(std::min<size_t>(size_t(value.datalen), value.data.size()));
        if (length > 0)
            EncodeGameText(text, value.data.data(), length);
    }
}

// ---- outside input ----

bool RdataIntFits(int32_t datalen, int64_t value)
{
    if (datalen <= 0)
        return value == 0;
    const int width = NumberWidth(datalen);
    // All int64_t values fit, and the shift by 64 that the formula below would need is undefined.
    if (width == 8)
        return true;
    const int bits = 8 * width;
    // Accepts the signed and the unsigned range together, for one byte -128 to 255. The bytes do
    // not record which was meant: 200 is stored as C8 and reads back as -56.
    return value >= -(int64_t(1) << (bits - 1)) && value <= (int64_t(1) << bits) - 1;
}

namespace {

// A whole number in a spreadsheet's decimal form ("12.0", "1.5E+10",
// "9.007199254740993E15"), read digit by digit, so no double rounds it:
// blanks around it, a sign, digits with a point among or after them, and an
// exponent. False when the text has another form, is no whole number or
// passes 64 bits.
bool ParseDecimalInteger(const QString &text, int64_t &value)
{
    const QString t = text.trimmed();
    const qsizetype size = t.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < size && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    // The significant digits without leading zeros, and how many of them stand
    // after the point.
    QByteArray digits;
    int64_t after = 0;
    bool point = false, any = false;
    for (; i < size; ++i) {
        const char16_t c = t[i].unicode();
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            break;
        any = true;
        // Leading zeros are dropped here but still counted in after, so "0.05" gives the digits
        // "5" with after 2.
        if (!digits.isEmpty() || c != u'0')
            digits.append(char(c));
        if (point)
            ++after;
    }
    if (!any)
        return false;
    int64_t exponent = 0;
    if (i < size && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool minus = false;
        if (i < size && (t[i] == u'-' || t[i] == u'+'))
            minus = t[i++] == u'-';
        if (i >= size)
            return false;
        for (; i < size; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            // Stops growing after six digits, so a long exponent cannot overflow; such a size is
            // far beyond 64 bits anyway.
            if (exponent < 100000)
                exponent = exponent * 10 + (c - u'0');
        }
        if (minus)
            exponent = -exponent;
    }
    // Anything left over, such as a unit or a second point, makes the text no number.
    if (i != size)
        return false;
    // Zero is settled here whatever its exponent, so "0E99" is 0; below, the first digit is known
    // not to be zero.
    if (digits.isEmpty()) {
        value = 0;
        return true;
    }
    // digits x 10^scale, where the digits after the point count against the exponent.
    int64_t scale = exponent - after;
    // Digits that stand after the point must all be zeros.
    while (scale < 0 && !digits.isEmpty()) {
        // "12.0" starts as digits 120 with scale -1; chopping one zero leaves 12 with scale 0.
        // "1.5" meets the 5 and is refused.
        if (digits.back() != '0')
            return false;
        digits.chop(1);
        ++scale;
    }
    // The largest 64-bit values have 19 digits. This check also keeps the next line from appending
    // a huge run of zeros.
    if (digits.size() + scale > 19)
        return false;
    // "1.5E+10" has digits 15 and scale 10 - 1 = 9, which becomes 15000000000.
    digits.append(QByteArray(qsizetype(scale), '0'));
    // The negative side reaches one further, to 2^63.
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    for (const char c : digits) {
        const unsigned digit = unsigned(c - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

} // namespace

// The first parser takes plain and hexadecimal integers, so "$10" is 16; only what it refuses,
// such as "12.0", is tried as a spreadsheet number.
bool ParseImportInteger(const QString &text, int64_t &value)
{
    return TryStrToInt64(text, value) || ParseDecimalInteger(text, value);
}

QString RdataRangeText(int32_t datalen)
{
    if (datalen <= 0)
        return QStringLiteral("无法存入 0 字节的数值（只能是 0）");
    const int bits = 8 * NumberWidth(datalen);
    // The 64-bit limits come from numeric_limits, because the shift cannot produce them. A 2-byte
    // member shows -32768 to 65535, the range RdataIntFits accepts.
    const QString high = bits == 64 ? QString::number(std::numeric_limits<int64_t>::max())
                                    : QString::number((int64_t(1) << bits) - 1);
    return QStringLiteral("超出 %1 字节数值的范围（%2～%3）")
        .arg(datalen)
        .arg(bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (bits - 1)))
        .arg(high);
}

QString ImportRdataInt(TRdatasingle member, int64_t value)
{
    if (!RdataIntFits(member.datalen, value))
        return QString::number(value) + QLatin1Char(' ') + RdataRangeText(member.datalen);
    SetRdataInt(member, value);
    return QString();
}

QString ImportRdataText(TRdatasingle member, const QString &text)
{
    if (member.datatype == 0) {
        if (text.isEmpty())
            return QStringLiteral("没有数值");
        int64_t value = 0;
        if (!ParseImportInteger(text, value))
            return QStringLiteral("“%1”不是整数").arg(text);
        return ImportRdataInt(member, value);
    }
    if (member.datatype == 1 && member.datalen > 0) {
        QString lost;
        // Checked before storing, so a refused text leaves the member as it was. Length is not
        // checked: a text that is too long is cut without a message.
        if (!GameTextHolds(text, &lost)) {
            // A zero character would be invisible in the message, so it is spelled out.
            const QString shown = lost == QString(QChar(0)) ? QStringLiteral("\\0") : lost;
            return QStringLiteral("“%1”含有游戏文字编码无法保存的字符“%2”（U+%3）")
                .arg(text, shown)
                .arg(QString::number(lost.toUcs4().value(0), 16).toUpper(), 4, QLatin1Char('0'));
        }
        SetRdataText(member, text);
    }
    return QString();
}

// Tells whether an imported text still means what the prior value holds. Numbers are compared by
// value, so "12.0" matches a stored 12, and text is compared exactly as RdataToText shows it.
bool RdataShowsAs(TRconstsingle prior, const QString &text)
{
    if (prior.datatype == 1)
        return text == RdataToText(prior);
    int64_t value = 0;
    return ParseImportInteger(text, value) && value == GetRdataInt(prior);
}

// Copies the raw bytes instead of encoding again, which preserves what decoding drops, such as
// bytes after a text's first zero. Returns false and changes nothing unless type, length and byte
// count all agree.
bool KeepRdataBytes(TRdatasingle member, std::optional<TRconstsingle> prior)
{
    if (!prior || prior->datatype != member.datatype || prior->datalen != member.datalen ||
        prior->data.size() != member.data.size())
        return false;
    std::copy(prior->data.begin(), prior->data.end(), member.data.begin());
    return true;
}

// ---- records ----

void TRshape::AddGroup(int len, const std::vector<Member> &members)
{
    // Offsets of members count from the start of one repetition, the group's offset from the start
    // of the record. Members of 2 and 10 bytes with len 3 get offsets 0 and 2 and width 12, and
    // size_ grows by 36.
    Group group;
    group.len = int16_t(std::max(0, len));
    group.incnum = int16_t(members.size());
    group.first = int32_t(members_.size());
    group.offset = size_;
    for (const Member &m : members) {
        Member member = m;
        member.datalen = std::max<int32_t>(0, m.datalen);
        member.offset = int32_t(group.width);
        group.width += member.datalen;
        members_.push_back(member);
    }
    size_ += int64_t(group.len) * group.width;
    values_ += int64_t(group.len) * group.incnum;
    groups_.push_back(group);
}

namespace {

// One shared shape without groups stands in for a missing one, so the code can use shape_ without
// testing for null.
const std::shared_ptr<const TRshape> &EmptyShape()
{
    static const std::shared_ptr<const TRshape> empty = std::make_shared<const TRshape>();
    return empty;
}

} // namespace

TRdata::TRdata() : shape_(EmptyShape()) {}

// The buffer's size is read from shape_, which therefore has to be declared before bytes_ in the
// class.
TRdata::TRdata(std::shared_ptr<const TRshape> shape)
    : shape_(shape ? std::move(shape) : EmptyShape()), bytes_(size_t(shape_->size()), '\0')
{
}

TRdata::TRdata(std::shared_ptr<const TRshape> shape, const char *bytes, int64_t count)
    : shape_(shape ? std::move(shape) : EmptyShape())
{
    const int64_t size = shape_->size();
    // Surplus input is ignored and a short or null input is filled up with zeros, so the buffer
    // matches the shape in each case.
    const int64_t have = bytes ? std::clamp<int64_t>(count, 0, size) : 0;
    bytes_.reserve(size_t(size));
    bytes_.assign(bytes, bytes + have);
    bytes_.resize(size_t(size), '\0');
}

// The source is left with the empty shape and no bytes, so shape and buffer still agree there.
// Being noexcept lets std::vector move records when it grows.
TRdata::TRdata(TRdata &&other) noexcept
    : shape_(std::exchange(other.shape_, EmptyShape())), bytes_(std::move(other.bytes_))
{
    other.bytes_.clear();
}

TRdata &TRdata::operator=(TRdata &&other) noexcept
{
    // Without this test a self-move would end by clearing its own bytes.
    if (this != &other) {
        shape_ = std::exchange(other.shape_, EmptyShape());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void CopyRdata(const TRdata &source, TRdata &target)
{
    target = source;
}

size_t GroupMemberLines(const std::vector<TRtermini> &lines, size_t j)
{
    if (j >= lines.size())
        return 0;
    // Limits the count to the lines that exist: with 10 lines, j = 8 and incnum 5, the result is
    // 2.
    return std::min<size_t>(size_t(std::max<int16_t>(0, lines[j].incnum)), lines.size() - j);
}

std::shared_ptr<const TRshape> RShapeOf(const TRini &layout)
{
    auto shape = std::make_shared<TRshape>();
    const std::vector<TRtermini> &lines = layout.Rterm;
    std::vector<TRshape::Member> members;
    for (size_t j = 0; j < lines.size(); ++j) {
        const TRtermini &open = lines[j];
        // The loop also visits the member lines of a group; a line opens a group of its own only
        // if its datanum is positive.
        if (open.datanum <= 0)
            continue;
        const size_t count = GroupMemberLines(lines, j);
        members.clear();
        // Starts at 0 because the opening line is itself the first member.
        for (size_t m = 0; m < count; ++m) {
            TRshape::Member member;
            member.datatype = lines[j + m].isstr;
            member.datalen = std::max<int16_t>(0, lines[j + m].datalen);
            members.push_back(member);
        }
        shape->AddGroup(open.datanum, members);
    }
    return shape;
}

std::optional<TRconstsingle> RecordNameValue(const TRtype &type, int64_t n)
{
    // Both datanum and the vector's size are tested, since the two can differ.
    if (n < 0 || n >= type.datanum || size_t(n) >= type.Rdata.size() || type.namepos < 0)
        return std::nullopt;
    return type.Rdata[size_t(n)].find(type.namepos, 0, 0);
}

void AddRdata(TRFile &file, int t, const TRini &layout, const TRdata *source)
{
    if (t < 0 || size_t(t) >= file.Rtype.size())
        return;
    // The source may be a record of this very type, which the growth below can move.
    TRdata record;
    if (source) {
        record = *source;
    } else {
        std::shared_ptr<const TRshape> shape = RShapeOf(layout);
        const std::vector<TRdata> &records = file.Rtype[size_t(t)].Rdata;
        // An equal shape is taken from the last record, so records share one object instead of
        // each holding its own.
        if (!records.empty() && records.back().shape() == *shape)
            shape = records.back().sharedShape();
        record = TRdata(std::move(shape));
    }
    TRtype &type = file.Rtype[size_t(t)];
    type.datanum = std::max<int32_t>(0, type.datanum) + 1;
    // Brings the vector in line with the count first, dropping surplus records or adding empty
    // ones. With datanum 3 and two records present, it is resized to 3 and the new record lands at
    // index 3.
    type.Rdata.resize(size_t(type.datanum) - 1);
    type.Rdata.push_back(std::move(record));
}

// ---- files ----

bool IsPngSignature(const char *bytes)
{
    // The caller must supply at least 8 readable bytes.
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes && std::memcmp(bytes, signature, sizeof signature) == 0;
}

QByteArray ReadFileBytes(const QString &path)
{
    QByteArray bytes;
    QString why;
    // The reason for a failure is dropped, so the result alone does not tell a caller that the
    // read failed.
    ReadFileToEnd(path, bytes, why);
    return bytes;
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // Only an existing, writable file is replaced; a new one is never created here.
    if (path.isEmpty() || !info.isFile() || !info.isWritable())
        return false;
    return bool(SafeWriteFile(path, bytes));
}

QString ProgramFilePath()
{
    // applicationFilePath needs an application object; without one, the Linux link to the running
    // program is resolved instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString FileMd5Hex(const QString &path)
{
    QFile file(path);
    if (QString why; !OpenFileToRead(file, why))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, why).toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Hashes straight from the open file, so its whole content is not held in memory.
    if (!hash.addData(&file))
        throw std::runtime_error(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()).toStdString());
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

QString SelfMd5Hex()
{
    return FileMd5Hex(ProgramFilePath());
}

QString GetFileVersionText(const QString &path)
{
    // Linux programs carry no version block; the program's own file has the version it was built with.
    if (path.isEmpty())
        return QString();
    const QString own = QFileInfo(ProgramFilePath()).canonicalFilePath();
    const QString asked = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has an empty canonical form, so an empty own path must not count
    // as a match. Canonical forms also make a symbolic link to the program match.
    if (own.isEmpty() || asked != own)
        return QString();
    return QString::asprintf("%d.%d.%d.%d", TARNIX_VERSION_MAJOR, TARNIX_VERSION_MINOR, TARNIX_VERSION_PATCH,
                             TARNIX_VERSION_TWEAK);
}
