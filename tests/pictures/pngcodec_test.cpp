// The PNG codec against Qt's reader: the same pixels for every colour type and
// bit depth, transparency chunks and interlacing, and for the IMZ fixture's
// frames; files that Qt refuses are refused; encoded pictures decode back to
// their pixels.
#include "pictures/pngcodec.h"

#include "fixtures/imz_fixture.h"
#include "fixtures/maps_fixture.h"
#include "fixtures/pictures_fixture.h"

#include <QBuffer>
#include <QtEndian>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <spng.h>

#include <cstdlib>

namespace {

// The expected side of the comparisons. A file Qt refuses stays a null image, so one comparison
// covers refusal as well as pixels. A file it reads becomes ARGB32, because QImage's equality also
// compares the formats, and Qt picks a different one for each kind of PNG.
QImage QtDecoded(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

// A failed write is reported without ending the test, so the caller then goes on with whatever
// bytes reached the buffer.
QByteArray QtEncoded(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image));
    return png;
}

// Samples of any PNG colour type, written as they stand (rows packed as the format says).
struct RawPng {
    uint8_t colorType = 0;
    // Bits of one sample, not of a whole pixel: an RGBA pixel at depth 8 takes 32 bits.
    uint8_t bitDepth = 8;
    bool interlaced = false;
    int width = 0, height = 0;
    // Rows from top to bottom, each rounded up to whole bytes. The length has to agree with the
    // size, colour type and depth above, or the encoder refuses the samples.
    QByteArray samples;
    std::vector<spng_plte_entry> palette;
    spng_trns trns{};
    // A zeroed trns is also a valid one (grey 0 or black is transparent), so a flag has to say
    // whether the chunk is written.
    bool hasTrns = false;
};

// Writes the samples through libspng without converting them. Any failure gives an empty array,
// which the caller must test for.
QByteArray Encode(const RawPng &raw)
{
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Selects the library's own memory as the output; spng_get_png_buffer below has nothing to
    // hand out otherwise.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(raw.width);
    ihdr.height = uint32_t(raw.height);
    ihdr.bit_depth = raw.bitDepth;
    ihdr.color_type = raw.colorType;
    ihdr.interlace_method = raw.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    // The header goes in first and the palette before the transparency: what a tRNS chunk means
    // depends on the colour type, and for an indexed picture it holds the alphas of palette
    // entries.
    spng_set_ihdr(ctx, &ihdr);
    if (!raw.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = uint32_t(raw.palette.size());
        // plte.entries is a fixed array of 256, so the palette must not be longer than that.
        std::copy(raw.palette.begin(), raw.palette.end(), plte.entries);
        spng_set_plte(ctx, &plte);
    }
    if (raw.hasTrns) {
        spng_trns trns = raw.trns;
        spng_set_trns(ctx, &trns);
    }
    QByteArray out;
    if (spng_encode_image(ctx, raw.samples.constData(), size_t(raw.samples.size()), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) == 0) {
        size_t size = 0;
        int error = 0;
        void *buffer = spng_get_png_buffer(ctx, &size, &error);
        if (buffer && !error)
            out = QByteArray(static_cast<const char *>(buffer), qsizetype(size));
        // The finished buffer belongs to the caller and comes from malloc. The bytes were copied
        // into out above, so it can go now.
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return out;
}

// Bytes that cover every value of a sample of that many bits (and change along rows and columns).
QByteArray Samples(int width, int height, int channels, int bits)
{
    // Rounds the bits of a row up to bytes: 13 grey pixels of 4 bits are 52 bits, (52 + 7) / 8 = 7
    // bytes.
    const int rowBytes = (width * channels * bits + 7) / 8;
    QByteArray b(rowBytes * height, '\0');
    // The row number is mixed in so that rows differ by more than their place in the sequence.
    // With 7 bytes a row, byte 7 is (7 * 37 + 1 * 11) & 0xFF = 270 & 0xFF = 14.
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 37 + (i / rowBytes) * 11) & 0xFF);
    return b;
}

// The channel count must be the one the colour type implies. The width of 13 leaves the last byte
// of a row partly used at depths 1, 2 and 4, and 13 x 7 is large enough that each of the seven
// interlace passes has pixels.
RawPng Raw(uint8_t colorType, uint8_t bitDepth, int channels)
{
    RawPng r;
    r.colorType = colorType;
    r.bitDepth = bitDepth;
    r.width = 13;
    r.height = 7;
    r.samples = Samples(r.width, r.height, channels, bitDepth);
    return r;
}

