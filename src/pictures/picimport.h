// The picture import without its window: loading a JPEG, PNG, BMP or GIF into
// the work picture with its default transparent colour, the selection rectangle
// and its rules (confirm, drag, arrow steps), the RLE8 coding of the selection
// through the encoder and the import palette, and the append of new items to an
// archive's two files.
#pragma once

#include "core/problems.h"
#include "pictures/palette.h"
#include "pictures/pngcodec.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The picture the import window shows next; the main window sets it before picdisplay.
extern QString ImportFileName;

// The GIF object's drawing background as loading leaves it: no colour at all.
// No 24-bit pixel equals it, so a frame keyed with it has no transparent pixels.
constexpr uint32_t ImportNoColour = 0x1FFFFFFF;

enum class TImportKind { Other, JpegOrBmp, Png, Gif };
// By the extension, without regard to case: .jpg .jpeg .bmp, .png, .gif; anything else Other.
TImportKind ImportKindOf(const QString &path);

// A loaded picture file.
struct TImportPicture {
    TImportKind kind = TImportKind::Other;
    bool loaded = false;        // false: nothing new (another extension, or unreadable)
    QString error;              // why a picture of a known kind could not be read
    QImage bitmap;              // the work picture, Format_RGB32 (a GIF: frame 0 drawn)
    uint32_t transColor = 0;    // colour value (red low)
    std::vector<QImage> frames; // a GIF's frames as the codec gives them (ARGB32)
    std::vector<uint32_t> frameTransColors;
};

// Loads the file as its extension says:
// - JPEG and BMP: the picture; the transparent colour is its pixel (0, 0);
// - PNG: the transparent colour is the first of $FFFFFF, $FFFFFE, ... $000000 that
//   no pixel has (alpha ignored; `previousTransColor` when every colour occurs), and
//   the picture is drawn with its alpha over a ground of that colour;
// - GIF: every frame, each with the transparent colour ImportNoColour; the bitmap is
//   frame 0 drawn over ImportGroundOf(ImportNoColour).
TImportPicture LoadImportPicture(const QString &path, uint32_t previousTransColor);
// "无法读取图片 " path "：" why.
QString ImportUnreadableText(const QString &path, const QString &why);

// The most pixels the import decodes: the image reader's allocation limit for a
// picture of 32-bit pixels, which the work picture is (and as many as the PNG
// decoder of the IMZ views takes).
constexpr qint64 ImportMaxPixels = PngMaxPixels;
// The decode of a picture file's bytes that the import and the editors that take a
// picture in share: the format the bytes show (not the name's), by the image
// reader. The size in the file's header is read first, and a picture of more than
// maxPixels pixels (at most ImportMaxPixels) is refused by it, before anything the
// size of the picture is made. A null image and, in `error`, the message to show
// (ImportUnreadableText for `name`) when the bytes are refused.
QImage DecodeImportImage(const QByteArray &bytes, const QString &name, QString &error,
                         qint64 maxPixels = ImportMaxPixels);
// Why a picture of that size is refused: "图片为 w x h 像素，超过此处能显示的 n 像素".
QString ImportTooLargeText(QSize size, qint64 maxPixels);

// The first colour value from $FFFFFF downward that no pixel of the picture has.
bool FindAbsentColour(const QImage &picture, uint32_t &colour);
// The ground a frame is drawn on for its transparent colour: the colour itself, or
// white for ImportNoColour.
uint32_t ImportGroundOf(uint32_t transColor);
// Frame f drawn with its transparency over the ground of `transColor` (Format_RGB32).
QImage ImportFrameBitmap(const QImage &frame, uint32_t transColor);

// The selection rectangle and the offsets written into each imported picture.
struct TImportSelection {
    int32_t SelLeft = 0;
    int32_t SelTop = 0;
    int32_t SelWidth = 0;
    int32_t SelHeight = 0;
    int32_t ImportXOffset = 0;
    int32_t ImportYOffset = 0;
};
// The whole picture, offsets 0.
TImportSelection WholePicture(int width, int height);
// "确认宽高和偏移": the four values taken over; a height that would reach past the
// bottom from row `editTop` is trimmed to the picture, likewise the width from `editLeft`.
void ConfirmSelection(TImportSelection &sel, int height, int width, int xoffset, int yoffset, int editLeft,
                      int editTop, int pictureWidth, int pictureHeight);
// A drag step: the mouse movement added, then kept inside the picture and not below 0.
void DragSelection(TImportSelection &sel, int dx, int dy, int pictureWidth, int pictureHeight);
// An arrow step of the left or top edge from `value`: +1 up to limit - 1, -1 down to 0.
int ArrowStep(int value, bool next, int limit);

// The largest side a selection may have: the picture header holds 16-bit sizes.
constexpr int ImportMaxSide = 32767;

// The selection of `bitmap` as an RLE8 item through bmptogrppic (the import
// palette); empty with a message when the selection cannot be coded (no width or
// height, or larger than a picture header holds).
QByteArray EncodeImportItem(const QImage &bitmap, const TImportSelection &sel, bool transparent, uint32_t key,
                            QString *error = nullptr);

// Reads a colour typed in hexadecimal ("%x" form, case ignored); false for anything else.
bool ParseImportColour(const QString &text, uint32_t &colour);
// The colour as Edit4 shows it: upper-case hexadecimal without leading zeros.
QString ImportColourText(uint32_t colour);

// Appends the items to the archive: one more end offset per item in the index, the
// item bytes in the data file right after the last item the index names. Both files
// are read whole and written anew as one pair. A damaged index (size not a multiple
// of 4) is refused. Bytes of the data file past its last item are not written back
// and missing ones are written as zeros: `found` (when given) receives what the
// pair held that did not fit its index, so that the window says it with its result.
SaveResult AppendToArchive(const QString &idxPath, const QString &grpPath,
                           const std::vector<QByteArray> &items, ConfigProblems *found = nullptr);

// The common archives of "选择常用grp文件": the [file] archives by their titles,
// then the fight archives (FightTitle + number), as the list shows them.
QStringList CommonArchiveTitles();
// The index and data file of line k of that list (false for no such line).
bool CommonArchivePaths(int k, QString &idxPath, QString &grpPath);
