/*
 * Edits pictures as rows of 32-bit pixel words in which one key colour, transcolor, stands for
 * transparency. View points are divided by the zoom to find the picture pixel, and the painter
 * multiplies the same way back, so picking, drawing and display agree. Colours passed in and out
 * hold red in the low byte while the pixel words hold it in the high one, so they are converted at
 * each crossing. A selection comes in through SelectionForEdit and leaves either over the import
 * picture or as RLE8 bytes. The row access assumes four bytes a pixel, so other pictures must go
 * through ToEditBitmap first.
 */
#include "pictures/pixeledit.h"

#include "pictures/rle8.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t transPixel()
{
    return Rgb32FromTColor(transcolor);
}

// scanLine detaches an image that shares its pixels, so a write here does not reach another QImage
// sharing them. The const overload reads without making that copy.
uint32_t *row32(QImage &image, int y)
{
    return reinterpret_cast<uint32_t *>(image.scanLine(y));
}

const uint32_t *row32(const QImage &image, int y)
{
    return reinterpret_cast<const uint32_t *>(image.constScanLine(y));
}

// The bitmap point under a view point, false outside the picture.
bool bitmapPoint(const QImage &bitmap, int x, int y, int zoom, QPoint &p)
{
    // Negative points are refused before the division, because it rounds towards zero: -1 / 4 is 0
    // and would hit the first column.
    if (zoom < 1 || x < 0 || y < 0)
        return false;
    p = QPoint(x / zoom, y / zoom);
    return p.x() < bitmap.width() && p.y() < bitmap.height();
}

} // namespace

int ZoomWheelStep(int index, bool up)
{
    const int last = int(PixelEditZooms.size()) - 1;
    return std::clamp(index + (up ? 1 : -1), 0, last);
}

bool EditSizeAllowed(qint64 width, qint64 height)
{
    // The sides are tested before the product, and 64-bit arithmetic holds it without overflow.
    // The pixel limit is the tighter one for square pictures: 8192 x 8192 is exactly 2^26 and
    // passes, 8193 x 8192 does not.
    return width >= 1 && height >= 1 && width <= PixelEditMaxSide && height <= PixelEditMaxSide &&
           width * height <= PixelEditMaxPixels;
}

QString EditSizeRefusedText(qint64 width, qint64 height)
{
    return QStringLiteral("宽和高须在1到%1之间，且不超过%2个像素：%3 x %4")
        .arg(PixelEditMaxSide)
        .arg(PixelEditMaxPixels)
        .arg(width)
        .arg(height);
}

QImage NewEditBitmap(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A side of 0 gives a null QImage, the same result as a failed allocation, so callers test for
    // null before they touch rows.
    if (width == 0 || height == 0)
        return QImage(width, height, QImage::Format_RGB32);
    QImage image(width, height, QImage::Format_RGB32);
    if (!image.isNull())
        image.fill(transPixel());
    return image;
}

QImage ToEditBitmap(const QImage &picture)
{
    if (picture.format() == QImage::Format_RGB32)
        return picture;
    if (!picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB32);
    // The picture is blended over the key colour. A fully transparent pixel ends as exactly
    // transcolor, while a partly transparent one becomes a mix that the key need not match.
    QImage out = NewEditBitmap(picture.width(), picture.height());
    if (!out.isNull() && !out.size().isEmpty()) {
        QPainter p(&out);
        p.drawImage(0, 0, picture);
    }
    return out;
}

