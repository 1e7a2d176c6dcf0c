// The game's 8-bit run-length picture code (RLE8): an 8-byte header (width,
// height, x offset, y offset; int16 little-endian) and `height` row records,
// each a byte N and N bytes of [skip][count][count palette indices] segments.
//
// One row walker decodes every variant; the named routines (`drawgrppic`,
// `grppictobmpdata`, `drawheadpic`, `drawmappic`, `drawmappic8`) differ only in
// their target, palette and the two rules of TRle8Rules. Decoding never reads
// past the item's bytes nor past a row's N bytes, and writes only inside the
// target, so a damaged picture draws what it can. The Rle8Draw* entries take a
// raw scanline buffer so that map and export code can draw tiles straight into
// their own bitmaps.
//
// The encoder (`bmptogrppic`, `fitgrpwidth`, `nearestpalindex`) maps colours to
// the import window's palette (palette.h) and keys out one colour.
#pragma once

#include "pictures/archive.h"
#include "pictures/palette.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <vector>

// The pixel formats a scanline copy can have (the toolkit's own list).
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A scanline copy of a bitmap that pictures are decoded into: one byte row per
// scanline, 1 byte a pixel for pf8bit, 3 (B, G, R) for pf24bit, 4 (B, G, R, X) for pf32bit.
struct Tbmpdata {
    TPixelFormat pixelperbit = pf8bit;
    int32_t height = 0;
    int32_t width = 0;
    std::vector<std::vector<uint8_t>> data;
};

// Bytes per pixel of a scanline copy; 0 for the formats decoders do not write.
int BmpdataBytesPerPixel(TPixelFormat format);
// A scanline copy of width x height pixels, every byte `fill`.
Tbmpdata NewBmpdata(TPixelFormat format, int width, int height, uint8_t fill = 0);
// Indexed8 and Grayscale8 give pf8bit, BGR888 pf24bit, every other format pf32bit.
Tbmpdata BmpdataFromImage(const QImage &image);
// pf8bit gives Indexed8 with the colour table, pf24bit BGR888, pf32bit RGB32 (X byte set to 0xFF).
QImage ImageFromBmpdata(const Tbmpdata &bmpdata, const QList<QRgb> &colorTable = {});

struct TRle8Header {
    int16_t width = 0;
    int16_t height = 0;
    int16_t xoffset = 0;
    int16_t yoffset = 0;
};
// False for an item of 8 bytes or less, which every decoder draws as nothing.
bool ReadRle8Header(const uint8_t *data, int size, TRle8Header &header);

// How a decoder treats a picture whose header lies or whose bytes are cut short.
struct TRle8Rules {
    // Skip the whole picture when its header box lies outside the target
    // (x > W, x + width < 0, y > H, y + height < 0).
    bool cullByHeader = false;
    // A row whose N bytes run past the item ends the picture before that row;
    // otherwise the row is drawn as far as its bytes go.
    bool dropOverrunRow = false;
};
inline constexpr TRle8Rules Rle8CanvasRules{false, false}; // drawgrppic, drawheadpic
inline constexpr TRle8Rules Rle8BmpdataRules{true, false}; // grppictobmpdata
inline constexpr TRle8Rules Rle8MapRules{true, true};      // drawmappic, drawmappic8

// Palette index -> Format_RGB32 pixel word (0xFFRRGGBB).
using TRle8Colours = std::array<uint32_t, 256>;
TRle8Colours Rle8Rgb32Colours(TPalettePlanes palette);

// Scanline entries: draw the picture with its top-left corner at (x, y), or its
// offset point on (x, y) when `shift` is set, into a width x height buffer whose
// rows are `bytesPerLine` apart. Pixels outside the buffer are dropped;
// transparent pixels keep what the buffer held.
void Rle8DrawIndexed(const uint8_t *data, int size, uint8_t *bits, qsizetype bytesPerLine, int width,
                     int height, int x, int y, bool shift, TRle8Rules rules = Rle8MapRules);
void Rle8DrawRgb32(const uint8_t *data, int size, uint32_t *bits, qsizetype bytesPerLine, int width,
                   int height, int x, int y, bool shift, const TRle8Colours &colours,
                   TRle8Rules rules = Rle8MapRules);
// Bytes B, G, R per pixel (Format_BGR888, the toolkit's 24-bit bitmap).
void Rle8DrawBgr24(const uint8_t *data, int size, uint8_t *bits, qsizetype bytesPerLine, int width,
                   int height, int x, int y, bool shift, TPalettePlanes palette,
                   TRle8Rules rules = Rle8MapRules);

// Draws through any QImage format as a canvas would: 32-bit formats get
// 0xFFRRGGBB, BGR888 and RGB888 their three bytes, Indexed8 the first entry of
// its colour table nearest to the palette colour, other formats setPixelColor.
void Rle8DrawCanvas(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift,
                    TPalettePlanes palette, TRle8Rules rules);

