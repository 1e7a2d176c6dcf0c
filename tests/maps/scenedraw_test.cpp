// The scene drawing rules on a 2 x 2 scene over three solid tiles, in the
// RLE8 and IMZ forms: one table of cases of the whole view (ground values,
// event pictures and labels, the layer filter, altitudes at every tile scale,
// the grid) and of the overlays that follow the cursor (drag rectangles,
// picture and block ghosts); the previews' numbers and the event animation.
// On a scene of real form: the row bands give the pixels of one drawing, and a
// frame after a cursor move shows what a full redraw of the same state shows.
#include "maps/scenedraw.h"

#include "editor_test_util.h"

#include "fixtures/mapfiles_fixture.h"
#include "fixtures/maps_fixture.h"
#include "head/globals.h"
#include "pictures/imzfile.h"
#include "test_app.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {


// Three 6 x 4 rectangles of one palette index each, standing on their offset
// point (bottom centre): pixels anchor x - 3 .. x + 2, rows anchor y - 3 .. y.
constexpr uint8_t TileIndex[3] = {40, 80, 120};

// Holds the same three tiles in both forms, so one table of expected tile numbers serves the RLE8
// and the IMZ drawing. The archive and the container are declared before rle and png, which are
// set from them, and therefore outlive them on destruction.
struct Tiles {
    std::vector<Tgrppic> archive;
    TImzFile imz;
    TMapTiles rle, png;
    Tiles()
    {
        std::vector<mapfix::Tile> tiles;
        for (uint8_t index : TileIndex) {
            mapfix::Tile t;
            t.width = 6;
            t.height = 4;
            t.xoffset = 3;
            t.yoffset = 3;
            // 24 is width times height, 6 x 4: one index byte and one alpha byte for each pixel. A
            // change of the tile size has to change both counts, and the probes that rely on the
            // rectangle's rows.
            t.index.assign(24, index);
            t.alpha.assign(24, 255);
            tiles.push_back(t);
        }
        archive = mapfix::MakeArchive(tiles);
        imz.imzFile = mapfix::MakeContainer(tiles);
        // The pictures are read before the container is handed to png, so that png is set from
        // frames that are already there.
        imz.ReadAllPNG();
        rle.setArchive(archive, mapfix::Palette().planes());
        png.setContainer(imz, IMZMode);
    }
};

// Built on the first call and shared by all the cases of the table, which saves coding and reading
// the pictures again for each one.
Tiles &tiles()
{
    static Tiles t;
    return t;
}

// Where a tile or nothing is expected: the pixel one row above the cell's
// anchor, raised by `raise`; tile -1 is black.
struct Probe {
    int x, y;
    // In pixels of the view and not multiplied by the tile scale: 20 means 20 rows up at scale 1
    // and at scale 3 alike.
    int raise;
    // An index into TileIndex, not a cell value. The cell values of the scenes are twice the
    // picture number, so a cell of 4 is expected as tile 2.
    int tile;
};

// One row of the table. The scene function changes a SmallScene, its events and the options before
// the drawing. Without a cursor function the row ends after the checks of the base; with one, the
// overlay is checked too.
struct Case {
    const char *what;
    int scale;
    std::function<void(Tmap &, Tmapevent &, TSceneViewOptions &)> scene;
    std::vector<Probe> base;
    std::vector<QPoint> labelled; // cells whose "[e]" label must be written; the others must have none
    // Checked both ways: with false, the anchor pixel of no cell may have the grid's value.
    bool grid = false;
    // The cursor's part: the state, the cell under the mouse, what the overlay shows.
    std::function<void(TSceneEditState &)> cursor = nullptr;
    QPoint cell{0, 0};
    // When probes are given here only they are checked. When the list is empty the whole overlay
    // is compared with the base plus the outlined cells, so outlined counts only in that case.
    std::vector<Probe> overlay = {};
    std::vector<QPoint> outlined = {}; // cells whose cursor diamond is drawn; the others have none
};

