// RLE8 speed on data of real size: decoding an archive of 10,000 map tiles into
// 8-bit scanlines and into 32-bit pixels, each against memcpy of the same output
// bytes in the same run; encoding 1,000 pictures of 200 x 200 in both modes
// against decoding them again.
#include "pictures/rle8.h"
#include "fixtures/pictures_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tile {
    const uint8_t *data;
    int size, w, h;
};

const std::vector<Tgrppic> &tileArchive()
{
    static const std::vector<Tgrppic> items = picfix::MakeTileArchive(10000);
    return items;
}

std::vector<Tile> tiles(int &maxW, int &maxH, qint64 &pixels)
{
    std::vector<Tile> out;
    maxW = maxH = 0;
    pixels = 0;
    for (const Tgrppic &p : tileArchive()) {
        TRle8Header h;
        if (!ReadRle8Header(Rle8Bytes(p), Rle8Size(p), h))
            continue;
        out.push_back({Rle8Bytes(p), Rle8Size(p), h.width, h.height});
        maxW = std::max(maxW, int(h.width));
        maxH = std::max(maxH, int(h.height));
        pixels += qint64(h.width) * h.height;
    }
    return out;
}

// Each tile is decoded at (0, 0) into one scratch bitmap as wide as the widest
// tile. The baseline copies each tile's w x h output pixels row by row into the
// same place from a buffer that holds every tile already decoded, so that both
// read as many distinct bytes as a real archive has.
template <int Bpp, class Decode> void decodeTiles(benchmark::State &state, Decode &&decode)
{
    int maxW, maxH;
    qint64 pixels;
    const std::vector<Tile> list = tiles(maxW, maxH, pixels);
    const qsizetype stride = qsizetype(maxW) * Bpp;
    std::vector<uint8_t> dst(size_t(stride * maxH), 0), src(size_t(pixels) * Bpp, 7);
    double decodeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Tile &t : list)
            decode(t, dst.data(), stride);
        const auto t1 = Clock::now();
        const uint8_t *from = src.data();
        for (const Tile &t : list)
            for (int y = 0; y < t.h; ++y, from += size_t(t.w) * Bpp)
                std::memcpy(dst.data() + y * stride, from, size_t(t.w) * Bpp);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        decodeSeconds += d;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(d);
    }
    state.counters["tiles"] = double(list.size());
    state.counters["pixels_per_s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = copySeconds > 0 ? decodeSeconds / copySeconds : 0;
}

void BM_DecodeTilesIndexed8(benchmark::State &state)
{
    decodeTiles<1>(state, [](const Tile &t, uint8_t *dst, qsizetype stride) {
        Rle8DrawIndexed(t.data, t.size, dst, stride, t.w, t.h, 0, 0, false);
    });
}
BENCHMARK(BM_DecodeTilesIndexed8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeTilesRgb32(benchmark::State &state)
{
    const TRle8Colours colours = Rle8Rgb32Colours(picfix::FixturePalette().planes());
    decodeTiles<4>(state, [&](const Tile &t, uint8_t *dst, qsizetype stride) {
        Rle8DrawRgb32(t.data, t.size, reinterpret_cast<uint32_t *>(dst), stride, t.w, t.h, 0, 0, false,
                      colours);
    });
}
BENCHMARK(BM_DecodeTilesRgb32)->UseManualTime()->Unit(benchmark::kMillisecond);

// Encoding 1,000 pictures of 200 x 200; the same run decodes the coded pictures
// into 32-bit bitmaps of the same size (the encoder's input) for the ratio.
void BM_Encode200(benchmark::State &state)
{
    const bool transparent = state.range(0) != 0;
    static const std::vector<QImage> pictures = picfix::MakeEncodePictures(1000, 200, 200);
    const TPalette &pal = picfix::FixturePalette();
    const TRle8Colours colours = Rle8Rgb32Colours(pal.planes());
    std::vector<std::vector<uint8_t>> coded(pictures.size(),
                                            std::vector<uint8_t>(size_t(Rle8EncodeBound(200, 200))));
    std::vector<int> sizes(pictures.size());
    QImage target(200, 200, QImage::Format_RGB32);
    double encodeSeconds = 0, decodeSeconds = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < pictures.size(); ++i)
            sizes[i] = Rle8Encode(coded[i].data(), 200, 200, 100, 199, pictures[i], {0, 0, 200, 200},
                                  transparent, transcolor, pal.planes(), pal.count);
        const auto t1 = Clock::now();
        uint32_t *bits = reinterpret_cast<uint32_t *>(target.bits());
        for (size_t i = 0; i < pictures.size(); ++i)
            Rle8DrawRgb32(coded[i].data(), sizes[i], bits, target.bytesPerLine(), 200, 200, 0, 0, false,
                          colours);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(bits);
        const double e = std::chrono::duration<double>(t1 - t0).count();
        encodeSeconds += e;
        decodeSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(e);
    }
    for (int s : sizes)
        bytes += s;
    state.counters["coded_MB"] = double(bytes) / 1e6;
    state.counters["pixels_per_s"] = benchmark::Counter(
        200.0 * 200.0 * double(pictures.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_decode"] = decodeSeconds > 0 ? encodeSeconds / decodeSeconds : 0;
}
BENCHMARK(BM_Encode200)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("transparent")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
