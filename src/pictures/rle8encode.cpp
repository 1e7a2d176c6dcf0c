#include "pictures/rle8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Width that always fits a row: the worst row, opaque and key pixels taking
// turns, costs 253 bytes at 168 columns.
constexpr int kAlwaysFits = 168;
// Widest opaque row of the non-transparent mode: [w + 2][0][w] and N must fit a byte.
constexpr int kOpaqueMax = 253;

void putLe16(uint8_t *p, int v)
{
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

// The width fitter over any pixel source. The byte estimate only grows as
// columns are added and the walk over a narrower width is a prefix of the walk
// over a wider one, so the widest width that fits is the column count reached
// before the estimate first passes 255: one walk gives what trying every width
// from `width` down would give. The walk goes run by run (a key run of T
// pixels costs 1 + 2 * ((T - 1) div 255), an opaque run of O pixels 3 at the
// row's start or 2 after a key run, then O - 1 + 2 * ((O - 1) div 255)); only
// the run in which the estimate passes 255 is walked pixel by pixel.
template <class Pixel> int fitWidth(int width, uint32_t key, Pixel &&pixel)
{
    if (width <= kAlwaysFits)
        return width;
    bool start = true;
    int total = 0;
    for (int i = 0; i < width;) {
        const bool trans = pixel(i) == key;
        int j = i + 1;
        while (j < width && (pixel(j) == key) == trans)
            ++j;
        const int len = j - i;
        const int first = trans ? 1 : start ? 3 : 2;
        const int cost = first + (trans ? 0 : len - 1) + 2 * ((len - 1) / 255);
        if (total + cost > 255) {
            int counter = 0;
            for (int k = 0; k < len; ++k) {
                int add;
                if (k == 0) {
                    add = first;
                    counter = 1;
                } else if (counter == 255) {
                    add = trans ? 2 : 3;
                    counter = 1;
                } else {
                    add = trans ? 0 : 1;
                    ++counter;
                }
                total += add;
                if (total > 255)
                    return std::max(i + k, kAlwaysFits); // columns 0 .. i + k - 1 fit
            }
        }
        total += cost;
        start = false;
        i = j;
    }
    return width;
}

// Nearest palette entry by the linear rule, as the byte the encoder stores
// (255 for an empty palette). Results are kept per colour for as long as the
// palette stays the same; a kept result is always the linear rule's own.
class NearestCache {
  public:
    void prepare(TPalettePlanes p, int count)
    {
        count = std::clamp(count, 0, 256);
        if (count == count_ && std::memcmp(r_, p.r, 256) == 0 && std::memcmp(g_, p.g, 256) == 0 &&
            std::memcmp(b_, p.b, 256) == 0)
            return;
        std::memcpy(r_, p.r, 256);
        std::memcpy(g_, p.g, 256);
        std::memcpy(b_, p.b, 256);
        count_ = count;
        std::fill(std::begin(keys_), std::end(keys_), kEmpty);
        last_ = kEmpty;
    }
    uint8_t lookup(uint32_t colour)
    {
        if (count_ <= 0)
            return 255;
        if (colour == last_) // neighbouring pixels mostly share their colour
            return lastValue_;
        last_ = colour;
        const uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kBits);
        if (keys_[slot] != colour) {
            keys_[slot] = colour;
            values_[slot] = uint8_t(NearestPaletteIndex(colour, {r_, g_, b_}, count_));
        }
        lastValue_ = values_[slot];
        return lastValue_;
    }

  private:
    static constexpr int kBits = 14;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu; // no 24-bit colour value
    uint8_t r_[256] = {}, g_[256] = {}, b_[256] = {};
    int count_ = -1;
    uint32_t last_ = kEmpty;
    uint8_t lastValue_ = 255;
    uint32_t keys_[1 << kBits];
    uint8_t values_[1 << kBits];
};

NearestCache &nearestCache()
{
    static thread_local NearestCache cache;
    return cache;
}

