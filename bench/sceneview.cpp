// The scene-map editor's live view on data of real size: a 64 x 64 scene of
// six layers (ground everywhere, buildings up to 216 x 240 with altitudes,
// sky pictures, 150 events with their labels) over 600 tiles, each tile source
// read back from the files the fixture wrote through the window's own loader.
//
// * SceneRedraw/mode: one whole redraw of the 2500 x 1400 view (the scene,
//   its event labels and the grid into the base in row bands on every core,
//   the overlay refreshed and shown), as the live view does on a redraw
//   request; then the canvas paints what changed.
// * SceneBlockGhost: a mouse move with the whole scene held as a "全部" block
//   in IMZ mode: the overlay refreshed, the 64 x 64 block's ground, buildings
//   and skies blended over it from the decode cache in row bands, and shown;
//   then the canvas paints what changed.
// The yardsticks (benchapp.h): of25ms is the frame's part of the 25 ms tick,
// x_memcpy the frame against a memcpy of the view's bytes in the same
// iteration, paint_x_memcpy the canvas's paint against the same memcpy.
#include "benchapp.h"

#include "fixtures/mapfiles_fixture.h"
#include "fixtures/maps_fixture.h"

#include "maps/scenedraw.h"
#include "maps/tilesource.h"
#include "pictures/archive.h"
#include "pictures/imzformat.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr QSize ViewSize(2500, 1400);
const mapfix::TileCounts Counts{300, 200, 100};

struct Data {
    QTemporaryDir dir;
    TMapTileSource sources[3]; // by TMapEditMode
    Tmap scene;
    Tmapevent events;
    bool ok = false;

    Data()
    {
        const QString folder = dir.path() + '/';
        const std::vector<mapfix::Tile> tiles = mapfix::MakeTiles(Counts);
        TTileSourceFiles files;
        QString error;
        if (!mapfix::WriteTileSourceFiles(folder, "s", tiles, mapfix::MakeContainer(tiles), files, error)) {
            std::fprintf(stderr, "cannot write the scene tiles: %s\n", qPrintable(error));
            return;
        }
        for (TMapEditMode mode : {RLEMode, IMZMode, PNGMode})
            if (!sources[mode].Load(mode, files, nullptr, mapfix::Palette().planes())) {
                std::fprintf(stderr, "cannot read the scene tiles back\n");
                return;
            }
        const int objects = Counts.surface + Counts.buildings;
        scene = mapfilesfix::MakeScene(Counts.ground, objects, 150, 3);
        events = mapfilesfix::MakeSceneEvents(scene, objects, Counts.ground, 150, 3);
        ok = true;
    }
};

Data &data()
{
    static Data d;
    return d;
}

// What the canvas does with a frame: it paints the rectangle that changed.
void PaintShown(const TMapViewBuffers &view, QImage &canvas, const QRect &changed)
{
    QPainter painter(&canvas);
    view.Paint(painter, changed.topLeft(), changed);
}

void BM_SceneRedraw(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    TMapViewBuffers view;
    view.Setup(ViewSize, mode, mapfix::Palette().planes());
    TMapLabels labels(MapLabelFont());
    const TTileMetrics m{1};
    TSceneViewOptions options;
    options.grid = true;
    QImage canvas(ViewSize, QImage::Format_RGB32);
    TFrameYardstick yardstick(size_t(ViewSize.width()) * size_t(ViewSize.height()) * 4);
    for (auto _ : state) {
        QRect changed;
        yardstick.Frame(state, [&] {
            DrawSceneView(d.scene, &d.events, d.sources[mode].tiles(), view, m, options, labels);
            view.Refresh();
            changed = view.Show();
        });
        yardstick.Paint([&] { PaintShown(view, canvas, changed); });
        yardstick.Memcpy();
    }
    yardstick.Report(state);
}

void BM_SceneBlockGhost(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    TMapViewBuffers view;
    view.Setup(ViewSize, IMZMode, mapfix::Palette().planes());
    TMapLabels labels(MapLabelFont());
    const TTileMetrics m{1};
    const TMapTiles &tiles = d.sources[IMZMode].tiles();
    DrawSceneView(d.scene, &d.events, tiles, view, m, TSceneViewOptions{}, labels);
    TSceneEditState held;
    held.scenelayer = SceneLayerAll;
    held.scenepaste = true;
    held.scenepic = -1;
    held.scenemodule = d.scene;
    const QPoint origin = EditorViewOrigin(ViewSize.width(), ViewSize.height(), m);
    QImage canvas(ViewSize, QImage::Format_RGB32);
    TFrameYardstick yardstick(size_t(ViewSize.width()) * size_t(ViewSize.height()) * 4);
    int step = 0;
    for (auto _ : state) {
        QRect changed;
        // The cursor moves between two cells, so every tick draws the ghost anew.
        yardstick.Frame(state, [&] {
            view.Refresh();
            DrawSceneCursorOverlays(held, QPoint(63 + (step++ & 1), 63), tiles, view, m, origin);
            changed = view.Show();
        });
        yardstick.Paint([&] { PaintShown(view, canvas, changed); });
        yardstick.Memcpy();
    }
    yardstick.Report(state);
}

} // namespace

BENCHMARK(BM_SceneRedraw)
    ->Arg(RLEMode)
    ->Arg(IMZMode)
    ->Arg(PNGMode)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SceneBlockGhost)->Unit(benchmark::kMillisecond)->UseManualTime();
