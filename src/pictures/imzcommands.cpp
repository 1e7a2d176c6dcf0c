/*
 * Carries out the commands of the IMZ editor on a container in memory and moves containers and
 * fight frame texts to and from disk. List commands first make the picture count and the array
 * agree, then change both together. TImzPictureEdit works on a copy of one picture: Initial fills
 * it, the frame commands change it, and nothing reaches the container until WriteBack. Saving
 * chooses a writer by edit mode, while packing reads a folder completely before it writes the
 * target. Failures come back as error texts or failed results.
 */
#include "pictures/imzcommands.h"

#include "head/rdata.h"
#include "pictures/imzfile.h"
#include "pictures/imzzip.h"
#include "pictures/offsetbatch.h"
#include "platform/fileread.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Limits the count to the pictures that are really there without changing the container, unlike
// Normalise.
int32_t PictureCount(const Timz &imz)
{
    return int32_t(std::clamp<int64_t>(imz.PNGnum, 0, int64_t(imz.imzPNG.size())));
}

// The container with PNGnum and the picture array agreeing, a negative count as 0.
void Normalise(Timz &imz)
{
    if (imz.PNGnum < 0)
        imz.PNGnum = 0;
    // A count above the array's size adds default pictures; a count below it drops the surplus
    // ones at the end.
    imz.imzPNG.resize(size_t(imz.PNGnum));
}

// Keeps the low 16 bits instead of clamping: 70000 becomes 4464 and 40000 becomes -25536. Going
// through unsigned types keeps the bits of negative values, so -1 stays -1.
int16_t Low16(int64_t value)
{
    return int16_t(uint16_t(uint64_t(value) & 0xFFFFu));
}

SaveResult Failed(const QString &error)
{
    SaveResult r;
    r.error = error;
    return r;
}

const QByteArray FightFrameName = QByteArrayLiteral("fightframe.txt");

// Decides for both fight frame functions whether the shown path is opened as an archive or taken
// as a folder.
bool NamesZip(const QString &shown)
{
    return shown.contains(QLatin1String(".zip"), Qt::CaseSensitive);
}

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// ---- Files chosen for a picture or a frame ----

QString ImzNotPngText(const QString &path)
{
    return QStringLiteral("文件 %1 不是PNG图片！").arg(Native(path));
}

bool ReadImzPngFile(const QString &path, QByteArray &bytes, QString &error)
{
    QByteArray read;
    if (QString why; !ReadFileToEnd(path, read, why, PictureFileMaxBytes)) {
        error = OpenFailureText(path, why);
        return false;
    }
    // The length is tested first because the signature test needs 8 bytes.
    if (read.size() < 8 || !IsPngSignature(read.constData())) {
        error = ImzNotPngText(path);
        return false;
    }
    // The caller's bytes are replaced only now, so a failed read leaves them as they were.
    bytes = std::move(read);
    return true;
}

// ---- Picture commands ----

TimzPng ImzPictureFromPng(const QByteArray &png)
{
    TimzPng picture;
    picture.frame = 1;
    picture.framelen = {int32_t(png.size())};
    picture.framedata.resize(1);
    picture.framedata[0].data = png;
    // The same sum as in WriteBack for one frame: 8, another 8 for the frame, and its bytes. A PNG
    // of 1000 bytes gives 1016.
    picture.len = 16 + int32_t(png.size());
    return picture;
}

void InsertImzPicture(Timz &imz, int32_t at, TimzPng png)
{
    Normalise(imz);
    // Clamping needs the count normalised above, as a negative one would put the bounds out of
    // order. A position past the end appends.
    at = std::clamp(at, 0, imz.PNGnum);
    imz.imzPNG.insert(imz.imzPNG.begin() + at, std::move(png));
    ++imz.PNGnum;
}

void AppendImzPicture(Timz &imz, TimzPng png)
{
    Normalise(imz);
    InsertImzPicture(imz, imz.PNGnum, std::move(png));
}