// An indexed picture with the given number of palette entries, at most 2^bitDepth, of which the
// first `transparent` get an alpha.
RawPng Paletted(uint8_t bitDepth, int entries, int transparent)
{
    RawPng r = Raw(SPNG_COLOR_TYPE_INDEXED, bitDepth, 1);
    // Green falls by 7 per entry modulo 256. As 7 is odd, no two of up to 256 entries share a
    // green value, so a wrongly read index shows as a wrong colour.
    for (int i = 0; i < entries; ++i)
        r.palette.push_back({uint8_t(i * 40), uint8_t(255 - i * 7), uint8_t(i * i), 0});
    // Indices past the palette would make the file invalid: keep them inside it.
    for (char &c : r.samples) {
        uint8_t v = 0;
        // Each sample in the byte is cut out, reduced modulo the entry count and put back in its
        // place. At depth 4 with 11 entries 0xD5 becomes 0x25: the low 5 stays and the high 13
        // turns into 2.
        for (int shift = 0; shift < 8; shift += bitDepth)
            v |= uint8_t(((uint8_t(c) >> shift) & ((1 << bitDepth) - 1)) % entries) << shift;
        c = char(v);
    }
    if (transparent > 0) {
        r.hasTrns = true;
        r.trns.n_type3_entries = uint32_t(transparent);
        // Entry 0 is fully transparent and the next ones get 60, 120 and so on, wrapping at 256.
        // Entries beyond these have no alpha in the file and count as opaque.
        for (int i = 0; i < transparent; ++i)
            r.trns.type3_alpha[i] = uint8_t(i * 60);
    }
    return r;
}

// The check sum PNG puts after each chunk, computed bit by bit, here so that chunks can be built
// and altered by hand.
uint32_t Crc32(QByteArrayView bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= uint8_t(ch);
        // 0 - (c & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

} // namespace

TEST(PngCodec, EveryColourTypeDecodesToQtsPixels)
{
    std::vector<std::pair<const char *, RawPng>> cases;
    for (uint8_t bits : {1, 2, 4, 8, 16})
        cases.push_back({"grey", Raw(SPNG_COLOR_TYPE_GRAYSCALE, bits, 1)});
    cases.push_back({"grey 8 + transparent grey", Raw(SPNG_COLOR_TYPE_GRAYSCALE, 8, 1)});
    cases.back().second.hasTrns = true;
    // Sample 3 is 3 * 37 = 111, so at least pixel 3 of the first row is transparent.
    cases.back().second.trns.gray = cases.back().second.samples[3];
    cases.push_back({"grey 4 + transparent grey", Raw(SPNG_COLOR_TYPE_GRAYSCALE, 4, 1)});
    cases.back().second.hasTrns = true;
    // Given in the picture's own range of 0 to 15, not scaled to 8 bits. Byte 1 of the samples is
    // 37 = 0x25, so pixel 3 has this grey.
    cases.back().second.trns.gray = 5;
    cases.push_back({"grey + alpha 8", Raw(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2)});
    cases.push_back({"grey + alpha 16", Raw(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, 2)});
    cases.push_back({"rgb 8", Raw(SPNG_COLOR_TYPE_TRUECOLOR, 8, 3)});
    cases.push_back({"rgb 8 + transparent colour", Raw(SPNG_COLOR_TYPE_TRUECOLOR, 8, 3)});
    {
        RawPng &r = cases.back().second;
        r.hasTrns = true;
        // The casts keep a byte above 127 from turning negative and filling the high half of the
        // 16-bit field. A pixel is transparent only where all three channels match, as the first
        // one does with (0, 37, 74).
        r.trns.red = uint8_t(r.samples[0]);
        r.trns.green = uint8_t(r.samples[1]);
        r.trns.blue = uint8_t(r.samples[2]);
    }
    cases.push_back({"rgb 16", Raw(SPNG_COLOR_TYPE_TRUECOLOR, 16, 3)});
    cases.push_back({"rgba 8", Raw(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4)});
    cases.push_back({"rgba 16", Raw(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4)});
    cases.push_back({"palette 1", Paletted(1, 2, 0)});
    // Three alphas for four entries: the last entry has to come out opaque.
    cases.push_back({"palette 2 + alpha", Paletted(2, 4, 3)});
    cases.push_back({"palette 4", Paletted(4, 11, 0)});
    cases.push_back({"palette 8 + alpha", Paletted(8, 200, 17)});
    cases.push_back({"rgba 8 interlaced", Raw(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4)});
    cases.back().second.interlaced = true;
    cases.push_back({"palette 4 interlaced", Paletted(4, 16, 16)});
    cases.back().second.interlaced = true;

    for (const auto &[what, raw] : cases) {
        const QByteArray png = Encode(raw);
        // Without this stop a failed encoding would pass unnoticed, since both readers give a null
        // image for an empty file and two null images are equal.
        ASSERT_FALSE(png.isEmpty()) << what;
        const QImage qt = QtDecoded(png);
        ASSERT_FALSE(qt.isNull()) << what;
        EXPECT_EQ(DecodePngImage(png), qt) << what;
    }
}

