/*
 * Reads a GIF from memory with giflib, keeps its frames as colour indices and draws single frames
 * on request. The read method walks the records in file order, collecting colour tables in one
 * list and all pixels in one shared index array; each frame remembers where its pixels start and
 * which table it uses. The frameBitmap method paints one frame over the background colour, without
 * the frames before it. A failed read leaves the object in its default state.
 */
#include "pictures/gifframes.h"

#include "pictures/pngcodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

// A screen or a frame of more pixels than a PNG may have is refused, and so are
// frames that together hold more indices than four such pictures.
constexpr int64_t GifMaxIndices = 4 * PngMaxPixels;

// The bytes and the reading position, handed to giflib as its user data. The bytes are borrowed
// and must stay valid until the reading ends.
struct Source {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

// The callback giflib pulls its input through. Near the end it gives fewer bytes than wanted: with
// 10 left, a request for 16 returns 10 and the next one 0. A negative request counts as 0.
int ReadSource(GifFileType *gif, GifByteType *out, int wanted)
{
    auto *src = static_cast<Source *>(gif->UserData);
    const size_t n = std::min(size_t(std::max(wanted, 0)), src->size - src->at);
    if (n > 0) // (an empty file has no bytes to copy from)
        std::memcpy(out, src->data + src->at, n);
    src->at += n;
    return int(n);
}

// Closes the file whatever way the reading ends.
struct GifCloser {
    GifFileType *gif = nullptr;
    ~GifCloser()
    {
        if (gif)
            DGifCloseFile(gif, nullptr);
    }
};

// An absent or empty map gives an empty vector, which the callers take as "no table". Pixel
// indices are bytes, so entries past 256 could not be reached.
std::vector<QRgb> Colours(const ColorMapObject *map)
{
    std::vector<QRgb> out;
    if (!map || !map->Colors || map->ColorCount <= 0)
        return out;
    out.reserve(size_t(map->ColorCount));
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
        out.push_back(qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
    return out;
}

QString Damaged(int code)
{
    const char *why = GifErrorString(code);
    return QStringLiteral("GIF文件已损坏（%1）").arg(QString::fromLatin1(why ? why : "?"));
}

// The rows of a frame in the order the file stores them: top to bottom, or in
// the four passes of an interlaced frame.
int StoredRow(int k, int height, bool interlaced)
{
    if (!interlaced)
        return k;
    static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        // Rows this pass holds, rounded up; k is then reduced by them until it falls within a
        // pass. With height 10 the passes hold 2, 1, 2 and 5 rows, so stored row 4 is the second
        // of the third pass and belongs at 2 + 4 = 6.
        const int rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (k < rows)
            return start[pass] + k * step[pass];
        k -= rows;
    }
    // Reached only for k of height or more, since the four passes together hold exactly height
    // rows.
    return -1;
}

} // namespace

