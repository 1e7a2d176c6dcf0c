#include "maps/mapdraw.h"

#include "fixtures/maps_fixture.h"

#include "head/globals.h"
#include "pictures/imzfile.h"
#include "platform/color.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using mapfix::Tile;

// A rectangle of one palette index standing on its offset point (bottom centre).
Tile solidTile(int w, int h, uint8_t index)
{
    Tile t;
    t.width = w;
    t.height = h;
    t.xoffset = w / 2;
    t.yoffset = h - 1;
    t.index.assign(size_t(w) * size_t(h), index);
    t.alpha.assign(size_t(w) * size_t(h), 255);
    return t;
}

// Both forms of one tile list: an archive and a decoded container.
using Sources = mapfix::DrawnTiles;

QImage indexed(int w, int h, uint8_t fill)
{
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(MapColorTable(mapfix::Palette().planes()));
    img.fill(fill);
    return img;
}
QImage rgb32(int w, int h, QRgb fill)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

constexpr TMapLayerDraw kGround{0, TCellTest::AnyPicture};
constexpr TMapLayerDraw kBuilding{1, TCellTest::PositivePicture};
const TMapLayerDraw kTwoLayers[] = {kGround, kBuilding};

// A few tiles of every kind, plus RLE8 items whose bytes are damaged.
std::vector<Tile> mixedTiles()
{
    std::vector<Tile> t;
    for (int i = 0; i < 6; ++i)
        t.push_back(mapfix::GroundTile(i));
    for (int i = 0; i < 4; ++i)
        t.push_back(mapfix::SurfaceTile(100 + i));
    for (int i = 0; i < 4; ++i)
        t.push_back(mapfix::BuildingTile(200 + i));
    return t;
}

QByteArray le16s(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v) {
        b.append(char(x & 0xFF));
        b.append(char((x >> 8) & 0xFF));
    }
    return b;
}

// Damaged RLE8 items: a header 4 wide whose rows skip far to the right and down,
// a run whose count runs past its row, a row whose byte count runs past the
// item, and a negative offset that puts the picture far outside.
std::vector<QByteArray> damagedItems()
{
    std::vector<QByteArray> items;
    QByteArray wide = le16s({4, 3, 2, 2});
    wide += QByteArray("\x06\xff\x00\xff\x02\x07\x07", 7); // skip 510, two pixels
    wide += QByteArray("\x03\x00\xc8\x09", 4);             // count 200, one byte left in the row
    wide += QByteArray("\x02\x05\x01", 3);                 // a run cut by the row's end
    items.push_back(wide);
    QByteArray overrun = le16s({10, 4, 5, 3});
    overrun += QByteArray("\x03\x01\x01\x0b", 4);
    overrun += QByteArray("\xf0\x00\x03\x0c\x0c\x0c", 6); // claims 240 bytes, has 5: dropped
    items.push_back(overrun);
    QByteArray far = le16s({2, 2, -3000, 900});
    far += QByteArray("\x03\x00\x01\x0d\x03\x00\x01\x0d", 8);
    items.push_back(far);
    return items;
}

Tmap randomMap(int X, int Y, int tiles, int layers, uint32_t seed)
{
    Tmap m = NewMap(layers, X, Y);
    uint32_t s = seed;
    auto next = [&]() {
        s = s * 1664525u + 1013904223u;
        return int(s >> 8);
    };
    for (int l = 0; l < layers; ++l)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x)
                m.cell(l, x, y) = int16_t(l == 0 || next() % 3 == 0 ? 2 * (next() % (tiles + 2)) - 2 : 0);
    return m;
}

} // namespace

