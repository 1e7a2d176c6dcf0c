// The pixel editor "贴图编辑" without its window: the picture being edited
// (EditBitmap, always Format_RGB32 here), the zoom steps, pixels picked and
// drawn through the zoomed view, one colour turned into the transparent
// colour, resizing with new pixels in `transcolor`, mirrors and quarter
// turns, the 16 x 16 palette grid of the import palette, the custom colour
// typed in hexadecimal, the painting of the visible part of the zoomed view
// with its offset cross, and the hand-back of the edited picture: over the
// import window's selection, or as an RLE8 item coded in the import palette.
#pragma once

#include "pictures/palette.h"
#include "pictures/picimport.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>

// The zoom list "1", "2", "4", "8", "16" (ComboBox1).
inline constexpr std::array<int, 5> PixelEditZooms{1, 2, 4, 8, 16};
// The zoom after one wheel step from list entry `index`: the next entry for a
// step up, the previous for a step down, never past either end. Returns the entry.
int ZoomWheelStep(int index, bool up);

// Sizes the editor takes: each side 1 .. 32767 (the header's 16-bit fields),
// and no more pixels than PixelEditMaxPixels, so that no typed or pasted size
// can ask for gigabytes.
inline constexpr int PixelEditMaxSide = 32767;
inline constexpr qint64 PixelEditMaxPixels = qint64(1) << 26;
bool EditSizeAllowed(qint64 width, qint64 height);
QString EditSizeRefusedText(qint64 width, qint64 height);

// A width x height picture of `transcolor` (a side of 0 gives an empty one).
QImage NewEditBitmap(int width, int height);
// Any picture as an edit bitmap: Format_RGB32, transparent parts over `transcolor`.
QImage ToEditBitmap(const QImage &picture);

// The picture cut or widened to `width` columns, then to `height` rows; every
// new pixel is `transcolor`.
QImage ResizeEditBitmap(const QImage &bitmap, int width, int height);
// Left-right ("水平翻转") or top-bottom ("上下翻转") mirror image.
QImage MirrorEditBitmap(const QImage &bitmap, bool leftRight);
// A quarter turn: anticlockwise ("逆时针转90") moves (x, y) to (y, W - 1 - x),
// clockwise ("顺时针转90") to (H - 1 - y, x).
QImage TurnEditBitmap(const QImage &bitmap, bool clockwise);
// Every pixel of the colour value `colour` becomes `transcolor`; the number changed.
int MakeColourTransparent(QImage &bitmap, uint32_t colour);

// The picture's pixel under the view point (x, y) at `zoom` as a colour value
// (red low). False outside the picture. The view's cross is never read.
bool EditPixelAt(const QImage &bitmap, int x, int y, int zoom, uint32_t &colour);
// Sets the pixel under the view point; returns the view block it covers (empty
// outside the picture).
QRect SetEditPixel(QImage &bitmap, int x, int y, int zoom, uint32_t colour);

// The palette grid: 16 x 16 cells of 12 pixels, entry i at column i mod 16, row i div 16.
inline constexpr int PaletteGridCell = 12;
inline constexpr int PaletteGridSide = 16 * PaletteGridCell;
// Entry of the grid point (x, y); -1 when it lies off the grid or the entry is
// not below `count`.
int PaletteGridEntry(int x, int y, int count);
// The grid as a 192 x 192 picture; cells without an entry stay white.
QImage DrawPaletteGrid(TPalettePlanes palette, int count);

// The custom-colour box ("自定义颜色"): the colour offered with red in the high
// byte, upper-case hexadecimal without leading zeros ($0000FF offers "FF0000").
QString CustomColourOffer(uint32_t colour);
enum class TColourInput { Same, Changed, NotHex, TooLarge };
// The answer read as hexadecimal RGB; `colour` becomes it (red low again) when
// it differs from the offer. A value over FFFFFF is refused.
TColourInput ReadCustomColour(const QString &answer, uint32_t &colour);
QString ColourTooLargeText();

// The red cross of the offsets ("显示偏移"): block column x and block row y.
struct TOffsetCross {
    bool shown = false;
    int32_t x = 0;
    int32_t y = 0;
};
constexpr uint32_t OffsetCrossPixel = 0xFFFF0000u; // red
// Paints the part of the zoomed view whose top-left corner is the view point
// `origin` into `target` (Format_RGB32, the size of the part): each picture
// pixel a zoom x zoom block, the cross over it, `background` (a pixel word)
// where the view lies beyond the picture. The work is the part's pixels,
// whatever the zoom or the picture's size.
void PaintEditView(QImage &target, const QPoint &origin, const QImage &bitmap, int zoom,
                   const TOffsetCross &cross, uint32_t background);

// The import window's selection as an edit bitmap (pixels beyond the picture black).
QImage SelectionForEdit(const QImage &importBitmap, const TImportSelection &sel);
// The edited picture put back over the selection, stretched when its size changed.
void PutEditedSelection(QImage &importBitmap, const TImportSelection &sel, const QImage &edited);
// The edited picture as an RLE8 item: the whole picture, the offsets, keyed by
// `transcolor`, colours matched in the import palette.
QByteArray EncodeEditBitmap(const QImage &bitmap, int xoffset, int yoffset);
