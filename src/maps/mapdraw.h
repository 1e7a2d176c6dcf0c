// The tile drawing of every map window, preview and export. A TMapTiles is
// prepared once per tile set (an RLE8 archive, or an IMZ container whose frames
// are decoded); it knows each tile's reach around its anchor and, for IMZ
// frames, the runs of opaque and half-transparent pixels of every row, so a
// tile is drawn with one block move per opaque run. DrawMapRegion draws the
// cells of a map in painter order, but only those whose tiles can reach the
// exposed rectangle, and writes only inside it: drawing a map region by region
// gives the same pixels as drawing it whole.
#pragma once

#include "maps/isometric.h"
#include "maps/mapdata.h"
#include "maps/mapsurface.h"
#include "pictures/archive.h"
#include "pictures/imzfile.h"
#include "pictures/palette.h"
#include "pictures/rle8.h"
#include "platform/safewrite.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The box a tile's pixels can cover, relative to its anchor: columns
// anchor + left .. anchor + right - 1, rows anchor + top .. anchor + bottom - 1.
struct TTileReach {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// One tile set as the drawing sees it. It borrows the tiles: the archive's items
// or the container (with its decode cache) must stay unchanged while the set is
// used, and the set is prepared again after every read or decode.
class TMapTiles {
  public:
    TMapTiles() = default;

    void clear();
    // RLE8 tiles; `palette` colours them on 24-bit and 32-bit targets.
    void setArchive(const std::vector<Tgrppic> &tiles, TPalettePlanes palette = GamePalettePlanes());
    // The pictures of a container; only frame 0 of each is drawn, from the decode
    // cache, so nothing is drawn before ReadAllPNG. `mode` is IMZMode or PNGMode.
    void setContainer(const TImzFile &imz, TMapEditMode mode = IMZMode);
    void setContainer(const Timz &imz, bool decoded, TMapEditMode mode = IMZMode);

    TMapEditMode mode() const { return mode_; }
    int count() const { return int(tiles_.size()); }
    // Picture p exists and has something to draw (an RLE8 tile of more than 8 bytes,
    // a picture whose frame 0 is decoded).
    bool drawable(int p) const { return p >= 0 && p < count() && tiles_[size_t(p)].drawable; }
    // The size the depth keys of buildings use: an RLE8 tile's header width and
    // height (also of a tile that draws nothing: only its 8 header bytes, or a
    // height of 0 or less), an IMZ picture's decoded frame 0; 0 x 0 for anything else.
    QSize pictureSize(int p) const;
    // The reach of one tile, and of all of them together.
    TTileReach reachOf(int p) const;
    // The offset point inside picture p (0, 0 for a number without a tile):
    // drawing anchored there puts the picture's top-left corner on (0, 0).
    QPoint offsetOf(int p) const;
    const TTileReach &reach() const { return reach_; }

    // Container pictures on 1-byte targets (the 8-bit canvas of the main-map
    // export): each pixel becomes the palette entry nearest to its colour, a
    // half-transparent one after blending over the colour of the entry beneath,
    // looked up in a table of 32 levels a channel made here once. Without it
    // container pictures draw nothing on 1-byte targets.
    void setIndexedPalette(TPalettePlanes palette);
    // The entry a colour gets through that table (0 when none was made).
    uint8_t indexedEntry(uint8_t r, uint8_t g, uint8_t b) const;

    // DrawMapTile with the clip already cut to the target, as an exclusive box
    // (columns left .. right - 1, rows top .. bottom - 1): the per-cell form.
    void draw(const TMapSurface &target, int left, int top, int right, int bottom, int p, int x, int y) const;

  private:
    struct Tile {
        bool drawable = false;
        int16_t width = 0, height = 0; // header (RLE8) or frame size (IMZ)
        int16_t xoff = 0, yoff = 0;    // offset point inside the picture
        TTileReach reach;
        const uint8_t *data = nullptr; // RLE8 bytes
        int size = 0;
        const TPNGbuf *frame = nullptr; // IMZ frame 0
        uint32_t firstRow = 0;          // index into Runs::rowSpans (height + 1 entries)
    };
    // A run of one row: frames are at most 32767 wide, so a run fits in four bytes.
    struct Span {
        uint16_t col = 0;
        uint16_t len : 15 = 0;
        uint16_t opaque : 1 = 0;
    };

    void setContainerTiles(const Timz &imz, bool decoded);