// The same map from an archive and from a container of the same pictures gives
// the same colours wherever the pictures are opaque.
TEST(MapDraw, ArchiveAndContainerAgreeWhereOpaque)
{
    std::vector<Tile> tiles;
    for (int i = 0; i < 6; ++i)
        tiles.push_back(mapfix::GroundTile(i));
    Tile house = solidTile(60, 70, 70);
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 25; ++x)
            house.alpha[size_t(y) * 60 + size_t(x)] = 0; // a hole shows what lies behind
    tiles.push_back(house);
    Sources src(tiles);
    Tmap map = NewMap(2, 10, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            map.cell(0, x, y) = int16_t(2 * ((x + 2 * y) % 6));
            map.cell(1, x, y) = (x * 3 + y) % 7 == 0 ? 12 : 0;
        }
    const TTileMetrics m{1};
    constexpr uint8_t none = 255; // an entry no tile uses
    QImage a = indexed(420, 300, none);
    QImage b = rgb32(420, 300, 0xFF000000);
    const QPoint o(200, 40);
    DrawMapRegion(map, src.rle, MapSurfaceOf(a), a.rect(), o, m, kTwoLayers);
    DrawMapRegion(map, src.png, MapSurfaceOf(b), b.rect(), o, m, kTwoLayers);
    const QList<QRgb> table = a.colorTable();
    int opaque = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 420; ++x) {
            const int i = a.pixelIndex(x, y);
            const QRgb want = i == none ? 0xFF000000 : table[i];
            ASSERT_EQ(b.pixel(x, y), want) << x << ", " << y;
            opaque += i != none;
        }
    EXPECT_GT(opaque, 20000);
}

// Tiles with half-transparent pixels blend exactly as the container's own buffer
// drawing does (the fourth byte copied at alpha 255 only).
TEST(MapDraw, BlendMatchesTheContainersBufferDrawing)
{
    Sources src(mixedTiles());
    TScenePNGbuf ours, theirs;
    ours.resize(300, 260);
    theirs.resize(300, 260);
    for (size_t i = 0; i < ours.data.size(); ++i)
        ours.data[i] = theirs.data[i] = uint8_t(i * 7 + 3);
    const TMapSurface s = MapSurfaceOf(ours);
    for (int p = 0; p < 14; ++p) {
        const int x = 20 + 19 * p, y = 60 + 13 * (p % 5) * 3;
        DrawMapTile(src.png, s, p, x, y);
        src.imz.SceneQuickDrawBuf(&theirs, p, x, y);
    }
    EXPECT_EQ(ours.data, theirs.data);

    // Every opacity with every source value over every target value.
    Timz imz;
    imz.PNGnum = 1;
    imz.imzPNG.resize(1);
    TimzPng &png = imz.imzPNG[0];
    png.frame = 1;
    png.PNG.resize(1);
    TPNGbuf &f = png.PNG[0];
    f.width = 256;
    f.height = 256;
    f.data.resize(size_t(256) * 256 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t *px = f.data.data() + (size_t(y) * 256 + size_t(x)) * 4;
            px[0] = uint8_t(y);
            px[1] = uint8_t(255 - y);
            px[2] = uint8_t(y * 3);
            px[3] = uint8_t(x);
        }
    TMapTiles all;
    all.setContainer(imz, true);
    for (int shade = 0; shade < 256; shade += 51) {
        ours.resize(256, 256);
        for (size_t i = 0; i < ours.data.size(); ++i)
            ours.data[i] = uint8_t(i / 1024 + shade + (i & 3) * 85);
        theirs = ours;
        DrawMapTile(all, MapSurfaceOf(ours), 0, 0, 0);
        BlendPNGbuf(f, theirs.data.data(), 256, 256, 256 * 4, 0, 0);
        ASSERT_EQ(ours.data, theirs.data) << "targets from " << shade;
    }
}

