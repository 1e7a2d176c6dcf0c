// IMZ containers of 5,000 pictures (and 1,250 and 20,000 for the scaling):
// decoding every frame into the cache on all cores against the same decode on
// one thread and against Qt's plain decode of the same PNG files on one
// thread, reading the single file, and blending 480 x 480 map cells from the
// cache.
#include "fixtures/imz_fixture.h"
#include "pictures/imzfile.h"
#include "pictures/imzformat.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int Pictures = 5000;
constexpr int MapCells = 480;

const Timz &Tiles()
{
    static const Timz tiles = MakeImzContainer(Pictures);
    return tiles;
}

const TImzFile &DecodedTiles()
{
    static const TImzFile file = [] {
        TImzFile f;
        f.imzFile = Tiles();
        f.ReadAllPNG();
        return f;
    }();
    return file;
}

// Every frame decoded into the cache on all cores, against the same decode on
// one thread and Qt's plain decode of the same frames on one thread, both in
// the same iteration. x_cores is the speed-up over the cores (1: every core as
// fast as the one thread alone); per_frame_of_qt our one-thread decode against
// Qt's; of_qt_x_cores the all-core decode against cores x Qt's one-thread
// decode, which is both together.
void BM_ImzReadAllPNG(benchmark::State &state)
{
    const int pictures = int(state.range(0));
    TImzFile file;
    file.imzFile = pictures == Pictures ? Tiles() : MakeImzContainer(pictures);
    double seconds = 0, oneThread = 0, qt = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        file.ReadAllPNG();
        const double s = Since(t0);
        benchmark::DoNotOptimize(file.imzFile.imzPNG.back().PNG.data());
        t0 = Clock::now();
        TPNGbuf buf;
        for (const TimzPng &png : file.imzFile.imzPNG)
            for (const TPNGdata &frame : png.framedata)
                benchmark::DoNotOptimize(DecodeImzFrame(frame.data, buf));
        oneThread += Since(t0);
        t0 = Clock::now();
        for (const TimzPng &png : file.imzFile.imzPNG)
            for (const TPNGdata &frame : png.framedata) {
                QImage image = QImage::fromData(frame.data, "PNG");
                benchmark::DoNotOptimize(image.constBits());
            }
        qt += Since(t0);
        seconds += s;
        state.SetIterationTime(s);
    }
    const double cores = double(std::max(1u, std::thread::hardware_concurrency()));
    state.counters["pictures_per_s"] =
        benchmark::Counter(pictures, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["one_thread_per_s"] =
        oneThread > 0 ? pictures * double(state.iterations()) / oneThread : 0;
    state.counters["speedup"] = seconds > 0 ? oneThread / seconds : 0;
    state.counters["x_cores"] = seconds > 0 ? oneThread / seconds / cores : 0;
    state.counters["per_frame_of_qt"] = oneThread > 0 ? qt / oneThread : 0;
    state.counters["of_qt_x_cores"] = seconds > 0 ? qt / seconds / cores : 0;
}
BENCHMARK(BM_ImzReadAllPNG)
    ->Arg(1250)
    ->Arg(Pictures)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The yardstick: QImage::fromData of every frame, one thread, nothing kept.
void BM_QtPlainPngDecodeOneThread(benchmark::State &state)
{
    const Timz &tiles = Tiles();
    for (auto _ : state) {
        for (const TimzPng &png : tiles.imzPNG) {
            for (const TPNGdata &frame : png.framedata) {
                QImage image = QImage::fromData(frame.data, "PNG");
                benchmark::DoNotOptimize(image.constBits());
            }
        }
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(Pictures, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QtPlainPngDecodeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImzReadSingleFile(benchmark::State &state)
{
    Timz tiles = Tiles();
    QByteArray bytes;
    ImzToBytes(tiles, bytes);
    for (auto _ : state) {
        Timz imz;
        benchmark::DoNotOptimize(ReadImzBytes(bytes, imz).ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["pictures_per_s"] =
        benchmark::Counter(Pictures, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImzReadSingleFile)->Unit(benchmark::kMillisecond);

// A whole 480 x 480 map in painter order on a 1920 x 1080 view: every cell is
// offered, the clipping rejects the cells off the view.
void BM_ImzBlendMapCellsIntoView(benchmark::State &state)
{
    const TImzFile &file = DecodedTiles();
    TScenePNGbuf buf;
    buf.resize(1920, 1080);
    const int ox = 1920 / 2, oy = 1080 / 2 - 31 * 18;
    for (auto _ : state) {
        for (int y = 0; y < MapCells; ++y)
            for (int x = 0; x < MapCells; ++x)
                file.SceneQuickDrawBuf(&buf, (x * 7 + y * 13) % Pictures, ox + (x - y) * 18,
                                       oy + (x + y) * 9);
        benchmark::DoNotOptimize(buf.data.data());
    }
    state.counters["cells_per_s"] =
        benchmark::Counter(MapCells * MapCells, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImzBlendMapCellsIntoView)->Unit(benchmark::kMillisecond);

// 480 x 480 cells that all land inside the buffer: the blend itself.
void BM_ImzBlendMapCellsAllVisible(benchmark::State &state)
{
    const TImzFile &file = DecodedTiles();
    TScenePNGbuf buf;
    buf.resize(1920, 1080);
    for (auto _ : state) {
        for (int y = 0; y < MapCells; ++y)
            for (int x = 0; x < MapCells; ++x)
                file.SceneQuickDrawBuf(&buf, (x * 7 + y * 13) % Pictures, 80 + (x * 37) % 1760,
                                       80 + (y * 23 + x) % 920);
        benchmark::DoNotOptimize(buf.data.data());
    }
    state.counters["cells_per_s"] =
        benchmark::Counter(MapCells * MapCells, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImzBlendMapCellsAllVisible)->Unit(benchmark::kMillisecond);

} // namespace
