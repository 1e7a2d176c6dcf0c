// RLE8 decoders and encoder: the code's rules and edge cases, damaged pictures
// against an independent per-byte reference decoder, and encode -> decode round trips.
#include "pictures/rle8.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Four little-endian 16-bit numbers. Negative values are stored as their low 16 bits, so -1 gives
// FF FF and can be used to state a damaged size.
Bytes header(int w, int h, int xo = 0, int yo = 0)
{
    return {uint8_t(w),  uint8_t(w >> 8),  uint8_t(h),  uint8_t(h >> 8),
            uint8_t(xo), uint8_t(xo >> 8), uint8_t(yo), uint8_t(yo >> 8)};
}

// A picture from rows given as their segment bytes (N is added).
Bytes picture(int w, int xo, int yo, const std::vector<Bytes> &rows)
{
    // The height is the number of rows given, while the width is whatever the caller claims; some
    // tests use that to make the two disagree.
    Bytes b = header(w, int(rows.size()), xo, yo);
    for (const Bytes &r : rows) {
        b.push_back(uint8_t(r.size()));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// The decoding rules written out as the per-byte state machine, independent of
// the library's run walker: -1 marks a pixel no run covers.
std::vector<int> referenceDecode(const Bytes &b, int size, int W, int H, int x, int y, bool shift,
                                 TRle8Rules rules)
{
    std::vector<int> out(size_t(W * H), -1);
    // Up to 8 bytes there is at most a header and so nothing to draw. Leaving here also keeps the
    // header reads below inside the data.
    if (size <= 8)
        return out;
    auto s16 = [&](int at) { return int(int16_t(b[at] | (b[at + 1] << 8))); };
    // The width serves the box test alone. How far a row reaches is decided by its own segments,
    // even when they go beyond w.
    const int w = s16(0), h = s16(2);
    if (h <= 0)
        return out;
    // The offsets name the point of the picture that lands on (x, y): with offsets (4, 6), drawing
    // at (10, 10) puts the top-left corner at (6, 4).
    if (shift) {
        x -= s16(4);
        y -= s16(6);
    }
    // The comparisons are strict, so a box that just touches an edge, such as x == W, goes on to
    // the rows and is clipped there pixel by pixel.
    if (rules.cullByHeader && (x > W || x + w < 0 || y > H || y + h < 0))
        return out;
    int pos = 8;
    for (int r = 0; r < h; ++r) {
        // A header may claim more rows than there are bytes; the data ends the picture then.
        if (pos >= size)
            break;
        const int n = b[pos];
        // A row whose length runs past the data is either dropped along with all that follows, or
        // drawn as far as its bytes go. The variants differ in this, so the rule is passed in.
        if (pos + 1 + n > size && rules.dropOverrunRow)
            break;
        // Declared inside the row loop, so a run cut off by the end of its row does not carry over
        // into the next one.
        enum { Skip, Count, Pixels } state = Skip;
        int c = x, remaining = 0;
        for (int k = 0; k < n && pos + 1 + k < size; ++k) {
            const int v = b[pos + 1 + k];
            if (state == Skip) {
                c += v;
                state = Count;
            } else if (state == Count) {
                remaining = v;
                // A zero count has no pixels, so the next byte is a skip again. The column has
                // then moved by the skip and by nothing else.
                state = v == 0 ? Skip : Pixels;
            } else {
                // Only the write is clipped. The column and the remaining count go on outside the
                // target, so a run starting left of it shows the right pixels once it enters.
                if (c >= 0 && c < W && y + r >= 0 && y + r < H)
                    out[size_t((y + r) * W + c)] = v;
                ++c;
                if (--remaining == 0)
                    state = Skip;
            }
        }
        // The next row starts where the length byte says, no matter in which state this one ended.
        pos += 1 + n;
    }
    return out;
}

// Puts an image into the form referenceDecode returns. A drawn pixel with the background's own
// index cannot be told from an empty one, so the background must be an index the picture does not
// use. The image must have one byte per pixel.
std::vector<int> indexedPixels(const QImage &img, int background)
{
    std::vector<int> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int v = img.constScanLine(y)[x];
            out.push_back(v == background ? -1 : v);
        }
    return out;
}

// Every palette entry distinct and none equal to the key colour.
TPalette testPalette()
{
    TPalette p;
    // Red equals the index, so no two entries can be the same colour and a colour leads back to
    // exactly one index.
    for (int i = 0; i < 256; ++i) {
        p.r[size_t(i)] = uint8_t(i);
        p.g[size_t(i)] = uint8_t(255 - i);
        p.b[size_t(i)] = uint8_t((i * 7) & 0xFF);
    }
    p.count = 256;
    return p;
}

// The grey table turns index i into (i, i, i), which the test of nearest entries on a palette
// bitmap relies on.
QImage newIndexed(int w, int h, uint8_t fill)
{
    QImage img(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(qRgb(i, i, i));
    img.setColorTable(table);
    img.fill(fill);
    return img;
}

// A picture of 5 x 3 at offsets (4, 6): row 0 "skip 1, 2 pixels", row 1 empty,
// row 2 "skip 0, count 0, skip 3, 1 pixel".
const Bytes kSmall = picture(5, 4, 6, {{1, 2, 10, 11}, {}, {0, 0, 3, 1, 12}});

} // namespace

TEST(Rle8Decode, PlacesRunsShiftsAndSkipsZeroCounts)
{
    QImage img = newIndexed(20, 20, 0);
    drawmappic8(kSmall.data(), int(kSmall.size()), img, 10, 10, true); // top-left (6, 4)
    EXPECT_EQ(img.pixelIndex(7, 4), 10);
    EXPECT_EQ(img.pixelIndex(8, 4), 11);
    EXPECT_EQ(img.pixelIndex(6, 4), 0);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(img.pixelIndex(x, 5), 0) << "empty row, column " << x;
    EXPECT_EQ(img.pixelIndex(9, 6), 12); // the zero count moved the column by its skip only
    EXPECT_EQ(indexedPixels(img, 0),
              referenceDecode(kSmall, int(kSmall.size()), 20, 20, 10, 10, true, Rle8MapRules));
}

TEST(Rle8Decode, DrawsNothingForHeaderOnlyOrNoRows)
{
    const Bytes onlyHeader = header(5, 1);
    const Bytes zeroHeight = [] {
        Bytes b = header(5, 0);
        // A complete row that would put 9 at (0, 0). The picture stays empty because of its
        // height, not for want of data.
        b.insert(b.end(), {3, 0, 1, 9});
        return b;
    }();
    const Bytes negHeight = [] {
        Bytes b = header(5, -1);
        b.insert(b.end(), {3, 0, 1, 9});
        return b;
    }();
    for (const Bytes *b : {&onlyHeader, &zeroHeight, &negHeight}) {
        QImage i8 = newIndexed(8, 8, 0);
        drawmappic8(b->data(), int(b->size()), i8, 0, 0, false);
        QImage rgb(8, 8, QImage::Format_RGB32);
        rgb.fill(0xFF000000u);
        const TPalette pal = testPalette();
        drawgrppic(b->data(), int(b->size()), rgb, 0, 0, false, pal.planes());
        Tbmpdata bd = NewBmpdata(pf8bit, 8, 8);
        grppictobmpdata(b->data(), int(b->size()), bd, 0, 0, false, pal.planes());
        EXPECT_EQ(i8, newIndexed(8, 8, 0));
        EXPECT_EQ(rgb.pixel(0, 0), 0xFF000000u);
        EXPECT_EQ(bd.data, NewBmpdata(pf8bit, 8, 8).data);
    }
    // An item whose stated size is 8 or less draws nothing even when more bytes follow.
    QImage i8 = newIndexed(8, 8, 0);
    // The size argument is the limit, not the length of the vector behind it.
    drawmappic8(kSmall.data(), 8, i8, 0, 0, false);
    EXPECT_EQ(i8, newIndexed(8, 8, 0));
}

TEST(Rle8Decode, ClipsRunsToTheTarget)
{
    // One row of 6 pixels 1..6 from column 0.
    const Bytes pic = picture(6, 0, 0, {{0, 6, 1, 2, 3, 4, 5, 6}});
    // Where the picture is drawn. At x = -2 the pixels 1 and 2 fall off the left edge and 3 to 6
    // fill the target; at x = 2 only 1 and 2 fit, in columns 2 and 3.
    struct Case {
        int x, y;
        std::vector<int> row; // row 0 of a 4 x 1 target
    } cases[] = {
        {0, 0, {1, 2, 3, 4}},      {-2, 0, {3, 4, 5, 6}},    {2, 0, {-1, -1, 1, 2}},
        {-6, 0, {-1, -1, -1, -1}}, {4, 0, {-1, -1, -1, -1}}, {0, 1, {-1, -1, -1, -1}},
        {0, -1, {-1, -1, -1, -1}},
    };
    for (const Case &c : cases) {
        QImage img = newIndexed(4, 1, 0);
        drawmappic8(pic.data(), int(pic.size()), img, c.x, c.y, false);
        EXPECT_EQ(indexedPixels(img, 0), c.row) << "at " << c.x << "," << c.y;
    }
    // Coordinates at the ends of the integer range draw nothing (and overflow nothing).
    const Bytes offsets = picture(6, -300, 300, {{250, 6, 1, 2, 3, 4, 5, 6}});
    // With shift on, the offsets are subtracted from these: INT_MAX + 300 and INT_MIN - 300 do not
    // fit an int, and the skip of 250 is added on top.
    for (int x : {INT_MIN, INT_MAX}) {
        QImage img = newIndexed(4, 1, 0);
        drawmappic8(offsets.data(), int(offsets.size()), img, x, x, true);
        drawgrppic(offsets.data(), int(offsets.size()), img, x, 0, true, testPalette().planes());
        EXPECT_EQ(img, newIndexed(4, 1, 0));
    }
}

TEST(Rle8Decode, HeaderBoxCullsOnlyTheVariantsThatTestIt)
{
    // The header claims width 0, but the row draws 3 pixels: at x = -1 the box lies
    // left of the target (x + width < 0), so the tested variants draw nothing.
    const Bytes pic = picture(0, 0, 0, {{0, 3, 7, 8, 9}});
    const TPalette pal = testPalette();
    QImage rgb(4, 1, QImage::Format_RGB32);
    rgb.fill(0xFF000000u);
    // The canvas variant does not test the box. Pixel 7 falls on column -1 and is clipped, while 8
    // and 9 land on columns 0 and 1.
    drawgrppic(pic.data(), int(pic.size()), rgb, -1, 0, false, pal.planes());
    EXPECT_EQ(rgb.pixel(0, 0), Rle8Rgb32Colours(pal.planes())[8]);
    EXPECT_EQ(rgb.pixel(1, 0), Rle8Rgb32Colours(pal.planes())[9]);

    QImage i8 = newIndexed(4, 1, 0);
    drawmappic8(pic.data(), int(pic.size()), i8, -1, 0, false);
    EXPECT_EQ(i8, newIndexed(4, 1, 0));
    Tbmpdata bd = NewBmpdata(pf8bit, 4, 1);
    grppictobmpdata(pic.data(), int(pic.size()), bd, -1, 0, false, pal.planes());
    EXPECT_EQ(bd.data, NewBmpdata(pf8bit, 4, 1).data);
    // At x = 0 the box test passes and the row draws.
    drawmappic8(pic.data(), int(pic.size()), i8, 0, 0, false);
    EXPECT_EQ(i8.pixelIndex(0, 0), 7);
}

TEST(Rle8Decode, DamagedPicturesDrawWhatTheirBytesHold)
{
    // Second row claims 6 bytes but only 3 follow: [0][4][5][6] cut after index 5.
    Bytes pic = picture(4, 0, 0, {{0, 2, 1, 2}, {0, 4, 5, 6, 7, 8}});
    // What is left of the second row is its length 6 and the bytes 0, 4, 5: no skip, a count of
    // four, and one pixel.
    pic.resize(pic.size() - 3);
    const TPalette pal = testPalette();

    Tbmpdata bd = NewBmpdata(pf8bit, 4, 2, 0);
    // This variant keeps a row that runs past the data, so the 5 is drawn.
    grppictobmpdata(pic.data(), int(pic.size()), bd, 0, 0, false, pal.planes());
    EXPECT_EQ(bd.data[0], (std::vector<uint8_t>{1, 2, 0, 0}));
    EXPECT_EQ(bd.data[1], (std::vector<uint8_t>{5, 0, 0, 0})); // drawn as far as its bytes go

    QImage i8 = newIndexed(4, 2, 0);
    drawmappic8(pic.data(), int(pic.size()), i8, 0, 0, false);
    EXPECT_EQ(indexedPixels(i8, 0),
              (std::vector<int>{1, 2, -1, -1, -1, -1, -1, -1})); // the cut row is dropped

    // A header claiming 30000 rows over a handful of bytes.
    Bytes tall = picture(4, 0, 0, {{0, 1, 3}});
    // 30000 is 0x7530, stored low byte first.
    tall[2] = 0x30;
    tall[3] = 0x75;
    QImage big = newIndexed(4, 4, 0);
    drawmappic8(tall.data(), int(tall.size()), big, 0, 0, false);
    // The one real row is drawn, and the loop must then end with the data instead of reading on
    // for the other 29999.
    EXPECT_EQ(big.pixelIndex(0, 0), 3);
}

// Random bytes after a sane header, drawn by every variant at random places:
// each must match the reference and none may touch memory outside (ASan checks that).
TEST(Rle8Decode, EveryVariantMatchesTheReferenceOnRandomAndDamagedBytes)
{
    // The seed is fixed, so the iteration number in a failure message leads back to the same
    // bytes.
    std::mt19937 rng(7);
    const TPalette pal = testPalette();
    const TRle8Colours colours = Rle8Rgb32Colours(pal.planes());
    // drawmappic and drawheadpic take no palette argument, so the global planes must hold the same
    // colours as pal for one colour table to serve all checks.
    PaletteR = pal.r;
    PaletteG = pal.g;
    PaletteB = pal.b;
    for (int iter = 0; iter < 1000; ++iter) {
        // From -2 to 9, so that heights without rows occur as well.
        const int h = int(rng() % 12) - 2;
        Bytes b = header(int(rng() % 30) - 3, h, int(rng() % 9) - 4, int(rng() % 9) - 4);
        // Rows of small segments whose N is sometimes wrong, some bytes garbled, the end sometimes cut.
        for (int r = 0; r < std::max(h, 0) + 1; ++r) {
            // At most three segments of up to five pixels, so a row has no more than 3 * 7 = 21
            // bytes.
            Bytes row;
            for (int sgs = int(rng() % 4); sgs > 0; --sgs) {
                const int count = int(rng() % 6);
                row.push_back(uint8_t(rng() % 6));
                row.push_back(uint8_t(count));
                for (int k = 0; k < count; ++k)
                    row.push_back(uint8_t(1 + rng() % 250));
            }
            // In about one row of five the length is off by up to 3 either way, so the decoder
            // takes up the next row at the wrong byte. The clamp below covers an empty row with a
            // negative error.
            const int n = rng() % 5 == 0 ? int(row.size()) + int(rng() % 7) - 3 : int(row.size());
            b.push_back(uint8_t(std::clamp(n, 0, 255)));
            b.insert(b.end(), row.begin(), row.end());
        }
        // Up to two bytes are overwritten, from byte 8 on, so the header stays as it was made.
        for (int k = int(rng() % 3); k > 0 && b.size() > 8; --k)
            b[8 + rng() % (b.size() - 8)] = uint8_t(rng());
        // In about a third of the rounds the stated size is anything from 0 to the full length, so
        // it can also end inside the header.
        const int size = rng() % 3 == 0 ? int(rng() % (b.size() + 1)) : int(b.size());
        const int W = 1 + int(rng() % 24), H = 1 + int(rng() % 12);
        const int x = int(rng() % 30) - 10, y = int(rng() % 16) - 6;
        const bool shift = rng() % 2;

        QImage i8 = newIndexed(W, H, 0);
        // Index 0 is a legal pixel too: mark the ground with a count of what was written instead.
        std::vector<int> ref = referenceDecode(b, size, W, H, x, y, shift, Rle8MapRules);
        // Filled with 0xEE to mark untouched bytes. A drawn pixel of that index compares equal as
        // well, since both sides then hold 0xEE.
        std::vector<uint8_t> buf(size_t(W * H), 0xEE);
        // The stride equals W here, so the rows lie without gaps and i can index the buffer
        // directly.
        Rle8DrawIndexed(b.data(), size, buf.data(), W, W, H, x, y, shift, Rle8MapRules);
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(ref[size_t(i)] < 0 ? 0xEE : ref[size_t(i)], buf[size_t(i)]) << "iter " << iter;
        i8.fill(0xEE);
        drawmappic8(b.data(), size, i8, x, y, shift);
        // A QImage pads its rows to four bytes, so the comparison goes through constScanLine
        // instead of running over the bits in one piece.
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(i8.constScanLine(i / W)[i % W], buf[size_t(i)]);

        // The canvas variants follow other rules on culling and cut rows, so they need a reference
        // of their own.
        const std::vector<int> refCanvas = referenceDecode(b, size, W, H, x, y, shift, Rle8CanvasRules);
        QImage rgb(W, H, QImage::Format_RGB32);
        rgb.fill(0xFF345678u);
        drawgrppic(b.data(), size, rgb, x, y, shift, pal.planes());
        QImage bgr(W, H, QImage::Format_BGR888);
        bgr.fill(Qt::black);
        drawheadpic(b.data(), size, bgr);
        // drawheadpic takes no position: the picture goes to (0, 0) and its offsets are ignored.
        const std::vector<int> refHead = referenceDecode(b, size, W, H, 0, 0, false, Rle8CanvasRules);
        QImage mapRgb(W, H, QImage::Format_RGB32);
        mapRgb.fill(0xFF345678u);
        drawmappic(b.data(), size, mapRgb, x, y, shift);
        for (int i = 0; i < W * H; ++i) {
            const int px = i % W, py = i / W;
            ASSERT_EQ(rgb.pixel(px, py),
                      refCanvas[size_t(i)] < 0 ? 0xFF345678u : colours[size_t(refCanvas[size_t(i)])]);
            ASSERT_EQ(mapRgb.pixel(px, py),
                      ref[size_t(i)] < 0 ? 0xFF345678u : colours[size_t(ref[size_t(i)])]);
            const QRgb head = bgr.pixel(px, py);
            // pixel() gives opaque alpha for this format, so only the 24 colour bits are compared,
            // with 0 for the black ground.
            ASSERT_EQ(head & 0xFFFFFFu,
                      refHead[size_t(i)] < 0 ? 0u : colours[size_t(refHead[size_t(i)])] & 0xFFFFFFu);
        }

        const std::vector<int> refBmp = referenceDecode(b, size, W, H, x, y, shift, Rle8BmpdataRules);
        Tbmpdata b32 = NewBmpdata(pf32bit, W, H, 0xAA);
        grppictobmpdata(b.data(), size, b32, x, y, shift, pal.planes());
        for (int i = 0; i < W * H; ++i) {
            const uint8_t *p = b32.data[size_t(i / W)].data() + 4 * (i % W);
            const int v = refBmp[size_t(i)];
            // All four bytes must still hold the fill value. A drawn pixel is stored as blue,
            // green, red and a fourth byte of 0.
            if (v < 0)
                ASSERT_TRUE(p[0] == 0xAA && p[1] == 0xAA && p[2] == 0xAA && p[3] == 0xAA);
            else
                ASSERT_TRUE(p[0] == pal.b[size_t(v)] && p[1] == pal.g[size_t(v)] &&
                            p[2] == pal.r[size_t(v)] && p[3] == 0);
        }
    }
}

TEST(Rle8Decode, ScanlineCopyFormats)
{
    const Bytes pic = picture(2, 0, 0, {{0, 2, 1, 2}});
    const TPalette pal = testPalette();
    Tbmpdata b24 = NewBmpdata(pf24bit, 3, 1, 0xAA);
    // Drawn at x = 1, so the three bytes of the first pixel must keep their fill.
    grppictobmpdata(pic.data(), int(pic.size()), b24, 1, 0, false, pal.planes());
    EXPECT_EQ(b24.data[0], (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, pal.b[1], pal.g[1], pal.r[1], pal.b[2],
                                                 pal.g[2], pal.r[2]}));
    Tbmpdata b16 = NewBmpdata(pf16bit, 3, 1, 0xAA);
    // A 16-bit copy is left as it was; the variant has nothing to write into that format.
    grppictobmpdata(pic.data(), int(pic.size()), b16, 0, 0, false, pal.planes());
    EXPECT_EQ(b16.data, NewBmpdata(pf16bit, 3, 1, 0xAA).data);
    // A copy whose rows are shorter than it states is written only where it has bytes.
    Tbmpdata broken = NewBmpdata(pf8bit, 3, 2, 0);
    // The copy still states 3 x 2 but now holds one row of one byte. Pixel 1 fits and pixel 2 must
    // be dropped.
    broken.data[0].resize(1);
    broken.data.resize(1);
    grppictobmpdata(pic.data(), int(pic.size()), broken, 0, 0, false, pal.planes());
    EXPECT_EQ(broken.data[0], std::vector<uint8_t>{1});

    // drawmappic8 writes only into 8-bit bitmaps.
    QImage rgb(3, 1, QImage::Format_RGB32);
    rgb.fill(0xFF000000u);
    drawmappic8(pic.data(), int(pic.size()), rgb, 0, 0, false);
    EXPECT_EQ(rgb.pixel(0, 0), 0xFF000000u);
    // A canvas on a palette bitmap takes the nearest entry of the bitmap's own table.
    QImage i8 = newIndexed(3, 1, 0);
    drawgrppic(pic.data(), int(pic.size()), i8, 0, 0, false, pal.planes());
    // Entry 1 is (1, 254, 7); of the grey entries (i, i, i) the median 7 is nearest.
    EXPECT_EQ(i8.pixelIndex(0, 0), 7);
}

