/*
 * Turns mouse buttons, the altitude value and the event panel into changes of the shown scene. A
 * press either edits at once or begins a drag by storing its start cell; the release turns that
 * drag into a picked picture, a held block, an altitude rectangle or a single altitude step.
 * TSceneEditState carries these results to later calls, so SceneAssignAltitude and
 * SceneConfirmEvent depend on what earlier mouse calls stored. Changes to the map or event records
 * run inside RecordEdit, and the returned TMapEditResult tells the caller what to refresh.
 */
#include "maps/sceneedit.h"

#include "head/rdata.h"
#include "maps/scenefile.h"

#include <algorithm>
#include <limits>

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
int16_t ToCell(int value)
{
    return int16_t(std::clamp(value, int(std::numeric_limits<int16_t>::min()),
                              int(std::numeric_limits<int16_t>::max())));
}

// Checked before the event layer is indexed: the layer must exist and the map must pass
// MapIsWhole.
bool EventLayerReady(const Tmap &scene)
{
    return scene.layernum > SceneLayerEvent && MapIsWhole(scene);
}

// The cell must already be known to lie in the map. Layers other than the event and picture layers
// leave the result unchanged.
TMapEditResult DeleteAt(TSceneEditState &state, TSceneEditTarget t, QPoint cell)
{
    TMapEditResult r;
    const int layer = state.scenelayer;
    if (layer == SceneLayerEvent) {
        if (t.scene.cell(layer, cell.x(), cell.y()) >= 0) {
            // Only the cell is cleared. The event's record stays as it is, but its number counts
            // as free for SmallestFreeEvent once no other cell holds it.
            RecordEdit(t.undo, t.scene, &t.events, [&] { t.scene.cell(layer, cell.x(), cell.y()) = -1; });
            r.changed = r.redraw = true;
        }
    } else if (IsScenePictureLayer(layer)) {
        // A cell that is already empty is skipped, so erasing it again leaves no undo step.
        if (t.scene.cell(layer, cell.x(), cell.y()) > 0) {
            RecordEdit(t.undo, t.scene, &t.events, [&] { t.scene.cell(layer, cell.x(), cell.y()) = 0; });
            r.changed = r.redraw = r.previews = true;
        }
    }
    return r;
}

TMapEditResult PasteOrPlace(TSceneEditState &state, TSceneEditTarget t, QPoint cell)
{
    TMapEditResult r;
    const int layer = state.scenelayer;
    if (layer == SceneLayerAll) {
        if (!BlockHoldsCells(state.scenemodule))
            return r;
        // The event layer is left out, so pasting a block does not put the same event number on a
        // second cell. Both altitude layers go along with the pictures.
        RecordEdit(t.undo, t.scene, &t.events, [&] {
            PasteMapBlock(t.scene, state.scenemodule, cell,
                          {SceneLayerGround, SceneLayerBuilding, SceneLayerSky, SceneLayerBuildingAlt,
                           SceneLayerSkyAlt});
        });
    } else if (state.scenepic >= 0) {
        // Cells hold twice the picture number, so picture 1200 is stored as 2400 and MapPicture
        // halves it again. Picture 0 stores 0, which empties a building or sky cell.
        RecordEdit(t.undo, t.scene, &t.events,
                   [&] { t.scene.cell(layer, cell.x(), cell.y()) = ToCell(state.scenepic * 2); });
    } else if (state.scenepaste && BlockHoldsCells(state.scenemodule)) {
        RecordEdit(t.undo, t.scene, &t.events,
                   [&] { PasteMapBlock(t.scene, state.scenemodule, cell, {layer}); });
    } else {
        return r;
    }
    r.changed = r.redraw = r.previews = true;
    return r;
}

TMapEditResult NewEventAt(TSceneEditTarget t, QPoint cell)
{
    TMapEditResult r;
    // A cell that already holds an event keeps it, and no number is used up.
    if (t.scene.cell(SceneLayerEvent, cell.x(), cell.y()) >= 0)
        return r;
    const int n = SmallestFreeEvent(t.scene);
    if (n < 0)
        return r;
    // The cell and the record are written in one edit, so a single undo takes back both.
    RecordEdit(t.undo, t.scene, &t.events, [&] {
        t.scene.cell(SceneLayerEvent, cell.x(), cell.y()) = int16_t(n);
        auto &f = t.events.data[size_t(n)];
        f[1] = int16_t(n);
        f[2] = f[3] = f[4] = -1;
        f[5] = f[6] = f[7] = f[8] = 0;
        // Fields 9 and 10 repeat the event's own cell; SceneConfirmEvent later reads them as the
        // cell to move to.
        f[9] = int16_t(cell.x());
        f[10] = int16_t(cell.y());
    });
    r.changed = r.redraw = true;
    return r;
}

} // namespace

