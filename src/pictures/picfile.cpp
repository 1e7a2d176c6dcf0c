/*
 * Reads and writes `.pic` archives and does the editor's work on their entries. A file is read
 * whole and cut into entries that own their bytes; saving encodes the list in memory first and
 * then hands it to the safe writer. Pictures stay encoded inside an entry and are decoded for each
 * view or pick, so an edit of pixels has to replace both the data and, when the format changes,
 * pictype. Encoding failures travel as empty byte arrays, which callers test before they touch an
 * entry.
 */
#include "pictures/picfile.h"

#include "core/filefit.h"
#include "pictures/headportraits.h"
#include "pictures/palette.h"
#include "pictures/pngcodec.h"
#include "pictures/pngexport.h"
#include "platform/fileread.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

int32_t Int32At(QByteArrayView bytes, qsizetype at)
{
    // There is no bounds check here: the caller must have made sure that 4 bytes exist at this
    // position. The position need not be aligned.
    return qFromLittleEndian<int32_t>(bytes.data() + at);
}

void PutInt32(QByteArray &out, int32_t v)
{
    const int32_t le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

void PutInt16(QByteArray &out, int32_t v)
{
    // Only the low 16 bits are kept, so 70000 is stored as 4464 and -1 as 0xFFFF.
    const uint16_t le = qToLittleEndian(uint16_t(uint32_t(v) & 0xFFFFu));
    out.append(reinterpret_cast<const char *>(&le), 2);
}

QImage OverWhite(const QImage &picture)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

} // namespace

bool ispicpng(QByteArrayView data)
{
    static const char sig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

TPicdata MakePicdata(QByteArray bytes)
{
    TPicdata e;
    // The type has to be taken before the bytes are moved into the entry.
    e.pictype = ispicpng(bytes) ? 1 : 0;
    e.data = std::move(bytes);
    return e;
}

TPicRead ReadPicBytes(QByteArrayView bytes)
{
    TPicRead r;
    if (bytes.size() < 4)
        return r;
    r.reach = 4;
    const int32_t count = Int32At(bytes, 0);
    if (count <= 0)
        return r;
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // The same bound as the head-picture reader: the offsets must fit the file.
    if (HeadPortraitCount(buffer) != count) {
        r.error = QStringLiteral("pic文件错误：文件记录了%1张图片，文件大小只够%2个偏移。")
                      .arg(count)
                      .arg(std::max<qsizetype>(bytes.size() - 4, 0) / 4);
        return r;
    }
    // Entry data starts right after the offset table, at 12 for two pictures. No start is stored,
    // so this position serves as the end before the first entry.
    qsizetype at = 4 + 4 * qsizetype(count);
    qint64 previous = at;
    r.entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const qint64 end = Int32At(bytes, 4 + 4 * qsizetype(i));
        // An entry's size is the distance between neighbouring ends less its 12 header bytes: ends
        // 12 and 112 leave 88 bytes of picture. An end that does not grow enough gives an empty
        // picture, not a negative length. The 64-bit difference cannot overflow.
        const qint64 n = std::max<qint64>(end - previous - 12, 0);
        previous = end;
        if (at + 12 + n > bytes.size()) {
            r.error = QStringLiteral("pic文件不完整：第%1张图片超出了文件末尾，只读取了前%2张。").arg(i).arg(i);
            return r;
        }
        TPicdata e;
        e.xs = Int32At(bytes, at);
        e.ys = Int32At(bytes, at + 4);
        e.blackground = Int32At(bytes, at + 8);
        e.data = bytes.sliced(at + 12, n).toByteArray();
        e.pictype = ispicpng(e.data) ? 1 : 0;
        at += 12 + n;
        // Moves on only after a whole entry, so when a later one is cut short it still marks the
        // end of the last good one.
        r.reach = at;
        r.entries.push_back(std::move(e));
    }
    return r;
}

