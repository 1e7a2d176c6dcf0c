// The archive viewer's grid over an archive of 10,000 map tiles (every tenth a
// PNG item): the first screen with an empty thumbnail cache (opening the
// archive), the same screen drawn again from the cache (a repaint), and a full
// scroll row by row from the top to the last row, cold and warm.
#include "benchapp.h"

#include "pictures/grpgrid.h"
#include "fixtures/pictures_fixture.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int Pictures = 10000;
constexpr int ViewWidth = 1600;
constexpr int ViewHeight = 900;

// Text needs a GUI application; the benchmark draws off screen.
const std::vector<Tgrppic> &Archive()
{
    static const std::vector<Tgrppic> items = picfix::MakeTileArchive(Pictures, 10);
    return items;
}

TGrpGridState OpenedState()
{
    TGrpGridState s;
    s.SetViewSize(ViewWidth, ViewHeight);
    s.Open(int(Archive().size()));
    return s;
}

// Draws every scroll position from the top to the bottom; returns the screens drawn.
int FullScroll(TGrpGridState &s, TGrpThumbnails &thumbs, QImage &grid, const QFont &font)
{
    const int last = s.ScrollMaximum();
    for (int p = 0; p <= last; ++p) {
        s.SetScrollPosition(p);
        benchmark::DoNotOptimize(GrpComposeGrid(grid, s, Archive(), thumbs, 0xFFFFFF, 255, font));
    }
    return last + 1;
}

void BM_GrpFirstScreenCold(benchmark::State &state)
{
    EnsureGuiApplication();
    TGrpGridState s = OpenedState();
    QImage grid(ViewWidth, ViewHeight, QImage::Format_RGB32);
    const QFont font = GrpNumberFont();
    qint64 decoded = 0;
    for (auto _ : state) {
        TGrpThumbnails thumbs;
        thumbs.SetPalette(picfix::FixturePalette().planes());
        GrpComposeGrid(grid, s, Archive(), thumbs, 0xFFFFFF, 255, font);
        decoded += thumbs.decodeCount();
    }
    state.counters["pictures"] = benchmark::Counter(double(decoded), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GrpFirstScreenCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrpFirstScreenCached(benchmark::State &state)
{
    EnsureGuiApplication();
    TGrpGridState s = OpenedState();
    QImage grid(ViewWidth, ViewHeight, QImage::Format_RGB32);
    const QFont font = GrpNumberFont();
    TGrpThumbnails thumbs;
    thumbs.SetPalette(picfix::FixturePalette().planes());
    GrpComposeGrid(grid, s, Archive(), thumbs, 0xFFFFFF, 255, font);
    for (auto _ : state)
        benchmark::DoNotOptimize(GrpComposeGrid(grid, s, Archive(), thumbs, 0xFFFFFF, 255, font));
}
BENCHMARK(BM_GrpFirstScreenCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GrpFullScrollCold(benchmark::State &state)
{
    EnsureGuiApplication();
    QImage grid(ViewWidth, ViewHeight, QImage::Format_RGB32);
    const QFont font = GrpNumberFont();
    int screens = 0;
    for (auto _ : state) {
        TGrpGridState s = OpenedState();
        TGrpThumbnails thumbs;
        thumbs.SetPalette(picfix::FixturePalette().planes());
        screens = FullScroll(s, thumbs, grid, font);
    }
    state.counters["screens"] = screens;
    state.counters["screens_per_s"] =
        benchmark::Counter(screens, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pictures_per_s"] =
        benchmark::Counter(Pictures, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrpFullScrollCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrpFullScrollCached(benchmark::State &state)
{
    EnsureGuiApplication();
    QImage grid(ViewWidth, ViewHeight, QImage::Format_RGB32);
    const QFont font = GrpNumberFont();
    TGrpGridState s = OpenedState();
    TGrpThumbnails thumbs;
    thumbs.SetPalette(picfix::FixturePalette().planes());
    int screens = FullScroll(s, thumbs, grid, font);
    for (auto _ : state)
        screens = FullScroll(s, thumbs, grid, font);
    state.counters["screens_per_s"] =
        benchmark::Counter(screens, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrpFullScrollCached)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone: the cells and a hit test of every scroll position.
void BM_GrpLayoutFullScroll(benchmark::State &state)
{
    TGrpGridState s = OpenedState();
    for (auto _ : state) {
        const int last = s.ScrollMaximum();
        for (int p = 0; p <= last; ++p) {
            s.SetScrollPosition(p);
            benchmark::DoNotOptimize(s.Layout());
            benchmark::DoNotOptimize(s.HitTest(ViewWidth / 2, ViewHeight / 2));
        }
    }
}
BENCHMARK(BM_GrpLayoutFullScroll)->Unit(benchmark::kMicrosecond);

} // namespace
