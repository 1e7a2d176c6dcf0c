/*
 * Finds one portrait in an archive through its offset table and decodes it for display. Count,
 * offsets and bytes are each checked against the device's size before use, and a failed check ends
 * as a count of 0, empty bytes or a null image. The overloads that take a path open the file and
 * pass it to the device versions.
 */
#include "pictures/headportraits.h"

#include "pictures/picimport.h"
#include "platform/fileread.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtEndian>

#include <optional>

namespace {

// Widened to 64 bits so that callers can add to an offset without overflow.
std::optional<qint64> Int32At(QIODevice &dev, qint64 at)
{
    if (at < 0 || at + 4 > dev.size() || !dev.seek(at))
        return std::nullopt;
    char b[4];
    if (dev.read(b, 4) != 4)
        return std::nullopt;
    return qint64(qFromLittleEndian<int32_t>(b));
}

} // namespace

int HeadPortraitCount(QIODevice &archive)
{
    const std::optional<qint64> count = Int32At(archive, 0);
    if (!count || *count < 0 || *count > (archive.size() - 4) / 4)
        return 0;
    return int(*count);
}

QByteArray HeadPortraitBytes(QIODevice &archive, int num)
{
    const int count = HeadPortraitCount(archive);
    if (num < 0 || num >= count)
        return {};
    const qint64 table = 4 + 4 * qint64(count);
    // Entry num starts where the one before it ends. With 3 entries the table ends at 16; entry 0
    // starts there, and entry 1 takes its start from offset 4 and its end from offset 8.
    const std::optional<qint64> start = num == 0 ? std::optional<qint64>(table) : Int32At(archive, 4 * qint64(num));
    const std::optional<qint64> end = Int32At(archive, 4 + 4 * qint64(num));
    if (!start || !end || *start < table || *start + HeadPortraitEntryHeader > *end || *end > archive.size())
        return {};
    const qint64 length = *end - (*start + HeadPortraitEntryHeader);
    if (!archive.seek(*start + HeadPortraitEntryHeader))
        return {};
    QByteArray bytes = archive.read(length);
    // A short read counts as no picture.
    return bytes.size() == length ? bytes : QByteArray();
}

QImage DecodeHeadPortrait(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QString unused;
    return DecodeImportImage(bytes, QString(), unused, HeadPortraitMaxPixels);
}

namespace {

// The archive opened to read; false when there is none at path, or (with why
// saying so) when what stands there cannot be read.
bool OpenArchive(QFile &file, QString *why)
{
    const QString path = file.fileName();
    QString reason;
    if (path.isEmpty())
        return false;
    if (OpenFileToRead(file, reason))
        return true;
    // A missing file is not reported; why is filled only when something exists at the path.
    if (why && QFileInfo::exists(path))
        *why = OpenFailureText(path, reason);
    return false;
}

} // namespace

int HeadPortraitCount(const QString &path, QString *why)
{
    QFile file(path);
    if (!OpenArchive(file, why))
        return 0;
    return HeadPortraitCount(file);
}

QImage ReadHeadPortrait(const QString &path, int num, QString *why)
{
    QFile file(path);
    if (!OpenArchive(file, why))
        return {};
    return DecodeHeadPortrait(HeadPortraitBytes(file, num));
}

QImage HeadPortraitArea(const QString &path, int num, QSize size, QString *why)
{
    QImage area(size, QImage::Format_RGB32);
    area.fill(Qt::white);
    // Returns before the archive is opened, so why stays untouched.
    if (num < 0)
        return area;
    const QImage portrait = ReadHeadPortrait(path, num, why);
    if (!portrait.isNull()) {
        QPainter painter(&area);
        painter.drawImage(0, 0, portrait);
    }
    return area;
}
