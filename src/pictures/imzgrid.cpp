/*
 * Lays out, loads and paints the thumbnail grid of an IMZ container. ReadImzForEditor fills the
 * container: a single file brings its frames along, while a zip archive or folder gives only its
 * index, and the frames arrive when TImzStoragePass refreshes the cells being painted.
 * TImzGridState turns the view size and first picture into cells; ImzComposeGrid paints them all,
 * and ImzDrawAnimationTick repaints just those with several frames. Both draw through
 * TImzThumbnails, which recognises a frame by the address of its byte buffer, so Refresh leaves
 * unchanged frames untouched to keep their thumbnails valid.
 */
#include "pictures/imzgrid.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "pictures/grpgrid.h"
#include "pictures/imzfile.h"
#include "pictures/imzzip.h"
#include "platform/color.h"
#include "platform/safewrite.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

int32_t dragimzpic = -1;
bool dragfromimz = false;

// Counted in rows, and one less than the number of rows, so the last row can still be scrolled to
// the top. ImzLinePicNum pictures fill one row and give 0; one picture more makes two rows and
// gives 1.
int32_t ImzScrollMaximum(int32_t pictures)
{
    if (pictures <= 0)
        return 0;
    const int32_t rows = (pictures - 1) / ImzLinePicNum + 1;
    return rows - 1;
}

QSize ImzFitThumbnail(int width, int height, int squareW, int areaH)
{
    return GrpFitThumbnail(width, height, squareW, areaH);
}

// Wraps the running tick counter over the frames: with 3 frames, tick 7 shows frame 1. A picture
// of 0 or 1 frames gives 0, which also keeps the modulo from dividing by zero.
int ImzShownFrame(const TimzPng &png, uint32_t timercount)
{
    return png.frame >= 2 ? int(timercount % uint32_t(png.frame)) : 0;
}

// The match is case-sensitive and looks anywhere in name, so "Fight" does not count, but a folder
// called "fight" does when name carries a path.
bool ImzFightFramesAllowed(const QString &name)
{
    return name.contains(QLatin1String("fight"), Qt::CaseSensitive);
}

std::array<bool, 8> ImzPopupEnabling(TIMZEditMode mode, bool onPicture, int32_t pngnum, bool canCopy)
{
    // In the zip and folder modes the pictures stay in storage; only their offsets
    // and the count are edited, so the commands that move pictures are off.
    const bool single = mode == zIMZmode;
    // The order is that of the menu entries N1 to N8, so a caller picks an entry by position.
    // Deleting the last picture depends on the count alone, not on where the pointer is.
    return {
        onPicture,                      // N1 编辑贴图
        single && onPicture,            // N2 插入贴图
        single && onPicture,            // N3 删除贴图
        true,                           // N4 添加贴图到最后
        pngnum > 0,                     // N5 删除最后贴图
        single && onPicture,            // N6 复制贴图
        single && onPicture && canCopy, // N7 粘贴贴图
        true,                           // N8 设置总贴图数
    };
}

// ---- Grid state ----

void TImzGridState::SetViewSize(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Integer division: the pixels left over at the right edge belong to no column, and CellAt
    // answers -1 for them. A view narrower than ImzLinePicNum pixels gives width 0, which CellAt
    // must test before dividing.
    squareW_ = width_ / ImzLinePicNum;
}

std::vector<TImzCell> TImzGridState::Layout(int32_t pngnum, int32_t *rowEnded) const
{
    std::vector<TImzCell> cells;
    int32_t row = 0;
    if (height_ > 0 && firstpicnum >= 0) {
        int32_t column = 0;
        // 64-bit, so that adding 1 cannot overflow even when pngnum is the largest 32-bit value.
        for (int64_t j = firstpicnum; j < pngnum; ++j) {
            // The row advances only when another picture follows. In a tall view, exactly
            // ImzLinePicNum pictures therefore end in row 0, and one more ends in row 1.
            if (column == ImzLinePicNum) {
                column = 0;
                ++row;
            }
            // A row that is only partly visible still gets cells; the loop stops at the first row
            // starting at or below the bottom edge. In that case rowEnded names this first hidden
            // row, otherwise the row of the last picture.
            if (int64_t(row) * ImzSquareH >= height_)
                break;
            cells.push_back({int32_t(j), column, row});
            ++column;
        }
    }
    if (rowEnded)
        *rowEnded = row;
    return cells;
}

