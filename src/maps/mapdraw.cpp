/*
 * Turns pictures into tiles with a known covered box and paints maps cell by cell into 8-, 24- or
 * 32-bit surfaces. TMapTiles is filled by setArchive or a setContainer, which record each tile's
 * reach and the union of them all. From that union makeRegion works out which diagonals of the map
 * can touch the exposed rectangle, forEachRegionCell walks just those in the requested order, and
 * TMapTiles::draw clips each tile. Container tiles point at the container's frames, so the
 * container must outlive their use. Drawing them into an 8-bit surface needs setIndexedPalette
 * first.
 */
#include "maps/mapdraw.h"

#include "head/globals.h"
#include "pictures/pngcodec.h"
#include "platform/color.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Reads a signed little-endian value byte by byte, so neither alignment nor the machine's byte
// order matters: FE FF gives -2.
int16_t le16(const uint8_t *p)
{
    return int16_t(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
}

// An empty box is skipped rather than merged, since its zeros would stretch the union to the
// anchor.
void grow(TTileReach &into, const TTileReach &r)
{
    if (r.empty())
        return;
    if (into.empty()) {
        into = r;
        return;
    }
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
}

// The box an RLE8 picture really covers, walked as the map blitter walks it (a
// row whose bytes overrun the item ends the picture; a run is cut to the bytes
// left in its row), relative to its left and top edge. A damaged picture may
// reach far beyond its header's width, so the header is not trusted here.
TTileReach rle8Extent(const uint8_t *data, int size)
{
    TTileReach box;
    // The caller passes more than 8 bytes, so the header can be read without a check.
    const int h = le16(data + 2);
    int pos = 8;
    bool any = false;
    for (int r = 0; r < h; ++r) {
        if (pos >= size)
            break;
        // Each row starts with the count of bytes that follow it; `end` is one past the row's last
        // byte.
        const int end = pos + 1 + data[pos];
        if (end > size)
            break;
        const uint8_t *p = data + pos + 1;
        const uint8_t *e = data + end;
        int c = 0;
        while (p < e) {
            // A row alternates a skip, a count and that many pixels. After the length byte, 3, 2,
            // 7, 7 skips three columns and covers columns 3 and 4, giving a run from 3 to 5
            // exclusive.
            c += *p++;
            if (p >= e)
                break;
            const int count = *p++;
            const int avail = std::min<int>(count, int(e - p));
            if (avail > 0) {
                const TTileReach run{c, r, c + avail, r + 1};
                if (!any)
                    box = run;
                else
                    grow(box, run);
                any = true;
            }
            c += avail;
            p += avail;
        }
        // The next row is found from the length byte, not from where the runs stopped.
        pos = end;
    }
    return box;
}

// Mixes three channels by opacity `a` and leaves a fourth byte alone. 255 gives the source and 0
// keeps the target; 200 over 100 at 128 gives (25600 + 12700) / 255 = 150.
inline void blendPixel(uint8_t *d, const uint8_t *s, uint32_t a)
{
    const uint32_t rest = 255 - a;
    d[0] = uint8_t((s[0] * a + d[0] * rest) / 255);
    d[1] = uint8_t((s[1] * a + d[1] * rest) / 255);
    d[2] = uint8_t((s[2] * a + d[2] * rest) / 255);
}

// Floor and ceiling of n / d for d > 0.
int64_t floorDiv(int64_t n, int64_t d)
{
    // Plain division truncates toward zero, so negatives are rounded by hand: -7 / 2 becomes -((7
    // + 1) / 2) = -4.
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}
int64_t ceilDiv(int64_t n, int64_t d)
{
    return -floorDiv(-n, d);
}

int clampInt(int64_t v)
{
    // Limits of 2^30 leave an int room for the sums built on the bounds, such as umin + n.
    constexpr int64_t lim = int64_t(1) << 30;
    return int(std::clamp(v, -lim, lim));
}

// The exclusive rectangle of a QRect.
struct Box {
    int l = 0, t = 0, r = 0, b = 0;
    bool empty() const { return r <= l || b <= t; }
};
Box boxOf(const QRect &q)
{
    // QRect::right() and bottom() are inclusive, so the exclusive edges are built from the size: a
    // width of 10 at 0 ends at 10, not 9.
    return Box{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
}

// What one region drawing needs, worked out once.
struct Region {
    Box clip;
    int ox = 0, oy = 0, hw = 18, hh = 9;
    // The defaults describe an empty band, in which no cell is visited.
    int umin = 0, umax = -1, vmin = 0, vmax = -1; // the band of x - y and x + y that can reach the clip
    std::vector<TMapLayerDraw> layers;            // the valid entries
};

// False means that nothing can be drawn, not that something failed; `g` may then be only partly
// filled.
bool makeRegion(const Tmap &map, const TMapTiles &tiles, const QRect &exposed, QRect bounds, QPoint origin,
                const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers, Region &g)
{
    g.clip = boxOf(exposed.intersected(bounds));
    if (g.clip.empty() || !MapIsWhole(map) || map.x <= 0 || map.y <= 0)
        return false;
    for (const TMapLayerDraw &d : layers) {
        if (d.layer < 0 || d.layer >= map.layernum)
            continue;
        TMapLayerDraw v = d;
        // An altitude layer the map lacks counts as none, so the entry is still drawn, unraised.
        if (v.raiseLayer >= map.layernum)
            v.raiseLayer = -1;
        if (v.lookup == nullptr)
            v.lookupCount = 0;
        g.layers.push_back(v);
    }
    const TTileReach &R = tiles.reach();
    if (g.layers.empty() || R.empty())
        return false;
    // Altitudes move tiles up by any value their layer holds; the band widens by
    // the range they span.
    int64_t rmin = 0, rmax = 0;
    // Entries may share an altitude layer; it is scanned once.
    std::vector<int> seen;
    for (const TMapLayerDraw &d : g.layers) {
        if (d.raiseLayer < 0 || std::find(seen.begin(), seen.end(), d.raiseLayer) != seen.end())
            continue;
        seen.push_back(d.raiseLayer);
        for (const std::vector<int16_t> &row : map.maplayer[size_t(d.raiseLayer)].pic)
            for (int c = 0; c < map.x; ++c) {
                // Both ends start at 0, so the range also covers entries that are not raised.
                rmin = std::min<int64_t>(rmin, row[size_t(c)]);
                rmax = std::max<int64_t>(rmax, row[size_t(c)]);
            }
    }
    g.ox = origin.x();
    g.oy = origin.y();
    g.hw = metrics.tilehalfw();
    g.hh = metrics.tilehalfh();
    // Both half sizes are divisors below.
    if (g.hw <= 0 || g.hh <= 0)
        return false;
    // A cell with u = x - y and v = x + y has its anchor at (ox + u hw, oy + v hh - r);
    // its tile can touch the clip only when the reach box around that anchor does.
    g.umin = clampInt(floorDiv(int64_t(g.clip.l) - g.ox - R.right, g.hw) + 1);
    // A tile touches the clip only if its left edge is strictly less than the clip's right, hence
    // ceiling minus 1. With a clip ending at 100, ox 0, left reach -18 and hw 18, 118 / 18 rounds
    // up to 7 and umax is 6: that tile starts at 90, the next would start at 108.
    g.umax = clampInt(ceilDiv(int64_t(g.clip.r) - g.ox - R.left, g.hw) - 1);
    // The smallest raise sets the lower bound and the largest the upper one: a cell far below the
    // clip can still be lifted into it.
    g.vmin = clampInt(floorDiv(int64_t(g.clip.t) - g.oy - R.bottom + rmin, g.hh) + 1);
    g.vmax = clampInt(ceilDiv(int64_t(g.clip.b) - g.oy - R.top + rmax, g.hh) - 1);
    return g.umin <= g.umax && g.vmin <= g.vmax;
}

// Visits the cells of the band in the given order; visit returns false to stop.
template <class Visit>
bool forEachRegionCell(const Tmap &map, const Region &g, TCellOrder order, Visit &&visit)
{
    const int X = map.x, Y = map.y;
    auto inBand = [&](int x, int y) {
        const int u = x - y, v = x + y;
        return u >= g.umin && u <= g.umax && v >= g.vmin && v <= g.vmax;
    };
    switch (order) {
    case TCellOrder::Shells: {
        // A cell belongs to shell min(x, y), so the shorter side gives the number of shells.
        const int shells = std::min(X, Y);
        for (int n = 0; n < shells; ++n) {
            // Shell n is row n from column n on, followed by column n from row n + 1 on. The band
            // limits are solved for x: x - n >= umin gives umin + n, and x + n >= vmin gives vmin
            // - n.
            const int xlo = std::max({n, g.umin + n, g.vmin - n});
            const int xhi = std::min({X - 1, g.umax + n, g.vmax - n});
            for (int x = xlo; x <= xhi; ++x)
                if (!visit(x, n))
                    return false;
            // In the column part u is n - y, so umax now limits y from below and umin from above.
            const int ylo = std::max({n + 1, n - g.umax, g.vmin - n});
            const int yhi = std::min({Y - 1, n - g.umin, g.vmax - n});
            for (int y = ylo; y <= yhi; ++y)
                if (!visit(n, y))
                    return false;
        }
        return true;
    }
    case TCellOrder::ColumnsThenRows:
        for (int x = 0; x < X; ++x) {
            // The limits are those of the column part of a shell, but starting from row 0.
            const int ylo = std::max({0, x - g.umax, g.vmin - x});
            const int yhi = std::min({Y - 1, x - g.umin, g.vmax - x});
            for (int y = ylo; y <= yhi; ++y)
                if (!visit(x, y))
                    return false;
        }
        return true;
    case TCellOrder::ShellsInterleaved: {
        const int shells = std::min(X, Y);
        for (int j = 0; j < shells; ++j) {
            // (k, j) for k = j .. X - 1 and (j, k) for k = j + 1 .. Y - 1, k by k.
            const int alo = std::max({j, g.umin + j, g.vmin - j});
            const int ahi = std::min({X - 1, g.umax + j, g.vmax - j});
            const int blo = std::max({j + 1, j - g.umax, g.vmin - j});
            const int bhi = std::min({Y - 1, j - g.umin, g.vmax - j});
            // The two arms have different ranges, so `k` runs over both and each arm tests its
            // own. Shell 0 gives (0, 0), (1, 0), (0, 1), (2, 0), (0, 2) and so on.
            const int lo = std::min(alo, blo), hi = std::max(ahi, bhi);
            for (int k = lo; k <= hi; ++k) {
                if (k >= alo && k <= ahi && inBand(k, j) && !visit(k, j))
                    return false;
                if (k >= blo && k <= bhi && inBand(j, k) && !visit(j, k))
                    return false;
            }
        }
        return true;
    }
    }
    return true;
}

} // namespace

// ---- Tile sets ----

void TMapTiles::clear()
{
    // The tables of setIndexedPalette are not reset, so they stay in force when the tiles are
    // replaced.
    mode_ = RLEMode;
    tiles_.clear();
    runs_.reset();
    reach_ = {};
}

void TMapTiles::setArchive(const std::vector<Tgrppic> &tiles, TPalettePlanes palette)
{
    clear();
    mode_ = RLEMode;
    for (int i = 0; i < 256; ++i) {
        // The palette is copied, so the caller's planes are not needed after this call.
        palette_.r[size_t(i)] = palette.r[i];
        palette_.g[size_t(i)] = palette.g[i];
        palette_.b[size_t(i)] = palette.b[i];
    }
    palette_.count = 256;
    colours_ = Rle8Rgb32Colours(palette_.planes());
    tiles_.resize(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        Tile &t = tiles_[i];
        t.data = Rle8Bytes(tiles[i]);
        t.size = std::max(Rle8Size(tiles[i]), 0);
        // A tile too short for a header keeps its place, so the picture numbers after it do not
        // shift.
        if (t.size < 8)
            continue;
        // A tile of only its header draws nothing, but its size still counts in
        // the buildings' depth keys.
        t.width = le16(t.data);
        t.height = le16(t.data + 2);
        t.xoff = le16(t.data + 4);
        t.yoff = le16(t.data + 6);
        t.drawable = t.size > 8 && t.height > 0;
        if (!t.drawable)
            continue;
        TTileReach box = rle8Extent(t.data, t.size);
        if (!box.empty()) {
            // The box was measured from the picture's corner; subtracting the offsets makes it
            // relative to the anchor. With an offset of 18, columns 0 to 36 become -18 to 18.
            box.left -= t.xoff;
            box.right -= t.xoff;
            box.top -= t.yoff;
            box.bottom -= t.yoff;
        }
        t.reach = box;
        grow(reach_, box);
    }
}

void TMapTiles::setContainer(const TImzFile &imz, TMapEditMode mode)
{
    setContainer(imz.imzFile, imz.isPNGready(), mode);
}

void TMapTiles::setContainer(const Timz &imz, bool decoded, TMapEditMode mode)
{
    clear();
    // RLEMode would send draw() down the archive path, which reads RLE8 data these tiles do not
    // have.
    mode_ = mode == RLEMode ? IMZMode : mode;
    setContainerTiles(imz, decoded);
}

void TMapTiles::setContainerTiles(const Timz &imz, bool decoded)
{
    // The smaller of the stored and the declared count is used, and a negative count gives no
    // tiles.
    const size_t n = std::min<size_t>(imz.imzPNG.size(), size_t(std::max(imz.PNGnum, 0)));
    tiles_.resize(n);
    auto runs = std::make_shared<Runs>();
    std::vector<uint32_t> &rowSpans = runs->rowSpans;
    std::vector<Span> &spans = runs->spans;
    // `rowSpans` holds a running total of spans with a leading 0, so row i of a tile owns the
    // spans from entry firstRow + i up to the next entry. If the first tile has rows of 2 and 1
    // spans, the entries are 0, 2, 3 and the next tile's firstRow is 2.
    rowSpans.push_back(0);
    for (size_t i = 0; i < n; ++i) {
        Tile &t = tiles_[i];
        const TimzPng &png = imz.imzPNG[i];
        t.xoff = png.x;
        t.yoff = png.y;
        t.firstRow = uint32_t(rowSpans.size() - 1);
        // A picture that is not decoded keeps its number and offsets but is never drawn.
        if (!decoded || png.frame < 1 || png.PNG.empty())
            continue;
        const TPNGbuf &f = png.PNG[0];
        // A cache entry whose rows fall short of its size (or that is too large for
        // the reach arithmetic) is treated as not decoded.
        if (f.empty() || f.width > 32767 || f.height > 32767 ||
            f.data.size() < size_t(f.width) * size_t(f.height) * 4)
            continue;
        // Only the first frame is used, and it is pointed at, not copied.
        t.frame = &f;
        t.width = int16_t(f.width);
        t.height = int16_t(f.height);
        t.drawable = true;
        TTileReach box;
        bool any = false;
        for (int r = 0; r < f.height; ++r) {
            // The opacity is the fourth byte of each pixel.
            const uint8_t *a = f.row(r) + 3;
            int c = 0;
            while (c < f.width) {
                if (a[4 * c] == 0) {
                    ++c;
                    continue;
                }
                // A span is a run of pixels that are all fully opaque or all partly so;
                // transparent ones belong to none. Opacities 0, 255, 255, 128, 0 give an opaque
                // span of 2 at column 1 and a blended one of 1 at column 3. Opaque spans can then
                // be drawn without mixing.
                const bool opaque = a[4 * c] == 255;
                int e = c + 1;
                while (e < f.width && a[4 * e] != 0 && (a[4 * e] == 255) == opaque)
                    ++e;
                spans.push_back(Span{uint16_t(c), uint16_t(e - c), opaque});
                const TTileReach run{c - t.xoff, r - t.yoff, e - t.xoff, r + 1 - t.yoff};
                if (!any)
                    box = run;
                else
                    grow(box, run);
                any = true;
                c = e;
            }
            // Rows without a span add an entry as well; the lookup by firstRow depends on one
            // entry per row.
            rowSpans.push_back(uint32_t(spans.size()));
        }
        t.reach = box;
        grow(reach_, box);
    }
    runs_ = std::move(runs);
}

// Searches the nearest palette entry ahead of time for 5 bits per channel, 32 * 32 * 32 = 32768
// colours, so that drawing a pixel costs one lookup. The palette itself is kept too, as blending
// must know the colour behind an index.
void TMapTiles::setIndexedPalette(TPalettePlanes palette)
{
    auto ix = std::make_shared<Indexed>();
    for (int i = 0; i < 256; ++i) {
        ix->rgb[size_t(3 * i)] = palette.r[i];
        ix->rgb[size_t(3 * i + 1)] = palette.g[i];
        ix->rgb[size_t(3 * i + 2)] = palette.b[i];
    }
    ix->nearest.resize(32768);
    // Each level stands for its 8-bit expansion (v << 3 | v >> 2), so the
    // table's ends are exact black and white.
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b)
                ix->nearest[size_t((r << 10) | (g << 5) | b)] =
                    NearestPaletteIndex(palette, uint8_t(r << 3 | r >> 2), uint8_t(g << 3 | g >> 2),
                                        uint8_t(b << 3 | b >> 2));
    indexed_ = std::move(ix);
}

