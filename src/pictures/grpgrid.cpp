/*
 * Turns an archive's picture list into one painted screen of cells and back from a mouse point to
 * a picture number. A part choice gives a range of pictures, the scroll position then gives the
 * top-left picture, and Layout lists the cells that GrpComposeGrid paints; HitTest runs the same
 * arithmetic in reverse. Thumbnails go through a cache that falls back on GrpDecodeThumbnail. The
 * state needs both a loaded list and a view size before a cell can be hit, and these two may be
 * set in either order. The drag functions at the end turn a picture number into text and check it
 * strictly on the way back.
 */
#include "pictures/grpgrid.h"

#include "head/rdata.h"

#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

std::vector<Tgrppic> grppics;
int32_t grpcount = 0;
int32_t grpselected = 0;
int32_t grphover = -1;
bool grpdirty = false;
int32_t grpxoffset = 0;
int32_t grpyoffset = 0;
std::array<uint8_t, 256> grppalR{}, grppalG{}, grppalB{};
int32_t grppalcount = 0;

void ResetGrpListState()
{
    grppics.clear();
    grpcount = 0;
    grpselected = 0;
    grphover = -1;
    grpdirty = false;
    grpxoffset = 0;
    grpyoffset = 0;
    grppalR.fill(0);
    grppalG.fill(0);
    grppalB.fill(0);
    grppalcount = 0;
}

// A picture that fits is never enlarged. Otherwise the larger of the two ratios decides: 200 x 180
// in a cell of 80 x 90 gives 2.5 and 2, so the width binds and the height becomes 180 / 2.5 = 72.
QSize GrpFitThumbnail(int width, int height, int cellWidth, int areaHeight)
{
    if (width < 1 || height < 1 || cellWidth < 1 || areaHeight < 1)
        return {};
    if (width <= cellWidth && height <= areaHeight)
        return {width, height};
    const double sx = double(width) / double(cellWidth);
    const double sy = double(height) / double(areaHeight);
    // Delphi's Round: halves go to the even neighbour, as nearbyint does by default.
    if (sx > sy) {
        // A very flat picture would round to height 0 and vanish: 1000 x 3 at width 80 gives 0.24,
        // which is raised to 1.
        const double h = std::nearbyint(double(height) / sx);
        return {cellWidth, h <= 1 ? 1 : int(h)};
    }
    const double w = std::nearbyint(double(width) / sy);
    return {w <= 1 ? 1 : int(w), areaHeight};
}

// The section's arrays count from 0 while item 0 stands for the whole archive, hence item - 1. The
// end number is exclusive: begin 10 and end 20 give pictures 10 to 19, and an end of -2 runs to
// the archive's last picture.
TGrpRange GrpPartRange(const TGRPlistSection &section, int item, int count)
{
    const int32_t lastPicture = std::max(count, 0) - 1;
    // For item 0 this wraps to a huge index, which is harmless because item < 1 is tested before k
    // is used.
    const size_t k = size_t(item) - 1;
    if (item < 1 || k >= size_t(section.beginnum.size()) || k >= size_t(section.endnum.size()))
        return {0, lastPicture};
    // A part from an older or foreign configuration may name pictures the archive
    // does not have; it is cut to the archive so that no number past the last
    // picture is ever drawn, hovered or dragged.
    const int32_t begin = section.beginnum[k];
    const int32_t end = section.endnum[k];
    TGrpRange r;
    // The upper bound is the picture count rather than the last picture, so the bounds stay in
    // order for an empty archive and a part beyond the end can become empty.
    r.first = std::clamp(begin, 0, lastPicture + 1);
    // The subtraction is done in 64 bits because the end number comes from the configuration and
    // could be the smallest int32.
    const int64_t last = end == -2 ? lastPicture : std::min<int64_t>(int64_t(end) - 1, lastPicture);
    // An empty range is always stored as last = first - 1. With 50 pictures, a part from 60 to 70
    // becomes first 50 and last 49.
    r.last = last < r.first ? r.first - 1 : int32_t(last);
    return r;
}

