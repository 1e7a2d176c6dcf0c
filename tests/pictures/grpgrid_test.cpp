// The archive viewer's grid engine: fitted thumbnail sizes, the cells of a
// screen, the hit test, part ranges kept inside the archive, the thumbnail
// cache and the picture drag format.
#include "pictures/grpgrid.h"

#include "fixtures/pictures_fixture.h"
#include "test_app.h"

#include <QApplication>
#include <QBuffer>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>

namespace {

// An RLE8 picture of w x h whose rows are all transparent.
Tgrppic BlankRle8(int w, int h)
{
    QByteArray b(8, '\0');
    b[0] = char(w & 0xFF);
    b[1] = char(w >> 8);
    b[2] = char(h & 0xFF);
    b[3] = char(h >> 8);
    b.append(QByteArray(h, '\0'));
    return MakeGrppic(b);
}

// 2 x 1: the left pixel transparent, the right one palette index 5.
Tgrppic TwoPixelRle8()
{
    const char bytes[] = {2, 0, 1, 0, 0, 0, 0, 0, 3, 1, 1, 5};
    return MakeGrppic(QByteArray(bytes, sizeof bytes));
}

// 60 x 30: columns 40..59 of every row palette index 5, the rest transparent.
Tgrppic BandRle8()
{
    QByteArray b(8, '\0');
    b[0] = 60;
    b[2] = 30;
    for (int r = 0; r < 30; ++r) {
        b.append(char(22));
        b.append(char(40));
        b.append(char(20));
        b.append(QByteArray(20, char(5)));
    }
    return MakeGrppic(b);
}

TGRPlistSection Parts(std::initializer_list<std::tuple<const char *, int, int>> parts)
{
    TGRPlistSection s;
    for (const auto &[tag, begin, end] : parts) {
        s.tag << QString::fromLatin1(tag);
        s.beginnum.push_back(begin);
        s.endnum.push_back(end);
    }
    s.num = int32_t(s.tag.size());
    return s;
}

TGrpGridState OpenState(int count, int width, int height, const TGRPlistSection &section = {})
{
    TGrpGridState s;
    s.SetViewSize(width, height);
    s.Open(count, section, section.num > 0 ? 0 : -1);
    return s;
}

} // namespace

TEST(GrpGrid, FittedThumbnailSizes)
{
    struct Case {
        int w, h, cell;
        QSize fit;
    } cases[] = {
        {50, 40, 100, {50, 40}},    // fits: own size
        {100, 90, 100, {100, 90}},  // exactly the cell
        {300, 90, 100, {100, 30}},  // wider than the cell
        {100, 180, 100, {50, 90}},  // taller than the cell
        {1000, 1, 100, {100, 1}},   // a rounded height of 0 becomes 1
        {1, 1000, 100, {1, 90}},    // a rounded width of 0 becomes 1
        {200, 180, 100, {100, 90}}, // equal ratios scale by the height
        {200, 25, 100, {100, 12}},  // 12.5 rounds to the even 12
        {200, 27, 100, {100, 14}},  // 13.5 rounds to the even 14
        {250, 45, 100, {100, 18}},
        {0, 40, 100, {}}, // no area
        {50, 40, 0, {}},  // a view narrower than ten pixels
    };
    for (const Case &c : cases)
        EXPECT_EQ(GrpFitThumbnail(c.w, c.h, c.cell), c.fit) << c.w << "x" << c.h << " in " << c.cell;
}

TEST(GrpGrid, LayoutOfTwentyThreePicturesAndRowsReached)
{
    TGrpGridState s = OpenState(23, 1000, 400);
    EXPECT_EQ(s.cellWidth(), 100);
    EXPECT_EQ(s.ScrollMaximum(), 2);
    int rows = -1;
    const std::vector<TGrpCell> cells = s.Layout(&rows);
    ASSERT_EQ(cells.size(), 23u);
    EXPECT_EQ(cells[9].row, 0);
    EXPECT_EQ(cells[10].row, 1);
    EXPECT_EQ(cells[10].column, 0);
    EXPECT_EQ(cells[22].row, 2);
    EXPECT_EQ(cells[22].column, 2);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(TGrpGridState::LargeChange(rows), 1);

    // A view of 450 pixels shows five rows (the fifth in part); the walk ends in the sixth.
    TGrpGridState tall = OpenState(200, 1000, 450);
    EXPECT_EQ(tall.Layout(&rows).size(), 50u);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(TGrpGridState::LargeChange(rows), 4);
    tall.SetScrollPosition(3);
    EXPECT_EQ(tall.top(), 30);
    EXPECT_EQ(tall.Layout().front().number, 30);
    tall.SetScrollPosition(1000); // clamped to the maximum
    EXPECT_EQ(tall.scrollPosition(), 19);
    EXPECT_EQ(tall.Layout().back().number, 199);

    // Nothing loaded, or a view without height: no cells.
    TGrpGridState none;
    none.SetViewSize(1000, 400);
    EXPECT_TRUE(none.Layout(&rows).empty());
    EXPECT_TRUE(OpenState(23, 1000, 0).Layout().empty());
}