// The result counts cells from the top left of the view, not pictures: cell c shows picture
// firstpicnum + c. Neither the view height nor the picture count is tested, so the caller must
// check that a picture is there.
int32_t TImzGridState::CellAt(int x, int y) const
{
    if (squareW_ <= 0 || x < 0 || y < 0)
        return -1;
    const int column = x / squareW_;
    if (column >= ImzLinePicNum)
        return -1;
    return column + ImzLinePicNum * (y / ImzSquareH);
}

// Inverse of CellAt for the top left corner: cell ImzLinePicNum lies at x 0, y ImzSquareH. A
// negative cell gives (0, 0), the same point as cell 0.
QPoint TImzGridState::CellOrigin(int32_t cell) const
{
    if (cell < 0)
        return {};
    return QPoint((cell % ImzLinePicNum) * squareW_, (cell / ImzLinePicNum) * ImzSquareH);
}

// ---- Reading ----

namespace {

// Accepts either separator, so that an index name can be appended directly. An empty path would
// turn into the root "/", which is why callers put BaseDir in place of an empty name first.
QString WithTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path;
    return path + QLatin1Char('/');
}

QString ImzMissingText(const QString &path)
{
    return QDir::toNativeSeparators(path) + QStringLiteral("\n文件不存在，显示空的容器");
}

} // namespace

QString ImzReadProblemsText()
{
    return QStringLiteral("读取IMZ文件时发现以下问题：");
}

TImzShowResult ReadImzForEditor(TIMZEditMode mode, const QString &name, Timz &imz)
{
    TImzShowResult result;
    result.mode = mode;
    imz = Timz();
    // A container that is there but could not be read is the user's to know
    // of, and a save over it asks first; one that is not there is said.
    const auto failed = [&](const QString &error) {
        // Whatever the read had already put into imz is dropped, so a failure leaves an empty
        // container and not half of one.
        imz = Timz();
        if (!QFileInfo::exists(name)) {
            result.message = ImzMissingText(name);
            return;
        }
        result.unreadable = true;
        result.message = QStringLiteral("读取失败！\n") + error;
    };
    switch (mode) {
    case zIMZmode: {
        // Nothing named: an empty grid to fill, nothing to report.
        if (name.isEmpty())
            return result;
        const ImzResult r = ReadImzSingleFile(name, imz);
        if (!r) {
            failed(r.error);
            return result;
        }
        CalImzLen(imz);
        result.message = FileProblemsText(ImzReadProblemsText(), r.problems);
        result.ok = true;
        return result;
    }
    case zZIPmode: {
        result.indexfile = ImzIndexName();
        // No save of the archive starts while its index is read.
        SafeReadLock hold;
        // Must come before openzip: a save that was killed is settled first, so the archive opened
        // is the settled one. The lock is held until this case returns.
        if (const SaveResult settled = RecoverFile(name, hold); !settled) {
            failed(settled.error);
            return result;
        }
        QString why;
        std::unique_ptr<TImzZip> zip = openzip(name, ZIP_RDONLY, &why);
        if (!zip) {
            failed(why);
            return result;
        }
        ImzResult r = ReadImzZipIndex(*zip, result.indexfile, true, imz);
        // Closed before the result is looked at, so the success and failure paths both release the
        // archive.
        closezip(zip);
        if (!r) {
            failed(QDir::toNativeSeparators(name) + QStringLiteral("：") + r.error);
            return result;
        }
        result.message = FileProblemsText(ImzReadProblemsText(), r.problems);
        result.ok = true;
        return result;
    }
    case zPNGmode: {
        result.indexfile = ImzIndexName();
        const QString path = WithTrailingSeparator(name.isEmpty() ? BaseDir : name);
        const TImzFolder folder(path);
        const ImzResult r = ReadImzFolderIndex(folder, result.indexfile, true, imz);
        if (!r) {
            imz = Timz();
            // A failed folder read falls back to an empty container in single file mode, unlike a
            // failed zip read, which keeps its mode.
            result.mode = zIMZmode;
            // The folder as the user named it, so the index name follows it directly.
            result.message = r.missing ? QStringLiteral("索引文件:") + QDir::toNativeSeparators(path) +
                                             result.indexfile + QStringLiteral("不存在！")
                                       : QStringLiteral("读取失败！\n") + r.error;
            return result;
        }
        result.message = FileProblemsText(ImzReadProblemsText(), r.problems);
        result.pngEditPath = folder.path();
        result.ok = true;
        return result;
    }
    }
    return result;
}