    TMapEditMode mode_ = RLEMode;
    std::vector<Tile> tiles_;
    // The runs of every container picture, made once and shared by the copies
    // of the set (the export draws with a copy of the window's set).
    struct Runs {
        std::vector<uint32_t> rowSpans; // per tile and row: index of its first span
        std::vector<Span> spans;
    };
    std::shared_ptr<const Runs> runs_;
    TPalette palette_;
    TRle8Colours colours_{};
    struct Indexed {
        std::vector<uint8_t> nearest;  // 32768 entries: (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
        std::array<uint8_t, 768> rgb{}; // the palette's colours, entry by entry
    };
    std::shared_ptr<const Indexed> indexed_;
    TTileReach reach_;
};

// Draws tile p with its offset point on (x, y) into the target, writing only
// inside `clip` (clipped to the target). Which tiles draw, and which parts, never
// depends on the clip: an RLE8 tile is skipped when its header box lies outside
// the whole target (x > W, x + w < 0, y > H, y + h < 0), as a whole-view drawing
// skips it. RLE8 tiles draw as palette indices on 1-byte targets and in the
// palette's colours on 3- and 4-byte ones; IMZ pictures blend on 3- and 4-byte
// targets: at alpha 255 all bytes are copied, else each of B, G, R becomes
// (source x a + target x (255 - a)) div 255 and the fourth byte is kept. IMZ
// pictures draw on 1-byte targets only through setIndexedPalette (the same
// blend over the entry's colour, then the nearest entry). Numbers without a
// tile draw nothing.
void DrawMapTile(const TMapTiles &tiles, const TMapSurface &target, const QRect &clip, int p, int x, int y);
inline void DrawMapTile(const TMapTiles &tiles, const TMapSurface &target, int p, int x, int y)
{
    DrawMapTile(tiles, target, target.rect(), p, x, y);
}
// The same on a QImage (ghosts, previews, picture files).
void DrawMapTile(const TMapTiles &tiles, QImage &bitmap, int p, int x, int y);

// Which values of a layer are drawn.
enum class TCellTest : uint8_t {
    AnyPicture,      // every value; picture value div 2, drawn when that tile exists (ground)
    PositivePicture, // only when value div 2 > 0 (buildings, surfaces, skies)
    PositiveValue,   // only when value > 0, picture value div 2 (scene event pictures)
    NonNegativeValue, // only when value >= 0, picture value div 2 (the ground of module previews)
};

// One layer drawn at each cell. With `raiseLayer`, the value of that layer at the
// cell is subtracted from the anchor's y (an altitude). With `lookup`, the cell's
// value e chooses lookup[e] (0 <= e < lookupCount; other cells draw nothing) and
// the test and the picture apply to that value (scene events and their pictures).
struct TMapLayerDraw {
    int layer = 0;
    TCellTest test = TCellTest::AnyPicture;
    int raiseLayer = -1;
    const int16_t *lookup = nullptr;
    int lookupCount = 0;
};

// The orders in which cells are drawn; later cells cover earlier ones.
enum class TCellOrder : uint8_t {
    Shells,            // the L-shaped shells (ForEachShellCell): the map views
    ColumnsThenRows,   // x = 0 .. X - 1 outer, y = 0 .. Y - 1 inner: map pictures, previews
    ShellsInterleaved, // for j, for k = j ..: (k, j), then (j, k) when k > j: the main-map export
};

// Draws the cells of `map` whose tiles can reach `exposed` into the target, in
// `order`, each cell's layers in the order given, with cell (x, y) anchored at
// origin + ((x - y) * tilehalfw, (x + y) * tilehalfh). Only pixels inside
// `exposed` (clipped to the target) change; nothing is filled first. `stop` is
// tested before each cell: once it is set the drawing ends and the result is
// false. A map whose layers do not hold their stated rows and columns, or a layer
// number the map does not have, draws nothing of that layer.
bool DrawMapRegion(const Tmap &map, const TMapTiles &tiles, const TMapSurface &target, const QRect &exposed,
                   QPoint origin, const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers,
                   TCellOrder order = TCellOrder::Shells, const bool *stop = nullptr);

// The cells (in painter order) that DrawMapRegion would visit: for tests and for
// windows that add labels per cell.
std::vector<QPoint> MapRegionCells(const Tmap &map, const TMapTiles &tiles, const QRect &exposed,
                                   QPoint origin, const TTileMetrics &metrics,
                                   std::span<const TMapLayerDraw> layers,
                                   TCellOrder order = TCellOrder::Shells);

// The battle map's layers as its view draws them: layer 0 whatever its value,
// every further layer below layernum when its picture is above 0.
std::vector<TMapLayerDraw> WarMapLayers(const Tmap &map);

// `DrawWarMap`: one battle map into the exposed part of the battle-map view.
// The exposed rectangle is filled with `black` (BlackIndex of the palette on an
// 8-bit view, 0xFF000000 on an RGB32 view, 0 in a TScenePNGbuf), the origin is
// EditorViewOrigin of the whole target's size, and the cells follow in shell
// order with WarMapLayers. A set `redraw` flag stops the drawing (result false);
// the pending request repaints on the next tick.
bool DrawWarMap(const Tmap &map, const TMapSurface &target, const TMapTiles &tiles,
                const TTileMetrics &metrics, const QRect &exposed, uint32_t black,
                const bool *redraw = nullptr);

// ---- Picture files ----

// `newkeyedbmp`: the bitmap becomes a 24-bit (BGR888) picture of width x height,
// filled with transcolor when keyed, else black.
void newkeyedbmp(QImage &bitmap, int width, int height, bool keyed);
// `savekeyedpng`: writes the 24-bit picture as a PNG file with an alpha channel,
// 0 where a pixel equals transcolor and 255 elsewhere, through the safe writer.
SaveResult savekeyedpng(const QImage &bitmap, const QString &fileName);
// `swapbmpcolor`: every pixel of colour `from` (a TColor, red in the low byte)
// becomes `to`; for 24-bit and 32-bit pictures.
void swapbmpcolor(QImage &bitmap, uint32_t from, uint32_t to);

// The map picture of a map or block: a canvas of MapCanvasSize from newkeyedbmp,
// the cells visited columns outer, rows inner, anchored at MapCanvasOrigin; each
// cell's layers in turn, or with `layersOuter` each layer over all cells before
// the next (the module previews). The tiles are drawn in the palette's colours
// (RLE8) or blended (IMZ).
QImage DrawMapPicture(const Tmap &map, const TMapTiles &tiles, const TTileMetrics &metrics,
                      std::span<const TMapLayerDraw> layers, bool keyed, bool layersOuter = false);