bool DeleteImzPicture(Timz &imz, int32_t at)
{
    Normalise(imz);
    if (at < 0 || at >= imz.PNGnum)
        return false;
    imz.imzPNG.erase(imz.imzPNG.begin() + at);
    --imz.PNGnum;
    return true;
}

bool DeleteLastImzPicture(Timz &imz)
{
    Normalise(imz);
    // For an empty container this passes -1, which DeleteImzPicture refuses.
    return DeleteImzPicture(imz, imz.PNGnum - 1);
}

QString ImzTooManyPicturesText()
{
    return QStringLiteral("总贴图数不能超过%1！").arg(ImzTextIndexMaxPictures);
}

TImzCountResult SetImzPictureCount(Timz &imz, const QString &text)
{
    Normalise(imz);
    int32_t count = 0;
    // Text that is no number, a negative count and the present count are all treated alike: the
    // pictures stay and no message is due.
    if (!TryStrToInt(text.trimmed(), count) || count < 0 || count == imz.PNGnum)
        return TImzCountResult::Unchanged;
    if (count > ImzTextIndexMaxPictures)
        return TImzCountResult::TooMany;
    TimzPng empty;
    // The length of a picture without frames, matching the 8 that WriteBack starts from. Only the
    // pictures added by a larger count get it; a smaller count cuts from the end.
    empty.len = 8;
    imz.imzPNG.resize(size_t(count), empty);
    imz.PNGnum = count;
    return TImzCountResult::Changed;
}

// ---- The picture editor's working copy ----

void TImzPictureEdit::Initial(const TimzPng &source)
{
    // From here on the edit works on its own picture, so dropping the edit leaves the source as it
    // was.
    CopyImzPNG(temp_, source);
    if (temp_.frame < 0)
        temp_.frame = 0;
    // Both arrays are brought to the frame count, so the methods below can index them by any frame
    // number from 1 to temp_.frame.
    temp_.framedata.resize(size_t(temp_.frame));
    temp_.framelen.resize(size_t(temp_.frame));
    // The lengths are those of the bytes, as every write takes them.
    for (size_t k = 0; k < temp_.framedata.size(); ++k)
        temp_.framelen[k] = int32_t(temp_.framedata[k].data.size());
    // The selected frame and the first frame of the strip are both numbered from 1; -1 marks a
    // picture without frames.
    framenum_ = preindex_ = temp_.frame > 0 ? 1 : -1;
}

void TImzPictureEdit::SetAnchor(int64_t x, int64_t y)
{
    temp_.x = Low16(x);
    temp_.y = Low16(y);
}

// The two texts are taken separately: an unreadable one keeps its old coordinate and does not hold
// back the other.
void TImzPictureEdit::SetAnchorText(const QString &x, const QString &y)
{
    int32_t v = 0;
    if (TryStrToInt(x.trimmed(), v))
        temp_.x = Low16(v);
    if (TryStrToInt(y.trimmed(), v))
        temp_.y = Low16(v);
}

bool TImzPictureEdit::StripBack()
{
    if (temp_.frame <= 0 || preindex_ <= 1)
        return false;
    --preindex_;
    return true;
}

bool TImzPictureEdit::StripForward()
{
    // The strip may move on until the last frame stands in its first cell, so the cells after it
    // can be empty.
    if (temp_.frame <= 0 || preindex_ >= temp_.frame)
        return false;
    ++preindex_;
    return true;
}

// Gives the frame number in a strip cell, 0 for an empty one. With 5 frames and the strip starting
// at 4, cells 0 and 1 give 4 and 5 and later cells give 0.
int TImzPictureEdit::StripFrame(int cell) const
{
    if (preindex_ < 1 || cell < 0 || cell >= StripCells)
        return 0;
    const int n = preindex_ + cell;
    return n <= temp_.frame ? n : 0;
}

bool TImzPictureEdit::SelectFrame(int n)
{
    if (n < 1 || n > temp_.frame)
        return false;
    framenum_ = n;
    return true;
}

