// The main-map editor's live view and the whole-map export on data of real
// size: the 480 x 480 main map over 3,000 tiles (ground everywhere, surfaces,
// buildings up to 216 x 240 with half-transparent shadows), each tile source
// read back from the files the fixture wrote through the window's own loader
// (and read only when a benchmark needs it).
//
// * MainView/mode: one redraw of the view of a 1920 x 1080 Image1 (the
//   bitmaps are 2320 x 1280) after a scroll, refreshed and shown, as the live
//   view does on a redraw request; then the canvas paints the shown part.
//   draw_ms is the drawing alone.
// * MainCursor/mode: a mouse move between two cells with the largest
//   building as the ghost of the current picture: the old ghost goes, the new
//   one is drawn, and the canvas paints what changed.
//   The yardsticks (benchapp.h): of25ms is the frame's part of the 25 ms
//   tick, x_memcpy the frame against a memcpy of the shown 1920 x 1080 view's
//   bytes in the same iteration, paint_x_memcpy the paint against it.
// * MainExport: the whole map at tile scale 1 to an indexed PNG at 100 %,
//   the file written (all cores: row bands drawn in parallel, rows streamed to
//   the encoder). peakMB is the process's peak memory during the run above
//   what it held before (the canvas is 144 MiB); canvasMB the canvas.
// * MainExportPeak/mode: the export as a user runs it, in a process of its
//   own: the tile source read and decoded, then the export. peak_x_canvas is
//   the peak memory above what the process held before the read, as a
//   multiple of the canvas; tiles_x_canvas what the read tiles hold;
//   process_x_canvas the process's whole peak (run this benchmark alone for a
//   process that holds nothing else).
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
#include <memory>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Data {
    QTemporaryDir dir;
    TTileSourceFiles files;
    Tmap map;
    bool ok = false;

    Data()
    {
        const QString folder = dir.path() + '/';
        const mapfix::TileCounts counts;
        const std::vector<mapfix::Tile> tiles = mapfix::MakeTiles(counts);
        QString error;
        if (!mapfix::WriteTileSourceFiles(folder, "m", tiles, mapfix::MakeContainer(tiles), files, error)) {
            std::fprintf(stderr, "cannot write the main-map tiles: %s\n", qPrintable(error));
            return;
        }
        map = mapfix::MakeMainMap(counts);
        ok = true;
    }

    // The tiles of one source, read when first asked for; null when they cannot be read.
    const TMapTiles *tiles(TMapEditMode mode)
    {
        std::unique_ptr<TMapTileSource> &source = sources[mode];
        if (!source) {
            source = std::make_unique<TMapTileSource>();
            if (!source->Load(mode, files, nullptr, mapfix::Palette().planes()))
                std::fprintf(stderr, "cannot read the main-map tiles back\n");
        }
        return source->loaded() ? &source->tiles() : nullptr;
    }

  private:
    std::unique_ptr<TMapTileSource> sources[3];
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

constexpr QSize ShownSize(1920, 1080);

// What the view benchmarks share: the tiles of the mode asked for, the view
// of a 1920 x 1080 Image1, the canvas that paints its shown part, and the yardsticks.
struct ViewBench {
    const TMapTiles *tiles = nullptr;
    TMapViewBuffers view;
    TMainMapView draw;
    const TTileMetrics metrics{1};
    QImage canvas{ShownSize, QImage::Format_RGB32};
    const QRect shown{QPoint(MainViewMarginLeft, 0), ShownSize};
    TFrameYardstick yardstick{size_t(ShownSize.width()) * size_t(ShownSize.height()) * 4};

    explicit ViewBench(benchmark::State &state)
    {
        EnsureGuiApplication();
        Data &d = data();
        const TMapEditMode mode = TMapEditMode(state.range(0));
        tiles = d.ok ? d.tiles(mode) : nullptr;
        if (!tiles)
            state.SkipWithError("no data set");
        else
            view.Setup(MainViewBitmapSize(ShownSize), mode, mapfix::Palette().planes());
    }
    // A redraw at a place, as the editor does: the drawing fills the whole base itself.
    void Redraw(TMainViewPlace place)
    {
        view.BaseChanged(view.rect());
        draw.Draw(data().map, *tiles, view.baseSurface(), metrics, place, view.black(), nullptr, &view.crew());
    }
    // The canvas paints what a frame changed of the shown part.
    void Paint(const QRect &changed)
    {
        yardstick.Paint([&] {
            QPainter painter(&canvas);
            const QRect r = changed.intersected(shown);
            view.Paint(painter, r.topLeft() - shown.topLeft(), r);
        });
    }
};

