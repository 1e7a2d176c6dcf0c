#include "maps/mapview.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <array>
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

const TMapLabels::Mask &TMapLabels::mask(const QString &text)
{
    auto it = masks_.find(text);
    if (it != masks_.end())
        return *it;
    Mask m;
    const QFontMetrics fm(font_);
    m.width = std::max(fm.horizontalAdvance(text), 1);
    m.height = std::max(fm.height(), 1);
    QImage img(m.width, m.height, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setFont(font_);
        p.setPen(Qt::white);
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

QRect TMapLabels::Draw(const TMapSurface &target, const QString &text, QPoint topLeft, uint32_t value)
{
    const Mask &m = mask(text);
    const QRect covered(topLeft, QSize(m.width, m.height));
    if (target.isNull())
        return covered;
    const QRect r = covered.intersected(target.rect());
    const int bpp = target.bytesPerPixel;
    for (int y = r.top(); y <= r.bottom(); ++y) {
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

// ---- The view pair ----

void TMapViewBuffers::Setup(QSize size, TMapEditMode mode, TPalettePlanes palette)
{
    const QSize s(std::max(size.width(), 1), std::max(size.height(), 1));
    eight_ = mode == RLEMode;
    colours_ = MapColorTable(palette);
    black8_ = BlackIndex(palette);
    yellow8_ = NearestPaletteIndex(palette, 255, 255, 0);
    if (eight_) {
        base_ = QImage(s, QImage::Format_Indexed8);
        base_.setColorTable(colours_);
        screen_ = QImage(s, QImage::Format_RGB32);
    } else {
        base_ = QImage(s, QImage::Format_RGB32);
        screen_ = QImage();
    }
    FillMapSurface(MapSurfaceOf(base_), base_.rect(), black());
    overlay_ = base_.copy();
    if (eight_)
        screen_.fill(colours_.value(black8_, 0xFF000000u));
    baseDirty_ = overlayDirty_ = QRect();
    screenDirty_ = base_.rect();
}

TMapSurface TMapViewBuffers::ClearBase()
{
    const TMapSurface s = MapSurfaceOf(base_);
    FillMapSurface(s, base_.rect(), black());
    baseDirty_ = base_.rect();
    return s;
}

void TMapViewBuffers::BaseChanged(const QRect &r)
{
    baseDirty_ |= r.intersected(base_.rect());
}

void TMapViewBuffers::Refresh()
{
    const QRect r = (baseDirty_ | overlayDirty_).intersected(base_.rect());
    baseDirty_ = overlayDirty_ = QRect();
    if (r.isEmpty())
        return;
    const int bpp = eight_ ? 1 : 4;
    const size_t n = size_t(r.width()) * size_t(bpp);
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(overlay_.scanLine(y) + qsizetype(r.left()) * bpp,
                    base_.constScanLine(y) + qsizetype(r.left()) * bpp, n);
    screenDirty_ |= r;
}

void TMapViewBuffers::OverlayChanged(const QRect &r)
{
    const QRect c = r.intersected(overlay_.rect());
    overlayDirty_ |= c;
    screenDirty_ |= c;
}

void TMapViewBuffers::DrawOutline(QPoint anchor, const TTileMetrics &metrics)
{
    DrawCellOutline(MapSurfaceOf(overlay_), anchor.x(), anchor.y(), metrics, cursorValue());
    const int hw = metrics.tilehalfw(), hh = metrics.tilehalfh();
    OverlayChanged(QRect(QPoint(anchor.x() - std::max(hw, 19), anchor.y() - std::max(17, hh + 8)),
                         QPoint(anchor.x() + 19, anchor.y())));
}

void TMapViewBuffers::DrawTile(const TMapTiles &tiles, int p, QPoint anchor)
{
    if (!tiles.drawable(p))
        return;
    const TMapSurface s = MapSurfaceOf(overlay_);
    DrawMapTile(tiles, s, s.rect(), p, anchor.x(), anchor.y());
    const TTileReach r = tiles.reachOf(p);
    OverlayChanged(QRect(QPoint(anchor.x() + r.left, anchor.y() + r.top),
                         QPoint(anchor.x() + r.right - 1, anchor.y() + r.bottom - 1)));
}

void TMapViewBuffers::DrawBlock(const Tmap &block, const TMapTiles &tiles, QPoint origin,
                                const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers,
                                bool layersOuter)
{
    const TMapSurface s = MapSurfaceOf(overlay_);
    const QRect bounds = MapCellsBounds(block, tiles, origin, metrics, layers);
    if (bounds.intersected(s.rect()).isEmpty())
        return;
    if (layersOuter) {
        for (const TMapLayerDraw &d : layers)
            DrawMapRegion(block, tiles, s, bounds, origin, metrics, std::span(&d, 1),
                          TCellOrder::ColumnsThenRows);
    } else {
        DrawMapRegion(block, tiles, s, bounds, origin, metrics, layers, TCellOrder::ColumnsThenRows);
    }
    OverlayChanged(bounds);
}

void TMapViewBuffers::DrawText(TMapLabels &labels, const QString &text, QPoint topLeft)
{
    OverlayChanged(labels.Draw(MapSurfaceOf(overlay_), text, topLeft, textValue()));
}

QRect TMapViewBuffers::Show()
{
    const QRect r = screenDirty_.intersected(overlay_.rect());
    screenDirty_ = QRect();
    if (r.isEmpty() || !eight_)
        return r;
    std::array<uint32_t, 256> lut{};
    for (int i = 0; i < 256 && i < colours_.size(); ++i)
        lut[size_t(i)] = 0xFF000000u | colours_[i];
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uint8_t *src = overlay_.constScanLine(y) + r.left();
        uint32_t *dst = reinterpret_cast<uint32_t *>(screen_.scanLine(y)) + r.left();
        for (int x = 0; x < r.width(); ++x)
            dst[x] = lut[src[x]];
    }
    return r;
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
    int64_t right = origin.x() + (map.x - 1) * hw + reach.right;
    int64_t top = origin.y() + reach.top;
    int64_t bottom = origin.y() + (map.x + map.y - 2) * hh + reach.bottom;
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
    const QPoint at = tiles.offsetOf(p);
    if (tiles.mode() != RLEMode) {
        DrawMapTile(tiles, out, p, at.x(), at.y());
        return out;
    }
    constexpr int Scratch = 500;
    QImage scratch(Scratch, Scratch, QImage::Format_Indexed8);
    const uint8_t white = NearestPaletteIndex(palette, 255, 255, 255);
    scratch.fill(white);
    DrawMapTile(tiles, scratch, p, at.x(), at.y());
    const QList<QRgb> colours = MapColorTable(palette);
    const int w = std::min(out.width(), Scratch), h = std::min(out.height(), Scratch);
    for (int y = 0; y < h; ++y) {
        const uint8_t *src = scratch.constScanLine(y);
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = 0xFF000000u | colours[src[x]];
    }
    return out;
}
