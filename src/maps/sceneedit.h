// The editing rules of the scene-map editor: what a button going down or up on
// a cell does for each operation layer and in delete mode (eyedropper, block
// cut and paste, placing and erasing, new events, altitudes), the altitude
// assignment "赋值" and the event panel "确认修改". Every change is one step on
// the undo stack (push before, snapshot after). The rules take the cell under
// the press itself, not the one the live view saw last.
#pragma once

#include "head/records.h"
#include "maps/mapedit.h"
#include "maps/mapundo.h"
#include "maps/scenestate.h"

#include <QString>

#include <array>

constexpr int SceneEventCount = 200;
constexpr int SceneEventFields = 11;

// The shown scene the rules edit: its map, its 200 events, its undo stack.
struct TSceneEditTarget {
    Tmap &scene;
    Tmapevent &events;
    TMapUndoStack &undo;
};

// The smallest event number 0 .. 199 that no cell of the event layer holds; -1 when all are used.
int SmallestFreeEvent(const Tmap &scene);
// A cell's event-layer value that is no event (200 or more) said in words.
QString SceneNoEventText(int value);

TMapEditResult SceneMouseDown(TSceneEditState &state, TSceneEditTarget target, Qt::MouseButton button,
                              QPoint cell);
TMapEditResult SceneMouseUp(TSceneEditState &state, TSceneEditTarget target, Qt::MouseButton button,
                            QPoint cell);

// "赋值" with the altitude edit's value (on an altitude layer, no drag going on):
// the rectangle made by a drag, else the start cell of a click; a drag off the
// map whose end was clamped back onto its start assigns nothing.
TMapEditResult SceneAssignAltitude(TSceneEditState &state, TSceneEditTarget target, int value);

// The eleven fields of the event panel as typed. Every field is read before
// anything changes: false with the number of the first field (0 .. 10) that is
// no integer, or is no 16-bit one (then `range` is set).
bool ParseSceneEventFields(const std::array<QString, SceneEventFields> &texts,
                           std::array<int16_t, SceneEventFields> &fields, int &badField, bool &range);
QString SceneEventFieldRangeText(const QString &text);
// "确认修改": the event of the panel's cell moves to the cell (field 9, field 10)
// and takes the eleven fields; a cell outside the map takes it off the map (its
// record stays).
TMapEditResult SceneConfirmEvent(TSceneEditState &state, TSceneEditTarget target,
                                 const std::array<int16_t, SceneEventFields> &fields);
