// What the IMZ editor's commands do to a container, without the window: the
// picture commands of the grid's popup (insert, delete, append, paste, the
// picture count), the working copy of the picture editor with its frame
// commands and anchor, the batch offsets, the save of each mode, the pack of
// a folder into a single file and the unpack of a container into a folder
// (both on all cores, with progress), and the "fightframe.txt" beside a
// container. Nothing here shows a message; each routine says what failed.
#pragma once

#include "pictures/imzformat.h"
#include "pictures/imzgrid.h"
#include "pictures/imztypes.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

struct TOffsetBatch;

// ---- Files chosen for a picture or a frame ----

// The bytes of a PNG file chosen by the user. False with error when the file
// cannot be read or does not start with the PNG signature (a frame that is no
// PNG could never be shown, and a zip or folder would not keep it).
bool ReadImzPngFile(const QString &path, QByteArray &bytes, QString &error);
QString ImzNotPngText(const QString &path);

// ---- Picture commands ----

// A new picture of one frame: anchor (0, 0), len = 16 + the frame's size.
TimzPng ImzPictureFromPng(const QByteArray &png);
// The pictures from `at` on move up by one and png takes number at (0 to PNGnum).
void InsertImzPicture(Timz &imz, int32_t at, TimzPng png);
void AppendImzPicture(Timz &imz, TimzPng png);
// The pictures after `at` move down by one; false when there is no picture at.
bool DeleteImzPicture(Timz &imz, int32_t at);
// Drops the last picture; false when there is none.
bool DeleteLastImzPicture(Timz &imz);

// "设置总贴图数" with the typed text: a smaller count drops the pictures from it
// on, a larger one appends empty pictures (len 8, no frames).
enum class TImzCountResult {
    Changed,
    Unchanged, // no integer, negative, or the current count
    TooMany,   // above ImzTextIndexMaxPictures: refused with ImzTooManyPicturesText()
};
TImzCountResult SetImzPictureCount(Timz &imz, const QString &text);
QString ImzTooManyPicturesText();

// ---- The picture editor's working copy ----

// One picture being edited: a copy of its anchor and frames, the current frame
// and the first frame of the five-cell strip (both counted from 1, -1 without
// frames). Nothing reaches the container before WriteBack.
class TImzPictureEdit {
  public:
    static constexpr int StripCells = 5;

    void Initial(const TimzPng &source);
    const TimzPng &picture() const { return temp_; }
    int framenum() const { return framenum_; }
    int preindex() const { return preindex_; }

    // The anchor, each coordinate kept to its low 16 bits as a signed value.
    void SetAnchor(int64_t x, int64_t y);
    // "确认偏移": a text that is no integer leaves its coordinate as it was.
    void SetAnchorText(const QString &x, const QString &y);

    // "<<" and ">>": the strip's first frame one back (at least 1) or on (at most
    // the frame count); false when nothing moved.
    bool StripBack();
    bool StripForward();
    // The frame a strip cell shows (preindex + cell), 0 when the cell is empty.
    int StripFrame(int cell) const;
    // Makes frame n (from 1) current; false when there is no such frame.
    bool SelectFrame(int n);

    // The frame commands; png is the bytes of one whole PNG file. A picture
    // without frames gets this one as frame 1.
    void ReplaceFrame(const QByteArray &png); // "替换当前帧"
    void InsertFrame(const QByteArray &png);  // "插入帧": before the current frame, which it becomes
    void AppendFrame(const QByteArray &png);  // "添加帧到最后": it becomes current
    enum class TDeleteResult { Nothing, LastFrame, Deleted };
    TDeleteResult DeleteFrame(); // "删除当前帧"; LastFrame: the only frame stays ("最后一帧了")

    // "保存": the working copy, with its len, into dest.
    void WriteBack(TimzPng &dest) const;

  private:
    void StartFrames();

    TimzPng temp_;
    int framenum_ = -1;
    int preindex_ = -1;
};

// ---- The picture editor's views ----

constexpr int ImzFrameViewMin = 200;
// The current frame as the editor shows it: white, each side the frame's or 200
// when that is more, the frame at (0, 0) blended over the white, and in red a
// line through row y and one through column x. png null: no frame. *decoded is
// false when the bytes are no picture (the view is then white with the lines).
QImage ImzFrameView(const QByteArray *png, int16_t x, int16_t y, bool *decoded = nullptr);
// What the editor says when frame `frame` (from 1) cannot be decoded.
QString ImzFrameUndecodableText(int frame);
// A frame's size in a strip cell: its own, each side cut to the cell's where larger.
QSize ImzStripFrameSize(QSize frame, QSize cell);
// The frame strip of `size`: white, five cells of width / 5 and the full height,
// cell i showing frame preindex + i at its top-left corner with its number in red.
QImage ImzFrameStrip(const TImzPictureEdit &edit, QSize size);

// ---- Batch offsets ----

// Applies the batch to the offset `offset` (&TimzPng::x or &TimzPng::y) of the
// pictures of its range; returns how many pictures it visited.
int BatchImzOffsets(Timz &imz, const TOffsetBatch &batch, int16_t TimzPng::*offset);

// ---- Save ----

// The file a single-file save writes: a name without a folder part, or a
// relative one, is taken under baseDir; a missing folder is created. Empty
// (with error) when the name is empty ("保存的文件名无效！") or the folder
// cannot be made.
QString ImzSaveTarget(const QString &name, const QString &baseDir, QString &error);
QString ImzSaveNameInvalidText();

// The save of each mode: the single file whole; in the folder and zip modes the
// indexes only, never a picture.
SaveResult SaveImzByMode(TIMZEditMode mode, Timz &imz, const QString &target, const QString &indexName);

// The files the editor holds of a container it showed, those a save writes and
// whose change by another writer means the copy in memory is stale: the single
// file or the zip archive; in the folder mode the two indexes (the pictures are
// read from the folder at every redraw).
QStringList ImzHeldFiles(TIMZEditMode mode, const QString &shown, const QString &pngEditPath,
                         const QString &indexName);

// ---- Pack and unpack ----

QString ImzFolderMissingText();  // "目录不存在！"
QString ImzOffsetsMissingText(); // "偏移文件不存在！"
QString ImzPackedText();         // "IMZ文件打包成功！"
QString ImzUnpackedText();       // "解包成功！"
QString ImzUnpackModeText();     // unpack outside the single-file mode

// The pack's folder: Edit1, else the base folder, with a trailing separator.
QString ImzPackFolder(const QString &edit1, const QString &baseDir);
// A target whose extension is not ".imz" in any case gets ".imz".
QString ImzPackTargetName(const QString &chosen);

// Reads the folder's offsets (the text index first, its count completed from
// the binary index) and every picture's frames by the naming rules, on all
// cores, then writes the single file. The folder must exist and hold an index
// (else ImzFolderMissingText() or ImzOffsetsMissingText()); a picture file that
// cannot be read fails the pack. `found` (when given) gets what the read of
// the folder's indexes did not take as it stood, which the packed file lacks.
// The unpack is WriteImzFolder.
SaveResult PackImzFolder(const QString &folder, const QString &indexName, const QString &target,
                         TImzProgress *progress = nullptr, ConfigProblems *found = nullptr);

// ---- Fight frames ----

// "fightframe.txt" of the name shown: the zip's entry when the name contains
// ".zip", else the file in the folder of that name. Empty when missing.
QByteArray ReadFightFrameText(const QString &shown);
// Writes it back: into the archive when it exists, else into the folder of that
// name when that folder exists (creating the file when it is missing).
SaveResult WriteFightFrameText(const QString &shown, const QByteArray &text);
