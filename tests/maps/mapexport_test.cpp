/*
 * Exercises map export end to end: each fixture test edits map cells, exports chosen layers to a
 * temporary directory, then loads the file and counts its visible pixels. The fixture gives every
 * test a fresh small tile archive and directory. Within a test one path is overwritten repeatedly,
 * so each count must be taken before the next export.
 */
#include "maps/mapexport.h"

#include "fixtures/maps_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

struct ExportFixture : ::testing::Test {
    std::vector<Tgrppic> archive = mapfix::MakeArchive(mapfix::MakeTiles(mapfix::TileCounts{2, 2, 2}));
    TMapTiles tiles;
    TTileMetrics metrics;
    QTemporaryDir dir;
    void SetUp() override { tiles.setArchive(archive); }

    static int opaquePixels(const QImage &png)
    {
        // A null image has zero height, so it counts as 0.
        int n = 0;
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                n += qAlpha(png.pixel(x, y)) != 0;
        return n;
    }
};

TEST(MapExportNames, ExtensionsAndKinds)
{
    EXPECT_EQ(MapExportFileName("a", 2), "a.png");
    EXPECT_EQ(MapExportFileName("a", 1), "a.bmp");
    // An extension already in the name wins over the kind number, and its case is kept.
    EXPECT_EQ(MapExportFileName("a.BMP", 2), "a.BMP");
    EXPECT_TRUE(MapExportIsPng("x.PnG"));
    EXPECT_FALSE(MapExportIsPng("x.BMP"));
    EXPECT_FALSE(MapExportIsPng("x.jpg"));
}

TEST_F(ExportFixture, LayersValuesAndFileKinds)
{
    Tmap map = NewMap(2, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            map.cell(0, x, y) = -1; // picture 0
    // Cells hold twice the picture number, so 1 / 2 gives picture 0, while 10 below gives picture
    // 5.
    map.cell(1, 1, 1) = 1;          // picture 0: not a building
    TMapExportLayers ticked;
    // Layer 0 is filled everywhere, so it must be off for the count to reflect buildings alone.
    ticked.ground = false;
    const QString onlyBuildings = dir.filePath(MapExportFileName("b", 2));
    ASSERT_TRUE(ExportMapPicture(onlyBuildings, map, tiles, metrics, ticked));
    EXPECT_EQ(opaquePixels(QImage(onlyBuildings)), 0);

    map.cell(1, 1, 1) = 2 * 5; // a building
    ASSERT_TRUE(ExportMapPicture(onlyBuildings, map, tiles, metrics, ticked));
    const int buildings = opaquePixels(QImage(onlyBuildings));
    EXPECT_GT(buildings, 0);
    ticked.ground = true;
    ASSERT_TRUE(ExportMapPicture(onlyBuildings, map, tiles, metrics, ticked));
    EXPECT_GT(opaquePixels(QImage(onlyBuildings)), buildings);

    const QString bmp = dir.filePath("m.BMP");
    ASSERT_TRUE(ExportMapPicture(bmp, map, tiles, metrics, ticked));
    // A failed open yields an empty array, which the size assertion stops before byte 28 is
    // indexed.
    const QByteArray bytes = [&] {
        QFile f(bmp);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A BMP starts with a 14-byte file header and a 40-byte info header; bits per pixel sit at
    // offset 28.
    ASSERT_GT(bytes.size(), 54);
    EXPECT_EQ(bytes.first(2), "BM");
    EXPECT_EQ(uint8_t(bytes[28]), 24);
    // The mask drops alpha, leaving black where nothing was drawn.
    EXPECT_EQ(QImage(bmp).pixel(0, 0) & 0xFFFFFF, 0u);

    ticked = TMapExportLayers{false, false, false, false};
    const SaveResult none = ExportMapPicture(dir.filePath("n.png"), map, tiles, metrics, ticked);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error, MapExportNoLayerText());
    EXPECT_FALSE(QFile::exists(dir.filePath("n.png")));
}

TEST_F(ExportFixture, SceneEventsSkiesAndOutOfRangeEventNumbers)
{
    Tmap scene = NewMap(6, 4, 4);
    // New cells hold 0, which is itself an event index, so -1 marks them empty.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            scene.cell(3, x, y) = -1;
    Tmapevent events;
    // Field 5 of event 7 holds 8, that is picture 4.
    events.data[7][5] = 2 * 4;
    TMapExportLayers onlyEvents{false, false, false, true};
    const QString path = dir.filePath("e.png");
    scene.cell(3, 2, 2) = 200; // not an event number
    scene.cell(3, 1, 1) = -5;
    ASSERT_TRUE(ExportMapPicture(path, scene, tiles, metrics, onlyEvents, &events));
    EXPECT_EQ(opaquePixels(QImage(path)), 0);
    scene.cell(3, 2, 2) = 7;
    ASSERT_TRUE(ExportMapPicture(path, scene, tiles, metrics, onlyEvents, &events));
    const QImage low(path);
    EXPECT_GT(opaquePixels(low), 0);
    // The building altitude lifts the event picture by its pixels.
    scene.cell(4, 2, 2) = 6;
    ASSERT_TRUE(ExportMapPicture(path, scene, tiles, metrics, onlyEvents, &events));
    const QImage high(path);
    // Finds the highest visible row, or -1 for a blank image.
    auto topRow = [](const QImage &img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) != 0)
                    return y;
        return -1;
    };
    // Rows count downwards, so an altitude of 6 gives a top row smaller by 6.
    EXPECT_EQ(topRow(high), topRow(low) - 6);
    // Skies draw only on scenes and only from picture 1.
    TMapExportLayers onlySky{false, false, true, false};
    scene.cell(2, 0, 0) = 1;
    ASSERT_TRUE(ExportMapPicture(path, scene, tiles, metrics, onlySky, &events));
    EXPECT_EQ(opaquePixels(QImage(path)), 0);
    // 6 / 2 is picture 3, whereas 1 / 2 was picture 0.
    scene.cell(2, 0, 0) = 6;
    ASSERT_TRUE(ExportMapPicture(path, scene, tiles, metrics, onlySky, &events));
    EXPECT_GT(opaquePixels(QImage(path)), 0);
    // Leaving out the events makes the same six-layer map export as a battle map, so ticking sky
    // alone is refused.
    EXPECT_FALSE(ExportMapPicture(path, scene, tiles, metrics, onlySky)); // a battle map has no sky
}

} // namespace