// The layers are 0 ground, 1 building, 2 sky, 3 event number, 4 building altitude and 5 sky
// altitude. The event layer is set to -1 because 0 is a real event number: left at 0, a cell would
// get the label and picture of event 0.
Tmap SmallScene()
{
    Tmap m = NewMap(6, 2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            m.cell(3, x, y) = -1;
    return m;
}

// The value is the raw cell value, twice the picture number: 2 puts picture 1 on all four cells.
// The loops are fixed to the 2 x 2 size of SmallScene.
void setGround(Tmap &m, int value)
{
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            m.cell(0, x, y) = int16_t(value);
}

// Builds the table once and returns the same list on later calls. The plain cases come from a
// literal; those repeated per scale or sharing a ground function are appended after it.
const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        {"ground -1 is picture 0, a building of value 1 is none",
         1,
         [](Tmap &m, Tmapevent &, TSceneViewOptions &) {
             // Halving drops the fraction towards zero, so -1 gives picture 0 and is drawn, while
             // -3 in the last cell gives -1 and leaves the cell black.
             m.cell(0, 0, 0) = -1;
             m.cell(0, 1, 0) = 2;
             // Half of 1 is 0, but a building needs a larger value to be drawn, so the ground
             // value 2 below it stays visible as tile 1.
             m.cell(1, 1, 0) = 1;
             // Ground 4 would be tile 2; the building of value 2 is drawn over it, so tile 1 is
             // expected. This fixes the order of the two layers.
             m.cell(0, 0, 1) = 4;
             m.cell(1, 0, 1) = 2;
             m.cell(0, 1, 1) = -3;
         },
         {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, -1}},
         {}},
        {"event 250 has its label and no picture; field 5 of 0 only its label",
         1,
         [](Tmap &m, Tmapevent &ev, TSceneViewOptions &) {
             setGround(m, 2);
             // Field 5 holds twice the event's picture number: 4 shows tile 2 on the cell of event
             // 0. Event 1 has 0 there, which counts as no picture and leaves the ground's tile 1
             // in view.
             ev.data[0][5] = 4;
             ev.data[1][5] = 0;
             m.cell(3, 0, 0) = 0;
             // The picture list has 200 entries, for events 0 to 199. 250 lies beyond it, so no
             // picture may be looked up, yet the label is still written.
             m.cell(3, 1, 0) = 250;
             m.cell(3, 0, 1) = 1;
         },
         {{0, 0, 0, 2}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}},
         {{0, 0}, {1, 0}, {0, 1}}},
        {"only the building layer: buildings alone, every label still written",
         1,
         [](Tmap &m, Tmapevent &ev, TSceneViewOptions &o) {
             setGround(m, 2);
             m.cell(1, 0, 0) = 4;
             // Event 0 does have a picture here, tile 1, and stands on cell 1,0. The layer filter
             // has to suppress it, so the probe expects black while the label remains.
             ev.data[0][5] = 2;
             m.cell(3, 1, 0) = 0;
             o.onlyOperationLayer = true;
             o.scenelayer = SceneLayerBuilding;
         },
         {{0, 0, 0, 2}, {1, 0, 0, -1}, {1, 1, 0, -1}},
         {{1, 0}}},
        {"only an altitude layer: labels and the grid on black",
         1,
         [](Tmap &m, Tmapevent &, TSceneViewOptions &o) {
             setGround(m, 2);
             // Ground and building both hold values that would normally be drawn. An altitude
             // layer has no pictures of its own, so both cells must stay black.
             m.cell(1, 1, 1) = 4;
             m.cell(3, 0, 1) = 7;
             o.onlyOperationLayer = true;
             o.scenelayer = SceneLayerBuildingAlt;
             o.grid = true;
         },
         {{0, 0, 0, -1}, {1, 1, 0, -1}},
         {{0, 1}},
         true},
        {"only \"未选择\": nothing but the labels",
         1,
         [](Tmap &m, Tmapevent &, TSceneViewOptions &o) {
             setGround(m, 2);
             m.cell(3, 1, 1) = 3;
             // The layer is left at its default, so the filter matches no layer that has pictures
             // and ground value 2 is not drawn.
             o.onlyOperationLayer = true;
         },
         {{0, 0, 0, -1}, {1, 1, 0, -1}},
         {{1, 1}}},
    };
    static std::vector<Case> all;
    // Filled only on the first call; without this test each further call would append the scale
    // and cursor cases again.
    if (all.empty()) {
        all = cases;
        // A building at altitude 20 stands 20 pixels higher at every tile scale; the sky by its own.
        for (int s : {1, 2, 3})
            all.push_back({"altitudes raise buildings, skies and event pictures",
                           s,
                           [](Tmap &m, Tmapevent &ev, TSceneViewOptions &) {
                               m.cell(1, 1, 1) = 4;
                               // The probe at raise 20 finds building tile 2, and the one at raise
                               // 0 finds ground tile 0 below it. The tile is only four rows high,
                               // so the raised building no longer covers the ground.
                               m.cell(4, 1, 1) = 20;
                               m.cell(1, 0, 0) = 4;
                               m.cell(2, 1, 0) = 2;
                               m.cell(5, 1, 0) = 9;
                               m.cell(4, 1, 0) = 30; // the building altitude does not move the sky
                               ev.data[2][5] = 2;
                               m.cell(3, 0, 1) = 2;
                               // Event pictures are raised by the building altitude, layer 4, and
                               // have none of their own. The label keeps its place by the cell.
                               m.cell(4, 0, 1) = 60; // above its own label
                           },
                           {{1, 1, 20, 2}, {1, 1, 0, 0}, {0, 0, 0, 2}, {1, 0, 9, 1}, {0, 1, 60, 1}},
                           {{0, 1}}});
        // The cursor cases share a ground of picture 0, so a ghost of tile 1 or 2 stands out from
        // it.
        const auto ground = [](Tmap &m, Tmapevent &, TSceneViewOptions &) { setGround(m, 0); };
        all.push_back({"dragging on \"全部\" back onto the start cell outlines that cell",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerAll;
                           st.sceneselecting = true;
                           st.selstartx = st.selstarty = 1;
                       },
                       {1, 1},
                       {},
                       {{1, 1}}});
        // The same drag as in the case before, with only the layer changed. Both lists are empty,
        // so the whole overlay must equal the base.
        all.push_back({"dragging on the building layer outlines nothing on the start cell",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerBuilding;
                           st.sceneselecting = true;
                           st.selstartx = st.selstarty = 1;
                       },
                       {1, 1},
                       {},
                       {}});
        // The cursor ends above and to the left of the start cell, 0,0 against 1,1, so the
        // rectangle has to be put in order before its four cells are outlined.
        all.push_back({"a drag outlines its whole rectangle",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerGround;
                           st.sceneselecting = true;
                           st.selstartx = st.selstarty = 1;
                       },
                       {0, 0},
                       {},
                       {{0, 0}, {1, 0}, {0, 1}, {1, 1}}});
        all.push_back({"picture ghost: picture 0 on the ground, not on the sky",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerSky;
                           st.scenepic = 0;
                       },
                       {1, 0},
                       {{1, 0, 0, 0}},
                       {}});
        all.push_back({"picture ghost of the current picture",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerGround;
                           // scenepic is a picture number, not a doubled cell value: 2 is expected
                           // as tile 2. The neighbouring cell must keep ground tile 0.
                           st.scenepic = 2;
                       },
                       {1, 0},
                       {{1, 0, 0, 2}, {0, 0, 0, 0}},
                       {}});
        all.push_back({"no ghost in delete mode",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerGround;
                           st.scenepic = 2;
                           // All but this flag is as in the case before, which shows tile 2 on the
                           // cell; here the ground's tile 0 must remain.
                           st.deleteMode = true;
                       },
                       {1, 0},
                       {{1, 0, 0, 0}},
                       {}});
        all.push_back({"\"全部\" block ghost: its last cell on the cursor, buildings raised",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerAll;
                           st.scenepaste = true;
                           st.scenepic = -1;
                           // The block is two cells wide and one high. With its last cell on the
                           // cursor at 1,1, its cell 0,0 falls on scene cell 0,1 and its cell 1,0
                           // on 1,1. Unlike scenepic, its cells hold doubled values.
                           st.scenemodule = NewMap(6, 2, 1);
                           st.scenemodule.cell(0, 0, 0) = 2;
                           st.scenemodule.cell(0, 1, 0) = -1; // never drawn
                           // Ground -1 is picture 0 in a scene but is checked by sign: this cell
                           // falls on 1,1.
                           st.scenemodule.cell(1, 1, 0) = 4;
                           st.scenemodule.cell(4, 1, 0) = 10;
                       },
                       {1, 1},
                       {{0, 1, 0, 1}, {1, 1, 0, 0}, {1, 1, 10, 2}},
                       {}});
        all.push_back({"one layer's block ghost without altitudes",
                       1,
                       ground,
                       {},
                       {},
                       false,
                       [](TSceneEditState &st) {
                           st.scenelayer = SceneLayerBuilding;
                           st.scenepaste = true;
                           st.scenepic = -1;
                           st.scenemodule = NewMap(6, 1, 1);
                           st.scenemodule.cell(1, 0, 0) = 4;
                           // An altitude that must be ignored: with a single layer pasted, tile 2
                           // is expected at raise 0, where the \"全部\" block above raises its
                           // building by 10.
                           st.scenemodule.cell(4, 0, 0) = 10;
                       },
                       {0, 1},
                       {{0, 1, 0, 2}},
                       {}});
    }
    return all;
}