uint8_t TMapTiles::indexedEntry(uint8_t r, uint8_t g, uint8_t b) const
{
    if (!indexed_)
        return 0;
    // The low three bits of each channel are dropped: 200 becomes level 25, and 200 to 207 share
    // one entry.
    return indexed_->nearest[(size_t(r >> 3) << 10) | (size_t(g >> 3) << 5) | size_t(b >> 3)];
}

// Gives the recorded size even of a tile that cannot be drawn, which the building depth keys rely
// on.
QSize TMapTiles::pictureSize(int p) const
{
    if (p < 0 || p >= count())
        return QSize(0, 0);
    const Tile &t = tiles_[size_t(p)];
    return QSize(t.width, t.height);
}

TTileReach TMapTiles::reachOf(int p) const
{
    return drawable(p) ? tiles_[size_t(p)].reach : TTileReach{};
}

QPoint TMapTiles::offsetOf(int p) const
{
    if (p < 0 || p >= count())
        return QPoint(0, 0);
    const Tile &t = tiles_[size_t(p)];
    return QPoint(t.xoff, t.yoff);
}

// ---- One tile ----

void DrawMapTile(const TMapTiles &tiles, const TMapSurface &target, const QRect &clipRect, int p, int x,
                 int y)
{
    if (target.isNull())
        return;
    // draw() relies on a clip that lies inside the target, so the cut is made here.
    const Box clip = boxOf(clipRect.intersected(target.rect()));
    if (!clip.empty())
        tiles.draw(target, clip.l, clip.t, clip.r, clip.b, p, x, y);
}

