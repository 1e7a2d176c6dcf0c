/*
 * Draws a battle's map with its units marked, and turns clicks on that picture into selections and
 * moves. The picture passes through three images: DrawMap fills the bitmap, Stretch scales it into
 * the clean image, and Mark copies that and adds the diamonds. Setup has to come first, and a
 * change at one stage shows only after the later stages have run again. For clicks, WarCellAt
 * turns a point into a cell, and WarMapClick picks a unit there or has MoveWarUnit write the cell
 * into the battle data. A move leaves the unit lists passed in as they were.
 */
#include "maps/warpreview.h"

#include "head/rdata.h"
#include "platform/threads.h"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QPoint PreviewCentre(QSize image, int s)
{
    // Puts the top of cell (0, 0)'s diamond on row 0. At s = 3 the image is 384 square and this
    // point is (192, 6), with the diamond on rows 0 to 6. The point of cell (63, 63) falls on row
    // 384, one below the image, so its tip is clipped.
    return QPoint(image.width() / 2, image.height() / 2 - 62 * s);
}

bool OnCell(const TWarpos &unit, QPoint cell)
{
    return unit.x == cell.x() && unit.y == cell.y();
}

} // namespace

QPoint WarMarkerPoint(QSize image, int s, int x, int y)
{
    const QPoint c = PreviewCentre(image, s);
    // x runs down to the right and y down to the left. At s = 3 in a 384 square image, cell (10,
    // 4) gives (192 + 18, 6 + 42) = (210, 48).
    return QPoint(c.x() + s * (x - y), c.y() + s * (x + y));
}

QPoint WarCellAt(QSize image, int s, QPoint point)
{
    const QPoint c = PreviewCentre(image, s);
    // Each quotient is one correctly rounded division, so a point between two
    // cells gives an exact half, which goes to the even cell.
    const double d = 2.0 * s;
    // Solves WarMarkerPoint for the cell, with s added because a diamond's centre lies s rows
    // above its point. At s = 3 the centre (210, 45) gives u = (18 + 39 + 3) / 6 = 10 and v = (-18
    // + 39 + 3) / 6 = 4.
    const double u = double(point.x() - c.x() + point.y() - c.y() + s) / d;
    const double v = double(c.x() - point.x() + point.y() - c.y() + s) / d;
    return QPoint(int(std::nearbyint(u)), int(std::nearbyint(v)));
}

void drawwarpoint(QImage &image, int s, int px, int py, QRgb colour)
{
    // Pixels are written as four-byte QRgb values, so an image of another depth is left untouched.
    if (image.depth() != 32)
        return;
    const int w = image.width(), h = image.height();
    auto line = [&](int y, int half) {
        if (y < 0 || y >= h)
            return;
        // A row wholly left or right of the image ends up with from above to and must be skipped,
        // or std::fill would get a reversed range.
        const int from = std::max(0, px - half), to = std::min(w - 1, px + half);
        if (from > to)
            return;
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(row + from, row + to + 1, colour);
    };
    // Row pair by row pair from the tips inward; the middle row is drawn once by each half.
    for (int i = 0; i <= s; ++i) {
        line(py - i, i);
        line(py - 2 * s + i, i);
    }
}

const TWarpos *SelectedSlot(const TWarUnits &units, const TWarSelection &selection)
{
    if (!selection.selected || selection.index < 0)
        return nullptr;
    // The index is checked against the list on each call, because a selection can outlast the
    // lists it was made from.
    const std::vector<TWarpos> *list = selection.kind == WarFriendSide  ? &units.friends
                                       : selection.kind == WarEnemySide ? &units.enemies
                                                                        : nullptr;
    if (!list || size_t(selection.index) >= list->size())
        return nullptr;
    return &(*list)[size_t(selection.index)];
}

void DrawWarMarkers(QImage &image, const QImage &clean, const TWarUnits &units, const TWarSelection &selection,
                    int s)
{
    // The markers of the last drawing vanish because the whole clean image is copied over them.
    // New memory is needed only when size or format changed.
    if (image.size() != clean.size() || image.format() != clean.format())
        image = clean.copy();
    else
        std::memcpy(image.bits(), clean.constBits(), size_t(clean.sizeInBytes()));
    const QSize size = image.size();
    auto mark = [&](const TWarpos &unit, QRgb colour) {
        const QPoint p = WarMarkerPoint(size, s, unit.x, unit.y);
        drawwarpoint(image, s, p.x(), p.y(), colour);
    };
    // The order decides who is seen on a shared cell: red covers blue, and the yellow marker
    // covers both.
    for (const TWarpos &unit : units.enemies)
        if (unit.personnum >= 0)
            mark(unit, WarEnemyMarker);
    for (const TWarpos &unit : units.friends)
        if (!units.altFriends || unit.personnum >= 0)
            mark(unit, WarFriendMarker);
    if (const TWarpos *unit = SelectedSlot(units, selection))
        mark(*unit, WarSelectedMarker);
}