// ---- Encoder ----

namespace {

constexpr uint32_t kKey = transcolor;

// A picture that is transparent all over; the tests then set opaque pixels on it.
QImage keyImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Rgb32FromTColor(kKey));
    return img;
}

// Encodes the whole image at the given offsets. The palette's own count is passed on, so entries
// beyond it must not be chosen.
Bytes encode(const QImage &src, bool transparent, const TPalette &pal, int xo = 0, int yo = 0)
{
    const QByteArray b =
        Rle8EncodeBytes(src.width(), src.height(), xo, yo, src, {0, 0, src.width(), src.height()},
                        transparent, kKey, pal.planes(), pal.count);
    return Bytes(b.begin(), b.end());
}

Bytes rowsOf(const Bytes &b)
{
    return Bytes(b.begin() + 8, b.end());
}
// The encoder may store fewer columns than it was given, so tests read the width back from here
// before they work out where rows lie.
int headerWidth(const Bytes &b)
{
    return int16_t(b[0] | (b[1] << 8));
}

// The width fitter as written: rescan with one column less until the row fits.
int naiveFit(const std::vector<uint32_t> &row, int width, uint32_t key)
{
    // No row this narrow can exceed 255 bytes. The costliest pattern alternates and starts opaque:
    // 3 bytes for the first opaque pixel, 2 for each of the other 83 and 1 for each of 84
    // transparent ones, 3 + 166 + 84 = 253.
    if (width <= 168)
        return width;
    int total = 0, counter = 0, state = 0;
    for (int i = 0; i < width; ++i) {
        const bool t = row[size_t(i)] == key;
        int add = 0;
        if (t) {
            if (state == 1) {
                // A skip byte is full at 255. One more transparent pixel costs a zero count and a
                // new skip byte.
                if (counter == 255) {
                    add = 2;
                    counter = 1;
                } else
                    ++counter;
            } else {
                add = 1;
                counter = 1;
            }
            state = 1;
        } else {
            if (state == 2) {
                // A count byte is full at 255 as well, and going on takes a zero skip, a new count
                // and the pixel.
                if (counter == 255) {
                    add = 3;
                    counter = 1;
                } else {
                    add = 1;
                    ++counter;
                }
            } else {
                // The first pixel of a row needs skip, count and index. After a transparent run
                // the skip byte is already paid for, so 2 remain.
                add = state == 0 ? 3 : 2;
                counter = 1;
            }
            state = 2;
        }
        total += add;
        // 255 is the most the length byte can state. A pixel that just lengthens a skip adds
        // nothing and cannot be the one that breaks the limit.
        if (add && total > 255)
            return naiveFit(row, width - 1, key);
    }
    return width;
}

} // namespace

