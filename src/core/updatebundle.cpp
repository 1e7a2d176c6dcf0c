#include "core/updatebundle.h"

#include "platform/safewrite.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QSet>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

namespace {

// The fields of a bundle, in the order they come.
enum class Field { Count, NameLengths, Names, DataLengths, Data, End };

constexpr qsizetype InflateChunk = 64 * 1024;

// Characters that look like a folder separator or a dot and are none.
bool LooksLikeSeparator(char32_t c)
{
    if (c < 0x80)
        return false;
    switch (c) {
    case 0x1735: // Philippine single punctuation
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2216: // set minus
    case 0x2571:
    case 0x2572: // box drawing diagonals
    case 0x29F5: // reverse solidus operator
    case 0x29F8:
    case 0x29F9: // big solidus, big reverse solidus
        return true;
    default:
        break;
    }
    // What compatibility folds to a slash, a backslash or a dot (the
    // fullwidth and small forms, the one-dot leader).
    static const UNormalizer2 *const nfkc = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2 *n = unorm2_getNFKCInstance(&status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UChar folded[32];
    const int32_t length = nfkc && !unorm2_isInert(nfkc, UChar32(c))
                               ? unorm2_getDecomposition(nfkc, UChar32(c), folded, 32, &status)
                               : -1;
    if (!U_SUCCESS(status) || length <= 0)
        return false;
    return std::any_of(folded, folded + std::min<int32_t>(length, 32),
                       [](UChar u) { return u == u'/' || u == u'\\' || u == u'.'; });
}

// Characters that change how a text around them shows, do not show
// themselves or show as another: controls, format controls (the
// bidirectional overrides and isolates that make "evil\u202etxt.sh" read
// "evilhs.txt", zero-width characters), the other characters that show as
// nothing (a combining grapheme joiner, the Hangul fillers, variation
// selectors), the line and paragraph separators, and what looks like a
// folder separator or a dot.
bool Unseen(char32_t c)
{
    // The unified ideographs, most of a Chinese name, are none of these.
    if (c >= 0x3400 && c <= 0x9FFF)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || LooksLikeSeparator(c);
    }
}

// The name in its composed form (NFC): names that differ only in how their
// characters are composed show the same.
QString Composed(const QString &name)
{
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2 *const nfc = unorm2_getNFCInstance(&status);
    if (!nfc)
        return name;
    const auto *text = reinterpret_cast<const UChar *>(name.utf16());
    if (!U_SUCCESS(status) || unorm2_isNormalized(nfc, text, int32_t(name.size()), &status))
        return name;
    status = U_ZERO_ERROR;
    QString out(name.size() * 3 + 8, Qt::Uninitialized);
    const int32_t length = unorm2_normalize(
        nfc, text, int32_t(name.size()), reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    if (!U_SUCCESS(status))
        return name;
    out.truncate(length);
    return out;
}

// A name as a message shows it: what Unseen is as '?', at most 80 characters.
QString Shown(const QString &name)
{
    QString shown;
    for (const char32_t c : name.left(80).toUcs4()) {
        if (Unseen(c))
            shown += QLatin1Char('?');
        else if (QChar::requiresSurrogates(c))
            shown += QChar(QChar::highSurrogate(c)), shown += QChar(QChar::lowSurrogate(c));
        else
            shown += QChar(char16_t(c));
    }
    return name.size() > 80 ? shown + QStringLiteral("…") : shown;
}

} // namespace

QString BundleNameLookAlikeKey(const QString &name)
{
    return Composed(Composed(name).toCaseFolded());
}

QString ShownBundleName(const QString &name)
{
    return Shown(name);
}

struct TBundleStream::State {
    qsizetype cap;
    z_stream z{};
    bool zOpen = false;
    bool streamEnded = false;
    QString error;
    qsizetype inflated = 0;
    qsizetype held = 0;

    Field field = Field::Count;
    int32_t count = 0;
    size_t index = 0;     // the file whose length, name or data comes next
    char number[4] = {};  // a length being read
    int numberFill = 0;
    qsizetype layout = 4; // bytes the fields read so far say the bundle takes
    std::vector<int32_t> nameLengths, dataLengths;
    QByteArray name;       // the name being read
    bool reserved = false; // the data of the file being read has its room
    std::vector<TBundleFile> files;
    QHash<QString, QString> seen;    // composed name -> the name as given
    QHash<QString, QString> folders; // composed folder path -> as given
    QString lastFolders;             // the folder part of the last name

