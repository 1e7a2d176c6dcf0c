// The main map's live view: only the cells around the scroll position are
// drawn, visited screen row by screen row (the A-D sweep), the ground first,
// then the surfaces, then the buildings of the view ordered by the building
// depth key that the whole-map export uses too. Beside it the overlays of the
// main-map editor: selection diamonds, the ghost of the current picture or of
// the held module, and the reference label.
#pragma once

#include "maps/mainmapfile.h"
#include "maps/mapview.h"
#include "platform/threads.h"

#include <QPoint>
#include <QSize>

#include <algorithm>
#include <memory>
#include <vector>

// ---- Scroll position and view geometry ----

// The scroll bars run 0 .. 479 and start in the middle.
constexpr int MainViewScrollMax = MainMapSize - 1;
constexpr int MainViewScrollStart = MainViewScrollMax / 2; // 239
// The view bitmaps are 400 columns wider and 200 rows higher than Image1; the
// shown part starts 200 columns in.
constexpr int MainViewMarginLeft = 200;
constexpr QSize MainViewExtra(400, 200);

// The map cell of relative cell (0, 0) from the horizontal (p1) and vertical
// (p2) scroll positions and the map's row count.
constexpr QPoint MainViewOffsets(int p1, int p2, int rows = MainMapSize)
{
    return QPoint(p1 + p2 - rows / 2, p2 - p1 + rows / 2);
}
// The view bitmaps' size for an Image1 of `shown` size (400 x 200 for an Image1 of none).
constexpr QSize MainViewBitmapSize(QSize shown)
{
    return QSize(std::max(shown.width(), 0) + MainViewExtra.width(),
                 std::max(shown.height(), 0) + MainViewExtra.height());
}
// The origin in a view bitmap of W x H: (W div 2, (H - 200) div 2).
constexpr QPoint MainViewOrigin(QSize bitmap)
{
    return QPoint(bitmap.width() / 2, (bitmap.height() - MainViewExtra.height()) / 2);
}

// The view sweep over relative cells (a, b): for i = -(H div 36) .. lastRow,
// sweeps A (k = 1 .. W div 72 - 1: (i + k, i - k)), B (k = 0 down to
// -(W div 72) - 1: the same cell), C and D (the same with i + k + 1). The
// ground pass ends at H div 36, the second pass two rows later. The divisors
// do not follow the tile scale. `visit(a, b)` returns false to stop.
constexpr int MainSweepLastRow(int H, bool secondPass)
{
    return H / 36 + (secondPass ? 2 : 0);
}
template <class Visit> bool ForEachMainViewCell(int W, int H, int lastRow, Visit &&visit)
{
    const int half = W / 72;
    for (int i = -(H / 36); i <= lastRow; ++i) {
        for (int shift = 0; shift <= 1; ++shift) {
            for (int k = 1; k <= half - 1; ++k)
                if (!visit(i + k + shift, i - k))
                    return false;
            for (int k = 0; k >= -half - 1; --k)
                if (!visit(i + k + shift, i - k))
                    return false;
        }
    }
    return true;
}

// ---- Building order ----

// One building of a drawing: its cell (relative in the view, absolute in the
// export) and its depth key.
struct TMainBuilding {
    int32_t x = 0, y = 0;
    int32_t key = 0;
    int16_t picture = 0;
};

// The building depth key kx + ky with kx = 2x - ((w + F - 1) div F) + 1 and
// ky = 2y - ((h + F - 1) div F) + 1, div truncating toward zero; F is the full
// tile width 36 s. Keys of relative and of absolute cells order alike.
constexpr int BuildingDepthKey(int x, int y, int w, int h, int divisor)
{
    return (2 * x - (w + divisor - 1) / divisor + 1) + (2 * y - (h + divisor - 1) / divisor + 1);
}
// Ascending by key; equal keys keep their collection order (what a bubble
// sort that swaps only strictly greater neighbours gives).
inline void SortBuildings(std::vector<TMainBuilding> &buildings)
{
    std::stable_sort(buildings.begin(), buildings.end(),
                     [](const TMainBuilding &l, const TMainBuilding &r) { return l.key < r.key; });
}
// A building of `value` (layer 2) at (x, y) with its key from the tile's size.
TMainBuilding MakeBuilding(const TMapTiles &tiles, const TTileMetrics &metrics, int x, int y, int value);

// ---- The view ----

// What one drawing of the view needs besides the map and the tiles.
struct TMainViewPlace {
    int p1 = MainViewScrollStart, p2 = MainViewScrollStart; // scroll positions
};

