// Battle-map pairs, module files, scene data and main-map layers of any bytes:
// read, and what was read encoded again, with no crash and no read out of bounds.
#include "maps/mainmapfile.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says where the index ends and the data begins.
    const size_t split = std::min<size_t>(size - 1, size_t(data[0]) * 4);
    const QByteArray all(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray idx = all.first(qsizetype(split));
    const QByteArray grp = all.sliced(qsizetype(split));

    Tmapstruct maps;
    QByteArray a, b;
    if (DecodeWarMaps(idx, grp, maps))
        EncodeWarMaps(maps, a, b);
    for (int layers : {2, 5, 6}) {
        Tmap block;
        if (DecodeMapModule(all, layers, block))
            EncodeMapModule(block, a);
    }
    Tmap shortBlock;
    if (DecodeMapModule(all, 2, shortBlock, nullptr, TShortModule::ZeroFill))
        EncodeMapModule(shortBlock, a);
    const Tmapstruct scenes = DecodeSceneMaps(all);
    const TDfile events = DecodeSceneEvents(all);
    EncodeSceneMaps(scenes, a, b);
    EncodeSceneEvents(events, a, b);
    // Built once: making a map of this size costs far more than a small input.
    // The layer is zeroed again after each input, so each starts from the same map.
    static Tmap main = NewMap(MainMapLayers, MainMapSize, MainMapSize);
    const int layer = int(data[0] % MainMapLayers);
    DecodeMainMapLayer(all, main, layer);
    for (std::vector<int16_t> &row : main.maplayer[size_t(layer)].pic)
        std::fill(row.begin(), row.end(), int16_t(0));
    return 0;
}
