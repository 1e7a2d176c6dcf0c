// The archive viewer's picture commands without the window: insert, delete,
// append, copy and paste of items, replacing an item by a PNG file kept as PNG
// or converted to RLE8, the picture an item gives the pixel editor and the
// batch offsets on the RLE8 headers.
#pragma once

#include "pictures/archive.h"
#include "pictures/offsetbatch.h"
#include "pictures/palette.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// An empty item (size 0) in place of number n; n .. the old last move up by one.
void InsertGrpItem(std::vector<Tgrppic> &items, int n);
// Removes item n; false (nothing removed) when it is the only one left.
bool DeleteGrpItem(std::vector<Tgrppic> &items, int n);
QString GrpLastPictureText(); // "只剩一张图片，不可以删除"
// A new last item of 8 zero bytes: the header of a 0 x 0 picture.
void AppendGrpItem(std::vector<Tgrppic> &items);

// The item's bytes for the clipboard; a size below 1 becomes 0 in the item itself.
QByteArray CopyGrpItem(Tgrppic &item);
// The item becomes a copy of the clipboard (0 bytes: an empty item). A PNG on the
// clipboard is held to the rule of a PNG kept as PNG (below), named
// GrpClipPictureName(); when it is refused the item stays and *error says why.
bool PasteGrpItem(Tgrppic &item, const QByteArray &clip, QString *error = nullptr);
QString GrpClipPictureName(); // "剪贴板中的贴图"

bool IsPngItem(const Tgrppic &item);
// Refusals of a replacement file.
QString GrpNotPngText(); // the chosen file is no PNG picture
QString GrpBadPngText(); // the PNG cannot be decoded
QString GrpPictureTooLargeText();

// A PNG goes into the list as PNG only when the grid can draw it: it is decoded
// first as the picture import decodes (DecodeImportImage), bounded by the pixels
// a thumbnail is drawn from (GrpMaxThumbnailSourcePixels), so that a header
// claiming more is refused by its size before anything is decoded. False with
// the import's message for `name` when it does not decode or is too large.
bool GrpPngDrawable(const QByteArray &png, const QString &name, QString *error = nullptr);

// "用PNG图片替换当前(保持PNG格式)": the file's bytes become the item when they
// carry the PNG signature and the grid can draw them (GrpPngDrawable, the file
// named `name`); otherwise the item stays and *error says why.
bool ReplaceGrpItemByPng(Tgrppic &item, const QByteArray &file, const QString &name,
                         QString *error = nullptr);

// A PNG file drawn with its alpha over a ground of `transcolor` (Format_RGB32);
// null with *error when it is no PNG, cannot be decoded or is larger than the
// pixel editor takes (PixelEditMaxPixels).
QImage PngOverTransColor(const QByteArray &file, QString *error = nullptr);
// "用PNG替换,并且直接存为RLE8格式": the file decoded first, then coded as RLE8
// (offsets 0, keyed by `transcolor`) in the given palette. The item changes only
// when both steps succeed.
bool ConvertGrpItemFromPng(Tgrppic &item, const QByteArray &file, TPalettePlanes palette, int count,
                           QString *error = nullptr);

// The picture an item gives the pixel editor, drawn on `transcolor`, with its offsets.
struct TEditPicture {
    QImage bitmap; // Format_RGB32; 0 x 0 for an item of fewer than 8 bytes
    int32_t xoffset = 0;
    int32_t yoffset = 0;
};
// An RLE8 item in the given palette. False with *error when its header claims a
// picture larger than the editor takes.
bool RleItemForEdit(const Tgrppic &item, TPalettePlanes palette, TEditPicture &out, QString *error = nullptr);
// A PNG item converted for editing: its pixels over `transcolor`, offsets 0.
bool PngItemForEdit(const Tgrppic &item, TEditPicture &out, QString *error = nullptr);

// Applies the batch to every RLE8 item of the range, x at byte 4 and y at byte 6
// of the RLE8 header; items shorter than 8 bytes and PNG items are skipped.
// Returns the number of items changed.
int BatchGrpOffsets(std::vector<Tgrppic> &items, const TOffsetBatch &batch, TOffsetAxis axis);