    bool Refuse(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Why the name is another name of one met before: the same, or the same
    // once composed, or a folder on its way spelt so; empty when it is not.
    QString Twin(const QString &text)
    {
        const QString composed = Composed(text);
        if (const auto same = seen.constFind(composed); same != seen.constEnd())
            return *same == text
                       ? QStringLiteral("文件名“%1”出现了两次").arg(Shown(text))
                       : QStringLiteral("文件名“%1”和“%2”只是 Unicode 的组合方式不同，显示出来是同一个名字")
                             .arg(Shown(*same), Shown(text));
        seen.insert(composed, text);
        // The folders of a name are mostly those of the name before.
        const QStringView folderPart =
            QStringView(text).left(std::max<qsizetype>(0, text.lastIndexOf(QLatin1Char('/'))));
        if (folderPart == lastFolders)
            return QString();
        lastFolders = folderPart.toString();
        for (qsizetype slash = text.indexOf(QLatin1Char('/')); slash > 0;
             slash = text.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = text.left(slash);
            const QString key = Composed(folder);
            const auto met = folders.constFind(key);
            if (met == folders.constEnd())
                folders.insert(key, folder);
            else if (*met != folder)
                return QStringLiteral("文件夹名“%1”和“%2”只是 Unicode 的组合方式不同，显示出来是同一个名字")
                    .arg(Shown(*met), Shown(folder));
        }
        return QString();
    }

    // Adds bytes to what the bundle takes; refused past the cap.
    bool Takes(qsizetype bytes)
    {
        layout += bytes;
        if (layout > cap)
            return Refuse(QStringLiteral("更新包超过 %1 MB 的上限").arg(cap >> 20 ? cap >> 20 : 1));
        return true;
    }

    // Reads a little-endian 32-bit number from the bytes; false while it is incomplete.
    bool Number(const char *&p, const char *end, int32_t &value)
    {
        while (numberFill < 4 && p < end)
            number[numberFill++] = *p++;
        if (numberFill < 4)
            return false;
        numberFill = 0;
        const auto *u = reinterpret_cast<const uint8_t *>(number);
        value = int32_t(uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24);
        return true;
    }

    // The next field after the last file's one of a run of count fields.
    void Next(Field after)
    {
        index = 0;
        field = after;
    }

    // Takes inflated bytes into the fields; false when they refuse the bundle.
    bool Parse(const char *p, qsizetype size)
    {
        const char *end = p + size;
        for (;;) {
            switch (field) {
            case Field::Count: {
                if (!Number(p, end, count))
                    return true;
                if (count < 0)
                    return Refuse(QStringLiteral("文件数是负数"));
                if (count > UpdateBundleFileCap)
                    return Refuse(QStringLiteral("文件数 %1 超过上限 %2").arg(count).arg(UpdateBundleFileCap));
                if (!Takes(qsizetype(8) * count))
                    return false;
                nameLengths.reserve(size_t(count));
                dataLengths.reserve(size_t(count));
                held += qsizetype(8) * count;
                Next(count == 0 ? Field::End : Field::NameLengths);
                break;
            }
            case Field::NameLengths: {
                int32_t length = 0;
                if (!Number(p, end, length))
                    return true;
                if (length < 0)
                    return Refuse(QStringLiteral("第 %1 个文件名的长度是负数").arg(index + 1));
                if (length % 2 != 0)
                    return Refuse(
                        QStringLiteral("第 %1 个文件名的长度是奇数（%2 字节），不是完整的 UTF-16 文字")
                            .arg(index + 1)
                            .arg(length));
                // Refused before one byte of it is read.
                if (length > UpdateBundleNameCap)
                    return Refuse(QStringLiteral("第 %1 个文件名太长（%2 个字符，最多 %3 个）")
                                      .arg(index + 1)
                                      .arg(length / 2)
                                      .arg(UpdateBundleNameCap / 2));
                if (!Takes(length))
                    return false;
                nameLengths.push_back(length);
                if (++index == size_t(count)) {
                    files.resize(size_t(count));
                    Next(Field::Names);
                }
                break;
            }
            case Field::Names: {
                const qsizetype want = nameLengths[index] - name.size();
                const qsizetype take = std::min<qsizetype>(want, end - p);
                name.append(p, take);
                p += take;
                if (name.size() < nameLengths[index])
                    return true;
                QString &text = files[index].name;
                text.resize(name.size() / 2); // the length is even
                for (qsizetype c = 0; c < text.size(); ++c) {
                    const auto *u = reinterpret_cast<const uint8_t *>(name.constData() + 2 * c);
                    text[c] = QChar(char16_t(u[0] | u[1] << 8));
                }
                held += name.size();
                name.clear();
                if (!BundleNameAllowed(text))
                    return Refuse(QStringLiteral("第 %1 个文件名“%2”不允许")
                                      .arg(index + 1)
                                      .arg(Shown(text)));
                if (const QString refusal = Twin(text); !refusal.isEmpty())
                    return Refuse(refusal);
                if (++index == size_t(count))
                    Next(Field::DataLengths);
                break;
            }
            case Field::DataLengths: {
                int32_t length = 0;
                if (!Number(p, end, length))
                    return true;
                if (length < 0)
                    return Refuse(QStringLiteral("文件“%1”的长度是负数").arg(files[index].name));
                if (!Takes(length))
                    return false;
                dataLengths.push_back(length);
                if (++index == size_t(count))
                    Next(Field::Data);
                break;
            }
            case Field::Data: {
                QByteArray &data = files[index].data;
                const qsizetype length = dataLengths[index];
                if (!reserved) {
                    data.reserve(length); // within the cap: the lengths are all checked
                    held += length;
                    reserved = true;
                }
                const qsizetype take = std::min<qsizetype>(length - data.size(), end - p);
                data.append(p, take);
                p += take;
                if (data.size() < length)
                    return true;
                reserved = false;
                if (++index == size_t(count))
                    Next(Field::End);
                break;
            }
            case Field::End:
                if (p < end)
                    return Refuse(QStringLiteral("最后一个文件之后还有数据"));
                return true;
            }
        }
    }
};

TBundleStream::TBundleStream(qsizetype cap) : d(std::make_unique<State>())
{
    d->cap = cap;
    d->zOpen = inflateInit(&d->z) == Z_OK;
    if (!d->zOpen)
        d->Refuse(QStringLiteral("无法解压"));
    else if (d->layout > cap)
        d->Refuse(QStringLiteral("更新包超过上限"));
}

TBundleStream::~TBundleStream()
{
    if (d->zOpen)
        inflateEnd(&d->z);
}

bool TBundleStream::Refused() const
{
    return !d->error.isEmpty();
}

QString TBundleStream::Error() const
{
    return d->error;
}

qsizetype TBundleStream::Inflated() const
{
    return d->inflated;
}

qsizetype TBundleStream::Held() const
{
    return d->held;
}

bool TBundleStream::Feed(QByteArrayView compressed)
{
    if (Refused())
        return false;
    if (compressed.isEmpty())
        return true;
    if (d->streamEnded)
        return d->Refuse(QStringLiteral("压缩流之后还有数据"));
    char chunk[InflateChunk];
    const char *in = compressed.data();
    qsizetype left = compressed.size();
    while (left > 0) {
        const uInt piece = uInt(std::min<qsizetype>(left, std::numeric_limits<uInt>::max()));
        d->z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        d->z.avail_in = piece;
        do {
            d->z.next_out = reinterpret_cast<Bytef *>(chunk);
            d->z.avail_out = uInt(sizeof(chunk));
            const int status = inflate(&d->z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return d->Refuse(QStringLiteral("不是完整的 zlib 压缩流"));
            const qsizetype produced = qsizetype(sizeof(chunk) - d->z.avail_out);
            d->inflated += produced;
            if (!d->Parse(chunk, produced))
                return false;
            if (status == Z_STREAM_END) {
                d->streamEnded = true;
                if (d->z.avail_in > 0 || left > qsizetype(piece))
                    return d->Refuse(QStringLiteral("压缩流之后还有数据"));
                return true;
            }
            if (status == Z_BUF_ERROR)
                break; // wants more input
        } while (d->z.avail_in > 0 || d->z.avail_out == 0);
        in += piece;
        left -= piece;
    }
    return true;
}

TBundleRead TBundleStream::Finish()
{
    TBundleRead read;
    if (!Refused() && !d->streamEnded)
        d->Refuse(QStringLiteral("压缩流不完整"));
    if (!Refused() && d->field != Field::End)
        d->Refuse(QStringLiteral("更新包在最后一个文件之前就结束了"));
    if (Refused()) {
        read.error = d->error;
        d->files.clear();
        return read;
    }
    read.files = std::move(d->files);
    read.ok = true;
    return read;
}

TBundleRead ReadUpdateBundle(const QByteArray &compressed, qsizetype cap)
{
    TBundleStream stream(cap);
    stream.Feed(compressed);
    return stream.Finish();
}

bool BundleNameAllowed(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return false; // a drive
    for (const QChar c : name) {
        if (QStringLiteral("\\\"%^&|<>:").contains(c))
            return false;
    }
    for (const char32_t c : name.toUcs4())
        if (Unseen(c))
            return false;
    for (const QStringView part : QStringView(name).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part.startsWith(QLatin1Char('.')) || IsSaveLeftoverName(part))
            return false;
    }
    // A name the file system cannot hold as it is (a lone surrogate) is no name.
    return QFile::decodeName(QFile::encodeName(name)) == name;
}

bool BundlePathCrossesLink(const QString &folder, const QString &name)
{
    QString path = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    for (const QStringView part : QStringView(name).split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part.toString();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return false; // nothing further exists
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

namespace {

uint64_t LittleEndian(const char *p, int bytes)
{
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = v << 8 | uint8_t(p[k]);
    return v;
}

bool SignatureAt(QIODevice &file, qint64 at, const char *signature)
{
    if (at < 0 || !file.seek(at))
        return false;
    return file.read(4) == QByteArray(signature, 4);
}

} // namespace

bool ZipArchiveComplete(QIODevice &file)
{
    constexpr qint64 EndSize = 22, MaxComment = 0xffff;
    const qint64 size = file.size();
    if (size < EndSize)
        return false;
    const qint64 tailStart = std::max<qint64>(0, size - EndSize - MaxComment);
    if (!file.seek(tailStart))
        return false;
    const QByteArray tail = file.read(size - tailStart);
    if (tail.size() != size - tailStart)
        return false;
    // The last end record whose comment ends exactly with the file.
    for (qsizetype at = tail.size() - EndSize; at >= 0; --at) {
        const char *e = tail.constData() + at;
        if (!(e[0] == 'P' && e[1] == 'K' && e[2] == 5 && e[3] == 6))
            continue;
        if (qsizetype(LittleEndian(e + 20, 2)) != tail.size() - at - EndSize)
            continue;
        const qint64 endAt = tailStart + at;
        uint64_t entries = LittleEndian(e + 10, 2), cdSize = LittleEndian(e + 12, 4),
                 cdOffset = LittleEndian(e + 16, 4);
        qint64 cdEnd = endAt; // where the central directory must end
        if (entries == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff) {
            // zip64: a locator right before the end record names the zip64 end record.
            constexpr qint64 LocatorSize = 20, Zip64EndSize = 56;
            if (!SignatureAt(file, endAt - LocatorSize, "PK\x06\x07"))
                return false;
            const QByteArray locator = file.read(LocatorSize - 4);
            if (locator.size() != LocatorSize - 4)
                return false;
            const qint64 zip64At = qint64(LittleEndian(locator.constData() + 4, 8));
            if (zip64At < 0 || zip64At > endAt - LocatorSize - Zip64EndSize ||
                !SignatureAt(file, zip64At, "PK\x06\x06"))
                return false;
            const QByteArray record = file.read(Zip64EndSize - 4);
            if (record.size() != Zip64EndSize - 4)
                return false;
            entries = LittleEndian(record.constData() + 28, 8);
            cdSize = LittleEndian(record.constData() + 36, 8);
            cdOffset = LittleEndian(record.constData() + 44, 8);
            cdEnd = zip64At;
        }
        if (cdSize > uint64_t(cdEnd) || cdOffset > uint64_t(cdEnd) - cdSize)
            return false;
        // The directory lies right before its end (data may come before the archive).
        return entries == 0 ? cdSize == 0 : SignatureAt(file, cdEnd - qint64(cdSize), "PK\x01\x02");
    }
    return false;
}