int SmallestFreeEvent(const Tmap &scene)
{
    if (!EventLayerReady(scene))
        return -1;
    // One flag per event number: cells holding 0, 1 and 3 leave 2 as the answer. Values outside
    // the table are passed over, as they would index beyond it.
    std::array<bool, SceneEventCount> used{};
    for (const auto &row : scene.maplayer[SceneLayerEvent].pic)
        for (int16_t v : row)
            if (v >= 0 && v < SceneEventCount)
                used[size_t(v)] = true;
    const auto free = std::find(used.begin(), used.end(), false);
    return free == used.end() ? -1 : int(free - used.begin());
}

QString SceneNoEventText(int value)
{
    return QStringLiteral("事件层的值 %1 不是事件编号（0 … 199）。").arg(value);
}

TMapEditResult SceneMouseDown(TSceneEditState &state, TSceneEditTarget t, Qt::MouseButton button, QPoint cell)
{
    TMapEditResult r;
    const int layer = state.scenelayer;
    if (!EventLayerReady(t.scene) || t.scene.layernum < SceneLayers)
        return r;
    const bool inMap = t.scene.contains(cell.x(), cell.y());
    // Delete mode comes before the choice by layer, so each button erases and no drag can begin.
    if (state.deleteMode)
        return inMap ? DeleteAt(state, t, cell) : r;
    if (IsScenePictureLayer(layer) || layer == SceneLayerAll) {
        if (!inMap)
            return r;
        if (button == Qt::LeftButton) {
            // Beginning a drag changes only the edit state; nothing is recorded until a later call
            // changes the map.
            state.sceneselecting = true;
            state.selstartx = cell.x();
            state.selstarty = cell.y();
            r.redraw = true;
        } else if (button == Qt::RightButton) {
            r = PasteOrPlace(state, t, cell);
        }
    } else if (layer == SceneLayerEvent) {
        if (!inMap)
            return r;
        if (button == Qt::RightButton)
            return NewEventAt(t, cell);
        if (button == Qt::LeftButton) {
            const int e = t.scene.cell(SceneLayerEvent, cell.x(), cell.y());
            // Such a value cannot index the event records, so the user gets a message and the
            // panel's cell stays where it was.
            if (e >= SceneEventCount) {
                r.message = SceneNoEventText(e);
            } else if (e >= 0) {
                // The panel's cell is remembered because SceneConfirmEvent takes the event off
                // this cell when it moves it.
                state.eventcellx = cell.x();
                state.eventcelly = cell.y();
                r.panelEvent = e;
            }
        }
    } else if (IsSceneAltitudeLayer(layer)) {
        // A new press drops the old rectangle first, so SceneAssignAltitude cannot use it after a
        // mere click. The start may lie off the map here; the release and the assignment check it.
        state.altrect = false;
        state.altendx = state.altendy = -1;
        state.sceneselecting = true;
        state.selstartx = cell.x();
        state.selstarty = cell.y();
    }
    return r;
}

TMapEditResult SceneMouseUp(TSceneEditState &state, TSceneEditTarget t, Qt::MouseButton button, QPoint cell)
{
    TMapEditResult r;
    const int layer = state.scenelayer;
    // Only the end of a drag this editor saw begin: a release without its press does nothing.
    if (state.deleteMode || !state.sceneselecting || !EventLayerReady(t.scene) ||
        t.scene.layernum < SceneLayers)
        return r;
    const QPoint start = state.selstart();
    const bool startInMap = t.scene.contains(start.x(), start.y());
    if (IsScenePictureLayer(layer) || layer == SceneLayerAll) {
        // Releasing another button leaves the drag going until the left one comes up.
        if (button != Qt::LeftButton)
            return r;
        state.sceneselecting = false;
        r.redraw = true;
        // On a single layer a click picks the cell's picture and switches block pasting off. With
        // all layers chosen, a click goes on to cut one cell.
        if (layer != SceneLayerAll && cell == start) {
            if (t.scene.contains(cell.x(), cell.y())) {
                state.scenepic = MapPicture(t.scene.cell(layer, cell.x(), cell.y()));
                state.scenepaste = false;
            }
        } else if (startInMap) {
            state.scenemodule = CutMapBlock(t.scene, start, ClampCellToMap(t.scene, cell));
            state.scenepaste = true;
            // A picture still set would win in PasteOrPlace, so it is cleared to let the new block
            // be pasted.
            state.scenepic = -1;
        }
    } else if (IsSceneAltitudeLayer(layer)) {
        state.sceneselecting = false;
        r.redraw = true;
        // A drag only marks the rectangle; its altitudes change when SceneAssignAltitude is
        // called.
        if (cell != start) {
            if (startInMap) {
                const QPoint end = ClampCellToMap(t.scene, cell);
                state.altendx = end.x();
                state.altendy = end.y();
                state.altrect = true;
            }
        } else if (startInMap) {
            int16_t &v = t.scene.cell(layer, cell.x(), cell.y());
            // Left raises the cell by one and right lowers it by one. Other buttons change nothing
            // but still report the altitude below.
            const int step = button == Qt::LeftButton ? 1 : button == Qt::RightButton ? -1 : 0;
            if (step != 0) {
                RecordEdit(t.undo, t.scene, &t.events, [&] { v = ToCell(v + step); });
                r.changed = true;
            }
            r.altitude = v;
        }
    }
    return r;
}

