// The main map's view, edits and whole-map export: the pure rules in tables
// (scroll offsets, the sweep, depth keys and their order, export anchors, scale
// texts, name places and file names), the 8-bit canvas with the indexed blend,
// the BMP and PNG writers read back, the refusals before a canvas is made, the
// five layer files saved together, and the editor headless on a game folder of
// our own (mouse rules, the reference layer, a failed tile switch, undo).
#include "maps/mainmapexport.h"
#include "maps/mainmapview.h"
#include "maps/mapundo.h"
#include "maps/ui/mainmapeditor.h"
#include "maps/ui/mainmapexportdialog.h"

#include "editor_test_util.h"

#include "fixtures/imz_fixture.h"
#include "fixtures/maps_fixture.h"
#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "pictures/palette.h"
#include "platform/paths.h"
#include "platform/color.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/fontdialog.h"
#include "platform/ui/editorregistry.h"
#include "pictures/grpgrid.h"
#include "test_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <random>
#include <set>

namespace {



// ---- Pure rules ----

TEST(MainMapRules, ScrollOffsetsKeysAndAnchors)
{
    struct {
        int p1, p2;
        QPoint cell;
    } const offsets[] = {{239, 239, {238, 240}}, {240, 239, {239, 239}}, {239, 240, {239, 241}}, {0, 0, {-240, 240}}};
    for (const auto &c : offsets)
        EXPECT_EQ(MainViewOffsets(c.p1, c.p2), c.cell) << c.p1 << "," << c.p2;

    struct {
        int x, y, w, h, divisor, key;
    } const keys[] = {
        {0, 0, 72, 100, 36, -3}, // (0 - 2 + 1) + (0 - 3 + 1)
        {1, -1, 36, 36, 36, 0},  // (2 - 1 + 1) + (-2 - 1 + 1)
        {5, 0, 37, 0, 36, 2 * 5 - 1 + 1},
        {3, 4, 0, 0, 36, 2 * 3 + 1 + 2 * 4 + 1}, // no picture: nothing subtracted
        {3, 4, 72, 72, 72, 2 * 3 - 1 + 1 + 2 * 4 - 1 + 1}, // scale 2 divides by 72
    };
    for (const auto &k : keys)
        EXPECT_EQ(BuildingDepthKey(k.x, k.y, k.w, k.h, k.divisor), k.key) << k.x << "," << k.y;

    // The key takes a tile's header size even when the tile draws nothing: only
    // its 8 header bytes, or a height of 0 or less. Below 8 bytes (and beyond the
    // tiles) there is no size.
    auto header = [](int16_t w, int16_t h, int extra) {
        QByteArray b(8 + extra, '\0');
        qToLittleEndian(w, b.data());
        qToLittleEndian(h, b.data() + 2);
        return MakeGrppic(b);
    };
    const struct {
        Tgrppic tile;
        int key; // of a building at (3, 4), value 2 (picture 1)
    } tileKeys[] = {
        {header(72, 100, 0), (6 - 2 + 1) + (8 - 3 + 1)},  // exactly 8 bytes
        {header(72, 0, 4), (6 - 2 + 1) + (8 + 1)},        // height 0
        {header(37, -40, 4), (6 - 2 + 1) + (8 - 0 + 1)},  // (-40 + 35) div 36 is 0
        {header(36, -100, 4), (6 - 1 + 1) + (8 + 1 + 1)}, // (-100 + 35) div 36 is -1
        {MakeGrppic(QByteArray(7, '\x7F')), 6 + 1 + 8 + 1},
    };
    for (const auto &t : tileKeys) {
        const std::vector<Tgrppic> items{MakeGrppic({}), t.tile};
        TMapTiles tiles;
        tiles.setArchive(items);
        EXPECT_FALSE(tiles.drawable(1));
        EXPECT_EQ(MakeBuilding(tiles, TTileMetrics{}, 3, 4, 2).key, t.key) << t.tile.size;
    }
    EXPECT_EQ(MakeBuilding(TMapTiles{}, TTileMetrics{}, 3, 4, 2).key, 6 + 1 + 8 + 1);
    // An Image1 of no size still gives the 400 x 200 view the formula gives.
    EXPECT_EQ(MainViewBitmapSize(QSize(0, 0)), QSize(400, 200));

    struct {
        int x, y;
        QPoint anchor;
    } const anchors[] = {{0, 0, {8698, 30}}, {479, 0, {17320, 4341}}, {0, 479, {76, 4341}}, {479, 479, {8698, 8652}}};
    for (const auto &a : anchors)
        EXPECT_EQ(MainExportAnchor(a.x, a.y, 1), a.anchor) << a.x << "," << a.y;
    EXPECT_EQ(MainExportWidth(1), 17360);
    EXPECT_EQ(MainExportHeight(1), 8700);
}

TEST(MainMapRules, StableSortIsTheBubbleSort)
{
    std::mt19937 rng(5);
    std::vector<TMainBuilding> list;
    for (int i = 0; i < 300; ++i)
        list.push_back(TMainBuilding{i, 0, int32_t(rng() % 20), 0});
    std::vector<TMainBuilding> bubble = list;
    for (size_t round = 0; round < bubble.size(); ++round)
        for (size_t k = 0; k + 1 < bubble.size(); ++k)
            if (bubble[k].key > bubble[k + 1].key)
                std::swap(bubble[k], bubble[k + 1]);
    SortBuildings(list);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].x, bubble[i].x) << i;
}