TEST(PngCodec, ImzFixtureFramesAndQtWrittenPicturesDecodeAlike)
{
    const Timz imz = MakeImzContainer(24);
    for (const TimzPng &png : imz.imzPNG)
        for (const TPNGdata &frame : png.framedata)
            ASSERT_EQ(DecodePngImage(frame.data), QtDecoded(frame.data));
    // The map tiles of the map tests and benchmarks: ground, soft-edged
    // surfaces and buildings with half-transparent shadows.
    for (int n = 0; n < 4; ++n)
        for (const mapfix::Tile &t : {mapfix::GroundTile(n), mapfix::SurfaceTile(n), mapfix::BuildingTile(n)}) {
            const QByteArray png = mapfix::EncodePng(t);
            ASSERT_EQ(DecodePngImage(png), QtDecoded(png)) << t.width << 'x' << t.height;
        }

    const QImage tile = picfix::DrawObjectTile(5).image;
    // Qt's writer picks the colour type and depth from the image format, so one drawing gives
    // palette, grey, 1-bit and 16-bit files.
    for (QImage::Format f : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_Indexed8,
                             QImage::Format_Grayscale8, QImage::Format_Mono, QImage::Format_RGBA64}) {
        const QByteArray png = QtEncoded(tile.convertToFormat(f));
        EXPECT_EQ(DecodePngImage(png), QtDecoded(png)) << f;
    }
}

// A chunk of the given type and data with its length and check sum.
QByteArray Chunk(const char *type, const QByteArray &data)
{
    // Length, type, data, check sum, with the numbers in big-endian order. The length counts the
    // data alone; the check sum covers type and data, hence the four bytes skipped below.
    QByteArray c(4, '\0');
    qToBigEndian<uint32_t>(uint32_t(data.size()), c.data());
    c += QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<uint32_t>(Crc32(QByteArrayView(c).sliced(4)), crc.data());
    return c + crc;
}

// Files that are odd but not broken where the pixels are: read, or refused,
// as Qt's reader does, with its pixels when read.
TEST(PngCodec, OddFilesAreReadOrRefusedAsQtDoes)
{
    const QByteArray good = QtEncoded(picfix::DrawObjectTile(2).image.convertToFormat(QImage::Format_ARGB32));
    // An IEND chunk has no data and so takes 12 bytes: length, type and check sum. The cases below
    // cut and reattach it by that size.
    ASSERT_EQ(good.right(12).mid(4, 4), "IEND");
    const QByteArray body = good.left(good.size() - 12); // everything before IEND
    QByteArray badText = Chunk("tEXt", "Comment\0odd");
    // One flipped bit in the last byte of the check sum; length, type and data stay right.
    badText[badText.size() - 1] = char(badText[badText.size() - 1] ^ 1);
    // Byte 33 is the first place for another chunk: 8 bytes of signature and 25 of IHDR come
    // before it. The case of a type's first letter tells a reader whether it may skip an unknown
    // chunk: small is ancillary, capital is critical.
    const std::pair<const char *, QByteArray> cases[] = {
        {"no IEND", body},
        {"bytes after IEND", good + QByteArray(40, 'x')},
        {"a text chunk after the pixels", body + Chunk("tEXt", "Comment\0odd") + good.right(12)},
        {"a damaged text chunk after the pixels", body + badText + good.right(12)},
        {"an unknown ancillary chunk", good.left(33) + Chunk("zzZz", QByteArray(100, 'q')) + good.mid(33)},
        {"an unknown critical chunk", good.left(33) + Chunk("ZZZZ", QByteArray(10, 'q')) + good.mid(33)},
    };
    for (const auto &[what, png] : cases) {
        const QImage qt = QtDecoded(png);
        EXPECT_EQ(DecodePngImage(png), qt) << what << (qt.isNull() ? " (Qt refuses it)" : " (Qt reads it)");
    }
}