TWarSelection WarUnitAt(const TWarUnits &units, QPoint cell, const TWarSelection *skip)
{
    auto same = [&](int kind, int index) {
        return skip && skip->selected && skip->kind == kind && skip->index == index;
    };
    for (size_t i = 0; i < units.friends.size(); ++i) {
        const TWarpos &unit = units.friends[i];
        if (units.altFriends && unit.personnum < 0)
            continue;
        if (OnCell(unit, cell)) {
            // Meeting the skipped unit ends the search of its side. If friends 0 and 2 share the
            // cell and 0 is skipped, friend 2 is not found, but an enemy there is.
            if (same(WarFriendSide, int(i)))
                break;
            return {true, WarFriendSide, int(i)};
        }
    }
    for (size_t j = 0; j < units.enemies.size(); ++j) {
        const TWarpos &unit = units.enemies[j];
        if (unit.personnum >= 0 && OnCell(unit, cell)) {
            if (same(WarEnemySide, int(j)))
                break;
            return {true, WarEnemySide, int(j)};
        }
    }
    return {};
}

TWarSelection WarRowSelection(const TWselect &row, int64_t value, const TWarUnits &units)
{
    // Rows number slots from 1 and the lists from 0, so a labelcount of 0 gives -1 and names no
    // unit.
    const int L = row.labelnum, T = row.labeltype, slot = row.labelcount - 1;
    if (L < 1 || slot < 0)
        return {};
    auto person = [](const std::vector<TWarpos> &list, int i) {
        return size_t(i) < list.size() ? list[size_t(i)].personnum : -1;
    };
    // Coordinate rows hold no person, so they look it up in the slot, while person rows judge by
    // their own value. Each person label counts only for the friend list in use, fixed or
    // alternative.
    const bool friendRow = ((L == WarLabelFriendX || L == WarLabelFriendY) && T == WarLabelFriend &&
                            (!units.altFriends || person(units.friends, slot) >= 0)) ||
                           (L == WarLabelFriendPerson && !units.altFriends) ||
                           (L == WarLabelFriendAltPerson && units.altFriends && value >= 0);
    // The tests above can pass for a slot beyond the list's end, so the size is checked before a
    // selection is given out.
    if (friendRow)
        return size_t(slot) < units.friends.size() ? TWarSelection{true, WarFriendSide, slot} : TWarSelection{};
    const bool enemyRow = ((L == WarLabelEnemyX || L == WarLabelEnemyY) && T == WarLabelEnemy &&
                           person(units.enemies, slot) >= 0) ||
                          (L == WarLabelEnemyPerson && value >= 0);
    if (enemyRow)
        return size_t(slot) < units.enemies.size() ? TWarSelection{true, WarEnemySide, slot} : TWarSelection{};
    return {};
}

QString WarUnitText(const TWarUnits &units, QPoint cell)
{
    const TWarSelection unit = WarUnitAt(units, cell);
    if (!unit.selected)
        return QString();
    return (unit.kind == WarFriendSide ? QStringLiteral(" 友军") : QStringLiteral(" 敌军")) +
           QString::number(unit.index + 1);
}

QString WarCellStatusText(const TWarUnits &units, QPoint cell)
{
    return QStringLiteral("X=%1,Y=%2").arg(cell.x()).arg(cell.y()) + WarUnitText(units, cell);
}

bool MoveWarUnit(TRdata &battle, const std::vector<TWselect> &rows, const TWarSelection &unit, QPoint cell)
{
    if (!unit.selected || (unit.kind != WarFriendSide && unit.kind != WarEnemySide))
        return false;
    const int16_t side = unit.kind == WarFriendSide ? WarLabelFriend : WarLabelEnemy;
    const int16_t xCode = unit.kind == WarFriendSide ? WarLabelFriendX : WarLabelEnemyX;
    const int16_t yCode = unit.kind == WarFriendSide ? WarLabelFriendY : WarLabelEnemyY;
    bool changed = false;
    for (const TWselect &row : rows) {
        // A unit with index 2 owns the rows whose labelcount is 3. The loop runs on after a match
        // because x and y sit in separate rows.
        if (row.labelcount != unit.index + 1 || row.labeltype != side ||
            (row.labelnum != xCode && row.labelnum != yCode))
            continue;
        const std::optional<TRdatasingle> member = battle.find(row.pos1, row.pos2, row.pos3);
        if (!member)
            continue;
        // Comparing the bytes before and after the write makes a move to the coordinates already
        // stored report no change.
        const QByteArray old = member->bytes();
        SetRdataInt(*member, row.labelnum == xCode ? cell.x() : cell.y());
        changed = changed || member->bytes() != old;
    }
    return changed;
}

TWarClick WarMapClick(TRdata &battle, const std::vector<TWselect> &rows, const TWarUnits &units,
                      const TWarSelection &current, QPoint cell, bool keepSelection)
{
    TWarClick click;
    if (!current.selected) {
        // The cell is not checked against the map here, so a unit whose coordinates lie outside it
        // can still be picked.
        click.handled = true;
        click.selection = WarUnitAt(units, cell);
        return click;
    }
    if (!WarCellInMap(cell)) {
        click.selection = current;
        return click;
    }
    click.handled = true;
    // The current unit is skipped so that a click on its own cell is not taken as picking another
    // unit. Such a click goes on to the move below, which leaves coordinates already stored
    // unchanged, and without keepSelection it releases the unit.
    click.selection = WarUnitAt(units, cell, &current);
    if (click.selection.selected)
        return click;
    click.moved = true;
    click.changed = MoveWarUnit(battle, rows, current, cell);
    if (keepSelection)
        click.selection = current;
    return click;
}

