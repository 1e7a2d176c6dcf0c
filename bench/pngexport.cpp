// Export of an archive of 10,000 map tiles (every tenth a PNG item) to a folder
// of PNG files and the offsets file, files written: run from the calling
// thread, and run from a worker thread as the export window runs it, with a
// progress report after every picture; the first also at 2,500 and 20,000
// tiles for the scaling. Also one RLE8 picture rendered to PNG bytes without
// the file write. Items per second are pictures per second.
#include "pictures/pngexport.h"
#include "fixtures/pictures_fixture.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace {

constexpr int Pictures = 10000;

const std::vector<Tgrppic> &Archive(int count = Pictures)
{
    static std::map<int, std::vector<Tgrppic>> archives;
    std::vector<Tgrppic> &items = archives[count];
    if (items.empty())
        items = picfix::MakeTileArchive(count, 10);
    return items;
}

// Each run exports into a new folder: the files are new, as in a first export.
void BM_PngExport(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::optional<QTemporaryDir> dir;
    for (auto _ : state) {
        state.PauseTiming();
        dir.reset(); // the last run's folder goes outside the timing
        dir.emplace();
        TPngExport job(Archive(count), picfix::FixturePalette().planes(), PngExportFolder(dir->path()),
                       QStringLiteral("index.ka"));
        std::atomic<bool> running{true};
        state.ResumeTiming();
        benchmark::DoNotOptimize(RunPngExport(job, running, {}));
        state.PauseTiming();
        if (job.pngWritten() != count)
            state.SkipWithError("pictures were not written");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PngExport)
    ->Arg(2500)
    ->Arg(Pictures)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_PngExportWorker(benchmark::State &state)
{
    std::optional<QTemporaryDir> dir;
    for (auto _ : state) {
        state.PauseTiming();
        dir.reset();
        dir.emplace();
        state.ResumeTiming();
        TPngExport job(Archive(), picfix::FixturePalette().planes(), PngExportFolder(dir->path()),
                       QStringLiteral("index.ka"));
        std::atomic<bool> running{true};
        std::atomic<int> progress{0};
        TPngExportReport report;
        report.progress = [&progress](int done, int) { progress.store(done, std::memory_order_relaxed); };
        std::thread worker([&] { RunPngExport(job, running, report); });
        worker.join();
        benchmark::DoNotOptimize(progress.load());
    }
    state.SetItemsProcessed(state.iterations() * Pictures);
}
BENCHMARK(BM_PngExportWorker)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PngRenderOne(benchmark::State &state)
{
    TPngRenderer renderer(picfix::FixturePalette().planes());
    const Tgrppic item = MakeGrppic(picfix::EncodeRle8Item(picfix::DrawObjectTile(3)));
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.Render(item).png.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PngRenderOne);

} // namespace
