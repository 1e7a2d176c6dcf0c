// .col palettes, the import planes that encoders borrow, and the transparent colour.
#include "pictures/palette.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(ColPalette, ShiftsSixBitValuesAndKeepsUnreadEntries)
{
    // A .col holds 256 entries of three bytes, red, green, blue, so entry i starts at byte 3 * i
    // and byte 767 is entry 255's blue.
    QByteArray col(768, '\0');
    col[0] = 63;         // entry 0 red
    col[1] = 1;          // entry 0 green
    col[2] = char(0x41); // above 63: the top bits are lost
    col[767] = 32;       // entry 255 blue
    TPalette p;
    EXPECT_EQ(ReadColBytes(col, p.r.data(), p.g.data(), p.b.data()), 256);
    EXPECT_EQ(p.r[0], 252);
    EXPECT_EQ(p.g[0], 4);
    // 0x41 << 2 is 0x104, and the byte keeps only 0x04.
    EXPECT_EQ(p.b[0], 4);
    EXPECT_EQ(p.b[255], 128);

    // A file shorter than the entries read: bytes past its end keep what they held.
    TPalette q;
    // 9 is no multiple of 4, so a shifted value can't be mistaken for one left alone.
    q.r.fill(9);
    q.g.fill(9);
    q.b.fill(9);
    // Four bytes make one whole entry, which is what the result counts, yet the fourth byte still
    // reaches r[1] as 4 << 2 = 16.
    EXPECT_EQ(ReadColBytes(QByteArray("\x01\x02\x03\x04", 4), q.r.data(), q.g.data(), q.b.data()), 1);
    EXPECT_EQ(q.r[0], 4);
    EXPECT_EQ(q.b[0], 12);
    EXPECT_EQ(q.r[1], 16);
    EXPECT_EQ(q.g[1], 9);
    EXPECT_EQ(q.r[2], 9);
    // Fewer entries than the file holds.
    TPalette e;
    EXPECT_EQ(ReadColBytes(col, e.r.data(), e.g.data(), e.b.data(), 1), 1);
    EXPECT_EQ(e.b[255], 0);
}

TEST(ColPalette, FileRoundTripAndMissingFile)
{
    TPalette p;
    for (int i = 0; i < 256; ++i) {
        // Multiples of 4 up to 252 fit six bits once shifted down, so the round trip can be exact.
        p.r[size_t(i)] = uint8_t((i % 64) << 2);
        p.g[size_t(i)] = uint8_t(((i * 3) % 64) << 2);
        p.b[size_t(i)] = uint8_t(((255 - i) % 64) << 2);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("pal.col");
    {
        // The block closes the file, flushing its bytes before ReadColFile opens the path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray bytes = ColBytes(p) + QByteArray("trailing bytes are ignored");
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    TPalette back;
    EXPECT_EQ(ReadColFile(path, back.r.data(), back.g.data(), back.b.data()), 256);
    EXPECT_EQ(back.r, p.r);
    EXPECT_EQ(back.g, p.g);
    EXPECT_EQ(back.b, p.b);
    EXPECT_EQ(ReadColFile(dir.filePath("none.col"), back.r.data(), back.g.data(), back.b.data()), -1);
}

TEST(ColPalette, LentImportPlanesComeBack)
{
    ImportPaletteR.fill(1);
    ImportPaletteCount = 17;
    TPalette other;
    other.r.fill(200);
    {
        // The lend lasts as long as this object: leaving the block restores both the planes and
        // the count.
        ImportPaletteLend lend(other.planes(), 256);
        EXPECT_EQ(ImportPaletteR[5], 200);
        EXPECT_EQ(ImportPaletteCount, 256);
    }
    EXPECT_EQ(ImportPaletteR[5], 1);
    EXPECT_EQ(ImportPaletteCount, 17);
    // The count is a global that outlives this test.
    ImportPaletteCount = 0;
}

TEST(TransColor, KeyedPicturesAndColourForms)
{
    EXPECT_EQ(transcolor, 0x707030u);
    // A TColor has red in its low byte, so 0x707030 is red 0x30, green 0x70, blue 0x70.
    EXPECT_EQ(Rgb32FromTColor(transcolor), 0xFF307070u);
    EXPECT_EQ(TColorFromRgb32(0xFF307070u), transcolor);
    QImage img = NewTransColorImage(3, 2);
    EXPECT_EQ(img.format(), QImage::Format_BGR888);
    // Three bytes a pixel put x = 2 at byte 6, the picture's last pixel.
    EXPECT_EQ(img.constScanLine(1)[6], 0x70); // B
    EXPECT_EQ(img.constScanLine(1)[8], 0x30); // R
    // Blue is one above the key's 0x70.
    img.setPixel(1, 0, qRgb(0x30, 0x70, 0x71));
    const QImage keyed = KeyColourToAlpha(img);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(1, 0)), 255); // no tolerance around the key
    EXPECT_EQ(qAlpha(keyed.pixel(2, 1)), 0);
}