TEST(PngCodec, DamagedFilesAreRefusedAsQtRefusesThem)
{
    const QByteArray good = QtEncoded(picfix::DrawObjectTile(2).image.convertToFormat(QImage::Format_ARGB32));
    QByteArray badCrc = good;
    // The header's check sum takes bytes 29 to 32, so this damages the sum and leaves the width
    // and height as they were.
    badCrc[30] = char(badCrc[30] ^ 0x40); // inside the header chunk
    QByteArray badData = good;
    // Far enough from the end to clear the 12 bytes of IEND and the 4 check sum bytes of the chunk
    // before it.
    badData[good.size() - 30] = char(badData[good.size() - 30] ^ 0x55);
    const QByteArray cases[] = {QByteArray(),
                                good.left(7),
                                good.left(33),
                                good.left(good.size() / 2),
                                badCrc,
                                badData,
                                QByteArray("not a png file at all")};
    for (const QByteArray &png : cases) {
        // Shows first that Qt refuses the file, so that the expectation on the codec rests on Qt's
        // behaviour and not on a guess.
        EXPECT_TRUE(QtDecoded(png).isNull()) << png.size();
        EXPECT_TRUE(DecodePngImage(png).isNull()) << png.size();
        TPngPixels pixels;
        EXPECT_FALSE(DecodePngPixels(png, pixels));
        EXPECT_TRUE(pixels.empty());
    }
}

// A header that claims far more rows than the file's data could ever hold is
// refused before the picture is allocated; a picture of one colour, as
// compressed as deflate makes anything, still reads.
TEST(PngCodec, AHeaderLargerThanItsDataIsRefused)
{
    const QByteArray good = QtEncoded(picfix::DrawObjectTile(2).image.convertToFormat(QImage::Format_ARGB32));
    ASSERT_EQ(good.mid(12, 4), "IHDR");
    for (const uint32_t side : {2000u, 5000u}) {
        QByteArray claimed = good;
        // Width and height are the first two fields of IHDR, at bytes 16 and 20.
        qToBigEndian<uint32_t>(side, claimed.data() + 16);
        qToBigEndian<uint32_t>(side, claimed.data() + 20);
        // The sum is renewed over the type and the 13 header bytes, 17 in all. With the old one
        // the file would be refused for its check sum and the size would not be tested.
        qToBigEndian<uint32_t>(Crc32(QByteArrayView(claimed).sliced(12, 17)), claimed.data() + 29);
        TPngPixels pixels;
        EXPECT_FALSE(DecodePngPixels(claimed, pixels)) << side;
    }
    const QByteArray solid = picfix::SolidPng(1200, 1200, qRgba(10, 20, 30, 255));
    TPngPixels pixels;
    ASSERT_TRUE(DecodePngPixels(solid, pixels)) << solid.size();
    EXPECT_EQ(pixels.argb.size(), size_t(1200) * 1200);
    // The last pixel is right only if decoding went through to the end of the picture.
    EXPECT_EQ(pixels.argb.back(), qRgba(10, 20, 30, 255));
}

TEST(PngCodec, EncodedPicturesDecodeToTheirPixels)
{
    QImage image(19, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 13, y * 50, (x * y) & 0xFF, (x * 29 + y * 3) & 0xFF));
    const QByteArray png = EncodePngImage(image);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(QtDecoded(png), image);
    EXPECT_EQ(DecodePngImage(png), image);
    // Premultiplied and opaque images are taken as the ARGB32 pixels they show.
    EXPECT_EQ(
        QtDecoded(EncodePngImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied))),
        image.convertToFormat(QImage::Format_ARGB32_Premultiplied).convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(QtDecoded(EncodePngImage(image.convertToFormat(QImage::Format_RGB32))),
              image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32));
    // Rows further apart than the width: only the pixels of each row are taken.
    QImage wide(40, 5, QImage::Format_ARGB32);
    wide.fill(0x80402010u);
    // The stride is in bytes: a row of wide takes 40 * 4 = 160, of which the encoder reads 3 * 4 =
    // 12.
    EXPECT_EQ(QtDecoded(EncodePngArgb32(reinterpret_cast<const uint32_t *>(wide.constBits()), 3, 5,
                                        wide.bytesPerLine())),
              wide.copy(0, 0, 3, 5));
    EXPECT_TRUE(EncodePngImage(QImage()).isEmpty());
    // A null pointer gives an empty result even though the stated size is valid.
    EXPECT_TRUE(EncodePngArgb32(nullptr, 3, 3, 12).isEmpty());
}
