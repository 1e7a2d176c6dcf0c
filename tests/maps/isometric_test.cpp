/*
 * Checks the isometric geometry the map views stand on: which cell a point hits, where anchors,
 * origins and canvases lie, the order cells are walked in, and the cell outline. Expected values
 * are worked out by hand or from a second route to the same answer, so CellAnchor is turned back
 * by HitTestCell and a clipped outline is held against a cut from a larger one. The tests share no
 * state; the outline ones draw into fresh images from outlineImage and read pixels back.
 */
#include "maps/isometric.h"
#include "maps/mapdata.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The view origin is (ox, oy), the point (mx, my) and the expected cell (cx, cy). With u = (mx -
// ox) / tilehalfw and v = (my - oy) / tilehalfh, the cell is ((u + v + 1) / 2, (v - u + 1) / 2),
// halves going to the even number. For (208, 131) at scale 3 from (100, 50), u = 2 and v = 3,
// which gives (3, 1).
struct HitCase {
    int scale, ox, oy, mx, my, cx, cy;
    const char *what;
};

// Scale 1: tilehalfw 18, tilehalfh 9; scale 3: 54 and 27. A cell's anchor is its
// bottom vertex, so its centre lies tilehalfh rows above it; the anchor itself is
// the corner of four cells and falls on halves in both coordinates.
const HitCase kHits[] = {
    {1, 0, 0, 0, -9, 0, 0, "centre of (0, 0)"},
    {1, 0, 0, 18, 18, 2, 1, "centre of (2, 1)"},
    {1, 0, 0, -54, 36, 1, 4, "centre of (1, 4)"},
    {1, 0, 0, 0, 0, 0, 0, "anchor of (0, 0): (0.5, 0.5) to even"},
    {1, 0, 0, 0, 18, 2, 2, "anchor of (1, 1): (1.5, 1.5) to even"},
    {1, 0, 0, 36, 36, 4, 2, "anchor of (3, 1): (3.5, 1.5) to even"},
    {1, 0, 0, 4, -2, 0, 0, "border u + v = 1 gives cellX 0"},
    {1, 0, 0, 4, 16, 2, 1, "border u + v = 3 gives cellX 2"},
    {1, 0, 0, 4, 34, 2, 2, "border u + v = 5 gives cellX 2"},
    {1, 0, 0, -4, -16, 0, 0, "border u + v = -1: -0.5 gives 0"},
    {1, 0, 0, 4, -38, -2, -2, "border u + v = -3: -1.5 gives -2"},
    {1, 0, 0, 18, -9, 0, 0, "right vertex of (0, 0): (0.5, -0.5)"},
    {3, 100, 50, 208, 131, 3, 1, "scale 3, centre of (3, 1)"},
    {3, 100, 50, 100, 50, 0, 0, "scale 3, anchor of (0, 0)"},
    {3, 100, 50, 100, 104, 2, 2, "scale 3, anchor of (1, 1)"},
    {3, 100, 50, 208, 104, 2, 0, "scale 3, anchor of (2, 0): (2.5, 0.5)"},
    {3, 100, 50, 110, 99, 2, 1, "scale 3, border u + v = 3 gives cellX 2"},
    {3, 100, 50, 154, 23, 0, 0, "scale 3, right vertex of (0, 0)"},
    {3, 100, 50, 46, 23, 0, 0, "scale 3, left vertex of (0, 0): (0.5, 0.5)"},
};

} // namespace

TEST(HitTest, TableOfPoints)
{
    for (const HitCase &c : kHits) {
        const QPoint cell = HitTestCell(c.mx, c.my, c.ox, c.oy, TTileMetrics{c.scale});
        EXPECT_EQ(cell, QPoint(c.cx, c.cy)) << c.what << " at (" << c.mx << ", " << c.my << ")";
    }
}

TEST(HitTest, EveryCentreGivesItsCellAtEveryScale)
{
    // Going from cell to anchor to centre and back must return the same cell, negative ones
    // included. Centres give whole numbers, so the rule for halves plays no part here. At scale 2,
    // cell (3, 1) has its centre at (712, 104), so u = 2, v = 3 and the result is (3, 1) again.
    for (int s = 1; s <= 8; ++s) {
        const TTileMetrics m{s};
        for (int y = -3; y < 40; y += 3)
            for (int x = -3; x < 40; x += 2) {
                const QPoint a = CellAnchor(640, 50, x, y, m);
                ASSERT_EQ(HitTestCell(a.x(), a.y() - m.tilehalfh(), 640, 50, m), QPoint(x, y))
                    << "scale " << s;
            }
    }
}

