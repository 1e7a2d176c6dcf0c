#include "pictures/imzzip.h"

#include "platform/fileread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No entry of a picture container comes near this; a larger claimed size is damage.
constexpr uint64_t MaxEntryBytes = uint64_t(1) << 30;
// Deflate cannot expand its input by more than about 1032 to 1.
constexpr uint64_t DeflateMaxRatio = 1032;
// What a container can hold: its offsets are 32-bit, so no IMZ holds 2 GiB.
constexpr uint64_t ContainerMaxBytes = uint64_t(2) << 30;
// Pictures are compressed already and gain little from the zip's deflate, so
// an archive of pictures unpacks to about its own size; its entries together
// may unpack to sixteen times it (and 32 MiB for small archives of indexes
// and texts), which no archive of pictures reaches.
constexpr uint64_t PictureZipRatio = 16;
constexpr uint64_t PictureZipSlack = uint64_t(32) << 20;

uint64_t InflateBudget(uint64_t archiveBytes)
{
    return std::min(ContainerMaxBytes, PictureZipSlack + PictureZipRatio * archiveBytes);
}

QString MegaBytes(uint64_t bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1);
}

// Names handed over by the code-page routines carry their terminating zero.
QByteArray WithoutTerminator(const QByteArray &name)
{
    qsizetype n = name.size();
    while (n > 0 && name[n - 1] == '\0')
        --n;
    return name.left(n);
}

QString FoldedName(const QByteArray &name)
{
    return QString::fromUtf8(WithoutTerminator(name)).toCaseFolded();
}

// True when the size the archive records for an entry can come from its stored bytes.
bool PlausibleSize(const zip_stat_t &st)
{
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > MaxEntryBytes)
        return false;
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD))
        return true;
    if (st.comp_method == ZIP_CM_STORE)
        return st.size <= st.comp_size;
    if (st.comp_method == ZIP_CM_DEFLATE)
        return st.size <= st.comp_size * DeflateMaxRatio + 1024;
    return true;
}

// The end record (22 bytes and a comment of up to 65535) stands last: the
// bytes of a file of `total` bytes past it, from the file's last bytes `tail`
// (those from `from` on); 0 when none or no end record is found.
constexpr qint64 EndRecordBytes = 22;
constexpr qint64 EndRecordReach = EndRecordBytes + 0xFFFF;

qint64 BytesPastEndRecord(const char *tail, qint64 n, qint64 from, qint64 total)
{
    for (qint64 at = n - EndRecordBytes; at >= 0; --at) {
        if (std::memcmp(tail + at, "PK\x05\x06", 4) != 0)
            continue;
        const qint64 comment = uint8_t(tail[at + 20]) | qint64(uint8_t(tail[at + 21])) << 8;
        const qint64 end = from + at + EndRecordBytes + comment;
        if (end <= total)
            return total - end;
    }
    return 0;
}

} // namespace

TImzZip::~TImzZip()
{
    if (archive)
        zip_discard(archive);
    if (memory)
        zip_source_free(memory);
}

int64_t TImzZip::count() const
{
    return archive ? zip_get_num_entries(archive, 0) : 0;
}

QByteArray TImzZip::name(int64_t index) const
{
    if (!archive || index < 0)
        return QByteArray();
    const char *n = zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    return n ? QByteArray(n) : QByteArray();
}

int64_t TImzZip::locate(const QByteArray &entryName) const
{
    return names.value(FoldedName(entryName), -1);
}

void TImzZip::indexNames()
{
    names.clear();
    const int64_t n = count();
    names.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
        const char *entry = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (entry) {
            // The first of several names that differ only in case is the one found.
            const QString key = FoldedName(QByteArray(entry));
            if (!names.contains(key))
                names.insert(key, i);
        }
    }
}

