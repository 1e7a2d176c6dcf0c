/*
 * Cuts a rectangle of cells out of a map as a block and writes such a block back into a map. Both
 * directions first clip their rectangle to the map and require MapIsWhole, because the row copies
 * index by the stated sizes without further bounds tests.
 */
#include "maps/mapedit.h"

#include <algorithm>

QPoint ClampCellToMap(const Tmap &map, QPoint cell)
{
    // std::clamp needs an upper bound not below the lower one; for a map without columns or rows
    // the max gives 0 instead of -1.
    return QPoint(std::clamp(cell.x(), 0, std::max(0, map.x - 1)),
                  std::clamp(cell.y(), 0, std::max(0, map.y - 1)));
}

QRect CellRect(QPoint a, QPoint b)
{
    // Both corners count: (5, 2) and (3, 4) give columns 3 to 5 and rows 2 to 4.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

Tmap CutMapBlock(const Tmap &map, QPoint a, QPoint b)
{
    const QRect r = CellRect(a, b) & QRect(0, 0, map.x, map.y);
    if (r.isEmpty() || !MapIsWhole(map))
        return Tmap{};
    Tmap block = NewMap(map.layernum, r.width(), r.height());
    for (int k = 0; k < map.layernum; ++k)
        for (int j = 0; j < r.height(); ++j)
            std::copy_n(map.maplayer[size_t(k)].pic[size_t(r.top() + j)].begin() + r.left(), r.width(),
                        block.maplayer[size_t(k)].pic[size_t(j)].begin());
    return block;
}

QRect MapPasteRect(const Tmap &map, const Tmap &block, QPoint cell)
{
    if (block.x < 1 || block.y < 1)
        return QRect();
    // A 3 x 2 block pasted at (1, 5) covers columns -1 to 1 and rows 4 to 5; clipping then drops
    // column -1.
    const QRect covered(cell.x() - (block.x - 1), cell.y() - (block.y - 1), block.x, block.y);
    return covered & QRect(0, 0, map.x, map.y);
}

bool BlockHoldsCells(const Tmap &block)
{
    return block.x > 0 && block.y > 0 && block.layernum > 0 && MapIsWhole(block);
}

int PasteMapBlock(Tmap &map, const Tmap &block, QPoint cell, std::initializer_list<int> layers)
{
    if (!BlockHoldsCells(block) || !MapIsWhole(map))
        return 0;
    const QRect r = MapPasteRect(map, block, cell);
    if (r.isEmpty())
        return 0;
    // Map cell (mx, my) takes block cell (mx - dx, my - dy).
    const int dx = cell.x() - (block.x - 1), dy = cell.y() - (block.y - 1);
    int written = 0;
    for (int k : layers) {
        if (k < 0 || k >= map.layernum || k >= block.layernum)
            continue;
        // The shift comes from the unclipped corner, so cut-off cells are skipped in the block
        // too: with r.left() 0 and dx -1, copying starts at block column 1.
        for (int my = r.top(); my <= r.bottom(); ++my)
            std::copy_n(block.maplayer[size_t(k)].pic[size_t(my - dy)].begin() + (r.left() - dx), r.width(),
                        map.maplayer[size_t(k)].pic[size_t(my)].begin() + r.left());
        // Counted per layer: 2 x 2 cells on three layers add up to 12.
        written += r.width() * r.height();
    }
    return written;
}
