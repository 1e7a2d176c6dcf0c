// PNG files of any bytes through the codec of the decode cache and the
// exports: decoded as pixels and as the cache's frame, the same bytes;
// a picture that decodes is encoded again and must decode to the same pixels.
#include "pictures/imzfile.h"
#include "pictures/pngcodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    TPngPixels pixels;
    const bool read = DecodePngPixels(bytes, pixels);
    if (read != !pixels.empty() || pixels.argb.size() != size_t(pixels.width) * size_t(pixels.height))
        std::abort();

    TPNGbuf frame;
    const QByteArray file = bytes.toByteArray();
    if (DecodeImzFrame(file, frame) != read)
        std::abort();
    if (read) {
        if (frame.width != pixels.width || frame.height != pixels.height ||
            frame.data.size() != pixels.argb.size() * 4 ||
            std::memcmp(frame.data.data(), pixels.argb.data(), frame.data.size()) != 0)
            std::abort();
        const QByteArray again =
            EncodePngArgb32(pixels.argb.data(), pixels.width, pixels.height, qsizetype(pixels.width) * 4);
        TPngPixels back;
        if (!DecodePngPixels(again, back) || back.argb != pixels.argb)
            std::abort();
    }
    return 0;
}