TPicRead ReadPicFile(const QString &path)
{
    // The temporary of a save that was killed goes (a running one keeps its
    // own), and no save of the file starts while it is read.
    SafeReadLock hold;
    // Recovery comes before the read, so that the bytes read are those of the settled file; if it
    // fails, nothing is read.
    if (const SaveResult settled = RecoverFile(path, hold); !settled) {
        TPicRead r;
        r.error = settled.error;
        return r;
    }
    QByteArray bytes;
    if (QString why; !ReadFileToEnd(path, bytes, why, PictureFileMaxBytes)) {
        TPicRead r;
        r.error = OpenFailureText(path, why);
        return r;
    }
    TPicRead r = ReadPicBytes(bytes);
    // Bytes past the last entry are no entry's, and those of an entry cut short
    // by the file's end are not read: the save does not write them back.
    if (r.reach < bytes.size() && r.error.isEmpty())
        r.error = LongFileProblem(path, bytes.size(), r.reach, TExtraBytes::Dropped).text();
    else if (r.reach < bytes.size() && r.reach > 4)
        r.error += QLatin1Char('\n') +
                   ConfigProblem{QString(), QDir::toNativeSeparators(path),
                                 QStringLiteral("文件长 %1 字节，读取到第 %2 字节，其后不完整的 %3 "
                                                "字节未读取，保存时不写回")
                                     .arg(bytes.size())
                                     .arg(r.reach)
                                     .arg(bytes.size() - r.reach)}
                       .text();
    return r;
}

bool EncodePicFile(const std::vector<TPicdata> &entries, QByteArray &out, QString *error)
{
    out.clear();
    qint64 total = 4 + 4 * qint64(entries.size());
    for (const TPicdata &e : entries)
        total += 12 + e.data.size();
    // The end offsets are int32 and the last one equals the total, so checking the total covers
    // them all. On refusal the output stays empty.
    if (total > INT32_MAX) {
        if (error)
            *error = QStringLiteral("pic文件超过2GB，无法保存。");
        return false;
    }
    out.reserve(qsizetype(total));
    PutInt32(out, int32_t(entries.size()));
    // Each stored offset is the end of its entry, header included: pictures of 100 and 50 bytes
    // give a table end of 12 and the offsets 124 and 186.
    qint64 end = 4 + 4 * qint64(entries.size());
    for (const TPicdata &e : entries) {
        end += 12 + e.data.size();
        PutInt32(out, int32_t(end));
    }
    for (const TPicdata &e : entries) {
        PutInt32(out, e.xs);
        PutInt32(out, e.ys);
        PutInt32(out, e.blackground);
        out.append(e.data);
    }
    return true;
}

SaveResult WritePicFile(const QString &path, const std::vector<TPicdata> &entries)
{
    QByteArray bytes;
    QString error;
    // Encoding finishes before the file is touched, so a list that is too large leaves the file on
    // disk as it was.
    if (!EncodePicFile(entries, bytes, &error))
        return {false, error};
    return SafeWriteFile(path, bytes);
}

QImage DrawAnchorMark(const QImage &bitmap, int x, int y)
{
    QImage out = bitmap.convertToFormat(QImage::Format_RGB32);
    const QRect area = out.rect();
    ForEachAnchorPixel(x, y, [&](int px, int py) {
        if (area.contains(px, py))
            out.setPixel(px, py, 0xFFFF0000u);
    });
    return out;
}

