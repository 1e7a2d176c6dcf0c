// A plain view of pixel rows that the map drawing writes into: the bits of an
// 8-bit, 24-bit or 32-bit QImage, or of a TScenePNGbuf. The drawing code works
// on these rows directly, one block move or one tight loop per run of pixels,
// so it never goes through a painter or a per-pixel call.
#pragma once

#include "pictures/imztypes.h"
#include "pictures/palette.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <cstring>

struct TMapSurface {
    uint8_t *bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0; // 1 palette index, 3 bytes B G R, 4 bytes B G R X

    bool isNull() const { return bits == nullptr || width <= 0 || height <= 0 || bytesPerPixel == 0; }
    QRect rect() const { return QRect(0, 0, width, height); }
    uint8_t *row(int y) const { return bits + qsizetype(y) * bytesPerLine; }
};

// Indexed8 and Grayscale8 give 1 byte a pixel, BGR888 3, RGB32 and both ARGB32
// forms 4; any other format gives a null surface, on which nothing is drawn.
TMapSurface MapSurfaceOf(QImage &image);
TMapSurface MapSurfaceOf(TScenePNGbuf &buf);

// Pixel values are given as one word 0xXXRRGGBB: a 4-byte pixel stores it whole,
// a 3-byte pixel its low three bytes (B, G, R), a 1-byte pixel its low byte.
void FillMapSurface(const TMapSurface &surface, const QRect &rect, uint32_t value);

// One pixel of `bytesPerPixel` bytes set to a value of that form.
inline void PutMapPixel(uint8_t *p, int bytesPerPixel, uint32_t value)
{
    if (bytesPerPixel == 1) {
        *p = uint8_t(value);
    } else if (bytesPerPixel == 3) {
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Copies the rows of `rect` from one surface of 4-byte pixels to another of the
// same size; `forceOpaque` sets the fourth byte to 0xFF, as an RGB32 image wants.
void CopyMapSurface(const TMapSurface &from, const TMapSurface &to, const QRect &rect, bool forceOpaque);

// The first palette entry nearest to black: what filling an 8-bit bitmap with a
// black brush leaves in it.
uint8_t BlackIndex(TPalettePlanes palette);
// The first palette entry nearest (by squared distance) to a colour: what an
// 8-bit bitmap gets for a brush or font of that colour.
uint8_t NearestPaletteIndex(TPalettePlanes palette, uint8_t r, uint8_t g, uint8_t b);
// The 256 entries of a palette as the colour table of an 8-bit QImage.
QList<QRgb> MapColorTable(TPalettePlanes palette);
