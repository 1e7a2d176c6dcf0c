// Palettes of the 8-bit pictures: the `.col` file (256 triples of 6-bit red,
// green, blue), the three-plane form every window keeps in memory, the import
// window's planes that the RLE8 encoder looks colours up in, and the fixed
// transparent colour `transcolor` with the few conversions around it.
#pragma once

#include "head/globals.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>

// A borrowed view of three palette planes of 256 bytes each.
struct TPalettePlanes {
    const uint8_t *r = nullptr;
    const uint8_t *g = nullptr;
    const uint8_t *b = nullptr;
};

// A palette of our own: three planes and the number of entries in use.
struct TPalette {
    std::array<uint8_t, 256> r{}, g{}, b{};
    int32_t count = 0;
    TPalettePlanes planes() const { return {r.data(), g.data(), b.data()}; }
};

// The import window's planes: the encoder always maps colours to them.
extern std::array<uint8_t, 256> ImportPaletteR, ImportPaletteG, ImportPaletteB;
extern int32_t ImportPaletteCount; // entries in use, 0 to 256; initially 0

inline TPalettePlanes ImportPalettePlanes()
{
    return {ImportPaletteR.data(), ImportPaletteG.data(), ImportPaletteB.data()};
}
inline TPalettePlanes GamePalettePlanes()
{
    return {PaletteR.data(), PaletteG.data(), PaletteB.data()};
}

// Lends another palette to the import planes for the length of an encoding or
// an edit and gives the saved planes back when it goes out of scope.
class ImportPaletteLend {
  public:
    ImportPaletteLend(TPalettePlanes planes, int32_t count);
    ~ImportPaletteLend();
    ImportPaletteLend(const ImportPaletteLend &) = delete;
    ImportPaletteLend &operator=(const ImportPaletteLend &) = delete;

  private:
    TPalette saved_;
};

// Reads up to `entries` (at most 256) triples of `.col` bytes into the planes,
// each byte shifted left by 2 within the byte. Plane bytes past the end of the
// bytes keep what they held. Returns the number of whole entries read.
int ReadColBytes(QByteArrayView bytes, uint8_t *r, uint8_t *g, uint8_t *b, int entries = 256);
// The same from a file, opened without waiting; -1 when it cannot be opened
// (no regular file, say), with why (when given) naming it and saying why.
int ReadColFile(const QString &path, uint8_t *r, uint8_t *g, uint8_t *b, int entries = 256,
                QString *why = nullptr);
// A palette as `.col` bytes (each plane byte shifted right by 2), 3 bytes per entry.
QByteArray ColBytes(const TPalette &palette, int entries = 256);

// Entry i as a colour value (red + green * 256 + blue * 65536).
inline uint32_t PaletteColour(TPalettePlanes p, int i)
{
    return uint32_t(p.r[i]) | (uint32_t(p.g[i]) << 8) | (uint32_t(p.b[i]) << 16);
}
// A colour value (red in the low byte) as a 32-bit pixel word of Format_RGB32.
constexpr uint32_t Rgb32FromTColor(uint32_t c)
{
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
// A pixel word (0xAARRGGBB, alpha ignored) as a colour value.
constexpr uint32_t TColorFromRgb32(uint32_t px)
{
    return ((px >> 16) & 0xFFu) | (px & 0xFF00u) | ((px & 0xFFu) << 16);
}

// A 24-bit picture (Format_BGR888) of the given size filled with `transcolor`, the
// ground that RLE8 pictures are drawn on before they are saved or shown keyed.
QImage NewTransColorImage(int width, int height);
// The picture as Format_ARGB32 in which every pixel of the key colour has alpha 0
// and every other pixel alpha 255.
QImage KeyColourToAlpha(const QImage &picture, uint32_t key = transcolor);
