// libFuzzer target for the picture archive reader, every RLE8 decoder and the
// .col loader; the tail of the input also drives an encode -> decode round trip
// that must give the picture back.
//
// Input: byte 0 drawing flags, bytes 1..2 the index length L (little-endian),
// then L index bytes, then the data file.
#include "pictures/rle8.h"
#include "pictures/archive.h"
#include "pictures/palette.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void drawAll(const uint8_t *data, int size, uint8_t flags)
{
    const int x = int(flags & 0x0F) - 6, y = int((flags >> 4) & 0x07) - 3;
    const bool shift = flags & 0x80;
    TPalette pal;
    for (int i = 0; i < 256; ++i)
        pal.r[size_t(i)] = pal.g[size_t(255 - i)] = pal.b[size_t(i)] = uint8_t(i);

    QImage i8(24, 16, QImage::Format_Indexed8);
    i8.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 0, 0)});
    i8.fill(0);
    drawmappic8(data, size, i8, x, y, shift);
    drawgrppic(data, size, i8, x, y, shift, pal.planes());
    for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_BGR888,
                             QImage::Format_RGB888, QImage::Format_Grayscale16}) {
        QImage img(17, 9, f);
        img.fill(Qt::white);
        drawgrppic(data, size, img, x, y, shift, pal.planes());
        drawmappic(data, size, img, x, y, shift);
        drawheadpic(data, size, img);
    }
    for (TPixelFormat pf : {pf8bit, pf24bit, pf32bit, pf16bit}) {
        Tbmpdata bd = NewBmpdata(pf, 13, 11);
        grppictobmpdata(data, size, bd, x, y, shift, pal.planes());
    }
    std::vector<uint8_t> raw(20 * 20);
    Rle8DrawIndexed(data, size, raw.data(), 20, 20, 20, x, y, shift, Rle8CanvasRules);
}

// A picture from the bytes (2 bits a pixel: the key or one of three palette
// colours) must decode back to itself after encoding in either mode.
void roundTrip(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const int w = 1 + data[0] % 255 + (data[0] & 1 ? 150 : 0); // also wider than the fitter's 168
    const int h = 1 + data[1] % 4;
    TPalette pal;
    pal.count = 256;
    for (int i = 0; i < 256; ++i) {
        pal.r[size_t(i)] = uint8_t(i);
        pal.g[size_t(i)] = uint8_t(i * 3);
        pal.b[size_t(i)] = uint8_t(200 - i);
    }
    const uint32_t colours[3] = {PaletteColour(pal.planes(), 5), PaletteColour(pal.planes(), 77),
                                 PaletteColour(pal.planes(), 200)};
    QImage src(w, h, QImage::Format_RGB32);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const size_t bit = size_t(yy * w + xx) * 2;
            const size_t at = 2 + bit / 8;
            const int v = at < size ? (data[at] >> (bit % 8)) & 3 : 0;
            src.setPixel(xx, yy, Rgb32FromTColor(v == 0 ? transcolor : colours[v - 1]));
        }
    for (bool transparent : {true, false}) {
        const QByteArray coded =
            Rle8EncodeBytes(w, h, 0, 0, src, {0, 0, w, h}, transparent, transcolor, pal.planes(), pal.count);
        TRle8Header hd;
        if (!ReadRle8Header(reinterpret_cast<const uint8_t *>(coded.constData()), int(coded.size()), hd))
            std::abort();
        QImage back(hd.width, h, QImage::Format_RGB32);
        back.fill(Rgb32FromTColor(transcolor));
        drawgrppic(reinterpret_cast<const uint8_t *>(coded.constData()), int(coded.size()), back, 0, 0, false,
                   pal.planes());
        QImage want = src.copy(0, 0, hd.width, h);
        if (!transparent) {
            const int k = NearestPaletteIndex(transcolor, pal.planes(), pal.count);
            const uint32_t keyAs = Rgb32FromTColor(PaletteColour(pal.planes(), k));
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < hd.width; ++xx)
                    if (want.pixel(xx, yy) == Rgb32FromTColor(transcolor))
                        want.setPixel(xx, yy, keyAs);
        }
        if (back != want)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const size_t idxLen = std::min<size_t>(size - 3, size_t(data[1]) | (size_t(data[2]) << 8));
    const QByteArrayView idx(reinterpret_cast<const char *>(data + 3), qsizetype(idxLen));
    const QByteArrayView grp(reinterpret_cast<const char *>(data + 3 + idxLen), qsizetype(size - 3 - idxLen));

    const TGrpArchive archive = ReadGrpArchiveBytes(idx, grp);
    size_t drawn = 0;
    for (const Tgrppic &p : archive.items) {
        if (p.size != p.data.size())
            std::abort();
        if (++drawn > 64)
            break;
        drawAll(Rle8Bytes(p), Rle8Size(p), flags);
    }
    // The data file itself as one picture, and as a palette.
    drawAll(reinterpret_cast<const uint8_t *>(grp.data()), int(grp.size()), flags);
    TPalette pal;
    ReadColBytes(grp, pal.r.data(), pal.g.data(), pal.b.data(), flags);
    roundTrip(data + 3 + idxLen, size - 3 - idxLen);
    return 0;
}
