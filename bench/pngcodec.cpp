// The two PNG codecs side by side on the 5,000 frames of the IMZ fixture and
// on the tiles that the archive export writes: Qt's reader and writer against
// our own codec, each on one thread and on every core. Pictures per second.
#include "pictures/pngcodec.h"
#include "fixtures/imz_fixture.h"
#include "fixtures/pictures_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Built on the first call and kept for the rest of the run. The decode benchmarks fetch it before
// their timed loops, so making the fixture is not measured, and the worker threads only read it.
const std::vector<QByteArray> &Frames()
{
    static const std::vector<QByteArray> frames = [] {
        std::vector<QByteArray> out;
        for (const TimzPng &png : MakeImzContainer(5000).imzPNG)
            for (const TPNGdata &frame : png.framedata)
                out.push_back(frame.data);
        return out;
    }();
    return frames;
}

const std::vector<QImage> &Tiles()
{
    static const std::vector<QImage> tiles = [] {
        std::vector<QImage> out;
        // Converted to ARGB32 here, so both encoders start from the same pixel format and the
        // conversion stays out of the timing.
        for (int i = 0; i < 1000; ++i)
            out.push_back(picfix::DrawObjectTile(i).image.convertToFormat(QImage::Format_ARGB32));
        return out;
    }();
    return tiles;
}

// Runs fn(i) for i = 0 .. n - 1 on `threads` threads.
template <class Fn> void OnThreads(int threads, size_t n, Fn fn)
{
    // Each next++ hands out an index once, so a thread that draws quick pictures simply takes more
    // of them. Every thread stops on its first index past the end: with n = 1000 and 4 threads,
    // next finishes at 1004.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < n; i = next++)
            fn(i);
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; with threads = 1 no thread is created and
    // the single-thread figure carries no start-up cost.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // The workers hold references to next and fn, so they must end before this returns.
    for (std::thread &t : pool)
        t.join();
}

int Threads(const benchmark::State &state)
{
    // Argument 0 means every core; hardware_concurrency() may return 0 when the count is unknown,
    // hence the floor of 1.
    return state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : int(state.range(0));
}

void BM_QtDecode(benchmark::State &state)
{
    const std::vector<QByteArray> &frames = Frames();
    for (auto _ : state)
        OnThreads(Threads(state), frames.size(), [&](size_t i) {
            const QImage image = QImage::fromData(frames[i], "PNG").convertToFormat(QImage::Format_ARGB32);
            benchmark::DoNotOptimize(image.constBits());
        });
    // The count is per iteration: 5,000 frames over 10 iterations in 2 s give 25,000 per second.
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(frames.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, since the main thread's CPU time would miss the work of the pool.
BENCHMARK(BM_QtDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CodecDecode(benchmark::State &state)
{
    const std::vector<QByteArray> &frames = Frames();
    for (auto _ : state)
        OnThreads(Threads(state), frames.size(), [&](size_t i) {
            TPngPixels pixels;
            benchmark::DoNotOptimize(DecodePngPixels(frames[i], pixels));
        });
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(frames.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CodecDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QtEncode(benchmark::State &state)
{
    const std::vector<QImage> &tiles = Tiles();
    for (auto _ : state)
        OnThreads(Threads(state), tiles.size(), [&](size_t i) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // The format is named because a buffer has no file suffix to take it from.
            QImageWriter writer(&buffer, "png");
            benchmark::DoNotOptimize(writer.write(tiles[i]));
        });
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(tiles.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QtEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CodecEncode(benchmark::State &state)
{
    const std::vector<QImage> &tiles = Tiles();
    for (auto _ : state)
        OnThreads(Threads(state), tiles.size(),
                  [&](size_t i) { benchmark::DoNotOptimize(EncodePngImage(tiles[i]).size()); });
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(tiles.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CodecEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
