// What the editing rules of the battle-map and scene-map editors share: the
// cell a drag ends on clamped into the map, the block of cells between two
// corners, the paste that puts a block's last cell on the clicked cell, and
// what an edit tells its window. With the main-map editor they share the
// largest picture number a cell can hold and the messages of their common
// commands.
#pragma once

#include "maps/mapdata.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <initializer_list>
#include <optional>

// A cell holds twice the picture number in 16 bits.
constexpr int MaxCellPicture = 16383;
inline QString CellPictureTooLargeText(int number)
{
    return QStringLiteral("贴图编号 %1 太大：地图格最多只能存放编号 %2 的贴图。")
        .arg(number)
        .arg(MaxCellPicture);
}

// A block is exported only from the operation layer "全部".
inline QString MapModuleLayerText()
{
    return QStringLiteral("请选择操作图层为\"全部\"，然后用鼠标括出一块区域");
}
// A copy of the shown map (or scene) became the last one, or could not.
inline QString MapAddedText()
{
    return QStringLiteral("添加贴图成功！已复制当前场景的到新场景！");
}
inline QString MapAddFailedText()
{
    return QStringLiteral("添加失败");
}

// What an edit asks of its window.
struct TMapEditResult {
    bool changed = false;        // cells changed, one undo step recorded
    bool redraw = false;         // the map is drawn again
    bool previews = false;       // the previews of the cell are drawn again
    int panelEvent = -1;         // the event panel shows this event's fields (scene)
    std::optional<int> altitude; // the altitude edit shows this value (scene)
    QString message;             // shown to the user
};

// The cell with each coordinate moved into the map (below 0 to 0, beyond the last to the last).
QPoint ClampCellToMap(const Tmap &map, QPoint cell);
// The rectangle between two cells, both corners included, in either direction.
QRect CellRect(QPoint a, QPoint b);
// The block of the rectangle between a and b (both in the map) with every layer of the map.
Tmap CutMapBlock(const Tmap &map, QPoint a, QPoint b);
// Where a paste at `cell` puts the block: block cell (bx, by) goes to map cell
// (cell.x - (w - 1 - bx), cell.y - (h - 1 - by)); the result is the covered
// rectangle clipped to the map (empty when nothing of it lies in the map).
QRect MapPasteRect(const Tmap &map, const Tmap &block, QPoint cell);
// Pastes the given layers (block layer k into map layer k) with the block's
// last cell on `cell`: every value, zeros and negatives too; cells outside the
// map are skipped, and so are layers either one lacks. The number of cells written.
int PasteMapBlock(Tmap &map, const Tmap &block, QPoint cell, std::initializer_list<int> layers);
// A block that holds cells to paste.
bool BlockHoldsCells(const Tmap &block);