// PNG is emptied instead of copied, so nothing held there for dest's former frames outlives them.
void CopyImzPNG(TimzPng &dest, const TimzPng &ori)
{
    dest.len = ori.len;
    dest.x = ori.x;
    dest.y = ori.y;
    dest.frame = ori.frame;
    dest.framelen = ori.framelen;
    dest.framedata = ori.framedata;
    dest.PNG.clear();
}

// ---- Storage pass ----

TImzStoragePass::TImzStoragePass(TIMZEditMode mode, const QString &name) : mode_(mode)
{
    // A failed open leaves zip_ null, and Refresh then keeps the pictures as they are. The archive
    // stays open, or the folder listing stays as taken, for the life of the pass, so frame files
    // added later are not seen by it.
    if (mode == zZIPmode)
        zip_ = openzip(name, ZIP_RDONLY);
    else if (mode == zPNGmode)
        folder_ = std::make_unique<TImzFolder>(WithTrailingSeparator(name.isEmpty() ? BaseDir : name));
}

TImzStoragePass::~TImzStoragePass()
{
    if (zip_)
        closezip(zip_);
}

void TImzStoragePass::Refresh(int picture, TimzPng &png)
{
    if (mode_ == zIMZmode || (!zip_ && !folder_))
        return;
    TimzPng fresh;
    if (zip_) {
        ReadImzZipPicture(*zip_, picture, fresh);
    } else if (!folder_->readPicture(picture, fresh)) {
        // A frame file that cannot be read leaves the picture without frames.
        fresh.frame = 0;
        fresh.framelen.clear();
        fresh.framedata.clear();
    }
    // The bytes are compared, not the buffers, as every read yields new buffers. When they are
    // equal png keeps its old ones, whose addresses TImzThumbnails compares; swapping them in
    // regardless would force a decode at every repaint.
    bool same = fresh.frame == png.frame && fresh.framedata.size() == png.framedata.size();
    for (size_t k = 0; same && k < fresh.framedata.size(); ++k)
        same = fresh.framedata[k].data == png.framedata[k].data;
    if (same)
        return;
    ++replaced_;
    png.frame = fresh.frame;
    png.framelen = std::move(fresh.framelen);
    png.framedata = std::move(fresh.framedata);
    // Two frames of 100 and 50 bytes give 8 + 16 + 150 = 174, the same sum CalImzLen makes.
    png.PNG.clear();
    // The anchor offsets come from the index and stay; the length follows the frames.
    png.len = 8 + 8 * png.frame;
    for (int32_t l : png.framelen)
        png.len += l;
}

// ---- Thumbnails ----

TImzThumbnails::TImzThumbnails(qsizetype budgetBytes) : cache_(budgetBytes > 0 ? budgetBytes : 1) {}

void TImzThumbnails::SetCellSize(int squareW, int areaH)
{
    if (squareW == squareW_ && areaH == areaH_)
        return;
    squareW_ = squareW;
    areaH_ = areaH;
    cache_.clear();
}

void TImzThumbnails::Clear()
{
    cache_.clear();
}

