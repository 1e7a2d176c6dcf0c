// The undo stack every map editor keeps: states of the shown map (and, for a
// scene, its 200 events), newest first. An edit pushes the state before it and
// records the state after it, so one step undoes one edit; undo and redo walk
// the states and copy the one reached into the shown map. The depth is the
// number of states kept ([Run] undoAmount, the spin edit's value + 1); when it
// is reached the oldest state falls off. Plain data: the editors' windows only
// call it.
#pragma once

#include "head/records.h"
#include "maps/mapdata.h"

#include <QRect>
#include <QString>

#include <deque>
#include <vector>

// The depths the window's spin edit gives (10 .. 100, + 1) and the ini default.
constexpr int MinUndoAmount = 11;
constexpr int MaxUndoAmount = 101;
constexpr int DefaultUndoAmount = 10;

// [Run] undoAmount of the configuration, kept within MinUndoAmount .. MaxUndoAmount.
int ReadUndoAmountSetting();
int ClampUndoAmount(int amount);
void WriteUndoAmountSetting(int amount);

class TMapUndoStack {
  public:
    explicit TMapUndoStack(int amount = MinUndoAmount);

    // One state: the shown map's cells and events (empty events for maps without).
    struct State {
        Tmap map;
        Tmapevent events;
    };

    // The stack holds the shown state alone (a slot or scene choice, a map switch).
    void Reset(const Tmap &map, const Tmapevent *events = nullptr);
    // `Addundosave`: the states newer than the shown one go, the shown map goes on top.
    void Push(const Tmap &map, const Tmapevent *events = nullptr);
    // The state after the edit replaces the top state.
    void Snapshot(const Tmap &map, const Tmapevent *events = nullptr);
    // One step back or forward; the state reached is copied into map and events.
    // False (and nothing changed) when there is no step.
    bool Undo(Tmap &map, Tmapevent *events = nullptr);
    bool Redo(Tmap &map, Tmapevent *events = nullptr);
    // A new depth (at least 1). When fewer states fit, the oldest fall off, but
    // never the shown one: when it is older than the depth allows, the newest
    // states go instead, so the position always names a state.
    void SetAmount(int amount);

    int amount() const { return amount_; }
    int count() const { return int(states_.size()); } // `undocount`
    int pos() const { return pos_; }                  // `undopos`: 0 is the newest
    bool canUndo() const { return pos_ + 1 < count(); }
    bool canRedo() const { return pos_ > 0; }
    const State &state(int i) const { return states_[size_t(i)]; }

  private:
    static void store(State &s, const Tmap &map, const Tmapevent *events);
    static void load(const State &s, Tmap &map, Tmapevent *events);

    std::vector<State> states_;
    int pos_ = 0;
    int amount_ = MinUndoAmount;
};

// One edit as one step: push, change, snapshot, so the top state is the one
// after the edit and the state below it the one before.
template <typename Change> void RecordEdit(TMapUndoStack &undo, Tmap &map, Tmapevent *events, Change &&change)
{
    undo.Push(map, events);
    change();
    undo.Snapshot(map, events);
}

// The main map's undo: its five layers of 480 x 480 cells would make each whole
// state 2.3 MB, so before an edit the editor hands over the rectangle of cells it
// is about to change; only those cells of every layer are kept, and undoing swaps
// them back (the swapped-out cells become the redo step). A paste of a big block
// costs that block, a click one cell.
class TMapCellUndo {
  public:
    explicit TMapCellUndo(int limit = 100) : limit_(limit) {}

    // The cells of `cells` (clipped to the map) of every layer, before an edit.
    // A new edit ends the redo steps. Nothing is kept for a rectangle outside the map.
    void Push(const Tmap &map, QRect cells);
    // Swaps the last step back into the map; the rectangle changed (empty when
    // there was nothing to undo).
    QRect Undo(Tmap &map);
    QRect Redo(Tmap &map);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void Clear();
    void SetLimit(int limit);
    int limit() const { return limit_; }

  private:
    struct Step {
        QRect cells;
        std::vector<int16_t> values; // layer by layer, row by row
    };
    static Step Take(const Tmap &map, QRect cells);
    static QRect Swap(Tmap &map, Step &step);
    // The last step of `from` swapped into the map and, when it changed a
    // cell, kept on `to`; the rectangle changed.
    static QRect SwapLast(Tmap &map, std::deque<Step> &from, std::deque<Step> &to);

    int limit_;
    std::deque<Step> undo_, redo_;
};