// The rectangle's pixels as colour values (red low), row after row; pixels
// outside the source read as 0.
void readColours(const QImage &source, int left, int top, int width, int height, std::vector<uint32_t> &out)
{
    out.assign(size_t(width) * size_t(height), 0u);
    if (source.isNull())
        return;
    QImage converted;
    const QImage *src = &source;
    const QImage::Format f = source.format();
    const bool direct = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                        f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_BGR888 ||
                        f == QImage::Format_RGB888;
    if (!direct) {
        converted = source.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    const int x0 = std::max(left, 0), x1 = std::min<long long>(src->width(), (long long)left + width);
    const int y0 = std::max(top, 0), y1 = std::min<long long>(src->height(), (long long)top + height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; ++y) {
        uint32_t *dst = out.data() + size_t(y - top) * width + (x0 - left);
        const uchar *line = src->constScanLine(y);
        switch (src->format()) {
        case QImage::Format_BGR888:
            for (int x = x0; x < x1; ++x) {
                const uchar *p = line + 3 * x;
                *dst++ = uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
            }
            break;
        case QImage::Format_RGB888:
            for (int x = x0; x < x1; ++x) {
                const uchar *p = line + 3 * x;
                *dst++ = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            }
            break;
        default: {
            // The 24-bit copy of a 32-bit bitmap keeps its colour bytes and drops the fourth.
            const auto *px = reinterpret_cast<const uint32_t *>(line);
            for (int x = x0; x < x1; ++x)
                *dst++ = TColorFromRgb32(px[x]);
            break;
        }
        }
    }
}

} // namespace

qsizetype Rle8EncodeBound(int width, int height)
{
    if (width < 1 || height < 1)
        return 20;
    return qsizetype(height) * (qsizetype(width) + 2) * 2 + 20;
}

int NearestPaletteIndex(uint32_t colour, TPalettePlanes palette, int count)
{
    count = std::min(count, 256);
    if (count <= 0)
        return -1;
    const int r = int(colour & 0xFF), g = int((colour >> 8) & 0xFF), b = int((colour >> 16) & 0xFF);
    uint16_t d[256];
    for (int i = 0; i < count; ++i)
        d[i] = uint16_t(std::abs(r - int(palette.r[i])) + std::abs(g - int(palette.g[i])) +
                        std::abs(b - int(palette.b[i])));
    uint16_t best = 0xFFFF;
    for (int i = 0; i < count; ++i)
        best = std::min(best, d[i]);
    for (int i = 0; i < count; ++i)
        if (d[i] == best)
            return i;
    return -1;
}

int nearestpalindex(uint32_t colour)
{
    return NearestPaletteIndex(colour, ImportPalettePlanes(), ImportPaletteCount);
}

int fitgrpwidth(const uint8_t *row, int width, uint32_t key)
{
    return fitWidth(width, key, [row](int i) {
        const uint8_t *p = row + 3 * i;
        return uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
    });
}

int Rle8Encode(uint8_t *out, int width, int height, int xoffset, int yoffset, const QImage &source,
               const TRect &rect, bool transparent, uint32_t key, TPalettePlanes palette, int count)
{
    putLe16(out, width);
    putLe16(out + 2, height);
    putLe16(out + 4, xoffset);
    putLe16(out + 6, yoffset);
    if (width < 1 || height < 1)
        return 8;

    static thread_local std::vector<uint32_t> pixels;
    readColours(source, rect.Left, rect.Top, width, height, pixels);
    NearestCache &nearest = nearestCache();
    nearest.prepare(palette, count);
    key &= 0xFFFFFFu;

    int w = std::min(width, kOpaqueMax);
    if (transparent) {
        w = width;
        for (int y = 0; y < height && w > kAlwaysFits; ++y) {
            const uint32_t *row = pixels.data() + size_t(y) * width;
            w = std::min(w, fitWidth(w, key, [row](int i) { return row[i]; }));
        }
    }
    putLe16(out, w);

    uint8_t *o = out + 8;
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = pixels.data() + size_t(y) * width;
        if (!transparent) {
            *o++ = uint8_t(w + 2);
            *o++ = 0;
            *o++ = uint8_t(w);
            for (int i = 0; i < w; ++i)
                *o++ = nearest.lookup(row[i]);
            continue;
        }
        // Walked run by run: a key run of T pixels writes (T - 1) div 255 pairs
        // [255][0], then, when an opaque run follows, the skip byte that is left;
        // a run at the row's end keeps its pairs and drops its skip byte.
        uint8_t *n = o++;
        int i = 0;
        for (;;) {
            const int t0 = i;
            while (i < w && row[i] == key)
                ++i;
            const int t = i - t0;
            const int pairs = t > 0 ? (t - 1) / 255 : 0;
            for (int k = 0; k < pairs; ++k) {
                *o++ = 255;
                *o++ = 0;
            }
            if (i == w)
                break;
            *o++ = uint8_t(t - 255 * pairs);
            const int o0 = i;
            while (i < w && row[i] != key)
                ++i;
            *o++ = uint8_t(i - o0);
            for (int j = o0; j < i; ++j)
                *o++ = nearest.lookup(row[j]);
            if (i == w)
                break;
        }
        *n = uint8_t(o - n - 1);
    }
    return int(o - out);
}

