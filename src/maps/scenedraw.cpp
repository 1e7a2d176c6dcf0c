/*
 * Draws a scene map into the base picture, draws the cursor's overlays over it, and works out the
 * preview values of one cell. DrawSceneView first turns the options and event records into a layer
 * list, has the tiles painted band by band, and puts labels and grid on the finished base. The
 * overlay functions read the edit state to choose between a dragged rectangle, a single tile and
 * the held block. Map, events and edit state are read only; the caller owns the animation step.
 */
#include "maps/scenedraw.h"

#include <algorithm>

std::array<int16_t, 200> SceneEventPictures(const Tmapevent *events)
{
    // Starts as zeros, so null `events` gives a table in which the event layer's PositiveValue
    // test finds nothing to draw.
    std::array<int16_t, 200> pictures{};
    if (events)
        for (size_t e = 0; e < pictures.size(); ++e)
            pictures[e] = events->data[e][5];
    return pictures;
}

std::vector<TMapLayerDraw> SceneViewLayers(const TSceneViewOptions &options, const int16_t *eventPictures)
{
    // The filter bites only when onlyOperationLayer is set and one layer is chosen. With an
    // altitude layer chosen, none of the four tests below match and the list stays empty.
    const auto shown = [&](int layer) {
        return options.scenelayer == SceneLayerAll || !options.onlyOperationLayer ||
               options.scenelayer == layer;
    };
    std::vector<TMapLayerDraw> layers;
    if (shown(SceneLayerGround))
        layers.push_back({0, TCellTest::AnyPicture});
    if (shown(SceneLayerBuilding))
        layers.push_back({1, TCellTest::PositivePicture, 4});
    if (shown(SceneLayerSky))
        layers.push_back({2, TCellTest::PositivePicture, 5});
    // Events use altitude layer 4, the same as buildings, so an event's picture stands at the
    // height of the building in its cell.
    if (shown(SceneLayerEvent) && eventPictures)
        layers.push_back({3, TCellTest::PositiveValue, 4, eventPictures, 200});
    return layers;
}

QString SceneEventLabel(int e)
{
    return QLatin1Char('[') + QString::number(e) + QLatin1Char(']');
}

bool DrawSceneView(const Tmap &scene, const Tmapevent *events, const TMapTiles &tiles, TMapViewBuffers &view,
                   const TTileMetrics &metrics, const TSceneViewOptions &options, TMapLabels &labels,
                   const bool *stop)
{
    // With no view there is nothing left to draw, which counts as finished; false is kept for a
    // drawing that did not run to its end.
    if (view.isNull())
        return true;
    const TMapSurface base = view.baseSurface();
    const QPoint origin = EditorViewOrigin(base.width, base.height, metrics);
    // Kept in a local for the whole draw, because the layer list is built from this array's
    // data().
    const std::array<int16_t, 200> pictures = SceneEventPictures(events);
    const std::vector<TMapLayerDraw> layers = SceneViewLayers(options, pictures.data());
    const uint32_t black = view.black();
    // Each band is blackened just before its own tiles are drawn. Labels and grid wait until all
    // bands are done, or tiles would cover them.
    if (!DrawBaseInRowBands(view, [&](const TMapSurface &target, const QRect &band) {
            FillMapSurface(target, band, black);
            return DrawMapRegion(scene, tiles, target, band, origin, metrics, layers, TCellOrder::Shells, stop);
        }))
        return false;
    // The loops below read cells directly, so a map that fails this check gets no labels and no
    // grid.
    if (!MapIsWhole(scene))
        return true;
    if (scene.layernum > 3) {
        for (int x = 0; x < scene.x; ++x)
            for (int y = 0; y < scene.y; ++y) {
                // Values of 200 and more are labelled too, although they name no event record.
                const int e = scene.cell(3, x, y);
                if (e < 0)
                    continue;
                const QPoint a = CellAnchor(origin.x(), origin.y(), x, y, metrics);
                view.BaseChanged(labels.Draw(base, SceneEventLabel(e),
                                             QPoint(a.x() - 5, a.y() - metrics.tilehalfw()),
                                             view.textValue()));
            }
    }
    if (options.grid)
        for (int x = 0; x < scene.x; ++x)
            for (int y = 0; y < scene.y; ++y) {
                const QPoint a = CellAnchor(origin.x(), origin.y(), x, y, metrics);
                DrawCellOutline(base, a.x(), a.y(), metrics, view.gridValue());
            }
    return true;
}

void OutlineSceneCells(TMapViewBuffers &view, QPoint a, QPoint b, QPoint origin, const TTileMetrics &metrics)
{
    // Sorting the corners makes the drag direction irrelevant: (5, 2) to (3, 4) gives x 3 to 5 and
    // y 2 to 4, nine outlines.
    const int x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
    const int y0 = std::min(a.y(), b.y()), y1 = std::max(a.y(), b.y());
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            view.DrawOutline(CellAnchor(origin.x(), origin.y(), x, y, metrics), metrics);
}