// Gives a palette index for an 8-bit image and the full 32-bit word, top byte included, for any
// other format, which therefore must have four bytes per pixel. The coordinates are not checked,
// so the caller has to stay inside the image.
uint32_t pixel(const QImage &img, int x, int y)
{
    if (img.format() == QImage::Format_Indexed8)
        return img.constScanLine(y)[x];
    return reinterpret_cast<const uint32_t *>(img.constScanLine(y))[x];
}

// Scene, events, options and view are made anew for each case and mode, so no case depends on the
// one before. The base is checked first; the cursor part then draws on the overlay of the same
// view.
TEST(SceneDrawing, TableOfCellsLayersLabelsAltitudesAndOverlays)
{
    // Qt's fonts need the application object, so this comes before the label font is made.
    EnsureApplication();
    TMapLabels labels(MapLabelFont());
    const TPalette &pal = mapfix::Palette();
    for (TMapEditMode mode : {RLEMode, IMZMode}) {
        const TMapTiles &t = mode == RLEMode ? tiles().rle : tiles().png;
        for (const Case &c : Cases()) {
            const std::string what = std::string(c.what) + (mode == RLEMode ? " (rle" : " (imz") +
                                     ", scale " + std::to_string(c.scale) + ")";
            TTileMetrics m;
            m.scale = c.scale;
            TMapViewBuffers view;
            // The height grows with the scale to hold all four cells and the pictures raised by up
            // to 60 rows. The probes read without a bounds check.
            view.Setup(QSize(200, 1400 * c.scale), mode, pal.planes());
            Tmap scene = SmallScene();
            Tmapevent events;
            TSceneViewOptions options;
            c.scene(scene, events, options);
            ASSERT_TRUE(DrawSceneView(scene, &events, t, view, m, options, labels)) << what;
            // Brings the overlay level with the base just drawn; ghosts and outlines are then
            // drawn on that copy.
            view.Refresh();
            // Worked out from the same size and metrics as the view, so that the anchors below
            // meet the cells as drawn.
            const QPoint o = EditorViewOrigin(200, 1400 * c.scale, m);
            // Turns a tile number into what pixel() returns in this mode: tile 1 is 80 in the
            // 8-bit view, and palette colour 80 with an opaque top byte in the 32-bit one.
            const auto expected = [&](int tile) -> uint32_t {
                if (tile < 0)
                    return view.black();
                const uint8_t i = TileIndex[tile];
                return mode == RLEMode ? i : qRgb(pal.r[i], pal.g[i], pal.b[i]);
            };
            const auto check = [&](const QImage &img, const Probe &p, const char *which) {
                const QPoint a = CellAnchor(o.x(), o.y(), p.x, p.y, m);
                // The row above the anchor is read because the anchor pixel itself belongs to the
                // cell's outline when the grid is on. It is still inside the tile, whose rows run
                // from three above the anchor down to it. A raise of 20 reads 21 rows up.
                EXPECT_EQ(pixel(img, a.x(), a.y() - 1 - p.raise), expected(p.tile))
                    << what << ": " << which << " cell " << p.x << ',' << p.y << " raised " << p.raise;
            };
            for (const Probe &p : c.base)
                check(view.base(), p, "base");
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const QPoint a = CellAnchor(o.x(), o.y(), x, y, m);
                    // Counts the pixels of the text value in a box of 8 x 12 that starts where the
                    // label is drawn. One is enough: the letter shapes depend on the font and are
                    // not compared.
                    int text = 0;
                    for (int r = 0; r < 12; ++r)
                        for (int k = 0; k < 8; ++k)
                            text += pixel(view.base(), a.x() - 5 + k, a.y() - m.tilehalfw() + r) ==
                                    view.textValue();
                    const bool labelled =
                        std::find(c.labelled.begin(), c.labelled.end(), QPoint(x, y)) != c.labelled.end();
                    EXPECT_EQ(text > 0, labelled) << what << ": label of " << x << ',' << y;
                    // Every outline passes through its cell's anchor, and the grid is drawn over
                    // the pictures, so this one pixel tells whether the grid is there.
                    EXPECT_EQ(pixel(view.base(), a.x(), a.y()) == view.gridValue(), c.grid)
                        << what << ": grid at " << x << ',' << y;
                }
            if (!c.cursor)
                continue;
            TSceneEditState state;
            c.cursor(state);
            DrawSceneCursorOverlays(state, c.cell, t, view, m, o);
            for (const Probe &p : c.overlay)
                check(view.overlay(), p, "overlay");
            // Outlines share their edges with their neighbours': the overlay is compared whole.
            if (c.overlay.empty()) {
                // A deep copy, since the outlines are drawn into it and the view's base must stay
                // as it is for the comparison after the last Refresh.
                QImage expectedOverlay = view.base().copy();
                for (const QPoint &cell : c.outlined) {
                    const QPoint a = CellAnchor(o.x(), o.y(), cell.x(), cell.y(), m);
                    DrawCellOutline(MapSurfaceOf(expectedOverlay), a.x(), a.y(), m, view.cursorValue());
                }
                EXPECT_EQ(view.overlay(), expectedOverlay) << what;
            }
            // What the overlay changed is shown; the base itself is untouched.
            view.Show();
            // The images are compared whole, so a Refresh that missed part of a raised ghost or of
            // an outline would be found here.
            view.Refresh();
            EXPECT_EQ(view.overlay(), view.base()) << what;
        }
    }
}

