// The editing engines both map editors share, headless: the undo stack's walk
// (depth, falling off, redo dropped by a new edit, a depth cut below the
// position), the block paste geometry through the scene rules and the battle
// rules alike, the scene's event, altitude, eyedropper and delete rules, the
// event panel, and the battle rules with adding and deleting maps.
#include "maps/sceneedit.h"
#include "maps/scenefile.h"
#include "maps/waredit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A map whose cells tell layer, column and row apart.
Tmap Numbered(int layers)
{
    Tmap m = NewMap(layers, 64, 64);
    for (int k = 0; k < layers; ++k)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                m.cell(k, x, y) = int16_t(k * 5000 + y * 64 + x);
    return m;
}

// ---- Undo ----

// One walk on the stack: "e" an edit (cell (0, 0) := next number), "u" undo,
// "r" redo, "aN" depth N; the map starts at 0.
struct UndoCase {
    const char *name;
    int amount;
    std::string walk;
    int shown, count, pos;
};

class UndoWalk : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoWalk, EndsOnTheExpectedState)
{
    const UndoCase &c = GetParam();
    Tmap map = NewMap(1, 1, 1);
    TMapUndoStack undo(c.amount);
    undo.Reset(map);
    int next = 0;
    for (size_t i = 0; i < c.walk.size(); ++i) {
        const char op = c.walk[i];
        if (op == 'e') {
            RecordEdit(undo, map, nullptr, [&] { map.cell(0, 0, 0) = int16_t(++next); });
        } else if (op == 'u') {
            undo.Undo(map);
        } else if (op == 'r') {
            undo.Redo(map);
        } else if (op == 'a') {
            size_t used = 0;
            undo.SetAmount(std::stoi(c.walk.substr(i + 1), &used));
            i += used;
        }
        ASSERT_LT(undo.pos(), undo.count()) << "after step " << i;
        ASSERT_LE(undo.count(), undo.amount());
    }
    EXPECT_EQ(map.cell(0, 0, 0), c.shown);
    EXPECT_EQ(undo.count(), c.count);
    EXPECT_EQ(undo.pos(), c.pos);
}

std::string Repeat(char op, int n)
{
    return std::string(size_t(n), op);
}