QImage PicEntryImage(const TPicdata &entry)
{
    // The fixed 32-bit format matters to PickPicTransparentColour, which reads the rows as pixel
    // words with alpha in the top byte.
    const QImage image = DecodeHeadPortrait(entry.data);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

QImage PicEntryBitmap(const TPicdata &entry)
{
    const QImage image = PicEntryImage(entry);
    return image.isNull() ? image : OverWhite(image);
}

QString PicUndecodableText(int number)
{
    return QStringLiteral("第%1张图片不是可以读取的PNG或JPG图片！").arg(number);
}

QByteArray savetodata(const QImage &bitmap, bool transparent, uint32_t colour)
{
    QImage picture;
    if (transparent) {
        picture = KeyColourToAlpha(bitmap.convertToFormat(QImage::Format_RGB32), colour & 0xFFFFFFu);
    } else {
        picture = bitmap.convertToFormat(QImage::Format_RGB32); // written without an alpha channel
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write may leave part of a PNG in the buffer, so an empty array is returned instead.
    if (!writer.write(picture))
        return {};
    return bytes;
}

bool PickPicTransparentColour(TPicdata &entry, int x, int y)
{
    const QImage image = PicEntryImage(entry);
    if (image.isNull() || x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return false;
    const QImage view = OverWhite(image);
    // The colour comes from the picture blended over white, which is what the user clicked on, not
    // from the stored pixel.
    const uint32_t c = TColorFromRgb32(view.pixel(x, y));
    if (entry.pictype != 1) {
        // The entry changes only once the new PNG exists. Its anchor and black-ground flag are
        // kept, and pictype must change along with the data.
        const QByteArray png = savetodata(view, true, c);
        if (png.isEmpty())
            return false;
        entry.data = png;
        entry.pictype = 1;
        return true;
    }
    // A PNG keeps its alpha; the pixels that show the colour over white lose theirs.
    QImage out = image;
    for (int py = 0; py < out.height(); ++py) {
        auto *px = reinterpret_cast<uint32_t *>(out.scanLine(py));
        const auto *shown = reinterpret_cast<const uint32_t *>(view.constScanLine(py));
        // The match is made on the blended colour, so a half-transparent black pixel is cleared
        // along with opaque ones of the same grey. Clearing only the alpha byte leaves the red,
        // green and blue bits in place.
        for (int px0 = 0; px0 < out.width(); ++px0)
            if ((px[px0] >> 24) != 0 && TColorFromRgb32(shown[px0]) == c)
                px[px0] &= 0x00FFFFFFu;
    }
    const QByteArray png = EncodePngImage(out);
    if (png.isEmpty())
        return false;
    entry.data = png;
    return true;
}

QByteArray PicGifFramePng(const QImage &frame)
{
    // The corner pixel is read next, and a null frame has none.
    if (frame.isNull())
        return {};
    // Every pixel of the corner's colour becomes transparent, also those inside the figure.
    return savetodata(frame, true, TColorFromRgb32(frame.pixel(0, 0)));
}

QString PicGifQuestionText()
{
    return QStringLiteral("GIF包含图片大于10张，导入会花一段很长时间。确实要导入吗？");
}

QString PicSaveAsName(const QString &name, bool png)
{
    // The lowered copy serves only the comparison, so "A.JPG" comes back unchanged, while "a.png"
    // for a JPEG entry becomes "a.png.jpg".
    const QString lower = name.toLower();
    if (png)
        return lower.endsWith(QLatin1String(".png")) ? name : name + QStringLiteral(".png");
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return name;
    return name + QStringLiteral(".jpg");
}

QString PicFileName(const QString &name)
{
    return name.toLower().endsWith(QLatin1String(".pic")) ? name : name + QStringLiteral(".pic");
}

QByteArray PicIndexKa(const std::vector<TPicdata> &entries)
{
    QByteArray out;
    out.reserve(qsizetype(entries.size()) * 4);
    for (const TPicdata &e : entries) {
        PutInt16(out, e.xs);
        PutInt16(out, e.ys);
    }
    return out;
}

TPicExportResult ExportPicEntries(const QString &folder, const std::vector<TPicdata> &entries)
{
    TPicExportResult r;
    const QString base = PngExportFolder(folder);
    // A failed file does not stop the export: it is counted, and only the first error text is
    // kept.
    auto put = [&](const QString &path, const QByteArray &bytes) {
        const SaveResult s = SafeWriteFile(path, bytes);
        if (s) {
            ++r.written;
        } else {
            ++r.failed;
            if (r.firstError.isEmpty())
                r.firstError = s.error;
        }
    };
    for (size_t i = 0; i < entries.size(); ++i)
        put(base + QString::number(i) + (entries[i].pictype == 1 ? QStringLiteral(".png") : QStringLiteral(".jpg")),
            entries[i].data);
    // The index goes through the same counter, so three entries that all succeed give 4 written
    // files.
    put(base + QStringLiteral("index.ka"), PicIndexKa(entries));
    return r;
}

int SetPicAnchors(std::vector<TPicdata> &entries, int from, int to, int xs, int ys)
{
    if (from > to)
        std::swap(from, to);
    int changed = 0;
    // The 64-bit counter can step past a `to` of INT32_MAX without overflowing. With four entries,
    // 5 .. -2 becomes -2 .. 5, visits 0 to 3 and returns 4.
    for (qint64 i = std::max(from, 0); i <= to && i < qint64(entries.size()); ++i) {
        entries[size_t(i)].xs = xs;
        entries[size_t(i)].ys = ys;
        ++changed;
    }
    return changed;
}