// Does nothing while there are frames. Otherwise it moves both positions from -1 to 1, so that the
// first frame added is also the selected one and the strip's first.
void TImzPictureEdit::StartFrames()
{
    if (temp_.frame > 0)
        return;
    temp_.frame = 0;
    temp_.framedata.clear();
    temp_.framelen.clear();
    framenum_ = preindex_ = 1;
}

void TImzPictureEdit::ReplaceFrame(const QByteArray &png)
{
    StartFrames();
    // There is no frame to replace in an empty picture, so the PNG becomes its first frame.
    if (temp_.frame == 0) {
        AppendFrame(png);
        return;
    }
    temp_.framedata[size_t(framenum_ - 1)].data = png;
    temp_.framelen[size_t(framenum_ - 1)] = int32_t(png.size());
}

void TImzPictureEdit::InsertFrame(const QByteArray &png)
{
    StartFrames();
    // The new frame goes in front of the selected one and takes over its number. With frame 3
    // selected, it is stored at index 2 and the old frame 3 becomes frame 4.
    const size_t at = size_t(std::clamp(framenum_ - 1, 0, temp_.frame));
    temp_.framedata.insert(temp_.framedata.begin() + qsizetype(at), TPNGdata{png});
    temp_.framelen.insert(temp_.framelen.begin() + qsizetype(at), int32_t(png.size()));
    ++temp_.frame;
    framenum_ = int(at) + 1;
}

void TImzPictureEdit::AppendFrame(const QByteArray &png)
{
    StartFrames();
    temp_.framedata.push_back(TPNGdata{png});
    temp_.framelen.push_back(int32_t(png.size()));
    ++temp_.frame;
    framenum_ = temp_.frame;
}

TImzPictureEdit::TDeleteResult TImzPictureEdit::DeleteFrame()
{
    if (temp_.frame <= 0 || framenum_ < 1)
        return TDeleteResult::Nothing;
    // The only frame is not deleted; the separate result lets the caller tell this from having
    // nothing to delete.
    if (temp_.frame == 1)
        return TDeleteResult::LastFrame;
    temp_.framedata.erase(temp_.framedata.begin() + (framenum_ - 1));
    temp_.framelen.erase(temp_.framelen.begin() + (framenum_ - 1));
    --temp_.frame;
    // The selection keeps its number and so moves to the following frame; only when the last frame
    // was deleted does it step back. The strip's start follows the same rule.
    if (framenum_ > temp_.frame)
        --framenum_;
    if (preindex_ > temp_.frame)
        --preindex_;
    return TDeleteResult::Deleted;
}

void TImzPictureEdit::WriteBack(TimzPng &dest) const
{
    CopyImzPNG(dest, temp_);
    // The record's length is 8, plus 8 for each frame, plus the frames' bytes: two frames of 100
    // and 200 bytes give 324. It is summed in 64 bits and capped, so many large frames cannot wrap
    // it.
    int64_t len = 8 + 8 * int64_t(dest.frame);
    for (int32_t l : dest.framelen)
        len += l;
    dest.len = int32_t(std::min<int64_t>(len, std::numeric_limits<int32_t>::max()));
}

// ---- The picture editor's views ----

QImage ImzFrameView(const QByteArray *png, int16_t x, int16_t y, bool *decoded)
{
    QImage frame;
    if (png)
        frame = DecodeImzImage(*png);
    // Having no PNG at all counts as decoded; false is kept for bytes that could not be read.
    if (decoded)
        *decoded = !png || !frame.isNull();
    // A null image has width and height 0, so a missing or unreadable frame still gets a view of
    // the minimum size with the anchor lines on it.
    const QSize size(std::max(frame.width(), ImzFrameViewMin), std::max(frame.height(), ImzFrameViewMin));
    QImage view(size, QImage::Format_RGB32);
    view.fill(Qt::white);
    QPainter painter(&view);
    if (!frame.isNull())
        painter.drawImage(0, 0, frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 0));
    // The anchor lines are filled rectangles one pixel thick without an outline. They span the
    // view, and an anchor outside it simply draws nothing visible.
    painter.drawRect(0, y, size.width(), 1);
    painter.drawRect(x, 0, 1, size.height());
    return view;
}

