/*
 * Keeps a map view as two bitmaps of one pixel form and works out which rectangle a repaint needs.
 * Setup comes first, since it makes the bitmaps and the colour tables. Drawing on the base is
 * noted in baseDirty_; drawing on the overlay goes through OverlayFor, which grows marked_ and
 * adds to screenDirty_. Refresh folds marked_ and baseDirty_ into screenDirty_, and Show hands
 * that rectangle out and empties it, after which Paint copies pixels to the window. Big fills,
 * copies and drawings are cut into bands that share no row, so threads write side by side without
 * locks.
 */
#include "maps/mapview.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

// ---- Labels ----

QFont MapLabelFont(int pointSize)
{
    QFont font;
    font.setPointSize(pointSize);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

TMapLabels::TMapLabels(const QFont &font) : font_(font) {}

// The key is the text alone, which is enough because font_ is set once in the constructor. The
// reference points into masks_, so use it before the next call: an insertion can move the stored
// masks.
const TMapLabels::Mask &TMapLabels::mask(const QString &text)
{
    auto it = masks_.find(text);
    if (it != masks_.end())
        return *it;
    Mask m;
    const QFontMetrics fm(font_);
    // An empty text has an advance of 0, and an image 0 pixels wide would be null. With at least 1
    // it becomes a mask one pixel wide with nothing set.
    m.width = std::max(fm.horizontalAdvance(text), 1);
    m.height = std::max(fm.height(), 1);
    QImage img(m.width, m.height, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setFont(font_);
        p.setPen(Qt::white);
        // drawText takes the baseline, not the top edge, so moving down by the ascent puts the top
        // of the text at row 0 of the mask.
        p.drawText(QPoint(0, fm.ascent()), text);
    }
    m.on.assign(size_t(m.width) * size_t(m.height), 0);
    for (int y = 0; y < m.height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < m.width; ++x)
            m.on[size_t(y) * size_t(m.width) + size_t(x)] = qAlpha(row[x]) >= 128 ? 1 : 0;
    }
    return *masks_.insert(text, std::move(m));
}

QSize TMapLabels::TextSize(const QString &text)
{
    const Mask &m = mask(text);
    return QSize(m.width, m.height);
}

// The result is the unclipped rectangle, also for a null surface or a text wholly outside it.
QRect TMapLabels::Draw(const TMapSurface &target, const QString &text, QPoint topLeft, uint32_t value)
{
    const Mask &m = mask(text);
    const QRect covered(topLeft, QSize(m.width, m.height));
    if (target.isNull())
        return covered;
    const QRect r = covered.intersected(target.rect());
    const int bpp = target.bytesPerPixel;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Mask rows count from topLeft, not from the clipped rectangle: with topLeft.y() = -3 the
        // first row drawn is y = 0, and it reads mask row 3.
        const uint8_t *on = m.on.data() + size_t(y - topLeft.y()) * size_t(m.width);
        uint8_t *row = target.row(y);
        for (int x = r.left(); x <= r.right(); ++x) {
            if (!on[x - topLeft.x()])
                continue;
            PutMapPixel(row + qsizetype(x) * bpp, bpp, value);
        }
    }
    return covered;
}

// ---- Row bands ----

void RunInRowBands(TWorkerCrew &crew, const QRect &r, int minRows,
                   const std::function<void(const QRect &band)> &work)
{
    if (r.isEmpty())
        return;
    const int workers = crew.helpers() + 1;
    // Small work is not worth waking the crew for.
    constexpr int64_t SmallPixels = 1 << 16;
    if (workers <= 1 || int64_t(r.width()) * r.height() < SmallPixels) {
        work(r);
        return;
    }
    // A few bands a thread, so that a slow band leaves no thread idle for long.
    const int rows = std::max(std::max(minRows, 1), (r.height() + 4 * workers - 1) / (4 * workers));
    // With 8 threads and 600 rows, a minimum of 16 gives max(16, 631 / 32) = 19 rows a band and
    // 618 / 19 = 32 bands. The last one starts at row 589 and has the 11 rows left.
    const int bands = (r.height() + rows - 1) / rows;
    if (bands <= 1) {
        work(r);
        return;
    }
    // The lambda captures rows, r and work by reference, so this relies on Run coming back only
    // when every band is done.
    crew.Run(bands, [&](int k) {
        const int top = r.top() + k * rows;
        work(QRect(r.left(), top, r.width(), std::min(rows, r.bottom() + 1 - top)));
    });
}

