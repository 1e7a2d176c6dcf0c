#include "fixtures/imz_fixture.h"
#include "pictures/imzfile.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A picture of one frame whose pixels are given as (B, G, R, A) per pixel.
TimzPng PictureOf(int w, int h, const std::vector<QRgb> &pixels, int16_t x = 0, int16_t y = 0)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            image.setPixel(j, i, pixels[size_t(i * w + j)]);
    TimzPng png;
    png.x = x;
    png.y = y;
    png.frame = 1;
    png.framedata.push_back({EncodeImzFixturePng(image)});
    return png;
}

// A picture whose pixel (j, i) is opaque with blue j and green i.
TimzPng Gradient(int w, int h, int16_t x, int16_t y)
{
    std::vector<QRgb> pixels;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            pixels.push_back(qRgba(0, i, j, 255));
    return PictureOf(w, h, pixels, x, y);
}

void Load(TImzFile &file, std::vector<TimzPng> pictures)
{
    file.imzFile.PNGnum = int32_t(pictures.size());
    file.imzFile.imzPNG = std::move(pictures);
    CalImzLen(file.imzFile);
    file.ReadAllPNG();
}

} // namespace

// target = (source x a + target x (255 - a)) div 255; all four bytes at 255 only.
TEST(ImzBlend, FormulaAtAlphaZeroFullAndBetween)
{
    struct Case {
        int alpha;
        uint8_t expected[4];
    };
    // Source bytes (B, G, R) = (200, 10, 255) over a target of (100, 250, 0, 77).
    const std::vector<Case> cases = {
        {0, {100, 250, 0, 77}},
        {255, {200, 10, 255, 255}},
        {128, {150, 129, 128, 77}}, // (200*128 + 100*127) / 255 = 150
        {1, {100, 249, 1, 77}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpha);
        TImzFile file;
        Load(file, {PictureOf(1, 1, {qRgba(255, 10, 200, c.alpha)})});
        TScenePNGbuf buf;
        buf.resize(1, 1);
        const uint8_t before[4] = {100, 250, 0, 77};
        std::memcpy(buf.data.data(), before, 4);
        file.SceneQuickDrawBuf(&buf, 0, 0, 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.data.begin(), buf.data.end()),
                  std::vector<uint8_t>(c.expected, c.expected + 4));
    }
}

// The cache keeps the picture's own colours, so a soft edge is mixed with
// what lies under it once, never first with white.
TEST(ImzBlend, CachedColoursAreUnmixed)
{
    TImzFile file;
    Load(file, {PictureOf(2, 1, {qRgba(0, 0, 200, 128), qRgba(0, 0, 0, 0)})});
    const TPNGbuf &cached = file.imzFile.imzPNG[0].PNG[0];
    ASSERT_EQ(cached.width, 2);
    EXPECT_EQ(cached.row(0)[0], 200);
    EXPECT_EQ(cached.row(0)[3], 128);
    EXPECT_EQ(cached.row(0)[7], 0);
    TScenePNGbuf buf;
    buf.resize(2, 1); // black
    file.SceneQuickDrawBuf(&buf, 0, 0, 0);
    EXPECT_EQ(buf.data[0], 200 * 128 / 255);
    EXPECT_EQ(buf.data[4], 0);
}

TEST(ImzBlend, AnchorsAndClipping)
{
    TImzFile file;
    Load(file, {Gradient(30, 40, 10, 20)});
    TScenePNGbuf buf;
    buf.resize(25, 25);
    auto px = [&](int x, int y) { return buf.row(y) + 4 * x; };

    // Drawn at its anchor, the frame's top-left pixel lands on (0, 0).
    file.SceneQuickDrawBuf(&buf, 0, 10, 20);
    EXPECT_EQ(px(0, 0)[0], 0);
    EXPECT_EQ(px(0, 0)[3], 255);
    EXPECT_EQ(px(24, 24)[0], 24);
    EXPECT_EQ(px(24, 24)[1], 24);

    // At (0, 0) only the part from source column 10 and row 20 on shows.
    buf.resize(25, 25);
    file.SceneQuickDrawBuf(&buf, 0, 0, 0);
    EXPECT_EQ(px(0, 0)[0], 10);
    EXPECT_EQ(px(0, 0)[1], 20);
    EXPECT_EQ(px(19, 19)[0], 29); // last source column
    EXPECT_EQ(px(19, 19)[1], 39); // last source row
    EXPECT_EQ(px(20, 0)[3], 0);   // right of the frame: untouched
    EXPECT_EQ(px(0, 20)[3], 0);   // below it

    // Past every edge, and numbers outside the container: nothing is written.
    for (auto [x, y] : {std::pair{-100, 0}, {100, 0}, {0, -100}, {0, 100}, {INT32_MIN, INT32_MAX}}) {
        buf.resize(25, 25);
        file.SceneQuickDrawBuf(&buf, 0, x, y);
        EXPECT_EQ(std::count(buf.data.begin(), buf.data.end(), 0), 25 * 25 * 4);
    }
    for (int picture : {-1, 1}) {
        file.SceneQuickDrawBuf(&buf, picture, 10, 20);
        EXPECT_EQ(std::count(buf.data.begin(), buf.data.end(), 0), 25 * 25 * 4);
    }

    // The same blend into the scanlines of an image, with their own stride.
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::black);
    file.SceneQuickDrawBits(image.bits(), image.width(), image.height(), image.bytesPerLine(), 0, 13, 22);
    EXPECT_EQ(image.pixel(3, 2), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 3), qRgb(0, 1, 0));
    EXPECT_EQ(image.pixel(6, 4), qRgb(0, 2, 3));
}

