// The battle-data preview: marker diamonds, the marker points and the
// point-to-cell rule, which units are marked, the unit on a cell, the unit a
// list row picks, clicks that select, move and deselect, the map bitmap and
// its stretch.
#include "maps/warpreview.h"

#include "fixtures/maps_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels Coloured(const QImage &image, QRgb colour)
{
    Pixels out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                out.insert({x, y});
    return out;
}

QImage Black(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

TEST(WarPreviewGeometry, MarkerDiamondsAtScalesOneAndThree)
{
    QImage one = Black(21);
    drawwarpoint(one, 1, 10, 10, WarFriendMarker);
    EXPECT_EQ(Coloured(one, WarFriendMarker), (Pixels{{10, 8}, {9, 9}, {10, 9}, {11, 9}, {10, 10}}));

    QImage three = Black(21);
    drawwarpoint(three, 3, 10, 10, WarEnemyMarker);
    const Pixels p = Coloured(three, WarEnemyMarker);
    const int widths[] = {1, 3, 5, 7, 5, 3, 1}; // rows 4 .. 10
    size_t total = 0;
    for (int i = 0; i < 7; ++i) {
        int w = 0;
        for (int x = 0; x < 21; ++x)
            w += p.count({x, 4 + i}) ? 1 : 0;
        EXPECT_EQ(w, widths[i]) << "row " << 4 + i;
        EXPECT_TRUE(p.count({10, 4 + i}));
        total += size_t(w);
    }
    EXPECT_EQ(p.size(), total);

    // At the image's corner the diamond is clipped, never written outside.
    QImage corner = Black(4);
    drawwarpoint(corner, 3, 0, 1, WarSelectedMarker);
    EXPECT_EQ(Coloured(corner, WarSelectedMarker), (Pixels{{0, 0}, {1, 0}, {0, 1}}));
}

TEST(WarPreviewGeometry, MarkerPointsAndTheCellUnderAPoint)
{
    const QSize s3(384, 384);
    EXPECT_EQ(WarMarkerPoint(s3, 3, 0, 0), QPoint(192, 6));
    EXPECT_EQ(WarMarkerPoint(s3, 3, 63, 0), QPoint(381, 195));
    EXPECT_EQ(WarCellAt(s3, 3, QPoint(192, 3)), QPoint(0, 0));
    // The centre of every marker gives its cell, at scales 1, 3 and 20.
    for (int s : {1, 3, 20}) {
        const QSize size(WarPreviewSide(s), WarPreviewSide(s));
        for (int x = 0; x < 64; x += 7)
            for (int y = 0; y < 64; y += 9) {
                const QPoint p = WarMarkerPoint(size, s, x, y);
                ASSERT_EQ(WarCellAt(size, s, QPoint(p.x(), p.y() - s)), QPoint(x, y)) << s << " " << x << "," << y;
            }
    }
    // Exactly between two cells goes to the even one: at scale 1 (cx 64, cy 2) the
    // x quotient of (66, 0) is 0.5 and of (68, 0) 1.5.
    const QSize s1(128, 128);
    EXPECT_EQ(WarCellAt(s1, 1, QPoint(66, 0)).x(), 0);
    EXPECT_EQ(WarCellAt(s1, 1, QPoint(68, 0)).x(), 2);
    EXPECT_FALSE(WarCellInMap(WarCellAt(s3, 3, QPoint(0, 0))));
    EXPECT_EQ(ClampWarPreviewScale(0), 1);
    EXPECT_EQ(ClampWarPreviewScale(21), 20);
}

int64_t WarRowValueOf(const TRdata &battle, const TWselect &row)
{
    return GetRdataInt(battle.value(row.pos1, row.pos2, row.pos3));
}

// A layout of 2 friendly slots (person, x, y), 2 enemy slots (person, x, y)
// and 2 alternative friendly persons.
class WarUnitsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        auto line = [](int datanum, int incnum, int labeltype, int labelnum) {
            TWtermini l;
            l.datanum = int16_t(datanum);
            l.incnum = int16_t(incnum);
            l.datalen = 2;
            l.labeltype = int16_t(labeltype);
            l.labelnum = int16_t(labelnum);
            return l;
        };
        WarLayout.Wterm = {line(2, 3, 1, 5), line(0, 0, 1, 1), line(0, 0, 1, 2),
                           line(2, 3, 2, 6), line(0, 0, 2, 3), line(0, 0, 2, 4), line(2, 1, 1, 7)};
        file = TWfile{};
        AddWdata(file);
        battle = &file.Wtype.Rdata[0];
        Set(0, 0, {1, 10, 10});
        Set(0, 1, {2, 20, 20});
        Set(1, 0, {5, 30, 30});
        Set(1, 1, {-1, 40, 40});
        SetRdataInt(battle->value(2, 0, 0), -1);
        SetRdataInt(battle->value(2, 1, 0), -1);
        rows = WarSelectRows(WarLayout, *battle);
    }
    void TearDown() override { ResetGlobals(); }
    void Set(int group, int slot, std::array<int, 3> v)
    {
        for (int m = 0; m < 3; ++m)
            SetRdataInt(battle->value(group, slot, m), v[size_t(m)]);
    }
    TWarUnits Units() const { return CollectWarUnits(rows, *battle); }
    TWfile file;
    TRdata *battle = nullptr;
    std::vector<TWselect> rows;
};