// The view size is left alone, since it belongs to the window and not to the archive. A top_ of -1
// makes Layout and HitTest find nothing.
void TGrpGridState::Reset()
{
    loaded_ = false;
    count_ = 0;
    range_ = {0, -1};
    top_ = -1;
    position_ = 0;
    part_ = 0;
    commonIndex_ = -1;
    section_ = {};
}

void TGrpGridState::Open(int count, const TGRPlistSection &section, int commonIndex)
{
    loaded_ = true;
    count_ = std::max(count, 0);
    section_ = section;
    commonIndex_ = commonIndex;
    part_ = 0;
    position_ = 0;
    // Must come last: it derives the range and the top picture from the count, section, part and
    // position set above.
    applyRange();
}

void TGrpGridState::SetViewSize(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // The division drops up to nine pixels at the right edge. A width of 805 gives cells of 80,
    // and x from 800 on belongs to no column.
    cellWidth_ = width_ / GrpGridColumns;
}

void TGrpGridState::SelectPart(int item)
{
    if (!loaded_)
        return;
    part_ = std::max(item, 0);
    position_ = 0;
    applyRange();
}

// The part's begin and end numbers are not shifted with the pictures; they are only cut again to
// the new count, so a part can show other pictures after an insertion before it.
void TGrpGridState::ListChanged(int count)
{
    if (!loaded_)
        return;
    count_ = std::max(count, 0);
    applyRange();
}

void TGrpGridState::SetScrollPosition(int position)
{
    if (!loaded_)
        return;
    position_ = std::clamp(position, 0, ScrollMaximum());
    top_ = range_.first + position_ * GrpGridColumns;
}

// Keeps top_ in step with the part and the position. The range has to be set first, because
// ScrollMaximum reads it to clamp the position. A part from 25 to 60 at position 2 has picture 45
// at the top left.
void TGrpGridState::applyRange()
{
    range_ = GrpPartRange(section_, part_, count_);
    position_ = std::clamp(position_, 0, ScrollMaximum());
    top_ = range_.first + position_ * GrpGridColumns;
}

// The last row can be scrolled up to the top of the view: pictures 0 to 99 give 9, and one more
// picture gives 10.
int32_t TGrpGridState::ScrollMaximum() const
{
    return std::max(range_.last - range_.first, 0) / GrpGridColumns;
}

std::vector<TGrpCell> TGrpGridState::Layout(int *rowsReached) const
{
    std::vector<TGrpCell> cells;
    int column = 0, row = 0, y = 0;
    if (loaded_ && top_ >= 0) {
        const int32_t last = std::min(range_.last, count_ - 1);
        // Only a reservation: the pictures left, but no more than the rows that can start inside
        // the view. A height of 350 allows 4 rows, so 40 cells.
        cells.reserve(size_t(std::clamp<int64_t>(int64_t(last) - top_ + 1, 0,
                                                 int64_t(height_ / GrpRowHeight + 1) * GrpGridColumns)));
        for (int32_t j = top_; j <= last; ++j) {
            // The row changes only when another picture needs a place. A part that ends with a
            // full row therefore reports that row and not an empty one after it.
            if (column == GrpGridColumns) {
                column = 0;
                ++row;
                y += GrpRowHeight;
            }
            // The row's top decides, so a row cut off by the lower edge is still listed. At height
            // 350 the row at 300 is kept and row 4 ends the walk.
            if (y >= height_)
                break;
            cells.push_back({j, column, row});
            ++column;
        }
    }
    if (rowsReached)
        *rowsReached = row;
    return cells;
}