// A scene of real form over map tiles in both forms: buildings taller than a
// band, altitudes, events with their pictures and labels.
struct RealScene {
    // The order of the members matters: objects, drawn, scene and events are initialised in the
    // order declared, each from members above it.
    const mapfix::TileCounts counts{30, 20, 10};
    const int objects = counts.surface + counts.buildings;
    mapfix::DrawnTiles drawn{mapfix::MakeTiles(counts)};
    const Tmap scene = mapfilesfix::MakeScene(counts.ground, objects, 40, 7);
    const Tmapevent events = mapfilesfix::MakeSceneEvents(scene, objects, counts.ground, 40, 7);
    const TMapTiles &tiles(TMapEditMode mode) const { return mode == RLEMode ? drawn.rle : drawn.png; }
};

// One scene for both tests that use it. Its map and events are const; a test that edits the map
// works on copies.
RealScene &realScene()
{
    static RealScene r;
    return r;
}

// The frame test works out its origin once from this size, so all of its views must be set up with
// it.
constexpr QSize RealViewSize(760, 600);

// Draws the same scene a second time in the plainest way, one region call for the whole surface
// and then labels and grid, and compares the bytes. A building cut or drawn in the wrong order
// where two bands meet would show as a differing row.
TEST(SceneDrawing, BandsGiveThePixelsOfOneWholeDrawing)
{
    EnsureApplication();
    RealScene &r = realScene();
    TMapLabels labels(MapLabelFont());
    const TTileMetrics m{};
    TSceneViewOptions options;
    options.grid = true;
    for (TMapEditMode mode : {RLEMode, IMZMode}) {
        TMapViewBuffers view;
        view.Setup(RealViewSize, mode, mapfix::Palette().planes());
        ASSERT_TRUE(DrawSceneView(r.scene, &r.events, r.tiles(mode), view, m, options, labels));

        // One drawing of the whole view, then the labels and the grid.
        QImage whole = view.base().copy();
        const TMapSurface s = MapSurfaceOf(whole);
        // The copy is taken for its size and format. It is blackened so that no pixel of the
        // view's own drawing is left to match by itself.
        FillMapSurface(s, s.rect(), view.black());
        const QPoint o = EditorViewOrigin(s.width, s.height, m);
        // The layers are built from a raw pointer into this array, so it has to stay alive until
        // the region is drawn.
        const std::array<int16_t, 200> pictures = SceneEventPictures(&r.events);
        const std::vector<TMapLayerDraw> layers = SceneViewLayers(options, pictures.data());
        ASSERT_TRUE(DrawMapRegion(r.scene, r.tiles(mode), s, s.rect(), o, m, layers));
        // Counts the labels, so that the test cannot pass on a scene without any event.
        int labelled = 0;
        for (int x = 0; x < r.scene.x; ++x)
            for (int y = 0; y < r.scene.y; ++y) {
                const QPoint a = CellAnchor(o.x(), o.y(), x, y, m);
                if (const int e = r.scene.cell(3, x, y); e >= 0) {
                    labels.Draw(s, SceneEventLabel(e), QPoint(a.x() - 5, a.y() - m.tilehalfw()), view.textValue());
                    ++labelled;
                }
            }
        // A second pass, not part of the loop above: the grid lies over all labels, and in a
        // single loop a later cell's label could cover a line already drawn.
        for (int x = 0; x < r.scene.x; ++x)
            for (int y = 0; y < r.scene.y; ++y) {
                const QPoint a = CellAnchor(o.x(), o.y(), x, y, m);
                DrawCellOutline(s, a.x(), a.y(), m, view.gridValue());
            }
        EXPECT_GT(labelled, 0);
        // A row of 760 pixels takes 760 or 3040 bytes, both multiples of four, so the rows have no
        // padding bytes whose content could differ.
        for (int y = 0; y < whole.height(); ++y)
            ASSERT_EQ(std::memcmp(view.base().constScanLine(y), whole.constScanLine(y),
                                  size_t(whole.bytesPerLine())),
                      0)
                << (mode == RLEMode ? "8-bit" : "32-bit") << " row " << y;
    }
}