TEST(Rle8Encode, SinglePixelAndEmptyPictures)
{
    const TPalette pal = testPalette();
    QImage one(1, 1, QImage::Format_RGB32);
    one.setPixel(0, 0, Rgb32FromTColor(PaletteColour(pal.planes(), 77)));
    for (bool transparent : {false, true}) {
        const Bytes b = encode(one, transparent, pal, 3, -2);
        // The offset -2 is stored as FE FF. The row has 3 bytes: skip 0, count 1, index 77. Both
        // modes agree because the pixel is not the key colour.
        EXPECT_EQ(b, (Bytes{1, 0, 1, 0, 3, 0, 0xFE, 0xFF, 3, 0, 1, 77})) << transparent;
    }
    uint8_t out[20];
    // A size without area still gets its 8-byte header, with the numbers as given, even negative
    // ones, and no rows.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 2}}) {
        EXPECT_EQ(Rle8Encode(out, w, h, 1, 2, one, {0, 0, 1, 1}, true, kKey, pal.planes(), 256), 8);
        EXPECT_EQ(Bytes(out, out + 8),
                  (Bytes{uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 1, 0, 2, 0}));
    }
}

TEST(Rle8Encode, TransparentRunsAndTheirLongSkips)
{
    const TPalette pal = testPalette();
    const uint32_t c5 = Rgb32FromTColor(PaletteColour(pal.planes(), 5));
    {
        const Bytes b = encode(keyImage(300, 1), true, pal);
        EXPECT_EQ(headerWidth(b), 300);
        // The pair is written once the skip is full and more transparent pixels follow. The other
        // 45 columns end the row and are dropped, but the pair stays.
        EXPECT_EQ(rowsOf(b), (Bytes{2, 255, 0}));
    }
    // T key pixels then one opaque pixel: (T - 1) div 255 pairs [255][0], then skip T - 255 * pairs.
    for (int t : {1, 254, 255, 256, 510, 511, 600}) {
        // Worked for t = 511: pairs = 510 / 255 = 2, the last skip is 511 - 510 = 1, and the row
        // is 7, 255, 0, 255, 0, 1, 1, 5. At t = 255 a single skip byte is still enough.
        QImage img = keyImage(t + 1, 1);
        img.setPixel(t, 0, c5);
        const Bytes b = encode(img, true, pal);
        const int pairs = (t - 1) / 255;
        Bytes want{uint8_t(2 * pairs + 3)};
        for (int i = 0; i < pairs; ++i)
            want.insert(want.end(), {255, 0});
        want.insert(want.end(), {uint8_t(t - 255 * pairs), 1, 5});
        EXPECT_EQ(rowsOf(b), want) << t;
    }
    // Opaque start, trailing transparency dropped, a fully transparent row codes as one 0.
    QImage img = keyImage(6, 2);
    img.setPixel(0, 0, c5);
    img.setPixel(1, 0, c5);
    img.setPixel(3, 0, c5);
    // Row 0 is 7 bytes long: skip 0 and two pixels, then skip 1 and one pixel. Columns 4 and 5 are
    // not coded, and row 1 is the single 0 at the end.
    EXPECT_EQ(rowsOf(encode(img, true, pal)), (Bytes{7, 0, 2, 5, 5, 1, 1, 5, 0}));
}

