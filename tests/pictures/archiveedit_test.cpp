// The viewer's picture commands without the window: the batch-offset
// arithmetic shared with the IMZ editor, the batch over an archive, copy and
// paste of items, the PNG replacements and the pictures handed to the pixel editor.
#include "pictures/archiveedit.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/grpgrid.h"
#include "pictures/picimport.h"
#include "pictures/pixeledit.h"
#include "pictures/rle8.h"

#include <gtest/gtest.h>

namespace {

// An RLE8 item of a 4 x 3 opaque picture with the given offsets.
Tgrppic RleItem(int xoffset, int yoffset)
{
    picfix::Picture pic;
    pic.image = QImage(4, 3, QImage::Format_RGB32);
    pic.image.fill(Rgb32FromTColor(PaletteColour(picfix::FixturePalette().planes(), 40)));
    pic.xoffset = xoffset;
    pic.yoffset = yoffset;
    return MakeGrppic(picfix::EncodeRle8Item(pic));
}

int16_t HeaderField(const Tgrppic &item, int at)
{
    return int16_t(uint16_t(uint8_t(item.data[at])) | uint16_t(uint8_t(item.data[at + 1])) << 8);
}

int OpIndex(const char *op)
{
    return int(QStringLiteral("=+-*/").indexOf(QLatin1Char(op[0])));
}

} // namespace

TEST(OffsetBatch, OperationsComputeIn64BitsAndWrapTo16)
{
    constexpr int NotANumber = 1 << 20, ByZero = 1 << 21;
    const struct Row {
        int16_t offset;
        const char *op;
        const char *value;
        int expected;
    } rows[] = {
        {9, "=", "77", 77},
        {10, "+", "5", 15},
        {10, "-", "25", -15},
        {20000, "*", "2", -25536},
        {100, "*", "1000", -31072},
        {-7, "/", "2", -3},
        {7, "/", "-2", -3},
        {-32768, "/", "-1", -32768},
        {32767, "+", "1", -32768},
        {3, "*", "2000000000", -17408}, // 6,000,000,000 keeps its low 16 bits, not a 32-bit overflow
        {5, "+", "$10", 21},
        {1, "/", "0", ByZero},
        {1, "+", "x", NotANumber},
        {1, "=", "", NotANumber},
    };
    for (const Row &r : rows) {
        TOffsetBatch b;
        const TOffsetBatchError e = ReadOffsetBatch("0", "0", OpIndex(r.op), QString::fromLatin1(r.value), b);
        if (r.expected == NotANumber) {
            EXPECT_EQ(e, TOffsetBatchError::NotANumber) << r.op << r.value;
            continue;
        }
        if (r.expected == ByZero) {
            EXPECT_EQ(e, TOffsetBatchError::DivideByZero) << r.op << r.value;
            continue;
        }
        ASSERT_EQ(e, TOffsetBatchError::None) << r.op << r.value;
        EXPECT_EQ(ApplyOffsetOp(r.offset, b.op, b.value), r.expected) << r.offset << r.op << r.value;
    }
    // To below From is swapped.
    TOffsetBatch b;
    ASSERT_EQ(ReadOffsetBatch("10", "3", 1, "5", b), TOffsetBatchError::None);
    EXPECT_EQ(b.from, 3);
    EXPECT_EQ(b.to, 10);
}