std::vector<TMapLayerDraw> SceneBlockGhostLayers(int scenelayer)
{
    if (scenelayer == SceneLayerAll)
        return {TMapLayerDraw{0, TCellTest::NonNegativeValue}, TMapLayerDraw{1, TCellTest::PositiveValue, 4},
                TMapLayerDraw{2, TCellTest::PositiveValue, 5}};
    // The event and altitude layers hold no pictures of their own, so their ghost has no layers.
    if (!IsScenePictureLayer(scenelayer))
        return {};
    // Ground value 0 still counts as a picture, while 0 in the other layers means an empty cell.
    return {TMapLayerDraw{scenelayer, scenelayer == SceneLayerGround ? TCellTest::NonNegativeValue
                                                                     : TCellTest::PositiveValue}};
}

namespace {

void drawBlockGhost(const TSceneEditState &state, QPoint cell, const TMapTiles &tiles, TMapViewBuffers &view,
                    const TTileMetrics &metrics, QPoint origin)
{
    const Tmap &block = state.scenemodule;
    if (block.x <= 0 || block.y <= 0)
        return;
    const std::vector<TMapLayerDraw> layers = SceneBlockGhostLayers(state.scenelayer);
    // The block's last cell lies on the cursor, as a paste would put it.
    const QPoint blockOrigin =
        CellAnchor(origin.x(), origin.y(), cell.x() - (block.x - 1), cell.y() - (block.y - 1), metrics);
    // A 3 x 2 block with the cursor on (10, 7) has its first cell on (8, 6).
    view.DrawBlock(block, tiles, blockOrigin, metrics, layers, state.scenelayer == SceneLayerAll);
}

} // namespace

void DrawSceneAltitudeRect(const TSceneEditState &state, TMapViewBuffers &view, const TTileMetrics &metrics,
                           QPoint origin)
{
    if (!IsSceneAltitudeLayer(state.scenelayer) || state.sceneselecting || !state.altrect)
        return;
    const QPoint end(state.altendx, state.altendy);
    if (end != state.selstart())
        OutlineSceneCells(view, state.selstart(), end, origin, metrics);
}

void DrawSceneCursorOverlays(const TSceneEditState &state, QPoint cell, const TMapTiles &tiles,
                             TMapViewBuffers &view, const TTileMetrics &metrics, QPoint origin)
{
    const int layer = state.scenelayer;
    if (IsScenePictureLayer(layer) || IsSceneAltitudeLayer(layer)) {
        if (state.sceneselecting) {
            // On a single layer, releasing on the start cell picks its picture instead of cutting
            // a block, so no rectangle is shown there.
            if (cell != state.selstart())
                OutlineSceneCells(view, state.selstart(), cell, origin, metrics);
        } else if (state.deleteMode) {
            // Nothing follows the cursor while deleting.
        } else if ((layer == SceneLayerGround && state.scenepic >= 0) ||
                   ((layer == SceneLayerBuilding || layer == SceneLayerSky) && state.scenepic > 0)) {
            view.DrawTile(tiles, state.scenepic,
                          CellAnchor(origin.x(), origin.y(), cell.x(), cell.y(), metrics));
        } else if (state.scenepaste && IsScenePictureLayer(layer)) {
            // Reached only when scenepic gives no ghost of its own; PasteOrPlace likewise tries
            // the picture before the block.
            drawBlockGhost(state, cell, tiles, view, metrics, origin);
        }
    } else if (layer == SceneLayerAll) {
        // Here even one cell is outlined, since releasing on the start cell cuts a 1 x 1 block.
        if (state.sceneselecting)
            OutlineSceneCells(view, state.selstart(), cell, origin, metrics);
        else
            drawBlockGhost(state, cell, tiles, view, metrics, origin);
    }
    DrawSceneAltitudeRect(state, view, metrics, origin);
}

TScenePreview ScenePreviewAt(const Tmap &scene, const Tmapevent *events, QPoint cell)
{
    TScenePreview p;
    // Layers 0 to 3 are read below, so all four must exist; otherwise the defaults go back with
    // inMap false.
    if (!MapIsWhole(scene) || scene.layernum < 4 || !scene.contains(cell.x(), cell.y()))
        return p;
    p.inMap = true;
    const int g = scene.cell(0, cell.x(), cell.y());
    const int b = scene.cell(1, cell.x(), cell.y());
    const int s = scene.cell(2, cell.x(), cell.y());
    const int e = scene.cell(3, cell.x(), cell.y());
    p.ground = MapPicture(g);
    p.building = MapPicture(b);
    p.sky = MapPicture(s);
    // The label numbers above are set whatever the cell holds, but a picture is set only for
    // values the layer draws; the rest stay -1.
    if (g >= 0)
        p.groundPic = MapPicture(g);
    if (b > 0)
        p.buildingPic = MapPicture(b);
    if (s > 0)
        p.skyPic = MapPicture(s);
    // The value indexes the event records, so numbers from 200 up are treated like a cell without
    // an event.
    if (e >= 0 && e < 200) {
        const int field5 = events ? events->data[size_t(e)][5] : 0;
        p.event = MapPicture(field5);
        p.eventPic = MapPicture(field5);
    }
    return p;
}

std::optional<int> SceneAnimationTick(int s, int t, int &animstep)
{
    if (s >= t)
        return std::nullopt;
    ++animstep;
    // For s = 10 and t = 14 the pictures run from 5 to 7: from step 0 the calls give 6, 7, then 8
    // is past the end and wraps to 5.
    int p = MapPicture(s) + animstep;
    if (p > MapPicture(t)) {
        p = MapPicture(s);
        animstep = 0;
    }
    return p;
}