bool DrawBaseInRowBands(TMapViewBuffers &view,
                        const std::function<bool(const TMapSurface &base, const QRect &band)> &draw)
{
    const TMapSurface base = view.baseSurface();
    view.BaseChanged(view.rect());
    // Several bands may set this at once, hence the atomic. A band that stops does not cancel the
    // others, so after false the base can be partly drawn, and it is still marked as changed.
    std::atomic<bool> stopped{false};
    RunInRowBands(view.crew(), view.rect(), 16, [&](const QRect &band) {
        if (!draw(base, band))
            stopped = true;
    });
    return !stopped;
}

// ---- The view pair ----

namespace {

// Rows of `r` copied from one surface to another of the same form.
void CopyRows(const TMapSurface &from, const TMapSurface &to, const QRect &r)
{
    // Nothing is clipped here: r must lie inside both surfaces, and both must have the same bytes
    // per pixel.
    const int bpp = from.bytesPerPixel;
    const size_t n = size_t(r.width()) * size_t(bpp);
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(to.row(y) + qsizetype(r.left()) * bpp, from.row(y) + qsizetype(r.left()) * bpp, n);
}

} // namespace

TWorkerCrew &TMapViewBuffers::crew()
{
    if (!crew_)
        crew_ = std::make_unique<TWorkerCrew>();
    return *crew_;
}

void TMapViewBuffers::Setup(QSize size, TMapEditMode mode, TPalettePlanes palette)
{
    const QSize s(std::max(size.width(), 1), std::max(size.height(), 1));
    eight_ = mode == RLEMode;
    colours_ = MapColorTable(palette);
    // The default of 0 turns entries missing from a short colour table into opaque black, so
    // showRows can look up every byte value.
    for (int i = 0; i < 256; ++i)
        lut_[size_t(i)] = 0xFF000000u | colours_.value(i, 0);
    black8_ = BlackIndex(palette);
    yellow8_ = NearestPaletteIndex(palette, 255, 255, 0);
    // The overlay's pixels count only where overlays lie; each drawing copies
    // the base there first, so it starts without pixels of its own.
    const QImage::Format format = eight_ ? QImage::Format_Indexed8 : QImage::Format_RGB32;
    base_ = QImage(s, format);
    overlay_ = QImage(s, format);
    if (eight_) {
        base_.setColorTable(colours_);
        overlay_.setColorTable(colours_);
        screen_ = QImage(s, QImage::Format_RGB32);
        screen_.fill(lut_[black8_]);
    } else {
        // 32-bit views need no converted copy: Paint reads the pair itself and screen() builds its
        // picture through overlay().
        screen_ = QImage();
    }
    // black() depends on eight_ and black8_, so both have to be set before this fill.
    FillMapSurface(MapSurfaceOf(base_), base_.rect(), black());
    marked_ = baseDirty_ = QRect();
    screenDirty_ = base_.rect();
}

TMapSurface TMapViewBuffers::ClearBase()
{
    const TMapSurface s = MapSurfaceOf(base_);
    const uint32_t value = black();
    RunInRowBands(crew(), base_.rect(), 16, [&](const QRect &band) { FillMapSurface(s, band, value); });
    baseDirty_ = base_.rect();
    return s;
}

// The overlay's copy of the base is not updated: inside marked_ it keeps the pixels taken earlier
// until Refresh empties marked_. So change the base, call Refresh, then draw the overlays.
void TMapViewBuffers::BaseChanged(const QRect &r)
{
    baseDirty_ |= r.intersected(base_.rect());
}

