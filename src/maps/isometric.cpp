/*
 * Reads the tile scale setting and draws cell outlines into bitmaps. The two square routines
 * differ only in colour: both go through outline, which picks the palette index or the pixel word
 * by the bitmap's depth and passes it to DrawCellOutline.
 */
#include "maps/isometric.h"

#include "platform/ini.h"

#include <cstring>

int ReadTileScaleSetting(int current)
{
    const TIniFile ini(ConfigFilePath());
    // The clamp also covers the fallback, so a current outside 1 to 8 is not returned as it is.
    return clamptilescale(ini.ReadInteger(QStringLiteral("Run"), QStringLiteral("TileScale"), current));
}

void DrawCellOutline(const TMapSurface &target, int x, int y, const TTileMetrics &m, uint32_t value)
{
    if (target.isNull())
        return;
    const int W = target.width, H = target.height, bpp = target.bytesPerPixel;
    ForEachOutlinePixel(x, y, m, [&](int px, int py) {
        if (px < 0 || px >= W || py < 0 || py >= H)
            return;
        PutMapPixel(target.row(py) + qsizetype(px) * bpp, bpp, value);
    });
}

namespace {

void outline(QImage &bitmap, int x, int y, const TTileMetrics &m, uint8_t index, uint32_t pixel)
{
    // A bitmap of another pixel size is left unchanged.
    const TMapSurface s = MapSurfaceOf(bitmap);
    if (s.bytesPerPixel == 1)
        DrawCellOutline(s, x, y, m, index);
    else if (s.bytesPerPixel == 4)
        DrawCellOutline(s, x, y, m, pixel);
}

} // namespace

void drawsquare(QImage &bitmap, int x, int y, const TTileMetrics &m)
{
    outline(bitmap, x, y, m, CursorIndex8, CursorPixel32);
}

void drawsquare2(QImage &bitmap, int x, int y, const TTileMetrics &m)
{
    outline(bitmap, x, y, m, GridIndex8, GridPixel32);
}