TEST(Geometry, TileScaleMetricsAndOrigins)
{
    // Scales outside 1 to 8 are pulled to the nearer end: -5 and 0 become 1, 9 becomes 8.
    for (auto [in, out] : std::vector<std::pair<int, int>>{{-5, 1}, {0, 1}, {1, 1}, {4, 4}, {8, 8}, {9, 8}})
        EXPECT_EQ(clamptilescale(in), out) << in;
    const TTileMetrics m{2};
    EXPECT_EQ(m.tilehalfw(), 36);
    EXPECT_EQ(m.tilehalfh(), 18);
    EXPECT_EQ(m.tilefullw(), 72);
    EXPECT_EQ(CellAnchor(10, 20, 3, 1, m), QPoint(10 + 2 * 36, 20 + 4 * 18));
    // W div 2 and H div 2 - 31 * tilehalfw, truncating.
    EXPECT_EQ(EditorViewOrigin(801, 601, TTileMetrics{1}), QPoint(400, 300 - 558));
    // Since 31 * tilehalfw equals 62 * tilehalfh, this origin puts the anchor of cell (31, 31) at
    // the middle of the view at either scale: 300 - 1116 + 62 * 18 = 300.
    EXPECT_EQ(EditorViewOrigin(801, 601, m), QPoint(400, 300 - 1116));
}

TEST(Geometry, MapPictureCanvas)
{
    for (int s : {1, 2}) {
        const TTileMetrics m{s};
        // Unequal sides make a swap of X and Y show. At scale 1 the canvas is 2022 x 1086 and the
        // diamond of the whole map spans x 75 to 1947 and y 110 to 1046, leaving 75 at each side,
        // 110 above and 40 below.
        const int X = 64, Y = 40;
        EXPECT_EQ(MapCanvasSize(X, Y, m), QSize(150 * s + 18 * s * (X + Y), 9 * s * (X + Y) + 150 * s));
        const QPoint o = MapCanvasOrigin(X, Y, m);
        for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {63, 0}, {0, 39}, {63, 39}, {10, 20}})
            EXPECT_EQ(CellAnchor(o.x(), o.y(), x, y, m),
                      QPoint(75 * s + 18 * s * Y + 18 * s * (x - y), 110 * s + 9 * s * (x + y + 2)));
    }
}

