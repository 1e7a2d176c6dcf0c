// The battle-data editor's preview after a battle switch, on data of real
// size: a 64 x 64 battle map over 600 tiles (ground diamonds and buildings up
// to 216 x 240 with half-transparent shadows), each tile source read back from
// the files the fixture wrote through the window's own loader.
//
// * WarPreviewSwitch/mode: the map drawn at tile scale 1 into the 2304 x 1152
//   map bitmap from the decode cache, stretched into the 384 x 384 thumbnail
//   (scale 3), and 26 friendly and 20 enemy markers drawn on a clean copy.
// * WarPreviewPerCallDecode: the same picture with every tile's PNG decoded
//   where it is drawn (the path without the decode cache), for comparison.
// * WarPreviewMarkers: a click or a row choice: only the markers on the clean copy.
// The counter of25ms is the time of one as a fraction of the 25 ms live-view tick.
#include "fixtures/maps_fixture.h"

#include "maps/tilesource.h"
#include "maps/warpreview.h"
#include "pictures/archive.h"
#include "pictures/imzformat.h"
#include "pictures/pngcodec.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const mapfix::TileCounts Counts{300, 200, 100};

struct Data {
    QTemporaryDir dir;
    TMapTileSource sources[3]; // by TMapEditMode
    Timz undecoded;
    Tmapstruct maps;
    TWarUnits units;
    bool ok = false;

    Data()
    {
        const QString folder = dir.path() + '/';
        const std::vector<mapfix::Tile> tiles = mapfix::MakeTiles(Counts);
        undecoded = mapfix::MakeContainer(tiles);
        TTileSourceFiles files;
        QString error;
        if (!mapfix::WriteTileSourceFiles(folder, "w", tiles, undecoded, files, error)) {
            std::fprintf(stderr, "cannot write the battle tiles: %s\n", qPrintable(error));
            return;
        }
        files.missingArchiveIsEmpty = true;
        for (TMapEditMode mode : {RLEMode, IMZMode, PNGMode})
            if (!sources[mode].Load(mode, files, nullptr, mapfix::Palette().planes())) {
                std::fprintf(stderr, "cannot read the battle tiles back\n");
                return;
            }
        for (uint32_t i = 0; i < 2; ++i)
            maps.map.push_back(mapfix::MakeBattleMap(Counts, i + 1));
        maps.num = 2;
        for (int i = 0; i < 26; ++i)
            units.friends.push_back({i, 5 + i, 20 + i % 7});
        for (int i = 0; i < 20; ++i)
            units.enemies.push_back({i, 40 + i % 9, 10 + i});
        ok = true;
    }
};

Data &data()
{
    static Data d;
    return d;
}

void Of25ms(benchmark::State &state)
{
    state.counters["of25ms"] = benchmark::Counter(double(state.iterations()) * 0.025,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WarPreviewSwitch(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    const TMapEditMode mode = TMapEditMode(state.range(0));
    TWarPreview preview;
    preview.Setup(mode, 3, mapfix::Palette().planes());
    const TWarSelection selected{true, WarFriendSide, 3};
    int battle = 0;
    for (auto _ : state) {
        preview.DrawMap(d.maps, battle++ & 1, d.sources[mode].tiles());
        preview.Stretch();
        preview.Mark(d.units, selected);
        benchmark::DoNotOptimize(preview.image().constBits());
        benchmark::ClobberMemory();
    }
    Of25ms(state);
}

void BM_WarPreviewPerCallDecode(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    QImage bitmap(WarMapBitmapSize, QImage::Format_RGB32);
    TWarPreview preview;
    preview.Setup(IMZMode, 3, mapfix::Palette().planes());
    QImage clean(384, 384, QImage::Format_RGB32), image;
    const TWarSelection selected{true, WarFriendSide, 3};
    const TTileMetrics m{1};
    const QPoint origin = EditorViewOrigin(bitmap.width(), bitmap.height(), m);
    int battle = 0;
    for (auto _ : state) {
        const Tmap &map = d.maps.map[size_t(battle++ & 1)];
        bitmap.fill(Qt::black);
        QPainter painter(&bitmap);
        ForEachShellCell(map.x, map.y, [&](int x, int y) {
            const QPoint a = CellAnchor(origin.x(), origin.y(), x, y, m);
            for (int k = 0; k < map.layernum; ++k) {
                const int p = map.maplayer[size_t(k)].pic[size_t(y)][size_t(x)] / 2;
                if ((k > 0 && p <= 0) || p < 0 || p >= d.undecoded.PNGnum)
                    continue;
                const TimzPng &pic = d.undecoded.imzPNG[size_t(p)];
                if (pic.framedata.empty())
                    continue;
                const QImage tile = DecodePngImage(pic.framedata[0].data);
                painter.drawImage(a.x() - pic.x, a.y() - pic.y, tile);
            }
            return true;
        });
        painter.end();
        StretchWarMap(bitmap, clean);
        DrawWarMarkers(image, clean, d.units, selected, 3);
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    Of25ms(state);
}

void BM_WarPreviewMarkers(benchmark::State &state)
{
    Data &d = data();
    if (!d.ok) {
        state.SkipWithError("no data set");
        return;
    }
    TWarPreview preview;
    preview.Setup(IMZMode, 3, mapfix::Palette().planes());
    preview.DrawMap(d.maps, 0, d.sources[IMZMode].tiles());
    preview.Stretch();
    int i = 0;
    for (auto _ : state) {
        preview.Mark(d.units, {true, WarEnemySide, i++ % 20});
        benchmark::DoNotOptimize(preview.image().constBits());
        benchmark::ClobberMemory();
    }
    Of25ms(state);
}

} // namespace

BENCHMARK(BM_WarPreviewSwitch)
    ->Arg(RLEMode)
    ->Arg(IMZMode)
    ->Arg(PNGMode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WarPreviewPerCallDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarPreviewMarkers)->Unit(benchmark::kMicrosecond)->UseRealTime();
