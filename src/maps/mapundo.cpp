#include "maps/mapundo.h"

TMapUndoStack::Step TMapUndoStack::Take(const Tmap &map, QRect cells)
{
    Step s;
    s.cells = cells.intersected(QRect(0, 0, map.x, map.y));
    if (s.cells.isEmpty() || !MapIsWhole(map))
        return Step{};
    s.values.reserve(size_t(map.layernum) * size_t(s.cells.width()) * size_t(s.cells.height()));
    for (int l = 0; l < map.layernum; ++l)
        for (int y = s.cells.top(); y <= s.cells.bottom(); ++y)
            for (int x = s.cells.left(); x <= s.cells.right(); ++x)
                s.values.push_back(map.cell(l, x, y));
    return s;
}

QRect TMapUndoStack::Swap(Tmap &map, Step &step)
{
    const size_t need = size_t(map.layernum) * size_t(step.cells.width()) * size_t(step.cells.height());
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

void TMapUndoStack::Push(const Tmap &map, QRect cells)
{
    Step s = Take(map, cells);
    if (s.cells.isEmpty())
        return;
    redo_.clear();
    undo_.push_back(std::move(s));
    while (int(undo_.size()) > limit_)
        undo_.pop_front();
}

QRect TMapUndoStack::Undo(Tmap &map)
{
    if (undo_.empty())
        return QRect();
    Step s = std::move(undo_.back());
    undo_.pop_back();
    const QRect r = Swap(map, s);
    if (!r.isEmpty())
        redo_.push_back(std::move(s));
    return r;
}

QRect TMapUndoStack::Redo(Tmap &map)
{
    if (redo_.empty())
        return QRect();
    Step s = std::move(redo_.back());
    redo_.pop_back();
    const QRect r = Swap(map, s);
    if (!r.isEmpty())
        undo_.push_back(std::move(s));
    return r;
}

void TMapUndoStack::Clear()
{
    undo_.clear();
    redo_.clear();
}

void TMapUndoStack::SetLimit(int limit)
{
    limit_ = std::max(limit, 1);
    while (int(undo_.size()) > limit_)
        undo_.pop_front();
}
