/*
 * Decodes run-length coded 8-bit pictures into raw scanline buffers, QImages and Tbmpdata copies.
 * The drawing routines all end in walkRle8, which reads the header, follows the row records and
 * does the clipping, then hands each visible run to a lambda that only has to store pixels.
 * Rle8DrawCanvas picks the lambda from the image format, and the named canvas routines are thin
 * calls of it with a fixed rule set. The remaining functions convert between QImage and Tbmpdata,
 * so a picture can be decoded into a copy and shown afterwards.
 */
#include "pictures/rle8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The result is signed because offsets may be negative: bytes FE FF give -2.
int16_t le16(const uint8_t *p)
{
    return int16_t(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
}

// The one row walker behind every decoder. For each opaque run it calls
// sink(row, column, indices, count) with the run already cut to the target's
// columns 0 .. width - 1; rows outside 0 .. height - 1 are passed over by their
// byte count alone. The walk stays inside the item's `size` bytes and inside
// each row's N bytes.
template <class Sink>
inline void walkRle8(const uint8_t *data, int size, int width, int height, int x, int y, bool shift,
                     TRle8Rules rules, Sink &&sink)
{
    // An item of exactly 8 bytes has a header but no row record, so it is refused too; past this
    // test the first row's length byte at offset 8 can be read.
    if (data == nullptr || size <= 8)
        return;
    // The header width serves only the cull test below. Runs are clipped against the target's
    // width, so a row that codes more columns than w still draws them.
    const int w = le16(data), h = le16(data + 2);
    if (h <= 0)
        return;
    // 64 bits keep the subtraction of the offsets from overflowing when x or y is near the int
    // limits.
    long long left = x, top = y;
    if (shift) {
        left -= le16(data + 4);
        top -= le16(data + 6);
    }
    if (rules.cullByHeader && (left > width || left + w < 0 || top > height || top + h < 0))
        return;
    // No picture reaches a target from this far away, and column sums stay in range.
    constexpr long long kFar = 1 << 30;
    // A row's 255 bytes can move the column by at most 128 skips of 255, which is 32640, and h is
    // at most 32767, so int sums starting within kFar cannot overflow.
    if (left < -kFar || left > kFar || top < -kFar || top > kFar)
        return;
    x = int(left);
    y = int(top);
    int pos = 8;
    for (int r = 0; r < h; ++r) {
        if (pos >= size)
            return;
        // The length byte does not count itself: N = 5 at pos 8 puts the next row at 14. With N =
        // 0 the row is blank and the walk moves on by one byte.
        int end = pos + 1 + data[pos];
        const bool cut = end > size;
        if (cut) {
            if (rules.dropOverrunRow)
                return;
            end = size;
        }
        const int row = y + r;
        if (row >= height)
            return; // rows only go down from here
        if (row >= 0) {
            const uint8_t *p = data + pos + 1;
            const uint8_t *e = data + end;
            int c = x;
            while (p < e) {
                // A skip counts from the end of the previous run. From c = 10 the bytes 3, 2, a,
                // b, 1, 1, d put a and b in columns 13 and 14, and d in column 16.
                c += *p++;
                if (p >= e)
                    break;
                const int count = *p++;
                // A count that claims more than the row has left is cut to the bytes present, so
                // indices are not taken from the next row.
                const int avail = std::min<int>(count, int(e - p));
                int col = c, n = avail;
                const uint8_t *src = p;
                // Clips the left side: col = -3 with n = 5 drops three indices and draws two from
                // column 0. A run wholly to the left ends with n at or below 0 and fails the next
                // test.
                if (col < 0) {
                    src -= col;
                    n += col;
                    col = 0;
                }
                if (n > 0 && col < width)
                    sink(row, col, src, std::min(n, width - col));
                // Advances by avail, not by the clipped n; otherwise later runs in the row would
                // slide sideways whenever one was cut at an edge.
                c += avail;
                p += avail;
            }
        }
        // The cut row used up the item's last bytes, so no further record can follow.
        if (cut)
            return;
        pos = end;
    }
}

// Runs are short (most under 64 indices) and of every length: fixed-size
// overlapping moves avoid the set-up cost of a general copy for each of them.
inline void copyRun(uint8_t *d, const uint8_t *s, int n)
{
    // Each branch copies a block from the front and one ending exactly at n, letting the two
    // overlap: n = 20 copies bytes 0 to 15, then 4 to 19. Nothing past n is written, which matters
    // because the pixels beyond a run may be transparent and must keep their content.
    if (n >= 16) {
        if (n > 64) {
            std::memcpy(d, s, size_t(n));
            return;
        }
        // The strict comparison leaves the last block to the copy below: for n = 32 the loop moves
        // only bytes 0 to 15.
        for (int i = 0; i + 16 < n; i += 16)
            std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else {
        for (int i = 0; i < n; ++i)
            d[i] = s[i];
    }
}

// Distance is the sum of the three channel differences, at most 765, so the first entry always
// replaces the starting value. The strict comparison keeps the earliest entry on a tie.
inline uint8_t nearestOfTable(const QList<QRgb> &table, uint32_t r, uint32_t g, uint32_t b)
{
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < int(table.size()); ++i) {
        const QRgb c = table[i];
        const int d = std::abs(int(qRed(c)) - int(r)) + std::abs(int(qGreen(c)) - int(g)) +
                      std::abs(int(qBlue(c)) - int(b));
        if (d < bestd) {
            bestd = d;
            best = i;
        }
    }
    return uint8_t(best);
}

} // namespace

int BmpdataBytesPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf8bit:
        return 1;
    case pf24bit:
        return 3;
    case pf32bit:
        return 4;
    default:
        return 0;
    }
}

Tbmpdata NewBmpdata(TPixelFormat format, int width, int height, uint8_t fill)
{
    Tbmpdata d;
    d.pixelperbit = format;
    d.width = std::max(width, 0);
    d.height = std::max(height, 0);
    // Formats with no known pixel size still get one byte per pixel, so their rows are not empty.
    const int bpp = std::max(BmpdataBytesPerPixel(format), 1);
    d.data.assign(size_t(d.height), std::vector<uint8_t>(size_t(d.width) * bpp, fill));
    return d;
}

// Only pixel bytes are carried over. The copy has no place for a colour table, so an Indexed8
// image needs its table passed again to ImageFromBmpdata.
Tbmpdata BmpdataFromImage(const QImage &image)
{
    QImage src = image;
    TPixelFormat format = pf32bit;
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Grayscale8)
        format = pf8bit;
    else if (image.format() == QImage::Format_BGR888)
        format = pf24bit;
    else if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        src = image.convertToFormat(QImage::Format_RGB32);
    Tbmpdata d = NewBmpdata(format, src.width(), src.height());
    // QImage pads its scanlines to a multiple of four bytes while the copy's rows are tight, so
    // rows are copied one by one with the unpadded length.
    const size_t rowBytes = size_t(src.width()) * BmpdataBytesPerPixel(format);
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(d.data[size_t(y)].data(), src.constScanLine(y), rowBytes);
    return d;
}

QImage ImageFromBmpdata(const Tbmpdata &bmpdata, const QList<QRgb> &colorTable)
{
    QImage::Format f = QImage::Format_RGB32;
    if (bmpdata.pixelperbit == pf8bit)
        f = QImage::Format_Indexed8;
    else if (bmpdata.pixelperbit == pf24bit)
        f = QImage::Format_BGR888;
    else if (bmpdata.pixelperbit != pf32bit)
        return {};
    QImage img(bmpdata.width, bmpdata.height, f);
    if (f == QImage::Format_Indexed8)
        img.setColorTable(colorTable);
    const int bpp = BmpdataBytesPerPixel(bmpdata.pixelperbit);
    for (int y = 0; y < bmpdata.height; ++y) {
        uchar *dst = img.scanLine(y);
        const size_t want = size_t(bmpdata.width) * bpp;
        // Rows may be missing or shorter than the stated width. With 10 pixels of pf24bit, want is
        // 30; a row holding 12 bytes gives have = 12 and the other 18 are zeroed.
        const size_t have = y < int(bmpdata.data.size()) ? std::min(want, bmpdata.data[size_t(y)].size()) : 0;
        if (have)
            std::memcpy(dst, bmpdata.data[size_t(y)].data(), have);
        // A new QImage starts with uninitialised pixels, so whatever the copy cannot supply has to
        // be cleared here.
        std::memset(dst + have, 0, want - have);
        if (f == QImage::Format_RGB32)
            for (int x = 0; x < bmpdata.width; ++x)
                dst[4 * x + 3] = 0xFF;
    }
    return img;
}