TEST(MainMapRules, SweepVisitsEachCellOnceAndCoversTheView)
{
    for (QSize shown : {QSize(1920, 1080), QSize(300, 200), QSize(1, 1)}) {
        const QSize bitmap = MainViewBitmapSize(shown);
        const int W = bitmap.width(), H = bitmap.height();
        const QPoint o = MainViewOrigin(bitmap);
        std::set<std::pair<int, int>> seen;
        bool twice = false;
        ForEachMainViewCell(W, H, MainSweepLastRow(H, true), [&](int a, int b) {
            twice = twice || !seen.insert({a, b}).second;
            return true;
        });
        EXPECT_FALSE(twice) << W << "x" << H;
        // Every cell anchored inside the shown rectangle is visited.
        const TTileMetrics m;
        int missing = 0;
        for (int a = -100; a <= 100; ++a)
            for (int b = -100; b <= 100; ++b) {
                const QPoint p = CellAnchor(o.x(), o.y(), a, b, m);
                if (p.x() >= MainViewMarginLeft && p.x() < MainViewMarginLeft + shown.width() && p.y() >= 0 &&
                    p.y() < shown.height() && !seen.count({a, b}))
                    ++missing;
            }
        EXPECT_EQ(missing, 0) << W << "x" << H;
    }
}

TEST(MainMapRules, ScaleTextsNamePlacesAndFileNames)
{
    struct {
        const char *text;
        bool ok;
        int percent;
    } const scales[] = {{"150", true, 100}, {"-5", true, 50}, {"25", true, 25}, {"0", true, 0}, {"abc", false, 0}};
    for (const auto &c : scales) {
        int p = -7;
        EXPECT_EQ(ParseMainExportScale(QString::fromLatin1(c.text), p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p, c.percent) << c.text;
        }
    }
    EXPECT_EQ(MainExportScaled(MainExportWidth(1), 25), 4340);
    EXPECT_EQ(MainExportScaled(MainExportHeight(1), 25), 2175);

    EXPECT_EQ(MainExportNameShift(8), 10);
    EXPECT_EQ(MainExportNameShift(12.5), 15); // 15.0
    EXPECT_EQ(MainExportNameShift(7.5), 9);   // 9.0
    EXPECT_EQ(MainExportNamePlace(10, 20, 1, 100, 10), QPoint(8508, 290));
    EXPECT_EQ(MainExportNamePlace(10, 20, 1, 25, 10), QPoint(2119, 65));

    struct {
        const char *name;
        int filter;
        const char *result;
    } const names[] = {{"", 1, "MAP.bmp"}, {"", 2, "MAP.png"}, {"/a/map.png", 1, "/a/map.bmp"},
                       {"/a/map", 2, "/a/map.png"}, {"/a.b/map.bmp", 2, "/a.b/map.png"}};
    for (const auto &n : names)
        EXPECT_EQ(MainExportFileName(QString::fromLatin1(n.name), n.filter), QString::fromLatin1(n.result));
    EXPECT_TRUE(MainExportIsPng(QStringLiteral("x.PNG")));
    EXPECT_FALSE(MainExportIsPng(QStringLiteral("x.jpg")));
}

TEST(MainMapRules, SceneNamesNeedTheRecordsAndGroups)
{
    TRFile none;
    EXPECT_TRUE(MainExportSceneNames(none).empty());
    EXPECT_TRUE(MainExportRecordName(none, 3, 0).isEmpty());
    EXPECT_TRUE(MainExportRecordName(none, -1, 0).isEmpty());
}

// ---- Mouse rules ----

Tmap SmallMainMap(int size = 480)
{
    Tmap map = NewMap(5, size, size);
    map.cell(2, 100, 200) = 10;
    map.cell(3, 100, 200) = 100;
    map.cell(4, 100, 200) = 200;
    return map;
}

TEST(MainMapEditRules, RightClickTable)
{
    struct Case {
        const char *what;
        int layer; // ComboBox1 index - 1
        int picture;
        QPoint cell;
        int changedLayer, value; // -1: nothing changes
        QPoint refs;             // layers 3 and 4 of the cell afterwards
    } const cases[] = {
        {"surface 12", MainLayerSurface, 12, {5, 6}, 1, 24, {0, 0}},
        {"ground 3", MainLayerGround, 3, {0, 0}, 0, 6, {0, 0}},
        {"building 5", MainLayerBuilding, 5, {100, 200}, 2, 10, {100, 200}},
        {"building 0", MainLayerBuilding, 0, {100, 200}, 2, 0, {0, 0}},
        {"outside", MainLayerGround, 3, {210, 0}, -1, 0, {0, 0}},
        {"no picture", MainLayerGround, -1, {5, 6}, -1, 0, {0, 0}},
        {"too large", MainLayerGround, MaxCellPicture + 1, {5, 6}, -1, 0, {0, 0}},
    };
    for (const Case &c : cases) {
        Tmap map = SmallMainMap(210);
        map.cell(3, 100, 200) = 0;
        map.cell(4, 100, 200) = 0;
        TMainEditState s;
        ChooseMainLayer(s, c.layer + 1);
        s.mainpicnum = c.picture;
        const TMainRightClick click = MainRightClickCells(s, map, c.cell);
        EXPECT_EQ(click.cells.isEmpty(), c.changedLayer < 0) << c.what;
        const Tmap before = map;
        MainRightClick(s, map, c.cell);
        if (c.changedLayer < 0) {
            EXPECT_EQ(MapLayerBytes(map), MapLayerBytes(before)) << c.what;
            continue;
        }
        EXPECT_EQ(map.cell(c.changedLayer, c.cell.x(), c.cell.y()), c.value) << c.what;
        EXPECT_EQ(QPoint(map.cell(3, c.cell.x(), c.cell.y()), map.cell(4, c.cell.x(), c.cell.y())), c.refs) << c.what;
    }
}

