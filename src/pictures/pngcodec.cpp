#include "pictures/pngcodec.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct CtxFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Ancillary chunks are not used; a damaged file must not make the decoder keep much of them.
constexpr size_t ChunkLimit = size_t(64) << 20;

// RGBA bytes as a little-endian word (r | g << 8 | b << 16 | a << 24) and the
// ARGB word (b | g << 8 | r << 16 | a << 24): red and blue change places.
inline uint32_t SwapRedBlue(uint32_t v)
{
    return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

// 16-bit samples are rare in game pictures; Qt's reader rounds them to 8 bits,
// so such files go through it to keep its pixels exactly.
bool DecodeThroughQt(QByteArrayView png, TPngPixels &out)
{
    QImage image = QImage::fromData(png, "PNG");
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return false;
    if (image.format() != QImage::Format_ARGB32)
        image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    out.width = image.width();
    out.height = image.height();
    out.argb.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.argb.data() + size_t(y) * size_t(out.width), image.constScanLine(y),
                    size_t(out.width) * 4);
    return true;
}

} // namespace

namespace {

// Decodes into pixels (words or bytes, 4 bytes a pixel); 0 x 0 when the bytes cannot be read.
template <class Pixels> bool Decode(QByteArrayView png, Pixels &pixels, int &width, int &height)
{
    width = height = 0;
    if (png.size() < 8)
        return false;
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        return false;
    // As libpng does by default: a damaged critical chunk is an error, a damaged ancillary one is dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), ChunkLimit, ChunkLimit);
    if (spng_set_png_buffer(ctx.get(), png.data(), size_t(png.size())) != 0)
        return false;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0)
        return false;
    if (ihdr.width < 1 || ihdr.height < 1 || int64_t(ihdr.width) * int64_t(ihdr.height) > PngMaxPixels)
        return false;
    // Deflate makes at most 1032 bytes of one, so a file too short to hold its
    // rows is refused before anything the size of the picture is allocated.
    const int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                         : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR     ? 3
                         : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                             : 1;
    const int64_t rowBytes = (int64_t(ihdr.width) * channels * std::max<int>(ihdr.bit_depth, 1) + 7) / 8 + 1;
    if (rowBytes * int64_t(ihdr.height) > 1032 * int64_t(png.size()) + (int64_t(1) << 16))
        return false;
    const size_t count = size_t(ihdr.width) * size_t(ihdr.height);
    if (ihdr.bit_depth == 16) {
        TPngPixels qt;
        if (!DecodeThroughQt(png, qt))
            return false;
        pixels.resize(count * 4 / sizeof(pixels[0]));
        std::memcpy(pixels.data(), qt.argb.data(), count * 4);
        width = qt.width;
        height = qt.height;
        return true;
    }
    size_t bytes = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0 || bytes != count * 4)
        return false;
    pixels.resize(count * 4 / sizeof(pixels[0]));
    // A file of 8-bit RGBA samples needs no conversion: its own format is the one wanted.
    const int format = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    if (spng_decode_image(ctx.get(), pixels.data(), bytes, format, SPNG_DECODE_TRNS) != 0)
        return false;
    auto *words = reinterpret_cast<uint32_t *>(pixels.data());
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        // Qt reads grey pictures through a colour table whose transparent grey is
        // transparent black; only that grey has alpha 0.
        for (size_t i = 0; i < count; ++i)
            words[i] = words[i] >> 24 ? SwapRedBlue(words[i]) : 0;
    } else {
        for (size_t i = 0; i < count; ++i)
            words[i] = SwapRedBlue(words[i]);
    }
    width = int(ihdr.width);
    height = int(ihdr.height);
    return true;
}

} // namespace

bool DecodePngPixels(QByteArrayView png, TPngPixels &out)
{
    if (Decode(png, out.argb, out.width, out.height))
        return true;
    out = TPngPixels();
    return false;
}

bool DecodePngBgra(QByteArrayView png, std::vector<uint8_t> &bgra, int &width, int &height)
{
    if (Decode(png, bgra, width, height))
        return true;
    bgra.clear();
    return false;
}

QImage DecodePngImage(QByteArrayView png)
{
    TPngPixels pixels;
    if (!DecodePngPixels(png, pixels))
        return QImage();
    QImage image(pixels.width, pixels.height, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.argb.data() + size_t(y) * size_t(pixels.width),
                    size_t(pixels.width) * 4);
    return image;
}

QByteArray EncodePngArgb32(const uint32_t *pixels, int width, int height, qsizetype bytesPerLine)
{
    if (!pixels || width < 1 || height < 1 || int64_t(width) * int64_t(height) > PngMaxPixels ||
        bytesPerLine < qsizetype(width) * 4)
        return QByteArray();
    std::vector<uint32_t> rgba(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uchar *>(pixels) +
                                                             qsizetype(y) * bytesPerLine);
        uint32_t *to = rgba.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            to[x] = SwapRedBlue(row[x]);
    }
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        return QByteArray();
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(width);
    ihdr.height = uint32_t(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
        spng_encode_image(ctx.get(), rgba.data(), rgba.size() * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        return QByteArray();
    size_t size = 0;
    int error = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    if (!buffer || error != 0) {
        std::free(buffer);
        return QByteArray();
    }
    QByteArray out(static_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

QByteArray EncodePngImage(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    const QImage argb =
        image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    return EncodePngArgb32(reinterpret_cast<const uint32_t *>(argb.constBits()), argb.width(), argb.height(),
                           argb.bytesPerLine());
}
