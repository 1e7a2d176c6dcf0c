#include "core/updatebundle.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zlib.h>

#include <sys/stat.h>

namespace {

struct Reader {
    const QByteArray &bytes;
    qsizetype at = 0;

    bool Int32(int32_t &value)
    {
        if (bytes.size() - at < 4)
            return false;
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + at);
        value = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        at += 4;
        return true;
    }
    // count lengths, each non-negative, their sum inside what is left.
    bool Lengths(int32_t count, std::vector<int32_t> &lengths, const char *what, QString &error)
    {
        lengths.resize(size_t(count));
        qsizetype sum = 0;
        for (int32_t &length : lengths) {
            if (!Int32(length)) {
                error = QStringLiteral("%1 lengths run past the end").arg(QLatin1String(what));
                return false;
            }
            if (length < 0) {
                error = QStringLiteral("negative %1 length").arg(QLatin1String(what));
                return false;
            }
            sum += length;
            if (sum > bytes.size()) {
                error = QStringLiteral("%1 lengths exceed the bundle").arg(QLatin1String(what));
                return false;
            }
        }
        if (sum > bytes.size() - at) {
            error = QStringLiteral("%1 run past the end").arg(QLatin1String(what));
            return false;
        }
        return true;
    }
};

} // namespace

bool InflateZlib(const QByteArray &compressed, qsizetype cap, QByteArray &out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    if (qsizetype(z.avail_in) != compressed.size()) {
        inflateEnd(&z);
        return false;
    }
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qsizetype produced = qsizetype(sizeof(chunk) - z.avail_out);
        if (out.size() + produced > cap) {
            status = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, produced);
        if (status == Z_OK && produced == 0 && z.avail_in == 0) {
            status = Z_BUF_ERROR; // cut short
            break;
        }
    }
    const bool ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!ok)
        out.clear();
    return ok;
}

bool BundleNameAllowed(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return false; // a drive
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("\\\"%^&|<>:").contains(c))
            return false;
    }
    for (const QStringView part : QStringView(name).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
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

TBundleRead ReadUpdateBundle(const QByteArray &compressed, qsizetype cap)
{
    TBundleRead read;
    QByteArray bytes;
    if (!InflateZlib(compressed, cap, bytes)) {
        read.error = QStringLiteral("not a whole zlib stream within the size cap");
        return read;
    }
    Reader in{bytes};
    int32_t count = 0;
    if (!in.Int32(count) || count < 0 || qsizetype(count) > (bytes.size() - 4) / 8) {
        read.error = QStringLiteral("bad file count");
        return read;
    }
    std::vector<int32_t> nameLengths, dataLengths;
    if (!in.Lengths(count, nameLengths, "name", read.error))
        return read;
    std::vector<TBundleFile> files(static_cast<size_t>(count));
    QSet<QString> seen;
    for (size_t k = 0; k < files.size(); ++k) {
        const int32_t length = nameLengths[k];
        QString &name = files[k].name;
        name.resize(length / 2);
        for (qsizetype c = 0; c < name.size(); ++c) {
            const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + in.at + 2 * c);
            name[c] = QChar(char16_t(p[0] | p[1] << 8));
        }
        in.at += length;
        if (!BundleNameAllowed(name)) {
            read.error = QStringLiteral("name %1 refused").arg(k);
            return read;
        }
        if (seen.contains(name)) {
            read.error = QStringLiteral("name %1 given twice").arg(k);
            return read;
        }
        seen.insert(name);
    }
    if (!in.Lengths(count, dataLengths, "data", read.error))
        return read;
    for (size_t k = 0; k < files.size(); ++k) {
        files[k].data = bytes.mid(in.at, dataLengths[k]);
        in.at += dataLengths[k];
    }
    if (in.at != bytes.size()) {
        read.error = QStringLiteral("bytes after the last file");
        return read;
    }
    read.files = std::move(files);
    read.ok = true;
    return read;
}