// (x, y) is the anchor, not the corner. The right and bottom clip edges are exclusive, and callers
// must keep the clip within the target.
void TMapTiles::draw(const TMapSurface &target, int cl, int ct, int cr, int cb, int p, int x, int y) const
{
    if (!drawable(p))
        return;
    const Tile &t = tiles_[size_t(p)];
    const Box clip{cl, ct, cr, cb};
    if (t.reach.empty())
        return;
    // The box the tile really covers; nothing of it reaches the clip otherwise.
    const int64_t rl = int64_t(x) + t.reach.left, rr = int64_t(x) + t.reach.right;
    const int64_t rt = int64_t(y) + t.reach.top, rb = int64_t(y) + t.reach.bottom;
    // The test uses the covered box rather than the stated size, which a damaged picture can
    // exceed.
    if (rr <= clip.l || rl >= clip.r || rb <= clip.t || rt >= clip.b)
        return;
    const int bpp = target.bytesPerPixel;

    if (mode_ == RLEMode) {
        // The header test of the map blitter, against the whole target.
        const int64_t left = int64_t(x) - t.xoff, top = int64_t(y) - t.yoff;
        // Testing against the whole target instead of the clip makes a tile pass or fail alike in
        // every band it is drawn for.
        if (left > target.width || left + t.width < 0 || top > target.height || top + t.height < 0)
            return;
        const int cw = clip.r - clip.l, ch = clip.b - clip.t;
        // The RLE8 drawers get the clip as if it were the whole picture, so the anchor is shifted
        // by the clip's corner: with a clip from row 64, y = 70 becomes 6.
        uint8_t *origin = target.row(clip.t) + qsizetype(clip.l) * bpp;
        constexpr TRle8Rules rules{false, true};
        const int dx = clampInt(int64_t(x) - clip.l), dy = clampInt(int64_t(y) - clip.t);
        if (bpp == 1)
            Rle8DrawIndexed(t.data, t.size, origin, target.bytesPerLine, cw, ch, dx, dy, true, rules);
        else if (bpp == 4)
            Rle8DrawRgb32(t.data, t.size, reinterpret_cast<uint32_t *>(origin), target.bytesPerLine, cw, ch,
                          dx, dy, true, colours_, rules);
        else if (bpp == 3)
            Rle8DrawBgr24(t.data, t.size, origin, target.bytesPerLine, cw, ch, dx, dy, true,
                          palette_.planes(), rules);
        return;
    }

    // An 8-bit target cannot take these pixels without the palette tables, so nothing is drawn.
    if (t.frame == nullptr || (bpp == 1 && !indexed_))
        return;
    const TPNGbuf &f = *t.frame;
    const Indexed *ix = indexed_.get();
    const Runs &runs = *runs_;
    const int left = int(int64_t(x) - t.xoff), top = int(int64_t(y) - t.yoff);
    // Only the rows inside the clip are walked: a 100-row picture with its top at -10 and a clip
    // of rows 0 to 31 uses source rows 10 to 41.
    const int i0 = std::max(0, clip.t - top), i1 = std::min(f.height, clip.b - top);
    for (int i = i0; i < i1; ++i) {
        const uint32_t s0 = runs.rowSpans[t.firstRow + uint32_t(i)];
        const uint32_t s1 = runs.rowSpans[t.firstRow + uint32_t(i) + 1];
        if (s0 == s1)
            continue;
        const uint8_t *srow = f.row(i);
        uint8_t *drow = target.row(top + i);
        for (uint32_t s = s0; s < s1; ++s) {
            const Span &sp = runs.spans[s];
            int c0 = left + sp.col, c1 = c0 + sp.len;
            // A span of 10 at column 2 with `left` -5 would start at -3; clipped at 0 it begins
            // with source column 5 and fills target columns 0 to 6.
            const int j = std::max(c0, clip.l) - left; // first source column drawn
            c0 = std::max(c0, clip.l);
            c1 = std::min(c1, clip.r);
            if (c0 >= c1)
                continue;
            const int n = c1 - c0;
            const uint8_t *src = srow + size_t(j) * 4;
            if (bpp == 1) {
                uint8_t *dst = drow + c0;
                for (int k = 0; k < n; ++k) {
                    const uint8_t *s4 = src + 4 * k; // B, G, R, A
                    uint8_t px[3] = {s4[0], s4[1], s4[2]};
                    if (!sp.opaque) {
                        // A translucent pixel is mixed with the colour its present index stands
                        // for, and the result is turned back into an index.
                        const uint8_t *e = ix->rgb.data() + 3 * dst[k]; // R, G, B
                        const uint8_t under[3] = {e[2], e[1], e[0]};
                        std::memcpy(px, under, 3);
                        blendPixel(px, s4, s4[3]);
                    }
                    dst[k] = ix->nearest[(size_t(px[2] >> 3) << 10) | (size_t(px[1] >> 3) << 5) |
                                         size_t(px[0] >> 3)];
                }
            } else if (bpp == 4) {
                uint8_t *dst = drow + size_t(c0) * 4;
                if (sp.opaque) {
                    // The copy takes the opacity byte along, whereas blending leaves the target's
                    // fourth byte unchanged.
                    std::memcpy(dst, src, size_t(n) * 4);
                } else {
                    for (int k = 0; k < n; ++k)
                        blendPixel(dst + 4 * k, src + 4 * k, src[4 * k + 3]);
                }
            } else {
                uint8_t *dst = drow + size_t(c0) * 3;
                if (sp.opaque) {
                    for (int k = 0; k < n; ++k) {
                        dst[3 * k] = src[4 * k];
                        dst[3 * k + 1] = src[4 * k + 1];
                        dst[3 * k + 2] = src[4 * k + 2];
                    }
                } else {
                    for (int k = 0; k < n; ++k)
                        blendPixel(dst + 3 * k, src + 4 * k, src[4 * k + 3]);
                }
            }
        }
    }
}