// The canvas forms draw the cached frame when there is one, with the same
// pixels as a fresh decode, and anchor the Ex forms.
TEST(ImzDraw, CanvasFromCacheEqualsDecode)
{
    Timz tiles = MakeImzContainer(8);
    TImzFile cached, plain;
    cached.imzFile = tiles;
    cached.ReadAllPNG();
    plain.imzFile = tiles;
    for (int picture = 0; picture < 8; ++picture) {
        SCOPED_TRACE(picture);
        QImage a(120, 120, QImage::Format_RGB32), b(120, 120, QImage::Format_RGB32);
        a.fill(Qt::white);
        b.fill(Qt::white);
        EXPECT_TRUE(cached.SceneQuickDraw(&a, picture, 60, 80));
        EXPECT_TRUE(plain.SceneQuickDraw(&b, picture, 60, 80));
        EXPECT_EQ(a, b);
        ASSERT_FALSE(plain.isPNGready());
    }
    // Anchored: the top-left corner of picture 0 (anchor 18, 17) drawn at (18, 17) is (0, 0).
    QImage anchored(40, 20, QImage::Format_ARGB32), corner(40, 20, QImage::Format_ARGB32);
    anchored.fill(Qt::transparent);
    corner.fill(Qt::transparent);
    cached.DrawImztoBitmapEx(&anchored, &cached.imzFile, 0, 0, 18, 17);
    cached.DrawImztoBitmap(&corner, &cached.imzFile, 0, 0, 0, 0);
    EXPECT_EQ(anchored, corner);
    EXPECT_EQ(anchored.pixel(18, 9), MakeImzTileImage(0, 0, 36, 18).pixel(18, 9));

    // Out-of-range numbers draw nothing; bytes that are no PNG report false.
    QImage untouched = anchored;
    EXPECT_TRUE(cached.DrawImztoBitmap(&anchored, &cached.imzFile, 99, 0, 0, 0));
    EXPECT_TRUE(cached.DrawImztoBitmap(&anchored, &cached.imzFile, 3, 7, 0, 0));
    EXPECT_EQ(anchored, untouched);
    TimzPng bad;
    bad.frame = 1;
    bad.framedata.push_back({QByteArray("\x89PNG\r\n\x1a\n garbage", 17)});
    EXPECT_FALSE(cached.DrawImzPNGtoBitmap(&anchored, &bad, 0, 0, 0));
}

TEST(ImzDraw, CacheLifecycle)
{
    TImzFile file;
    file.ReleaseAllPNG(); // before any decode: nothing happens
    EXPECT_FALSE(file.isPNGready());

    TimzPng broken = Gradient(4, 4, 0, 0);
    broken.frame = 2;
    broken.framedata.insert(broken.framedata.begin(), {QByteArray("not a picture")});
    Load(file, {broken, Gradient(3, 2, 1, 1)});
    ASSERT_TRUE(file.isPNGready());
    const TimzPng &p0 = file.imzFile.imzPNG[0];
    ASSERT_EQ(p0.PNG.size(), 2u);
    EXPECT_TRUE(p0.PNG[0].empty()); // frame 0 failed, frame 1 is still cached
    EXPECT_EQ(p0.PNG[1].width, 4);
    TScenePNGbuf buf;
    buf.resize(4, 4);
    file.SceneQuickDrawBuf(&buf, 0, 0, 0);
    EXPECT_EQ(std::count(buf.data.begin(), buf.data.end(), 0), 64);

    const std::vector<uint8_t> first = file.imzFile.imzPNG[1].PNG[0].data;
    file.ReadAllPNG();
    EXPECT_EQ(file.imzFile.imzPNG[1].PNG[0].data, first);

    // Reading into another container still releases the own cache.
    Timz other;
    EXPECT_FALSE(file.ReadImzFromFile(&other, "/nonexistent/x.imz"));
    EXPECT_FALSE(file.isPNGready());
    EXPECT_EQ(file.imzFile.imzPNG[1].PNG.size(), 1u);
    EXPECT_TRUE(file.imzFile.imzPNG[1].PNG[0].empty());
    file.SceneQuickDrawBuf(&buf, 1, 1, 1);
    EXPECT_EQ(std::count(buf.data.begin(), buf.data.end(), 0), 64);
}

// The decode on every core gives the cache a single decode gives.
TEST(ImzDraw, ParallelDecodeMatchesSingleDecode)
{
    TImzFile file;
    file.imzFile = MakeImzContainer(300);
    file.ReadAllPNG();
    for (int i = 0; i < 300; i += 7) {
        const TimzPng &png = file.imzFile.imzPNG[size_t(i)];
        ASSERT_EQ(png.PNG.size(), size_t(png.frame));
        for (int k = 0; k < png.frame; ++k) {
            TPNGbuf one;
            ASSERT_TRUE(DecodeImzFrame(png.framedata[size_t(k)].data, one));
            EXPECT_EQ(png.PNG[size_t(k)].data, one.data);
        }
    }
}