QString ImzFrameUndecodableText(int frame)
{
    return QStringLiteral("第%1帧不是可以读取的PNG图片！").arg(frame);
}

// Each side is limited on its own, so a frame too wide is squeezed and not cropped: 200 x 50 in a
// cell of 100 x 80 is drawn at 100 x 50.
QSize ImzStripFrameSize(QSize frame, QSize cell)
{
    return QSize(std::min(frame.width(), cell.width()), std::min(frame.height(), cell.height()));
}

QImage ImzFrameStrip(const TImzPictureEdit &edit, QSize size)
{
    QImage strip(size, QImage::Format_RGB32);
    strip.fill(Qt::white);
    const QSize cell(size.width() / TImzPictureEdit::StripCells, size.height());
    QPainter painter(&strip);
    painter.setFont(ImzNumberFont());
    for (int i = 0; i < TImzPictureEdit::StripCells; ++i) {
        const int n = edit.StripFrame(i);
        if (n < 1)
            continue;
        const QPoint corner(i * cell.width(), 0);
        const QImage frame = DecodeImzImage(edit.picture().framedata[size_t(n - 1)].data);
        if (!frame.isNull()) {
            const QSize drawn = ImzStripFrameSize(frame.size(), cell);
            painter.drawImage(QRect(corner, drawn), frame);
        }
        painter.setPen(QColor(255, 0, 0));
        // The number is drawn even when the frame could not be decoded, so its cell can still be
        // recognised.
        painter.drawText(QRect(corner, cell), Qt::AlignLeft | Qt::AlignTop, QString::number(n));
    }
    return strip;
}

// ---- Batch offsets ----

int BatchImzOffsets(Timz &imz, const TOffsetBatch &batch, int16_t TimzPng::*offset)
{
    int visited = 0;
    ForEachOffsetBatchNumber(batch, PictureCount(imz), [&](int32_t n) {
        // A reference, so the result is stored in the picture itself. The member pointer lets one
        // function serve either offset field.
        int16_t &o = imz.imzPNG[size_t(n)].*offset;
        o = ApplyOffsetOp(o, batch.op, batch.value);
        ++visited;
    });
    return visited;
}

// ---- Save ----

QString ImzSaveNameInvalidText()
{
    return QStringLiteral("保存的文件名无效！");
}

QString ImzSaveTarget(const QString &name, const QString &baseDir, QString &error)
{
    QString target = name;
    // Done before QFileInfo looks at the name, as a backslash is no separator for it on every
    // platform.
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A name ending in a slash has no file part and is refused like a blank one.
    if (target.trimmed().isEmpty() || QFileInfo(target).fileName().isEmpty()) {
        error = ImzSaveNameInvalidText();
        return QString();
    }
    if (QFileInfo(target).isRelative())
        target = ResolvePath(baseDir, target);
    // The file's own folder is made when missing, never a parent of it.
    if (const SaveResult made = SafeMakeFolder(QFileInfo(target).absolutePath()); !made) {
        error = made.error;
        return QString();
    }
    return target;
}

SaveResult SaveImzByMode(TIMZEditMode mode, Timz &imz, const QString &target, const QString &indexName)
{
    switch (mode) {
    case zIMZmode:
        return WriteImzSingleFile(target, imz);
    case zPNGmode:
        return WriteImzFolderIndexes(target, imz, indexName);
    case zZIPmode:
        return WriteImzZipIndexes(target, imz, indexName, true);
    }
    // Reached only when mode holds none of the three values above.
    return Failed(ImzSaveNameInvalidText());
}