TEST(MainMapEditRules, ReferenceLayerSelectionsAndTheAllLayer)
{
    Tmap map = SmallMainMap();
    TMainEditState s;
    ChooseMainLayer(s, MainLayerReference + 1);
    EXPECT_EQ(QPoint(s.mainrefx, s.mainrefy), QPoint(0, 0));
    EXPECT_EQ(MainLeftUp(s, map, QPoint(100, 200)), TMainLeftUp::ReferencePicked);
    EXPECT_EQ(QPoint(s.mainrefx, s.mainrefy), QPoint(100, 200));
    for (QPoint c : {QPoint(101, 200), QPoint(100, 199)}) {
        EXPECT_FALSE(MainRightClickCells(s, map, c).redraw); // references do not show
        MainRightClick(s, map, c);
        EXPECT_EQ(QPoint(map.cell(3, c.x(), c.y()), map.cell(4, c.x(), c.y())), QPoint(100, 200));
    }
    MainLeftUp(s, map, QPoint(3, 3)); // no building there
    EXPECT_EQ(QPoint(s.mainrefx, s.mainrefy), QPoint(0, 0));

    // A drag on the ground takes a 3 x 2 block of all layers; a right click pastes only the ground.
    ChooseMainLayer(s, MainLayerGround + 1);
    map.cell(0, 10, 10) = 8;
    map.cell(2, 11, 11) = 4;
    MainLeftDown(s, QPoint(10, 10));
    EXPECT_EQ(MainLeftUp(s, map, QPoint(12, 11)), TMainLeftUp::Taken);
    EXPECT_TRUE(s.mainmoduleheld);
    EXPECT_EQ(s.mainmodule.x, 3);
    EXPECT_EQ(s.mainmodule.y, 2);
    EXPECT_EQ(MainRightClickCells(s, map, QPoint(20, 20)).cells, QRect(18, 19, 3, 2));
    MainRightClick(s, map, QPoint(20, 20));
    EXPECT_EQ(map.cell(0, 18, 19), 8);
    EXPECT_EQ(map.cell(2, 19, 20), 0); // buildings are not pasted on the ground layer

    // An eyedropper click while a module is held makes the picture current.
    map.cell(0, 7, 7) = 14;
    EXPECT_EQ(MainLeftUp(s, map, QPoint(7, 7)), TMainLeftUp::Picked);
    EXPECT_EQ(s.mainpicnum, 7);
    EXPECT_FALSE(s.mainmoduleheld);

    // A drag started outside the map takes nothing; one dragged beyond the edge is clamped.
    MainLeftDown(s, QPoint(-1, 5));
    EXPECT_EQ(MainLeftUp(s, map, QPoint(2, 5)), TMainLeftUp::Nothing);
    EXPECT_EQ(s.mainpicnum, 7);
    MainLeftDown(s, QPoint(478, 478));
    EXPECT_EQ(MainLeftUp(s, map, QPoint(600, 500)), TMainLeftUp::Taken);
    EXPECT_EQ(QPoint(s.mainmodule.x, s.mainmodule.y), QPoint(2, 2));

    // "全部": a click clears a cell's pictures and references.
    ChooseMainLayer(s, MainLayerAll + 1);
    MainRightClick(s, map, QPoint(100, 200));
    for (int l = 0; l < 5; ++l)
        EXPECT_EQ(map.cell(l, 100, 200), 0) << l;
}

TEST(MainMapEditRules, UndoSwapsTheTouchedCellsBackAndForth)
{
    Tmap map = SmallMainMap();
    const QByteArray start = MapLayerBytes(map);
    TMapCellUndo undo(2);
    TMainEditState s;
    ChooseMainLayer(s, MainLayerAll + 1);
    undo.Push(map, MainRightClickCells(s, map, QPoint(100, 200)).cells);
    MainRightClick(s, map, QPoint(100, 200));
    const QByteArray cleared = MapLayerBytes(map);
    EXPECT_EQ(undo.Undo(map), QRect(100, 200, 1, 1));
    EXPECT_EQ(MapLayerBytes(map), start);
    EXPECT_EQ(undo.Redo(map), QRect(100, 200, 1, 1));
    EXPECT_EQ(MapLayerBytes(map), cleared);
    for (int i = 0; i < 3; ++i) // the limit keeps the last two
        undo.Push(map, QRect(i, 0, 1, 1));
    EXPECT_FALSE(undo.Undo(map).isEmpty());
    EXPECT_FALSE(undo.Undo(map).isEmpty());
    EXPECT_TRUE(undo.Undo(map).isEmpty());
    EXPECT_FALSE(undo.canRedo() && undo.canUndo());
}

// ---- Drawing and the export ----

TEST(MainMapView, DrawsGroundSurfaceAndSortedBuildings)
{
    const std::vector<mapfix::Tile> tiles = mapfix::MakeTiles(mapfix::TileCounts{3, 2, 2});
    const std::vector<Tgrppic> archive = mapfix::MakeArchive(tiles);
    TMapTiles t;
    t.setArchive(archive, mapfix::Palette().planes());
    Tmap map = NewMap(5, 480, 480);
    const QPoint off = MainViewOffsets(MainViewScrollStart, MainViewScrollStart);
    map.cell(2, off.x(), off.y()) = 2 * 5;         // relative (0, 0)
    map.cell(2, off.x() + 1, off.y() - 1) = 2 * 6; // relative (1, -1)
    map.cell(2, off.x() + 3, off.y()) = 1;         // value 1: picture 0 is collected
    QImage base(MainViewBitmapSize(QSize(300, 200)), QImage::Format_Indexed8);
    TMainMapView view;
    ASSERT_TRUE(view.Draw(map, t, MapSurfaceOf(base), TTileMetrics{}, TMainViewPlace{}, 0));
    ASSERT_EQ(view.buildings().size(), 3u);
    for (size_t i = 1; i < view.buildings().size(); ++i)
        EXPECT_LE(view.buildings()[i - 1].key, view.buildings()[i].key);
    // The ground (value 0 everywhere, picture 0) covers the origin's diamond.
    const QPoint o = MainViewOrigin(base.size());
    EXPECT_NE(base.pixelIndex(o.x(), o.y() - 2), 0);
    bool stop = true;
    EXPECT_FALSE(view.Draw(map, t, MapSurfaceOf(base), TTileMetrics{}, TMainViewPlace{}, 0, &stop));
}

