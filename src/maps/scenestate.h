// The working state of the scene-map editor that its live view, previews and
// editing rules share: the operation layer, the current picture, the held
// block and the drag and event-panel cells. Plain data, so the drawing and
// the rules can be tested without the window.
#pragma once

#include "maps/mapdata.h"

#include <QPoint>

// The operation layer: the index of the editor's layer list minus 1.
enum TSceneLayer : int {
    SceneLayerNone = -1,       // "未选择"
    SceneLayerGround = 0,      // "地面层"
    SceneLayerBuilding = 1,    // "建筑层"
    SceneLayerSky = 2,         // "空中层"
    SceneLayerEvent = 3,       // "事件层"
    SceneLayerBuildingAlt = 4, // "建筑海拔"
    SceneLayerSkyAlt = 5,      // "空中海拔"
    SceneLayerAll = 6,         // "全部"
};
constexpr bool IsScenePictureLayer(int layer)
{
    return layer >= SceneLayerGround && layer <= SceneLayerSky;
}
constexpr bool IsSceneAltitudeLayer(int layer)
{
    return layer == SceneLayerBuildingAlt || layer == SceneLayerSkyAlt;
}

struct TSceneEditState {
    int scenelayer = SceneLayerNone;
    int scenepic = 0;        // the picture a right click places; -1 while a block is held
    bool scenepaste = false; // a block is held in scenemodule
    bool deleteMode = false; // "删除模式"
    bool sceneselecting = false;
    int selstartx = -1, selstarty = -1;
    int curcellx = -1, curcelly = -1; // the cell under the mouse, kept by the live view
    int eventcellx = -1, eventcelly = -1, paneleventno = -1;
    bool altrect = false;
    int altendx = -1, altendy = -1;
    int animstep = 0;
    Tmap scenemodule; // the held block; it survives slot and scene changes

    QPoint curcell() const { return QPoint(curcellx, curcelly); }
    QPoint selstart() const { return QPoint(selstartx, selstarty); }
    // The event panel shows nothing.
    void ClearEventPanel() { paneleventno = eventcellx = eventcelly = -1; }
};