// The archive viewer's decoder (its palette planes are passed in).
void drawgrppic(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift,
                TPalettePlanes palette);
// Head portraits: the game palette, top-left corner at (0, 0).
void drawheadpic(const uint8_t *data, int size, QImage &bitmap);
// Picture files of the map windows: the game palette, any pixel format.
void drawmappic(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift);
// The map tile blitter: palette indices copied run by run into an 8-bit bitmap
// (Indexed8 or Grayscale8; other formats are left untouched).
void drawmappic8(const uint8_t *data, int size, QImage &bitmap, int x, int y, bool shift);
// The viewer grid's decoder into a scanline copy: pf8bit gets the index, pf24bit
// B, G, R, pf32bit B, G, R, 0; other formats nothing.
void grppictobmpdata(const uint8_t *data, int size, Tbmpdata &bmpdata, int x, int y, bool shift,
                     TPalettePlanes palette);

// The same for archive items (their `size` bytes, never more than they hold).
inline const uint8_t *Rle8Bytes(const Tgrppic &pic)
{
    return reinterpret_cast<const uint8_t *>(pic.data.constData());
}
inline int Rle8Size(const Tgrppic &pic)
{
    return pic.size < int(pic.data.size()) ? pic.size : int(pic.data.size());
}
inline void drawmappic8(const Tgrppic &pic, QImage &bitmap, int x, int y, bool shift)
{
    drawmappic8(Rle8Bytes(pic), Rle8Size(pic), bitmap, x, y, shift);
}
inline void drawmappic(const Tgrppic &pic, QImage &bitmap, int x, int y, bool shift)
{
    drawmappic(Rle8Bytes(pic), Rle8Size(pic), bitmap, x, y, shift);
}

// ---- Encoder ----

// A rectangle as the toolkit gives it: Right and Bottom lie one past the last column and row.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// Bytes an output buffer must have for any picture of this size in either mode:
// height * (width + 2) * 2 + 20 (20 for sizes below 1).
qsizetype Rle8EncodeBound(int width, int height);

// Encodes `height` rows of `width` columns of `source` from the rectangle's
// top-left corner into `out` (at least Rle8EncodeBound bytes) and returns the
// bytes written. Non-transparent mode cuts the picture to 253 columns; the
// transparent mode keys out `key` (a colour value, red in the low byte) and
// cuts the picture to the narrowest width that `fitgrpwidth` allows over its
// rows. Pixels that lie outside the source read as black.
int bmptogrppic(uint8_t *out, int width, int height, int xoffset, int yoffset, const QImage &source,
                const TRect &rect, bool transparent, uint32_t key);
// The same with an explicit palette in place of the import window's planes.
int Rle8Encode(uint8_t *out, int width, int height, int xoffset, int yoffset, const QImage &source,
               const TRect &rect, bool transparent, uint32_t key, TPalettePlanes palette, int count);
// Rle8Encode into a byte array of exactly the coded size.
QByteArray Rle8EncodeBytes(int width, int height, int xoffset, int yoffset, const QImage &source,
                           const TRect &rect, bool transparent, uint32_t key, TPalettePlanes palette,
                           int count);

// The widest width, from `width` down (never below 168 when width is larger),
// whose coded row stays within 255 bytes; `row` holds `width` pixels of B, G, R.
int fitgrpwidth(const uint8_t *row, int width, uint32_t key);

// The first entry of the import palette at the smallest distance
// |dr| + |dg| + |db| from the colour; -1 when the palette has no entries.
int nearestpalindex(uint32_t colour);
int NearestPaletteIndex(uint32_t colour, TPalettePlanes palette, int count);

// The batch import's encoder (`pngmasktogrppic`): the whole bitmap (taken as
// 24 bits), a pixel opaque when its mask byte is not 0, each opaque colour
// mapped to the nearest of all 256 palette entries whether loaded or not (the
// first such entry winning, `nearestpalindex2`). A skip longer than 255 is
// written as [255][0] pairs before the skip that is left, a run longer than
// 255 as runs of 255 joined by skips of 0, trailing transparent pixels are not
// coded. `out` needs Rle8EncodeBound bytes. The result is the bytes written,
// or -1 when the code of a row passes 255 bytes (*badRow: that row) and the
// picture cannot be stored; 0 for a bitmap outside 1 .. 32767 a side.
int pngmasktogrppic(const QImage &bitmap, int16_t xoffset, int16_t yoffset, const uint8_t *mask,
                    uint8_t *out, TPalettePlanes palette, int *badRow = nullptr);
int nearestpalindex2(uint32_t colour, TPalettePlanes palette);