// The view is drawn in bands on several threads; every pixel must be what one
// drawing of the whole view in the sweep's order gives, for RLE tiles on the
// 8-bit bitmap and half-transparent container pictures on the 32-bit one, with
// buildings taller than a band.
// A main map of real form over a hundred tiles in both forms, made once.
struct ViewTiles {
    const mapfix::TileCounts counts{40, 30, 30};
    mapfix::DrawnTiles tiles{mapfix::MakeTiles(counts)};
    const TMapTiles &rle = tiles.rle, &png = tiles.png;
    const Tmap map = mapfix::MakeMainMap(counts);
};
const ViewTiles &viewTiles()
{
    static const ViewTiles t;
    return t;
}

TEST(MainMapView, BandsGiveThePixelsOfOneWholeDrawing)
{
    const ViewTiles &vt = viewTiles();
    const TMapTiles &rle = vt.rle, &png = vt.png;
    const Tmap &map = vt.map;
    const TMainViewPlace place{MainViewScrollStart + 3, MainViewScrollStart - 2};
    const TTileMetrics metrics{};
    for (const bool eight : {true, false}) {
        const TMapTiles &tiles = eight ? rle : png;
        const QSize size = MainViewBitmapSize(QSize(700, 450));
        QImage banded(size, eight ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        QImage whole = banded;
        const uint32_t black = eight ? 0u : 0xFF000000u;
        TMainMapView view;
        ASSERT_TRUE(view.Draw(map, tiles, MapSurfaceOf(banded), metrics, place, black));
        ASSERT_FALSE(view.buildings().empty());

        const TMapSurface s = MapSurfaceOf(whole);
        FillMapSurface(s, s.rect(), black);
        const QPoint o = MainViewOrigin(size);
        const QPoint off = MainViewOffsets(place.p1, place.p2, map.y);
        auto at = [&](int a, int b) { return CellAnchor(o.x(), o.y(), a, b, metrics); };
        ForEachMainViewCell(s.width, s.height, MainSweepLastRow(s.height, false), [&](int a, int b) {
            if (map.contains(a + off.x(), b + off.y()))
                DrawMapTile(tiles, s, s.rect(), MapPicture(map.cell(0, a + off.x(), b + off.y())), at(a, b).x(),
                            at(a, b).y());
            return true;
        });
        ForEachMainViewCell(s.width, s.height, MainSweepLastRow(s.height, true), [&](int a, int b) {
            const int p = map.contains(a + off.x(), b + off.y()) ? MapPicture(map.cell(1, a + off.x(), b + off.y()))
                                                                 : 0;
            if (p > 0)
                DrawMapTile(tiles, s, s.rect(), p, at(a, b).x(), at(a, b).y());
            return true;
        });
        int tall = 0;
        for (const TMainBuilding &b : view.buildings()) {
            DrawMapTile(tiles, s, s.rect(), b.picture, at(b.x, b.y).x(), at(b.x, b.y).y());
            tall += tiles.pictureSize(b.picture).height() > 64;
        }
        EXPECT_GT(tall, 0);
        for (int y = 0; y < size.height(); ++y)
            ASSERT_EQ(std::memcmp(banded.constScanLine(y), whole.constScanLine(y), size_t(banded.bytesPerLine())), 0)
                << (eight ? "8-bit" : "32-bit") << " row " << y;
        // A second drawing at another place reuses the lists and the threads.
        ASSERT_TRUE(view.Draw(map, tiles, MapSurfaceOf(banded), metrics, TMainViewPlace{}, black));
    }
}

// The live view's frames as the window's canvas paints them (only what each
// Show reports) while the cursor moves, the view scrolls and the map is edited,
// against a full redraw of the same state painted whole, for every overlay.
TEST(MainMapView, AFrameAfterACursorMoveEqualsAFullRedraw)
{
    EnsureApplication();
    const ViewTiles &vt = viewTiles();
    const mapfix::TileCounts counts = vt.counts;
    const TMapTiles &rle = vt.rle, &png = vt.png;
    const Tmap &start = vt.map;
    const TTileMetrics m{};
    const QSize size = MainViewBitmapSize(QSize(500, 300));
    const QPoint origin = MainViewOrigin(size);
    TMapLabels labels(MapLabelFont(9));
    const int building = counts.ground + counts.surface + 5;
    struct Case {
        const char *what;
        std::function<void(TMainEditState &)> state;
    };
    const Case cases[] = {
        {"a building's ghost",
         [&](TMainEditState &st) {
             st.mainlayer = MainLayerBuilding;
             st.mainpicnum = building;
         }},
        {"the module ghost on \"全部\"",
         [&](TMainEditState &st) {
             st.mainlayer = MainLayerAll;
             st.mainmoduleheld = true;
             st.mainmodule = CutMainModule(start, 230, 236, 236, 241);
         }},
        {"a selection",
         [](TMainEditState &st) {
             st.mainlayer = MainLayerGround;
             st.maindragging = true;
             st.maindragx = 236;
             st.maindragy = 238;
         }},
        {"the reference label",
         [](TMainEditState &st) {
             st.mainlayer = MainLayerReference;
             st.mainrefx = 12;
             st.mainrefy = 345;
         }},
    };
    // Relative cells of the cursor's way; the view is scrolled before the fourth
    // move and the map edited before the last, each a redraw. The canvas is
    // compared after every move.
    const QPoint way[] = {{0, 0}, {1, 0}, {6, -5}, {2, 3}, {-9, 12}, {3, 3}};
    auto stateAt = [&](size_t k) { return k < 3 ? 0 : k + 1 < std::size(way) ? 1 : 2; };
    Tmap maps[3] = {start, start, start};
    for (int x = 235; x < 242; ++x)
        maps[2].cell(2, x, 239) = int16_t(2 * building);
    const TMainViewPlace places[3] = {{}, {MainViewScrollStart + 1, MainViewScrollStart},
                                      {MainViewScrollStart + 1, MainViewScrollStart}};
    for (const bool eight : {true, false}) {
        const TMapEditMode mode = eight ? RLEMode : IMZMode;
        const TMapTiles &tiles = eight ? rle : png;
        // The base of each state, drawn once as the editor draws it.
        QImage drawn[3];
        for (int st = 0; st < 3; ++st) {
            drawn[st] = QImage(size, eight ? QImage::Format_Indexed8 : QImage::Format_RGB32);
            TMainMapView d;
            ASSERT_TRUE(d.Draw(maps[st], tiles, MapSurfaceOf(drawn[st]), m, places[st],
                               eight ? BlackIndex(mapfix::Palette().planes()) : 0xFF000000u));
        }
        auto redraw = [&](TMapViewBuffers &v, int st) { editortest::PutBase(v, drawn[st]); };
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + (eight ? " (rle)" : " (imz)");
            TMainEditState state;
            c.state(state);
            auto overlays = [&](TMapViewBuffers &v, size_t k) {
                const int st = stateAt(k);
                v.Refresh();
                DrawMainCursorOverlays(state, maps[st], way[k] + MainViewOffsets(places[st].p1, places[st].p2),
                                       way[k], origin, tiles, v, m, labels);
            };
            TMapViewBuffers view;
            view.Setup(size, mode, mapfix::Palette().planes());
            editortest::PaintedView painted;
            redraw(view, 0);
            painted.Show(view);
            for (size_t k = 0; k < std::size(way); ++k) {
                if (stateAt(k) != stateAt(k == 0 ? 0 : k - 1)) {
                    redraw(view, stateAt(k));
                    painted.Show(view);
                }
                overlays(view, k);
                painted.Show(view);

                // A view made anew for the same state, painted whole.
                TMapViewBuffers fresh;
                fresh.Setup(size, mode, mapfix::Palette().planes());
                redraw(fresh, stateAt(k));
                overlays(fresh, k);
                editortest::PaintedView whole;
                whole.Show(fresh); // all of it: the view is new
                ASSERT_NE(fresh.overlay(), fresh.base()) << what << ", move " << k;
                ASSERT_EQ(painted.image(), whole.image()) << what << ", move " << k;
            }
        }
    }
}

