// Map drawing on data of real size: a 480 x 480 main map with its layers over
// 3,000 tiles and a 64 x 64 battle map, in each tile source (RLE8 archive, IMZ
// file, PNG folder), read back from files the fixture wrote.
//
// * MainView: one 1920 x 1080 view of the main map (ground pass, surface pass,
//   building pass, as the live view draws them); the counter of25ms is the time
//   of one view as a fraction of the live view's 25 ms timer.
// * MainViewExposed: the same view when only a 400 x 300 rectangle is exposed.
// * BattleWhole, MainWhole: a whole map into one map picture; the counter
//   pixels is the picture's pixels per second.
// * BattleRedraw: the battle-map editor's redraw of its 2615 x 1465 view, in
//   row bands on the view's crew, refreshed and shown; against a memcpy of
//   the view's bytes and the 25 ms tick (benchapp.h).
#include "benchapp.h"

#include "fixtures/maps_fixture.h"

#include "maps/mapdraw.h"
#include "maps/mapview.h"
#include "pictures/archive.h"
#include "pictures/imzfile.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

struct Data {
    QTemporaryDir dir;
    mapfix::DataSet set;
    std::vector<Tgrppic> archive;
    TImzFile imz, png;
    TMapTiles tiles[3]; // by TMapEditMode
    bool ok = false;

    Data()
    {
        set = mapfix::MakeDataSet();
        const QString folder = dir.path() + '/';
        QString error;
        const mapfix::FileNames names;
        if (!mapfix::WriteDataSet(set, folder, error, names)) {
            std::fprintf(stderr, "cannot write the map data set: %s\n", qPrintable(error));
            return;
        }
        // The tiles as the map windows get them: read from the files, decoded once.
        TGrpArchive a = ReadGrpArchive(folder + names.tileIdx, folder + names.tileGrp);
        archive = std::move(a.items);
        if (!imz.ReadImzFromFile(folder + names.tileImz) || !png.ReadImzFromFolder(folder + names.tilePng)) {
            std::fprintf(stderr, "cannot read the tiles back\n");
            return;
        }
        imz.ReadAllPNG();
        png.ReadAllPNG();
        set.container = {}; // the PNG bytes are not needed again
        tiles[RLEMode].setArchive(archive, mapfix::Palette().planes());
        tiles[IMZMode].setContainer(imz, IMZMode);
        tiles[PNGMode].setContainer(png, PNGMode);
        ok = archive.size() == size_t(set.counts.total());
    }
};

Data &data()
{
    static Data d;
    return d;
}

QImage target(TMapEditMode mode, int w, int h)
{
    if (mode == RLEMode) {
        QImage img(w, h, QImage::Format_Indexed8);
        img.setColorTable(MapColorTable(mapfix::Palette().planes()));
        return img;
    }
    return QImage(w, h, QImage::Format_RGB32);
}

uint32_t black(TMapEditMode mode)
{
    return mode == RLEMode ? BlackIndex(mapfix::Palette().planes()) : 0xFF000000u;
}

const TMapLayerDraw kGround{0, TCellTest::AnyPicture};
const TMapLayerDraw kSurface{1, TCellTest::PositivePicture};
const TMapLayerDraw kBuilding{2, TCellTest::PositivePicture};

// Ground, then surfaces, then buildings over the exposed part.
void drawMainView(const Tmap &map, const TMapTiles &tiles, const TMapSurface &s, const QRect &exposed,
                  QPoint origin, TMapEditMode mode)
{
    const TTileMetrics m{1};
    FillMapSurface(s, exposed, black(mode));
    DrawMapRegion(map, tiles, s, exposed, origin, m, std::span(&kGround, 1));
    DrawMapRegion(map, tiles, s, exposed, origin, m, std::span(&kSurface, 1));
    DrawMapRegion(map, tiles, s, exposed, origin, m, std::span(&kBuilding, 1));
}