TEST(PainterOrder, ShellsVisitEveryCellOnceInLShapes)
{
    std::vector<QPoint> seq;
    ForEachShellCell(3, 2, [&](int x, int y) {
        seq.emplace_back(x, y);
        return true;
    });
    // Cells with x or y of 0 come first, the row and then the rest of the column, followed by the
    // shell from (1, 1). A cell follows its neighbours at x - 1 and y - 1, so nearer tiles paint
    // over farther ones.
    EXPECT_EQ(seq, (std::vector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    for (auto [X, Y] : std::vector<std::pair<int, int>>{{7, 3}, {3, 7}, {5, 5}, {1, 6}}) {
        std::set<std::pair<int, int>> seen;
        // The count and the set are needed together: a repeated cell could make up for a skipped
        // one in the count, and the set alone would hide repeats.
        int n = 0;
        ForEachShellCell(X, Y, [&](int x, int y) {
            EXPECT_TRUE(x >= 0 && x < X && y >= 0 && y < Y);
            seen.insert({x, y});
            ++n;
            return true;
        });
        EXPECT_EQ(n, X * Y);
        EXPECT_EQ(int(seen.size()), X * Y);
    }
    int visited = 0;
    // The fifth call returns false, which must end the walk at once and become its result.
    EXPECT_FALSE(ForEachShellCell(4, 4, [&](int, int) { return ++visited < 5; }));
    EXPECT_EQ(visited, 5);
}

TEST(PictureNumbers, ValueDivTwoTruncatesTowardZero)
{
    // An arithmetic shift would round down instead, turning -1 into -1 and -3 into -2.
    static_assert(MapPicture(-1) == 0 && MapPicture(-3) == -1 && MapPicture(-4) == -2 && MapPicture(1) == 0 &&
                  MapPicture(5) == 2 && MapPicture(-32768) == -16384 && MapPicture(32767) == 16383);
    // The second argument is what comes back for 7, a number that selects no mode of its own.
    EXPECT_EQ(MapEditModeFromInt(2), PNGMode);
    EXPECT_EQ(MapEditModeFromInt(7, IMZMode), IMZMode);
}

namespace {

QImage outlineImage(int w, int h, int x, int y, int scale)
{
    // Colours don't matter because the tests compare indices, but the fill does: a new QImage
    // holds undefined pixels.
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(QList<QRgb>(256, qRgb(0, 0, 0)));
    img.fill(0);
    drawsquare(img, x, y, TTileMetrics{scale});
    return img;
}

} // namespace

TEST(CellOutline, TracesTheDiamondAtScaleOne)
{
    // Per row from the bottom vertex (40, 30) upward: the leftmost and rightmost
    // pixel, which follow the 36 x 18 diamond of the cell anchored there.
    const QImage img = outlineImage(80, 40, 40, 30, 1);
    // Gives the leftmost and rightmost outline pixel relative to x = 40, and how many there are.
    // In an empty row lo and hi keep their start values, so only the count means anything there.
    auto extent = [&](int y) {
        int lo = 1000, hi = -1000, n = 0;
        for (int x = 0; x < 80; ++x)
            if (img.pixelIndex(x, y) == int(CursorIndex8)) {
                lo = std::min(lo, x - 40);
                hi = std::max(hi, x - 40);
                ++n;
            }
        return std::tuple(lo, hi, n);
    };
    EXPECT_EQ(extent(30), std::tuple(-1, 0, 2));
    // The edges move two pixels outward per row. Row 27 (i = 3) runs from -7 to 7 but holds only 4
    // pixels, so the inside stays open.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(extent(30 - i), std::tuple(-2 * i - 1, 2 * i + 1, 4)) << "lower row " << i;
    EXPECT_EQ(extent(21), std::tuple(-18, 17, 2));
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(extent(21 - i), std::tuple(2 * i - 19, 18 - 2 * i, 4)) << "upper row " << i;
    EXPECT_EQ(extent(13), std::tuple(-3, 2, 6));
    EXPECT_EQ(std::get<2>(extent(12)) + std::get<2>(extent(31)), 0);
    // At scale 3 only the side vertices move.
    const QImage big = outlineImage(120, 60, 60, 50, 3);
    EXPECT_EQ(big.pixelIndex(60 - 54, 50 - 27), int(CursorIndex8));
    EXPECT_EQ(big.pixelIndex(60 + 17, 50 - 27), int(CursorIndex8));
}

TEST(CellOutline, ClippedPerPixelAtEveryEdge)
{
    // An outline crossing an edge shows exactly the part of the unclipped outline
    // that lies inside: the same as drawing it on a larger picture and cutting.
    struct Case {
        int x, y;
        const char *edge;
    };
    const int W = 40, H = 30, pad = 40;
    for (const Case &c :
         {Case{3, 20, "left"}, Case{W - 4, 20, "right"}, Case{20, 8, "top"},
          Case{20, H + 3, "bottom (bottom vertex below the view)"}, Case{1, H + 5, "corner"}}) {
        for (int s : {1, 3}) {
            const QImage clipped = outlineImage(W, H, c.x, c.y, s);
            // The copy starts at (pad, pad), so a pixel (x, y) of the cut matches the same (x, y)
            // of the clipped picture.
            const QImage whole =
                outlineImage(W + 2 * pad, H + 2 * pad, c.x + pad, c.y + pad, s).copy(pad, pad, W, H);
            int drawn = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    ASSERT_EQ(clipped.pixelIndex(x, y), whole.pixelIndex(x, y)) << c.edge << " scale " << s;
                    drawn += clipped.pixelIndex(x, y) != 0;
                }
            // Two blank pictures would also be equal, so some of the outline has to be inside.
            EXPECT_GT(drawn, 4) << c.edge;
        }
    }
    // 32-bit views get the red pixel word.
    QImage rgb(40, 30, QImage::Format_RGB32);
    rgb.fill(0xFF000000);
    // The bottom vertex at y = 35 lies below the 30 rows, while the left vertex at (2, 26) is
    // inside and is the pixel read.
    drawsquare(rgb, 20, 35, TTileMetrics{1});
    EXPECT_EQ(rgb.pixel(20 - 18, 35 - 9), CursorPixel32);
    drawsquare2(rgb, 20, 35, TTileMetrics{1});
    EXPECT_EQ(rgb.pixel(20 - 18, 35 - 9), GridPixel32);
}
