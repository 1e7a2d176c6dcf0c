/*
 * Moves 8-bit palettes between 6-bit `.col` bytes and planes of 256 bytes per colour, and turns
 * one key colour into alpha. Loading shifts each byte left by 2 and saving shifts it back. The
 * import planes are global state: a lend overwrites them and its destructor restores them, so
 * nested lends must end in reverse order.
 */
#include "pictures/palette.h"

#include "platform/fileread.h"

#include <QFile>

#include <algorithm>
#include <cstring>

std::array<uint8_t, 256> ImportPaletteR{}, ImportPaletteG{}, ImportPaletteB{};
int32_t ImportPaletteCount = 0;

ImportPaletteLend::ImportPaletteLend(TPalettePlanes planes, int32_t count)
{
    saved_.r = ImportPaletteR;
    saved_.g = ImportPaletteG;
    saved_.b = ImportPaletteB;
    saved_.count = ImportPaletteCount;
    std::memcpy(ImportPaletteR.data(), planes.r, 256);
    std::memcpy(ImportPaletteG.data(), planes.g, 256);
    std::memcpy(ImportPaletteB.data(), planes.b, 256);
    ImportPaletteCount = count;
}

ImportPaletteLend::~ImportPaletteLend()
{
    ImportPaletteR = saved_.r;
    ImportPaletteG = saved_.g;
    ImportPaletteB = saved_.b;
    ImportPaletteCount = saved_.count;
}

int ReadColBytes(QByteArrayView bytes, uint8_t *r, uint8_t *g, uint8_t *b, int entries)
{
    entries = std::clamp(entries, 0, 256);
    const auto *src = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    uint8_t *planes[3] = {r, g, b};
    for (int i = 0; i < entries; ++i) {
        for (int c = 0; c < 3; ++c) {
            const qsizetype at = qsizetype(i) * 3 + c;
            // A triple cut short is not counted, though its leading bytes are already stored: 7
            // bytes return 2, with red of entry 2 replaced.
            if (at >= n)
                return i;
            // Six-bit intensities; a value above 63 loses its top bits, as the game's own loader does.
            planes[c][i] = uint8_t(src[at] << 2);
        }
    }
    return entries;
}

int ReadColFile(const QString &path, uint8_t *r, uint8_t *g, uint8_t *b, int entries, QString *why)
{
    QFile f(path);
    if (QString reason; !OpenFileToRead(f, reason)) {
        if (why)
            *why = OpenFailureText(path, reason);
        return -1;
    }
    // A file shorter than asked is no failure here; it shows as a smaller count, while -1 is kept
    // for a file that did not open.
    const QByteArray bytes = f.read(qint64(std::clamp(entries, 0, 256)) * 3);
    return ReadColBytes(bytes, r, g, b, entries);
}

QByteArray ColBytes(const TPalette &palette, int entries)
{
    entries = std::clamp(entries, 0, 256);
    QByteArray out(entries * 3, '\0');
    for (int i = 0; i < entries; ++i) {
        // The low two bits are lost: 252 and 255 both become 63, and 63 loads again as 252.
        out[3 * i] = char(palette.r[i] >> 2);
        out[3 * i + 1] = char(palette.g[i] >> 2);
        out[3 * i + 2] = char(palette.b[i] >> 2);
    }
    return out;
}

QImage NewTransColorImage(int width, int height)
{
    QImage img(std::max(width, 0), std::max(height, 0), QImage::Format_BGR888);
    img.fill(QColor(transcolor & 0xFF, (transcolor >> 8) & 0xFF, (transcolor >> 16) & 0xFF));
    return img;
}

QImage KeyColourToAlpha(const QImage &picture, uint32_t key)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    // The key has red in its low byte and the pixel word has blue there, so $0000FF must become
    // 0xFF0000 before comparing. Alpha is masked off on both sides.
    const uint32_t keyPixel = Rgb32FromTColor(key) & 0x00FFFFFFu;
    for (int y = 0; y < out.height(); ++y) {
        auto *row = reinterpret_cast<uint32_t *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = (row[x] & 0x00FFFFFFu) == keyPixel ? keyPixel : (row[x] | 0xFF000000u);
    }
    return out;
}
