// Reading and writing save slots of three sizes (the real size, 1,000 persons
// of 150 members, 500 items, 200 scenes, and four and sixteen times as many
// records) and the battle file, each timed against a plain copy of the same
// files in the same iteration. Counters: x_copy is the slot's rate over the
// copy's rate (1 = as fast as the copy), ns_per_byte shows the scaling, heap_x
// is the heap that the read slot holds over the bytes of its files. The write
// is also set against a copy that syncs its two files, as the safe writer does.
#include "recordsbench.h"

#include "core/rfile.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

using Clock = BenchClock;

struct Slot {
    QString idx, grp;
    int64_t bytes = 0;
    TRFile model;
};

// The slot of scale k: k times the records of each type of the real size.
const Slot &SlotOfScale(int k)
{
    static std::map<int, std::unique_ptr<Slot>> slots;
    std::unique_ptr<Slot> &slot = slots[k];
    if (!slot) {
        const QTemporaryDir &dir = FixtureLayouts();
        slot = std::make_unique<Slot>();
        RecordsFixtureSize size;
        size.persons *= k;
        size.items *= k;
        size.scenes *= k;
        size.arts *= k;
        size.shops *= k;
        slot->model = MakeRecordsFile(size, 1);
        slot->idx = dir.path() + QStringLiteral("/r%1.idx").arg(k);
        slot->grp = dir.path() + QStringLiteral("/r%1.grp").arg(k);
        if (!WriteRFile(slot->idx, slot->grp, slot->model).ok)
            std::abort();
        slot->bytes = QFile(slot->idx).size() + QFile(slot->grp).size();
    }
    return *slot;
}

// The plain copy: whole files read and written again, nothing parsed; with sync, each
// file's bytes reach the disk before the copy ends.
void CopyFile(const QString &from, const QString &to, bool sync)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    const QByteArray bytes = in.readAll();
    out.write(bytes);
    out.flush();
    if (sync)
        ::fdatasync(out.handle());
}

double CopySlot(const Slot &slot, bool sync)
{
    const auto t0 = Clock::now();
    CopyFile(slot.idx, slot.idx + ".copy", sync);
    CopyFile(slot.grp, slot.grp + ".copy", sync);
    return Since(t0);
}

size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void Report(benchmark::State &state, const Slot &slot, double seconds, double copySeconds)
{
    const double n = double(state.iterations());
    state.counters["KB"] = double(slot.bytes) / 1024.0;
    state.counters["MB_per_s"] = seconds > 0 ? double(slot.bytes) * n / seconds / 1e6 : 0;
    state.counters["ns_per_byte"] = seconds > 0 ? seconds / n / double(slot.bytes) * 1e9 : 0;
    state.counters["x_copy"] = seconds > 0 ? copySeconds / seconds : 0;
}

void BM_ReadSlot(benchmark::State &state)
{
    const Slot &slot = SlotOfScale(int(state.range(0)));
    double seconds = 0, copySeconds = 0, heap = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        const auto t0 = Clock::now();
        auto f = std::make_unique<TRFile>();
        if (!ReadRFile(slot.idx, slot.grp, *f).ok)
            state.SkipWithError("read failed");
        const double s = Since(t0);
        heap = double(HeapInUse() - before);
        benchmark::DoNotOptimize(f.get());
        f.reset();
        seconds += s;
        copySeconds += CopySlot(slot, false);
        state.SetIterationTime(s);
    }
    Report(state, slot, seconds, copySeconds);
    state.counters["heap_x"] = heap / double(slot.bytes);
}
BENCHMARK(BM_ReadSlot)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteSlot(benchmark::State &state)
{
    const Slot &slot = SlotOfScale(int(state.range(0)));
    const QString idx = slot.idx + ".w", grp = slot.grp + ".w";
    double seconds = 0, copySeconds = 0, syncedSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!WriteRFile(idx, grp, slot.model).ok)
            state.SkipWithError("write failed");
        const double s = Since(t0);
        seconds += s;
        copySeconds += CopySlot(slot, false);
        syncedSeconds += CopySlot(slot, true);
        state.SetIterationTime(s);
    }
    Report(state, slot, seconds, copySeconds);
    state.counters["x_synced_copy"] = seconds > 0 ? syncedSeconds / seconds : 0;
}
BENCHMARK(BM_WriteSlot)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// The engine's own work without the disk: the slot's bytes into the model and back.
void BM_DecodeSlotInMemory(benchmark::State &state)
{
    const Slot &slot = SlotOfScale(int(state.range(0)));
    const RFileBytes bytes = EncodeRFile(slot.model);
    for (auto _ : state) {
        TRFile f;
        ReadRFileBytes(bytes.idx, bytes.grp, f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(state.iterations() * (bytes.idx.size() + bytes.grp.size()));
}
BENCHMARK(BM_DecodeSlotInMemory)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_EncodeSlotInMemory(benchmark::State &state)
{
    const Slot &slot = SlotOfScale(int(state.range(0)));
    for (auto _ : state) {
        const RFileBytes bytes = EncodeRFile(slot.model);
        benchmark::DoNotOptimize(bytes.grp.constData());
    }
    state.SetBytesProcessed(state.iterations() * slot.bytes);
}
BENCHMARK(BM_EncodeSlotInMemory)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

struct Battles {
    QString war;
    int64_t bytes = 0;
    TWfile file;
};

const Battles &TheBattles()
{
    static const Battles battles = [] {
        Battles b;
        b.file = MakeBattleFile(RecordsFixtureSize(), 1);
        b.war = FixtureLayouts().path() + "/war.sta";
        if (!WriteWFile(b.war, b.file).ok)
            std::abort();
        b.bytes = QFile(b.war).size();
        return b;
    }();
    return battles;
}

void BM_ReadBattleFile(benchmark::State &state)
{
    const Battles &b = TheBattles();
    for (auto _ : state) {
        TWfile f;
        if (!ReadWFile(b.war, f).ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(state.iterations() * b.bytes);
}
BENCHMARK(BM_ReadBattleFile)->Unit(benchmark::kMicrosecond);

void BM_WriteBattleFile(benchmark::State &state)
{
    const Battles &b = TheBattles();
    const QString war = b.war + ".w";
    for (auto _ : state) {
        if (!WriteWFile(war, b.file).ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * b.bytes);
}
BENCHMARK(BM_WriteBattleFile)->Unit(benchmark::kMicrosecond);

void BM_CopyBattleFile(benchmark::State &state)
{
    const Battles &b = TheBattles();
    for (auto _ : state)
        CopyFile(b.war, b.war + ".copy", false);
    state.SetBytesProcessed(state.iterations() * b.bytes);
}
BENCHMARK(BM_CopyBattleFile)->Unit(benchmark::kMicrosecond);

} // namespace