std::unique_ptr<TImzZip> openzip(const QString &archiveName, int flags, QString *why)
{
    std::unique_ptr<TImzZip> zip(new TImzZip);
    zip->path = archiveName;
    int error = 0;
    if (flags & ZIP_RDONLY) {
        // Only a regular file, opened without waiting (a FIFO at the name).
        QString refused;
        const int fd = OpenDescriptorToRead(archiveName, refused);
        if (fd < 0) {
            if (why)
                *why = OpenFailureText(archiveName, refused);
            return nullptr;
        }
        // The length and the bytes past the end record come from this same
        // open file, before libzip reads it; the name is not opened again.
        struct stat status;
        zip->size = ::fstat(fd, &status) == 0 ? qint64(status.st_size) : 0;
        const qint64 from = std::max<qint64>(0, zip->size - EndRecordReach);
        QByteArray tail(zip->size - from, Qt::Uninitialized);
        const int64_t got = ReadAt(fd, from, reinterpret_cast<unsigned char *>(tail.data()), tail.size());
        zip->pastEnd = BytesPastEndRecord(tail.constData(), got, from, from + got);
        zip->archive = zip_fdopen(fd, ZIP_RDONLY, &error); // the archive owns fd from here
        if (!zip->archive) {
            ::close(fd);
            if (why) {
                zip_error_t reason;
                zip_error_init_with_code(&reason, error);
                *why = QStringLiteral("无法打开压缩包 %1：%2")
                           .arg(QDir::toNativeSeparators(archiveName),
                                QString::fromUtf8(zip_error_strerror(&reason)));
                zip_error_fini(&reason);
            }
            return nullptr;
        }
        // Every entry is read whole when asked for, at most the size the
        // archive gives for it: the sizes together bound what reading the
        // archive costs, and an archive whose entries claim more than it can
        // hold (a small file that unpacks to gigabytes) is refused before
        // anything is unpacked.
        uint64_t claimed = 0;
        const zip_int64_t n = zip_get_num_entries(zip->archive, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip->archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                claimed += std::min<uint64_t>(st.size, ContainerMaxBytes);
        }
        const uint64_t budget = InflateBudget(uint64_t(zip->size));
        if (claimed > budget) {
            if (why)
                *why =
                    QStringLiteral("压缩包 %1 的内容解压后共 %2 MB，超过这样大小的图片压缩包能容纳的 %3 MB，"
                                   "可能已损坏，未读取")
                        .arg(QDir::toNativeSeparators(archiveName), MegaBytes(claimed), MegaBytes(budget));
            return nullptr;
        }
        zip->indexNames();
        return zip;
    }
    // Writing works on a copy in memory; the file itself is replaced only when
    // the whole new archive exists (closezip). The source owns that copy, in
    // memory of malloc: when libzip writes an archive whose first entries are
    // unchanged it clones the buffer, and the clone frees the bytes it shares
    // with the original, so libzip must own them (it then frees them once).
    const bool exists = !(flags & ZIP_TRUNCATE) && QFileInfo(archiveName).isFile();
    void *copy = nullptr;
    qint64 size = 0;
    if (exists) {
        QFile file(archiveName);
        if (QString refused; !OpenFileToRead(file, refused)) {
            if (why)
                *why = OpenFailureText(archiveName, refused);
            return nullptr;
        }
        size = file.size();
        if (size > 0) {
            copy = std::malloc(size_t(size));
            if (!copy || file.read(static_cast<char *>(copy), size) != size) {
                std::free(copy);
                return nullptr;
            }
            const qint64 from = std::max<qint64>(0, size - EndRecordReach);
            zip->pastEnd =
                BytesPastEndRecord(static_cast<const char *>(copy) + from, size - from, from, size);
        }
        zip->size = size;
    } else if (!(flags & (ZIP_CREATE | ZIP_TRUNCATE))) {
        return nullptr;
    }
    zip_error_t zerror;
    zip_error_init(&zerror);
    zip->memory = zip_source_buffer_create(copy, zip_uint64_t(size), 1, &zerror);
    if (!zip->memory) {
        std::free(copy);
        zip_error_fini(&zerror);
        return nullptr;
    }
    zip_source_keep(zip->memory);
    zip->archive = zip_open_from_source(zip->memory, exists ? 0 : ZIP_CREATE, &zerror);
    zip_error_fini(&zerror);
    if (!zip->archive) {
        zip_source_free(zip->memory);
        zip->memory = nullptr;
        return nullptr;
    }
    zip->writable = true;
    zip->indexNames();
    return zip;
}