// Drawing only an exposed rectangle changes exactly that rectangle and gives
// there the pixels of a whole-view drawing, for every edge, order, scale and
// tile source, damaged tiles included.
TEST(MapDraw, RegionEqualsWholeViewInsideAndTouchesNothingOutside)
{
    Sources src(mixedTiles(), damagedItems());
    const int tileCount = src.rle.count();
    const Tmap map = randomMap(14, 11, tileCount, 3, 7);
    const TMapLayerDraw layers[] = {kGround, kBuilding, TMapLayerDraw{2, TCellTest::PositivePicture, 1}};
    const int W = 360, H = 240;
    const QRect rects[] = {QRect(0, 0, 17, H),
                           QRect(W - 23, 0, 23, H),
                           QRect(0, 0, W, 11),
                           QRect(0, H - 9, W, 9),
                           QRect(101, 77, 64, 40),
                           QRect(-30, -20, 90, 70),
                           QRect(W - 40, H - 30, 100, 100),
                           QRect(5, 5, 1, 1)};
    for (int scale : {1, 2}) {
        const TTileMetrics m{scale};
        const QPoint o(W / 2, 20 - 30 * scale);
        for (TCellOrder order :
             {TCellOrder::Shells, TCellOrder::ColumnsThenRows, TCellOrder::ShellsInterleaved}) {
            struct Form {
                const TMapTiles *tiles;
                QImage (*make)();
            };
            const Form forms[] = {
                {&src.rle, [] { return indexed(360, 240, 255); }},
                {&src.rle,
                 [] {
                     QImage i(360, 240, QImage::Format_BGR888);
                     i.fill(QColor(1, 2, 3));
                     return i;
                 }},
                {&src.png, [] { return rgb32(360, 240, 0xFF010203); }},
                {&src.png,
                 [] {
                     QImage i(360, 240, QImage::Format_BGR888);
                     i.fill(QColor(1, 2, 3));
                     return i;
                 }},
            };
            for (const Form &f : forms) {
                QImage whole = f.make();
                DrawMapRegion(map, *f.tiles, MapSurfaceOf(whole), whole.rect(), o, m, layers, order);
                ASSERT_NE(whole, f.make());
                for (const QRect &r : rects) {
                    QImage part = f.make();
                    const QImage blank = part.copy();
                    DrawMapRegion(map, *f.tiles, MapSurfaceOf(part), r, o, m, layers, order);
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const QImage &want = r.contains(x, y) ? whole : blank;
                            ASSERT_EQ(part.pixel(x, y), want.pixel(x, y))
                                << "scale " << scale << " order " << int(order) << " format " << part.format()
                                << " rect " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                << " at " << x << ", " << y;
                        }
                }
            }
        }
    }
    // A small exposed rectangle visits a small part of a large map.
    Sources plain(mixedTiles());
    const Tmap large = randomMap(200, 200, 14, 1, 3);
    const auto cells = MapRegionCells(large, plain.rle, QRect(300, 300, 40, 40), QPoint(320, -1000),
                                      TTileMetrics{1}, std::span(&kGround, 1));
    EXPECT_GT(cells.size(), 0u);
    EXPECT_LT(cells.size(), 2000u);
}

