#include "pictures/picimport.h"

#include "core/filefit.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "pictures/archive.h"
#include "pictures/gifframes.h"
#include "pictures/rle8.h"
#include "platform/fileread.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

QString ImportFileName;

namespace {

QImage DrawnOver(const QImage &picture, uint32_t ground)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(QColor::fromRgb(Rgb32FromTColor(ground)));
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, picture);
    return out;
}

} // namespace

QString ImportUnreadableText(const QString &path, const QString &why)
{
    return QStringLiteral("无法读取图片 %1：%2").arg(path, why);
}

QString ImportTooLargeText(QSize size, qint64 maxPixels)
{
    return QStringLiteral("图片为 %1 x %2 像素，超过此处能显示的 %3 像素")
        .arg(size.width())
        .arg(size.height())
        .arg(maxPixels);
}

QImage DecodeImportImage(const QByteArray &bytes, const QString &name, QString &error, qint64 maxPixels)
{
    maxPixels = std::min(maxPixels, ImportMaxPixels);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // A header may claim any size over a body of a few bytes: it is refused by
    // what it claims, so that no picture of that size is ever allocated.
    const QSize claimed = reader.size();
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > maxPixels) {
        error = ImportUnreadableText(name, ImportTooLargeText(claimed, maxPixels));
        return {};
    }
    QImage image;
    if (!reader.read(&image)) {
        error = ImportUnreadableText(name, reader.errorString());
        return {};
    }
    // A format whose header tells no size is held to the same bound once read.
    if (qint64(image.width()) * image.height() > maxPixels) {
        error = ImportUnreadableText(name, ImportTooLargeText(image.size(), maxPixels));
        return {};
    }
    return image;
}

TImportKind ImportKindOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("bmp"))
        return TImportKind::JpegOrBmp;
    if (suffix == QLatin1String("png"))
        return TImportKind::Png;
    if (suffix == QLatin1String("gif"))
        return TImportKind::Gif;
    return TImportKind::Other;
}

bool FindAbsentColour(const QImage &picture, uint32_t &colour)
{
    // One pass marks every colour present; the candidates are then read off the
    // marks from $FFFFFF downward instead of scanning the picture once per candidate.
    std::vector<uint64_t> present(size_t(1) << 18, 0);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const uint32_t c = TColorFromRgb32(row[x]);
            present[c >> 6] |= uint64_t(1) << (c & 63);
        }
    }
    for (size_t w = present.size(); w-- > 0;) {
        const uint64_t absent = ~present[w];
        if (absent) {
            colour = uint32_t(w * 64 + size_t(63 - std::countl_zero(absent)));
            return true;
        }
    }
    return false;
}

uint32_t ImportGroundOf(uint32_t transColor)
{
    return transColor == ImportNoColour ? 0xFFFFFFu : (transColor & 0xFFFFFFu);
}

QImage ImportFrameBitmap(const QImage &frame, uint32_t transColor)
{
    return DrawnOver(frame, ImportGroundOf(transColor));
}