// ---- pictures ----

void TWarPreview::Setup(TMapEditMode mode, int s, TPalettePlanes palette)
{
    // black_ is a palette index for the 8-bit bitmap and a pixel value for the 32-bit one, so it
    // must be set along with the format.
    if (mode == RLEMode) {
        map_ = QImage(WarMapBitmapSize, QImage::Format_Indexed8);
        colours_ = MapColorTable(palette);
        map_.setColorTable(colours_);
        black_ = BlackIndex(palette);
    } else {
        map_ = QImage(WarMapBitmapSize, QImage::Format_RGB32);
        colours_.clear();
        black_ = 0xFF000000;
    }
    // A new QImage has undefined pixels until it is filled.
    FillMapSurface(MapSurfaceOf(map_), map_.rect(), black_);
    SetScale(s);
}

void TWarPreview::SetScale(int s)
{
    scale_ = ClampWarPreviewScale(s);
    const int side = WarPreviewSide(scale_);
    clean_ = QImage(side, side, QImage::Format_RGB32);
    clean_.fill(Qt::black);
    // A separate copy, so that drawing markers never touches the clean image.
    image_ = clean_.copy();
}

void TWarPreview::DrawMap(const Tmapstruct &maps, int m, const TMapTiles &tiles)
{
    if (map_.isNull())
        return;
    const TMapSurface surface = MapSurfaceOf(map_);
    // num is a field of its own beside the vector, so m has to be within both.
    if (m < 0 || m >= maps.num || size_t(m) >= maps.map.size()) {
        FillMapSurface(surface, map_.rect(), black_);
        return;
    }
    // Bands of rows: a band gets exactly the pixels a whole drawing gives it.
    const Tmap &map = maps.map[size_t(m)];
    constexpr int Band = 64;
    // Rounds up so that a last partial band would still be drawn; 1152 rows make 18 bands.
    const int bands = (map_.height() + Band - 1) / Band;
    std::atomic<int> next{0};
    auto work = [&]() {
        // fetch_add hands each band to one thread only, so no two threads draw the same rows.
        for (int b; (b = next.fetch_add(1)) < bands;)
            DrawWarMap(map, surface, tiles, TTileMetrics{1}, QRect(0, b * Band, map_.width(), Band), black_);
    };
    // RLE runs are block moves, cheaper than starting threads; blended pictures split over the cores.
    const int workers = tiles.mode() == RLEMode ? 1 : std::min(CoreCount(), bands);
    // The calling thread is one of the workers, hence one fewer is started, and it draws whatever
    // bands the others do not take. The threads use locals by reference, so they must be joined
    // before this function returns.
    std::vector<std::thread> threads = StartThreads(workers - 1, work);
    work();
    for (std::thread &t : threads)
        t.join();
}

void TWarPreview::Stretch()
{
    if (map_.isNull())
        return;
    StretchWarMap(map_, clean_);
}

void TWarPreview::Mark(const TWarUnits &units, const TWarSelection &selection)
{
    DrawWarMarkers(image_, clean_, units, selection, scale_);
}

void StretchWarMap(const QImage &source, QImage &target)
{
    const int W = source.width(), H = source.height(), w = target.width(), h = target.height();
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || target.depth() != 32)
        return;
    std::vector<int> columns(static_cast<size_t>(w));
    // Worked out once and used for each row. From 2304 to 384 pixels, column 1 takes source column
    // 6 and column 383 takes 2298; the result stays below W, so the read is inside the row. The
    // 64-bit product cannot overflow.
    for (int x = 0; x < w; ++x)
        columns[size_t(x)] = int(int64_t(x) * W / w);
    const bool indexed = source.depth() == 8;
    // Has an entry for each possible byte, so an index past the end of the colour table reads as
    // black.
    QRgb table[256];
    if (indexed) {
        const QList<QRgb> colours = source.colorTable();
        for (int i = 0; i < 256; ++i)
            table[i] = i < colours.size() ? (colours[i] | 0xFF000000u) : 0xFF000000u;
    }
    for (int y = 0; y < h; ++y) {
        const int sy = int(int64_t(y) * H / h);
        auto *out = reinterpret_cast<QRgb *>(target.scanLine(y));
        if (indexed) {
            const uchar *in = source.constScanLine(sy);
            for (int x = 0; x < w; ++x)
                out[x] = table[in[columns[size_t(x)]]];
        } else {
            // A source that is not 8-bit is read as four-byte pixels, so it has to be a 32-bit
            // image. Alpha is forced to full, since an RGB32 target expects it.
            const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(sy));
            for (int x = 0; x < w; ++x)
                out[x] = in[columns[size_t(x)]] | 0xFF000000u;
        }
    }
}
