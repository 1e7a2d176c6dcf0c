// The main-map editor's live view and the whole-map export on data of real
// size: the 480 x 480 main map over 3,000 tiles (ground everywhere, surfaces,
// buildings up to 216 x 240 with half-transparent shadows), each tile source
// read back from the files the fixture wrote through the window's own loader.
//
// * MainView/mode: one redraw of the view of a 1920 x 1080 Image1 (the
//   bitmaps are 2320 x 1280), refreshed and shown, as the live view does on a
//   redraw request. of25ms is its part of the 25 ms tick; draw_ms and
//   show_ms the drawing and the copy to the screen.
// * MainExport: the whole map at tile scale 1 to an indexed PNG at 100 %,
//   the file written (all cores: row bands drawn in parallel, rows streamed to
//   the encoder). peakMB is the process's peak memory during the run above
//   what it held before (the canvas is 144 MiB); canvasMB the canvas.
// * MainExportBaseline: the same picture drawn tile by tile with QPainter on a
//   32-bit canvas and saved with QImage::save; ratio = its time / MainExport's.
#include "benchapp.h"

#include "fixtures/maps_fixture.h"

#include "maps/mainmapexport.h"
#include "maps/tilesource.h"
#include "pictures/archive.h"
#include "pictures/imzformat.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

struct Data {
    QTemporaryDir dir;
    TMapTileSource sources[3];
    Tmap map;
    bool ok = false;

    Data()
    {
        const QString folder = dir.path() + '/';
        const mapfix::TileCounts counts;
        const std::vector<mapfix::Tile> tiles = mapfix::MakeTiles(counts);
        TTileSourceFiles files;
        QString error;
        if (!mapfix::WriteTileSourceFiles(folder, "m", tiles, mapfix::MakeContainer(tiles), files, error)) {
            std::fprintf(stderr, "cannot write the main-map tiles: %s\n", qPrintable(error));
            return;
        }
        for (TMapEditMode mode : {RLEMode, IMZMode, PNGMode})
            if (!sources[mode].Load(mode, files, nullptr, mapfix::Palette().planes())) {
                std::fprintf(stderr, "cannot read the main-map tiles back\n");
                return;
            }
        map = mapfix::MakeMainMap(counts);
        ok = true;
    }
};

Data &data()
{
    static Data d;
    return d;
}

// Peak and current resident memory of the process (kB), from /proc/self/status.
int64_t StatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(int(qstrlen(key))).simplified().split(' ').value(0).toLongLong();
    return 0;
}
void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double exportSeconds = 0;

void BM_MainView(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    TMapViewBuffers view;
    view.Setup(MainViewBitmapSize(QSize(1920, 1080)), mode, mapfix::Palette().planes());
    TMainMapView draw;
    const TTileMetrics m{1};
    int step = 0;
    double drawS = 0, showS = 0;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    for (auto _ : state) {
        // The view moves between two places, as scrolling does.
        const TMainViewPlace place{MainViewScrollStart + (step++ & 1), MainViewScrollStart};
        // As the editor does: the drawing fills the whole base itself.
        view.BaseChanged(view.rect());
        const TMapSurface base = view.baseSurface();
        auto t = Clock::now();
        draw.Draw(d.map, d.sources[mode].tiles(), base, m, place, view.black());
        drawS += since(t);
        t = Clock::now();
        view.Refresh();
        benchmark::DoNotOptimize(view.Show());
        showS += since(t);
        benchmark::ClobberMemory();
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["draw_ms"] = drawS * 1e3 / n;
    state.counters["show_ms"] = showS * 1e3 / n;
    state.counters["of25ms"] = benchmark::Counter(double(state.iterations()) * 0.025,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MainExport(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    TMainExportSettings settings;
    settings.names = false;
    settings.fileName = d.dir.filePath(QStringLiteral("map.png"));
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = StatusKb("VmRSS:");
        ResetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        const SaveResult r = RunMainMapExport(d.map, d.sources[RLEMode].tiles(), RLEMode, settings, {},
                                              mapfix::Palette().planes(), nullptr);
        exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = std::max(peak, StatusKb("VmHWM:") - before);
        if (!r) {
            state.SkipWithError(r.error.toUtf8().constData());
            return;
        }
    }
    state.counters["peakMB"] = double(peak) / 1024.0;
    state.counters["canvasMB"] = double(MainExportWidth(1) * MainExportHeight(1)) / (1024.0 * 1024.0);
    state.counters["fileMB"] = double(QFile(settings.fileName).size()) / (1024.0 * 1024.0);
}

void BM_MainExportBaseline(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapTiles &tiles = d.sources[RLEMode].tiles();
    // Every tile as a 32-bit picture with its transparency, for the painter.
    std::vector<QImage> pictures(size_t(tiles.count()));
    for (int p = 0; p < tiles.count(); ++p) {
        const QSize s = tiles.pictureSize(p);
        if (s.isEmpty())
            continue;
        QImage img(s, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        const QPoint o = tiles.offsetOf(p);
        DrawMapTile(tiles, img, p, o.x(), o.y());
        pictures[size_t(p)] = img;
    }
    const QString file = d.dir.filePath(QStringLiteral("baseline.png"));
    for (auto _ : state) {
        QImage canvas(int(MainExportWidth(1)), int(MainExportHeight(1)), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        {
            QPainter painter(&canvas);
            auto put = [&](int value, int x, int y, bool any) {
                const int p = MapPicture(value);
                if ((!any && p <= 0) || p < 0 || p >= int(pictures.size()) || pictures[size_t(p)].isNull())
                    return;
                const QPoint a = MainExportAnchor(x, y, 1) - tiles.offsetOf(p);
                painter.drawImage(a, pictures[size_t(p)]);
            };
            for (int layer = 0; layer < 2; ++layer)
                for (int j = 0; j < 480; ++j)
                    for (int k = j; k < 480; ++k) {
                        put(d.map.cell(layer, k, j), k, j, layer == 0);
                        if (k > j)
                            put(d.map.cell(layer, j, k), j, k, layer == 0);
                    }
            for (const TMainBuilding &b : MainExportBuildings(d.map, tiles, 1))
                put(2 * b.picture, b.x, b.y, false);
        }
        benchmark::DoNotOptimize(canvas.save(file, "PNG"));
    }
    // elapsed / (iterations x export time): how many times slower the baseline is.
    if (exportSeconds > 0)
        state.counters["ratio"] = benchmark::Counter(double(state.iterations()) * exportSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_MainView)->Arg(RLEMode)->Arg(IMZMode)->Arg(PNGMode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainExportBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
