/*
 * Draws the visible part of the main map into a surface and holds the mouse rules of its editor. A
 * drawing sweeps the visible cells twice, lists their tiles per band of rows and lets a worker
 * crew paint the bands. The editor functions share TMainEditState: ChooseMainLayer sets the layer,
 * MainLeftDown opens a drag, MainLeftUp turns it into a cut module, a picked picture or a
 * reference, and MainRightClick writes what is held into the map. MainRightClick asks
 * MainRightClickCells first, so the announced cells and the change follow one rule.
 */
#include "maps/mainmapview.h"


// With a full tile width of 36, a 72 x 40 picture at (10, 12) gets the key (20 - 2 + 1) + (24 - 2
// + 1) = 42. A number outside the tile set has size 0 x 0 and would get 46 there, so larger
// pictures sort earlier.
TMainBuilding MakeBuilding(const TMapTiles &tiles, const TTileMetrics &metrics, int x, int y, int value)
{
    const int p = MapPicture(value);
    const QSize size = tiles.pictureSize(p);
    TMainBuilding b;
    b.x = x;
    b.y = y;
    b.picture = int16_t(p);
    b.key = BuildingDepthKey(x, y, size.width(), size.height(), metrics.tilefullw());
    return b;
}

// The result is false only when `stop` was seen during a sweep. The target is still untouched
// then, because filling and drawing happen in the bands afterwards; once the sweeps are through,
// `stop` is no longer read.
bool TMainMapView::Draw(const Tmap &map, const TMapTiles &tiles, const TMapSurface &target,
                        const TTileMetrics &metrics, TMainViewPlace place, uint32_t black, const bool *stop,
                        TWorkerCrew *crew)
{
    if (target.isNull())
        return true;
    buildings_.clear();
    // Layers 0 to 2 are read below without further checks, so a map that lacks them just gives a
    // black view.
    if (!MapIsWhole(map) || map.layernum < 3) {
        FillMapSurface(target, target.rect(), black);
        return true;
    }
    const int W = target.width, H = target.height;
    const QPoint o = MainViewOrigin(QSize(W, H));
    const QPoint off = MainViewOffsets(place.p1, place.p2, map.y);
    const int hw = metrics.tilehalfw(), hh = metrics.tilehalfh();
    // The anchor of relative cell (3, 1) with origin (500, 300) and half tiles of 18 x 9 is (500 +
    // 2 * 18, 300 + 4 * 9) = (536, 336).
    auto anchorX = [&](int a, int b) { return o.x() + (a - b) * hw; };
    auto anchorY = [&](int a, int b) { return o.y() + (a + b) * hh; };

    // The view is drawn in bands of rows, each filled and drawn in the order of
    // the whole view, clipped to its rows, so the bands give exactly the pixels
    // one drawing gives. The sweeps list each tile, in drawing order, for every
    // band it reaches: the ground pass, then the surfaces of the second pass,
    // then the buildings it met, sorted.
    constexpr int Band = 32;
    // Rounded up, so a height of 100 gives 4 bands, the last one only 4 rows high.
    const int bands = (H + Band - 1) / Band;
    // The list of bands never shrinks. After a taller view the surplus entries keep old tiles,
    // which are not read because the loops stop at `bands`.
    if (int(bandTiles_.size()) < bands)
        bandTiles_.resize(size_t(bands));
    for (int k = 0; k < bands; ++k)
        bandTiles_[size_t(k)].clear();
    auto list = [&](int p, int a, int b) {
        if (!tiles.drawable(p))
            return;
        const Placed t{anchorX(a, b), anchorY(a, b), p};
        const TTileReach r = tiles.reachOf(p);
        // The sums are 64-bit because a damaged picture can reach far from its anchor.
        const int64_t top = int64_t(t.y) + r.top, bottom = int64_t(t.y) + r.bottom;
        if (r.empty() || bottom <= 0 || top >= H)
            return;
        // `bottom` is exclusive, hence the - 1: a tile covering rows -5 to 39 has bottom 40 and
        // goes into bands 0 and 1, while one with bottom 32 stays in band 0.
        const int k0 = int(std::max<int64_t>(top, 0) / Band);
        const int k1 = int((std::min<int64_t>(bottom, H) - 1) / Band);
        for (int k = k0; k <= k1; ++k)
            bandTiles_[size_t(k)].push_back(t);
    };

    const bool groundDone = ForEachMainViewCell(W, H, MainSweepLastRow(H, false), [&](int a, int b) {
        if (stop && *stop)
            return false;
        const int x = a + off.x(), y = b + off.y();
        // Ground is listed for value 0 too, so picture 0 fills the empty cells; the second pass
        // skips it.
        if (map.contains(x, y))
            list(MapPicture(map.cell(0, x, y)), a, b);
        return true;
    });
    if (!groundDone)
        return false;
    // Surfaces are listed at once but buildings only collected, so that each building comes after
    // every surface in its bands. The two extra rows catch pictures anchored below the view that
    // rise into it.
    const bool secondDone = ForEachMainViewCell(W, H, MainSweepLastRow(H, true), [&](int a, int b) {
        if (stop && *stop)
            return false;
        const int x = a + off.x(), y = b + off.y();
        if (!map.contains(x, y))
            return true;
        const int sp = MapPicture(map.cell(1, x, y));
        // The surface test is on the picture number and the building test on the raw value: a
        // value of 1 draws no surface, but it does list building picture 0.
        if (sp > 0)
            list(sp, a, b);
        const int bv = map.cell(2, x, y);
        if (bv > 0)
            buildings_.push_back(MakeBuilding(tiles, metrics, a, b, bv));
        return true;
    });
    if (!secondDone)
        return false;
    SortBuildings(buildings_);
    for (const TMainBuilding &b : buildings_)
        list(b.picture, b.x, b.y);

    // A call writes only its own rows and just reads the lists, which are complete by now, so
    // bands can be drawn in any order or at the same time.
    auto drawBand = [&](int k) {
        const int top = k * Band, bottom = std::min(H, top + Band);
        FillMapSurface(target, QRect(0, top, W, bottom - top), black);
        for (const Placed &t : bandTiles_[size_t(k)])
            tiles.draw(target, 0, top, W, bottom, t.picture, t.x, t.y);
    };
    if (!crew) {
        if (!crew_)
            crew_ = std::make_unique<TWorkerCrew>();
        crew = crew_.get();
    }
    crew->Run(bands, drawBand);
    return true;
}