TEST(OffsetBatch, ArchiveRangeSkipsPngShortAndMissingItems)
{
    std::vector<Tgrppic> items;
    for (int n = 0; n < 12; ++n)
        items.push_back(RleItem(100 + n, 200 + n));
    items[5] = MakeGrppic(picfix::EncodePngItem({QImage(3, 3, QImage::Format_RGB32), 0, 0}));
    items[6] = MakeGrppic(QByteArray(4, '\7'));
    items[7] = Tgrppic{};
    const std::vector<Tgrppic> before = items;

    const struct Row {
        const char *from, *to, *op, *value;
        TOffsetAxis axis;
        int changed;
        std::vector<int> numbers; // the items whose field becomes `after(n)`
        int (*after)(int n);
    } rows[] = {
        {"10", "3", "+", "5", TOffsetAxis::X, 5, {3, 4, 8, 9, 10}, [](int n) { return 100 + n + 5; }},
        {"-5", "100", "=", "1", TOffsetAxis::Y, 9, {0, 1, 2, 3, 4, 8, 9, 10, 11}, [](int) { return 1; }},
        {"12", "40", "=", "1", TOffsetAxis::X, 0, {}, nullptr},
    };
    for (const Row &r : rows) {
        items = before;
        TOffsetBatch b;
        ASSERT_EQ(ReadOffsetBatch(r.from, r.to, OpIndex(r.op), r.value, b), TOffsetBatchError::None);
        EXPECT_EQ(BatchGrpOffsets(items, b, r.axis), r.changed) << r.from << r.to;
        const int at = r.axis == TOffsetAxis::X ? 4 : 6;
        for (int n = 0; n < 12; ++n) {
            const bool hit = std::find(r.numbers.begin(), r.numbers.end(), n) != r.numbers.end();
            if (!hit) {
                EXPECT_EQ(items[size_t(n)].data, before[size_t(n)].data) << r.from << " item " << n;
                continue;
            }
            EXPECT_EQ(HeaderField(items[size_t(n)], at), r.after(n)) << r.from << " item " << n;
            EXPECT_EQ(HeaderField(items[size_t(n)], 10 - at), HeaderField(before[size_t(n)], 10 - at));
            EXPECT_EQ(items[size_t(n)].data.mid(8), before[size_t(n)].data.mid(8));
        }
    }
}

TEST(ArchiveEdit, CopyPasteInsertDeleteAppend)
{
    std::vector<Tgrppic> items{RleItem(1, 1), RleItem(2, 2), RleItem(3, 3)};
    const std::vector<Tgrppic> three = items;
    // A negative size copies as 0 bytes and becomes 0 in the item; pasting it empties a picture.
    Tgrppic odd = MakeGrppic("xyz");
    odd.size = -4;
    const QByteArray clip = CopyGrpItem(odd);
    EXPECT_TRUE(clip.isEmpty());
    EXPECT_EQ(odd.size, 0);
    EXPECT_TRUE(PasteGrpItem(items[1], clip));
    EXPECT_EQ(items[1].size, 0);
    EXPECT_TRUE(PasteGrpItem(items[1], three[2].data));
    EXPECT_EQ(items[1].data, three[2].data);

    items = three;
    InsertGrpItem(items, 0);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[1].data, three[0].data);
    EXPECT_TRUE(DeleteGrpItem(items, 3));
    EXPECT_EQ(items.size(), 3u);
    AppendGrpItem(items);
    EXPECT_EQ(items.back().data, QByteArray(8, '\0'));
    std::vector<Tgrppic> one{RleItem(0, 0)};
    EXPECT_FALSE(DeleteGrpItem(one, 0));
    EXPECT_EQ(one.size(), 1u);
    EXPECT_FALSE(DeleteGrpItem(items, 7));
}

