// PNG decoding and encoding for work that runs on many threads at once (the
// IMZ decode cache, the archive export, the map exports). Each call keeps its
// own state and takes no lock shared between threads. Decoding is libpng's,
// read straight into blue, green, red, alpha rows (measured faster than
// libspng and than Qt's reader, which shares one handler lock); encoding is
// libspng's. Decoded pixels are the ones Qt's reader gives for the same file,
// as 32-bit ARGB words (non-premultiplied; blue, green, red, alpha in memory).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

// A picture of more pixels than this is refused as damaged, as Qt's reader
// refuses images beyond its allocation limit.
constexpr int64_t PngMaxPixels = int64_t(1) << 25;

// One decoded picture: width x height ARGB32 words, row after row.
struct TPngPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Decodes a PNG file's bytes; false (and an empty result) when they are no PNG
// that can be read.
bool DecodePngPixels(QByteArrayView png, TPngPixels &out);
// The same into bytes, blue, green, red and alpha of each pixel (the storage of the
// vector is reused); 0 x 0 and no bytes when they cannot be read.
bool DecodePngBgra(QByteArrayView png, std::vector<uint8_t> &bgra, int &width, int &height);
// The same as a Format_ARGB32 image; null when the bytes cannot be read.
QImage DecodePngImage(QByteArrayView png);
// True, with the width and height in `claimed`, when the bytes are a PNG file
// whose header claims more than PngMaxPixels pixels: the decoders above refuse
// it for its size, which is told from the header alone, without decoding.
bool PngClaimsPastMaxPixels(QByteArrayView png, QSize &claimed);

// Encodes width x height ARGB32 words (rows bytesPerLine apart) as a PNG file
// with an alpha channel; empty when it cannot be encoded.
QByteArray EncodePngArgb32(const uint32_t *pixels, int width, int height, qsizetype bytesPerLine);
// An image of any format, taken as ARGB32 (non-premultiplied).
QByteArray EncodePngImage(const QImage &image);