// Filtering the preview's own entries keeps their cell tests. A layer without an entry gives an
// empty list.
std::vector<TMapLayerDraw> MainModuleGhostLayers(int mainlayer)
{
    const std::vector<TMapLayerDraw> all = MainModulePreviewLayers();
    if (mainlayer == MainLayerAll)
        return all;
    std::vector<TMapLayerDraw> one;
    for (const TMapLayerDraw &d : all)
        if (d.layer == mainlayer)
            one.push_back(d);
    return one;
}

QString MainReferenceText(const Tmap &map, int refx, int refy)
{
    // One coordinate outside resets both. Only the local copies change, so the held reference in
    // the edit state stays as it is.
    if (!map.contains(refx, refy))
        refx = refy = 0;
    return QStringLiteral("(%1,%2)").arg(refx).arg(refy);
}

void DrawMainReferenceLabel(const QString &text, QPoint anchor, TMapViewBuffers &view,
                            const TTileMetrics &metrics, TMapLabels &labels)
{
    view.DrawText(labels, text, anchor - QPoint(metrics.tilehalfw(), metrics.tilehalfh()));
}

// At most one kind of overlay is drawn, chosen in this order: the drag selection, the current
// picture, the reference label, the held module.
void DrawMainCursorOverlays(const TMainEditState &state, const Tmap &map, QPoint cell, QPoint rel,
                            QPoint origin, const TMapTiles &tiles, TMapViewBuffers &view,
                            const TTileMetrics &metrics, TMapLabels &referenceLabels)
{
    auto anchor = [&](int a, int b) { return CellAnchor(origin.x(), origin.y(), a, b, metrics); };
    const int layer = state.mainlayer;
    if (state.maindragging) {
        if (!MainLayerSelects(layer) || cell == QPoint(state.maindragx, state.maindragy))
            return;
        // `rel` minus `cell` is the shift from map cells to relative cells. With the mouse on cell
        // (100, 50) at relative (2, 3) and a start at (97, 50), `sa` is -1 and `sb` is 3, which
        // outlines four cells.
        const int sa = rel.x() + state.maindragx - cell.x(), sb = rel.y() + state.maindragy - cell.y();
        for (int u = std::min(sa, rel.x()); u <= std::max(sa, rel.x()); ++u)
            for (int v = std::min(sb, rel.y()); v <= std::max(sb, rel.y()); ++v)
                view.DrawOutline(anchor(u, v), metrics);
        return;
    }
    if (state.mainpicnum >= 0 &&
        (layer == MainLayerGround || layer == MainLayerSurface || layer == MainLayerBuilding)) {
        view.DrawTile(tiles, state.mainpicnum, anchor(rel.x(), rel.y()));
        return;
    }
    if (layer == MainLayerReference) {
        DrawMainReferenceLabel(MainReferenceText(map, state.mainrefx, state.mainrefy), anchor(rel.x(), rel.y()),
                               view, metrics, referenceLabels);
        return;
    }
    if (state.mainmoduleheld && MapIsWhole(state.mainmodule) && state.mainmodule.layernum >= 3 &&
        MainLayerSelects(layer)) {
        const Tmap &m = state.mainmodule;
        const std::vector<TMapLayerDraw> layers = MainModuleGhostLayers(layer);
        // The module hangs with its last column and row under the mouse, as in
        // MainRightClickCells: a 3 x 2 module at relative (5, 5) starts at (3, 4).
        view.DrawBlock(m, tiles, anchor(rel.x() - (m.x - 1), rel.y() - (m.y - 1)), metrics, layers, true);
    }
}

