// What a reader's open costs when no save left anything to settle: the look
// for a killed save of its files and the locks it then holds while it reads,
// for a pair, a set of four files, a folder set and a single file, in a
// folder that holds nothing else and in one that holds 2,000 other files (an
// open with nothing left never lists the folder).
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// A folder with the files every kind opens, and `others` more beside them.
QString Folder(int others)
{
    static QTemporaryDir empty, full;
    QTemporaryDir &dir = others == 0 ? empty : full;
    const QString f = dir.path() + '/';
    if (!QFile::exists(f + "r.idx")) {
        for (const char *name : {"r.idx", "r.grp", "k.idx", "k.grp", "t.idx", "t.grp", "index.ka", "one.pic"}) {
            QFile file(f + name);
            if (!file.open(QIODevice::WriteOnly) || file.write("bytes") != 5)
                std::abort();
        }
        for (int k = 0; k < others; ++k) {
            QFile file(f + QString::number(k) + ".png");
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
        }
    }
    return f;
}

template <class Open> void Opens(benchmark::State &state, Open open)
{
    const QString f = Folder(int(state.range(0)));
    for (auto _ : state) {
        SafeReadLock hold;
        if (!open(f, hold))
            state.SkipWithError("open failed");
    }
}

void BM_OpenPairNothingLeft(benchmark::State &state)
{
    Opens(state, [](const QString &f, SafeReadLock &hold) { return RecoverPair(f + "r.idx", f + "r.grp", hold).ok; });
}
BENCHMARK(BM_OpenPairNothingLeft)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_OpenFileSetNothingLeft(benchmark::State &state)
{
    Opens(state, [](const QString &f, SafeReadLock &hold) {
        return RecoverFiles({f + "k.idx", f + "k.grp", f + "t.idx", f + "t.grp"}, hold).ok;
    });
}
BENCHMARK(BM_OpenFileSetNothingLeft)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_OpenFolderSetNothingLeft(benchmark::State &state)
{
    Opens(state, [](const QString &f, SafeReadLock &hold) { return RecoverFolderSet(f + "index.ka", hold).ok; });
}
BENCHMARK(BM_OpenFolderSetNothingLeft)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_OpenFileNothingLeft(benchmark::State &state)
{
    Opens(state, [](const QString &f, SafeReadLock &hold) { return RecoverFile(f + "one.pic", hold).ok; });
}
BENCHMARK(BM_OpenFileNothingLeft)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