TEST(ArchiveEdit, ReplacementsMustBePngsThatDecode)
{
    const TPalette &pal = picfix::FixturePalette();
    const picfix::Picture tile = picfix::DrawObjectTile(1);
    const QByteArray png = picfix::EncodePngItem(tile);
    QByteArray broken = png.left(40); // signature and header, no picture data

    const Tgrppic original = RleItem(5, 6);
    for (const QByteArray &bad : {QByteArray("GIF89a not a png"), QByteArray(), broken}) {
        Tgrppic item = original;
        QString why;
        if (!bad.startsWith("\x89PNG")) {
            EXPECT_FALSE(ReplaceGrpItemByPng(item, bad, "bad.png", &why));
            EXPECT_EQ(why, GrpNotPngText());
        }
        EXPECT_FALSE(ConvertGrpItemFromPng(item, bad, pal.planes(), pal.count, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(item.data, original.data);
    }
    // A PNG header claiming more pixels than the editor takes is not decoded.
    QByteArray huge = png;
    huge.replace(16, 8, QByteArray::fromHex("0000400000004000"));
    QString why;
    EXPECT_TRUE(PngOverTransColor(huge, &why).isNull());
    EXPECT_EQ(why, GrpPictureTooLargeText());

    Tgrppic item = original;
    EXPECT_TRUE(ReplaceGrpItemByPng(item, png, "tile.png"));
    EXPECT_EQ(item.data, png);
    // Converted: an RLE8 picture of the tile, offsets 0, drawing the tile's own pixels.
    ASSERT_TRUE(ConvertGrpItemFromPng(item, png, pal.planes(), pal.count));
    EXPECT_FALSE(IsPngItem(item));
    TEditPicture back;
    ASSERT_TRUE(RleItemForEdit(item, pal.planes(), back));
    EXPECT_EQ(back.bitmap.size(), tile.image.size());
    EXPECT_EQ(back.xoffset, 0);
    EXPECT_EQ(back.yoffset, 0);
    for (int y = 0; y < tile.image.height(); y += 3)
        for (int x = 0; x < tile.image.width(); x += 3)
            ASSERT_EQ(back.bitmap.pixel(x, y) | 0xFF000000u, tile.image.pixel(x, y) | 0xFF000000u)
                << x << "," << y;
}

// A PNG goes into the list as PNG, by replacement or by paste, only when the grid
// draws it: what does not decode, and what is larger than a thumbnail is drawn
// from (even where the decoders would take it), stays out with the picture
// import's message, the item unchanged. A picture that draws goes in byte for byte.
TEST(ArchiveEdit, PngsGoInAsPngOnlyWhenTheGridDrawsThem)
{
    const QByteArray tile = picfix::EncodePngItem(picfix::DrawObjectTile(2));
    const picfix::PictureBomb damaged = picfix::PngBombs()[3], claims = picfix::PngBombs()[0];
    ASSERT_FALSE(damaged.size.isValid());
    const struct Row {
        const char *name;
        QByteArray png;
        QSize tooLarge; // invalid: refused with the reader's reason
    } rows[] = {
        {"a signature and nothing of a PNG", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(50, '\0'), {}},
        {"a damaged body", damaged.bytes, {}},
        {"a body cut short", tile.left(tile.size() / 2), {}},
        {"more than a thumbnail is drawn from", picfix::ZeroPng(5000, 4000), {5000, 4000}},
        {"6000 x 6000", picfix::ZeroPng(6000, 6000), {6000, 6000}},
        {"a header claiming 100000 x 100000", claims.bytes, claims.size},
    };
    const Tgrppic original = RleItem(5, 6);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool paste : {false, true}) {
            const QString name = paste ? GrpClipPictureName() : QStringLiteral("/tmp/in.png");
            Tgrppic item = original;
            QString why;
            EXPECT_FALSE(paste ? PasteGrpItem(item, r.png, &why) : ReplaceGrpItemByPng(item, r.png, name, &why));
            if (r.tooLarge.isValid()) {
                EXPECT_EQ(why, ImportUnreadableText(
                                   name, ImportTooLargeText(r.tooLarge, GrpMaxThumbnailSourcePixels)));
            } else {
                const QString start = ImportUnreadableText(name, QString());
                EXPECT_TRUE(why.startsWith(start) && why.size() > start.size()) << why.toStdString();
            }
            EXPECT_EQ(item.data, original.data);
        }
    }
    Tgrppic item = original;
    EXPECT_TRUE(PasteGrpItem(item, tile));
    EXPECT_EQ(item.data, tile);
    item = original;
    EXPECT_TRUE(ReplaceGrpItemByPng(item, tile, "tile.png"));
    EXPECT_EQ(item.data, tile);
}

TEST(ArchiveEdit, PictureForTheEditor)
{
    const TPalette &pal = picfix::FixturePalette();
    TEditPicture pic;
    // Fewer than 8 bytes: an empty picture, offsets 0.
    ASSERT_TRUE(RleItemForEdit(MakeGrppic("abc"), pal.planes(), pic));
    EXPECT_TRUE(pic.bitmap.size().isEmpty());
    // A bare header: its size in the transparent colour and its offsets.
    ASSERT_TRUE(RleItemForEdit(MakeGrppic(QByteArray::fromHex("03000200fbff0700")), pal.planes(), pic));
    EXPECT_EQ(pic.bitmap.size(), QSize(3, 2));
    EXPECT_EQ(pic.bitmap.pixel(2, 1), Rgb32FromTColor(transcolor));
    EXPECT_EQ(pic.xoffset, -5);
    EXPECT_EQ(pic.yoffset, 7);
    // A header of 30000 x 30000 would ask for gigabytes.
    QString why;
    EXPECT_FALSE(
        RleItemForEdit(MakeGrppic(QByteArray::fromHex("3075307500000000")), pal.planes(), pic, &why));
    EXPECT_EQ(why, GrpPictureTooLargeText());
    // A PNG item for editing: its pixels, alpha over the transparent colour.
    const picfix::Picture tile = picfix::DrawGroundTile(3);
    ASSERT_TRUE(PngItemForEdit(MakeGrppic(picfix::EncodePngItem(tile)), pic));
    EXPECT_EQ(pic.bitmap, tile.image.convertToFormat(QImage::Format_RGB32));
}
