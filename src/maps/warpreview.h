// The battle-data editor's map preview: the shown battle's map drawn once at
// tile scale 1 into a bitmap of the whole 64 x 64 map (2304 x 1152), stretched
// into a square image of 128 x s pixels (s the preview scale, 1 .. 20), and
// the units of the battle marked on a copy of it with small diamonds; the
// point-to-cell rule of the preview, which unit stands on a cell, which unit a
// list row picks, and where a click moves the picked unit. Everything works on
// plain images and battle records, so it runs and is measured headless.
#pragma once

#include "core/wfile.h"
#include "maps/mapdraw.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

// The whole battle map at tile scale 1, and the cells of a battle map.
constexpr QSize WarMapBitmapSize(2304, 1152);
constexpr int WarMapCells = 64;

// The preview scale is 1 .. 20; the image is 128 x s pixels square.
constexpr int ClampWarPreviewScale(int s)
{
    return s < 1 ? 1 : (s > 20 ? 20 : s);
}
constexpr int WarPreviewSide(int s)
{
    return 128 * ClampWarPreviewScale(s);
}

// Marker colours (as an RGB32 image holds them).
constexpr QRgb WarEnemyMarker = 0xFF0000FF;    // blue
constexpr QRgb WarFriendMarker = 0xFFFF0000;   // red
constexpr QRgb WarSelectedMarker = 0xFFFFFF00; // yellow

// The point a unit on cell (x, y) is marked at: with cx = width div 2 and
// cy = height div 2 - 62 s, (cx + s (x - y), cy + s (x + y)); the bottom tip of
// its diamond.
QPoint WarMarkerPoint(QSize image, int s, int x, int y);
// The cell under an image point: (Round((X - cx + Y - cy + s) / 2s),
// Round((cx - X + Y - cy + s) / 2s)), halves to the even neighbour. The centre
// of a marker (s rows above its point) gives the marker's cell. The cell may
// lie outside the map.
QPoint WarCellAt(QSize image, int s, QPoint point);
inline bool WarCellInMap(QPoint cell)
{
    return cell.x() >= 0 && cell.x() < WarMapCells && cell.y() >= 0 && cell.y() < WarMapCells;
}

// `drawwarpoint`: the filled diamond of the pixels (x, y) with
// |x - px| + |y - (py - s)| <= s, bottom tip (px, py), 2s + 1 pixels high and
// wide, clipped to the image (an RGB32 one).
void drawwarpoint(QImage &image, int s, int px, int py, QRgb colour);

// A picked unit: kind 1 a friendly slot, 2 an enemy slot, and its index.
enum TWarSide : int { WarNoSide = 0, WarFriendSide = 1, WarEnemySide = 2 };
struct TWarSelection {
    bool selected = false;
    int kind = WarNoSide;
    int index = 0;
    bool operator==(const TWarSelection &) const = default;
};
// The slot a selection names, nullptr when its list has no such slot.
const TWarpos *SelectedSlot(const TWarUnits &units, const TWarSelection &selection);

// `drawwarpos`: the clean preview copied into `image`, then a blue diamond for
// every enemy slot with a person, a red one for every friendly slot (only those
// with a person when the friends come from the alternative list), and the
// selected slot's in yellow on top.
void DrawWarMarkers(QImage &image, const QImage &clean, const TWarUnits &units, const TWarSelection &selection,
                    int s);

// The unit on a cell: the first friendly slot standing there (skipping empty
// slots of the alternative list), else the first enemy slot with a person. With
// `skip`, finding that unit counts as finding nothing on its side, and the
// enemies are still searched after it.
TWarSelection WarUnitAt(const TWarUnits &units, QPoint cell, const TWarSelection *skip = nullptr);

// The unit a list row picks (the row's label code, side and slot number, and
// the value it holds); not selected for rows that name no unit.
TWarSelection WarRowSelection(const TWselect &row, int64_t value, const TWarUnits &units);

// " 友军n" / " 敌军n" for the unit on the cell, empty for none.
QString WarUnitText(const TWarUnits &units, QPoint cell);
// "X=x,Y=y" followed by the unit text: the status line under the preview.
QString WarCellStatusText(const TWarUnits &units, QPoint cell);

// The coordinate rows of a unit take the cell: x into its side's x rows and y
// into its y rows of the unit's slot. True when a byte changed.
bool MoveWarUnit(TRdata &battle, const std::vector<TWselect> &rows, const TWarSelection &unit, QPoint cell);

// What a left click on a cell does with the current selection.
struct TWarClick {
    bool handled = false;       // false: a click outside the map with a unit selected changes nothing
    bool moved = false;         // the previously selected unit was moved to the cell
    bool changed = false;       // a byte of the battle changed
    TWarSelection selection;    // the selection afterwards
};
// No unit selected: the unit on the cell becomes the selection. A unit selected:
// outside 0 .. 63 nothing; another unit on the cell becomes the selection;
// otherwise the selected unit moves there and stays selected only with
// `keepSelection`.
TWarClick WarMapClick(TRdata &battle, const std::vector<TWselect> &rows, const TWarUnits &units,
                      const TWarSelection &current, QPoint cell, bool keepSelection);

// The preview's pictures: the map bitmap (8-bit with the game palette for RLE
// tiles, RGB32 otherwise), the stretched clean image and the shown image with
// the markers.
class TWarPreview {
  public:
    // Makes the map bitmap for the tile source and the image for scale s; both black.
    void Setup(TMapEditMode mode, int s, TPalettePlanes palette = GamePalettePlanes());
    // A new scale: the images become 128 s square (black until the next Stretch).
    void SetScale(int s);
    int scale() const { return scale_; }
    bool ready() const { return !map_.isNull(); }

    // `displaywareditmap`: map m of `maps` at tile scale 1, or black when the
    // set has no map m (below 0 too).
    void DrawMap(const Tmapstruct &maps, int m, const TMapTiles &tiles);
    // The map bitmap stretched over the whole clean image (nearest pixel).
    void Stretch();
    // The clean image with the markers into the shown image.
    void Mark(const TWarUnits &units, const TWarSelection &selection);

    const QImage &mapBitmap() const { return map_; }
    const QImage &clean() const { return clean_; }
    const QImage &image() const { return image_; }

  private:
    QImage map_, clean_, image_;
    QList<QRgb> colours_;
    uint32_t black_ = 0;
    int scale_ = 3;
};

// The stretch alone: `source` (8-bit with a colour table, or 32-bit) over the
// whole of `target` (RGB32), each target pixel taking the source pixel at
// (x W / w, y H / h).
void StretchWarMap(const QImage &source, QImage &target);
