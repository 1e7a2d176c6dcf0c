// The map records every map window, preview and export shares: a map is a
// number of layers, each a grid of signed 16-bit cells stored row by row; a set
// of maps is a list of them. Picture layers hold twice the picture number, and
// TMapEditMode names where a window's tiles come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a map window takes its tiles from; the integer is what the ini stores.
enum TMapEditMode : uint8_t {
    RLEMode = 0, // RLE8 pictures of an index/data archive, drawn as palette indices
    IMZMode = 1, // the pictures of one IMZ container file
    PNGMode = 2, // a folder of PNG pictures read as an IMZ container
};

// A stored mode; any other value gives `fallback`.
TMapEditMode MapEditModeFromInt(int value, TMapEditMode fallback = RLEMode);

// One layer: `pic[row][column]`, y rows of x values.
struct Tmaplayer {
    std::vector<std::vector<int16_t>> pic;
};

// One map: layernum layers of y rows by x columns.
struct Tmap {
    int32_t layernum = 0;
    int32_t x = 0; // columns
    int32_t y = 0; // rows
    std::vector<Tmaplayer> maplayer;

    bool contains(int cx, int cy) const { return cx >= 0 && cx < x && cy >= 0 && cy < y; }
    // The value of a cell; the caller has checked the layer and the cell.
    int16_t cell(int layer, int cx, int cy) const
    {
        return maplayer[size_t(layer)].pic[size_t(cy)][size_t(cx)];
    }
    int16_t &cell(int layer, int cx, int cy) { return maplayer[size_t(layer)].pic[size_t(cy)][size_t(cx)]; }
};
using Pmap = Tmap *;

// A set of maps.
struct Tmapstruct {
    int32_t num = 0;
    std::vector<Tmap> map;
};

// A map of the given shape with every cell 0; negative sizes count as 0.
Tmap NewMap(int layers, int columns, int rows);

// True when every one of the layernum layers really holds y rows of x values,
// so that cells can be read without further checks. Drawing refuses other maps.
bool MapIsWhole(const Tmap &map);

// The picture number of a picture-layer value: value div 2 truncating toward
// zero, so -1 gives 0 and -3 gives -1. Written as a division on purpose: a
// shift would round toward minus infinity.
constexpr int MapPicture(int value)
{
    return value / 2;
}