int bmptogrppic(uint8_t *out, int width, int height, int xoffset, int yoffset, const QImage &source,
                const TRect &rect, bool transparent, uint32_t key)
{
    return Rle8Encode(out, width, height, xoffset, yoffset, source, rect, transparent, key,
                      ImportPalettePlanes(), ImportPaletteCount);
}

QByteArray Rle8EncodeBytes(int width, int height, int xoffset, int yoffset, const QImage &source,
                           const TRect &rect, bool transparent, uint32_t key, TPalettePlanes palette,
                           int count)
{
    QByteArray out(Rle8EncodeBound(width, height), Qt::Uninitialized);
    const int n = Rle8Encode(reinterpret_cast<uint8_t *>(out.data()), width, height, xoffset, yoffset, source,
                             rect, transparent, key, palette, count);
    out.truncate(n);
    return out;
}

int nearestpalindex2(uint32_t colour, TPalettePlanes palette)
{
    return NearestPaletteIndex(colour, palette, 256);
}

int pngmasktogrppic(const QImage &bitmap, int16_t xoffset, int16_t yoffset, const uint8_t *mask,
                    uint8_t *out, TPalettePlanes palette, int *badRow)
{
    const int width = bitmap.width(), height = bitmap.height();
    if (width < 1 || height < 1 || width > 32767 || height > 32767)
        return 0;
    putLe16(out, width);
    putLe16(out + 2, height);
    putLe16(out + 4, xoffset);
    putLe16(out + 6, yoffset);

    static thread_local std::vector<uint32_t> pixels;
    readColours(bitmap, 0, 0, width, height, pixels);
    NearestCache &nearest = nearestCache();
    nearest.prepare(palette, 256);

    uint8_t *o = out + 8;
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = pixels.data() + size_t(y) * width;
        const uint8_t *m = mask + size_t(y) * width;
        uint8_t *n = o++;
        int i = 0;
        for (;;) {
            const int t0 = i;
            while (i < width && m[i] == 0)
                ++i;
            if (i == width)
                break; // trailing transparent pixels are not coded
            int t = i - t0;
            for (; t > 255; t -= 255) {
                *o++ = 255;
                *o++ = 0;
            }
            *o++ = uint8_t(t);
            const int o0 = i;
            while (i < width && m[i] != 0)
                ++i;
            for (int j = o0; j < i;) {
                const int len = std::min(i - j, 255);
                if (j > o0)
                    *o++ = 0; // a run longer than 255 goes on after a skip of 0
                *o++ = uint8_t(len);
                for (int k = 0; k < len; ++k)
                    *o++ = nearest.lookup(row[j + k]);
                j += len;
            }
            if (i == width)
                break;
        }
        const qsizetype code = o - n - 1;
        if (code > 255) {
            if (badRow)
                *badRow = y;
            return -1;
        }
        *n = uint8_t(code);
    }
    return int(o - out);
}