// On false the header keeps its former values. On true the fields are as stored, and a zero or
// negative size is not refused.
bool ReadRle8Header(const uint8_t *data, int size, TRle8Header &header)
{
    if (data == nullptr || size <= 8)
        return false;
    header.width = le16(data);
    header.height = le16(data + 2);
    header.xoffset = le16(data + 4);
    header.yoffset = le16(data + 6);
    return true;
}

// Building the pixel words once leaves a single table lookup per pixel in Rle8DrawRgb32.
TRle8Colours Rle8Rgb32Colours(TPalettePlanes palette)
{
    TRle8Colours c;
    for (int i = 0; i < 256; ++i)
        c[size_t(i)] = 0xFF000000u | (uint32_t(palette.r[i]) << 16) | (uint32_t(palette.g[i]) << 8) |
                       uint32_t(palette.b[i]);
    return c;
}

// Indices are stored unchanged, so the colours seen depend on the table the target is shown with.
// The buffer must hold height rows at the given spacing.
void Rle8DrawIndexed(const uint8_t *data, int size, uint8_t *bits, qsizetype bytesPerLine, int width,
                     int height, int x, int y, bool shift, TRle8Rules rules)
{
    walkRle8(data, size, width, height, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
        copyRun(bits + row * bytesPerLine + col, src, n);
    });
}

void Rle8DrawRgb32(const uint8_t *data, int size, uint32_t *bits, qsizetype bytesPerLine, int width,
                   int height, int x, int y, bool shift, const TRle8Colours &colours, TRle8Rules rules)
{
    // bytesPerLine counts bytes, so the row address is worked out on a byte pointer before the
    // column is added in pixels.
    auto *base = reinterpret_cast<uint8_t *>(bits);
    walkRle8(data, size, width, height, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
        uint32_t *dst = reinterpret_cast<uint32_t *>(base + row * bytesPerLine) + col;
        for (int i = 0; i < n; ++i)
            dst[i] = colours[src[i]];
    });
}

void Rle8DrawBgr24(const uint8_t *data, int size, uint8_t *bits, qsizetype bytesPerLine, int width,
                   int height, int x, int y, bool shift, TPalettePlanes palette, TRle8Rules rules)
{
    walkRle8(data, size, width, height, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
        uint8_t *dst = bits + row * bytesPerLine + 3 * col;
        for (int i = 0; i < n; ++i, dst += 3) {
            dst[0] = palette.b[src[i]];
            dst[1] = palette.g[src[i]];
            dst[2] = palette.r[src[i]];
        }
    });
}

void Rle8DrawCanvas(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift,
                    TPalettePlanes palette, TRle8Rules rules)
{
    // Tested before bits() is called, because bits() detaches a shared image and would copy all
    // its pixels for nothing.
    if (bitmap.isNull() || data == nullptr || size <= 8)
        return;
    const int W = bitmap.width(), H = bitmap.height();
    switch (bitmap.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    // Premultiplied images can share this path: every word written has alpha 0xFF, for which
    // premultiplied and plain colours are equal.
    case QImage::Format_ARGB32_Premultiplied: {
        const TRle8Colours colours = Rle8Rgb32Colours(palette);
        Rle8DrawRgb32(data, size, reinterpret_cast<uint32_t *>(bitmap.bits()), bitmap.bytesPerLine(), W, H, x,
                      y, shift, colours, rules);
        return;
    }
    case QImage::Format_BGR888:
        Rle8DrawBgr24(data, size, bitmap.bits(), bitmap.bytesPerLine(), W, H, x, y, shift, palette, rules);
        return;
    case QImage::Format_RGB888: {
        // Same walk with red and blue planes swapped.
        const TPalettePlanes swapped{palette.b, palette.g, palette.r};
        Rle8DrawBgr24(data, size, bitmap.bits(), bitmap.bytesPerLine(), W, H, x, y, shift, swapped, rules);
        return;
    }
    case QImage::Format_Indexed8: {
        // A canvas on a palette bitmap stores the nearest entry of the bitmap's own table.
        const QList<QRgb> table = bitmap.colorTable();
        if (table.isEmpty())
            return;
        // Remembers the table entry found for each picture index, with -1 for not searched yet, so
        // a long run of one index costs one search. int16_t holds both -1 and 0 to 255.
        std::array<int16_t, 256> map;
        map.fill(-1);
        uint8_t *bits = bitmap.bits();
        const qsizetype bpl = bitmap.bytesPerLine();
        walkRle8(data, size, W, H, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
            uint8_t *dst = bits + row * bpl + col;
            for (int i = 0; i < n; ++i) {
                int16_t &m = map[src[i]];
                if (m < 0)
                    m = nearestOfTable(table, palette.r[src[i]], palette.g[src[i]], palette.b[src[i]]);
                dst[i] = uint8_t(m);
            }
        });
        return;
    }
    // Slow path, one call per pixel, for layouts not handled above; Grayscale8 ends up here as
    // well.
    default:
        walkRle8(data, size, W, H, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
            for (int i = 0; i < n; ++i)
                bitmap.setPixelColor(col + i, row,
                                     QColor(palette.r[src[i]], palette.g[src[i]], palette.b[src[i]]));
        });
        return;
    }
}

