// The editing rules of the battle-map editor: the operation layer ("未选择",
// "地面", "建筑", "全部"), the current picture a right click places, the held
// block a right click pastes with its last cell on the clicked cell, the
// eyedropper click and the drag that cuts a block, and adding and deleting
// maps of the set. Every placement and paste is one step on the undo stack.
#pragma once

#include "maps/mapedit.h"
#include "maps/mapundo.h"

#include <QString>

enum TWarLayer : int {
    WarLayerNone = -1,    // "未选择"
    WarLayerGround = 0,   // "地面"
    WarLayerBuilding = 1, // "建筑"
    WarLayerAll = 2,      // "全部"
};
constexpr bool IsWarPictureLayer(int layer)
{
    return layer == WarLayerGround || layer == WarLayerBuilding;
}

struct TWarEditState {
    int layer = WarLayerNone; // the layer combo's index minus 1
    int pic = -1;             // the current picture, -1 for none
    bool blockHeld = false;
    Tmap warblock;
    bool selecting = false;
    int selstartx = -1, selstarty = -1;

    QPoint selstart() const { return QPoint(selstartx, selstarty); }
    // A drop or a pick: the picture becomes current and the block goes.
    void TakePicture(int number)
    {
        pic = number;
        blockHeld = false;
    }
};

// The layer combo's choice; "全部" without a held block holds a 1 x 1 block of
// zeros of `layers` layers (a right click then clears a cell of both layers).
void WarChooseLayer(TWarEditState &state, int index, int layers);
// A block read from a module: held, the layer "全部", no picture.
void WarHoldBlock(TWarEditState &state, Tmap block);

TMapEditResult WarMouseDown(TWarEditState &state, Tmap &map, TMapUndoStack &undo, Qt::MouseButton button,
                            QPoint cell);
TMapEditResult WarMouseUp(TWarEditState &state, const Tmap &map, Qt::MouseButton button, QPoint cell);

// Messages of the map set's commands.
inline QString WarMapRemovedText()
{
    return QStringLiteral("删除成功！");
}
inline QString WarMapLastMapText()
{
    return QStringLiteral("只剩一个战斗地图，不能删除！");
}
inline QString WarEditorMapsErrorText()
{
    return QStringLiteral("战斗地图编辑器打开失败！原因可能是贴图或地图文件错误或不存在！请检查游戏路径设置，"
                          "以及ini文件设置！");
}
inline QString WarEditorListErrorText()
{
    return QStringLiteral(
        "战斗地图编辑器打开失败！原因可能是战斗数据文件错误或不存在！请检查游戏路径设置，以及ini文件设置！");
}

// A copy of map `shown` becomes the last map. False when `shown` is no map.
bool AddWarMapCopy(Tmapstruct &maps, int shown);
// The last map goes; refused (false) while it is the only one.
bool RemoveLastWarMap(Tmapstruct &maps);
