// Reading and writing a picture archive of 50 MB, each against a plain copy of
// the same two files in the same run; and the write of archives of 10,000,
// 50,000 and 100,000 map tiles, whose time per picture shows the scaling,
// streamed (as the writer does) and built whole in memory first.
#include "pictures/archive.h"
#include "fixtures/pictures_fixture.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// The pictures and the idx/grp pair written from them, shared by the read and write benchmarks of
// 50 MB. QTemporaryDir removes the folder with its files when the object is destroyed, so dir has
// to live as long as the paths are used.
struct ArchiveFiles {
    QTemporaryDir dir;
    QString idx, grp;
    std::vector<Tgrppic> items;
    qint64 bytes = 0;
    ArchiveFiles()
    {
        items = picfix::MakeSizedArchive(50LL * 1000 * 1000);
        idx = dir.filePath("big.idx");
        grp = dir.filePath("big.grp");
        WriteGrpArchive(items, idx, grp);
        // Only the grp is measured, so MB and bytes_per_s leave out the idx, although the timed
        // calls and the plain copy handle both files.
        bytes = QFileInfo(grp).size();
    }
};

// The static is built on the first call, which each caller makes before its timing loop, so making
// the 50 MB is not measured.
ArchiveFiles &files()
{
    static ArchiveFiles f;
    return f;
}

// Runs once per iteration onto the same ".copy" names; without overwrite_existing the second call
// would throw because the targets exist.
double plainCopy(const ArchiveFiles &f)
{
    namespace fs = std::filesystem;
    const auto t0 = Clock::now();
    fs::copy_file(f.idx.toStdString(), (f.idx + ".copy").toStdString(), fs::copy_options::overwrite_existing);
    fs::copy_file(f.grp.toStdString(), (f.grp + ".copy").toStdString(), fs::copy_options::overwrite_existing);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State &state, const ArchiveFiles &f, double seconds, double copySeconds)
{
    state.counters["items"] = double(f.items.size());
    state.counters["MB"] = double(f.bytes) / 1e6;
    // kIsRate divides by the measured time, so the bytes of all iterations go in: 50 MB over 10
    // iterations in 2 s gives 250 MB per second.
    state.counters["bytes_per_s"] =
        benchmark::Counter(double(f.bytes) * double(state.iterations()), benchmark::Counter::kIsRate);
    // A ratio of the two sums over all iterations: 0.6 s against 0.2 s of copying gives 3, three
    // times as long as the copy. Zero stands for no copy time.
    state.counters["x_copy"] = copySeconds > 0 ? seconds / copySeconds : 0;
}

void BM_ArchiveRead50MB(benchmark::State &state)
{
    ArchiveFiles &f = files();
    double seconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        TGrpArchive a = ReadGrpArchive(f.idx, f.grp);
        // The time is taken before the check and the plain copy, so neither counts;
        // SetIterationTime hands over this figure alone, as UseManualTime requires.
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!a.ok() || a.items.size() != f.items.size())
            state.SkipWithError("archive did not read back");
        benchmark::DoNotOptimize(a.items.data());
        seconds += s;
        copySeconds += plainCopy(f);
        state.SetIterationTime(s);
    }
    report(state, f, seconds, copySeconds);
}
BENCHMARK(BM_ArchiveRead50MB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ArchiveWrite50MB(benchmark::State &state)
{
    ArchiveFiles &f = files();
    // Names of their own keep the big.idx and big.grp that plainCopy reads unchanged.
    const QString idx = f.dir.filePath("out.idx"), grp = f.dir.filePath("out.grp");
    double seconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const SaveResult r = WriteGrpArchive(f.items, idx, grp);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.ok)
            state.SkipWithError("archive was not written");
        seconds += s;
        copySeconds += plainCopy(f);
        state.SetIterationTime(s);
    }
    report(state, f, seconds, copySeconds);
}
BENCHMARK(BM_ArchiveWrite50MB)->UseManualTime()->Unit(benchmark::kMillisecond);

// Builds each archive size once and keeps it, so the benchmarks of one count work on identical
// pictures. A std::map keeps references valid when further sizes are inserted.
const std::vector<Tgrppic> &Tiles(int count)
{
    static std::map<int, std::vector<Tgrppic>> archives;
    std::vector<Tgrppic> &items = archives[count];
    if (items.empty())
        items = picfix::MakeTileArchive(count, 10);
    return items;
}

void BM_ArchiveWritePictures(benchmark::State &state)
{
    const std::vector<Tgrppic> &items = Tiles(int(state.range(0)));
    QTemporaryDir dir;
    const QString idx = dir.filePath("tiles.idx"), grp = dir.filePath("tiles.grp");
    for (auto _ : state) {
        if (!WriteGrpArchive(items, idx, grp).ok)
            state.SkipWithError("archive was not written");
    }
    state.counters["MB"] = double(QFileInfo(grp).size()) / 1e6;
    // kInvert turns pictures per second, scaled by 1e-6, into microseconds per picture: 10,000
    // pictures in 0.05 s give 0.01 / 0.05 = 0.2, inverted 5.
    state.counters["us_per_picture"] =
        benchmark::Counter(double(items.size()) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Wall time is used because waiting for the disk takes no processor time.
BENCHMARK(BM_ArchiveWritePictures)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same archives built whole in memory first and then written as a pair, as
// the writer did before it streamed: the figure to compare with.
void BM_ArchiveWritePicturesWholeBuffer(benchmark::State &state)
{
    const std::vector<Tgrppic> &items = Tiles(int(state.range(0)));
    QTemporaryDir dir;
    const QString idx = dir.filePath("tiles.idx"), grp = dir.filePath("tiles.grp");
    for (auto _ : state) {
        // Fresh arrays in each iteration keep the cost of growing the buffers in the figure.
        QByteArray idxBytes, grpBytes;
        if (!EncodeGrpArchive(items, idxBytes, grpBytes) || !SafeWritePair(idx, idxBytes, grp, grpBytes).ok)
            state.SkipWithError("archive was not written");
    }
    state.counters["MB"] = double(QFileInfo(grp).size()) / 1e6;
    state.counters["us_per_picture"] =
        benchmark::Counter(double(items.size()) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArchiveWritePicturesWholeBuffer)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Encodes without touching a file, which separates the encoding share from the writing in the
// whole-buffer benchmark. With no UseRealTime, its rate rests on processor time, not wall time.
void BM_ArchiveEncodePictures(benchmark::State &state)
{
    const std::vector<Tgrppic> &items = Tiles(int(state.range(0)));
    for (auto _ : state) {
        QByteArray idx, grp;
        benchmark::DoNotOptimize(EncodeGrpArchive(items, idx, grp));
    }
    state.counters["us_per_picture"] =
        benchmark::Counter(double(items.size()) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArchiveEncodePictures)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