int32_t TGrpGridState::HitTest(int x, int y, QPoint *cellOrigin) const
{
    // A view narrower than ten pixels has cells of width 0: nothing can be hit.
    if (!loaded_ || cellWidth_ < 1 || x < 0 || y < 0 || top_ < 0)
        return -1;
    const int column = x / cellWidth_;
    const int row = y / GrpRowHeight;
    if (column >= GrpGridColumns)
        return -1;
    // With top 45 and cells 80 wide, the point (170, 130) is column 2, row 1, so picture 45 + 2 +
    // 10 = 57. The sum is 64 bits wide so that a far-off y cannot overflow it before the range
    // test.
    const int64_t n = int64_t(top_) + column + int64_t(row) * GrpGridColumns;
    if (n > range_.last || n >= count_ || n < range_.first)
        return -1;
    if (cellOrigin)
        *cellOrigin = QPoint(column * cellWidth_, row * GrpRowHeight);
    return int32_t(n);
}

namespace {

int32_t BigEndian32(const uint8_t *p)
{
    return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

// The fit already carries the proportions, so the aspect ratio is ignored when scaling. Converting
// to premultiplied alpha first keeps the colour of transparent pixels from bleeding into the
// smoothed edges.
QImage FitInto(QImage picture, const QSize &fit)
{
    if (picture.isNull() || fit.isEmpty())
        return {};
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.size() == fit)
        return picture;
    return picture.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QImage GrpDecodeThumbnail(const Tgrppic &item, int cellWidth, const TRle8Colours &colours)
{
    const int size = Rle8Size(item);
    // The signature test below looks at the first 8 bytes, so shorter items have to leave here.
    if (size < 8 || cellWidth < 1)
        return {};
    const uint8_t *data = Rle8Bytes(item);
    if (IsPngSignature(item.data.constData())) {
        // A PNG's width and height stand big-endian at bytes 16 and 20, so 24 bytes are needed.
        // Reading them here applies the pixel limit before the codec decodes the picture.
        if (size < 24)
            return {};
        const int32_t w = BigEndian32(data + 16), h = BigEndian32(data + 20);
        if (w <= 0 || h <= 0 || qint64(w) * h > GrpMaxThumbnailSourcePixels)
            return {};
        QImage png;
        if (!png.loadFromData(QByteArrayView(item.data.constData(), size), "PNG"))
            return {};
        return FitInto(std::move(png), GrpFitThumbnail(w, h, cellWidth));
    }
    TRle8Header header;
    if (!ReadRle8Header(data, size, header) || header.width <= 0 || header.height <= 0)
        return {};
    const int w = header.width, h = header.height;
    if (qint64(w) * h > GrpMaxThumbnailSourcePixels)
        return {};
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    // A new QImage holds undefined pixels, and the drawing below leaves the uncovered ones as they
    // are.
    picture.fill(Qt::transparent);
    // Transparent pixels keep alpha 0, so the thumbnail shows the background
    // through them whatever the background colour is.
    Rle8DrawRgb32(data, size, reinterpret_cast<uint32_t *>(picture.bits()), picture.bytesPerLine(), w, h, 0,
                  0, false, colours, Rle8BmpdataRules);
    return FitInto(std::move(picture), GrpFitThumbnail(w, h, cellWidth));
}

TGrpThumbnails::TGrpThumbnails(qsizetype budgetBytes) : cache_(std::max<qsizetype>(budgetBytes, 1)) {}

void TGrpThumbnails::SetCellWidth(int cellWidth)
{
    // GrpComposeGrid calls this for each screen it draws with cells, so the early return is what
    // keeps the thumbnails from one drawing to the next.
    if (cellWidth == cellWidth_)
        return;
    cellWidth_ = cellWidth;
    cache_.clear();
}

void TGrpThumbnails::SetPalette(TPalettePlanes palette)
{
    colours_ = Rle8Rgb32Colours(palette);
    cache_.clear();
}

void TGrpThumbnails::Clear()
{
    cache_.clear();
}

void TGrpThumbnails::Invalidate(int number)
{
    cache_.remove(number);
}

QImage TGrpThumbnails::Thumbnail(int number, const Tgrppic &item)
{
    if (Entry *e = cache_.object(number)) {
        // The address is only compared, never read through. On a mismatch the picture is decoded
        // again and the insertion below replaces the old entry.
        if (e->bytes == item.data.constData() && e->size == item.size)
            return e->image;
    }
    auto *e = new Entry;
    e->image = GrpDecodeThumbnail(item, cellWidth_, colours_);
    e->bytes = item.data.constData();
    e->size = item.size;
    ++decodes_;
    // The copy has to be taken before the insertion: QCache owns the entry from then on and
    // deletes it at once when its cost exceeds the whole budget.
    QImage image = e->image;
    // Null images are cached too, so an undrawable item is not decoded at each repaint. They have
    // no bytes of their own and are charged 64.
    cache_.insert(number, e, std::max<qsizetype>(image.sizeInBytes(), 64));
    return image;
}

QFont GrpNumberFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(10);
    return font;
}

int GrpComposeGrid(QImage &grid, const TGrpGridState &state, const std::vector<Tgrppic> &items,
                   TGrpThumbnails &thumbnails, uint32_t backColour, uint32_t textColour, const QFont &font)
{
    grid.fill(QColor::fromRgb(Rgb32FromTColor(backColour)));
    int rows = 0;
    const std::vector<TGrpCell> cells = state.Layout(&rows);
    // The rows are returned even when no painter is opened, and a null grid must not reach
    // QPainter.
    if (cells.empty() || grid.isNull())
        return rows;
    const int w = state.cellWidth();
    thumbnails.SetCellWidth(w);
    QPainter painter(&grid);
    for (const TGrpCell &c : cells) {
        // Cell numbers rise, so the first one beyond the list ends the loop; this matters when the
        // state's count is ahead of the list.
        if (size_t(c.number) >= items.size())
            break;
        const QImage thumb = thumbnails.Thumbnail(c.number, items[size_t(c.number)]);
        if (!thumb.isNull())
            painter.drawImage(QPoint(c.column * w, c.row * GrpRowHeight + GrpNumberStrip), thumb);
    }
    // The numbers go over the pictures, as they were drawn last.
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(Rgb32FromTColor(textColour)));
    const QFontMetrics metrics(font);
    // drawText takes the baseline, so the ascent is added to put the top of the digits at the top
    // of the cell.
    const int ascent = metrics.ascent();
    for (const TGrpCell &c : cells)
        painter.drawText(QPoint(c.column * w, c.row * GrpRowHeight + ascent), QString::number(c.number));
    return rows;
}

