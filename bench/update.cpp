// The all-files update of the largest bundle (10,000 files): reading it as
// the download streams in, checking its plan through the folders on the way
// (short names, and names of 512 three-byte characters six folders deep),
// and installing it as one set.
#include "core/updatebundle.h"
#include "core/updateinstall.h"
#include "fixtures/update_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Gives the bundle as many files as the cap allows, spread over 100 folders by k % 100: file 1234
// becomes d34/f1234.txt. The full k in the name keeps the paths distinct.
std::vector<std::pair<QString, QByteArray>> ShortNames()
{
    std::vector<std::pair<QString, QByteArray>> files;
    for (int k = 0; k < UpdateBundleFileCap; ++k)
        files.push_back({QStringLiteral("d%1/f%2.txt").arg(k % 100).arg(k), QByteArray::number(k)});
    return files;
}

// Builds paths of exactly 512 characters: six folders of 72 characters and a slash make 438, then
// five digits and 69 characters make 74. All but the slashes and digits take three bytes in UTF-8,
// so a path is 1,514 bytes long.
std::vector<std::pair<QString, QByteArray>> LongNames()
{
    QString folder;
    for (int level = 0; level < 6; ++level)
        folder += QString(72, QChar(0x7532 + level)) + QLatin1Char('/');
    std::vector<std::pair<QString, QByteArray>> files;
    // Counting from 10000 keeps the number at five digits, so all paths have the same length.
    for (int k = 0; k < UpdateBundleFileCap; ++k)
        files.push_back(
            {folder + QString::number(10000 + k) + QString(69, QChar(0x4E01)), QByteArray::number(k)});
    return files;
}

// Sends the files through a real bundle and back, so that the plan and install runs start from
// what the reader yields.
std::vector<TBundleFile> Read(const std::vector<std::pair<QString, QByteArray>> &files)
{
    TBundleRead read = ReadUpdateBundle(updatefix::Bundle(files));
    // A member is not moved by a plain return, so without std::move the whole list would be
    // copied.
    return std::move(read.files);
}

struct Folders {
    QTemporaryDir dir;
    QString base, program;
    Folders()
    {
        base = dir.path() + QStringLiteral("/base");
        program = dir.path() + QStringLiteral("/bin/tarnix");
        QDir().mkpath(base);
        QDir().mkpath(dir.path() + QStringLiteral("/bin"));
        QFile f(program);
        if (f.open(QIODevice::WriteOnly))
            f.write("program");
    }
};

void BM_ReadBundle(benchmark::State &state)
{
    const QByteArray bundle = updatefix::Bundle(state.range(0) ? LongNames() : ShortNames());
    for (auto _ : state) {
        TBundleStream stream;
        // The last piece is cut to what is left, as sliced() must not run past the end: 600 KiB is
        // fed as 256, 256 and 88.
        for (qsizetype at = 0; at < bundle.size(); at += 256 * 1024)
            stream.Feed(
                QByteArrayView(bundle).sliced(at, std::min<qsizetype>(256 * 1024, bundle.size() - at)));
        benchmark::DoNotOptimize(stream.Finish().files.size());
    }
}
BENCHMARK(BM_ReadBundle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlanBundle(benchmark::State &state)
{
    Folders folders;
    const std::vector<TBundleFile> files = Read(state.range(0) ? LongNames() : ShortNames());
    for (auto _ : state) {
        std::vector<TBundleFile> copy = files;
        const TUpdatePlan plan = PlanBundleInstall(copy, folders.base, folders.program);
        if (!plan.refusal.isEmpty())
            state.SkipWithError(plan.refusal.toStdString().c_str());
    }
}
BENCHMARK(BM_PlanBundle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_InstallBundle(benchmark::State &state)
{
    const std::vector<TBundleFile> files = Read(ShortNames());
    for (auto _ : state) {
        state.PauseTiming();
        // Each round installs into new, empty folders, so no files of an earlier round are there.
        Folders folders;
        std::vector<TBundleFile> copy = files;
        const TUpdatePlan plan = PlanBundleInstall(copy, folders.base, folders.program);
        // This global has to follow the round's own temporary folder, whose path changes each
        // time.
        UpdaterProgramPath = folders.program;
        state.ResumeTiming();
        const TInstallResult result = InstallUpdate(plan);
        if (result.end != TInstallEnd::Installed)
            state.SkipWithError(result.error.toStdString().c_str());
    }
}
BENCHMARK(BM_InstallBundle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