TMapEditResult SceneAssignAltitude(TSceneEditState &state, TSceneEditTarget t, int value)
{
    TMapEditResult r;
    const int layer = state.scenelayer;
    if (!IsSceneAltitudeLayer(layer) || state.sceneselecting || t.scene.layernum < SceneLayers ||
        !MapIsWhole(t.scene))
        return r;
    const QPoint start = state.selstart();
    const QPoint end(state.altendx, state.altendy);
    const int16_t v = ToCell(value);
    if (state.altrect && end != start) {
        // Cutting the rectangle to the map keeps the loops on valid cells, whatever corners the
        // state holds.
        const QRect rect = CellRect(start, end) & QRect(0, 0, t.scene.x, t.scene.y);
        if (!rect.isEmpty()) {
            RecordEdit(t.undo, t.scene, &t.events, [&] {
                // QRect's bottom() and right() are the last cells inside, hence <= in both loops.
                for (int y = rect.top(); y <= rect.bottom(); ++y)
                    for (int x = rect.left(); x <= rect.right(); ++x)
                        t.scene.cell(layer, x, y) = v;
            });
            r.changed = true;
        }
    } else if (!state.altrect && t.scene.contains(start.x(), start.y())) {
        // A drag whose end was clamped back onto its start cell made no rectangle
        // and no cell: it assigns nothing.
        RecordEdit(t.undo, t.scene, &t.events, [&] { t.scene.cell(layer, start.x(), start.y()) = v; });
        r.changed = true;
    }
    r.redraw = true;
    return r;
}

bool ParseSceneEventFields(const std::array<QString, SceneEventFields> &texts,
                           std::array<int16_t, SceneEventFields> &fields, int &badField, bool &range)
{
    // Values gather in a local array, so a bad ninth field leaves `fields` as it was and not half
    // replaced.
    std::array<int16_t, SceneEventFields> read{};
    for (int k = 0; k < SceneEventFields; ++k) {
        int32_t v = 0;
        const bool number = TryStrToInt(texts[size_t(k)], v);
        if (!number || v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
            badField = k;
            // Text such as "40000" is a number but does not fit, so `range` is true; for "abc" it
            // is false.
            range = number;
            return false;
        }
        read[size_t(k)] = int16_t(v);
    }
    fields = read;
    badField = -1;
    return true;
}

QString SceneEventFieldRangeText(const QString &text)
{
    return QStringLiteral("“%1”超出范围：事件的每一项只能是 -32768 … 32767。").arg(text);
}

TMapEditResult SceneConfirmEvent(TSceneEditState &state, TSceneEditTarget t,
                                 const std::array<int16_t, SceneEventFields> &fields)
{
    TMapEditResult r;
    if (!EventLayerReady(t.scene))
        return r;
    const QPoint from(state.eventcellx, state.eventcelly);
    const QPoint to(fields[9], fields[10]);
    const bool fromInMap = t.scene.contains(from.x(), from.y());
    const bool toInMap = t.scene.contains(to.x(), to.y());
    // Looked at before recording, since a value of 200 or more cannot become the panel's event
    // number.
    if (fromInMap) {
        const int e = t.scene.cell(SceneLayerEvent, from.x(), from.y());
        if (e >= SceneEventCount) {
            r.message = SceneNoEventText(e);
            return r;
        }
    }
    // Nothing to take off or to put on the map: no step.
    if (!fromInMap && (!toInMap || state.paneleventno < 0 || state.paneleventno >= SceneEventCount)) {
        // The panel still follows the typed cell, although neither the map nor a record changes.
        state.eventcellx = to.x();
        state.eventcelly = to.y();
        return r;
    }
    // With event 7 on (3, 4) and fields 9 and 10 set to 8 and 2, cell (3, 4) becomes -1, (8, 2)
    // becomes 7 and record 7 takes the fields.
    RecordEdit(t.undo, t.scene, &t.events, [&] {
        if (fromInMap) {
            state.paneleventno = t.scene.cell(SceneLayerEvent, from.x(), from.y());
            // The old cell is cleared before the new one is written. When both are the same cell,
            // the other order would wipe the event just put there.
            t.scene.cell(SceneLayerEvent, from.x(), from.y()) = -1;
        }
        state.eventcellx = to.x();
        state.eventcelly = to.y();
        // An empty source cell has made paneleventno -1 by now, so nothing is put on the map and
        // no record is indexed with it.
        if (toInMap && state.paneleventno >= 0 && state.paneleventno < SceneEventCount) {
            t.scene.cell(SceneLayerEvent, to.x(), to.y()) = int16_t(state.paneleventno);
            t.events.data[size_t(state.paneleventno)] = fields;
        }
    });
    r.changed = r.redraw = true;
    return r;
}
