// The geometry of the 2:1 isometric grid shared by every map window, preview
// and export: the tile scale and the metrics it multiplies, the anchor of a
// cell (the bottom vertex of its diamond, where a tile's offset point lands),
// the view origins, the screen-to-cell hit test, the L-shaped painter order,
// the map picture canvas, and the cell outline drawn by the cursor and the grid.
#pragma once

#include "maps/mapsurface.h"

#include <QPoint>
#include <QSize>

#include <cmath>
#include <cstdint>

// The tile scale is 1 to 8: below 1 gives 1, above 8 gives 8.
constexpr int clamptilescale(int n)
{
    return n < 1 ? 1 : (n > 8 ? 8 : n);
}

// The metrics of one module's tile scale s. Each window, and the main-map
// export, keeps its own (starting at scale 1) and sets it once on creation.
struct TTileMetrics {
    int32_t scale = 1;

    constexpr int tilehalfw() const { return 18 * scale; }     // x step between neighbouring cells
    constexpr int tilehalfh() const { return 9 * scale; }      // y step between neighbouring cells
    constexpr int tilefullw() const { return 36 * scale; }     // the main-map export's width step
    constexpr int canvasmargin() const { return 150 * scale; } // added to a map picture's width and height
    constexpr int canvasxbase() const { return 75 * scale; }   // left margin of a map picture
    constexpr int canvasybase() const { return 110 * scale; }  // top margin of a map picture
};

// [Run] TileScale of the main configuration file, `current` when it is missing,
// clamped to 1 .. 8.
int ReadTileScaleSetting(int current);

// The anchor of cell (x, y) in a view whose origin is (ox, oy).
constexpr QPoint CellAnchor(int ox, int oy, int x, int y, const TTileMetrics &m)
{
    return QPoint(ox + (x - y) * m.tilehalfw(), oy + (x + y) * m.tilehalfh());
}

// The origin of the battle-map and scene-map views of size W x H:
// (W div 2, H div 2 - 31 * tilehalfw).
constexpr QPoint EditorViewOrigin(int W, int H, const TTileMetrics &m)
{
    return QPoint(W / 2, H / 2 - 31 * m.tilehalfw());
}

// The cell under the view point (mx, my): with u = (mx - ox) / tilehalfw and
// v = (my - oy + tilehalfh) / tilehalfh, the cell is (Round((u + v) / 2),
// Round((v - u) / 2)), halves going to the even neighbour. Both quotients are
// formed as one division of integers, (a + 2b) / 4h and (2b - a) / 4h, so a point
// on a border gives an exact half and never a value a rounding error away from
// it. The cell may lie outside the map; callers check it.
inline QPoint HitTestCell(int mx, int my, int ox, int oy, const TTileMetrics &m)
{
    const double a = double(mx) - double(ox);
    const double b = double(my) - double(oy) + double(m.tilehalfh());
    // tilehalfw is twice tilehalfh, so u = a / 2h and v = b / h.
    const double d = 4.0 * double(m.tilehalfh());
    return QPoint(int(std::nearbyint((a + 2.0 * b) / d)), int(std::nearbyint((2.0 * b - a) / d)));
}

// The map picture canvas of a map or block of X columns and Y rows:
// (150s + 18s(X + Y)) x (9s(X + Y) + 150s), origin (75s + 18sY, 128s), so that
// cell (x, y) is anchored at (75s + 18sY + 18s(x - y), 110s + 9s(x + y + 2)).
constexpr QSize MapCanvasSize(int X, int Y, const TTileMetrics &m)
{
    return QSize(m.canvasmargin() + m.tilehalfw() * (X + Y), m.tilehalfh() * (X + Y) + m.canvasmargin());
}
constexpr QPoint MapCanvasOrigin(int /*X*/, int Y, const TTileMetrics &m)
{
    return QPoint(m.canvasxbase() + m.tilehalfw() * Y, m.canvasybase() + 2 * m.tilehalfh());
}

// The L-shaped painter order: for n = 0 .. min(X, Y) - 1 the cells (x, n) for
// x = n .. X - 1, then (n, y) for y = n + 1 .. Y - 1. Every cell is visited once.
// `visit(x, y)` returns false to stop; the result is false when it stopped.
template <class Visit> bool ForEachShellCell(int X, int Y, Visit &&visit)
{
    const int shells = X < Y ? X : Y;
    for (int n = 0; n < shells; ++n) {
        for (int x = n; x < X; ++x)
            if (!visit(x, n))
                return false;
        for (int y = n + 1; y < Y; ++y)
            if (!visit(n, y))
                return false;
    }
    return true;
}

// The pixels of the cell outline whose bottom vertex is (x, y), in drawing order
// (from the bottom vertex upward). At scale 1 they close the 36 x 18 diamond of
// the cell anchored there; at larger scales the edges keep their scale-1 slope
// and only the side vertices move to 9s rows up and 18s columns left.
template <class Plot> void ForEachOutlinePixel(int x, int y, const TTileMetrics &m, Plot &&plot)
{
    const int hw = m.tilehalfw(), hh = m.tilehalfh();
    plot(x - 1, y);
    plot(x, y);
    for (int i = 1; i <= 8; ++i) {
        plot(x - 2 * i - 1, y - i);
        plot(x - 2 * i, y - i);
        plot(x + 2 * i, y - i);
        plot(x + 2 * i + 1, y - i);
    }
    plot(x - hw, y - hh);
    plot(x + 17, y - hh);
    for (int i = 1; i <= 8; ++i) {
        plot(x + 2 * i - 19, y - hh - i);
        plot(x + 2 * i - 18, y - hh - i);
        plot(x - 2 * i + 17, y - hh - i);
        plot(x - 2 * i + 18, y - hh - i);
    }
    plot(x - 1, y - 17);
    plot(x, y - 17);
}

// The cell outline in one colour (a pixel value as FillMapSurface takes it).
// Every pixel is clipped on its own, so an outline at the edge of the view
// still shows the part that lies inside.
void DrawCellOutline(const TMapSurface &target, int x, int y, const TTileMetrics &m, uint32_t value);

// The colours of the cursor diamond (`drawsquare`) and of the scene grid
// (`drawsquare2`): a palette index on 8-bit views, a pixel word on 32-bit ones
// (the fourth byte 0xFF, which an RGB32 image expects).
constexpr uint8_t CursorIndex8 = 23;
constexpr uint32_t CursorPixel32 = 0xFFFF0000; // red
constexpr uint8_t GridIndex8 = 83;
constexpr uint32_t GridPixel32 = 0xFF800080; // purple

// `drawsquare`: the cursor diamond on an 8-bit or 32-bit view bitmap.
void drawsquare(QImage &bitmap, int x, int y, const TTileMetrics &m);
// `drawsquare2`: the grid diamond.
void drawsquare2(QImage &bitmap, int x, int y, const TTileMetrics &m);