TMainCellInfo MainCellInfo(const Tmap &map, QPoint cell)
{
    TMainCellInfo info;
    if (!MapIsWhole(map) || map.layernum < MainMapLayers || !map.contains(cell.x(), cell.y()))
        return info;
    const int x = cell.x(), y = cell.y();
    info.inMap = true;
    const int g = map.cell(0, x, y), s = map.cell(1, x, y), b = map.cell(2, x, y);
    info.ground = MapPicture(g);
    info.surface = MapPicture(s);
    info.building = MapPicture(b);
    info.refx = map.cell(3, x, y);
    info.refy = map.cell(4, x, y);
    // The number and the preview differ for an empty cell: value 0 shows the number 0 but gets the
    // preview -1.
    info.groundPic = g > 0 ? MapPicture(g) : -1;
    info.surfacePic = s > 0 ? MapPicture(s) : -1;
    info.buildingPic = b > 0 ? MapPicture(b) : -1;
    // A stored reference may lie outside the map, so it is tested before it is used as an index.
    if (map.contains(info.refx, info.refy)) {
        const int rb = map.cell(2, info.refx, info.refy);
        if (rb > 0)
            info.referencedPic = MapPicture(rb);
    }
    return info;
}

// ---- Mouse rules ----

void ChooseMainLayer(TMainEditState &state, int index)
{
    // Index 0 becomes -1, MainLayerNone, on which the mouse functions do nothing.
    state.mainlayer = index - 1;
    if (state.mainlayer == MainLayerReference)
        state.mainrefx = state.mainrefy = 0;
    if (state.mainlayer == MainLayerAll) {
        // The module is a single cell with empty pictures and the reference (-1, -1), which lies
        // in no map, whereas (0, 0) would be a real cell.
        state.mainmodule = NewMap(MainMapLayers, 1, 1);
        state.mainmodule.cell(3, 0, 0) = -1;
        state.mainmodule.cell(4, 0, 0) = -1;
        state.mainmoduleheld = true;
        // A module is pasted only while no picture is current.
        state.mainpicnum = -1;
    }
}

// The start cell is stored unchecked; MainLeftUp tests it against the map.
void MainLeftDown(TMainEditState &state, QPoint cell)
{
    state.maindragging = MainLayerSelects(state.mainlayer);
    if (state.maindragging) {
        state.maindragx = cell.x();
        state.maindragy = cell.y();
    }
}