void TMapViewBuffers::Refresh()
{
    // The rectangles are joined into one bounding box, so two small changes in opposite corners
    // make the next Show report nearly the whole view.
    screenDirty_ |= (marked_ | baseDirty_).intersected(base_.rect());
    marked_ = baseDirty_ = QRect();
}

// The surface returned is the whole overlay, not a part cut to r. Callers must keep their drawing
// inside r, because outside marked_ the overlay's pixels are stale and are not shown.
TMapSurface TMapViewBuffers::OverlayFor(const QRect &r)
{
    const TMapSurface over = MapSurfaceOf(overlay_);
    const QRect c = r.intersected(overlay_.rect());
    if (c.isEmpty())
        return over;
    if (!marked_.contains(c)) {
        // The overlays' rectangle grows; what it takes in holds no overlay yet.
        const QRect grown = marked_ | c;
        const TMapSurface from = MapSurfaceOf(base_);
        // Only the newly covered parts are copied, so overlays drawn earlier survive. If marked_
        // spans columns 0 to 9 and c columns 20 to 29 of the same rows, columns 10 to 29 are
        // copied.
        for (const QRect &part : QRegion(grown).subtracted(QRegion(marked_)))
            RunInRowBands(crew(), part, 16, [&](const QRect &band) { CopyRows(from, over, band); });
        marked_ = grown;
    }
    // Only c needs repainting: the rest of the grown rectangle is a plain copy of the base and
    // looks as before.
    screenDirty_ |= c;
    return over;
}

void TMapViewBuffers::DrawOutline(QPoint anchor, const TTileMetrics &metrics)
{
    const int hw = metrics.tilehalfw(), hh = metrics.tilehalfh();
    // The box has to enclose all that DrawCellOutline paints. Half sizes of 18 and 9 give 19
    // pixels to either side of the anchor and 17 above it, 39 x 18 with both edges counted.
    const TMapSurface s =
        OverlayFor(QRect(QPoint(anchor.x() - std::max(hw, 19), anchor.y() - std::max(17, hh + 8)),
                         QPoint(anchor.x() + 19, anchor.y())));
    DrawCellOutline(s, anchor.x(), anchor.y(), metrics, cursorValue());
}

void TMapViewBuffers::DrawTile(const TMapTiles &tiles, int p, QPoint anchor)
{
    if (!tiles.drawable(p))
        return;
    const TTileReach r = tiles.reachOf(p);
    // right and bottom of the reach are exclusive while QRect's corner points are inclusive, hence
    // the - 1: a reach of -18 to 18 covers 36 columns, the last at anchor + 17.
    const QRect box(QPoint(anchor.x() + r.left, anchor.y() + r.top),
                    QPoint(anchor.x() + r.right - 1, anchor.y() + r.bottom - 1));
    const TMapSurface s = OverlayFor(box);
    DrawMapTile(tiles, s, box, p, anchor.x(), anchor.y());
}

void TMapViewBuffers::DrawBlock(const Tmap &block, const TMapTiles &tiles, QPoint origin,
                                const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers,
                                bool layersOuter)
{
    const QRect bounds = MapCellsBounds(block, tiles, origin, metrics, layers).intersected(overlay_.rect());
    if (bounds.isEmpty())
        return;
    const TMapSurface s = OverlayFor(bounds);
    // Each band draws the cells that reach its rows in the order of one drawing.
    RunInRowBands(crew(), bounds, 16, [&](const QRect &band) {
        // A span of one layer makes each call finish that layer for all cells before the next
        // layer begins; passing all layers at once leaves them together at each cell.
        if (layersOuter) {
            for (const TMapLayerDraw &d : layers)
                DrawMapRegion(block, tiles, s, band, origin, metrics, std::span(&d, 1),
                              TCellOrder::ColumnsThenRows);
        } else {
            DrawMapRegion(block, tiles, s, band, origin, metrics, layers, TCellOrder::ColumnsThenRows);
        }
    });
}