TEST(Rle8Encode, OpaqueModeCutsTo253Columns)
{
    const TPalette pal = testPalette();
    QImage img(300, 2, QImage::Format_RGB32);
    img.fill(Rgb32FromTColor(kKey)); // the key is an ordinary colour in this mode
    const Bytes b = encode(img, false, pal);
    // One segment holds the whole row, so its skip and count leave 255 - 2 = 253 bytes for pixels.
    EXPECT_EQ(headerWidth(b), 253);
    // Each of the two rows takes its length byte and 255 more.
    ASSERT_EQ(b.size(), size_t(8 + 2 * 256));
    EXPECT_EQ(b[8], 255);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[10], 253);
    EXPECT_EQ(int(b[11]), NearestPaletteIndex(kKey, pal.planes(), 256));
}

TEST(Rle8Encode, WidthFitterCutsAlternatingRows)
{
    const TPalette pal = testPalette();
    const uint32_t c9 = Rgb32FromTColor(PaletteColour(pal.planes(), 9));
    // Alternating rows cost 3 bytes per pair of pixels. Starting opaque, 168 columns take 253
    // bytes, the 169th adds 2 and gives 255, and the 170th would make 256. Starting transparent,
    // 170 columns take 85 * 1 + 85 * 2 = 255.
    struct Case {
        int width;
        bool opaqueFirst;
        int want;
    } cases[] = {{200, true, 169}, {200, false, 170}, {168, true, 168}, {168, false, 168}, {169, true, 169}};
    for (const Case &c : cases) {
        QImage img = keyImage(c.width, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = c.opaqueFirst ? 0 : 1; x < c.width; x += 2)
                img.setPixel(x, y, c9);
        const Bytes b = encode(img, true, pal);
        EXPECT_EQ(headerWidth(b), c.want) << c.width << " " << c.opaqueFirst;
        if (c.width == 200) {
            EXPECT_EQ(b[8], 255) << "rows of exactly 255 bytes after N";
        }
    }
    // One row that fits narrower cuts the whole picture.
    QImage img = keyImage(250, 2);
    // Row 0 is all key and would fit at any width, but a picture has one width, so the narrowest
    // row decides.
    for (int x = 0; x < 250; x += 2)
        img.setPixel(x, 1, c9);
    EXPECT_EQ(headerWidth(encode(img, true, pal)), 169);
}