void BM_MainView(benchmark::State &state)
{
    ViewBench b(state);
    if (!b.tiles)
        return;
    int step = 0;
    double drawS = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // The view moves between two places, as scrolling does.
        const TMainViewPlace place{MainViewScrollStart + (step++ & 1), MainViewScrollStart};
        QRect changed;
        b.yardstick.Frame(state, [&] {
            const auto t = Clock::now();
            b.Redraw(place);
            drawS += std::chrono::duration<double>(Clock::now() - t).count();
            b.view.Refresh();
            changed = b.view.Show();
        });
        b.Paint(changed);
        b.yardstick.Memcpy();
    }
    b.yardstick.Report(state);
    state.counters["draw_ms"] = drawS * 1e3 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_MainCursor(benchmark::State &state)
{
    ViewBench b(state);
    if (!b.tiles)
        return;
    b.Redraw(TMainViewPlace{});
    b.view.Refresh();
    b.view.Show();
    // The largest picture is the ghost.
    TMainEditState ghost;
    ghost.mainlayer = MainLayerBuilding;
    for (int p = 0, area = 0; p < b.tiles->count(); ++p) {
        const QSize size = b.tiles->pictureSize(p);
        if (size.width() * size.height() > area) {
            area = size.width() * size.height();
            ghost.mainpicnum = p;
        }
    }
    TMapLabels labels(MapLabelFont(9));
    const QPoint origin = MainViewOrigin(b.view.size());
    const QPoint off = MainViewOffsets(MainViewScrollStart, MainViewScrollStart);
    int step = 0;
    for (auto _ : state) {
        const QPoint rel(3 + (step++ & 1), 2);
        QRect changed;
        b.yardstick.Frame(state, [&] {
            b.view.Refresh();
            DrawMainCursorOverlays(ghost, data().map, rel + off, rel, origin, *b.tiles, b.view, b.metrics, labels);
            changed = b.view.Show();
        });
        b.Paint(changed);
        b.yardstick.Memcpy();
    }
    b.yardstick.Report(state);
}

void BM_MainExport(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    const TMapTiles *tiles = d.ok ? d.tiles(RLEMode) : nullptr;
    if (!tiles) {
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
        const SaveResult r = RunMainMapExport(d.map, *tiles, RLEMode, settings, {},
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

// The export in a process of its own: the tile source read, then the export.
void BM_MainExportPeak(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    const double canvas = double(MainExportWidth(1) * MainExportHeight(1));
    double figures[3] = {0, 0, 0};
    for (auto _ : state) {
        int ends[2];
        if (pipe(ends) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            // What the parent freed (the data set's making) goes back to the system first.
            malloc_trim(0);
            ResetPeak();
            const int64_t before = StatusKb("VmRSS:");
            double out[3] = {-1, -1, -1};
            TMapTileSource source;
            if (source.Load(mode, d.files, nullptr, mapfix::Palette().planes())) {
                out[1] = double(StatusKb("VmRSS:") - before) * 1024.0 / canvas;
                TMainExportSettings settings;
                settings.names = false;
                settings.fileName = d.dir.filePath(QStringLiteral("peak%1.png").arg(int(mode)));
                if (RunMainMapExport(d.map, source.tiles(), mode, settings, {}, mapfix::Palette().planes(),
                                     nullptr)) {
                    const int64_t peak = StatusKb("VmHWM:");
                    out[0] = double(peak - before) * 1024.0 / canvas;
                    out[2] = double(peak) * 1024.0 / canvas;
                }
            }
            const ssize_t written = write(ends[1], out, sizeof out);
            _exit(written == ssize_t(sizeof out) ? 0 : 1);
        }
        close(ends[1]);
        const ssize_t got = child > 0 ? read(ends[0], figures, sizeof figures) : -1;
        close(ends[0]);
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        if (got != ssize_t(sizeof figures) || figures[0] < 0) {
            state.SkipWithError("the export in its own process failed");
            return;
        }
    }
    state.counters["peak_x_canvas"] = figures[0];
    state.counters["tiles_x_canvas"] = figures[1];
    state.counters["process_x_canvas"] = figures[2];
    state.counters["canvasMB"] = canvas / (1024.0 * 1024.0);
}

void BM_MainExportBaseline(benchmark::State &state)
{
    EnsureGuiApplication();
    Data &d = data();
    if (!d.ok || !d.tiles(RLEMode)) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapTiles &tiles = *d.tiles(RLEMode);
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

BENCHMARK(BM_MainView)->Arg(RLEMode)->Arg(IMZMode)->Arg(PNGMode)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MainCursor)->Arg(RLEMode)->Arg(IMZMode)->Arg(PNGMode)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MainExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainExportPeak)
    ->Arg(RLEMode)
    ->Arg(IMZMode)
    ->Arg(PNGMode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_MainExportBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