QImage ResizeEditBitmap(const QImage &bitmap, int width, int height)
{
    QImage out = NewEditBitmap(width, height);
    if (out.isNull() || out.size().isEmpty())
        return out;
    // Only the top-left part common to both sizes is copied. The rest keeps the transcolor fill,
    // and the byte count relies on four bytes a pixel in both pictures.
    const int w = std::min(width, bitmap.width()), h = std::min(height, bitmap.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(row32(out, y), row32(bitmap, y), size_t(w) * 4);
    return out;
}

QImage MirrorEditBitmap(const QImage &bitmap, bool leftRight)
{
    return bitmap.mirrored(leftRight, !leftRight);
}

QImage TurnEditBitmap(const QImage &bitmap, bool clockwise)
{
    const int w = bitmap.width(), h = bitmap.height();
    QImage out(h, w, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    // In a 3 x 2 picture the pixel (2, 0) goes clockwise to column 1 of row 2, and anticlockwise
    // to column 0 of row 0. The sides are swapped in `out`, so x picks the target row.
    for (int y = 0; y < h; ++y) {
        const uint32_t *src = row32(bitmap, y);
        for (int x = 0; x < w; ++x) {
            if (clockwise)
                row32(out, x)[h - 1 - y] = src[x];
            else
                row32(out, w - 1 - x)[y] = src[x];
        }
    }
    return out;
}

int MakeColourTransparent(QImage &bitmap, uint32_t colour)
{
    // The top byte carries no colour in Format_RGB32, so it is masked off on both sides of the
    // comparison.
    const uint32_t match = Rgb32FromTColor(colour) & 0x00FFFFFFu;
    int changed = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        uint32_t *row = row32(bitmap, y);
        for (int x = 0; x < bitmap.width(); ++x) {
            if ((row[x] & 0x00FFFFFFu) == match) {
                row[x] = transPixel();
                ++changed;
            }
        }
    }
    return changed;
}

bool EditPixelAt(const QImage &bitmap, int x, int y, int zoom, uint32_t &colour)
{
    QPoint p;
    if (!bitmapPoint(bitmap, x, y, zoom, p))
        return false;
    colour = TColorFromRgb32(row32(bitmap, p.y())[p.x()]);
    return true;
}

QRect SetEditPixel(QImage &bitmap, int x, int y, int zoom, uint32_t colour)
{
    QPoint p;
    if (!bitmapPoint(bitmap, x, y, zoom, p))
        return {};
    row32(bitmap, p.y())[p.x()] = Rgb32FromTColor(colour);
    // The block is in view coordinates: at zoom 4 the point (11, 5) sets pixel (2, 1) and returns
    // the 4 x 4 block at (8, 4).
    return QRect(p.x() * zoom, p.y() * zoom, zoom, zoom);
}

int PaletteGridEntry(int x, int y, int count)
{
    if (x < 0 || y < 0 || x >= PaletteGridSide || y >= PaletteGridSide)
        return -1;
    // The point (30, 13) lies in column 2 of row 1, which is entry 18.
    const int entry = (y / PaletteGridCell) * 16 + x / PaletteGridCell;
    return entry < count ? entry : -1;
}

QImage DrawPaletteGrid(TPalettePlanes palette, int count)
{
    QImage grid(PaletteGridSide, PaletteGridSide, QImage::Format_RGB32);
    grid.fill(0xFFFFFFFFu);
    // More than 256 entries would run past the last grid row, since each cell is written straight
    // into the scan lines.
    count = std::clamp(count, 0, 256);
    for (int i = 0; i < count; ++i) {
        const uint32_t px = Rgb32FromTColor(PaletteColour(palette, i));
        const int x0 = (i % 16) * PaletteGridCell, y0 = (i / 16) * PaletteGridCell;
        for (int y = y0; y < y0 + PaletteGridCell; ++y)
            std::fill_n(row32(grid, y) + x0, PaletteGridCell, px);
    }
    return grid;
}

namespace {

// Swaps the first and third bytes and drops the top one. Applied twice it gives the 24-bit colour
// back, so it serves both directions.
uint32_t redHigh(uint32_t colour)
{
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

} // namespace

QString CustomColourOffer(uint32_t colour)
{
    return ImportColourText(redHigh(colour & 0xFFFFFFu));
}

TColourInput ReadCustomColour(const QString &answer, uint32_t &colour)
{
    uint32_t typed = 0;
    if (!ParseImportColour(answer, typed))
        return TColourInput::NotHex;
    // This must come before the comparison and the swap, because redHigh would silently drop the
    // bits above FFFFFF.
    if (typed > 0xFFFFFFu)
        return TColourInput::TooLarge;
    if (typed == redHigh(colour & 0xFFFFFFu))
        return TColourInput::Same;
    // `colour` is written only here, so the other answers leave it as it was. Typing "0000FF"
    // stores $FF0000.
    colour = redHigh(typed);
    return TColourInput::Changed;
}

QString ColourTooLargeText()
{
    return QStringLiteral("颜色值不能超过FFFFFF！");
}

void PaintEditView(QImage &target, const QPoint &origin, const QImage &bitmap, int zoom,
                   const TOffsetCross &cross, uint32_t background)
{
    const int tw = target.width(), th = target.height();
    if (tw <= 0 || th <= 0)
        return;
    zoom = std::max(zoom, 1);
    const qint64 viewW = qint64(bitmap.width()) * zoom, viewH = qint64(bitmap.height()) * zoom;
    // The visible columns of the picture, as spans of the target row.
    const qint64 x0 = origin.x(), y0 = origin.y();
    // With the origin at x = -10, a target 100 wide and 20 picture columns at zoom 4, the picture
    // fills target columns 10 to 89. Background goes on both sides.
    const qint64 inX0 = std::clamp<qint64>(-x0, 0, tw), inX1 = std::clamp<qint64>(viewW - x0, 0, tw);
    const bool crossColumn = cross.shown && cross.x >= 0 && cross.x < bitmap.width();
    const bool crossRow = cross.shown && cross.y >= 0 && cross.y < bitmap.height();
    int builtFor = -1; // the picture row the previous target row shows
    for (int ty = 0; ty < th; ++ty) {
        uint32_t *out = row32(target, ty);
        const qint64 vy = y0 + ty;
        if (vy < 0 || vy >= viewH || inX1 <= inX0) {
            std::fill_n(out, tw, background);
            builtFor = -1;
            continue;
        }
        const int by = int(vy / zoom);
        // The copy includes the cross and the side background, so a picture row is built once
        // however many target rows show it.
        if (by == builtFor) {
            // A zoomed row repeats the one above it.
            std::memcpy(out, row32(target, ty - 1), size_t(tw) * 4);
            continue;
        }
        builtFor = by;
        std::fill_n(out, inX0, background);
        std::fill(out + inX1, out + tw, background);
        // The horizontal bar covers the whole visible width, so the pixels and the vertical bar
        // need not be drawn for this row.
        if (crossRow && by == cross.y) {
            std::fill(out + inX0, out + inX1, OffsetCrossPixel);
            continue;
        }
        const uint32_t *src = row32(bitmap, by);
        // Picture column by picture column: the first block may be cut by the
        // part's left edge, every other one is `zoom` wide until the right edge.
        int bx = int((x0 + inX0) / zoom);
        qint64 t = inX0;
        if (zoom == 1) {
            std::memcpy(out + t, src + bx, size_t(inX1 - t) * 4);
        } else {
            // With x0 = 6 and zoom 4 the first column shown is 1, and its block ends at target
            // column 2. Two view pixels remain of it, and later blocks are four wide.
            qint64 end = std::min<qint64>(inX1, qint64(bx + 1) * zoom - x0);
            while (t < inX1) {
                std::fill(out + t, out + end, src[bx]);
                t = end;
                ++bx;
                end = std::min<qint64>(inX1, t + zoom);
            }
        }
        if (crossColumn) {
            // Drawn after the pixels so that it lies over them. The limits are cut to the visible
            // span, and a column scrolled out of view leaves c0 >= c1.
            const qint64 c0 = std::max<qint64>(qint64(cross.x) * zoom - x0, inX0);
            const qint64 c1 = std::min<qint64>(qint64(cross.x + 1) * zoom - x0, inX1);
            if (c0 < c1)
                std::fill(out + c0, out + c1, OffsetCrossPixel);
        }
    }
}

QImage SelectionForEdit(const QImage &importBitmap, const TImportSelection &sel)
{
    const int w = std::max(sel.SelWidth, 0), h = std::max(sel.SelHeight, 0);
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull() || w == 0 || h == 0)
        return out;
    out.fill(0xFF000000u);
    const QImage source = ToEditBitmap(importBitmap);
    // The selection may reach outside the picture, so only the overlap is copied, shifted to its
    // place. With SelLeft = -2 the picture's column 0 lands in column 2 and the two before it stay
    // black. No overlap means no rows to copy.
    const QRect part = QRect(sel.SelLeft, sel.SelTop, w, h) & source.rect();
    for (int y = part.top(); y <= part.bottom(); ++y)
        std::memcpy(row32(out, y - sel.SelTop) + (part.left() - sel.SelLeft), row32(source, y) + part.left(),
                    size_t(part.width()) * 4);
    return out;
}

void PutEditedSelection(QImage &importBitmap, const TImportSelection &sel, const QImage &edited)
{
    if (importBitmap.isNull() || edited.isNull() || edited.size().isEmpty())
        return;
    const QRect target(sel.SelLeft, sel.SelTop, sel.SelWidth, sel.SelHeight);
    if (target.isEmpty())
        return;
    // QPainter cannot draw on every format, indexed ones for example, so anything but these three
    // is converted first.
    if (importBitmap.format() != QImage::Format_RGB32 && importBitmap.format() != QImage::Format_ARGB32 &&
        importBitmap.format() != QImage::Format_ARGB32_Premultiplied)
        importBitmap = importBitmap.convertToFormat(QImage::Format_RGB32);
    QPainter p(&importBitmap);
    // Source mode replaces the old pixels instead of blending with them. The painter clips at the
    // picture's edge, so an overhanging part of the selection is dropped.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target, edited); // nearest pixels when stretched, no smoothing
}

QByteArray EncodeEditBitmap(const QImage &bitmap, int xoffset, int yoffset)
{
    const int w = bitmap.width(), h = bitmap.height();
    // The encoder writes through a bare pointer, so the buffer must start at the bound for this
    // size. It is then cut to the length returned, which removes the uninitialised tail.
    QByteArray out(Rle8EncodeBound(w, h), Qt::Uninitialized);
    const int n = bmptogrppic(reinterpret_cast<uint8_t *>(out.data()), w, h, xoffset, yoffset, bitmap,
                              TRect{0, 0, w, h}, true, transcolor);
    out.truncate(n);
    return out;
}