TEST(Rle8Encode, OnePassFitterEqualsRescanningFitter)
{
    std::mt19937 rng(3);
    for (int iter = 0; iter < 300; ++iter) {
        // From 150 to 649, so that widths on both sides of the 168 limit occur.
        const int width = 150 + int(rng() % 500);
        std::vector<uint32_t> row(static_cast<size_t>(width));
        std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
        // Runs of up to 400 go past the 255 that a skip or count byte can hold; the short ones
        // reach the limit through the number of segments.
        const int mode = iter % 3; // short alternations, long runs, mixed
        bool t = rng() % 2;
        for (int i = 0; i < width;) {
            const int run = mode == 0   ? 1 + int(rng() % 3)
                            : mode == 1 ? 1 + int(rng() % 400)
                                        : 1 + int(rng() % 20);
            for (int k = 0; k < run && i < width; ++k, ++i)
                row[size_t(i)] = t ? kKey : 0x102030u + uint32_t(rng() % 5);
            t = !t;
        }
        for (int i = 0; i < width; ++i) {
            // The row values hold blue in bits 16 to 23 and red in the lowest byte, so this gives
            // the blue, green, red order the fitter reads.
            bgr[size_t(3 * i)] = uint8_t(row[size_t(i)] >> 16);
            bgr[size_t(3 * i + 1)] = uint8_t(row[size_t(i)] >> 8);
            bgr[size_t(3 * i + 2)] = uint8_t(row[size_t(i)]);
        }
        ASSERT_EQ(fitgrpwidth(bgr.data(), width, kKey), naiveFit(row, width, kKey)) << iter;
    }
}