// The live view's frames, as the window's canvas paints them (only what each
// Show reports), after the cursor moved over cells and the scene was redrawn
// in between, against a full redraw of the same state painted whole.
TEST(SceneDrawing, AFrameAfterACursorMoveEqualsAFullRedraw)
{
    EnsureApplication();
    RealScene &r = realScene();
    TMapLabels labels(MapLabelFont());
    const TTileMetrics m{};
    const QPoint origin = EditorViewOrigin(RealViewSize.width(), RealViewSize.height(), m);
    // A picture number past the ground and surface pictures, and so one of the buildings.
    const int building = r.counts.ground + r.counts.surface + 3;
    // A block of 6 x 5 cells cut from the scene at 20,24 with all its layers, so the ghost has
    // real buildings and altitudes.
    Tmap block = NewMap(r.scene.layernum, 6, 5);
    for (int l = 0; l < block.layernum; ++l)
        for (int x = 0; x < block.x; ++x)
            for (int y = 0; y < block.y; ++y)
                block.cell(l, x, y) = r.scene.cell(l, 20 + x, 24 + y);
    struct Case {
        const char *what;
        std::function<void(TSceneEditState &)> state;
    };
    const Case cases[] = {
        {"a building's ghost",
         [&](TSceneEditState &st) {
             st.scenelayer = SceneLayerBuilding;
             st.scenepic = building;
         }},
        {"the \"全部\" block ghost",
         [&](TSceneEditState &st) {
             st.scenelayer = SceneLayerAll;
             st.scenepaste = true;
             st.scenepic = -1;
             st.scenemodule = block;
         }},
        {"a dragged rectangle",
         [](TSceneEditState &st) {
             st.scenelayer = SceneLayerGround;
             st.sceneselecting = true;
             // The drag starts at 30,30. The cursor's way goes below it, then above and to the
             // right, then to the left, so the rectangle turns over and parts of the old one have
             // to vanish.
             st.selstartx = st.selstarty = 30;
         }},
        {"the altitude rectangle",
         [](TSceneEditState &st) {
             st.scenelayer = SceneLayerBuildingAlt;
             st.selstartx = 28;
             st.selstarty = 26;
             st.altrect = true;
             st.altendx = 33;
             st.altendy = 31;
         }},
    };
    // The cursor's way: far cells, a neighbour, one by the view's edge; the
    // scene is edited and redrawn before the last move. The canvas is compared
    // after every move.
    const QPoint way[] = {{30, 34}, {31, 34}, {40, 22}, {16, 55}, {40, 40}};
    const size_t last = std::size(way) - 1;
    // State 0 is the scene as made; state 1 has ten more buildings in a row at y 38, close to the
    // last cursor cell 40,40. The picture number is doubled to become a cell value.
    Tmap scenes[2] = {r.scene, r.scene};
    for (int x = 35; x < 45; ++x)
        scenes[1].cell(1, x, 38) = int16_t(2 * building);
    for (TMapEditMode mode : {RLEMode, IMZMode}) {
        const TMapTiles &tiles = r.tiles(mode);
        // The base of each state of the scene, drawn once.
        QImage drawn[2];
        for (int st = 0; st < 2; ++st) {
            TMapViewBuffers v;
            v.Setup(RealViewSize, mode, mapfix::Palette().planes());
            ASSERT_TRUE(DrawSceneView(scenes[st], &r.events, tiles, v, m, TSceneViewOptions{}, labels));
            drawn[st] = v.base().copy();
        }
        // Stands in for a drawing of the scene: it puts the stored base of that state into the
        // view, so the many fresh views need no drawing of their own.
        auto redraw = [&](TMapViewBuffers &v, int st) { editortest::PutBase(v, drawn[st]); };
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + (mode == RLEMode ? " (rle)" : " (imz)");
            TSceneEditState state;
            c.state(state);
            TMapViewBuffers view;
            view.Setup(RealViewSize, mode, mapfix::Palette().planes());
            // Kept for the whole way of the cursor, so an area that some Show failed to report
            // stays out of date in it and fails the comparison.
            editortest::PaintedView painted;
            redraw(view, 0);
            painted.Show(view);
            for (size_t k = 0; k <= last; ++k) {
                const int st = k == last ? 1 : 0;
                if (k == last) {
                    redraw(view, st);
                    // Paints a frame between the redraw and the cursor's overlay. The Refresh that
                    // follows must leave nothing of it that a fresh view would not show.
                    DrawSceneAltitudeRect(state, view, m, origin);
                    painted.Show(view);
                }
                // Takes away the overlay of the previous cell; without it the ghosts of all the
                // cells passed would pile up.
                view.Refresh();
                DrawSceneCursorOverlays(state, way[k], tiles, view, m, origin);
                painted.Show(view);

                // A view made anew for the same state, painted whole.
                TMapViewBuffers fresh;
                fresh.Setup(RealViewSize, mode, mapfix::Palette().planes());
                redraw(fresh, st);
                DrawSceneCursorOverlays(state, way[k], tiles, fresh, m, origin);
                editortest::PaintedView whole;
                whole.Show(fresh); // all of it: the view is new
                ASSERT_EQ(painted.image(), whole.image())
                    << what << ", cell " << way[k].x() << ',' << way[k].y();
            }
        }
    }
}

