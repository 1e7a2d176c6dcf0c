// The scene-map editor's pictures: the whole scene with its altitudes, event
// pictures, "[e]" labels and grid in the view's base; the selection
// rectangles, the picture and block ghosts and the altitude rectangle on the
// overlay for the cell under the mouse; the numbers and pictures of the four
// previews; and the steps of the event preview's animation.
#pragma once

#include "head/records.h"
#include "maps/mapview.h"
#include "maps/scenestate.h"

#include <array>
#include <optional>

// What the view shows besides the scene: the operation layer, "只显示操作层"
// and "显示网格".
struct TSceneViewOptions {
    int scenelayer = SceneLayerNone;
    bool onlyOperationLayer = false;
    bool grid = false;
};

// Field 5 ("开始贴图", the picture x 2) of each of the 200 events; zeros without events.
std::array<int16_t, 200> SceneEventPictures(const Tmapevent *events);

// The layers a view draws per cell: ground (value div 2 from 0), building and
// sky (picture above 0, raised by their altitudes), and the event picture
// (field 5 above 0 of the cell's event 0 .. 199, raised by the building
// altitude); with "只显示操作层" only the operation layer's, unless it is "全部".
std::vector<TMapLayerDraw> SceneViewLayers(const TSceneViewOptions &options, const int16_t *eventPictures);

// "[" e "]".
QString SceneEventLabel(int e);

// The whole scene into the base of `view`, which is filled black first, with
// the origin of the editors' views, in row bands on the view's crew. A set
// `stop` ends the drawing at the next cell (false; the labels and the grid are
// not drawn, the next tick draws again). Then every event label (e >= 0, whatever the layer filter) at
// (anchor x - 5, anchor y - tilehalfw) and, with the grid on, the grid diamond
// of every cell.
bool DrawSceneView(const Tmap &scene, const Tmapevent *events, const TMapTiles &tiles, TMapViewBuffers &view,
                   const TTileMetrics &metrics, const TSceneViewOptions &options, TMapLabels &labels,
                   const bool *stop = nullptr);

// The cursor diamond on every cell of the rectangle between two cells, both
// corners included, in either direction.
void OutlineSceneCells(TMapViewBuffers &view, QPoint a, QPoint b, QPoint origin, const TTileMetrics &metrics);

// What the live view draws on the overlay when the cell under the mouse
// changed: the dragged rectangle, else the ghost of the current picture, or
// of the held block with its last cell on `cell`, then the altitude rectangle.
void DrawSceneCursorOverlays(const TSceneEditState &state, QPoint cell, const TMapTiles &tiles,
                             TMapViewBuffers &view, const TTileMetrics &metrics, QPoint origin);
// The altitude rectangle alone: on an altitude layer, no drag in progress,
// a rectangle made whose end differs from its start.
void DrawSceneAltitudeRect(const TSceneEditState &state, TMapViewBuffers &view, const TTileMetrics &metrics,
                           QPoint origin);
// The layers of the held block's ghost: one layer (ground from value 0, the
// others from 1, no altitudes) or, for "全部", ground, building raised by the
// block's building altitude and sky raised by its sky altitude.
std::vector<TMapLayerDraw> SceneBlockGhostLayers(int scenelayer);

// The previews of a cell: the numbers of the four labels and the pictures of
// the four images (-1: the image stays white).
struct TScenePreview {
    bool inMap = false;
    int ground = 0, building = 0, sky = 0; // value div 2
    int event = -1;                        // field 5 div 2 of the cell's event, -1 without one
    int groundPic = -1, buildingPic = -1, skyPic = -1, eventPic = -1;
};
TScenePreview ScenePreviewAt(const Tmap &scene, const Tmapevent *events, QPoint cell);

// One 100 ms step of the event preview for an event whose fields 5 and 6 are
// s and t: nothing when s >= t; else `animstep` advances and the result is
// picture s div 2 + animstep, wrapping to s div 2 (and animstep 0) past t div 2.
std::optional<int> SceneAnimationTick(int s, int t, int &animstep);