TEST(GrpGrid, HitTest)
{
    TGrpGridState s = OpenState(23, 1005, 400); // cells of 100, a 5-pixel strip on the right
    QPoint origin;
    EXPECT_EQ(s.HitTest(0, 0, &origin), 0);
    EXPECT_EQ(origin, QPoint(0, 0));
    EXPECT_EQ(s.HitTest(250, 150, &origin), 12);
    EXPECT_EQ(origin, QPoint(200, 100));
    EXPECT_EQ(s.HitTest(999, 0), 9);
    EXPECT_EQ(s.HitTest(1002, 0), -1);  // right of the tenth column
    EXPECT_EQ(s.HitTest(350, 250), -1); // below the last picture of the short last row
    EXPECT_EQ(s.HitTest(250, 250), 22);
    EXPECT_EQ(s.HitTest(-1, 10), -1);
    EXPECT_EQ(s.HitTest(10, -1), -1);

    // Narrower than ten columns: cells of width 0, nothing to hit, no division by zero.
    TGrpGridState narrow = OpenState(23, 9, 400);
    EXPECT_EQ(narrow.cellWidth(), 0);
    EXPECT_EQ(narrow.HitTest(5, 5), -1);
    EXPECT_TRUE(narrow.Layout().size() <= 23u);

    // After a failed open the old numbers are gone.
    s.Reset();
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(s.HitTest(0, 0), -1);
    EXPECT_EQ(s.HitTest(250, 150), -1);
}

TEST(GrpGrid, PartRangesAreClampedToTheArchive)
{
    const TGRPlistSection section = Parts({
        {"a", 0, 10},   // 0 .. 9
        {"b", 5, -2},   // "end"
        {"c", 50, 60},  // wholly past a 30-picture archive
        {"d", -5, 100}, // both ends outside
        {"e", 20, 10},  // end before begin
        {"f", 25, 40},  // runs past the end
    });
    struct Case {
        int item, count, first, last;
    } cases[] = {
        {0, 30, 0, 29}, {1, 30, 0, 9},   {2, 30, 5, 29},  {3, 30, 30, 29},
        {4, 30, 0, 29}, {5, 30, 20, 19}, {6, 30, 25, 29}, {7, 30, 0, 29}, // an item the section does not have
        {1, 0, 0, -1},  {2, 0, 0, -1},   {2, 3, 3, 2},
    };
    for (const Case &c : cases) {
        const TGrpRange r = GrpPartRange(section, c.item, c.count);
        EXPECT_EQ(r.first, c.first) << "item " << c.item << " of " << c.count;
        EXPECT_EQ(r.last, c.last) << "item " << c.item << " of " << c.count;
        EXPECT_LE(r.last, c.count - 1);
    }
    // Section arrays of unequal length are never indexed past their end.
    TGRPlistSection ragged = section;
    ragged.endnum.resize(2);
    EXPECT_EQ(GrpPartRange(ragged, 3, 30).last, 29);

    // A part wholly outside shows nothing and hovers nothing.
    TGrpGridState s = OpenState(30, 1000, 400, section);
    s.SelectPart(3);
    EXPECT_TRUE(s.Layout().empty());
    EXPECT_EQ(s.HitTest(10, 10), -1);
    EXPECT_EQ(s.ScrollMaximum(), 0);
}

TEST(GrpGrid, SelectingPartsAndTheRuleAfterEdits)
{
    const TGRPlistSection section = Parts({{"a", 10, 20}, {"b", 5, -2}});
    TGrpGridState s = OpenState(100, 1000, 400, section);
    s.SelectPart(2);
    EXPECT_EQ(s.first(), 5);
    EXPECT_EQ(s.last(), 99);
    EXPECT_EQ(s.ScrollMaximum(), 9);
    s.SetScrollPosition(4);
    EXPECT_EQ(s.top(), 45);
    // "全部" after a part: back to picture 0 and the top of the bar.
    s.SelectPart(0);
    EXPECT_EQ(s.first(), 0);
    EXPECT_EQ(s.top(), 0);
    EXPECT_EQ(s.scrollPosition(), 0);

    // After an insert the part keeps the rule of its choice: end 20 still ends at 19.
    s.SelectPart(1);
    EXPECT_EQ(s.last(), 19);
    s.ListChanged(101);
    EXPECT_EQ(s.first(), 10);
    EXPECT_EQ(s.last(), 19);
    // After deletes the part never reaches past the last picture.
    s.ListChanged(15);
    EXPECT_EQ(s.last(), 14);
    EXPECT_EQ(s.Layout().back().number, 14);
    s.ListChanged(8);
    EXPECT_TRUE(s.Layout().empty());
    EXPECT_EQ(s.HitTest(0, 0), -1);
    // An "end" part follows appends.
    s.SelectPart(2);
    s.SetScrollPosition(100);
    s.ListChanged(200);
    EXPECT_EQ(s.last(), 199);
    EXPECT_EQ(s.top(), 5); // the bar stayed at the top of a part that was short before
    // Deletes that take away the rows shown pull the position back inside.
    s.SetScrollPosition(19);
    EXPECT_EQ(s.top(), 195);
    s.ListChanged(50);
    EXPECT_EQ(s.scrollPosition(), 4);
    EXPECT_EQ(s.top(), 45);
    EXPECT_FALSE(s.Layout().empty());
}

