// Main-map files of any bytes: a layer file read into the 480 x 480 map, and
// an .mmd module read, written again to the same bytes, pasted into the map
// with its building references made absolute and cut out again.
//
// Input: byte 0 picks the layer, the paste place and the layers pasted; the
// rest is the file.
#include "maps/mainmapfile.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Built once: making a map of this size costs far more than a small input.
    // Every input leaves it all zero again, so each starts from the same map.
    static Tmap main = NewMap(MainMapLayers, MainMapSize, MainMapSize);
    const uint8_t pick = data[0];
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));

    DecodeMainMapLayer(bytes, main, pick % MainMapLayers);
    Tmap module;
    if (DecodeMapModule(bytes, MainMapLayers, module)) {
        QByteArray again;
        if (!EncodeMapModule(module, again) || again != bytes.first(again.size()))
            std::abort();
        const int cx = (pick * 7) % (MainMapSize + 40) - 20, cy = (pick * 13) % (MainMapSize + 40) - 20;
        PasteMainModule(main, module, cx, cy, TMainPasteLayers(pick % 4));
        const Tmap cut = CutMainModule(main, cx - module.x + 1, cy - module.y + 1, cx, cy);
        if (!cut.maplayer.empty() && (cut.x > module.x || cut.y > module.y))
            std::abort();
    }
    for (Tmaplayer &layer : main.maplayer)
        for (std::vector<int16_t> &row : layer.pic)
            std::fill(row.begin(), row.end(), int16_t(0));
    return 0;
}