bool TGifFrames::read(QByteArrayView bytes, QString *error)
{
    *this = TGifFrames();
    // Drops whatever was gathered so far, so that no half-read frames remain after an error.
    auto fail = [&](const QString &why) {
        *this = TGifFrames();
        if (error)
            *error = why;
        return false;
    };
    Source src{reinterpret_cast<const uint8_t *>(bytes.data()), size_t(bytes.size()), 0};
    int code = 0;
    // Declared after src so that it is destroyed first: the file is closed while its source still
    // exists.
    GifCloser file{DGifOpen(&src, ReadSource, &code)};
    GifFileType *gif = file.gif;
    if (!gif)
        return fail(code == D_GIF_ERR_NOT_GIF_FILE ? QStringLiteral("不是GIF文件") : Damaged(code));
    // The product is taken in 64 bits, as two int sides could overflow before the comparison.
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || int64_t(gif->SWidth) * gif->SHeight > PngMaxPixels)
        return fail(QStringLiteral("GIF图片的大小%1×%2无法读取").arg(gif->SWidth).arg(gif->SHeight));
    size_ = QSize(gif->SWidth, gif->SHeight);
    std::vector<QRgb> global = Colours(gif->SColorMap);
    if (gif->SBackGroundColor >= 0 && size_t(gif->SBackGroundColor) < global.size())
        background_ = global[size_t(gif->SBackGroundColor)];
    // Has to be settled before the move below empties the vector. The global table, when there is
    // one, is number 0; -1 stands for none.
    const int globalTable = global.empty() ? -1 : 0;
    if (!global.empty())
        tables_.push_back(std::move(global));

    int transparent = -1; // from the graphic control block before the next frame
    std::vector<GifPixelType> row;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            return fail(Damaged(gif->Error));
        if (record == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &ext, &block) == GIF_ERROR)
                return fail(Damaged(gif->Error));
            if (ext == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb;
                // The block starts with its length byte, the data follows. A block without a
                // transparent colour sets -1 here.
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be read up to the null block, or the next record would
            // not start where giflib expects it.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return fail(Damaged(gif->Error));
            }
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                return fail(Damaged(gif->Error));
            const GifImageDesc &d = gif->Image;
            Frame f;
            f.left = d.Left;
            f.top = d.Top;
            f.width = std::max(d.Width, 0);
            f.height = std::max(d.Height, 0);
            f.transparent = transparent;
            // A control block applies to one frame only; the next frame without its own has no
            // transparent colour.
            transparent = -1;
            const int64_t area = int64_t(f.width) * f.height;
            // Checked before the index array grows, so that a small file claiming huge frames
            // cannot force the allocation. Frames are numbered from 0 in the message.
            if (area > PngMaxPixels || int64_t(indices_.size()) + area > GifMaxIndices)
                return fail(QStringLiteral("GIF第%1帧太大，无法读取").arg(frames_.size()));
            std::vector<QRgb> local = Colours(d.ColorMap);
            if (!local.empty()) {
                // Taken before the push, so it is the index the new table is about to get.
                f.table = int(tables_.size());
                tables_.push_back(std::move(local));
            } else {
                f.table = globalTable;
            }
            f.first = indices_.size();
            if (area == 0) {
                // No pixel to read: the coded data is passed over.
                int codeSize = 0;
                GifByteType *block = nullptr;
                if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
                    return fail(Damaged(gif->Error));
                while (block) {
                    if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
                        return fail(Damaged(gif->Error));
                }
            } else {
                indices_.resize(f.first + size_t(area));
                row.resize(size_t(f.width));
                for (int k = 0; k < f.height; ++k) {
                    if (DGifGetLine(gif, row.data(), f.width) == GIF_ERROR)
                        return fail(Damaged(gif->Error));
                    // Lines arrive in stored order, so each one is decoded into the row buffer and
                    // then copied to its real place in the frame.
                    const int y = StoredRow(k, f.height, d.Interlace);
                    std::memcpy(indices_.data() + f.first + size_t(y) * size_t(f.width), row.data(),
                                size_t(f.width));
                }
            }
            // Added only once all its pixels are in place; until then frames_.size() is this
            // frame's own number.
            frames_.push_back(f);
        }
    } while (record != TERMINATE_RECORD_TYPE);
    if (frames_.empty())
        return fail(QStringLiteral("GIF文件中没有图片"));
    return true;
}

QImage TGifFrames::frameBitmap(int k) const
{
    // A number out of range gives a null image, as does a bitmap that cannot be allocated.
    if (k < 0 || k >= frameCount())
        return QImage();
    QImage out(size_, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(background_);
    const Frame &f = frames_[size_t(k)];
    static const std::vector<QRgb> none;
    // A frame without any table gets the empty one, which turns its visible pixels black through
    // the bounds test below.
    const std::vector<QRgb> &colours = f.table >= 0 ? tables_[size_t(f.table)] : none;
    // The part of the frame on the screen.
    const int x0 = std::max(f.left, 0), x1 = std::min(f.left + f.width, size_.width());
    const int y0 = std::max(f.top, 0), y1 = std::min(f.top + f.height, size_.height());
    for (int y = y0; y < y1; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        // Skips the columns left of the screen: a frame at left -3 and 10 wide on a screen 8 wide
        // fills columns 0 to 6, starting from its fourth pixel.
        const uint8_t *src = indices_.data() + f.first + size_t(y - f.top) * size_t(f.width) + size_t(x0 - f.left);
        for (int x = x0; x < x1; ++x, ++src) {
            const int i = *src;
            // The background stays visible here. With transparent at -1 no index matches, as
            // indices run from 0 to 255.
            if (i == f.transparent)
                continue;
            // An index past the end of the table is drawn as opaque black.
            line[x] = size_t(i) < colours.size() ? colours[size_t(i)] : 0xFF000000u;
        }
    }
    return out;
}