TImportPicture LoadImportPicture(const QString &path, uint32_t previousTransColor)
{
    TImportPicture pic;
    pic.kind = ImportKindOf(path);
    pic.transColor = previousTransColor;
    if (pic.kind == TImportKind::Other)
        return pic;
    if (pic.kind == TImportKind::Gif) {
        // A damaged GIF (one cut short, say) is refused as the .pic editor refuses it,
        // not taken as the frames that could be read before the damage.
        QByteArray bytes;
        QString why;
        if (!ReadFileToEnd(path, bytes, why, PictureFileMaxBytes) || !TGifFrames().read(bytes, &why)) {
            pic.error = ImportUnreadableText(path, why);
            return pic;
        }
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        while (true) {
            QImage frame = reader.read();
            if (frame.isNull())
                break;
            pic.frames.push_back(frame.convertToFormat(QImage::Format_ARGB32));
            if (!reader.jumpToNextImage() && reader.imageCount() > 0 &&
                int(pic.frames.size()) >= reader.imageCount())
                break;
        }
        if (pic.frames.empty()) {
            pic.error = ImportUnreadableText(path, reader.errorString());
            return pic;
        }
        pic.frameTransColors.assign(pic.frames.size(), ImportNoColour);
        pic.transColor = ImportNoColour;
        pic.bitmap = ImportFrameBitmap(pic.frames.front(), pic.transColor);
        pic.loaded = true;
        return pic;
    }
    QByteArray bytes;
    if (QString why; !ReadFileToEnd(path, bytes, why, PictureFileMaxBytes)) {
        pic.error = ImportUnreadableText(path, why);
        return pic;
    }
    const QImage image = DecodeImportImage(bytes, path, pic.error);
    if (image.isNull())
        return pic;
    if (pic.kind == TImportKind::JpegOrBmp) {
        pic.bitmap = image.convertToFormat(QImage::Format_RGB32);
        pic.transColor = TColorFromRgb32(pic.bitmap.pixel(0, 0));
    } else {
        FindAbsentColour(image, pic.transColor);
        pic.bitmap = DrawnOver(image.convertToFormat(QImage::Format_ARGB32), pic.transColor);
    }
    pic.loaded = true;
    return pic;
}

TImportSelection WholePicture(int width, int height)
{
    TImportSelection s;
    s.SelWidth = width;
    s.SelHeight = height;
    return s;
}

void ConfirmSelection(TImportSelection &sel, int height, int width, int xoffset, int yoffset, int editLeft,
                      int editTop, int pictureWidth, int pictureHeight)
{
    sel.SelHeight = height;
    sel.SelWidth = width;
    sel.ImportXOffset = xoffset;
    sel.ImportYOffset = yoffset;
    if (qint64(editTop) + sel.SelHeight - 1 >= pictureHeight)
        sel.SelHeight = pictureHeight - editTop;
    if (qint64(editLeft) + sel.SelWidth - 1 >= pictureWidth)
        sel.SelWidth = pictureWidth - editLeft;
}

void DragSelection(TImportSelection &sel, int dx, int dy, int pictureWidth, int pictureHeight)
{
    sel.SelLeft += dx;
    sel.SelTop += dy;
    if (sel.SelLeft > pictureWidth - sel.SelWidth)
        sel.SelLeft = pictureWidth - sel.SelWidth;
    if (sel.SelTop > pictureHeight - sel.SelHeight)
        sel.SelTop = pictureHeight - sel.SelHeight;
    sel.SelLeft = std::max(sel.SelLeft, 0);
    sel.SelTop = std::max(sel.SelTop, 0);
}

int ArrowStep(int value, bool next, int limit)
{
    return next ? std::min(value + 1, limit - 1) : std::max(value - 1, 0);
}

QByteArray EncodeImportItem(const QImage &bitmap, const TImportSelection &sel, bool transparent, uint32_t key,
                            QString *error)
{
    const int w = sel.SelWidth, h = sel.SelHeight;
    // A picture of no pixels would be appended as an empty item that no view can show.
    if (w <= 0 || h <= 0) {
        if (error)
            *error = QStringLiteral("选择框的宽度和高度必须大于0，现在是 %1 x %2").arg(w).arg(h);
        return {};
    }
    if (w > ImportMaxSide || h > ImportMaxSide ||
        qint64(std::max(w, 0)) * std::max(h, 0) > (qint64(1) << 26)) {
        if (error)
            *error = QStringLiteral("选择框过大：%1 x %2").arg(w).arg(h);
        return {};
    }
    // A key beyond 24 bits (the GIF's no-colour value) matches no pixel; without a
    // keyed pixel the transparent code is the opaque one.
    if (key > 0xFFFFFFu)
        transparent = false;
    QByteArray out(Rle8EncodeBound(w, h), Qt::Uninitialized);
    const TRect rect{sel.SelLeft, sel.SelTop, sel.SelLeft + std::max(w, 0), sel.SelTop + std::max(h, 0)};
    const int n = bmptogrppic(reinterpret_cast<uint8_t *>(out.data()), w, h, sel.ImportXOffset,
                              sel.ImportYOffset, bitmap, rect, transparent, key);
    out.resize(n);
    return out;
}