QStringList ImzHeldFiles(TIMZEditMode mode, const QString &shown, const QString &pngEditPath,
                         const QString &indexName)
{
    if (mode != zPNGmode)
        return shown.isEmpty() ? QStringList() : QStringList{shown};
    if (pngEditPath.isEmpty())
        return {};
    const TImzFolder folder(pngEditPath);
    // In folder mode a save concerns two index files, the named one and its text counterpart; the
    // other modes have the single shown file.
    return {folder.target(indexName), folder.target(ImzTextIndexName(indexName))};
}

// ---- Pack and unpack ----

QString ImzFolderMissingText()
{
    return QStringLiteral("目录不存在！");
}

QString ImzOffsetsMissingText()
{
    return QStringLiteral("偏移文件不存在！");
}

QString ImzPackedText()
{
    return QStringLiteral("IMZ文件打包成功！");
}

QString ImzUnpackedText()
{
    return QStringLiteral("解包成功！");
}

QString ImzUnpackModeText()
{
    return QStringLiteral("解包不支持文件夹编辑模式，只可以在IMZ文件编辑模式中使用！");
}

QString ImzPackFolder(const QString &edit1, const QString &baseDir)
{
    return WithTrailingSeparator(edit1.isEmpty() ? baseDir : edit1);
}

QString ImzPackTargetName(const QString &chosen)
{
    // An extension in any case is accepted, and any other one is kept in front: "a.png" becomes
    // "a.png.imz".
    if (chosen.endsWith(QLatin1String(".imz"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".imz");
}

SaveResult PackImzFolder(const QString &folder, const QString &indexName, const QString &target,
                         TImzProgress *progress, ConfigProblems *found)
{
    const TImzFolder listed(folder);
    if (!listed.exists())
        return Failed(ImzFolderMissingText());
    // One of the two index files is enough; packing is refused only when both are missing.
    if (listed.find(indexName).isEmpty() && listed.find(ImzTextIndexName(indexName)).isEmpty())
        return Failed(ImzOffsetsMissingText());
    Timz imz;
    ImzResult read = ReadImzFolder(listed.path(), indexName, true, imz, progress);
    // Leaves before anything is written, so a folder that cannot be read does not touch the
    // target.
    if (!read)
        return Failed(read.error);
    if (found)
        *found = std::move(read.problems);
    return WriteImzSingleFile(target, imz);
}

// ---- Fight frames ----

QByteArray ReadFightFrameText(const QString &shown)
{
    // A missing text, archive or folder file gives empty bytes and no message.
    if (NamesZip(shown)) {
        std::unique_ptr<TImzZip> zip = openzip(shown, ZIP_RDONLY);
        if (!zip)
            return QByteArray();
        const QByteArray text = readzipfile(*zip, FightFrameName);
        closezip(zip);
        return text;
    }
    const QString path = ResolvePath(shown, QString::fromLatin1(FightFrameName));
    return QFileInfo(path).isFile() ? ReadFileBytes(path) : QByteArray();
}

SaveResult WriteFightFrameText(const QString &shown, const QByteArray &text)
{
    if (NamesZip(shown)) {
        // Tested before opening, so that a missing archive gets its own message.
        if (!QFileInfo(shown).isFile())
            return Failed(QStringLiteral("压缩包 %1 不存在，无法写入战斗帧数").arg(Native(shown)));
        std::unique_ptr<TImzZip> zip = openzip(shown, 0);
        if (!zip)
            return Failed(QStringLiteral("无法打开压缩包 %1").arg(Native(shown)));
        if (writezipfile(*zip, FightFrameName, text) < 0)
            return Failed(QStringLiteral("无法写入压缩包 %1").arg(Native(shown))); // discarded unchanged
        // The result of closing is passed on, so a failure at that last step is reported as a
        // failed save.
        return closezip(zip);
    }
    // The folder has to exist already; it is not created for the text.
    if (!QFileInfo(ResolveCaseInsensitive(shown)).isDir())
        return Failed(QStringLiteral("目录 %1 不存在，无法写入战斗帧数").arg(Native(shown)));
    return SafeWriteFile(ResolvePath(shown, QString::fromLatin1(FightFrameName)), text);
}