TEST(GrpGrid, DecodedThumbnails)
{
    EnsureApplication();
    TPalette palette;
    palette.r[5] = 200;
    palette.g[5] = 100;
    palette.b[5] = 40;
    palette.count = 256;
    const TRle8Colours colours = Rle8Rgb32Colours(palette.planes());

    const QImage two = GrpDecodeThumbnail(TwoPixelRle8(), 100, colours);
    ASSERT_EQ(two.size(), QSize(2, 1));
    EXPECT_EQ(qAlpha(two.pixel(0, 0)), 0);
    EXPECT_EQ(two.pixel(1, 0), qRgb(200, 100, 40));

    // Scaled to the fitted size of its cell.
    EXPECT_EQ(GrpDecodeThumbnail(BlankRle8(300, 90), 100, colours).size(), QSize(100, 30));

    // Items that draw no picture.
    EXPECT_TRUE(GrpDecodeThumbnail(MakeGrppic(QByteArray(7, '\1')), 100, colours).isNull());
    EXPECT_TRUE(GrpDecodeThumbnail(MakeGrppic(QByteArray(8, '\0')), 100, colours).isNull());
    EXPECT_TRUE(GrpDecodeThumbnail(BlankRle8(0, 5), 100, colours).isNull());
    // A damaged header of 32767 x 32767 is refused before anything is allocated.
    Tgrppic huge = BlankRle8(32767, 10);
    huge.data[2] = char(0xFF);
    huge.data[3] = char(0x7F);
    EXPECT_TRUE(GrpDecodeThumbnail(huge, 100, colours).isNull());

    // PNG items: decoded with their alpha; a header that cannot be read or data the
    // codec refuses draws nothing.
    picfix::Picture pic{QImage(40, 20, QImage::Format_RGB32), 0, 0};
    pic.image.fill(QColor(10, 20, 30));
    pic.image.setPixel(0, 0, 0xFF307070); // the transparent colour
    const QByteArray png = picfix::EncodePngItem(pic);
    const QImage decoded = GrpDecodeThumbnail(MakeGrppic(png), 100, colours);
    ASSERT_EQ(decoded.size(), QSize(40, 20));
    EXPECT_EQ(qAlpha(decoded.pixel(0, 0)), 0);
    EXPECT_EQ(decoded.pixel(5, 5), qRgb(10, 20, 30));
    EXPECT_TRUE(GrpDecodeThumbnail(MakeGrppic(png.left(20)), 100, colours).isNull());
    QByteArray broken = png;
    broken.truncate(40);
    EXPECT_TRUE(GrpDecodeThumbnail(MakeGrppic(broken), 100, colours).isNull());
    QByteArray zeroWidth = png;
    zeroWidth[16] = zeroWidth[17] = zeroWidth[18] = zeroWidth[19] = 0;
    EXPECT_TRUE(GrpDecodeThumbnail(MakeGrppic(zeroWidth), 100, colours).isNull());
}

TEST(GrpGrid, ThumbnailsAreDecodedOnce)
{
    EnsureApplication();
    std::vector<Tgrppic> items = picfix::MakeTileArchive(40, 7);
    TGrpGridState s = OpenState(40, 1000, 400);
    TGrpThumbnails thumbs;
    thumbs.SetPalette(picfix::FixturePalette().planes());
    QImage grid(1000, 400, QImage::Format_RGB32);
    const QFont font = GrpNumberFont();

    GrpComposeGrid(grid, s, items, thumbs, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), 40);
    GrpComposeGrid(grid, s, items, thumbs, 0x00FF00, 255, font); // another background: no decoding
    EXPECT_EQ(thumbs.decodeCount(), 40);

    // An item replaced in the list is decoded afresh; one changed in place on request.
    items[3] = MakeGrppic(picfix::EncodeRle8Item(picfix::DrawObjectTile(3)));
    GrpComposeGrid(grid, s, items, thumbs, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), 41);
    thumbs.Invalidate(4);
    GrpComposeGrid(grid, s, items, thumbs, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), 42);

    // Another cell width or palette decodes the screen again.
    s.SetViewSize(800, 400);
    QImage narrower(800, 400, QImage::Format_RGB32);
    GrpComposeGrid(narrower, s, items, thumbs, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), 82);
    thumbs.SetPalette(picfix::FixturePalette().planes());
    GrpComposeGrid(narrower, s, items, thumbs, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), 122);

    // A budget smaller than one screen still draws every cell.
    TGrpThumbnails tiny(4096);
    tiny.SetPalette(picfix::FixturePalette().planes());
    GrpComposeGrid(grid, s, items, tiny, 0xFFFFFF, 255, font);
    EXPECT_EQ(tiny.decodeCount(), 40);
}

