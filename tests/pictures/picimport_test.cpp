// Picture import: pictures made by our fixtures and saved as PNG and BMP code to
// the encoder's own bytes; the default transparent colour; the selection rules;
// the append to an archive, with damaged indexes and data files.
#include "pictures/picimport.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/archive.h"
#include "pictures/rle8.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Expected(const QImage &image, const TImportSelection &s, bool transparent, uint32_t key)
{
    const TPalette &pal = picfix::FixturePalette();
    return Rle8EncodeBytes(s.SelWidth, s.SelHeight, s.ImportXOffset, s.ImportYOffset, image,
                           TRect{s.SelLeft, s.SelTop, s.SelLeft + s.SelWidth, s.SelTop + s.SelHeight},
                           transparent, key, pal.planes(), pal.count);
}

} // namespace

TEST(PicImport, FixturePicturesEncodeToTheEncodersBytes)
{
    QTemporaryDir dir;
    const TPalette &pal = picfix::FixturePalette();
    ImportPaletteLend lend(pal.planes(), pal.count);
    const picfix::Picture tile = picfix::DrawObjectTile(5);

    // PNG: the keyed ground comes back as the first absent colour (white here).
    const QString png = dir.filePath("tile.PNG");
    ASSERT_TRUE(WriteAll(png, picfix::EncodePngItem(tile)));
    TImportPicture p = LoadImportPicture(png, 0x123456);
    ASSERT_TRUE(p.loaded) << p.error.toStdString();
    EXPECT_EQ(p.kind, TImportKind::Png);
    EXPECT_EQ(p.transColor, 0xFFFFFFu);
    EXPECT_EQ(p.bitmap.size(), tile.image.size());
    TImportSelection whole = WholePicture(p.bitmap.width(), p.bitmap.height());
    whole.ImportXOffset = tile.xoffset;
    whole.ImportYOffset = tile.yoffset;
    EXPECT_EQ(EncodeImportItem(p.bitmap, whole, true, p.transColor),
              Expected(tile.image, whole, true, transcolor));

    // BMP: the transparent colour is the top-left pixel, the key colour of the fixture.
    const QString bmp = dir.filePath("tile.bmp");
    ASSERT_TRUE(tile.image.save(bmp, "BMP"));
    p = LoadImportPicture(bmp, 0);
    ASSERT_TRUE(p.loaded);
    EXPECT_EQ(p.transColor, transcolor);
    // A region, in both modes.
    TImportSelection part{3, 7, 20, 25, -1, 4};
    EXPECT_EQ(EncodeImportItem(p.bitmap, part, true, p.transColor),
              Expected(tile.image, part, true, transcolor));
    EXPECT_EQ(EncodeImportItem(p.bitmap, part, false, p.transColor),
              Expected(tile.image, part, false, transcolor));

    // Another extension loads nothing.
    EXPECT_FALSE(LoadImportPicture(dir.filePath("tile.tga"), 7).loaded);
    // A damaged file of a known kind is an error, not a crash.
    ASSERT_TRUE(WriteAll(dir.filePath("bad.jpg"), "not a picture"));
    p = LoadImportPicture(dir.filePath("bad.jpg"), 7);
    EXPECT_FALSE(p.loaded);
    EXPECT_FALSE(p.error.isEmpty());

    // A GIF of two frames loads both; cut short in its second frame, or before
    // its end, it is refused as the .pic editor refuses it, not taken as the
    // frames read before the damage.
    const std::vector<QRgb> colours{0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    const QByteArray gif =
        picfix::MakeGif(4, 2, {{0, 1, 2, 3, 3, 2, 1, 0}, {1, 1, 1, 1, 2, 2, 2, 2}}, colours);
    ASSERT_TRUE(WriteAll(dir.filePath("two.gif"), gif));
    p = LoadImportPicture(dir.filePath("two.gif"), 7);
    ASSERT_TRUE(p.loaded) << p.error.toStdString();
    EXPECT_EQ(p.frames.size(), 2u);
    for (const qsizetype cut : {gif.size() - 4, gif.size() - 1}) {
        ASSERT_TRUE(WriteAll(dir.filePath("cut.gif"), gif.left(cut)));
        p = LoadImportPicture(dir.filePath("cut.gif"), 7);
        EXPECT_FALSE(p.loaded) << cut;
        EXPECT_TRUE(p.error.startsWith(
            ImportUnreadableText(dir.filePath("cut.gif"), QStringLiteral("GIF文件已损坏"))))
            << p.error.toStdString();
        EXPECT_TRUE(p.frames.empty());
    }
}

// The shared decode of the import and the editors: a picture larger than the
// bound is refused by what its header claims (a body of 10 bytes could never
// have been decoded), with the import's message naming the size; one that fits
// and does not decode is refused with the reader's reason.
TEST(PicImport, PicturesPastTheBoundAreRefusedByTheirHeader)
{
    QTemporaryDir dir;
    for (const picfix::PictureBomb &b : picfix::PngBombs()) {
        SCOPED_TRACE(b.file);
        const QString path = dir.filePath(b.file);
        ASSERT_TRUE(WriteAll(path, b.bytes));
        QString error;
        EXPECT_TRUE(DecodeImportImage(b.bytes, path, error).isNull());
        if (b.size.isValid()) {
            EXPECT_EQ(error, ImportUnreadableText(path, ImportTooLargeText(b.size, ImportMaxPixels)));
        } else {
            EXPECT_TRUE(error.startsWith(ImportUnreadableText(path, QString())) &&
                        error != ImportUnreadableText(path, QString()))
                << error.toStdString();
        }
        // The import window's load says the same.
        const TImportPicture p = LoadImportPicture(path, 7);
        EXPECT_FALSE(p.loaded);
        EXPECT_EQ(p.error, error);
    }
    // A smaller bound holds at its last pixel, whatever the name says the file is;
    // a larger one is the import's.
    QString error;
    EXPECT_EQ(DecodeImportImage(picfix::ZeroPng(100, 40), "fits.bmp", error, 4000).size(), QSize(100, 40))
        << error.toStdString();
    EXPECT_TRUE(DecodeImportImage(picfix::ZeroPng(100, 41), "over", error, 4000).isNull());
    EXPECT_EQ(error, ImportUnreadableText("over", ImportTooLargeText(QSize(100, 41), 4000)));
    EXPECT_TRUE(DecodeImportImage(picfix::ZeroPng(8000, 6000), "over", error, 4 * ImportMaxPixels).isNull());
    EXPECT_EQ(error, ImportUnreadableText("over", ImportTooLargeText(QSize(8000, 6000), ImportMaxPixels)));
}

TEST(PicImport, AbsentColourAndItsText)
{
    struct Case {
        std::vector<QRgb> pixels;
        uint32_t expected;
    };
    const Case cases[] = {
        {{qRgb(1, 2, 3)}, 0xFFFFFF},
        {{qRgb(255, 255, 255)}, 0xFFFFFE},
        {{qRgb(255, 255, 255), qRgb(254, 255, 255)}, 0xFFFFFD},
    };
    for (const Case &c : cases) {
        QImage img(int(c.pixels.size()), 1, QImage::Format_RGB32);
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, 0, c.pixels[size_t(x)]);
        uint32_t colour = 0;
        ASSERT_TRUE(FindAbsentColour(img, colour));
        EXPECT_EQ(colour, c.expected);
    }
    EXPECT_EQ(ImportColourText(0xFFFFFE), "FFFFFE");
    EXPECT_EQ(ImportColourText(0x707030), "707030");
    EXPECT_EQ(ImportColourText(ImportNoColour), "1FFFFFFF");
    uint32_t c = 0;
    EXPECT_TRUE(ParseImportColour("1fffffff", c));
    EXPECT_EQ(c, ImportNoColour);
    EXPECT_FALSE(ParseImportColour("", c));
    EXPECT_FALSE(ParseImportColour("12G", c));
    // The no-colour key matches no pixel: the frame codes without transparent pixels.
    QImage white(4, 2, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QByteArray keyed = EncodeImportItem(white, WholePicture(4, 2), true, ImportNoColour);
    EXPECT_EQ(keyed, EncodeImportItem(white, WholePicture(4, 2), false, ImportNoColour));
}

TEST(PicImport, SelectionRules)
{
    TImportSelection s = WholePicture(100, 80);
    // A height reaching past the bottom from row 30 is trimmed; the width fits.
    ConfirmSelection(s, 60, 40, 5, -6, 10, 30, 100, 80);
    EXPECT_EQ(s.SelHeight, 50);
    EXPECT_EQ(s.SelWidth, 40);
    EXPECT_EQ(s.ImportXOffset, 5);
    EXPECT_EQ(s.ImportYOffset, -6);
    ConfirmSelection(s, 10, 95, 0, 0, 10, 30, 100, 80);
    EXPECT_EQ(s.SelWidth, 90);

    s = TImportSelection{10, 10, 40, 20, 0, 0};
    DragSelection(s, 1000, 1000, 100, 80);
    EXPECT_EQ(s.SelLeft, 60);
    EXPECT_EQ(s.SelTop, 60);
    DragSelection(s, -1000, -5, 100, 80);
    EXPECT_EQ(s.SelLeft, 0);
    EXPECT_EQ(s.SelTop, 55);
    // A selection larger than the picture stops at 0.
    s = TImportSelection{0, 0, 200, 20, 0, 0};
    DragSelection(s, 5, 0, 100, 80);
    EXPECT_EQ(s.SelLeft, 0);

    EXPECT_EQ(ArrowStep(99, true, 100), 99);
    EXPECT_EQ(ArrowStep(50, true, 100), 51);
    EXPECT_EQ(ArrowStep(0, false, 100), 0);

    // A selection too large for the 16-bit header is refused, not allocated.
    QString error;
    EXPECT_TRUE(EncodeImportItem(QImage(4, 4, QImage::Format_RGB32), TImportSelection{0, 0, 40000, 2, 0, 0},
                                 true, 0, &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(PicImport, AppendKeepsTheArchiveReadable)
{
    QTemporaryDir dir;
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    const std::vector<Tgrppic> base = picfix::MakeTileArchive(4, 2);
    ASSERT_TRUE(WriteGrpArchive(base, idx, grp).ok);
    const std::vector<QByteArray> added = {picfix::EncodeRle8Item(picfix::DrawGroundTile(9)),
                                           picfix::EncodeRle8Item(picfix::DrawObjectTile(1))};
    ASSERT_TRUE(AppendToArchive(idx, grp, added).ok);
    TGrpArchive a = ReadGrpArchive(idx, grp);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.items.size(), 6u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.items[i].data, base[i].data);
    EXPECT_EQ(a.items[4].data, added[0]);
    EXPECT_EQ(a.items[5].data, added[1]);

    // An empty index: the first end offset is the item's length.
    ASSERT_TRUE(WriteAll(idx, {}));
    ASSERT_TRUE(WriteAll(grp, {}));
    ASSERT_TRUE(AppendToArchive(idx, grp, {added[0]}).ok);
    const QByteArray one = FileBytes(idx);
    ASSERT_EQ(one.size(), 4);
    EXPECT_EQ(qFromLittleEndian<int32_t>(one.constData()), added[0].size());

    // A data file longer than its index claims: the new item still reads back
    // whole, and the bytes past the last item that are not written back are said.
    ConfigProblems found;
    ASSERT_TRUE(WriteAll(grp, added[0] + QByteArray("trailing junk")));
    ASSERT_TRUE(AppendToArchive(idx, grp, {added[1]}, &found).ok);
    a = ReadGrpArchive(idx, grp);
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_EQ(a.items[1].data, added[1]);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].key, QDir::toNativeSeparators(grp));
    EXPECT_TRUE(found[0].reason.contains(QStringLiteral("多出的 13 字节"))) << found[0].reason.toStdString();
    // A data file cut inside its last item: the missing bytes, written as zeros, are said.
    const QByteArray whole = FileBytes(grp);
    ASSERT_TRUE(WriteAll(grp, whole.left(whole.size() - 3)));
    ASSERT_TRUE(AppendToArchive(idx, grp, {added[0]}, &found).ok);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].reason.contains(QStringLiteral("图片 1 缺少的 3 字节按 0 读取")))
        << found[0].reason.toStdString();
    EXPECT_EQ(ReadGrpArchive(idx, grp).items[1].data, added[1].left(added[1].size() - 3) + QByteArray(3, '\0'));
    // A pair that fits says nothing.
    ASSERT_TRUE(AppendToArchive(idx, grp, {added[1]}, &found).ok);
    EXPECT_TRUE(found.empty());

    // A damaged index is refused and both files stay as they were: one of a
    // size that is no whole entry, and one that claims far more bytes than the
    // data file has (they would be made up as zeros).
    const QByteArray grpBefore = FileBytes(grp);
    QByteArray far(4, '\0');
    qToLittleEndian<int32_t>(int32_t(2 * grpBefore.size() + GrpMissingSlack + 1), far.data());
    // Each refusal names its file and its length.
    for (const auto &[damaged, error] :
         {std::pair{QByteArray(6, '\1'), GrpIdxCutText(idx, 6)},
          std::pair{far,
                    GrpDataShortText(grp, grpBefore.size(), 2 * grpBefore.size() + GrpMissingSlack + 1)}}) {
        ASSERT_TRUE(WriteAll(idx, damaged));
        const SaveResult r = AppendToArchive(idx, grp, {added[0]});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(FileBytes(idx), damaged);
        EXPECT_EQ(FileBytes(grp), grpBefore);
    }
}