TEST_F(WarUnitsTest, MarkersFollowTheAlternativeListRule)
{
    const QImage clean = Black(128);
    QImage image;
    TWarUnits units = Units();
    ASSERT_FALSE(units.altFriends);
    DrawWarMarkers(image, clean, units, {}, 1);
    auto at = [&](int x, int y) {
        const QPoint p = WarMarkerPoint(image.size(), 1, x, y);
        return image.pixel(p);
    };
    EXPECT_EQ(at(10, 10), WarFriendMarker);
    EXPECT_EQ(at(30, 30), WarEnemyMarker);
    EXPECT_EQ(at(40, 40), QRgb(0xFF000000)); // an enemy slot without a person

    // With the label-5 list an empty friendly slot is still marked ...
    Set(0, 1, {-1, 20, 20});
    units = Units();
    DrawWarMarkers(image, clean, units, {}, 1);
    EXPECT_EQ(at(20, 20), WarFriendMarker);
    // ... once an alternative person holds 0 or more, only the alternative slots with a person are.
    SetRdataInt(battle->value(2, 1, 0), 0);
    units = Units();
    ASSERT_TRUE(units.altFriends);
    DrawWarMarkers(image, clean, units, {}, 1);
    EXPECT_EQ(at(20, 20), WarFriendMarker);
    EXPECT_EQ(at(10, 10), QRgb(0xFF000000)); // alternative slot 0 holds -1
    // The selection is drawn on top in yellow; a selection past its list draws nothing more.
    DrawWarMarkers(image, clean, units, {true, WarFriendSide, 1}, 1);
    EXPECT_EQ(at(20, 20), WarSelectedMarker);
    DrawWarMarkers(image, clean, units, {true, WarEnemySide, 5}, 1);
    EXPECT_TRUE(Coloured(image, WarSelectedMarker).empty());
    // A new drawing starts from the clean copy.
    DrawWarMarkers(image, clean, TWarUnits{}, {}, 1);
    EXPECT_EQ(image, clean);
}