TEST(MainMapExport, HalfTransparentContainerPixelGetsTheNearestEntry)
{
    Timz imz;
    imz.PNGnum = 1;
    imz.imzPNG.resize(1);
    TimzPng &png = imz.imzPNG[0];
    png.frame = 1;
    png.PNG.resize(1);
    TPNGbuf &f = png.PNG[0];
    f.width = 2;
    f.height = 1;
    f.data = {10, 200, 30, 255, 240, 100, 20, 128}; // B G R A: one opaque, one half
    TMapTiles t;
    t.setContainer(imz, true);
    const TPalettePlanes pal = mapfix::Palette().planes();
    t.setIndexedPalette(pal);
    std::vector<uint8_t> bits(4, 7);
    TMapSurface s{bits.data(), 4, 4, 1, 1};
    DrawMapTile(t, s, 0, 1, 0);
    EXPECT_EQ(bits[0], 7);
    EXPECT_EQ(bits[1], t.indexedEntry(30, 200, 10));
    const auto blend = [](int src, int dst) { return uint8_t((src * 128 + dst * 127) / 255); };
    EXPECT_EQ(bits[2], t.indexedEntry(blend(20, pal.r[7]), blend(100, pal.g[7]), blend(240, pal.b[7])));
    EXPECT_EQ(t.indexedEntry(0, 0, 0), NearestPaletteIndex(pal, 0, 0, 0));
    EXPECT_EQ(t.indexedEntry(255, 255, 255), NearestPaletteIndex(pal, 255, 255, 255));
}

class MainExportFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        tiles = mapfix::MakeTiles(mapfix::TileCounts{2, 1, 1});
        archive = mapfix::MakeArchive(tiles);
        t.setArchive(archive, mapfix::Palette().planes());
        map = NewMap(5, 480, 480);
        map.cell(2, 0, 0) = 2 * 3; // one building tile at the top corner
    }
    std::vector<mapfix::Tile> tiles;
    std::vector<Tgrppic> archive;
    TMapTiles t;
    Tmap map;
    QTemporaryDir dir;
};