void drawgrppic(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift,
                TPalettePlanes palette)
{
    Rle8DrawCanvas(data, size, bitmap, x, y, shift, palette, Rle8CanvasRules);
}

// shift is false, so the offsets stored in the header have no effect on the position.
void drawheadpic(const uint8_t *data, int size, QImage &bitmap)
{
    Rle8DrawCanvas(data, size, bitmap, 0, 0, false, GamePalettePlanes(), Rle8CanvasRules);
}

void drawmappic(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift)
{
    Rle8DrawCanvas(data, size, bitmap, x, y, shift, GamePalettePlanes(), Rle8MapRules);
}

void drawmappic8(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift)
{
    if (bitmap.isNull() || bitmap.depth() != 8 || data == nullptr || size <= 8)
        return;
    Rle8DrawIndexed(data, size, bitmap.bits(), bitmap.bytesPerLine(), bitmap.width(), bitmap.height(), x, y,
                    shift, Rle8MapRules);
}

void grppictobmpdata(const uint8_t *data, int size, Tbmpdata &bmpdata, int x, int y, bool shift,
                     TPalettePlanes palette)
{
    const int bpp = BmpdataBytesPerPixel(bmpdata.pixelperbit);
    if (bpp == 0)
        return;
    // Rows the copy does not really hold (a damaged copy) are not written.
    const int H = std::min<int>(bmpdata.height, int(bmpdata.data.size()));
    const int W = bmpdata.width;
    // Cuts a run to the bytes its row really holds, since walkRle8 knows only the stated width. A
    // 30-byte row at 3 bytes per pixel has 10 columns, so col = 8 with n = 5 gives 2. The result
    // can be zero or negative, and dst is then null, so callers must check the count before
    // storing.
    auto rowOf = [&](int row, int col, int n, uint8_t *&dst) {
        std::vector<uint8_t> &line = bmpdata.data[size_t(row)];
        const int fit = std::min(n, int(line.size()) / bpp - col);
        dst = fit > 0 ? line.data() + size_t(col) * bpp : nullptr;
        return fit;
    };
    // A copy with fewer rows than it states shows nothing below them, so its own
    // row count serves the header test as well.
    const TRle8Rules rules = Rle8BmpdataRules;
    switch (bmpdata.pixelperbit) {
    case pf8bit:
        walkRle8(data, size, W, H, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
            uint8_t *dst;
            n = rowOf(row, col, n, dst);
            // A negative n would turn into a huge size_t, so the test has to come before the cast.
            if (n > 0)
                std::memcpy(dst, src, size_t(n));
        });
        return;
    case pf24bit:
        walkRle8(data, size, W, H, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
            uint8_t *dst;
            n = rowOf(row, col, n, dst);
            for (int i = 0; i < n; ++i, dst += 3) {
                dst[0] = palette.b[src[i]];
                dst[1] = palette.g[src[i]];
                dst[2] = palette.r[src[i]];
            }
        });
        return;
    // Only pf32bit arrives here, because formats without a pixel size returned at the top.
    default:
        walkRle8(data, size, W, H, x, y, shift, rules, [&](int row, int col, const uint8_t *src, int n) {
            uint8_t *dst;
            n = rowOf(row, col, n, dst);
            for (int i = 0; i < n; ++i, dst += 4) {
                dst[0] = palette.b[src[i]];
                dst[1] = palette.g[src[i]];
                dst[2] = palette.r[src[i]];
                dst[3] = 0;
            }
        });
        return;
    }
}