// The previews follow rules of their own: ground -1 has no picture here though the view draws it
// as picture 0, and a building of value 1 gives picture 0 though the view draws none.
TEST(SceneDrawing, PreviewsOfACellAndTheEventAnimation)
{
    Tmap scene = SmallScene();
    Tmapevent events;
    scene.cell(0, 0, 0) = -1;
    scene.cell(1, 0, 0) = 1;
    scene.cell(2, 0, 0) = 6;
    scene.cell(3, 0, 0) = 4;
    events.data[4][5] = 10;
    scene.cell(3, 1, 0) = 200;
    TScenePreview p = ScenePreviewAt(scene, &events, {0, 0});
    EXPECT_TRUE(p.inMap);
    EXPECT_EQ(p.ground, 0);
    EXPECT_EQ(p.groundPic, -1); // the preview wants a value of 0 or more
    EXPECT_EQ(p.building, 0);
    EXPECT_EQ(p.buildingPic, 0); // value 1 is above 0
    EXPECT_EQ(p.skyPic, 3);
    // Field 5 of event 4 is 10, and half of it is 5: the event shown is this picture number, not
    // the event's own number 4.
    EXPECT_EQ(p.event, 5);
    EXPECT_EQ(p.eventPic, 5);
    p = ScenePreviewAt(scene, &events, {1, 0});
    // Event 200 is one past the last of the 200 events, so it gives no picture.
    EXPECT_EQ(p.event, -1);
    EXPECT_EQ(p.eventPic, -1);
    EXPECT_EQ(p.buildingPic, -1);
    EXPECT_FALSE(ScenePreviewAt(scene, &events, {-3, 70}).inMap);

    // Fields 5 = 10 and 6 = 16: the arrival shows 5, then 6, 7, 8, 5, 6.
    int step = 0;
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i)
        shown.push_back(SceneAnimationTick(10, 16, step).value_or(-99));
    EXPECT_EQ(shown, (std::vector<int>{6, 7, 8, 5, 6}));
    // There is nothing to animate when the first field equals the second or lies after it, so no
    // picture is returned.
    EXPECT_FALSE(SceneAnimationTick(16, 16, step));
    EXPECT_FALSE(SceneAnimationTick(17, 16, step));
}

} // namespace
