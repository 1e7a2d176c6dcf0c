/*
 * Draws head portraits, checks their replacements and builds their export job. The leading bytes
 * of an item decide its path: a PNG signature leads to the PNG decoder, anything else to the RLE8
 * drawing. A replacement has to pass the same signature and decoding tests that drawing applies to
 * a PNG item.
 */
#include "pictures/wlhead.h"

#include "head/rdata.h"
#include "pictures/palette.h"
#include "pictures/picimport.h"
#include "pictures/pngcodec.h"
#include "pictures/rle8.h"

#include <QPainter>

#include <algorithm>

std::vector<Tgrppic> headpics;

QString WLHeadPngErrorText()
{
    return QStringLiteral("打开PNG图片出错了！");
}

QString WLHeadRle8ErrorText()
{
    return QStringLiteral("打开RLE8图片失败了！");
}

bool DrawWLHeadPortrait(const Tgrppic &item, QSize view, QImage &out, QString *error)
{
    const int size = Rle8Size(item);
    const uint8_t *data = Rle8Bytes(item);
    // At least 1 by 1, since a QImage of no size is null and could not be painted on.
    QSize full = view.expandedTo(QSize(1, 1));
    QImage png;
    const bool isPng = size >= 8 && IsPngSignature(reinterpret_cast<const char *>(data));
    if (isPng) {
        png = DecodePngImage(QByteArrayView(item.data.constData(), size));
        if (!png.isNull())
            full = full.expandedTo(png.size());
    } else {
        // A header that fails these tests leaves the canvas at the view's size, and the item still
        // goes to drawheadpic below. The product is taken in 64 bits so that large sides cannot
        // overflow it before the comparison.
        TRle8Header h;
        if (ReadRle8Header(data, size, h) && h.width > 0 && h.height > 0 &&
            qint64(h.width) * h.height <= PngExportMaxPixels)
            full = full.expandedTo(QSize(h.width, h.height));
    }
    out = QImage(full, QImage::Format_RGB32);
    out.fill(Qt::white);
    if (size < 8)
        return true;
    if (isPng) {
        if (png.isNull()) {
            if (error)
                *error = WLHeadPngErrorText();
            return false;
        }
        QPainter p(&out);
        p.drawImage(0, 0, png);
        return true;
    }
    drawheadpic(data, size, out);
    return true;
}

bool CheckWLHeadReplacement(const QByteArray &bytes, QString *error)
{
    // A picture larger than the view decodes is refused by its header's size.
    QSize claimed;
    if (PngClaimsPastMaxPixels(bytes, claimed)) {
        if (error)
            *error = QStringLiteral("所选") + ImportTooLargeText(claimed, PngMaxPixels) +
                     QStringLiteral("，未替换。");
        return false;
    }
    if (bytes.size() >= 8 && IsPngSignature(bytes.constData()) && !DecodePngImage(bytes).isNull())
        return true;
    if (error)
        *error = QStringLiteral("所选文件不是可以读取的PNG图片，未替换。");
    return false;
}

QString WLHeadNumberText(int n, int count)
{
    return QStringLiteral("当前编号：") + QString::number(n) + QLatin1Char('/') + QString::number(count);
}

int WLHeadStep(int n, int step, int count)
{
    // With 25 portraits, 20 + 10 gives 25 and 5 - 10 gives 1. std::clamp needs a lower bound no
    // greater than the upper one, so a count of 0 is raised to 1.
    return std::clamp(n + step, 1, std::max(count, 1));
}

std::unique_ptr<TPngExport> MakeWLHeadExport(std::vector<Tgrppic> items, const QString &folder)
{
    return std::make_unique<TPngExport>(std::move(items), GamePalettePlanes(), folder, QString(),
                                        TPngExportNames{QStringLiteral("雾岭头像"), 1});
}