// `displayMmap`: draws the view into a base surface (8-bit in RLEMode, 32-bit
// otherwise), filled with `black` first. The building list is kept between
// drawings so it only grows. A set `stop` ends the drawing (result false).
// The bands are drawn by `crew` (the view's own, so one crew serves the
// drawing and the view), or by a crew of its own when none is given.
class TMainMapView {
  public:
    bool Draw(const Tmap &map, const TMapTiles &tiles, const TMapSurface &target, const TTileMetrics &metrics,
              TMainViewPlace place, uint32_t black, const bool *stop = nullptr, TWorkerCrew *crew = nullptr);
    // The buildings of the last drawing in drawing order (relative cells).
    const std::vector<TMainBuilding> &buildings() const { return buildings_; }

  private:
    // A tile placed at its anchor in the view bitmap.
    struct Placed {
        int32_t x = 0, y = 0;
        int32_t picture = 0;
    };
    std::vector<TMainBuilding> buildings_;
    // Each band's tiles in drawing order, kept between drawings as the buildings.
    std::vector<std::vector<Placed>> bandTiles_;
    std::unique_ptr<TWorkerCrew> crew_; // made at the first drawing without a crew
};

// ---- Editor state and overlays ----

// The operation layer, ComboBox1's index - 1.
enum TMainLayer : int32_t {
    MainLayerNone = -1,
    MainLayerGround = 0,
    MainLayerSurface = 1,
    MainLayerBuilding = 2,
    MainLayerReference = 3,
    MainLayerAll = 4,
};
inline bool MainLayerSelects(int layer)
{
    return layer == MainLayerGround || layer == MainLayerSurface || layer == MainLayerBuilding ||
           layer == MainLayerAll;
}

// The editing state of the main-map editor.
struct TMainEditState {
    int32_t mainpicnum = -1;  // current picture, -1 none
    int32_t mainlayer = MainLayerNone;
    bool mainmoduleheld = false;
    bool maindragging = false;
    int32_t maindragx = -1, maindragy = -1;
    int32_t mainrefx = -1, mainrefy = -1;
    Tmap mainmodule;
};

// The layers the module ghost shows for an operation layer (all three picture
// layers on "全部", that layer alone otherwise): ground from value 0,
// surface and buildings from value 1.
std::vector<TMapLayerDraw> MainModuleGhostLayers(int mainlayer);

// The reference label "(x,y)" (a held reference outside the map shows (0,0)).
QString MainReferenceText(const Tmap &map, int refx, int refy);

// The cursor overlays of a live-view tick onto view's overlay; `cell` is the map
// cell under the mouse, `rel` the relative cell, `origin` the view's origin.
void DrawMainCursorOverlays(const TMainEditState &state, const Tmap &map, QPoint cell, QPoint rel,
                            QPoint origin, const TMapTiles &tiles, TMapViewBuffers &view,
                            const TTileMetrics &metrics, TMapLabels &referenceLabels);
// The reference label at the left vertex of the cell anchored at `anchor`.
void DrawMainReferenceLabel(const QString &text, QPoint anchor, TMapViewBuffers &view,
                            const TTileMetrics &metrics, TMapLabels &labels);

// The numbers the editor shows for a cell: ground, surface and building
// pictures and the reference; `inMap` false outside the map.
struct TMainCellInfo {
    bool inMap = false;
    int ground = 0, surface = 0, building = 0, refx = 0, refy = 0;
    // Pictures of the previews, -1 for a white preview.
    int groundPic = -1, surfacePic = -1, buildingPic = -1, referencedPic = -1;
};
TMainCellInfo MainCellInfo(const Tmap &map, QPoint cell);

// ---- Mouse rules ----

// The largest picture number a layer value (number x 2, int16) can hold.
constexpr int MainMaxPicture = 16383;

// Choosing an operation layer (ComboBox1's index): "引用建筑" resets the held
// reference to (0, 0); "全部" holds a 1 x 1 module that clears a cell.
void ChooseMainLayer(TMainEditState &state, int index);
// Left button down: a selection opens on "地面", "表面", "建筑" and "全部".
void MainLeftDown(TMainEditState &state, QPoint cell);
// What a left button release did.
enum class TMainLeftUp { Nothing, Taken, Picked, ReferencePicked };
TMainLeftUp MainLeftUp(TMainEditState &state, const Tmap &map, QPoint cell);
// A right click: the cells it will change (clipped to the map; empty when it
// changes nothing), and whether the map picture changes (references do not show).
struct TMainRightClick {
    QRect cells;
    bool redraw = false;
};
TMainRightClick MainRightClickCells(const TMainEditState &state, const Tmap &map, QPoint cell);
// Applies the right click that MainRightClickCells described.
void MainRightClick(TMainEditState &state, Tmap &map, QPoint cell);