QImage TImzThumbnails::Thumbnail(int picture, int frame, TimzPng &png)
{
    if (picture < 0 || frame < 0 || frame >= png.frame || size_t(frame) >= png.framedata.size())
        return {};
    const QByteArray &bytes = png.framedata[size_t(frame)].data;
    // Picture in the high 32 bits, frame in the low 32, so no two pairs share a key: picture 3,
    // frame 2 gives 0x300000002.
    const quint64 key = (quint64(uint32_t(picture)) << 32) | uint32_t(frame);
    // Comparing address and size avoids comparing whole frames. It holds because the entry shares
    // the byte array: the buffer cannot be freed and its address reused while the entry lives, and
    // a write through another owner detaches to a new address.
    if (const Entry *entry = cache_.object(key);
        entry && entry->bytes.constData() == bytes.constData() && entry->bytes.size() == bytes.size())
        return entry->image;
    // The full-size frame lives only while its thumbnail is made.
    ++decodes_;
    TPNGbuf full;
    DecodeImzFrame(bytes, full);
    QImage image;
    const QSize fit = ImzFitThumbnail(full.width, full.height, squareW_, areaH_);
    if (!full.empty() && !fit.isEmpty()) {
        const QImage source = ImzFrameImage(full);
        image = source.size() == fit ? source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                     : source.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // A frame that does not decode is stored too, as a null image of cost 1, so it is not decoded
    // again at each tick.
    auto *fresh = new Entry{image, bytes};
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
    // The cache owns fresh from here and deletes it at once when its cost exceeds the whole
    // budget, so the local image is returned and fresh must not be touched again.
    cache_.insert(key, fresh, cost);
    return image;
}

QFont ImzNumberFont()
{
    return GrpNumberFont();
}

// ---- Composition ----

namespace {

void DrawCell(QPainter &painter, const TImzCell &cell, int squareW, TimzPng &png, TImzThumbnails &thumbs,
              uint32_t timercount, const QColor &text)
{
    const QPoint origin = cell.origin(squareW);
    if (png.frame >= 1) {
        const QImage thumb = thumbs.Thumbnail(cell.number, ImzShownFrame(png, timercount), png);
        if (!thumb.isNull())
            painter.drawImage(origin.x(), origin.y() + ImzTitleH, thumb);
    }
    // Drawn after the thumbnail, since the text area reaches 4 pixels into the picture below the
    // title and the number has to stay on top.
    painter.setPen(text);
    painter.drawText(QRect(origin.x(), origin.y(), squareW, ImzTitleH + 4), Qt::AlignLeft | Qt::AlignTop,
                     QString::number(cell.number));
}

} // namespace

int32_t ImzComposeGrid(QImage &buf, const TImzGridState &state, Timz &imz, TImzThumbnails &thumbs,
                       uint32_t timercount, uint32_t backColour, uint32_t textColour, const QFont &font,
                       TImzStoragePass *storage)
{
    if (buf.isNull())
        return 0;
    buf.fill(colorFromTColor(backColour));
    thumbs.SetCellSize(state.squareW());
    // The announced count and the array may differ; the smaller one keeps every cell number a
    // valid index into imzPNG.
    const int32_t pngnum = std::min<int32_t>(imz.PNGnum, int32_t(imz.imzPNG.size()));
    int32_t rowEnded = 0;
    const std::vector<TImzCell> cells = state.Layout(pngnum, &rowEnded);
    if (cells.empty())
        return rowEnded;
    QPainter painter(&buf);
    painter.setFont(font);
    const QColor text = colorFromTColor(textColour);
    for (const TImzCell &cell : cells) {
        // Refreshed before drawing, and only for visible cells, so a large archive or folder is
        // never read whole for one repaint.
        TimzPng &png = imz.imzPNG[size_t(cell.number)];
        if (storage)
            storage->Refresh(cell.number, png);
        DrawCell(painter, cell, state.squareW(), png, thumbs, timercount, text);
    }
    return rowEnded;
}

// Paints over a buffer ImzComposeGrid has already filled with the same state, and reads no
// storage: the frames are those already in imz. Returns how many cells were redrawn, so 0 means
// the buffer is unchanged.
int ImzDrawAnimationTick(QImage &buf, const TImzGridState &state, Timz &imz, TImzThumbnails &thumbs,
                         uint32_t timercount, uint32_t backColour, uint32_t textColour, const QFont &font)
{
    if (buf.isNull())
        return 0;
    thumbs.SetCellSize(state.squareW());
    const int32_t pngnum = std::min<int32_t>(imz.PNGnum, int32_t(imz.imzPNG.size()));
    const std::vector<TImzCell> cells = state.Layout(pngnum);
    int drawn = 0;
    std::unique_ptr<QPainter> painter;
    const QColor back = colorFromTColor(backColour);
    const QColor text = colorFromTColor(textColour);
    for (const TImzCell &cell : cells) {
        TimzPng &png = imz.imzPNG[size_t(cell.number)];
        if (png.frame <= 1)
            continue;
        // The painter is made at the first animated cell, so a grid of still pictures costs no
        // painter.
        if (!painter) {
            painter = std::make_unique<QPainter>(&buf);
            painter->setFont(font);
        }
        const QPoint origin = cell.origin(state.squareW());
        // The whole cell is cleared first, as the previous frame would otherwise show around a
        // smaller one or through its transparent parts; the number is wiped too and DrawCell puts
        // it back.
        painter->fillRect(QRect(origin.x(), origin.y(), state.squareW(), ImzSquareH), back);
        DrawCell(*painter, cell, state.squareW(), png, thumbs, timercount, text);
        ++drawn;
    }
    return drawn;
}