TEST_F(WarUnitsTest, RowsPickTheirUnitsAndTheStatusNamesThem)
{
    const TWarUnits units = Units();
    struct Case {
        int row;
        TWarSelection picked;
    };
    // Rows: slot 0 person, x, y; slot 1 person, x, y; enemy slot 0 ..., slot 1 ...; alternative 0, 1.
    const Case cases[] = {
        {0, {true, WarFriendSide, 0}},  {2, {true, WarFriendSide, 0}}, {4, {true, WarFriendSide, 1}},
        {6, {true, WarEnemySide, 0}},   {8, {true, WarEnemySide, 0}},  {9, {}}, // enemy slot 1 has no person
        {10, {}}, {12, {}},                                                      // its x row too; alt -1
    };
    for (const Case &c : cases) {
        const TWselect &row = rows[size_t(c.row)];
        EXPECT_EQ(WarRowSelection(row, WarRowValueOf(*battle, row), units), c.picked) << c.row;
    }
    TWselect unlabelled = rows[0];
    unlabelled.labelnum = 0;
    EXPECT_FALSE(WarRowSelection(unlabelled, 1, units).selected);

    EXPECT_EQ(WarCellStatusText(units, {10, 10}), QStringLiteral("X=10,Y=10 友军1"));
    EXPECT_EQ(WarCellStatusText(units, {30, 30}), QStringLiteral("X=30,Y=30 敌军1"));
    EXPECT_EQ(WarCellStatusText(units, {40, 40}), QStringLiteral("X=40,Y=40"));
    EXPECT_EQ(WarCellStatusText(units, {-3, 70}), QStringLiteral("X=-3,Y=70"));
}

TEST_F(WarUnitsTest, ClicksSelectMoveAndDeselect)
{
    const TWarSelection f0{true, WarFriendSide, 0}, f1{true, WarFriendSide, 1}, e0{true, WarEnemySide, 0};
    struct Case {
        const char *what;
        TWarSelection current;
        QPoint cell;
        bool keep;
        bool handled, moved, changed;
        TWarSelection after;
        QPoint f0cell; // where friendly slot 0 stands afterwards
    };
    const Case cases[] = {
        {"select a friend", {}, {10, 10}, false, true, false, false, f0, {10, 10}},
        {"an enemy without a person", {}, {40, 40}, false, true, false, false, {}, {10, 10}},
        {"select an enemy", {}, {30, 30}, false, true, false, false, e0, {10, 10}},
        {"move", f0, {5, 6}, false, true, true, true, {}, {5, 6}},
        {"move and keep", f0, {5, 6}, true, true, true, true, f0, {5, 6}},
        {"own cell deselects", f0, {10, 10}, false, true, true, false, {}, {10, 10}},
        {"own cell with keep", f0, {10, 10}, true, true, true, false, f0, {10, 10}},
        {"another friend", f0, {20, 20}, false, true, false, false, f1, {10, 10}},
        {"an enemy instead", f0, {30, 30}, false, true, false, false, e0, {10, 10}},
        {"right of the map", f0, {64, 3}, false, false, false, false, f0, {10, 10}},
        {"above the map", f0, {3, -1}, false, false, false, false, f0, {10, 10}},
    };
    for (const Case &c : cases) {
        SetUp();
        const TWarClick click = WarMapClick(*battle, rows, Units(), c.current, c.cell, c.keep);
        EXPECT_EQ(click.handled, c.handled) << c.what;
        EXPECT_EQ(click.moved, c.moved) << c.what;
        EXPECT_EQ(click.changed, c.changed) << c.what;
        EXPECT_EQ(click.selection, c.after) << c.what;
        const TWarpos unit = Units().friends[0];
        EXPECT_EQ(QPoint(unit.x, unit.y), c.f0cell) << c.what;
    }
    // An enemy moves through its own side's rows.
    SetUp();
    const TWarClick click = WarMapClick(*battle, rows, Units(), e0, {63, 0}, false);
    EXPECT_TRUE(click.moved);
    EXPECT_EQ(WarRowValueOf(*battle, rows[7]), 63);
    EXPECT_EQ(WarRowValueOf(*battle, rows[8]), 0);
    EXPECT_EQ(Units().friends[0].x, 10);
}