void DrawMapTile(const TMapTiles &tiles, QImage &bitmap, int p, int x, int y)
{
    const TMapSurface s = MapSurfaceOf(bitmap);
    DrawMapTile(tiles, s, s.rect(), p, x, y);
}

// ---- Regions ----

bool DrawMapRegion(const Tmap &map, const TMapTiles &tiles, const TMapSurface &target, const QRect &exposed,
                   QPoint origin, const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers,
                   TCellOrder order, const bool *stop)
{
    if (target.isNull())
        return true;
    Region g;
    // With nothing to draw, the result still tells whether the caller asked to stop.
    if (!makeRegion(map, tiles, exposed, target.rect(), origin, metrics, layers, g))
        return !(stop && *stop);
    return forEachRegionCell(map, g, order, [&](int x, int y) {
        // The flag is read once per cell, so a stopped drawing never leaves a cell with only some
        // of its layers.
        if (stop && *stop)
            return false;
        const int ax = g.ox + (x - y) * g.hw;
        const int ay = g.oy + (x + y) * g.hh;
        for (const TMapLayerDraw &d : g.layers) {
            int value = map.cell(d.layer, x, y);
            if (d.lookup) {
                // With a table the cell value is an index; one outside the table skips this entry
                // only, not the cell.
                if (value < 0 || value >= d.lookupCount)
                    continue;
                value = d.lookup[value];
            }
            const int p = MapPicture(value);
            // The tests differ near zero, where values -1 to 1 all give picture 0: value 1 passes
            // PositiveValue but not PositivePicture, and -1 fails NonNegativeValue although its
            // picture is 0.
            if ((d.test == TCellTest::PositivePicture && p <= 0) ||
                (d.test == TCellTest::PositiveValue && value <= 0) ||
                (d.test == TCellTest::NonNegativeValue && value < 0))
                continue;
            // The altitude is used as it stands, in pixels and not halved, and a positive one
            // moves the tile up.
            const int raise = d.raiseLayer >= 0 ? map.cell(d.raiseLayer, x, y) : 0;
            tiles.draw(target, g.clip.l, g.clip.t, g.clip.r, g.clip.b, p, ax, ay - raise);
        }
        return true;
    });
}

