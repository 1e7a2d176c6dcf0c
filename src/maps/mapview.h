// The view bitmaps of a map window: a base that holds the drawn map and an
// overlay that receives cursor diamonds, rectangles, ghosts and labels over
// a copy of the base made only where they lie. The pair holds 8-bit palette
// indices while the tiles are an RLE8 archive and 32-bit pixels for IMZ and
// PNG tiles; the window paints the base, and the overlay where overlays lie,
// straight from these bitmaps. The overlays' rectangle and the parts not yet
// shown are tracked, so a mouse move copies and repaints only the rectangles
// it touched, and a redraw of the map copies no whole bitmap. Beside them:
// the text labels these bitmaps carry and the previews of single tiles.
#pragma once

#include "maps/mapdraw.h"
#include "platform/threads.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QPainter;

// Text drawn straight into map surfaces (8-bit ones included, where a painter
// cannot draw), one colour, no background: each text is rendered once into a
// mask and then copied as runs. Needs a QGuiApplication.
class TMapLabels {
  public:
    explicit TMapLabels(const QFont &font);
    // Draws `text` with its top-left corner at `topLeft` in one pixel value
    // (as FillMapSurface takes it), clipped to the surface; the rectangle the
    // text covers.
    QRect Draw(const TMapSurface &target, const QString &text, QPoint topLeft, uint32_t value);
    QSize TextSize(const QString &text);

  private:
    struct Mask {
        int width = 0, height = 0;
        std::vector<uint8_t> on; // width x height, 1 where the text has a pixel
    };
    const Mask &mask(const QString &text);

    QFont font_;
    QHash<QString, Mask> masks_;
};

// The font of the map views' labels: size 8, without smoothing, so that 8-bit
// and 32-bit views show the same pixels.
QFont MapLabelFont(int pointSize = 8);

class TMapViewBuffers {
  public:
    // Makes the pair anew for a tile source: 8-bit with the palette for
    // RLEMode, 32-bit otherwise. A size below 1 x 1 gives 1 x 1, so a view is
    // never without pixels. The base is black; everything is to be shown.
    void Setup(QSize size, TMapEditMode mode, TPalettePlanes palette = GamePalettePlanes());

    bool isNull() const { return base_.isNull(); }
    bool eightBit() const { return eight_; }
    QSize size() const { return base_.size(); }
    QRect rect() const { return base_.rect(); }
    QImage &base() { return base_; }
    const QImage &base() const { return base_; }
    TMapSurface baseSurface() { return MapSurfaceOf(base_); }
    // The view as the window shows it, the base with the overlays on it, made
    // as a picture of its own (for tests and pictures; the window paints the
    // pair itself).
    QImage overlay() const;
    // The same in the colours the canvas paints (RGB32).
    QImage screen() const;
    // Paints the part `r` of the view with its top-left corner at `to`,
    // straight from the view's own pixels: the base where no overlay lies, the
    // overlay where one does (8-bit views: their colours, kept by Show).
    void Paint(QPainter &painter, QPoint to, const QRect &r) const;

    // The pixel values of the pair: black, the cursor diamond (index 23 or red),
    // the grid diamond (index 83 or purple), the labels (yellow).
    uint32_t black() const { return eight_ ? black8_ : 0xFF000000u; }
    uint32_t cursorValue() const { return eight_ ? CursorIndex8 : CursorPixel32; }
    uint32_t gridValue() const { return eight_ ? GridIndex8 : GridPixel32; }
    uint32_t textValue() const { return eight_ ? yellow8_ : 0xFFFFFF00u; }

    // The base is drawn anew: it is filled black (in row bands on the crew)
    // and returned; the next Refresh shows all of it.
    TMapSurface ClearBase();
    // The window drew into the base itself (labels, grid, a drawing that fills
    // the base itself): the next Refresh shows `r`.
    void BaseChanged(const QRect &r);
    // Refresh: the overlays go; the view shows the base again. Nothing is
    // copied: the parts the overlays covered are shown from the base.
    void Refresh();

    // Drawing on the overlay. The overlay holds a copy of the base only where
    // overlays lie: each drawing first copies the base under the part it will
    // touch (when no overlay lies there yet) and remembers it.
    void DrawOutline(QPoint anchor, const TTileMetrics &metrics); // the cursor diamond
    void DrawTile(const TMapTiles &tiles, int p, QPoint anchor);  // a ghost picture, anchored
    // A block of cells anchored from `origin` (its cell (0, 0)), columns outer
    // and rows inner; with `layersOuter` each layer over all cells before the
    // next. Drawn in row bands on the crew, which give the pixels of one drawing.
    void DrawBlock(const Tmap &block, const TMapTiles &tiles, QPoint origin, const TTileMetrics &metrics,
                   std::span<const TMapLayerDraw> layers, bool layersOuter);
    void DrawText(TMapLabels &labels, const QString &text, QPoint topLeft);
    // The window draws on the overlay itself inside `r`: the overlay, with the
    // base under `r` where no overlay lay yet.
    TMapSurface OverlayFor(const QRect &r);

    // Show: what the canvas paints catches up with the pair. The result is the
    // rectangle that changed since the last Show (empty when none did).
    QRect Show();

    // The kept threads that draw the view's bands (made on first use).
    TWorkerCrew &crew();

  private:
    void showRows(const QRect &r);

    bool eight_ = false;
    QImage base_, overlay_, screen_;
    QList<QRgb> colours_;
    std::array<uint32_t, 256> lut_{};
    uint8_t black8_ = 0, yellow8_ = 0;
    // Where the overlay is shown (a copy of the base with overlays drawn on
    // it), what the next Refresh shows of the base, and what the next Show reports.
    QRect marked_, baseDirty_, screenDirty_;
    uint32_t *screenBits_ = nullptr; // screen_'s pixels while Show converts them
    qsizetype screenLine_ = 0;
    std::unique_ptr<TWorkerCrew> crew_;
};

// Runs `work` over row bands of `r` (each the rows of one band across r's
// columns) on the crew and the calling thread. Bands are at least `minRows`
// high; a small r runs on the calling thread alone.
void RunInRowBands(TWorkerCrew &crew, const QRect &r, int minRows,
                   const std::function<void(const QRect &band)> &work);
// A whole base drawn anew in row bands on the view's crew: `draw` fills and
// draws one band of the base (its rows only, in the order of the whole
// drawing, so the bands give the pixels of one drawing) and returns false when
// it stopped. The next Refresh shows all of the base; false when a band stopped.
bool DrawBaseInRowBands(TMapViewBuffers &view,
                        const std::function<bool(const TMapSurface &base, const QRect &band)> &draw);

// The screen rectangle that tiles drawn at the anchors of `map`'s cells from
// `origin` can cover, altitudes of `layers` included.
QRect MapCellsBounds(const Tmap &map, const TMapTiles &tiles, QPoint origin, const TTileMetrics &metrics,
                     std::span<const TMapLayerDraw> layers);

// The preview of one tile: `size` filled white with picture p's top-left
// corner at (0, 0), its offsets ignored. An RLE8 tile is drawn into an 8-bit
// 500 x 500 scratch of the palette filled white, whose top-left part is
// copied; a container picture is blended over white. A number without a tile
// leaves the preview white.
QImage DrawTilePreview(const TMapTiles &tiles, int p, QSize size,
                       TPalettePlanes palette = GamePalettePlanes());
