/*
 * Applies layer choices, mouse presses and releases to a TWarEditState and a map. A left press
 * starts a drag, and its release picks a picture or cuts a block into the state; a right press
 * puts that picture or block into the map through RecordEdit. Taking a block drops the picture and
 * the other way round. The last two functions grow and shrink a map set and keep num equal to the
 * vector's size.
 */
#include "maps/waredit.h"

void WarChooseLayer(TWarEditState &state, int index, int layers)
{
    // Index 0 gives -1, no layer, and index 3 gives 2, all layers.
    state.layer = index - 1;
    if (state.layer == WarLayerAll && !state.blockHeld) {
        state.warblock = NewMap(layers, 1, 1);
        state.blockHeld = true;
        state.pic = -1;
    }
}

void WarHoldBlock(TWarEditState &state, Tmap block)
{
    state.layer = WarLayerAll;
    state.warblock = std::move(block);
    state.blockHeld = true;
    state.pic = -1;
}

TMapEditResult WarMouseDown(TWarEditState &state, Tmap &map, TMapUndoStack &undo, Qt::MouseButton button,
                            QPoint cell)
{
    TMapEditResult r;
    if (!map.contains(cell.x(), cell.y()) || !MapIsWhole(map))
        return r;
    if (button == Qt::LeftButton) {
        state.selecting = true;
        state.selstartx = cell.x();
        state.selstarty = cell.y();
        r.redraw = true;
        return r;
    }
    if (button != Qt::RightButton)
        return r;
    const int layer = state.layer;
    // The held flag alone is not enough: a block without cells must not lead to an undo step that
    // changes nothing.
    const bool held = state.blockHeld && BlockHoldsCells(state.warblock);
    if (IsWarPictureLayer(layer) && layer < map.layernum && state.pic >= 0) {
        // A cell stores twice the picture number, so picture 5 is written as 10.
        RecordEdit(undo, map, nullptr, [&] { map.cell(layer, cell.x(), cell.y()) = int16_t(state.pic * 2); });
    } else if (IsWarPictureLayer(layer) && held) {
        RecordEdit(undo, map, nullptr, [&] { PasteMapBlock(map, state.warblock, cell, {layer}); });
    } else if (layer == WarLayerAll && held) {
        RecordEdit(undo, map, nullptr, [&] {
            for (int k = 0; k < map.layernum; ++k)
                PasteMapBlock(map, state.warblock, cell, {k});
        });
    } else {
        return r;
    }
    r.changed = r.redraw = r.previews = true;
    return r;
}

TMapEditResult WarMouseUp(TWarEditState &state, const Tmap &map, Qt::MouseButton button, QPoint cell)
{
    TMapEditResult r;
    // Only the end of a drag this editor saw begin.
    if (button != Qt::LeftButton || !state.selecting || !MapIsWhole(map))
        return r;
    state.selecting = false;
    r.redraw = true;
    const int layer = state.layer;
    const QPoint start = state.selstart();
    // On a single layer, press and release on the same cell is a click that picks the picture;
    // with all layers it goes on and cuts a 1 x 1 block.
    if (layer != WarLayerAll && cell == start) {
        if (map.contains(cell.x(), cell.y()) && IsWarPictureLayer(layer) && layer < map.layernum)
            state.TakePicture(MapPicture(map.cell(layer, cell.x(), cell.y())));
        return r;
    }
    if (layer == WarLayerNone || !map.contains(start.x(), start.y()))
        return r;
    // The drag may end outside the map, so its end is pulled back to the edge. On a single layer a
    // drag from an edge cell straight outwards then ends on its start and cuts nothing.
    const QPoint end = ClampCellToMap(map, cell);
    if (end == start && layer != WarLayerAll)
        return r;
    state.warblock = CutMapBlock(map, start, end);
    state.blockHeld = true;
    state.pic = -1;
    return r;
}

bool AddWarMapCopy(Tmapstruct &maps, int shown)
{
    if (shown < 0 || size_t(shown) >= maps.map.size())
        return false;
    // push_back may be given an element of its own vector, even when it has to reallocate.
    maps.map.push_back(maps.map[size_t(shown)]);
    maps.num = int32_t(maps.map.size());
    return true;
}

bool RemoveLastWarMap(Tmapstruct &maps)
{
    if (maps.map.size() <= 1)
        return false;
    maps.map.pop_back();
    maps.num = int32_t(maps.map.size());
    return true;
}