void TMapViewBuffers::DrawText(TMapLabels &labels, const QString &text, QPoint topLeft)
{
    const TMapSurface s = OverlayFor(QRect(topLeft, labels.TextSize(text)));
    labels.Draw(s, text, topLeft, textValue());
}

void TMapViewBuffers::showRows(const QRect &r)
{
    const uint8_t *base = base_.constBits(), *over = overlay_.constBits();
    const qsizetype line = base_.bytesPerLine();
    const QRect m = marked_.intersected(r);
    auto put = [&](const uint8_t *from, uint32_t *to, int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            to[x] = lut_[from[x]];
    };
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uint8_t *b = base + qsizetype(y) * line;
        uint32_t *d = screenBits_ + qsizetype(y) * screenLine_;
        // Rows that miss the overlays' rectangle come from the base alone. Other rows are made of
        // three runs, base, overlay, base, and a run is empty where the rectangle touches the edge
        // of r.
        if (m.isEmpty() || y < m.top() || y > m.bottom()) {
            put(b, d, r.left(), r.right() + 1);
            continue;
        }
        put(b, d, r.left(), m.left());
        put(over + qsizetype(y) * line, d, m.left(), m.right() + 1);
        put(b, d, m.right() + 1, r.right() + 1);
    }
}

QRect TMapViewBuffers::Show()
{
    const QRect r = screenDirty_.intersected(base_.rect());
    // The rectangle is forgotten here, so the caller has to repaint what is returned; the next
    // Show will not report it again.
    screenDirty_ = QRect();
    if (r.isEmpty() || !eight_)
        return r;
    // The writable pointer is taken once before the bands start, because bits() may detach the
    // image, which must not happen on several threads.
    screenBits_ = reinterpret_cast<uint32_t *>(screen_.bits());
    screenLine_ = screen_.bytesPerLine() / 4;
    RunInRowBands(crew(), r, 16, [&](const QRect &band) { showRows(band); });
    return r;
}

QImage TMapViewBuffers::overlay() const
{
    QImage out = base_.copy();
    const QRect m = marked_.intersected(base_.rect());
    if (!m.isEmpty()) {
        const int bpp = eight_ ? 1 : 4;
        for (int y = m.top(); y <= m.bottom(); ++y)
            std::memcpy(out.scanLine(y) + qsizetype(m.left()) * bpp,
                        overlay_.constScanLine(y) + qsizetype(m.left()) * bpp, size_t(m.width()) * bpp);
    }
    return out;
}

QImage TMapViewBuffers::screen() const
{
    // An 8-bit view gives the colours as of the last Show, while a 32-bit view is put together
    // from the current pair.
    return eight_ ? screen_ : overlay();
}

void TMapViewBuffers::Paint(QPainter &painter, QPoint to, const QRect &r) const
{
    const QRect c = r.intersected(base_.rect());
    if (c.isEmpty())
        return;
    auto put = [&](const QImage &from, const QRect &part) {
        // `to` belongs to the corner of the unclipped r: if r starts at x = -10, the view's column
        // 0 is painted 10 pixels right of `to`.
        if (!part.isEmpty())
            painter.drawImage(to + (part.topLeft() - r.topLeft()), from, part);
    };
    if (eight_) {
        put(screen_, c);
        return;
    }
    const QRect m = marked_.intersected(c);
    if (m.isEmpty()) {
        put(base_, c);
        return;
    }
    // The base around the overlays' rectangle, then the overlay inside it.
    put(base_, QRect(QPoint(c.left(), c.top()), QPoint(c.right(), m.top() - 1)));
    put(base_, QRect(QPoint(c.left(), m.bottom() + 1), QPoint(c.right(), c.bottom())));
    // The side strips cover only the overlay's rows, so no pixel is painted twice. With c on rows
    // 0 to 99 and m on 40 to 59, the strips above and below take 0 to 39 and 60 to 99.
    put(base_, QRect(QPoint(c.left(), m.top()), QPoint(m.left() - 1, m.bottom())));
    put(base_, QRect(QPoint(m.right() + 1, m.top()), QPoint(c.right(), m.bottom())));
    put(overlay_, m);
}

