// The archive viewer's grid without its window: the open list and the viewer
// state that other windows share, the fitted thumbnail size, the part ranges of
// a common archive, which picture stands in which cell for a scroll position,
// the hit test of the mouse, the thumbnail cache that decodes each picture once,
// the composition of one screen of the grid, and the drag format by which a
// picture number travels from the viewer (or the IMZ editor) to a map editor.
#pragma once

#include "head/records.h"
#include "pictures/archive.h"
#include "pictures/palette.h"
#include "pictures/rle8.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCache>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <vector>

class QMimeData;

// ---- The viewer's open list and shared state ----
// They outlive the window (the values stay while it is closed unless the window
// clears them). The grid settings (GrpPngEditMode, GrpListBackColor,
// GrpListTextColor) and the picture clipboard (grpclip, grpclipsize) are in
// head/globals.h.
extern std::vector<Tgrppic> grppics;   // the open archive, one entry per item
extern int32_t grpcount;               // entries of grppics
extern int32_t grpselected;            // picture taken by the last right click or drag; read on drop
extern int32_t grphover;               // picture under the mouse, -1 none
extern bool grpdirty;                  // the pixel editor saved an item: the grid must be drawn again
extern int32_t grpxoffset, grpyoffset; // offsets of the picture handed to the pixel editor
extern std::array<uint8_t, 256> grppalR, grppalG, grppalB; // the viewer's palette
extern int32_t grppalcount;                                // entries loaded into it

inline TPalettePlanes GrpPalettePlanes()
{
    return {grppalR.data(), grppalG.data(), grppalB.data()};
}
// Puts the variables above back to their initial values.
void ResetGrpListState();

// ---- Grid geometry ----
constexpr int GrpGridColumns = 10;
constexpr int GrpRowHeight = 100;
constexpr int GrpNumberStrip = 10; // the number stands in this strip above the picture
constexpr int GrpPictureHeight = GrpRowHeight - GrpNumberStrip;
// A picture whose header claims more pixels than this draws no thumbnail: a
// damaged 16-bit header would otherwise ask for gigabytes.
constexpr qint64 GrpMaxThumbnailSourcePixels = qint64(1) << 24;

// The size a width x height picture is drawn in a cell of cellWidth x areaHeight:
// its own size when it fits, else scaled to the cell's width or height, whichever
// binds first, the other side rounded half to even and at least 1. Empty for a
// picture or cell without area.
QSize GrpFitThumbnail(int width, int height, int cellWidth, int areaHeight = GrpPictureHeight);

// First and last picture of item `item` of the part list (0 "全部", k part k - 1
// of the section) for an archive of `count` pictures. The range never leaves the
// archive: last is at most count - 1 and first at least 0; a part that lies
// wholly outside gives an empty range (last < first). An item that the section
// does not have gives the whole archive.
struct TGrpRange {
    int32_t first = 0;
    int32_t last = -1;
    bool empty() const { return last < first; }
};
TGrpRange GrpPartRange(const TGRPlistSection &section, int item, int count);

// One cell of the grid: the picture number and where it stands.
struct TGrpCell {
    int32_t number = 0;
    int32_t column = 0;
    int32_t row = 0;
};

// The view state of the grid: the part shown, the scroll position, the size of
// the grid image. The scroll position is the row of the part shown in the top
// row; the top-left picture is always first + position * 10.
class TGrpGridState {
  public:
    // An empty list, nothing loaded: hover, drag and popup give no number.
    void Reset();
    // A newly read archive of `count` pictures, the whole of it, scrolled to the top.
    // `section` holds the parts of the common archive it is, if any.
    void Open(int count, const TGRPlistSection &section = {}, int commonIndex = -1);
    void SetViewSize(int width, int height);
    // A choice of the part list (0 "全部"); scrolls to the top of the part.
    void SelectPart(int item);
    // After pictures were inserted, deleted or appended: the same part again by the
    // same rule as SelectPart, the scroll position kept where it still exists.
    void ListChanged(int count);
    // Clamped to 0 .. ScrollMaximum().
    void SetScrollPosition(int position);

    bool loaded() const { return loaded_; }
    int32_t count() const { return count_; }
    int32_t first() const { return range_.first; }
    int32_t last() const { return range_.last; }
    int32_t top() const { return top_; }
    int32_t part() const { return part_; }
    int32_t commonIndex() const { return commonIndex_; }
    const TGRPlistSection &section() const { return section_; }
    int32_t scrollPosition() const { return position_; }
    int32_t cellWidth() const { return cellWidth_; }
    int32_t viewWidth() const { return width_; }
    int32_t viewHeight() const { return height_; }

