// `.pic` files: a list of whole PNG or JPEG files, each with an anchor and a
// black-background flag, in the layout of the event editor's head-picture
// archive (an int32 count, int32 END offsets absolute from the file's start,
// then per entry int32 xs, ys, blackground and the picture's bytes). The file
// comes from outside: the count must fit the file and every entry the bytes
// left. Beside the format: the anchor diamond, the work bitmap an entry is
// shown as, a picture as PNG (`savetodata`), the transparent pick, a GIF
// frame as an entry, and the names and files of "当前图另存为" and "全部导出".
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// One entry in memory; `pictype` (0 JPEG, 1 PNG) is derived from the bytes, never stored.
struct TPicdata {
    int32_t pictype = 0;
    int32_t xs = 0;
    int32_t ys = 0;
    int32_t blackground = 0;
    QByteArray data;
    int32_t datasize() const { return int32_t(data.size()); }
};

// True when the first 8 bytes are the PNG signature.
bool ispicpng(QByteArrayView data);
// An entry holding the bytes, anchor 0, 0, no black ground, pictype by the bytes.
TPicdata MakePicdata(QByteArray bytes);

struct TPicRead {
    std::vector<TPicdata> entries; // the entries that read whole
    QString error;                 // empty when the whole file read
    qint64 reach = 0;              // the bytes the count, the offsets and those entries take
};
// The reader: a count of 0 or less is an empty list; a count the file cannot
// hold, and an entry that runs past the end of the file, are reported (the
// entries before it are kept). A file that cannot be opened reads as no entry.
// The read of a file also names, as its error, bytes past the last entry
// (which a save does not write back).
TPicRead ReadPicBytes(QByteArrayView bytes);
TPicRead ReadPicFile(const QString &path);
// The writer (offsets recomputed from the sizes); false with a message past 2 GB.
bool EncodePicFile(const std::vector<TPicdata> &entries, QByteArray &out, QString *error = nullptr);
SaveResult WritePicFile(const QString &path, const std::vector<TPicdata> &entries);

// The pixels of the anchor mark, the outline of the 36 x 18 ground diamond
// whose bottom tip is (x, y): 70 pixels, bottom tip first. This diamond is
// symmetric about x - 0.5 (the map cursor's lower-right edge lies one column
// further right), so it has its own walk.
template <class Plot> void ForEachAnchorPixel(int x, int y, Plot &&plot)
{
    plot(x, y);
    plot(x - 1, y);
    for (int i = 1; i <= 8; ++i) {
        plot(x - 2 * i, y - i);
        plot(x - 2 * i - 1, y - i);
        plot(x + 2 * i - 1, y - i);
        plot(x + 2 * i, y - i);
    }
    plot(x - 18, y - 9);
    plot(x + 17, y - 9);
    for (int i = 1; i <= 8; ++i) {
        plot(x + 2 * i - 19, y - 9 - i);
        plot(x + 2 * i - 18, y - 9 - i);
        plot(x - 2 * i + 17, y - 9 - i);
        plot(x - 2 * i + 18, y - 9 - i);
    }
    plot(x, y - 17);
    plot(x - 1, y - 17);
}
// The mark in red on a Format_RGB32 copy of the bitmap (pixels outside are dropped).
QImage DrawAnchorMark(const QImage &bitmap, int x, int y);

// The entry decoded by the format its bytes show, over white (a PNG with its
// alpha blended), Format_RGB32; null when the bytes are no picture.
QImage PicEntryBitmap(const TPicdata &entry);
// The entry decoded as it is, with its alpha (Format_ARGB32); null when it is no picture.
QImage PicEntryImage(const TPicdata &entry);
// What the editor says when entry `number` (from 0) cannot be decoded.
QString PicUndecodableText(int number);

// `savetodata`: the bitmap as PNG bytes; with `transparent` the PNG has an alpha
// channel, 0 where the pixel's colour value (red low) equals `colour`, 255
// elsewhere; without it the PNG has none.
QByteArray savetodata(const QImage &bitmap, bool transparent, uint32_t colour);

// "选择透明色" at (x, y) of the entry's work bitmap: false when the point lies
// outside it or the entry is no picture. A JPEG becomes a PNG whose alpha is 0
// where the pixel is exactly that colour; a PNG keeps its alpha and loses the
// pixels of that colour (compared over white, as the view shows it).
bool PickPicTransparentColour(TPicdata &entry, int x, int y);

// A GIF frame drawn alone over the GIF's background (TGifFrames::frameBitmap)
// as the entry's PNG: `savetodata` with the colour at (0, 0) as the transparent
// colour. Empty when it cannot be encoded.
QByteArray PicGifFramePng(const QImage &frame);
// More frames than this make the insert ask first.
constexpr int PicGifAskAbove = 10;
QString PicGifQuestionText(); // "GIF包含图片大于10张，导入会花一段很长时间。确实要导入吗？"

// "当前图另存为": ".png" appended to a name of a PNG entry that does not end in it;
// a JPEG entry's name keeps ".jpg" or ".jpeg" and gets ".jpg" otherwise (any case).
QString PicSaveAsName(const QString &name, bool png);
// "保存文件": ".pic" appended unless the extension is ".pic" (any case).
QString PicFileName(const QString &name);
// "index.ka": int16 x, int16 y per entry (the low 16 bits of xs and ys).
QByteArray PicIndexKa(const std::vector<TPicdata> &entries);

// "全部导出" into a folder: i.png or i.jpg per entry and "index.ka".
struct TPicExportResult {
    int written = 0;
    int failed = 0;
    QString firstError;
};
TPicExportResult ExportPicEntries(const QString &folder, const std::vector<TPicdata> &entries);

// "批量设置偏移": entries From .. To (swapped when From > To, those outside the list
// skipped) get the anchor; the number of entries changed.
int SetPicAnchors(std::vector<TPicdata> &entries, int from, int to, int xs, int ys);