bool ParseImportColour(const QString &text, uint32_t &colour)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 8)
        return false;
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    if (!ok)
        return false;
    colour = value;
    return true;
}

QString ImportColourText(uint32_t colour)
{
    return QString::number(colour, 16).toUpper();
}

SaveResult AppendToArchive(const QString &idxPath, const QString &grpPath,
                           const std::vector<QByteArray> &items, ConfigProblems *found)
{
    // The pair stays locked from the read to the save, so that no other
    // program's save of it in between is lost.
    SafeReadLock hold;
    if (const SaveResult settled = RecoverPair(idxPath, grpPath, hold); !settled)
        return settled;
    // Both are written back from what is read here: a read that fails part way
    // writes nothing.
    const auto unread = [](const QString &path, const QString &why) {
        return SaveResult{false, QFileInfo::exists(path) ? OpenFailureText(path, why) : GrpMissingText()};
    };
    QByteArray idx, grp;
    if (QString why; !ReadFileToEnd(idxPath, idx, why))
        return unread(idxPath, why);
    if (QString why; !ReadFileToEnd(grpPath, grp, why))
        return unread(grpPath, why);
    if (idx.size() % 4 != 0)
        return {false, GrpIdxCutText(idxPath, idx.size())};
    // The readers cut items from the data file one after another, so the next item
    // starts where the positive sizes of all items before it end; a data file with
    // a damaged tail would otherwise shift the new item away from its offsets.
    TIndexedDataFit fit;
    fit.idxSize = idx.size();
    fit.dataSize = grp.size();
    qint64 last = 0, start = 0;
    for (qsizetype at = 0; at + 4 <= idx.size(); at += 4) {
        int32_t end;
        std::memcpy(&end, idx.constData() + at, 4);
        end = qFromLittleEndian(end);
        if (end > last) {
            start += end - last;
            fit.Item(at / 4, start);
        }
        last = end;
    }
    // Missing bytes are made up as zeros as far as the reader would make them up.
    if (start - grp.size() > grp.size() + GrpMissingSlack)
        return {false, GrpDataShortText(grpPath, grp.size(), start)};
    if (found)
        *found = IndexedDataProblems(idxPath, grpPath, fit, QStringLiteral("图片"));
    if (start > grp.size())
        grp.append(QByteArray(start - grp.size(), '\0'));
    else
        grp.truncate(start);
    for (const QByteArray &item : items) {
        last += item.size();
        if (last > INT32_MAX)
            return {false, QStringLiteral("grp文件超过2GB，无法再添加图片。")};
        const int32_t le = qToLittleEndian(int32_t(last));
        idx.append(reinterpret_cast<const char *>(&le), 4);
        grp.append(item);
    }
    return SafeWritePair(idxPath, idx, grpPath, grp);
}

namespace {

// Fight file numbers stand for "***" with at least three digits.
QString FightNumber(int n)
{
    if (n < 10)
        return QStringLiteral("00") + QString::number(n);
    if (n < 100)
        return QStringLiteral("0") + QString::number(n);
    return QString::number(n);
}

} // namespace

QStringList CommonArchiveTitles()
{
    QStringList titles;
    for (int i = 0; i < GrpFileCount; ++i)
        titles << IniTextForDisplay(GrpFileTitle.value(i));
    for (int i = 0; i < FightFileCount; ++i)
        titles << IniTextForDisplay(FightTitle + QString::number(i));
    return titles;
}

bool CommonArchivePaths(int k, QString &idxPath, QString &grpPath)
{
    if (k < 0 || k >= GrpFileCount + FightFileCount)
        return false;
    if (k < GrpFileCount) {
        idxPath = GameFile(GrpFileIdx.value(k));
        grpPath = GameFile(GrpFileGrp.value(k));
    } else {
        const QString n = FightNumber(k - GrpFileCount);
        idxPath = GameFile(QString(FightIdxPattern).replace(QStringLiteral("***"), n));
        grpPath = GameFile(QString(FightGrpPattern).replace(QStringLiteral("***"), n));
    }
    return true;
}