TEST(Rle8Encode, NearestColourRule)
{
    TPalette pal;
    pal.count = 3;
    // The other planes are zero here, so the colour 15, with 15 in its red byte, is compared by
    // red alone.
    pal.r = {10, 20, 30};
    // Colour 15: entries 0 and 1 both at distance 5, the lower index wins.
    EXPECT_EQ(NearestPaletteIndex(15, pal.planes(), 3), 0);
    // The distances are 16, 6 and 4. Below, a count of 2 hides the last entry and the answer
    // becomes 1.
    EXPECT_EQ(NearestPaletteIndex(26, pal.planes(), 3), 2);
    EXPECT_EQ(NearestPaletteIndex(26, pal.planes(), 0), -1);
    EXPECT_EQ(NearestPaletteIndex(26, pal.planes(), 2), 1);

    // The global import planes, and 255 for every opaque pixel while they are empty.
    {
        // The planes are on loan for this block only; nearestpalindex takes no palette argument
        // and looks them up itself.
        ImportPaletteLend lend(pal.planes(), 3);
        EXPECT_EQ(nearestpalindex(15), 0);
    }
    ImportPaletteCount = 0;
    EXPECT_EQ(nearestpalindex(15), -1);
    QImage img(2, 1, QImage::Format_RGB32);
    img.fill(0xFF101010u);
    uint8_t out[64];
    const int n = bmptogrppic(out, 2, 1, 0, 0, img, {0, 0, 2, 1}, true, kKey);
    // No entry can be found, and the -1 becomes 255 when it is stored as a byte. The row has 4
    // bytes: skip 0, count 2 and the two pixels.
    EXPECT_EQ(Bytes(out + 8, out + n), (Bytes{4, 0, 2, 255, 255}));
}

