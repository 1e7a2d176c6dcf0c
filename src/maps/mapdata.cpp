/*
 * Builds maps and checks that their nested vectors are as large as the sizes they declare, so that
 * cells can be indexed directly.
 */
#include "maps/mapdata.h"

#include <algorithm>

TMapEditMode MapEditModeFromInt(int value, TMapEditMode fallback)
{
    switch (value) {
    case RLEMode:
    case IMZMode:
    case PNGMode:
        return TMapEditMode(value);
    default:
        return fallback;
    }
}

Tmap NewMap(int layers, int columns, int rows)
{
    Tmap m;
    m.layernum = std::max(layers, 0);
    m.x = std::max(columns, 0);
    m.y = std::max(rows, 0);
    m.maplayer.resize(size_t(m.layernum));
    // Zero rows or columns give empty vectors, which MapIsWhole accepts.
    for (Tmaplayer &l : m.maplayer)
        l.pic.assign(size_t(m.y), std::vector<int16_t>(size_t(m.x), 0));
    return m;
}

bool MapIsWhole(const Tmap &map)
{
    // Longer vectors pass; only a short one would put a cell past its end.
    if (map.layernum < 0 || map.x < 0 || map.y < 0 || map.maplayer.size() < size_t(map.layernum))
        return false;
    for (int l = 0; l < map.layernum; ++l) {
        const Tmaplayer &layer = map.maplayer[size_t(l)];
        if (layer.pic.size() < size_t(map.y))
            return false;
        for (int r = 0; r < map.y; ++r)
            if (layer.pic[size_t(r)].size() < size_t(map.x))
                return false;
    }
    return true;
}
