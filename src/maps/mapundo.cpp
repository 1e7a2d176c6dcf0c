/*
 * Keeps two kinds of undo history for map edits. TMapUndoStack stores whole maps with their
 * events, newest first, and `pos_` is the index of the state on show; an edit is Push before the
 * change and Snapshot after it. TMapCellUndo stores only the cells of a rectangle, pushed before
 * the change, and undoes by swapping them with the map, so the same step then serves for redo.
 */
#include "maps/mapundo.h"

#include "platform/ini.h"

#include <algorithm>

namespace {
const QString RunSection = QStringLiteral("Run");
const QString UndoKey = QStringLiteral("undoAmount");
} // namespace

int ClampUndoAmount(int amount)
{
    return std::clamp(amount, MinUndoAmount, MaxUndoAmount);
}

int ReadUndoAmountSetting()
{
    // Clamped on reading because the setting is written as given and the file may hold any number.
    return ClampUndoAmount(TIniFile(ConfigFilePath()).ReadInteger(RunSection, UndoKey, DefaultUndoAmount));
}

void WriteUndoAmountSetting(int amount)
{
    TIniFile(ConfigFilePath()).WriteInteger(RunSection, UndoKey, amount);
}

TMapUndoStack::TMapUndoStack(int amount) : amount_(std::max(1, amount))
{
    // One state exists from the start, so index 0 is valid even before Reset.
    states_.resize(1);
}

void TMapUndoStack::store(State &s, const Tmap &map, const Tmapevent *events)
{
    s.map = map;
    // Without events an empty set is stored, so a reused slot does not keep the events of its
    // former state.
    s.events = events ? *events : Tmapevent{};
}

void TMapUndoStack::load(const State &s, Tmap &map, Tmapevent *events)
{
    map = s.map;
    if (events)
        *events = s.events;
}

void TMapUndoStack::Reset(const Tmap &map, const Tmapevent *events)
{
    states_.resize(1);
    store(states_[0], map, events);
    pos_ = 0;
}

void TMapUndoStack::Push(const Tmap &map, const Tmapevent *events)
{
    // The undone states are gone; the shown one and the older ones stay below the new top.
    states_.erase(states_.begin(), states_.begin() + pos_);
    pos_ = 0;
    // The state before the edit is the map as it is now (the shown state, unless
    // something changed it outside the stack); its copy on top becomes the state after.
    store(states_[0], map, events);
    // With states C, B, A and B on show, Push drops C and leaves B, B, A. The edit then goes into
    // the map and Snapshot replaces the top: D, B, A. Without that Snapshot, Redo would bring back
    // B instead of D.
    State top = states_[0];
    states_.insert(states_.begin(), std::move(top));
    // Cuts the oldest states at the end. With an amount of 1 just the top copy stays, and the
    // state before the edit is lost.
    if (count() > amount_)
        states_.resize(size_t(amount_));
}

void TMapUndoStack::Snapshot(const Tmap &map, const Tmapevent *events)
{
    store(states_[size_t(pos_)], map, events);
}

bool TMapUndoStack::Undo(Tmap &map, Tmapevent *events)
{
    if (!canUndo())
        return false;
    ++pos_;
    load(states_[size_t(pos_)], map, events);
    return true;
}

bool TMapUndoStack::Redo(Tmap &map, Tmapevent *events)
{
    if (!canRedo())
        return false;
    --pos_;
    load(states_[size_t(pos_)], map, events);
    return true;
}

void TMapUndoStack::SetAmount(int amount)
{
    amount_ = std::max(1, amount);
    if (count() <= amount_)
        return;
    // Keep amount_ states ending with the oldest that may stay, the shown one included.
    const int first = std::max(0, pos_ - (amount_ - 1));
    states_.erase(states_.begin() + first + amount_, states_.end());
    states_.erase(states_.begin(), states_.begin() + first);
    pos_ -= first;
}

TMapCellUndo::Step TMapCellUndo::Take(const Tmap &map, QRect cells)
{
    Step s;
    s.cells = cells.intersected(QRect(0, 0, map.x, map.y));
    // Returns a fresh step, so that a rectangle never travels without its values.
    if (s.cells.isEmpty() || !MapIsWhole(map))
        return Step{};
    s.values.reserve(size_t(map.layernum) * size_t(s.cells.width()) * size_t(s.cells.height()));
    // Layer, then row, then column: Swap walks the same order, and the values carry no positions
    // of their own.
    for (int l = 0; l < map.layernum; ++l)
        for (int y = s.cells.top(); y <= s.cells.bottom(); ++y)
            for (int x = s.cells.left(); x <= s.cells.right(); ++x)
                s.values.push_back(map.cell(l, x, y));
    return s;
}

QRect TMapCellUndo::Swap(Tmap &map, Step &step)
{
    const size_t need = size_t(map.layernum) * size_t(step.cells.width()) * size_t(step.cells.height());
    // The map may have changed size or layers since the step was taken. Two layers of 3 x 2 cells
    // need exactly 12 values; a step that no longer fits changes nothing and gives an empty
    // rectangle.
    if (step.cells.isEmpty() || !MapIsWhole(map) || !QRect(0, 0, map.x, map.y).contains(step.cells) ||
        step.values.size() != need)
        return QRect();
    size_t i = 0;
    for (int l = 0; l < map.layernum; ++l)
        for (int y = step.cells.top(); y <= step.cells.bottom(); ++y)
            for (int x = step.cells.left(); x <= step.cells.right(); ++x)
                std::swap(map.cell(l, x, y), step.values[i++]);
    return step.cells;
}

void TMapCellUndo::Push(const Tmap &map, QRect cells)
{
    Step s = Take(map, cells);
    // An edit wholly outside the map leaves the redo steps in place too.
    if (s.cells.isEmpty())
        return;
    redo_.clear();
    undo_.push_back(std::move(s));
    while (int(undo_.size()) > limit_)
        undo_.pop_front();
}

QRect TMapCellUndo::SwapLast(Tmap &map, std::deque<Step> &from, std::deque<Step> &to)
{
    if (from.empty())
        return QRect();
    Step s = std::move(from.back());
    // The step leaves its list before the swap is tried, so one that no longer fits is dropped
    // rather than blocking the steps behind it. Taking the newest first matters where steps
    // overlap.
    from.pop_back();
    const QRect r = Swap(map, s);
    if (!r.isEmpty())
        to.push_back(std::move(s));
    return r;
}

QRect TMapCellUndo::Undo(Tmap &map)
{
    return SwapLast(map, undo_, redo_);
}

QRect TMapCellUndo::Redo(Tmap &map)
{
    return SwapLast(map, redo_, undo_);
}

void TMapCellUndo::Clear()
{
    undo_.clear();
    redo_.clear();
}

void TMapCellUndo::SetLimit(int limit)
{
    limit_ = std::max(limit, 1);
    while (int(undo_.size()) > limit_)
        undo_.pop_front();
}
