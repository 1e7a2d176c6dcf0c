// Decoding, labelling and encoding every event of an event file of 3,000 events
// (20 to 200 instructions each, over the demo instruction table), as the text
// export and the editor's rebuilds do.
#include "events/eventfile.h"
#include "events/eventmodel.h"
#include "fixtures/events_fixture.h"

#include <benchmark/benchmark.h>

namespace {

const TKDEFini &Table()
{
    static const TKDEFini t = DemoKdefTable();
    return t;
}

const std::vector<TEventData> &File()
{
    // Generated over the same Table() that the benchmarks decode with, so events and instruction
    // table belong together.
    static const std::vector<TEventData> events = MakeEventList(3000, 42, Table());
    return events;
}

// Walks the whole list, so it is called after the timing loop.
int64_t FileBytes()
{
    int64_t n = 0;
    for (const TEventData &e : File())
        n += e.datalen;
    return n;
}

void BM_DecodeLabelEncodeAll(benchmark::State &state)
{
    const auto &events = File();
    // Declared outside the loop and reused for all events: each event goes from its data into ori,
    // through calevent into now, and from there into out.
    Tevent ori, now;
    TEventData out;
    for (auto _ : state) {
        for (const TEventData &e : events) {
            DataToEvent(ori, e, Table());
            benchmark::DoNotOptimize(calevent(ori, now, Table()));
            EventToData(out, now, Table());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(events.size()));
    state.SetBytesProcessed(state.iterations() * FileBytes());
}
BENCHMARK(BM_DecodeLabelEncodeAll)->Unit(benchmark::kMillisecond);

// Decoding alone; the gap to BM_DecodeLabelEncodeAll is the share of labelling and encoding.
void BM_DecodeAll(benchmark::State &state)
{
    Tevent ori;
    for (auto _ : state)
        for (const TEventData &e : File())
            DataToEvent(ori, e, Table());
    state.SetItemsProcessed(state.iterations() * int64_t(File().size()));
}
BENCHMARK(BM_DecodeAll)->Unit(benchmark::kMillisecond);

void BM_ParseAndWritePairBytes(benchmark::State &state)
{
    QByteArray idx, grp;
    // The loop needs a first pair to parse. After that each iteration parses the bytes the one
    // before wrote, and grp.size() counts the grp without the idx.
    EventPairBytes(File(), idx, grp);
    std::vector<TEventData> events;
    QString error;
    for (auto _ : state) {
        ParseEventPair(idx, grp, events, error);
        EventPairBytes(events, idx, grp);
    }
    state.SetBytesProcessed(state.iterations() * grp.size());
}
BENCHMARK(BM_ParseAndWritePairBytes)->Unit(benchmark::kMillisecond);

} // namespace
