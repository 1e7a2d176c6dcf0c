// The IMZ editor's pack (a folder of 3,000 pictures into one ".imz" file) and
// unpack (the container into a folder), each timed against a plain copy of the
// same bytes in the same iteration: for the pack, every picture file read and
// their bytes written as one file; for the unpack, every frame written as a
// file of its own, once without a sync and once with one sync of the folder as
// the unpack does. Counters: x_copy is the command's rate over the copy's
// (1 = as fast as the copy), MB_per_s the bytes of the pictures per second.
// The unpack runs into a new folder (arg 0) and over the files of an earlier
// unpack (arg 1), whose files are each replaced through the safe writer.
#include "fixtures/imz_fixture.h"
#include "pictures/imzcommands.h"
#include "pictures/imzformat.h"
#include "platform/newfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int Pictures = 3000;

struct Folder {
    QTemporaryDir dir;
    QString source; // the unpacked folder the pack reads
    Timz imz;
    int64_t bytes = 0;
    std::vector<QString> files; // the picture files of source, in picture order
};

const Folder &TheFolder()
{
    static Folder *folder = [] {
        auto *f = new Folder;
        f->imz = MakeImzContainer(Pictures);
        f->source = f->dir.path() + QStringLiteral("/source");
        if (!WriteImzFolder(f->source, f->imz, QStringLiteral("index.ka")))
            std::abort();
        for (int i = 0; i < f->imz.PNGnum; ++i) {
            const TimzPng &p = f->imz.imzPNG[size_t(i)];
            for (int k = 0; k < p.frame; ++k) {
                f->bytes += p.framedata[size_t(k)].data.size();
                f->files.push_back(f->source + QLatin1Char('/') +
                                   (p.frame == 1 ? ImzSingleFrameName(i) : ImzFrameName(i, k)));
            }
        }
        return f;
    }();
    return *folder;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// The pack's plain copy: the picture files read one after the other, written as one file.
double CopyIntoOneFile(const Folder &f, const QString &target)
{
    const auto t0 = Clock::now();
    QByteArray all;
    all.reserve(qsizetype(f.bytes));
    for (const QString &name : f.files)
        all += ReadAll(name);
    WriteAll(target, all);
    return Since(t0);
}

// The unpack's plain copy: every frame as a file of its own, the folder synced once when asked.
double CopyIntoFiles(const Folder &f, const QString &folder, bool sync)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const auto t0 = Clock::now();
    for (int i = 0; i < f.imz.PNGnum; ++i) {
        const TimzPng &p = f.imz.imzPNG[size_t(i)];
        for (int k = 0; k < p.frame; ++k)
            WriteAll(folder + QLatin1Char('/') + ImzFrameName(i, k), p.framedata[size_t(k)].data);
    }
    if (sync && !SyncFolder(folder))
        std::abort();
    return Since(t0);
}

void Report(benchmark::State &state, int64_t bytes, double seconds, double copySeconds)
{
    const double n = double(state.iterations());
    state.counters["MB_per_s"] = seconds > 0 ? double(bytes) * n / seconds / 1e6 : 0;
    state.counters["x_copy"] = seconds > 0 ? copySeconds / seconds : 0;
}

void BM_PackFolder(benchmark::State &state)
{
    const Folder &f = TheFolder();
    const QString target = f.dir.path() + QStringLiteral("/packed.imz");
    const QString copy = f.dir.path() + QStringLiteral("/copy.bin");
    double seconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!PackImzFolder(f.source, QStringLiteral("index.ka"), target))
            state.SkipWithError("pack failed");
        const double s = Since(t0);
        seconds += s;
        copySeconds += CopyIntoOneFile(f, copy);
        state.SetIterationTime(s);
    }
    Report(state, f.bytes, seconds, copySeconds);
}
BENCHMARK(BM_PackFolder)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UnpackContainer(benchmark::State &state)
{
    const Folder &f = TheFolder();
    const bool over = state.range(0) != 0;
    const QString target = f.dir.path() + QStringLiteral("/unpacked");
    const QString copy = f.dir.path() + QStringLiteral("/copied");
    double seconds = 0, copySeconds = 0, syncedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!over)
            QDir(target).removeRecursively();
        else if (!QFileInfo::exists(target) && !WriteImzFolder(target, f.imz, QStringLiteral("index.ka")))
            std::abort();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!WriteImzFolder(target, f.imz, QStringLiteral("index.ka")))
            state.SkipWithError("unpack failed");
        const double s = Since(t0);
        seconds += s;
        copySeconds += CopyIntoFiles(f, copy, false);
        syncedSeconds += CopyIntoFiles(f, copy, true);
        state.SetIterationTime(s);
    }
    Report(state, f.bytes, seconds, copySeconds);
    state.counters["x_synced_copy"] = seconds > 0 ? syncedSeconds / seconds : 0;
}
BENCHMARK(BM_UnpackContainer)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
