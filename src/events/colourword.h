// The colour word of the text instructions: background palette index x 256 +
// foreground index, as a signed 16-bit word, picked on a 16 x 16 grid of the
// game palette with 12-pixel cells. The grid is measured in logical pixels, so
// a hit names the same cell whatever the screen's scale.
#pragma once

#include <cstdint>

constexpr int PaletteCellSize = 12;
constexpr int PaletteGridColumns = 16;
constexpr int PaletteGridSize = PaletteCellSize * PaletteGridColumns; // 192

// The palette entry under a point of the grid; points outside count as the nearest cell.
inline int PaletteIndexAt(int x, int y)
{
    auto cell = [](int v) { return (v < 0 ? 0 : v >= PaletteGridSize ? PaletteGridSize - 1 : v) / PaletteCellSize; };
    return cell(y) * PaletteGridColumns + cell(x);
}

inline int16_t ColourWord(int foreground, int background)
{
    return int16_t(uint16_t(uint32_t(background) * 256u + uint32_t(foreground)));
}
inline int ColourForeground(int word)
{
    return int(uint32_t(word) & 0xFFu);
}
inline int ColourBackground(int word)
{
    return int((uint32_t(word) >> 8) & 0xFFu);
}