TEST(Rle8Encode, CachedNearestColoursEqualTheLinearRule)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        TPalette pal;
        // All 256 places are filled below but only the first count of them are valid, so a search
        // that looks too far finds colours it must not use.
        pal.count = 1 + int(rng() % 256);
        for (int i = 0; i < 256; ++i) {
            pal.r[size_t(i)] = uint8_t(rng() % 8 * 32); // coarse planes give many ties
            pal.g[size_t(i)] = uint8_t(rng() % 8 * 32);
            pal.b[size_t(i)] = uint8_t(rng() % 8 * 32);
        }
        QImage img(200, 60, QImage::Format_RGB32);
        // About half the pixels are arbitrary colours and half come from 64 greys, so that many
        // colours recur within the picture and remembered answers get used.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, 0xFF000000u | (rng() % 2 ? rng() : rng() % 64 * 0x040404u));
        const Bytes b = encode(img, false, pal);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < 200; ++x) {
                const int want =
                    NearestPaletteIndex(TColorFromRgb32(img.pixel(x, y)), pal.planes(), pal.count);
                // 200 columns are below the cut at 253, so each row is 203 bytes: length, skip,
                // count and the pixels.
                ASSERT_EQ(b[size_t(8 + y * 203 + 3 + x)], want) << round << " " << x << "," << y;
            }
    }
}