TEST_F(MainExportFiles, BmpAndPngReadBackAsEightBitWithThePalette)
{
    const TPalettePlanes pal = mapfix::Palette().planes();
    // The writers on a small picture: every row's index comes back, with the palette.
    for (const char *name : {"small.bmp", "small.png"}) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        const auto rows = [](int y, uint8_t *out) {
            for (int x = 0; x < 37; ++x)
                out[x] = uint8_t(x * 6 + y);
        };
        ASSERT_TRUE(MainExportIsPng(file) ? WritePng8(file, 37, 5, pal, rows) : WriteBmp8(file, 37, 5, pal, rows));
        const QImage back(file);
        ASSERT_EQ(back.format(), QImage::Format_Indexed8) << name;
        ASSERT_EQ(back.size(), QSize(37, 5));
        ASSERT_EQ(back.colorCount(), 256);
        EXPECT_EQ(back.color(200), qRgb(pal.r[200], pal.g[200], pal.b[200]));
        EXPECT_EQ(back.pixelIndex(36, 4), 36 * 6 + 4) << name;
        EXPECT_EQ(back.pixelIndex(5, 2), 5 * 6 + 2) << name;
        EXPECT_EQ(back.pixelIndex(0, 0), 0) << name;
    }
    EXPECT_EQ(Bmp8FileSize(37, 5), 54 + 1024 + 40 * 5);

    // The whole run to a BMP at 10 %: only the building layer.
    TMainExportSettings st;
    st.ground = st.surface = false;
    st.names = false;
    st.percent = 10;
    st.fileName = dir.filePath(QStringLiteral("map.bmp"));
    QStringList lines;
    const SaveResult r = RunMainMapExport(map, t, RLEMode, st, {}, pal, [&](const QString &l) { lines << l; });
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("正在绘制建筑...")));
    EXPECT_FALSE(lines.contains(QStringLiteral("正在绘制地面层...")));
    const QImage back(st.fileName);
    ASSERT_EQ(back.size(), QSize(1736, 870));
    EXPECT_EQ(back.format(), QImage::Format_Indexed8);
    // The building near (8698, 30) shows up around (869, 3) and the rest is black.
    const uint8_t black = BlackIndex(pal);
    int drawn = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 850; x < 890; ++x)
            drawn += back.pixelIndex(x, y) != black;
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(back.pixelIndex(10, 800), black);
}

TEST_F(MainExportFiles, RefusedBeforeTheCanvasAndTheOldFileKept)
{
    const QString target = dir.filePath(QStringLiteral("old.bmp"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    struct {
        int scale, percent;
        const char *file;
        int64_t memory;
    } const refused[] = {
        {8, 100, "old.bmp", int64_t(1) << 50}, // a BMP above 4 GB
        {1, 0, "old.bmp", int64_t(1) << 50},   // no pixels
        {2, 100, "old.png", int64_t(100) << 20}, // not enough memory
    };
    for (const auto &c : refused) {
        TMainExportSettings st;
        st.tileScale = c.scale;
        st.percent = c.percent;
        st.fileName = dir.filePath(QString::fromLatin1(c.file));
        EXPECT_FALSE(MainExportCanvasProblem(st, c.memory).isEmpty()) << c.scale << " " << c.percent;
    }
    TMainExportSettings st;
    st.tileScale = 8;
    st.fileName = target;
    const SaveResult r = RunMainMapExport(map, t, RLEMode, st, {}, mapfix::Palette().planes(), nullptr);
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.error.contains(QStringLiteral("4 GB")));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

TEST(MainMapSave, FiveFilesTogetherOrNone)
{
    QTemporaryDir dir;
    std::array<QString, 5> paths;
    for (int l = 0; l < 5; ++l)
        paths[size_t(l)] = dir.filePath(QStringLiteral("layer%1").arg(l));
    Tmapstruct m;
    m.num = 1;
    m.map.push_back(SmallMainMap());
    ASSERT_TRUE(WriteMainMapLayers(paths, m));
    const QByteArray old2 = mapfix::LayerFileBytes(m.map[0], 2);
    m.map[0].cell(0, 1, 1) = 44;
    m.map[0].cell(2, 1, 1) = 44;
    // The fourth temporary cannot be made: none of the five files changes.
    ASSERT_TRUE(QDir().mkpath(PairTemporaryName(QFileInfo(paths[3]).canonicalFilePath()) + "/x"));
    EXPECT_FALSE(WriteMainMapLayers(paths, m));
    QFile f(paths[2]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old2);
    EXPECT_FALSE(QFile::exists(PairTemporaryName(QFileInfo(paths[0]).canonicalFilePath())));
    ASSERT_TRUE(QDir(PairTemporaryName(QFileInfo(paths[3]).canonicalFilePath())).removeRecursively());
    EXPECT_TRUE(WriteMainMapLayers(paths, m));
    Tmapstruct back;
    ASSERT_EQ(ReadMainMapLayers(paths, back), 1);
    EXPECT_EQ(back.map[0].cell(2, 1, 1), 44);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.~*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// ---- The editor headless ----

class MainMapEditorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(dir.path() + '/', error, 0)) << error.toStdString();
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            asked << request.text;
            return true;
        };
        editor = std::make_unique<MainMapEditor>();
        editor->resize(1000, 700);
        editor->show();
        ASSERT_TRUE(editor->Open());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        if (editor)
            editor->modified = false;
        editor.reset();
        DialogAnswerHook = nullptr;
    }
    // Puts the mouse over a map cell (scrolled so that it is the view's origin) and lets the view see it.
    void MouseAt(QPoint cell)
    {
        const QPoint off = MainViewOffsets(editor->ScrollBar1->value(), editor->ScrollBar2->value());
        const QPoint o = MainViewOrigin(editor->view().size());
        const QPoint a = CellAnchor(o.x(), o.y(), cell.x() - off.x(), cell.y() - off.y(), editor->metrics());
        editor->SetMousePosition(a - QPoint(0, 9)); // inside the diamond
        editor->liveViewTick();
        ASSERT_EQ(editor->cursorCell(), cell);
    }
    QTemporaryDir dir;
    std::unique_ptr<MainMapEditor> editor;
    QStringList asked;
};

