// Palette files of any bytes: the .col reader of the picture windows and the
// game palette loader of the configuration. A palette read is written again
// and reads back to itself, and colours are looked up in it.
//
// Input: byte 0 says how many entries the .col reader takes; the rest is the file.
#include "pictures/palette.h"
#include "core/config.h"
#include "pictures/rle8.h"

#include "fuzzfiles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int entries = std::min(256, int(data[0]) * 2);
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));

    TPalette pal;
    pal.count = ReadColBytes(bytes, pal.r.data(), pal.g.data(), pal.b.data(), entries);
    if (pal.count < 0 || pal.count > entries || 3 * qsizetype(pal.count) > bytes.size())
        std::abort();
    TPalette back;
    back.count =
        ReadColBytes(ColBytes(pal, pal.count), back.r.data(), back.g.data(), back.b.data(), pal.count);
    if (back.count != pal.count)
        std::abort();
    for (int i = 0; i < pal.count; ++i)
        if (back.r[size_t(i)] != pal.r[size_t(i)] || back.g[size_t(i)] != pal.g[size_t(i)] ||
            back.b[size_t(i)] != pal.b[size_t(i)])
            std::abort();
    for (qsizetype at = 0; at + 3 <= std::min<qsizetype>(bytes.size(), 48); at += 3) {
        const uint32_t colour = uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                uint32_t(uint8_t(bytes[at + 2])) << 16;
        const int nearest = NearestPaletteIndex(colour, pal.planes(), pal.count);
        if (pal.count > 0 && (nearest < 0 || nearest >= pal.count))
            std::abort();
    }

    const PaletteData game =
        ReadPaletteFile(WriteScratchFile(QStringLiteral("game.col"), bytes.toByteArray()));
    if (!game.opened || game.entries != int(std::min<qsizetype>(256, bytes.size() / 3)))
        std::abort();
    return 0;
}
