/*
 * Gives QImage and TScenePNGbuf pixels one common row view, and fills, copies and colour-matches
 * on it. A source that cannot be used yields a null surface, which the fill and copy functions
 * skip, so callers need no check of their own. Rectangles are clipped to the surface before any
 * pointer is formed. A view owns nothing and is usable only while its image or buffer keeps the
 * same storage.
 */
#include "maps/mapsurface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TMapSurface MapSurfaceOf(QImage &image)
{
    TMapSurface s;
    if (image.isNull())
        return s;
    switch (image.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        s.bytesPerPixel = 1;
        break;
    case QImage::Format_BGR888:
        s.bytesPerPixel = 3;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        s.bytesPerPixel = 4;
        break;
    default:
        // `bits` is still null at this point, so the result counts as null.
        return s;
    }
    // The non-const bits() detaches a shared image, so writing through the view does not change
    // other copies of it.
    s.bits = image.bits();
    s.bytesPerLine = image.bytesPerLine();
    s.width = image.width();
    s.height = image.height();
    return s;
}

TMapSurface MapSurfaceOf(TScenePNGbuf &buf)
{
    TMapSurface s;
    if (buf.width <= 0 || buf.height <= 0)
        return s;
    // A buffer whose bytes fall short of its stated size is used only as far as they go.
    const size_t rowBytes = size_t(buf.width) * 4;
    // A width of 10 needs 40 bytes a row; 100 bytes of data with a stated height of 5 give 2
    // usable rows. The partial third row is left out.
    const int rows = int(std::min<size_t>(size_t(buf.height), buf.data.size() / rowBytes));
    if (rows <= 0)
        return s;
    s.bits = buf.data.data();
    s.bytesPerLine = qsizetype(rowBytes);
    s.width = buf.width;
    s.height = rows;
    s.bytesPerPixel = 4;
    return s;
}

void FillMapSurface(const TMapSurface &surface, const QRect &rect, uint32_t value)
{
    if (surface.isNull())
        return;
    // Clipping also takes care of negative or oversized rectangles; the row arithmetic below
    // relies on it.
    const QRect r = rect.intersected(surface.rect());
    if (r.isEmpty())
        return;
    const int n = r.width();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        uint8_t *p = surface.row(y) + qsizetype(r.left()) * surface.bytesPerPixel;
        switch (surface.bytesPerPixel) {
        case 1:
            std::memset(p, int(value & 0xFF), size_t(n));
            break;
        case 3:
            for (int i = 0; i < n; ++i, p += 3) {
                p[0] = uint8_t(value);
                p[1] = uint8_t(value >> 8);
                p[2] = uint8_t(value >> 16);
            }
            break;
        default:
            if (value == 0) {
                std::memset(p, 0, size_t(n) * 4);
            } else {
                // Rows of 4-byte pixels are 4-byte aligned in QImage and TScenePNGbuf.
                std::fill_n(reinterpret_cast<uint32_t *>(p), n, value);
            }
            break;
        }
    }
}

void CopyMapSurface(const TMapSurface &from, const TMapSurface &to, const QRect &rect, bool forceOpaque)
{
    if (from.isNull() || to.isNull() || from.bytesPerPixel != 4 || to.bytesPerPixel != 4)
        return;
    // The same coordinates are used on both sides, so the area must lie inside both surfaces. Rows
    // are moved with memcpy, which requires that the two do not share memory.
    const QRect r = rect.intersected(from.rect()).intersected(to.rect());
    if (r.isEmpty())
        return;
    const size_t n = size_t(r.width());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uint8_t *s = from.row(y) + qsizetype(r.left()) * 4;
        uint8_t *d = to.row(y) + qsizetype(r.left()) * 4;
        std::memcpy(d, s, n * 4);
        if (forceOpaque)
            for (size_t i = 0; i < n; ++i)
                d[4 * i + 3] = 0xFF;
    }
}

uint8_t BlackIndex(TPalettePlanes palette)
{
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        // Ranks by the plain sum of the components, so it can differ from NearestPaletteIndex for
        // black: (30,0,0) beats (15,15,15) here, 30 to 45, but loses by squared distance, 900 to
        // 675.
        const int d = int(palette.r[i]) + int(palette.g[i]) + int(palette.b[i]);
        if (d < bestd) {
            bestd = d;
            best = i;
        }
    }
    return uint8_t(best);
}

uint8_t NearestPaletteIndex(TPalettePlanes palette, uint8_t r, uint8_t g, uint8_t b)
{
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const int dr = int(palette.r[i]) - r, dg = int(palette.g[i]) - g, db = int(palette.b[i]) - b;
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equal entries. The starting value
        // lies above any distance between byte colours, at most 3 * 255 * 255 = 195075, so entry 0
        // is always taken first.
        if (d < bestd) {
            bestd = d;
            best = i;
        }
    }
    return uint8_t(best);
}

QList<QRgb> MapColorTable(TPalettePlanes palette)
{
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(palette.r[i], palette.g[i], palette.b[i]);
    return table;
}