void viewBench(benchmark::State &state, const QRect &exposed)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    QImage view = target(mode, 1920, 1080);
    const TMapSurface s = MapSurfaceOf(view);
    // Cell (240, 240) in the middle of the view.
    const QPoint origin(960, 540 - 480 * 9);
    for (auto _ : state) {
        drawMainView(d.set.mainMap, d.tiles[mode], s, exposed, origin, mode);
        benchmark::DoNotOptimize(view.constBits());
        benchmark::ClobberMemory();
    }
    state.counters["of25ms"] = benchmark::Counter(double(state.iterations()) * 0.025,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MainView(benchmark::State &state)
{
    viewBench(state, QRect(0, 0, 1920, 1080));
}
void BM_MainViewExposed(benchmark::State &state)
{
    viewBench(state, QRect(700, 400, 400, 300));
}

// One pass of the view alone (0 ground, 1 surface, 2 buildings), to see where the time goes.
void BM_MainViewPass(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    const TMapLayerDraw *pass[] = {&kGround, &kSurface, &kBuilding};
    const TMapLayerDraw *l = pass[state.range(1)];
    QImage view = target(mode, 1920, 1080);
    const TMapSurface s = MapSurfaceOf(view);
    const QPoint origin(960, 540 - 480 * 9);
    FillMapSurface(s, view.rect(), black(mode));
    for (auto _ : state) {
        DrawMapRegion(d.set.mainMap, d.tiles[mode], s, view.rect(), origin, TTileMetrics{1}, std::span(l, 1));
        benchmark::DoNotOptimize(view.constBits());
    }
}

void BM_BattleWhole(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    const Tmap &map = d.set.battleMaps[0];
    const TTileMetrics m{1};
    const QSize size = MapCanvasSize(map.x, map.y, m);
    QImage pic = target(mode, size.width(), size.height());
    const TMapSurface s = MapSurfaceOf(pic);
    const std::vector<TMapLayerDraw> layers = WarMapLayers(map);
    for (auto _ : state) {
        FillMapSurface(s, pic.rect(), black(mode));
        DrawMapRegion(map, d.tiles[mode], s, pic.rect(), MapCanvasOrigin(map.x, map.y, m), m, layers);
        benchmark::DoNotOptimize(pic.constBits());
    }
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * size.width() * size.height(),
                                                  benchmark::Counter::kIsRate);
}

// The main-map export's picture: 17360 x 8700 at scale 1, ground and surface in
// the export's interleaved shells, then the buildings.
void BM_MainWhole(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    const TTileMetrics m{1};
    const int W = 36 * 480 + 80, H = 9 * 960 + 60;
    QImage pic = target(mode, W, H);
    if (pic.isNull()) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    const TMapSurface s = MapSurfaceOf(pic);
    const QPoint origin(W / 2 + 18, 30);
    for (auto _ : state) {
        FillMapSurface(s, pic.rect(), black(mode));
        for (const TMapLayerDraw *l : {&kGround, &kSurface})
            DrawMapRegion(d.set.mainMap, d.tiles[mode], s, pic.rect(), origin, m, std::span(l, 1),
                          TCellOrder::ShellsInterleaved);
        DrawMapRegion(d.set.mainMap, d.tiles[mode], s, pic.rect(), origin, m, std::span(&kBuilding, 1));
        benchmark::DoNotOptimize(pic.constBits());
    }
    state.counters["pixels"] =
        benchmark::Counter(double(state.iterations()) * double(W) * double(H), benchmark::Counter::kIsRate);
}

void BM_BattleRedraw(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok || d.set.battleMaps.empty()) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    const QSize size(2615, 1465);
    TMapViewBuffers view;
    view.Setup(size, mode, mapfix::Palette().planes());
    const TTileMetrics m{1};
    const Tmap &map = d.set.battleMaps.front();
    TFrameYardstick yardstick(size_t(size.width()) * size_t(size.height()) * 4);
    for (auto _ : state) {
        yardstick.Frame(state, [&] {
            // As the editor's redraw: each band filled and drawn on its own core.
            DrawBaseInRowBands(view, [&](const TMapSurface &base, const QRect &band) {
                return DrawWarMap(map, base, d.tiles[mode], m, band, view.black());
            });
            view.Refresh();
            benchmark::DoNotOptimize(view.Show());
        });
        yardstick.Memcpy();
    }
    yardstick.Report(state);
}

// Preparing a tile set (reach and pixel runs) once per read.
void BM_PrepareTiles(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    for (auto _ : state) {
        TMapTiles t;
        if (mode == RLEMode)
            t.setArchive(d.archive, mapfix::Palette().planes());
        else
            t.setContainer(mode == IMZMode ? d.imz : d.png, mode);
        benchmark::DoNotOptimize(t.reach());
    }
}

void modes(benchmark::internal::Benchmark *b)
{
    b->ArgName("mode");
    for (int m : {int(RLEMode), int(IMZMode), int(PNGMode)})
        b->Arg(m);
}

} // namespace

BENCHMARK(BM_MainView)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainViewExposed)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainViewPass)
    ->ArgNames({"mode", "pass"})
    ->ArgsProduct({{int(RLEMode), int(IMZMode)}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BattleWhole)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BattleRedraw)->Apply(modes)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MainWhole)->Apply(modes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PrepareTiles)->Apply(modes)->Unit(benchmark::kMillisecond);