TEST(MapDraw, PainterOrderShellsThenLayers)
{
    // Tiles wide enough to overlap their neighbours, each its own colour.
    std::vector<Tile> tiles;
    for (int i = 0; i < 10; ++i)
        tiles.push_back(solidTile(100, 12, uint8_t(16 + i)));
    Sources src(tiles);
    Tmap map = NewMap(2, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            map.cell(0, x, y) = int16_t(2 * (x + 3 * y)); // picture x + 3y at cell (x, y)
    map.cell(1, 1, 1) = 18;                               // picture 9 over the ground of (1, 1)
    const TTileMetrics m{1};
    const QPoint o(150, 50);
    auto colourAt = [&](TCellOrder order, const TMapTiles &tiles, int x, int y) {
        QImage img = rgb32(300, 160, 0xFF000000);
        DrawMapRegion(map, tiles, MapSurfaceOf(img), img.rect(), o, m, kTwoLayers, order);
        return img.pixel(x, y);
    };
    const QList<QRgb> table = MapColorTable(mapfix::Palette().planes());
    auto pic = [&](int p) { return table[16 + p] | 0xFF000000; };
    // Tiles 12 rows high overlap only along one screen row. Shells: (1, 0) is
    // drawn before (0, 1), which covers it; (2, 0) before (1, 1), whose layer 1
    // lies over its ground; (2, 1) before (1, 2).
    const QPoint a10 = CellAnchor(o.x(), o.y(), 1, 0, m), a01 = CellAnchor(o.x(), o.y(), 0, 1, m);
    const QPoint a20 = CellAnchor(o.x(), o.y(), 2, 0, m), a21 = CellAnchor(o.x(), o.y(), 2, 1, m);
    for (const TMapTiles *t : {&src.rle, &src.png}) {
        EXPECT_EQ(colourAt(TCellOrder::Shells, *t, (a10.x() + a01.x()) / 2, a10.y() - 8), pic(3));
        EXPECT_EQ(colourAt(TCellOrder::Shells, *t, a20.x() - 10, a20.y() - 4), pic(9));
        EXPECT_EQ(colourAt(TCellOrder::Shells, *t, a21.x() - 20, a21.y() - 8), pic(7));
        // Columns outer: (1, 0) comes after (0, 1).
        EXPECT_EQ(colourAt(TCellOrder::ColumnsThenRows, *t, (a10.x() + a01.x()) / 2, a10.y() - 8), pic(1));
    }
    auto sequence = [&](TCellOrder order) {
        return MapRegionCells(map, src.rle, QRect(0, 0, 300, 160), o, m, kTwoLayers, order);
    };
    EXPECT_EQ(sequence(TCellOrder::Shells),
              (std::vector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
    EXPECT_EQ(sequence(TCellOrder::ShellsInterleaved),
              (std::vector<QPoint>{{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
    EXPECT_EQ(sequence(TCellOrder::ColumnsThenRows),
              (std::vector<QPoint>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}));
}

// Value div 2 truncates toward zero: -1 is picture 0, -3 is picture -1 (none);
// on further layers picture 0 (values 0, 1, -1) is not drawn; looked-up values
// are tested before they are halved.
TEST(MapDraw, NegativeAndSmallCellValues)
{
    std::vector<Tile> tiles{solidTile(10, 10, 40), solidTile(10, 10, 41)};
    Sources src(tiles);
    const int16_t eventPics[3] = {1, 0, 3};
    struct Case {
        TMapLayerDraw draw;
        int16_t value;
        int expect; // picture drawn, -1 none
    };
    const Case cases[] = {
        {kGround, -1, 0},
        {kGround, -3, -1},
        {kGround, -2, -1},
        {kGround, 0, 0},
        {kGround, 3, 1},
        {kGround, 4, -1},
        {kBuilding, 1, -1},
        {kBuilding, -1, -1},
        {kBuilding, 2, 1},
        {kBuilding, 0, -1},
        {TMapLayerDraw{1, TCellTest::PositiveValue, -1, eventPics, 3}, 0, 0},
        {TMapLayerDraw{1, TCellTest::PositiveValue, -1, eventPics, 3}, 1, -1},
        {TMapLayerDraw{1, TCellTest::PositiveValue, -1, eventPics, 3}, 2, 1},
        {TMapLayerDraw{1, TCellTest::PositiveValue, -1, eventPics, 3}, 3, -1},
        {TMapLayerDraw{1, TCellTest::PositiveValue, -1, eventPics, 3}, -1, -1},
    };
    for (const Case &c : cases) {
        Tmap map = NewMap(2, 1, 1);
        map.cell(c.draw.layer, 0, 0) = c.value;
        QImage img = indexed(40, 40, 0);
        DrawMapRegion(map, src.rle, MapSurfaceOf(img), img.rect(), QPoint(20, 30), TTileMetrics{1},
                      std::span(&c.draw, 1));
        EXPECT_EQ(img.pixelIndex(20, 25), c.expect < 0 ? 0 : 40 + c.expect)
            << "layer " << c.draw.layer << " value " << c.value;
    }
}

// A damaged tile draws what its bytes allow and never writes outside its target,
// here a window in the middle of a larger picture whose frame must stay as it was.
TEST(MapDraw, DamagedTilesStayInsideTheirTarget)
{
    Sources src({}, damagedItems());
    QImage big = indexed(200, 120, 0);
    TMapSurface inner = MapSurfaceOf(big);
    inner.bits += 40 * inner.bytesPerLine + 50;
    inner.width = 60;
    inner.height = 30;
    for (int p = 0; p < src.rle.count(); ++p)
        for (int x : {-5, 0, 3, 30, 58, 61})
            for (int y : {-2, 0, 2, 15, 29, 33})
                DrawMapTile(src.rle, inner, p, x, y);
    int inside = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool in = x >= 50 && x < 110 && y >= 40 && y < 70;
            if (!in) {
                ASSERT_EQ(big.pixelIndex(x, y), 0) << x << ", " << y;
            }
            inside += in && big.pixelIndex(x, y) != 0;
        }
    EXPECT_GT(inside, 0);
    // The row that claims more bytes than the item holds ends the picture.
    QImage one = indexed(20, 20, 0);
    DrawMapTile(src.rle, one, 1, 5, 3);
    EXPECT_EQ(one.pixelIndex(1, 0), 11);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_TRUE(one.pixelIndex(x, y) != 12) << x << ", " << y;
    // A map whose layers lack rows draws nothing rather than reading past them.
    Tmap broken = NewMap(2, 5, 5);
    broken.maplayer[1].pic.pop_back();
    QImage img = indexed(100, 100, 0);
    DrawMapRegion(broken, src.rle, MapSurfaceOf(img), img.rect(), QPoint(50, 10), TTileMetrics{1},
                  kTwoLayers);
    EXPECT_EQ(img, indexed(100, 100, 0));
}

TEST(MapDraw, WarMapFillsDrawsAndStopsOnARedrawRequest)
{
    Sources src(mixedTiles());
    const Tmap map = randomMap(64, 64, 14, 2, 11);
    const TTileMetrics m{1};
    const uint8_t black = BlackIndex(mapfix::Palette().planes());
    QImage view = indexed(800, 600, 200);
    EXPECT_TRUE(DrawWarMap(map, MapSurfaceOf(view), src.rle, m, view.rect(), black));
    // The whole view is drawn from EditorViewOrigin: the centre shows tiles.
    QImage again = indexed(800, 600, black);
    DrawMapRegion(map, src.rle, MapSurfaceOf(again), again.rect(), EditorViewOrigin(800, 600, m), m,
                  WarMapLayers(map));
    EXPECT_EQ(view, again);
    // A pending request stops before the first cell: only the fill is done.
    bool redraw = true;
    QImage stopped = indexed(800, 600, 200);
    EXPECT_FALSE(DrawWarMap(map, MapSurfaceOf(stopped), src.rle, m, QRect(0, 0, 400, 600), black, &redraw));
    EXPECT_EQ(stopped.pixelIndex(10, 300), black);
    EXPECT_EQ(stopped.pixelIndex(410, 300), 200);
}

TEST(MapPictures, KeyedCanvasSwapAndPng)
{
    QImage bmp;
    newkeyedbmp(bmp, 30, 20, true);
    ASSERT_EQ(bmp.format(), QImage::Format_BGR888);
    EXPECT_EQ(bmp.pixelColor(7, 7), colorFromTColor(transcolor));
    newkeyedbmp(bmp, 30, 20, false);
    EXPECT_EQ(bmp.pixel(7, 7), 0xFF000000);

    std::vector<Tile> tiles{solidTile(10, 8, 40)};
    Sources src(tiles);
    Tmap map = NewMap(1, 2, 2);
    const TTileMetrics m{1};
    const QImage pic = DrawMapPicture(map, src.rle, m, std::span(&kGround, 1), true);
    ASSERT_EQ(pic.size(), MapCanvasSize(2, 2, m));
    const QPoint a = CellAnchor(MapCanvasOrigin(2, 2, m).x(), MapCanvasOrigin(2, 2, m).y(), 1, 1, m);
    const QList<QRgb> table = MapColorTable(mapfix::Palette().planes());
    EXPECT_EQ(pic.pixel(a.x(), a.y() - 2), table[40] | 0xFF000000);
    EXPECT_EQ(pic.pixelColor(2, 2), colorFromTColor(transcolor));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("map.png");
    ASSERT_TRUE(savekeyedpng(pic, file));
    const QImage back = QImageReader(file).read().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(back.pixel(2, 2)), 0);
    EXPECT_EQ(back.pixel(a.x(), a.y() - 2), table[40] | 0xFF000000);

    QImage swapped = pic;
    swapbmpcolor(swapped, transcolor, 0);
    EXPECT_EQ(swapped.pixel(2, 2), 0xFF000000);
    EXPECT_EQ(swapped.pixel(a.x(), a.y() - 2), table[40] | 0xFF000000);
}