QByteArray EncodePictureDrag(TPictureDragSource source, int number)
{
    QByteArray data =
        source == TPictureDragSource::ImzEditor ? QByteArrayLiteral("imz:") : QByteArrayLiteral("grp:");
    data += QByteArray::number(std::max(number, 0));
    return data;
}

bool DecodePictureDrag(QByteArrayView data, TPictureDragSource &source, int &number)
{
    // Four characters of prefix and one to ten digits, as 2147483647 has ten. The lower bound also
    // makes the access to data[3] valid.
    if (data.size() < 5 || data.size() > 14 || data[3] != ':')
        return false;
    const QByteArrayView kind = data.first(3);
    TPictureDragSource s;
    if (kind == "grp")
        s = TPictureDragSource::GrpViewer;
    else if (kind == "imz")
        s = TPictureDragSource::ImzEditor;
    else
        return false;
    const QByteArrayView digits = data.sliced(4);
    // Each number has one spelling: "grp:0" passes and "grp:017" does not.
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    int64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return false;
        n = n * 10 + (ch - '0');
        if (n > std::numeric_limits<int32_t>::max())
            return false;
    }
    // The outputs are written only after every test has passed, so a refused drag leaves the
    // caller's values unchanged.
    source = s;
    number = int(n);
    return true;
}

QMimeData *NewPictureDragMimeData(TPictureDragSource source, int number)
{
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(PictureDragMimeType), EncodePictureDrag(source, number));
    return mime;
}

bool ReadPictureDrag(const QMimeData *mime, TPictureDragSource &source, int &number)
{
    const QString type = QString::fromLatin1(PictureDragMimeType);
    if (!mime || !mime->hasFormat(type))
        return false;
    return DecodePictureDrag(mime->data(type), source, number);
}