TEST(GrpGrid, ComposedGridPlacesPicturesAndBackground)
{
    EnsureApplication();
    TPalette palette;
    palette.r[5] = 200;
    palette.g[5] = 100;
    palette.b[5] = 40;
    std::vector<Tgrppic> items(12, BandRle8());
    items[11] = MakeGrppic(QByteArray(3, '\0')); // too short: its number only
    TGrpGridState s = OpenState(int(items.size()), 1000, 250);
    TGrpThumbnails thumbs;
    thumbs.SetPalette(palette.planes());
    QImage grid(1000, 250, QImage::Format_RGB32);
    const uint32_t back = 0x00FF0000; // blue as a TColor
    const int rows = GrpComposeGrid(grid, s, items, thumbs, back, 255, GrpNumberFont());
    EXPECT_EQ(rows, 1);
    // Picture 10 stands in row 1, column 0: its pixels start 10 below the row's top.
    EXPECT_EQ(grid.pixel(40, 110), qRgb(200, 100, 40));
    EXPECT_EQ(grid.pixel(59, 139), qRgb(200, 100, 40));
    EXPECT_EQ(grid.pixel(40, 109), qRgb(0, 0, 255));
    EXPECT_EQ(grid.pixel(60, 120), qRgb(0, 0, 255));
    EXPECT_EQ(grid.pixel(20, 130), qRgb(0, 0, 255)); // transparent: the background
    EXPECT_EQ(grid.pixel(940, 30), qRgb(200, 100, 40));
    EXPECT_EQ(grid.pixel(140, 130), qRgb(0, 0, 255)); // picture 11 draws nothing
    EXPECT_EQ(grid.pixel(500, 240), qRgb(0, 0, 255));
    // The number stands at the cell's top-left corner in the text colour.
    bool numberDrawn = false;
    for (int y = 100; y < 115 && !numberDrawn; ++y)
        for (int x = 0; x < 16 && !numberDrawn; ++x)
            numberDrawn = qRed(grid.pixel(x, y)) > 128 && qBlue(grid.pixel(x, y)) < 128;
    EXPECT_TRUE(numberDrawn);

    // Nothing loaded: only the background.
    TGrpGridState none;
    none.SetViewSize(1000, 250);
    GrpComposeGrid(grid, none, items, thumbs, 0xFFFFFF, 255, GrpNumberFont());
    EXPECT_EQ(grid.pixel(40, 110), qRgb(255, 255, 255));
}

TEST(GrpGrid, PictureDragFormat)
{
    TPictureDragSource source;
    int number = -1;
    for (const auto &[s, n] :
         {std::pair{TPictureDragSource::GrpViewer, 0}, std::pair{TPictureDragSource::GrpViewer, 17},
          std::pair{TPictureDragSource::ImzEditor, 2147483647}}) {
        ASSERT_TRUE(DecodePictureDrag(EncodePictureDrag(s, n), source, number));
        EXPECT_EQ(source, s);
        EXPECT_EQ(number, n);
    }
    EXPECT_EQ(EncodePictureDrag(TPictureDragSource::GrpViewer, 17), QByteArray("grp:17"));
    for (const char *bad : {"", "grp:", "grp17", "bmp:1", "grp:-1", "grp:01", "grp:1x", "grp:2147483648",
                            "grp:99999999999", " grp:1"})
        EXPECT_FALSE(DecodePictureDrag(QByteArrayView(bad), source, number)) << bad;

    std::unique_ptr<QMimeData> mime(NewPictureDragMimeData(TPictureDragSource::GrpViewer, 42));
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("application/x-tarnix-picture")));
    ASSERT_TRUE(ReadPictureDrag(mime.get(), source, number));
    EXPECT_EQ(number, 42);
    QMimeData text;
    text.setText(QStringLiteral("grp:42"));
    EXPECT_FALSE(ReadPictureDrag(&text, source, number));
    EXPECT_FALSE(ReadPictureDrag(nullptr, source, number));
}
