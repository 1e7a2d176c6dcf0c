// Reading and writing the five 480 x 480 main-map layer files, in memory and
// through files, and a slot of scenes.
#include "fixtures/mapfiles_fixture.h"
#include "fixtures/maps_fixture.h"
#include "maps/mainmapfile.h"
#include "maps/scenefile.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// Builds the one-map set inside a function-local static, so the lambda runs on the first call and
// later calls return the same const object. The benchmarks here that need a main map share it and
// must not change it. num is set by hand and has to match the one entry pushed into map.
const Tmapstruct &mainMap()
{
    static const Tmapstruct m = [] {
        Tmapstruct s;
        s.num = 1;
        s.map.push_back(mapfix::MakeMainMap(mapfix::TileCounts{}));
        return s;
    }();
    return m;
}

void BM_EncodeMainMapLayers(benchmark::State &state)
{
    const Tmap &map = mainMap().map[0];
    for (auto _ : state) {
        for (int l = 0; l < MainMapLayers; ++l) {
            // A new array for each layer: AppendMapLayer adds to what it is given, so one array
            // kept across the loop would grow with every pass. Its allocation is part of the
            // measured time.
            QByteArray bytes;
            AppendMapLayer(map, l, bytes);
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * MainMapLayers * MainMapLayerBytes);
}
BENCHMARK(BM_EncodeMainMapLayers)->Unit(benchmark::kMillisecond);

void BM_DecodeMainMapLayers(benchmark::State &state)
{
    const Tmap &map = mainMap().map[0];
    // Encoded before the timed loop, so only decoding is measured; files[l] holds layer l.
    std::vector<QByteArray> files;
    for (int l = 0; l < MainMapLayers; ++l) {
        files.emplace_back();
        AppendMapLayer(map, l, files.back());
    }
    for (auto _ : state) {
        // The target map is made anew in each iteration, so its allocation counts towards the
        // decoding time.
        Tmap m = NewMap(MainMapLayers, MainMapSize, MainMapSize);
        for (int l = 0; l < MainMapLayers; ++l)
            DecodeMainMapLayer(files[size_t(l)], m, l);
        benchmark::DoNotOptimize(m.maplayer.data());
    }
    state.SetBytesProcessed(state.iterations() * MainMapLayers * MainMapLayerBytes);
}
BENCHMARK(BM_DecodeMainMapLayers)->Unit(benchmark::kMillisecond);

// The index in the array is the layer number, giving layer0.002 to layer4.002. The paths are valid
// only while dir lives, as QTemporaryDir removes the folder when destroyed.
std::array<QString, 5> layerPaths(const QTemporaryDir &dir)
{
    std::array<QString, 5> paths;
    for (int l = 0; l < 5; ++l)
        paths[size_t(l)] = dir.filePath(QStringLiteral("layer%1.002").arg(l));
    return paths;
}

void BM_WriteMainMapFiles(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto paths = layerPaths(dir);
    for (auto _ : state) {
        const SaveResult r = WriteMainMapLayers(paths, mainMap());
        if (!r)
            state.SkipWithError(r.error.toLocal8Bit().constData());
    }
    state.SetBytesProcessed(state.iterations() * MainMapLayers * MainMapLayerBytes);
}
BENCHMARK(BM_WriteMainMapFiles)->Unit(benchmark::kMillisecond);

void BM_ReadMainMapFiles(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto paths = layerPaths(dir);
    // Written once, before timing starts; the loop then reads the same five files again and again.
    if (!WriteMainMapLayers(paths, mainMap())) {
        state.SkipWithError("cannot write the layer files");
        return;
    }
    for (auto _ : state) {
        Tmapstruct m;
        if (ReadMainMapLayers(paths, m) != 1)
            state.SkipWithError("cannot read the layer files");
        benchmark::DoNotOptimize(m.map.data());
    }
    state.SetBytesProcessed(state.iterations() * MainMapLayers * MainMapLayerBytes);
}
BENCHMARK(BM_ReadMainMapFiles)->Unit(benchmark::kMillisecond);

// A slot of 100 scenes (4.9 MB of maps, 440 KB of events) both ways.
void BM_SceneSlotRoundTrip(benchmark::State &state)
{
    QTemporaryDir dir;
    const TSceneSlotFiles files{dir.filePath("s.idx"), dir.filePath("s.grp"), dir.filePath("d.idx"),
                                dir.filePath("d.grp")};
    Tmapstruct scenes;
    TDfile events;
    for (int s = 0; s < 100; ++s) {
        scenes.map.push_back(mapfilesfix::MakeScene(120, 80, 60, uint32_t(s + 1)));
        // The events are made from the scene just pushed, hence back(), and both get the same
        // number, 1 to 100.
        events.mapevent.push_back(
            mapfilesfix::MakeSceneEvents(scenes.map.back(), 80, 120, 60, uint32_t(s + 1)));
    }
    // Both counts are set by hand and must equal the loop's 100 entries.
    scenes.num = events.mapnum = 100;
    for (auto _ : state) {
        if (!WriteSceneSlot(files, scenes, events))
            state.SkipWithError("cannot write the slot");
        Tmapstruct back;
        TDfile backEvents;
        // The events come before the scenes here, the reverse of WriteSceneSlot.
        if (ReadSceneSlot(files, backEvents, back) != 1)
            state.SkipWithError("cannot read the slot");
        benchmark::DoNotOptimize(back.map.data());
    }
}
BENCHMARK(BM_SceneSlotRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