bool zipfileexists(const TImzZip &zip, const QByteArray &entryName)
{
    return zip.locate(entryName) >= 0;
}

QByteArray readzipfile(TImzZip &zip, const QByteArray &entryName)
{
    const int64_t index = zip.locate(entryName);
    if (index < 0 || !zip.archive)
        return QByteArray();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.archive, zip_uint64_t(index), 0, &st) != 0 || !PlausibleSize(st))
        return QByteArray();
    zip_file_t *file = zip_fopen_index(zip.archive, zip_uint64_t(index), 0);
    if (!file)
        return QByteArray();
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    zip_uint64_t done = 0;
    while (done < st.size) {
        const zip_int64_t n = zip_fread(file, bytes.data() + done, st.size - done);
        if (n <= 0)
            break;
        done += zip_uint64_t(n);
    }
    zip_fclose(file);
    if (done != st.size)
        return QByteArray();
    return bytes;
}

int64_t writezipfile(TImzZip &zip, const QByteArray &entryName, const QByteArray &data)
{
    if (!zip.writable || !zip.archive)
        return -1;
    const QByteArray name = WithoutTerminator(entryName);
    zip.kept.push_back(data);
    const QByteArray &bytes = zip.kept.back();
    zip_source_t *source = zip_source_buffer(zip.archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    if (!source)
        return -1;
    int64_t index = zip.locate(name);
    if (index >= 0) {
        if (zip_file_replace(zip.archive, zip_uint64_t(index), source, 0) != 0) {
            zip_source_free(source);
            return -1;
        }
        // Other spellings of the same name would leave two entries that a reader
        // ignoring case cannot tell apart.
        const QString folded = FoldedName(name);
        const int64_t n = zip.count();
        for (int64_t i = 0; i < n; ++i) {
            if (i != index && FoldedName(zip.name(i)) == folded)
                zip_delete(zip.archive, zip_uint64_t(i));
        }
    } else {
        index = zip_file_add(zip.archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return -1;
        }
        zip.names.insert(FoldedName(name), index);
    }
    zip_set_file_compression(zip.archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 5);
    zip.dirty = true;
    return index;
}

bool deletezipfile(TImzZip &zip, const QByteArray &entryName)
{
    if (!zip.writable || !zip.archive)
        return false;
    const QString folded = FoldedName(entryName);
    bool removed = false;
    const int64_t n = zip.count();
    for (int64_t i = 0; i < n; ++i) {
        if (FoldedName(zip.name(i)) == folded && zip_delete(zip.archive, zip_uint64_t(i)) == 0)
            removed = true;
    }
    if (removed) {
        zip.names.remove(folded);
        zip.dirty = true;
    }
    return removed;
}

SaveResult closezip(std::unique_ptr<TImzZip> &zip)
{
    SaveResult result;
    if (!zip) {
        result.error = QStringLiteral("压缩包未打开");
        return result;
    }
    if (!zip->writable || !zip->dirty) {
        zip.reset();
        result.ok = true;
        return result;
    }
    const QString path = zip->path;
    if (zip_close(zip->archive) != 0) {
        result.error =
            QStringLiteral("无法写入压缩包 %1：%2").arg(path, QString::fromUtf8(zip_strerror(zip->archive)));
        zip.reset(); // discards the archive
        return result;
    }
    zip->archive = nullptr;
    QByteArray bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_open(zip->memory) == 0) {
        if (zip_source_stat(zip->memory, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size <= uint64_t(std::numeric_limits<qsizetype>::max())) {
            bytes.resize(qsizetype(st.size));
            if (zip_source_read(zip->memory, bytes.data(), st.size) != zip_int64_t(st.size))
                bytes.clear();
        }
        zip_source_close(zip->memory);
    }
    const bool read = (st.valid & ZIP_STAT_SIZE) && bytes.size() == qsizetype(st.size);
    zip.reset();
    if (!read) {
        result.error = QStringLiteral("无法写入压缩包 %1").arg(path);
        return result;
    }
    if (bytes.isEmpty()) {
        // libzip removes an archive left without entries; keep a valid empty one.
        bytes = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    }
    return SafeWriteFile(path, bytes);
}