TEST(WarPreviewPictures, MapBitmapIsBlackWithoutAMapAndStretchesByNearestPixel)
{
    ResetGlobals();
    const std::vector<mapfix::Tile> tiles{mapfix::GroundTile(0), mapfix::GroundTile(1)};
    const std::vector<Tgrppic> archive = mapfix::MakeArchive(tiles);
    TMapTiles set;
    set.setArchive(archive, mapfix::Palette().planes());
    Tmapstruct maps;
    maps.map.push_back(mapfix::MakeBattleMap({2, 0, 0}, 1));
    maps.num = 1;
    TWarPreview preview;
    preview.Setup(RLEMode, 3, mapfix::Palette().planes());
    ASSERT_EQ(preview.mapBitmap().size(), WarMapBitmapSize);
    ASSERT_EQ(preview.mapBitmap().format(), QImage::Format_Indexed8);
    EXPECT_EQ(preview.image().size(), QSize(384, 384));
    const uint8_t black = BlackIndex(mapfix::Palette().planes());
    auto allBlack = [&](const QImage &bmp) {
        for (int y = 0; y < bmp.height(); y += 7)
            for (int x = 0; x < bmp.width(); x += 5)
                if (bmp.pixelIndex(x, y) != black)
                    return false;
        return true;
    };
    preview.DrawMap(maps, 0, set);
    EXPECT_FALSE(allBlack(preview.mapBitmap()));
    // Drawn in bands on all cores, it is the battle map's drawing at tile scale 1.
    QImage whole = preview.mapBitmap().copy();
    whole.fill(0);
    DrawWarMap(maps.map[0], MapSurfaceOf(whole), set, TTileMetrics{1}, whole.rect(), black);
    EXPECT_EQ(whole, preview.mapBitmap());
    for (int m : {-1, 1}) {
        preview.DrawMap(maps, m, set);
        EXPECT_TRUE(allBlack(preview.mapBitmap())) << m;
    }

    // Blended pictures are drawn in bands on all cores: the same pixels as one whole drawing.
    Timz imz;
    for (int p = 0; p < 2; ++p) {
        TimzPng pic;
        pic.frame = 1;
        pic.x = 18;
        pic.y = int16_t(17 + 20 * p);
        TPNGbuf buf;
        buf.width = 36;
        buf.height = 18 + 20 * p;
        buf.data.resize(size_t(buf.width * buf.height * 4));
        for (size_t i = 0; i < size_t(buf.width * buf.height); ++i) {
            buf.data[4 * i] = uint8_t(40 * p + i);
            buf.data[4 * i + 1] = uint8_t(i / 7);
            buf.data[4 * i + 2] = 200;
            buf.data[4 * i + 3] = uint8_t(i % 3 == 0 ? 128 : 255);
        }
        pic.PNG.push_back(std::move(buf));
        pic.framedata.resize(1);
        imz.imzPNG.push_back(std::move(pic));
    }
    imz.PNGnum = 2;
    TMapTiles blended;
    blended.setContainer(imz, true, IMZMode);
    TWarPreview rgb;
    rgb.Setup(IMZMode, 1);
    rgb.DrawMap(maps, 0, blended);
    QImage whole32(WarMapBitmapSize, QImage::Format_RGB32);
    DrawWarMap(maps.map[0], MapSurfaceOf(whole32), blended, TTileMetrics{1}, whole32.rect(), 0xFF000000);
    EXPECT_EQ(whole32, rgb.mapBitmap());
    EXPECT_NE(rgb.mapBitmap().pixel(1152, 576), qRgb(0, 0, 0));

    // Target pixel (x, y) takes source pixel (x W / w, y H / h).
    QImage source(6, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            source.setPixel(x, y, qRgb(x * 40, y * 60, 7));
    QImage target(4, 3, QImage::Format_RGB32);
    StretchWarMap(source, target);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(target.pixel(x, y), source.pixel(x * 6 / 4, y * 4 / 3)) << x << "," << y;
    preview.SetScale(1);
    EXPECT_EQ(preview.clean().size(), QSize(128, 128));
}

} // namespace
