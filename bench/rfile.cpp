// Reading and writing a save slot of real size (1,000 persons of 150 members,
// 500 items, 200 scenes) and the battle file, against a plain copy of the
// same files in the same run. Bytes per second count the bytes of the files.
#include "core/rfile.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct Game {
    QTemporaryDir dir;
    QString idx, grp, war;
    int64_t slotBytes = 0;
    int64_t warBytes = 0;
    TRFile slot;
    TWfile battles;

    Game()
    {
        DataCode = 0;
        BaseDir = dir.path() + '/';
        IniFileName = QStringLiteral("Tarnix.ini");
        {
            QFile ini(BaseDir + IniFileName);
            if (!ini.open(QIODevice::WriteOnly))
                std::abort();
            ini.write(QByteArray("\xEF\xBB\xBF") + IniText(RecordsLayoutKeys()).toUtf8());
        }
        const TIniFile ini(BaseDir + IniFileName);
        ReadRini(ini);
        ReadWini(ini);
        const RecordsFixtureSize size;
        slot = MakeRecordsFile(size, 1);
        battles = MakeBattleFile(size, 1);
        idx = BaseDir + "r1.idx";
        grp = BaseDir + "r1.grp";
        war = BaseDir + "war.sta";
        if (!WriteRFile(idx, grp, slot).ok || !WriteWFile(war, battles).ok)
            std::abort();
        slotBytes = QFile(idx).size() + QFile(grp).size();
        warBytes = QFile(war).size();
    }
};

Game &TheGame()
{
    static Game game;
    return game;
}

// The plain copy: whole files read and written again, nothing parsed.
void CopyFile(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    const QByteArray bytes = in.readAll();
    out.write(bytes);
}

void BM_ReadSlot(benchmark::State &state)
{
    Game &g = TheGame();
    for (auto _ : state) {
        TRFile f;
        if (!ReadRFile(g.idx, g.grp, f).ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(state.iterations() * g.slotBytes);
}
BENCHMARK(BM_ReadSlot)->Unit(benchmark::kMillisecond);

void BM_WriteSlot(benchmark::State &state)
{
    Game &g = TheGame();
    const QString idx = g.dir.path() + "/w.idx", grp = g.dir.path() + "/w.grp";
    for (auto _ : state) {
        if (!WriteRFile(idx, grp, g.slot).ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * g.slotBytes);
}
BENCHMARK(BM_WriteSlot)->Unit(benchmark::kMillisecond);

void BM_CopySlot(benchmark::State &state)
{
    Game &g = TheGame();
    for (auto _ : state) {
        CopyFile(g.idx, g.dir.path() + "/c.idx");
        CopyFile(g.grp, g.dir.path() + "/c.grp");
    }
    state.SetBytesProcessed(state.iterations() * g.slotBytes);
}
BENCHMARK(BM_CopySlot)->Unit(benchmark::kMillisecond);

void BM_DecodeSlotInMemory(benchmark::State &state)
{
    Game &g = TheGame();
    const RFileBytes bytes = EncodeRFile(g.slot);
    for (auto _ : state) {
        TRFile f;
        ReadRFileBytes(bytes.idx, bytes.grp, f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(state.iterations() * (bytes.idx.size() + bytes.grp.size()));
}
BENCHMARK(BM_DecodeSlotInMemory)->Unit(benchmark::kMillisecond);

void BM_ReadBattleFile(benchmark::State &state)
{
    Game &g = TheGame();
    for (auto _ : state) {
        TWfile f;
        if (!ReadWFile(g.war, f).ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(state.iterations() * g.warBytes);
}
BENCHMARK(BM_ReadBattleFile)->Unit(benchmark::kMicrosecond);

void BM_WriteBattleFile(benchmark::State &state)
{
    Game &g = TheGame();
    const QString war = g.dir.path() + "/w.sta";
    for (auto _ : state) {
        if (!WriteWFile(war, g.battles).ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * g.warBytes);
}
BENCHMARK(BM_WriteBattleFile)->Unit(benchmark::kMicrosecond);

void BM_CopyBattleFile(benchmark::State &state)
{
    Game &g = TheGame();
    for (auto _ : state)
        CopyFile(g.war, g.dir.path() + "/c.sta");
    state.SetBytesProcessed(state.iterations() * g.warBytes);
}
BENCHMARK(BM_CopyBattleFile)->Unit(benchmark::kMicrosecond);

} // namespace