    // max(last - first, 0) div 10.
    int32_t ScrollMaximum() const;
    // The cells from the top-left picture to the last of the part, ten to a row,
    // while a row's top lies inside the view. *rowsReached gets the row the walk
    // ended in (the row that did not fit, or the last row drawn).
    std::vector<TGrpCell> Layout(int *rowsReached = nullptr) const;
    // The scroll bar's page: rows reached - 1, at least 1.
    static int32_t LargeChange(int rowsReached) { return rowsReached - 1 < 1 ? 1 : rowsReached - 1; }
    // The picture under (x, y), -1 for none (nothing loaded, outside the ten columns,
    // past the part's last picture, or a view too narrow for ten columns);
    // *cellOrigin gets the top-left corner of its cell.
    int32_t HitTest(int x, int y, QPoint *cellOrigin = nullptr) const;

  private:
    void applyRange();

    bool loaded_ = false;
    int32_t count_ = 0;
    TGrpRange range_;
    int32_t top_ = -1;
    int32_t position_ = 0;
    int32_t part_ = 0;
    int32_t commonIndex_ = -1;
    TGRPlistSection section_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t cellWidth_ = 0;
};

// ---- Thumbnails ----

// An item as it is drawn in a cell of the given width: Format_ARGB32_Premultiplied
// at the fitted size, alpha 0 where the picture is transparent (RLE8 pixels that
// no segment covers, the alpha of a PNG). Null when the item draws no picture:
// fewer than 8 bytes, a PNG whose header size cannot be read or is not positive,
// a PNG the codec cannot decode, an RLE8 header without area, or a picture
// larger than GrpMaxThumbnailSourcePixels.
QImage GrpDecodeThumbnail(const Tgrppic &item, int cellWidth, const TRle8Colours &colours);

// Thumbnails decoded once and kept until the item, the palette or the cell width
// changes. The cache is held within a byte budget so that a long scroll over a
// large archive does not keep every picture; what falls out is decoded again
// when it comes back into view. An item is recognised by its bytes' address and
// size, so an item replaced in the list is decoded afresh; commands that change
// bytes in place call Invalidate.
class TGrpThumbnails {
  public:
    static constexpr qsizetype DefaultBudgetBytes = qsizetype(128) << 20;
    explicit TGrpThumbnails(qsizetype budgetBytes = DefaultBudgetBytes);

    void SetCellWidth(int cellWidth);        // clears the cache when it changes
    void SetPalette(TPalettePlanes palette); // clears the cache
    void Clear();
    void Invalidate(int number);
    QImage Thumbnail(int number, const Tgrppic &item);

    int32_t cellWidth() const { return cellWidth_; }
    // Pictures decoded since the cache was made (tests and benchmarks read it).
    qint64 decodeCount() const { return decodes_; }

  private:
    struct Entry {
        QImage image;
        const char *bytes = nullptr;
        int32_t size = 0;
    };
    QCache<int, Entry> cache_;
    TRle8Colours colours_{};
    int32_t cellWidth_ = 0;
    qint64 decodes_ = 0;
};

// Draws one screen of the grid into `grid` (its size is the view): the
// background, each cell's thumbnail at (column * cell width, row * 100 + 10) and
// its number at the cell's top-left corner. Returns the rows reached (see
// TGrpGridState::Layout). With nothing to show the grid is only filled.
int GrpComposeGrid(QImage &grid, const TGrpGridState &state, const std::vector<Tgrppic> &items,
                   TGrpThumbnails &thumbnails, uint32_t backColour, uint32_t textColour, const QFont &font);

// The font of the numbers: "宋体", size 10.
QFont GrpNumberFont();

// ---- Dragging a picture number to another window ----
// MIME type PictureDragMimeType; the data is ASCII text "<source>:<number>", the
// source "grp" (archive viewer) or "imz" (IMZ editor) and the picture number in
// decimal without sign or leading zeros, for example "grp:17". A drop target
// decodes it with DecodePictureDrag and refuses anything else. The viewer also
// sets grpselected to the number when the drag starts.
inline constexpr char PictureDragMimeType[] = "application/x-tarnix-picture";
enum class TPictureDragSource { GrpViewer, ImzEditor };
QByteArray EncodePictureDrag(TPictureDragSource source, int number);
bool DecodePictureDrag(QByteArrayView data, TPictureDragSource &source, int &number);
// New mime data holding the picture drag (the caller owns it, or QDrag takes it).
QMimeData *NewPictureDragMimeData(TPictureDragSource source, int number);
// True with the source and number when the mime data holds a picture drag.
bool ReadPictureDrag(const QMimeData *mime, TPictureDragSource &source, int &number);