std::vector<QPoint> MapRegionCells(const Tmap &map, const TMapTiles &tiles, const QRect &exposed,
                                   QPoint origin, const TTileMetrics &metrics,
                                   std::span<const TMapLayerDraw> layers, TCellOrder order)
{
    std::vector<QPoint> cells;
    Region g;
    // Starting at half the minimum keeps the far edge, about 2^30, within an int, so in practice
    // only `exposed` limits the cells.
    const QRect everywhere(std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::min() / 2,
                           std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    if (!makeRegion(map, tiles, exposed, everywhere, origin, metrics, layers, g))
        return cells;
    forEachRegionCell(map, g, order, [&](int x, int y) {
        cells.emplace_back(x, y);
        return true;
    });
    return cells;
}

std::vector<TMapLayerDraw> WarMapLayers(const Tmap &map)
{
    std::vector<TMapLayerDraw> layers;
    // The lowest layer draws picture 0 too, as ground; on the layers above, 0 means an empty cell.
    for (int k = 0; k < map.layernum; ++k)
        layers.push_back(TMapLayerDraw{k, k == 0 ? TCellTest::AnyPicture : TCellTest::PositivePicture});
    return layers;
}

bool DrawWarMap(const Tmap &map, const TMapSurface &target, const TMapTiles &tiles,
                const TTileMetrics &metrics, const QRect &exposed, uint32_t black, const bool *redraw)
{
    if (target.isNull())
        return true;
    // The fill comes first, so a drawing stopped by `redraw` leaves black where its cells are
    // still undrawn.
    FillMapSurface(target, exposed, black);
    const std::vector<TMapLayerDraw> layers = WarMapLayers(map);
    return DrawMapRegion(map, tiles, target, exposed, EditorViewOrigin(target.width, target.height, metrics),
                         metrics, layers, TCellOrder::Shells, redraw);
}

// ---- Picture files ----

void newkeyedbmp(QImage &bitmap, int width, int height, bool keyed)
{
    bitmap = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_BGR888);
    // A width or height of 0 gives a null image, which is returned unfilled.
    if (!bitmap.isNull())
        bitmap.fill(colorFromTColor(keyed ? transcolor : 0));
}

