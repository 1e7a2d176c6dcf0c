// Undo and redo for the map editors: before an edit the editor hands over the
// rectangle of cells it is about to change; the stack keeps those cells of
// every layer, and undoing swaps them back (the swapped-out cells become the
// redo step). Only the touched rectangles are kept, so a paste of a big block
// costs that block, a click one cell.
#pragma once

#include "maps/mapdata.h"

#include <QRect>

#include <deque>
#include <vector>

class TMapUndoStack {
  public:
    explicit TMapUndoStack(int limit = 100) : limit_(limit) {}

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

    int limit_;
    std::deque<Step> undo_, redo_;
};