QRect MapCellsBounds(const Tmap &map, const TMapTiles &tiles, QPoint origin, const TTileMetrics &metrics,
                     std::span<const TMapLayerDraw> layers)
{
    const TTileReach &reach = tiles.reach();
    if (reach.empty() || map.x <= 0 || map.y <= 0 || !MapIsWhole(map))
        return QRect();
    const int64_t hw = metrics.tilehalfw(), hh = metrics.tilehalfh();
    // u = x - y spans -(Y - 1) .. X - 1, v = x + y spans 0 .. X + Y - 2.
    int64_t left = origin.x() - (map.y - 1) * hw + reach.left;
    // For a 3 x 2 map with half sizes 18 and 9, anchors run from 18 left of the origin to 36 right
    // of it and down to 27 below it; the tiles' reach is added to each side.
    int64_t right = origin.x() + (map.x - 1) * hw + reach.right;
    int64_t top = origin.y() + reach.top;
    int64_t bottom = origin.y() + (map.x + map.y - 2) * hh + reach.bottom;
    // Starting both at 0 keeps the unraised position inside the bounds even when all altitudes
    // have the same sign.
    int64_t rmin = 0, rmax = 0;
    for (const TMapLayerDraw &d : layers) {
        if (d.raiseLayer < 0 || d.raiseLayer >= map.layernum)
            continue;
        for (const std::vector<int16_t> &row : map.maplayer[size_t(d.raiseLayer)].pic)
            for (int c = 0; c < map.x; ++c) {
                rmin = std::min<int64_t>(rmin, row[size_t(c)]);
                rmax = std::max<int64_t>(rmax, row[size_t(c)]);
            }
    }
    // Altitude moves a picture up, so the highest value lifts the top edge, and a lowest value of
    // -4 pushes the bottom edge down by 4.
    top -= rmax;
    bottom -= rmin;
    auto c = [](int64_t v) {
        constexpr int64_t lim = int64_t(1) << 30;
        return int(std::clamp(v, -lim, lim));
    };
    return QRect(QPoint(c(left), c(top)), QPoint(c(right - 1), c(bottom - 1)));
}

QImage DrawTilePreview(const TMapTiles &tiles, int p, QSize size, TPalettePlanes palette)
{
    QImage out(std::max(size.width(), 1), std::max(size.height(), 1), QImage::Format_RGB32);
    out.fill(Qt::white);
    if (!tiles.drawable(p))
        return out;
    // Drawing at the picture's own offsets cancels them, which brings its top-left corner to (0,
    // 0).
    const QPoint at = tiles.offsetOf(p);
    if (tiles.mode() != RLEMode) {
        DrawMapTile(tiles, out, p, at.x(), at.y());
        return out;
    }
    constexpr int Scratch = 500;
    QImage scratch(Scratch, Scratch, QImage::Format_Indexed8);
    // This is the palette's nearest colour to white, so behind an RLE8 tile the background is only
    // as white as the palette allows.
    const uint8_t white = NearestPaletteIndex(palette, 255, 255, 255);
    scratch.fill(white);
    DrawMapTile(tiles, scratch, p, at.x(), at.y());
    const QList<QRgb> colours = MapColorTable(palette);
    // A preview larger than the scratch keeps its plain white fill beyond 500 pixels.
    const int w = std::min(out.width(), Scratch), h = std::min(out.height(), Scratch);
    for (int y = 0; y < h; ++y) {
        const uint8_t *src = scratch.constScanLine(y);
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = 0xFF000000u | colours[src[x]];
    }
    return out;
}