TEST_F(MainMapEditorTest, EditsPreviewsReferencesUndoAndSave)
{
    EXPECT_EQ(editor->ScrollBar1->value(), 239);
    EXPECT_EQ(editor->view().size(), MainViewBitmapSize(editor->Image1->size()));
    ASSERT_TRUE(editor->MapInitial());

    // The previews and numbers of the building cell.
    MouseAt(QPoint(100, 200));
    EXPECT_EQ(editor->Label8->text(), QStringLiteral("4"));
    EXPECT_EQ(editor->Label9->text(), QStringLiteral("(100,200)"));

    // "建筑" with picture 2 by drop, right click on (100, 200); undo puts it back.
    editor->ComboBox1->setCurrentIndex(MainLayerBuilding + 1);
    editor->chooseLayer(MainLayerBuilding + 1);
    editor->DropPicture(TPictureDragSource::GrpViewer, 2);
    EXPECT_EQ(editor->state.mainpicnum, 2);
    editor->mouseDown(Qt::RightButton);
    EXPECT_EQ(editor->map().cell(2, 100, 200), 4);
    EXPECT_TRUE(editor->HasUnsavedEdits());
    editor->undoEdit();
    EXPECT_EQ(editor->map().cell(2, 100, 200), 8);
    editor->redoEdit();
    EXPECT_EQ(editor->map().cell(2, 100, 200), 4);
    // A picture number the layers cannot hold is refused.
    asked.clear();
    editor->DropPicture(TPictureDragSource::GrpViewer, MaxCellPicture + 1);
    EXPECT_EQ(editor->state.mainpicnum, 2);
    EXPECT_EQ(asked.size(), 1);

    // "引用建筑": pick the building, write it into (101, 200).
    editor->chooseLayer(MainLayerReference + 1);
    editor->mouseUp(Qt::LeftButton);
    EXPECT_EQ(QPoint(editor->state.mainrefx, editor->state.mainrefy), QPoint(100, 200));
    MouseAt(QPoint(101, 200));
    editor->mouseDown(Qt::RightButton);
    EXPECT_EQ(editor->map().cell(3, 101, 200), 100);
    EXPECT_EQ(editor->map().cell(4, 101, 200), 200);

    // "全部": drops are refused with the message.
    editor->chooseLayer(MainLayerAll + 1);
    asked.clear();
    editor->DropPicture(TPictureDragSource::GrpViewer, 1);
    EXPECT_EQ(asked, QStringList{MainDropOnAllText()});

    // Saving writes the five files and clears the edits.
    asked.clear();
    editor->saveMap();
    EXPECT_EQ(asked, QStringList{MainMapSavedText()});
    EXPECT_FALSE(editor->HasUnsavedEdits());
    Tmapstruct back;
    std::array<QString, 5> paths;
    for (size_t l = 0; l < 5; ++l)
        paths[l] = GameFile(MMapStructFiles[l]);
    ASSERT_EQ(ReadMainMapLayers(paths, back), 1);
    EXPECT_EQ(back.map[0].cell(3, 101, 200), 100);
}

// A layer file cut short by another tool is said when the editor opens, before any edit.
TEST_F(MainMapEditorTest, ALayerFileCutShortIsSaidAtOpening)
{
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    editor.reset();
    const QString path = GameFile(MMapStructFiles[1]);
    ASSERT_TRUE(RenameOverAsAnotherProgram(path, FileBytes(path).left(1000)));
    editor = std::make_unique<MainMapEditor>();
    ASSERT_TRUE(editor->Open());
    EXPECT_EQ(asked, QStringList{MainMapReadProblemsText() + '\n' + QDir::toNativeSeparators(path) +
                                 QStringLiteral("：文件长 1000 字节，少于应有的 460800 字节，缺少的 459800 字节按 0 读取")});
}

TEST_F(MainMapEditorTest, FailedTileSwitchKeepsTheOldTilesAndScrollingRedraws)
{
    ASSERT_TRUE(QDir(GameFile(MMapPngPath)).removeRecursively());
    asked.clear();
    EXPECT_FALSE(editor->SetEditMode(PNGMode));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("读取IMZ文件夹失败！\n")) &&
                asked[0].contains(QDir::toNativeSeparators(GameFile(MMapPngPath))))
        << asked[0].toStdString();
    EXPECT_EQ(editor->tileSource().mode(), RLEMode);
    EXPECT_TRUE(editor->MapInitial());
    EXPECT_TRUE(editor->SetEditMode(IMZMode));
    EXPECT_FALSE(editor->view().eightBit());
    editor->liveViewTick();
    EXPECT_FALSE(editor->redrawRequested());
    editor->ScrollBar1->setValue(240);
    EXPECT_TRUE(editor->redrawRequested());
}