TEST(Rle8Encode, RoundTripsThroughTheDecoders)
{
    std::mt19937 rng(5);
    const TPalette pal = testPalette();
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_BGR888, QImage::Format_RGB888,
                                      QImage::Format_ARGB32};
    for (int iter = 0; iter < 60; ++iter) {
        const int w = 1 + int(rng() % 400), h = 1 + int(rng() % 20);
        QImage src = keyImage(w, h);
        for (int y = 0; y < h; ++y) {
            // The three styles are about half opaque, stripes of 37 columns, and sparse single
            // pixels. Only the first can force many columns to be cut from a wide picture.
            const int style = int(rng() % 3);
            for (int x = 0; x < w; ++x) {
                const bool opaque = style == 0 ? rng() % 2 : style == 1 ? (x / 37) % 2 : rng() % 9 == 0;
                if (opaque)
                    src.setPixel(x, y, Rgb32FromTColor(PaletteColour(pal.planes(), int(rng() % 256))));
            }
        }
        for (bool transparent : {true, false}) {
            // The same pixels in four memory layouts, so the encoder's reading of each is covered.
            const QImage from = src.convertToFormat(formats[iter % 4]);
            const Bytes b = encode(from, transparent, pal, 2, 3);
            const int cw = headerWidth(b);
            // A picture of up to 168 columns keeps its width. A wider one may be cut, but not
            // below 168.
            if (transparent)
                EXPECT_TRUE(w <= 168 ? cw == w : cw >= 168 && cw <= w) << w << " -> " << cw;
            else
                EXPECT_EQ(cw, std::min(w, 253));
            QImage back(cw, h, QImage::Format_RGB32);
            back.fill(Rgb32FromTColor(kKey));
            // Drawing at (2, 3) with shift on cancels the offsets the picture was encoded with, so
            // it lands at (0, 0).
            drawgrppic(b.data(), int(b.size()), back, 2, 3, true, pal.planes());
            // Without keying, key pixels are coded as their nearest palette colour.
            QImage want = src.copy(0, 0, cw, h);
            if (!transparent) {
                // The opaque mode codes the key like any other colour, so those pixels come back
                // as the palette entry nearest to it. The remaining pixels are palette colours and
                // return unchanged.
                const uint32_t keyAs = Rgb32FromTColor(
                    PaletteColour(pal.planes(), NearestPaletteIndex(kKey, pal.planes(), pal.count)));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < cw; ++x)
                        if (want.pixel(x, y) == Rgb32FromTColor(kKey))
                            want.setPixel(x, y, keyAs);
            }
            ASSERT_EQ(back, want) << iter << " " << transparent;
        }
    }
}

namespace {

// The transparent row code written out pixel by pixel with its state, skip
// counter and opaque counter, as the format's own encoder works.
Bytes referenceTransparentRow(const std::vector<uint32_t> &row, int w, const TPalette &pal)
{
    Bytes out;
    enum { Start, Trans, Opaque } state = Start;
    // Eight bits are enough: the skip is written out at 255, and a row fitted to 255 bytes has
    // room for no opaque run longer than that.
    uint8_t skip = 0, opaque = 0;
    int runStart = 0;
    // A run's count comes before its pixels, so the run is written only once its end is known.
    auto flush = [&] {
        out.push_back(opaque);
        for (int j = runStart; j < runStart + opaque; ++j)
            out.push_back(uint8_t(NearestPaletteIndex(row[size_t(j)], pal.planes(), pal.count)));
    };
    for (int i = 0; i < w; ++i) {
        if (row[size_t(i)] == kKey) {
            if (state == Trans) {
                // Checked when a further transparent pixel arrives, not when the counter gets to
                // 255, so exactly 255 transparent pixels need no pair.
                if (skip == 255) {
                    out.insert(out.end(), {255, 0});
                    skip = 0;
                }
                ++skip;
            } else {
                if (state == Opaque)
                    flush();
                skip = 1;
            }
            state = Trans;
        } else {
            if (state != Opaque) {
                // Writes the skip even when it is 0, as for a row that begins opaque, because a
                // segment starts with one.
                out.push_back(skip);
                skip = 0;
                opaque = 1;
                runStart = i;
            } else {
                ++opaque;
            }
            state = Opaque;
        }
    }
    // A pending skip at the end of the row is not written, since no pixel follows it. Pairs
    // already written remain.
    if (state == Opaque)
        flush();
    // The length is known only now and goes in front. It fits one byte because the caller passes
    // the fitted width.
    out.insert(out.begin(), uint8_t(out.size()));
    return out;
}

} // namespace

TEST(Rle8Encode, TransparentRowsEqualThePixelByPixelCode)
{
    std::mt19937 rng(9);
    const TPalette pal = testPalette();
    for (int iter = 0; iter < 200; ++iter) {
        const int w = 1 + int(rng() % 700), h = 1 + int(rng() % 6);
        QImage img = keyImage(w, h);
        for (int y = 0; y < h; ++y) {
            bool opaque = rng() % 2;
            for (int x = 0; x < w;) {
                // About one run in four may be up to 600 long, to get past a full skip byte; the
                // others stay at 12 or less.
                const int run = 1 + int(rng() % (rng() % 4 == 0 ? 600 : 12));
                for (int k = 0; k < run && x < w; ++k, ++x)
                    if (opaque)
                        img.setPixel(x, y, Rgb32FromTColor(PaletteColour(pal.planes(), int(rng() % 256))));
                opaque = !opaque;
            }
        }
        const Bytes b = encode(img, true, pal);
        // The width is taken from the encoder's own result, so this test is about the bytes of the
        // rows. The choice of width is tested against naiveFit above.
        const int cw = headerWidth(b);
        Bytes want = header(cw, h);
        for (int y = 0; y < h; ++y) {
            std::vector<uint32_t> row;
            for (int x = 0; x < w; ++x)
                row.push_back(TColorFromRgb32(img.pixel(x, y)));
            // The row holds all w pixels, but only the first cw are coded, just as the encoder
            // cuts them.
            const Bytes r = referenceTransparentRow(row, cw, pal);
            want.insert(want.end(), r.begin(), r.end());
        }
        ASSERT_EQ(b, want) << iter;
    }
}
