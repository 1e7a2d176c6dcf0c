#include "pictures/pngcodec.h"

#include <png.h>
#include <spng.h>

#include <csetjmp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct CtxFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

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

// The file's bytes as libpng reads them; a read past their end is an error.
struct MemoryInput {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length)
{
    auto *in = static_cast<MemoryInput *>(png_get_io_ptr(png));
    if (length > in->size - in->pos)
        png_error(png, "unexpected end of file");
    std::memcpy(out, in->data + in->pos, length);
    in->pos += length;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// What the header says, read before the pixels are decoded.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
};

// Reads the header and sets the transforms that turn any 8-bit (or smaller)
// sample form into blue, green, red, alpha bytes. Returns false on an error; no
// object with a destructor lives in this frame, so libpng may jump out of it.
bool ReadHeader(png_structp png, png_infop info, PngHeader &h)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &h.width, &h.height, &h.bitDepth, &h.colorType, &interlace, nullptr, nullptr);
    return true;
}

bool SetTransforms(png_structp png, png_infop info, const PngHeader &h, int &passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (h.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (h.colorType == PNG_COLOR_TYPE_GRAY && h.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns)
        png_set_tRNS_to_alpha(png);
    if (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(h.colorType & PNG_COLOR_MASK_ALPHA) && !trns)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(h.width) * 4;
}

// Every pass over every row into the picture (the passes of an interlaced file
// fill in the pixels they carry), then the chunks after the pixels.
bool ReadRows(png_structp png, uint8_t *pixels, const PngHeader &h, int passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const size_t stride = size_t(h.width) * 4;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h.height; ++y)
            png_read_row(png, pixels + size_t(y) * stride, nullptr);
    png_read_end(png, nullptr);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;
};

// Decodes into pixels (words or bytes, 4 bytes a pixel); 0 x 0 when the bytes cannot be read.
template <class Pixels> bool Decode(QByteArrayView png, Pixels &pixels, int &width, int &height)
{
    width = height = 0;
    if (png.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0)
        return false;
    PngReader reader;
    if (!reader.info)
        return false;
    MemoryInput input{reinterpret_cast<const uint8_t *>(png.data()), size_t(png.size()), 0};
    // libpng's own limits stay: a damaged critical chunk is an error, a damaged
    // ancillary one is dropped, and ancillary chunks are kept only up to a few
    // megabytes, as in Qt's reader.
    png_set_read_fn(reader.png, &input, ReadFromMemory);
    PngHeader h;
    if (!ReadHeader(reader.png, reader.info, h))
        return false;
    if (h.width < 1 || h.height < 1 || int64_t(h.width) * int64_t(h.height) > PngMaxPixels)
        return false;
    // Deflate makes at most 1032 bytes of one, so a file too short to hold its
    // rows is refused before anything the size of the picture is allocated.
    const int channels = h.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : h.colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    const int64_t rowBytes = (int64_t(h.width) * channels * std::max(h.bitDepth, 1) + 7) / 8 + 1;
    if (rowBytes * int64_t(h.height) > 1032 * int64_t(png.size()) + (int64_t(1) << 16))
        return false;
    const size_t count = size_t(h.width) * size_t(h.height);
    if (h.bitDepth == 16) {
        TPngPixels qt;
        if (!DecodeThroughQt(png, qt))
            return false;
        pixels.resize(count * 4 / sizeof(pixels[0]));
        std::memcpy(pixels.data(), qt.argb.data(), count * 4);
        width = qt.width;
        height = qt.height;
        return true;
    }
    int passes = 1;
    if (!SetTransforms(reader.png, reader.info, h, passes))
        return false;
    pixels.resize(count * 4 / sizeof(pixels[0]));
    if (!ReadRows(reader.png, reinterpret_cast<uint8_t *>(pixels.data()), h, passes))
        return false;
    if (h.colorType == PNG_COLOR_TYPE_GRAY) {
        // Qt reads grey pictures through a colour table whose transparent grey is
        // transparent black; only that grey has alpha 0.
        auto *words = reinterpret_cast<uint32_t *>(pixels.data());
        for (size_t i = 0; i < count; ++i)
            if ((words[i] >> 24) == 0)
                words[i] = 0;
    }
    width = int(h.width);
    height = int(h.height);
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

bool PngClaimsPastMaxPixels(QByteArrayView png, QSize &claimed)
{
    // The signature, then the IHDR chunk's length and type, its width and height.
    if (png.size() < 24 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    const auto be32 = [&](int at) {
        const auto *p = reinterpret_cast<const uint8_t *>(png.data() + at);
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    const uint32_t width = be32(16), height = be32(20);
    // A side past what PNG allows is damage, not size.
    if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        int64_t(width) * int64_t(height) <= PngMaxPixels)
        return false;
    claimed = QSize(int(width), int(height));
    return true;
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
