// What a save costs beside many other files when no earlier save left
// anything: a single file, a pair and a set of four files across two
// folders, each saved over files that are there, in folders that hold
// nothing else, 10,000 or 100,000 other files. A save looks only at the
// names its own files give, so the three cost the same.
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Two folders (a/ and b/) with the files every kind saves, and `others`
// more in each.
QString Folder(int others)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    std::unique_ptr<QTemporaryDir> &dir = made[others];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        const QString f = dir->path() + '/';
        for (const char *sub : {"a", "b"}) {
            if (!QDir().mkpath(f + sub))
                std::abort();
            for (int k = 0; k < others; ++k) {
                QFile file(f + sub + '/' + QString::number(k) + ".png");
                if (!file.open(QIODevice::WriteOnly))
                    std::abort();
            }
        }
    }
    return dir->path() + '/';
}

template <class Save> void Saves(benchmark::State &state, Save save)
{
    const QString f = Folder(int(state.range(0)));
    if (!save(f).ok) // the files are there before the save measured
        state.SkipWithError("save failed");
    for (auto _ : state)
        if (!save(f).ok)
            state.SkipWithError("save failed");
}

void BM_SaveFile(benchmark::State &state)
{
    Saves(state, [](const QString &f) { return SafeWriteFile(f + "a/one.pic", "bytes"); });
}
BENCHMARK(BM_SaveFile)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SavePair(benchmark::State &state)
{
    Saves(state, [](const QString &f) { return SafeWritePair(f + "a/r.idx", "index", f + "a/r.grp", "data"); });
}
BENCHMARK(BM_SavePair)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SaveFileSetAcrossFolders(benchmark::State &state)
{
    Saves(state, [](const QString &f) {
        return SafeWriteFiles({{f + "a/k.idx", "k"}, {f + "a/k.grp", "k"}, {f + "b/t.idx", "t"}, {f + "b/t.grp", "t"}});
    });
}
BENCHMARK(BM_SaveFileSetAcrossFolders)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