SaveResult savekeyedpng(const QImage &bitmap, const QString &fileName)
{
    const QByteArray bytes = EncodePngImage(KeyColourToAlpha(bitmap, transcolor));
    // A failed encoding is reported before anything is written, so an existing file keeps its
    // contents.
    if (bytes.isEmpty()) {
        SaveResult r;
        r.error =
            QStringLiteral("无法写入文件 %1：图片无法编码为PNG").arg(QDir::toNativeSeparators(fileName));
        return r;
    }
    return SafeWriteFile(fileName, bytes);
}

void swapbmpcolor(QImage &bitmap, uint32_t from, uint32_t to)
{
    TMapSurface s = MapSurfaceOf(bitmap);
    // 8-bit images are left alone, as their bytes are indices. In 32-bit ones the fourth byte is
    // neither compared nor changed.
    if (s.isNull() || s.bytesPerPixel < 3)
        return;
    // TColor keeps red in the low byte; the pixels hold B, G, R.
    const uint8_t fb = uint8_t(from >> 16), fg = uint8_t(from >> 8), fr = uint8_t(from);
    const uint8_t tb = uint8_t(to >> 16), tg = uint8_t(to >> 8), tr = uint8_t(to);
    for (int y = 0; y < s.height; ++y) {
        uint8_t *p = s.row(y);
        for (int x = 0; x < s.width; ++x, p += s.bytesPerPixel) {
            if (p[0] == fb && p[1] == fg && p[2] == fr) {
                p[0] = tb;
                p[1] = tg;
                p[2] = tr;
            }
        }
    }
}

QImage DrawMapPicture(const Tmap &map, const TMapTiles &tiles, const TTileMetrics &metrics,
                      std::span<const TMapLayerDraw> layers, bool keyed, bool layersOuter)
{
    QImage canvas;
    const QSize size = MapCanvasSize(map.x, map.y, metrics);
    newkeyedbmp(canvas, size.width(), size.height(), keyed);
    const TMapSurface s = MapSurfaceOf(canvas);
    const QPoint origin = MapCanvasOrigin(map.x, map.y, metrics);
    if (!layersOuter) {
        DrawMapRegion(map, tiles, s, s.rect(), origin, metrics, layers, TCellOrder::ColumnsThenRows);
        return canvas;
    }
    // Each layer is drawn over the whole map before the next, so a tall tile of an early layer
    // cannot cover a later layer's tile in a neighbouring cell, as it can when the layers are
    // drawn cell by cell.
    for (const TMapLayerDraw &d : layers)
        DrawMapRegion(map, tiles, s, s.rect(), origin, metrics, std::span(&d, 1),
                      TCellOrder::ColumnsThenRows);
    return canvas;
}