TMainLeftUp MainLeftUp(TMainEditState &state, const Tmap &map, QPoint cell)
{
    TMainLeftUp done = TMainLeftUp::Nothing;
    const int layer = state.mainlayer;
    const bool whole = MapIsWhole(map) && map.layernum >= MainMapLayers;
    if (whole && MainLayerSelects(layer)) {
        const QPoint start(state.maindragx, state.maindragy);
        // On all layers a release cuts a module even from a single cell; on one layer a release on
        // the start cell picks its picture instead.
        if ((state.maindragging && cell != start) || layer == MainLayerAll) {
            if (map.contains(start.x(), start.y())) {
                state.mainmodule = CutMainModule(map, start.x(), start.y(), cell.x(), cell.y());
                state.mainmoduleheld = true;
                state.mainpicnum = -1;
                done = TMainLeftUp::Taken;
            }
        } else if (map.contains(cell.x(), cell.y())) {
            // `layer` is 0 to 2 here, so it can index the map. Picking an empty cell gives picture
            // 0, and a right click with that clears cells.
            state.mainpicnum = MapPicture(map.cell(layer, cell.x(), cell.y()));
            state.mainmoduleheld = false;
            done = TMainLeftUp::Picked;
        }
    } else if (whole && layer == MainLayerReference && map.contains(cell.x(), cell.y())) {
        if (MapPicture(map.cell(2, cell.x(), cell.y())) > 0) {
            state.mainrefx = cell.x();
            state.mainrefy = cell.y();
        } else {
            state.mainrefx = state.mainrefy = 0;
        }
        done = TMainLeftUp::ReferencePicked;
    }
    // The drag ends on every path, also when nothing was taken.
    state.maindragging = false;
    return done;
}

TMainRightClick MainRightClickCells(const TMainEditState &state, const Tmap &map, QPoint cell)
{
    TMainRightClick r;
    if (!MapIsWhole(map) || map.layernum < MainMapLayers)
        return r;
    const int layer = state.mainlayer, p = state.mainpicnum;
    const bool inMap = map.contains(cell.x(), cell.y());
    const QRect one(cell, QSize(1, 1));
    // The upper bound keeps the doubled number within int16: 16383 * 2 = 32766.
    if (!state.mainmoduleheld && p >= 0 && p <= MainMaxPicture &&
        (layer == MainLayerGround || layer == MainLayerSurface || layer == MainLayerBuilding)) {
        if (inMap)
            r = {one, true};
        return r;
    }
    if (layer == MainLayerReference) {
        if (inMap)
            r = {one, false};
        return r;
    }
    if (state.mainmoduleheld && p < 0 && MainLayerSelects(layer) && MapIsWhole(state.mainmodule) &&
        state.mainmodule.layernum >= MainMapLayers) {
        const Tmap &m = state.mainmodule;
        // A 3 x 2 module at cell (1, 5) covers columns -1 to 1 and rows 4 to 5; clipping leaves
        // columns 0 and 1.
        const QRect block(cell.x() - m.x + 1, cell.y() - m.y + 1, m.x, m.y);
        r.cells = block.intersected(QRect(0, 0, map.x, map.y));
        r.redraw = !r.cells.isEmpty();
    }
    return r;
}

void MainRightClick(TMainEditState &state, Tmap &map, QPoint cell)
{
    // A non-empty result also proves that the map is whole, has all its layers and, except for a
    // module, that the cell lies inside it.
    if (MainRightClickCells(state, map, cell).cells.isEmpty())
        return;
    const int layer = state.mainlayer, p = state.mainpicnum;
    const int x = cell.x(), y = cell.y();
    if (!state.mainmoduleheld && p >= 0 && layer != MainLayerReference) {
        map.cell(layer, x, y) = int16_t(p * 2);
        if (layer == MainLayerBuilding) {
            // A building refers to its own cell; picture 0 removes the building and resets the
            // reference to (0, 0).
            map.cell(3, x, y) = int16_t(p >= 1 ? x : 0);
            map.cell(4, x, y) = int16_t(p >= 1 ? y : 0);
        }
        return;
    }
    if (layer == MainLayerReference) {
        if (!map.contains(state.mainrefx, state.mainrefy))
            state.mainrefx = state.mainrefy = 0;
        map.cell(3, x, y) = int16_t(state.mainrefx);
        map.cell(4, x, y) = int16_t(state.mainrefy);
        return;
    }
    const TMainPasteLayers layers = layer == MainLayerGround    ? TMainPasteLayers::Ground
                                    : layer == MainLayerSurface ? TMainPasteLayers::Surface
                                    : layer == MainLayerBuilding ? TMainPasteLayers::Buildings
                                                                 : TMainPasteLayers::All;
    PasteMainModule(map, state.mainmodule, x, y, layers);
}
