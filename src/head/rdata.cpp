#include "head/rdata.h"

#include "head/codecs.h"
#include "platform/safewrite.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>

// ---- integer texts ----

EConvertError::EConvertError(const QString &text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()),
      text(text)
{
}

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
    if (i >= size)
        return false;
    const uint64_t signBit = uint64_t(1) << (bits - 1);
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
        if (magnitude > (limit - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    pattern = negative ? 0 - magnitude : magnitude;
    return true;
}

} // namespace

bool TryStrToInt(const QString &text, int32_t &value)
{
    uint64_t pattern = 0;
    if (!ParseIntText(text, 32, pattern))
        return false;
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
    if (datalen >= 8)
        return 8;
    if (datalen >= 4)
        return 4;
    if (datalen >= 2)
        return 2;
    return 1;
}

} // namespace

int64_t GetRdataInt(const TRdatasingle &value)
{
    if (value.datalen <= 0)
        return 0;
    const int width = NumberWidth(value.datalen);
    // A value whose bytes fall short of its length reads the missing bytes as zero.
    const int present = int(std::min<qsizetype>(width, value.data.size()));
    const auto *b = reinterpret_cast<const unsigned char *>(value.data.constData());
    uint64_t bits = 0;
    for (int i = 0; i < present; ++i)
        bits |= uint64_t(b[i]) << (8 * i);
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

void SetRdataInt(TRdatasingle &value, int64_t number)
{
    if (value.datalen <= 0)
        return;
    const qsizetype length = std::min<qsizetype>(value.datalen, value.data.size());
    if (length <= 0)
        return;
    const int width = NumberWidth(value.datalen);
    unsigned char *b = reinterpret_cast<unsigned char *>(value.data.data());
    const uint64_t bits = uint64_t(number);
    for (qsizetype i = 0; i < length; ++i)
        b[i] = i < width ? uint8_t(bits >> (8 * i)) : 0;
}

QString RdataToText(const TRdatasingle &value)
{
    switch (value.datatype) {
    case 0:
        return QString::number(GetRdataInt(value));
    case 1:
        if (value.datalen <= 0)
            return QString();
        return DecodeGameText(value.data.constData(),
                              int(std::min<qsizetype>(value.datalen, value.data.size())));
    default:
        return QString();
    }
}

void SetRdataText(TRdatasingle &value, const QString &text)
{
    if (value.datatype == 0) {
        SetRdataInt(value, StrToInt(text)); // throws before anything changes
    } else if (value.datatype == 1 && value.datalen > 0) {
        const int length = int(std::min<qsizetype>(value.datalen, value.data.size()));
        if (length > 0)
            EncodeGameText(text, value.data.data(), length);
    }
}

// ---- records ----

namespace {

// A deep copy that sizes every array from the source's arrays, so the copy's
// counts always match its arrays.
TRdata CopiedRecord(const TRdata &source)
{
    TRdata copy;
    copy.Rdataline.resize(source.Rdataline.size());
    copy.num = int16_t(copy.Rdataline.size());
    for (size_t g = 0; g < source.Rdataline.size(); ++g) {
        const TRdataline &from = source.Rdataline[g];
        TRdataline &to = copy.Rdataline[g];
        to.Rarray.resize(from.Rarray.size());
        to.len = int16_t(to.Rarray.size());
        for (size_t r = 0; r < from.Rarray.size(); ++r) {
            const TRarray &fromRep = from.Rarray[r];
            TRarray &toRep = to.Rarray[r];
            toRep.dataarray.resize(fromRep.dataarray.size());
            toRep.incnum = int16_t(toRep.dataarray.size());
            for (size_t m = 0; m < fromRep.dataarray.size(); ++m) {
                const TRdatasingle &fromValue = fromRep.dataarray[m];
                TRdatasingle &toValue = toRep.dataarray[m];
                toValue.datatype = fromValue.datatype;
                toValue.datalen = std::max<int32_t>(0, fromValue.datalen);
                // Exactly datalen bytes; bytes the source lacks are zero.
                toValue.data = fromValue.data.left(toValue.datalen);
                if (toValue.data.size() < toValue.datalen)
                    toValue.data.append(toValue.datalen - toValue.data.size(), '\0');
            }
        }
    }
    return copy;
}

} // namespace

void CopyRdata(const TRdata &source, TRdata &target)
{
    target = CopiedRecord(source);
}

size_t GroupMemberLines(const std::vector<TRtermini> &lines, size_t j)
{
    if (j >= lines.size())
        return 0;
    return std::min<size_t>(size_t(std::max<int16_t>(0, lines[j].incnum)), lines.size() - j);
}

void AddRdata(TRFile &file, int t, const TRini &layout, const TRdata *source)
{
    if (t < 0 || size_t(t) >= file.Rtype.size())
        return;
    // The source may be a record of this very type, which the growth below can move.
    TRdata copy;
    if (source)
        copy = CopiedRecord(*source);

    TRtype &type = file.Rtype[size_t(t)];
    type.datanum = std::max<int32_t>(0, type.datanum) + 1;
    type.Rdata.resize(size_t(type.datanum));
    TRdata &record = type.Rdata.back();
    if (source) {
        record = std::move(copy);
        return;
    }

    const std::vector<TRtermini> &lines = layout.Rterm;
    record = TRdata();
    for (size_t j = 0; j < lines.size(); ++j) {
        const TRtermini &open = lines[j];
        if (open.datanum <= 0)
            continue;
        TRdataline group;
        group.len = open.datanum;
        const size_t members = GroupMemberLines(lines, j);
        TRarray repetition;
        repetition.incnum = int16_t(members);
        repetition.dataarray.resize(members);
        for (size_t m = 0; m < members; ++m) {
            const TRtermini &line = lines[j + m];
            TRdatasingle &value = repetition.dataarray[m];
            value.datatype = line.isstr;
            value.datalen = std::max<int16_t>(0, line.datalen);
            value.data = QByteArray(value.datalen, '\0');
        }
        // The repetitions share their zero bytes until one of them is written.
        group.Rarray.assign(size_t(open.datanum), repetition);
        record.Rdataline.push_back(std::move(group));
    }
    record.num = int16_t(record.Rdataline.size());
}

// ---- files ----

bool IsPngSignature(const char *bytes)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes && std::memcmp(bytes, signature, sizeof signature) == 0;
}

QByteArray ReadFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isWritable())
        return false;
    return bool(SafeWriteFile(path, bytes));
}

namespace {

QString OwnProgramFile()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

QString FileMd5Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        throw std::runtime_error(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()).toStdString());
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

QString SelfMd5Hex()
{
    return FileMd5Hex(OwnProgramFile());
}

QString GetFileVersionText(const QString &path)
{
    // Linux programs carry no version block; the program's own file has the version it was built with.
    if (path.isEmpty())
        return QString();
    const QString own = QFileInfo(OwnProgramFile()).canonicalFilePath();
    const QString asked = QFileInfo(path).canonicalFilePath();
    if (own.isEmpty() || asked != own)
        return QString();
    return QString::asprintf("%d.%d.%d.%d", TARNIX_VERSION_MAJOR, TARNIX_VERSION_MINOR, TARNIX_VERSION_PATCH,
                             TARNIX_VERSION_TWEAK);
}
