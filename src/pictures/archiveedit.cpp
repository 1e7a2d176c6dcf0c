/*
 * Edits a list of archive items in memory and turns single items into bitmaps for the pixel
 * editor. PNG bytes must pass a signature test and a decode before they replace an item, so a
 * refused paste, replacement or conversion leaves the item as it was. PngOverTransColor is the
 * shared decoding step behind both the conversion to RLE8 and the editing of PNG items. Refusals
 * go through fail, which lets the caller pass no error string.
 */
#include "pictures/archiveedit.h"

#include "head/rdata.h"
#include "pictures/grpgrid.h"
#include "pictures/picimport.h"
#include "pictures/pixeledit.h"
#include "pictures/pngcodec.h"
#include "pictures/rle8.h"

#include <QPainter>

void InsertGrpItem(std::vector<Tgrppic> &items, int n)
{
    // The upper bound is the item count itself, so a number past the end appends: with 3 items, 9
    // inserts at 3 and -2 at 0.
    n = std::clamp(n, 0, int(items.size()));
    items.insert(items.begin() + n, Tgrppic{});
}

bool DeleteGrpItem(std::vector<Tgrppic> &items, int n)
{
    if (items.size() <= 1 || n < 0 || size_t(n) >= items.size())
        return false;
    items.erase(items.begin() + n);
    return true;
}

QString GrpLastPictureText()
{
    return QStringLiteral("只剩一张图片，不可以删除");
}

void AppendGrpItem(std::vector<Tgrppic> &items)
{
    // Eight bytes rather than none: the item then has a header whose offsets can be edited, unlike
    // the one InsertGrpItem adds.
    items.push_back(MakeGrppic(QByteArray(8, '\0')));
}

QByteArray CopyGrpItem(Tgrppic &item)
{
    if (item.size < 1)
        item.size = 0;
    return item.data.left(Rle8Size(item));
}

QString GrpClipPictureName()
{
    return QStringLiteral("剪贴板中的贴图");
}

bool IsPngItem(const Tgrppic &item)
{
    // IsPngSignature gets a bare pointer without a length, so the size test has to come first.
    return Rle8Size(item) >= 8 && IsPngSignature(item.data.constData());
}

QString GrpNotPngText()
{
    return QStringLiteral("所选文件不是PNG图片！");
}

QString GrpBadPngText()
{
    return QStringLiteral("PNG图片无法解码！");
}

QString GrpPictureTooLargeText()
{
    return QStringLiteral("图片过大，无法编辑！");
}

namespace {

// Returns false so that a bool function can report and leave in one statement.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

bool hasPngSignature(const QByteArray &bytes)
{
    return bytes.size() >= 8 && IsPngSignature(bytes.constData());
}

} // namespace

bool GrpPngDrawable(const QByteArray &png, const QString &name, QString *error)
{
    QString why;
    // The decoded image is dropped; only whether it came out matters here.
    if (DecodeImportImage(png, name, why, GrpMaxThumbnailSourcePixels).isNull())
        return fail(error, why);
    return true;
}

bool PasteGrpItem(Tgrppic &item, const QByteArray &clip, QString *error)
{
    // Another instance's copy may be any bytes; an RLE8 picture goes in as it is.
    if (hasPngSignature(clip) && !GrpPngDrawable(clip, GrpClipPictureName(), error))
        return false;
    item = MakeGrppic(clip);
    return true;
}

bool ReplaceGrpItemByPng(Tgrppic &item, const QByteArray &file, const QString &name, QString *error)
{
    // Tested before the decode so that a file of another kind gets its own message, not the
    // import's.
    if (!hasPngSignature(file))
        return fail(error, GrpNotPngText());
    if (!GrpPngDrawable(file, name, error))
        return false;
    item = MakeGrppic(file);
    return true;
}