INSTANTIATE_TEST_SUITE_P(
    MapUndoStack, UndoWalk,
    ::testing::Values(
        // Eleven edits with 11 slots: ten undos reach the state after the first edit.
        UndoCase{"ElevenEditsTenUndos", 11, Repeat('e', 11) + Repeat('u', 10), 1, 11, 10},
        UndoCase{"AnEleventhUndoDoesNothing", 11, Repeat('e', 11) + Repeat('u', 11), 1, 11, 10},
        UndoCase{"FewerEditsThanSlotsUndoToTheStart", 11, "eeeuuuu", 0, 4, 3},
        // Undo, then a new edit: the undone state goes and redo does nothing.
        UndoCase{"NewEditDropsRedo", 11, "eeuer", 3, 3, 0},
        UndoCase{"RedoRightAfterAnEditDoesNothing", 11, "er", 1, 2, 0},
        UndoCase{"UndoThenRedo", 11, "eeuur", 1, 3, 1},
        // Depth 50 -> 10 (51 -> 11 slots) after 30 undos: the shown state stays and
        // the position names it; the newer states beyond the depth go.
        UndoCase{"DepthCutBelowThePosition", 51, Repeat('e', 40) + Repeat('u', 30) + "a11", 10, 11, 10},
        UndoCase{"DepthCutThenUndoDoesNothing", 51, Repeat('e', 40) + Repeat('u', 30) + "a11u", 10, 11, 10},
        UndoCase{"DepthCutThenRedo", 51, Repeat('e', 40) + Repeat('u', 30) + "a11r", 11, 11, 9},
        UndoCase{"DepthCutKeepsTheNewest", 51, Repeat('e', 40) + "a11" + Repeat('u', 12), 30, 11, 10},
        UndoCase{"DepthGrowsLater", 11, Repeat('e', 15) + "a21" + Repeat('e', 5) + Repeat('u', 20), 5, 16,
                 15},
        UndoCase{"DepthBelowOneKeepsOne", 11, "a0eeu", 2, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MapUndoStack, StatesCarryTheSceneEventsAndResetHoldsOneState)
{
    Tmap map = NewMap(SceneLayers, 2, 2);
    Tmapevent events;
    TMapUndoStack undo(11);
    undo.Reset(map, &events);
    RecordEdit(undo, map, &events, [&] { events.data[199][10] = 7; });
    ASSERT_TRUE(undo.Undo(map, &events));
    EXPECT_EQ(events.data[199][10], 0);
    ASSERT_TRUE(undo.Redo(map, &events));
    EXPECT_EQ(events.data[199][10], 7);
    undo.Reset(map, &events);
    EXPECT_EQ(undo.count(), 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(ClampUndoAmount(5), MinUndoAmount);
    EXPECT_EQ(ClampUndoAmount(1000), MaxUndoAmount);
    EXPECT_EQ(ClampUndoAmount(50), 50);
}

// ---- Paste geometry, both editors ----

struct PasteCase {
    const char *name;
    QPoint dragFrom, dragTo, pasteAt;
    QSize block;   // the block cut (empty: none)
    QRect written; // the map cells the paste writes
};

class PasteGeometry : public ::testing::TestWithParam<PasteCase> {
  protected:
    // The expected map after the paste: cells of `written` from the block, the rest unchanged.
    void ExpectPasted(const Tmap &before, const Tmap &after, const std::vector<int> &layers)
    {
        const PasteCase &c = GetParam();
        const QRect cut = CellRect(c.dragFrom, ClampCellToMap(before, c.dragTo));
        const int dx = c.pasteAt.x() - (c.block.width() - 1), dy = c.pasteAt.y() - (c.block.height() - 1);
        for (int k : layers)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const int want = c.written.contains(x, y)
                                         ? before.cell(k, cut.left() + x - dx, cut.top() + y - dy)
                                         : before.cell(k, x, y);
                    ASSERT_EQ(after.cell(k, x, y), want) << "layer " << k << " cell " << x << "," << y;
                }
    }
};

TEST_P(PasteGeometry, SceneAll)
{
    const PasteCase &c = GetParam();
    Tmap scene = Numbered(SceneLayers);
    const Tmap before = scene;
    Tmapevent events;
    TMapUndoStack undo;
    undo.Reset(scene, &events);
    TSceneEditState state;
    state.scenelayer = SceneLayerAll;
    TSceneEditTarget t{scene, events, undo};
    SceneMouseDown(state, t, Qt::LeftButton, c.dragFrom);
    SceneMouseUp(state, t, Qt::LeftButton, c.dragTo);
    if (c.block.isEmpty()) {
        EXPECT_FALSE(state.scenepaste);
        EXPECT_FALSE(SceneMouseDown(state, t, Qt::RightButton, c.pasteAt).changed);
        EXPECT_EQ(MapLayerBytes(scene), MapLayerBytes(before));
        return;
    }
    ASSERT_TRUE(state.scenepaste);
    EXPECT_EQ(state.scenepic, -1);
    EXPECT_EQ(QSize(state.scenemodule.x, state.scenemodule.y), c.block);
    EXPECT_EQ(state.scenemodule.layernum, SceneLayers);
    EXPECT_TRUE(SceneMouseDown(state, t, Qt::RightButton, c.pasteAt).changed);
    ExpectPasted(before, scene, {0, 1, 2, 4, 5});
    // The event layer is never pasted.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(scene.cell(SceneLayerEvent, x, y), before.cell(SceneLayerEvent, x, y));
    EXPECT_TRUE(undo.Undo(scene, &events));
    EXPECT_EQ(MapLayerBytes(scene), MapLayerBytes(before));
}

TEST_P(PasteGeometry, SceneSingleLayer)
{
    const PasteCase &c = GetParam();
    if (c.block.isEmpty())
        return; // a refused start: the scene-all case covers it
    Tmap scene = Numbered(SceneLayers);
    const Tmap before = scene;
    Tmapevent events;
    TMapUndoStack undo;
    TSceneEditState state;
    state.scenelayer = SceneLayerSky;
    TSceneEditTarget t{scene, events, undo};
    SceneMouseDown(state, t, Qt::LeftButton, c.dragFrom);
    SceneMouseUp(state, t, Qt::LeftButton, c.dragTo);
    ASSERT_TRUE(SceneMouseDown(state, t, Qt::RightButton, c.pasteAt).changed);
    ExpectPasted(before, scene, {2});
    for (int k : {0, 1, 3, 4, 5})
        EXPECT_EQ(scene.maplayer[size_t(k)].pic, before.maplayer[size_t(k)].pic) << k;
}

TEST_P(PasteGeometry, BattleAllAndOneLayer)
{
    const PasteCase &c = GetParam();
    for (int layer : {int(WarLayerAll), int(WarLayerBuilding)}) {
        Tmap map = Numbered(2);
        const Tmap before = map;
        TMapUndoStack undo;
        undo.Reset(map);
        TWarEditState state;
        state.layer = layer;
        WarMouseDown(state, map, undo, Qt::LeftButton, c.dragFrom);
        WarMouseUp(state, map, Qt::LeftButton, c.dragTo);
        if (c.block.isEmpty()) {
            EXPECT_FALSE(state.blockHeld);
            EXPECT_FALSE(WarMouseDown(state, map, undo, Qt::RightButton, c.pasteAt).changed);
            EXPECT_EQ(MapLayerBytes(map), MapLayerBytes(before));
            continue;
        }
        ASSERT_TRUE(state.blockHeld) << layer;
        EXPECT_EQ(QSize(state.warblock.x, state.warblock.y), c.block);
        EXPECT_EQ(state.warblock.layernum, 2);
        ASSERT_TRUE(WarMouseDown(state, map, undo, Qt::RightButton, c.pasteAt).changed);
        if (layer == WarLayerAll) {
            ExpectPasted(before, map, {0, 1});
        } else {
            ExpectPasted(before, map, {1});
            EXPECT_EQ(map.maplayer[0].pic, before.maplayer[0].pic);
        }
        EXPECT_TRUE(undo.Undo(map));
        EXPECT_EQ(MapLayerBytes(map), MapLayerBytes(before));
        EXPECT_FALSE(undo.canUndo()); // one paste, one step
    }
}

INSTANTIATE_TEST_SUITE_P(
    MapEdit, PasteGeometry,
    ::testing::Values(
        // 3 columns, 4 rows; pasted at (10, 10): x 8 .. 10, y 7 .. 10.
        PasteCase{
            "DragUpRightPasteAtTen", {5, 5}, {3, 8}, {10, 10}, {3, 4}, QRect(QPoint(8, 7), QPoint(10, 10))},
        // 3 x 3 at (1, 1): only x 0 .. 1, y 0 .. 1 lie in the map.
        PasteCase{"ThreeByThreeAtOne", {0, 0}, {2, 2}, {1, 1}, {3, 3}, QRect(QPoint(0, 0), QPoint(1, 1))},
        // The end beyond the map is clamped to its last cell.
        PasteCase{"EndClamped", {60, 61}, {70, 80}, {10, 10}, {4, 3}, QRect(QPoint(7, 8), QPoint(10, 10))},
        PasteCase{
            "EndClampedBelowZero", {2, 2}, {-5, -9}, {63, 63}, {3, 3}, QRect(QPoint(61, 61), QPoint(63, 63))},
        // A start outside the map takes nothing.
        PasteCase{"StartOutsideTakesNothing", {-1, 5}, {3, 3}, {10, 10}, {}, QRect()}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Scene rules ----

class SceneRules : public ::testing::Test {
  protected:
    void SetUp() override
    {
        scene = NewMap(SceneLayers, 64, 64);
        for (auto &row : scene.maplayer[SceneLayerEvent].pic)
            std::fill(row.begin(), row.end(), int16_t(-1));
        undo.Reset(scene, &events);
    }
    TSceneEditTarget target() { return {scene, events, undo}; }
    TMapEditResult Down(Qt::MouseButton b, int x, int y)
    {
        return SceneMouseDown(state, target(), b, {x, y});
    }
    TMapEditResult Up(Qt::MouseButton b, int x, int y) { return SceneMouseUp(state, target(), b, {x, y}); }
    TMapEditResult Click(Qt::MouseButton b, int x, int y)
    {
        Down(b, x, y);
        return Up(b, x, y);
    }

    Tmap scene;
    Tmapevent events;
    TMapUndoStack undo{11};
    TSceneEditState state;
};

TEST_F(SceneRules, NewEventsTakeTheSmallestFreeNumber)
{
    state.scenelayer = SceneLayerEvent;
    scene.cell(3, 1, 1) = 0;
    scene.cell(3, 2, 1) = 1;
    scene.cell(3, 3, 1) = 3;
    scene.cell(3, 4, 1) = 250; // no event: it does not hold a number
    events.data[2][0] = 9;
    const TMapEditResult r = Down(Qt::RightButton, 7, 8);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(scene.cell(3, 7, 8), 2);
    const std::array<int16_t, 11> want{9, 2, -1, -1, -1, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(events.data[2], want);
    // A cell that holds a value, event or not, gets no new event.
    EXPECT_FALSE(Down(Qt::RightButton, 7, 8).changed);
    EXPECT_FALSE(Down(Qt::RightButton, 4, 1).changed);
    EXPECT_EQ(scene.cell(3, 4, 1), 250);
    // Undo takes the cell and the fields back together.
    ASSERT_TRUE(undo.Undo(scene, &events));
    EXPECT_EQ(scene.cell(3, 7, 8), -1);
    EXPECT_EQ(events.data[2][1], 0);

    // All 200 numbers in use: nothing changes.
    for (int e = 0; e < 200; ++e)
        scene.cell(3, e % 64, 10 + e / 64) = int16_t(e);
    EXPECT_EQ(SmallestFreeEvent(scene), -1);
    const int steps = undo.count();
    EXPECT_FALSE(Down(Qt::RightButton, 40, 40).changed);
    EXPECT_EQ(scene.cell(3, 40, 40), -1);
    EXPECT_EQ(undo.count(), steps);
}

TEST_F(SceneRules, EventPanelShowsMovesAndRefusesNumbersBeyond199)
{
    state.scenelayer = SceneLayerEvent;
    scene.cell(3, 5, 6) = 4;
    events.data[4] = {1, 4, 10, 11, 12, 20, 30, 20, 5, 5, 6};
    scene.cell(3, 9, 9) = 250;

    EXPECT_EQ(Down(Qt::LeftButton, 5, 6).panelEvent, 4);
    EXPECT_EQ(state.eventcellx, 5);
    // X = 10, Y = 12 moves the event there with all eleven fields.
    const std::array<int16_t, 11> moved{0, 4, 1, 2, 3, 40, 50, 40, 2, 10, 12};
    EXPECT_TRUE(SceneConfirmEvent(state, target(), moved).changed);
    EXPECT_EQ(scene.cell(3, 5, 6), -1);
    EXPECT_EQ(scene.cell(3, 10, 12), 4);
    EXPECT_EQ(events.data[4], moved);
    // X = 70 takes it off the map; its record stays.
    std::array<int16_t, 11> away = moved;
    away[9] = 70;
    away[5] = 99;
    EXPECT_TRUE(SceneConfirmEvent(state, target(), away).changed);
    EXPECT_EQ(scene.cell(3, 10, 12), -1);
    EXPECT_EQ(events.data[4], moved);
    // Two steps, undone in turn.
    ASSERT_TRUE(undo.Undo(scene, &events));
    EXPECT_EQ(scene.cell(3, 10, 12), 4);
    ASSERT_TRUE(undo.Undo(scene, &events));
    EXPECT_EQ(scene.cell(3, 5, 6), 4);

    // A cell holding 250 is no event: neither shown nor written.
    state.ClearEventPanel();
    const TMapEditResult shown = Down(Qt::LeftButton, 9, 9);
    EXPECT_EQ(shown.panelEvent, -1);
    EXPECT_FALSE(shown.message.isEmpty());
    state.eventcellx = state.eventcelly = 9;
    const TMapEditResult refused = SceneConfirmEvent(state, target(), moved);
    EXPECT_FALSE(refused.changed);
    EXPECT_FALSE(refused.message.isEmpty());
    EXPECT_EQ(scene.cell(3, 9, 9), 250);
}

TEST(SceneEventFields, EveryFieldIsReadBeforeAnythingChanges)
{
    std::array<QString, 11> texts;
    for (int k = 0; k < 11; ++k)
        texts[size_t(k)] = QString::number(k);
    std::array<int16_t, 11> fields{};
    fields.fill(-7);
    int bad = 0;
    bool range = true;
    ASSERT_TRUE(ParseSceneEventFields(texts, fields, bad, range));
    EXPECT_EQ(fields[10], 10);
    const struct {
        int field;
        QString text;
        bool range;
    } typos[] = {{3, QStringLiteral("1o"), false},
                 {10, QString(), false},
                 {0, QStringLiteral("40000"), true},
                 {5, QStringLiteral("-32769"), true}};
    for (const auto &typo : typos) {
        std::array<QString, 11> t = texts;
        t[size_t(typo.field)] = typo.text;
        std::array<int16_t, 11> untouched{};
        untouched.fill(-7);
        EXPECT_FALSE(ParseSceneEventFields(t, untouched, bad, range)) << typo.text.toStdString();
        EXPECT_EQ(bad, typo.field);
        EXPECT_EQ(range, typo.range);
        EXPECT_EQ(untouched[0], -7);
    }
}

TEST_F(SceneRules, EyedropperPlacingDeletingAndTheOneCellBlock)
{
    state.scenelayer = SceneLayerBuilding;
    scene.cell(1, 4, 4) = 7;
    state.scenepaste = true;
    Click(Qt::LeftButton, 4, 4);
    EXPECT_EQ(state.scenepic, 3);
    EXPECT_FALSE(state.scenepaste);
    EXPECT_TRUE(Down(Qt::RightButton, 6, 6).changed);
    EXPECT_EQ(scene.cell(1, 6, 6), 6);
    // A release without its press does nothing (no stale start is used).
    state.scenelayer = SceneLayerAll;
    EXPECT_FALSE(Up(Qt::LeftButton, 10, 10).redraw);

    // Delete mode: pictures to 0, events to -1, on any button.
    state.deleteMode = true;
    state.scenelayer = SceneLayerBuilding;
    EXPECT_TRUE(Down(Qt::MiddleButton, 6, 6).changed);
    EXPECT_EQ(scene.cell(1, 6, 6), 0);
    EXPECT_FALSE(Down(Qt::LeftButton, 6, 6).changed); // already 0: no step
    state.scenelayer = SceneLayerEvent;
    scene.cell(3, 2, 2) = 5;
    EXPECT_TRUE(Down(Qt::RightButton, 2, 2).changed);
    EXPECT_EQ(scene.cell(3, 2, 2), -1);
    state.deleteMode = false;

    // "全部" without a block: a 1 x 1 block of zeros clears five layers of a cell.
    for (int k = 0; k < SceneLayers; ++k)
        scene.cell(k, 8, 9) = int16_t(k + 1);
    state.scenelayer = SceneLayerAll;
    state.scenemodule = NewMap(SceneLayers, 1, 1);
    state.scenepaste = true;
    EXPECT_TRUE(Down(Qt::RightButton, 8, 9).changed);
    for (int k : {0, 1, 2, 4, 5})
        EXPECT_EQ(scene.cell(k, 8, 9), 0) << k;
    EXPECT_EQ(scene.cell(3, 8, 9), 4);
}

TEST_F(SceneRules, AltitudeClicksRectanglesAndAssignmentAreSteps)
{
    state.scenelayer = SceneLayerBuildingAlt;
    scene.cell(4, 3, 3) = 4;
    TMapEditResult r = Click(Qt::LeftButton, 3, 3);
    EXPECT_EQ(scene.cell(4, 3, 3), 5);
    EXPECT_EQ(r.altitude, 5);
    r = Click(Qt::RightButton, 3, 3);
    EXPECT_EQ(scene.cell(4, 3, 3), 4);
    EXPECT_EQ(r.altitude, 4);
    EXPECT_EQ(undo.count(), 3);

    // The single cell "赋值" is a step like every edit.
    EXPECT_TRUE(SceneAssignAltitude(state, target(), 9).changed);
    EXPECT_EQ(scene.cell(4, 3, 3), 9);
    EXPECT_EQ(undo.count(), 4);
    ASSERT_TRUE(undo.Undo(scene, &events));
    EXPECT_EQ(scene.cell(4, 3, 3), 4);

    // A drag makes the rectangle, its end clamped; "赋值" fills it.
    Down(Qt::LeftButton, 62, 1);
    Up(Qt::LeftButton, 70, 0);
    EXPECT_TRUE(state.altrect);
    EXPECT_EQ(QPoint(state.altendx, state.altendy), QPoint(63, 0));
    EXPECT_TRUE(SceneAssignAltitude(state, target(), -2).changed);
    for (int x = 62; x <= 63; ++x)
        for (int y = 0; y <= 1; ++y)
            EXPECT_EQ(scene.cell(4, x, y), -2);
    EXPECT_EQ(scene.cell(5, 62, 0), 0);
    // A drag off the map clamped back onto its start cell is no rectangle and no
    // click: "赋值" assigns nothing and records no step.
    Down(Qt::LeftButton, 63, 0);
    Up(Qt::LeftButton, 70, -4);
    EXPECT_TRUE(state.altrect);
    EXPECT_EQ(QPoint(state.altendx, state.altendy), QPoint(63, 0));
    const int steps = undo.count();
    const TMapEditResult none = SceneAssignAltitude(state, target(), 7);
    EXPECT_FALSE(none.changed);
    EXPECT_TRUE(none.redraw);
    EXPECT_EQ(scene.cell(4, 63, 0), -2);
    EXPECT_EQ(undo.count(), steps);
    // While a drag goes on, "赋值" does nothing.
    Down(Qt::LeftButton, 5, 5);
    EXPECT_FALSE(SceneAssignAltitude(state, target(), 1).changed);
}

// ---- Battle rules ----

TEST(WarRules, PlacePickCutAndTheOneCellBlock)
{
    Tmap map = NewMap(2, 64, 64);
    TMapUndoStack undo;
    undo.Reset(map);
    TWarEditState state;
    WarChooseLayer(state, 1, 2); // "地面"
    state.pic = 12;
    EXPECT_TRUE(WarMouseDown(state, map, undo, Qt::RightButton, {5, 5}).changed);
    EXPECT_EQ(map.cell(0, 5, 5), 24);
    EXPECT_FALSE(WarMouseDown(state, map, undo, Qt::RightButton, {64, 5}).changed);

    // A click on "建筑" picks the building and drops a held block.
    map.cell(1, 7, 7) = 9;
    WarChooseLayer(state, 2, 2);
    state.blockHeld = true;
    WarMouseDown(state, map, undo, Qt::LeftButton, {7, 7});
    WarMouseUp(state, map, Qt::LeftButton, {7, 7});
    EXPECT_EQ(state.pic, 4);
    EXPECT_FALSE(state.blockHeld);

    // "全部" from (10, 10) to (12, 11): 3 x 2 of both layers; pasted at (20, 20) over 18 .. 20, 19 .. 20.
    map.cell(0, 12, 11) = 30;
    map.cell(1, 10, 10) = 32;
    WarChooseLayer(state, 3, 2);
    WarMouseDown(state, map, undo, Qt::LeftButton, {10, 10});
    WarMouseUp(state, map, Qt::LeftButton, {12, 11});
    ASSERT_TRUE(state.blockHeld);
    EXPECT_EQ(state.pic, -1);
    EXPECT_EQ(QSize(state.warblock.x, state.warblock.y), QSize(3, 2));
    EXPECT_TRUE(WarMouseDown(state, map, undo, Qt::RightButton, {20, 20}).changed);
    EXPECT_EQ(map.cell(0, 20, 20), 30);
    EXPECT_EQ(map.cell(1, 18, 19), 32);

    // "全部" chosen with no block: a right click clears both layers of a cell.
    TWarEditState fresh;
    WarChooseLayer(fresh, 3, 2);
    ASSERT_TRUE(fresh.blockHeld);
    EXPECT_TRUE(WarMouseDown(fresh, map, undo, Qt::RightButton, {20, 20}).changed);
    EXPECT_EQ(map.cell(0, 20, 20), 0);
    EXPECT_EQ(map.cell(1, 18, 19), 32);
    EXPECT_EQ(map.cell(1, 20, 20), 0);
}

TEST(WarRules, AddingAndDeletingMaps)
{
    Tmapstruct maps;
    for (int i = 0; i < 5; ++i) {
        maps.map.push_back(NewMap(2, 64, 64));
        maps.map.back().cell(0, 0, 0) = int16_t(i);
    }
    maps.num = 5;
    ASSERT_TRUE(AddWarMapCopy(maps, 3));
    EXPECT_EQ(maps.num, 6);
    EXPECT_EQ(maps.map[5].cell(0, 0, 0), 3);
    EXPECT_FALSE(AddWarMapCopy(maps, 6));
    while (maps.map.size() > 1)
        ASSERT_TRUE(RemoveLastWarMap(maps));
    EXPECT_FALSE(RemoveLastWarMap(maps));
    EXPECT_EQ(maps.num, 1);
}

} // namespace
