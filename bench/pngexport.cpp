// Export of an archive of 10,000 map tiles (every tenth a PNG item) to a folder
// of PNG files and the offsets file: the steps run on the calling thread, and
// the same export run on a worker thread as the export window runs it, with a
// progress report after every picture. Also one RLE8 picture rendered to PNG
// bytes without the file write. Items per second are pictures per second.
#include "pictures/pngexport.h"
#include "fixtures/pictures_fixture.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

constexpr int Pictures = 10000;

const std::vector<Tgrppic> &Archive()
{
    static const std::vector<Tgrppic> items = picfix::MakeTileArchive(Pictures, 10);
    return items;
}

void BM_PngExportSingle(benchmark::State &state)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        TPngExport job(Archive(), picfix::FixturePalette().planes(), PngExportFolder(dir.path()),
                       QStringLiteral("index.ka"));
        std::atomic<bool> running{true};
        benchmark::DoNotOptimize(RunPngExport(job, running, {}));
    }
    state.SetItemsProcessed(state.iterations() * Pictures);
}
BENCHMARK(BM_PngExportSingle)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PngExportWorker(benchmark::State &state)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        TPngExport job(Archive(), picfix::FixturePalette().planes(), PngExportFolder(dir.path()),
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