QImage PngOverTransColor(const QByteArray &file, QString *error)
{
    if (!hasPngSignature(file)) {
        fail(error, GrpNotPngText());
        return {};
    }
    // The header's size first: a PNG that claims more than the editor takes is not decoded at all.
    if (file.size() >= 24) {
        // PNG numbers are big-endian: bytes 00 00 01 40 give 320. Width and height stand at 16 and
        // 20, after the 8-byte signature and the first chunk's length and type. The qint64 result
        // keeps values from 0x80000000 up positive.
        auto be32 = [&](int at) {
            const auto *p = reinterpret_cast<const uint8_t *>(file.constData() + at);
            return qint64((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
        };
        if (!EditSizeAllowed(be32(16), be32(20))) {
            fail(error, GrpPictureTooLargeText());
            return {};
        }
    }
    const QImage png = DecodePngImage(file);
    if (png.isNull()) {
        fail(error, GrpBadPngText());
        return {};
    }
    QImage out = ToEditBitmap(png);
    if (out.isNull())
        fail(error, GrpPictureTooLargeText());
    return out;
}

bool ConvertGrpItemFromPng(Tgrppic &item, const QByteArray &file, TPalettePlanes palette, int count,
                           QString *error)
{
    const QImage picture = PngOverTransColor(file, error);
    if (picture.isNull())
        return false;
    const int w = picture.width(), h = picture.height();
    // The key colour must be the same transcolor that PngOverTransColor laid under the picture, or
    // its transparent pixels would be coded as ordinary ones.
    item =
        MakeGrppic(Rle8EncodeBytes(w, h, 0, 0, picture, TRect{0, 0, w, h}, true, transcolor, palette, count));
    return true;
}

bool RleItemForEdit(const Tgrppic &item, TPalettePlanes palette, TEditPicture &out, QString *error)
{
    out = TEditPicture{};
    const int size = Rle8Size(item);
    // Too short for a header is no error: the item opens as a 0 x 0 picture with offsets 0.
    if (size < 8) {
        out.bitmap = NewEditBitmap(0, 0);
        return true;
    }
    const auto *p = Rle8Bytes(item);
    // Header fields are signed and little-endian: bytes FE FF read as -2. That is valid for an
    // offset, while a negative width or height is taken as 0 below.
    auto le16 = [&](int at) { return int16_t(uint16_t(p[at]) | uint16_t(p[at + 1]) << 8); };
    const int w = std::max<int>(le16(0), 0), h = std::max<int>(le16(2), 0);
    // A picture with a side of 0 skips both the limit and the drawing but still hands over its
    // offsets.
    if (w > 0 && h > 0 && !EditSizeAllowed(w, h))
        return fail(error, GrpPictureTooLargeText());
    out.bitmap = NewEditBitmap(w, h);
    out.xoffset = le16(4);
    out.yoffset = le16(6);
    if (w > 0 && h > 0)
        drawgrppic(p, size, out.bitmap, 0, 0, false, palette);
    return true;
}

bool PngItemForEdit(const Tgrppic &item, TEditPicture &out, QString *error)
{
    out = TEditPicture{};
    out.bitmap = PngOverTransColor(item.data.left(Rle8Size(item)), error);
    return !out.bitmap.isNull();
}

int BatchGrpOffsets(std::vector<Tgrppic> &items, const TOffsetBatch &batch, TOffsetAxis axis)
{
    const int at = axis == TOffsetAxis::X ? 4 : 6;
    int changed = 0;
    // The item is indexed without a check of its own, so this relies on the numbers staying below
    // the count passed in.
    ForEachOffsetBatchNumber(batch, int64_t(items.size()), [&](int n) {
        Tgrppic &item = items[size_t(n)];
        // In a PNG, bytes 4 to 7 belong to the signature; writing an offset there would ruin the
        // file.
        if (Rle8Size(item) < 8 || IsPngItem(item))
            return;
        char *p = item.data.data(); // detaches a shared copy before it changes
        const int16_t old = int16_t(uint16_t(uint8_t(p[at])) | uint16_t(uint8_t(p[at + 1])) << 8);
        const int16_t now = ApplyOffsetOp(old, batch.op, batch.value);
        // Low byte first, as it was read: 300 (0x012C) is stored as 2C 01.
        p[at] = char(uint16_t(now) & 0xFF);
        p[at + 1] = char(uint16_t(now) >> 8);
        if (now != old)
            ++changed;
    });
    return changed;
}