// The canvas paints only what its paint events ask for, from the view's own
// bitmaps: what it shows after the cursor moved with a ghost, after a scroll
// and after an edit is the picture the view holds, which is what a full
// redraw of that state shows.
TEST_F(MainMapEditorTest, TheCanvasShowsEachFrameWhole)
{
    struct Spy : QObject {
        MainMapEditor *editor = nullptr;
        editortest::PaintedView painted;
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                    painted.Paint(editor->view(), r.translated(editor->Image1->shownOffset));
            }
            return false;
        }
    } spy;
    spy.editor = editor.get();
    editor->Image1->installEventFilter(&spy);
    const QRect shown(editor->Image1->shownOffset, editor->Image1->size());
    // The picture the view holds, in the canvas's colours.
    auto check = [&](const char *when) {
        QCoreApplication::processEvents();
        const QImage holds = editor->view().overlay().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(spy.painted.image().copy(shown), holds.copy(shown))
            << when << (editor->view().eightBit() ? " (rle)" : " (imz)");
    };
    for (const TMapEditMode mode : {RLEMode, IMZMode}) {
        ASSERT_TRUE(editor->SetEditMode(mode));
        editor->ScrollBar1->setValue(239);
        editor->liveViewTick();
        editor->Image1->repaint();
        ASSERT_GT(spy.paints, 0);
        int largest = 0;
        for (int p = 0, area = 0; p < editor->tiles().count(); ++p) {
            const QSize s = editor->tiles().pictureSize(p);
            if (s.width() * s.height() > area) {
                area = s.width() * s.height();
                largest = p;
            }
        }
        editor->chooseLayer(MainLayerBuilding + 1);
        editor->state.mainpicnum = largest;
        for (const QPoint cell : {QPoint(238, 240), QPoint(239, 240), QPoint(233, 247)}) {
            MouseAt(cell);
            check("after a move");
        }
        editor->ScrollBar1->setValue(240);
        editor->liveViewTick();
        check("after a scroll");
        MouseAt(QPoint(240, 239));
        check("after a move in the scrolled view");
        editor->mouseDown(Qt::RightButton);
        editor->liveViewTick();
        check("after the edit's redraw");
        MouseAt(QPoint(241, 239));
        check("after the next move");
        // A selection that opens changes nothing of the map: the overlays go, the map is not drawn again.
        editor->chooseLayer(MainLayerGround + 1);
        editor->mouseDown(Qt::LeftButton);
        EXPECT_TRUE(editor->state.maindragging);
        EXPECT_FALSE(editor->redrawRequested());
        editor->liveViewTick();
        EXPECT_EQ(editor->view().overlay(), editor->view().base());
        check("after the selection opened");
        editor->mouseUp(Qt::LeftButton);
    }
    editor->Image1->removeEventFilter(&spy);
}

TEST_F(MainMapEditorTest, ExportDialogChecksAndRuns)
{
    MainMapExportDialog *d = SharedMainMapExportDialog();
    d->SetSource(&editor->map(), &editor->tiles(), RLEMode);
    for (QCheckBox *c : {d->CheckBox2, d->CheckBox3, d->CheckBox4})
        c->setChecked(false);
    asked.clear();
    EXPECT_FALSE(d->startExport());
    EXPECT_EQ(asked, QStringList{MainExportNoLayerText()});
    d->CheckBox4->setChecked(true);
    d->Edit2->setText(QStringLiteral("5"));
    d->Edit1->setText(dir.filePath(QStringLiteral("out.png")));
    ASSERT_TRUE(d->startExport());
    EXPECT_TRUE(d->running());
    d->reject(); // refused while running
    for (int i = 0; i < 2000 && d->running(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_FALSE(d->running());
    EXPECT_TRUE(d->Memo1->toPlainText().endsWith(MainExportDoneLine())) << d->Memo1->toPlainText().toStdString();
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("out.png"))).isNull());
    d->SetSource(nullptr, nullptr, RLEMode);
}

TEST_F(MainMapEditorTest, ExportDialogFontColourAndFileType)
{
    MainMapExportDialog *d = SharedMainMapExportDialog();
    // The font dialog starts with the font and the name colour; OK takes both, Cancel neither.
    const QColor before = colorFromTColor(d->settings().fontColor);
    const QColor chosen(10, 20, 30);
    bool ok = false;
    ModalDialogHook = [&](QDialog &dialog) {
        auto *fonts = qobject_cast<FontColourDialog *>(&dialog);
        if (!fonts) {
            ADD_FAILURE() << "no font dialog";
            return 2;
        }
        EXPECT_EQ(fonts->objectName(), QStringLiteral("FontDialog1"));
        EXPECT_EQ(fonts->selectedColour(), before);
        fonts->setSelectedColour(chosen);
        (ok ? fonts->OkButton : fonts->CancelButton)->click();
        return dialog.result();
    };
    d->chooseFont();
    EXPECT_EQ(d->settings().fontColor, tcolorFromColor(before));
    ok = true;
    d->chooseFont();
    EXPECT_EQ(d->settings().fontColor, 0x001E140Au);
    EXPECT_EQ(d->Image1->pixmap().toImage().pixel(0, 0), chosen.rgb());

    // Switching the file type in the save dialog changes the name's extension at once.
    ModalDialogHook = [&](QDialog &dialog) {
        auto *save = qobject_cast<QFileDialog *>(&dialog);
        if (!save) {
            ADD_FAILURE() << "no save dialog";
            return 2;
        }
        const QStringList filters = save->nameFilters();
        auto shown = [save] { return QFileInfo(save->selectedFiles().value(0)).fileName(); };
        EXPECT_EQ(shown(), QStringLiteral("out.bmp"));
        Q_EMIT save->filterSelected(filters.value(1));
        EXPECT_EQ(shown(), QStringLiteral("out.png"));
        save->selectFile(QStringLiteral("plain"));
        Q_EMIT save->filterSelected(filters.value(0));
        EXPECT_EQ(shown(), QStringLiteral("plain.bmp"));
        save->selectNameFilter(filters.value(0));
        static_cast<QDialog *>(save)->accept(); // QFileDialog::accept checks the name
        return dialog.result();
    };
    d->Edit1->setText(dir.filePath(QStringLiteral("out.bmp")));
    d->chooseFile();
    ModalDialogHook = nullptr;
    EXPECT_EQ(d->Edit1->text(), dir.filePath(QStringLiteral("plain.bmp")));
}

} // namespace
