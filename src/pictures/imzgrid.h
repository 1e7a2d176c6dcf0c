// The IMZ editor's grid without its window: the editor's three storage modes,
// the drag-source variables that the map editors read on a drop, the geometry
// of the numbered thumbnail grid (ten to a row, rows of 100 pixels with a
// 10-pixel number line), the hit test of the mouse, the enabling of the popup
// commands, the readers of what the editor shows (single file, zip index,
// folder index), the re-reading of the visible pictures of a zip or folder,
// thumbnails decoded once within a budget of memory, and the
// composition of the whole grid and of one animation tick into a buffer.
#pragma once

#include "pictures/imzformat.h"
#include "pictures/imztypes.h"

#include <QByteArray>
#include <QCache>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TImzZip;
class TImzFolder;

// The editor's mode: a single ".imz" file, a PNG folder, a PNG zip archive.
enum TIMZEditMode : int { zIMZmode = 0, zPNGmode = 1, zZIPmode = 2 };

// ---- Drag source, read by the map editors when a picture is dropped on them ----
extern int32_t dragimzpic; // the picture being dragged; -1 when the drag began outside a cell
extern bool dragfromimz;   // true from the start of a drag in the IMZ editor to its end

// ---- Grid geometry ----
constexpr int ImzLinePicNum = 10;
constexpr int ImzSquareH = 100;
constexpr int ImzTitleH = 10;
constexpr int ImzThumbAreaH = ImzSquareH - ImzTitleH;

// Rows of `pictures` pictures less one, at least 0: the scroll bar's maximum.
int32_t ImzScrollMaximum(int32_t pictures);
// The scroll bar's large step for the last row index drawn: linenum - 1, at least 1.
inline int32_t ImzLargeChange(int32_t linenum)
{
    return linenum - 1 < 1 ? 1 : linenum - 1;
}
// A frame's size in the thumbnail area: its own when it fits, else shrunk with its
// proportions kept, the other side rounded half to even and at least 1.
QSize ImzFitThumbnail(int width, int height, int squareW, int areaH = ImzThumbAreaH);
// The frame a picture shows at animation tick `timercount`: tick mod frames for a
// picture of two or more frames, else frame 0.
int ImzShownFrame(const TimzPng &png, uint32_t timercount);
// "战斗帧数" is offered for a name containing "fight" in exactly that case.
bool ImzFightFramesAllowed(const QString &name);

// Enabling of the popup commands N1 to N8 ("编辑贴图", "插入贴图", "删除贴图",
// "添加贴图到最后", "删除最后贴图", "复制贴图", "粘贴贴图", "设置总贴图数"),
// index 0 for N1. onPicture: a picture stands in the cell under the mouse.
std::array<bool, 8> ImzPopupEnabling(TIMZEditMode mode, bool onPicture, int32_t pngnum, bool canCopy);

struct TImzCell {
    int32_t number = 0; // picture number
    int32_t column = 0;
    int32_t row = 0;
    QPoint origin(int squareW) const { return QPoint(column * squareW, row * ImzSquareH); }
};

// The view of the grid: its size, the first picture shown and the cell under the mouse.
class TImzGridState {
  public:
    // squareW = width div 10.
    void SetViewSize(int width, int height);
    int32_t viewWidth() const { return width_; }
    int32_t viewHeight() const { return height_; }
    int32_t squareW() const { return squareW_; }

    int32_t firstpicnum = 0;
    int32_t nowpic = -1; // cell under the mouse, counted from the first cell; -1 none
    int32_t linenum = 0; // index of the row the last layout ended in

    // The cells from firstpicnum on, ten to a row, while a row's top lies in the view
    // and pictures remain. *rowEnded gets the row the walk ended in.
    std::vector<TImzCell> Layout(int32_t pngnum, int32_t *rowEnded = nullptr) const;
    // The cell under (x, y) counted from the first cell: (x div squareW) + 10 x (y div
    // 100), -1 when the column is 10 or more, the point lies left of or above the
    // grid, or the view is too narrow for cells.
    int32_t CellAt(int x, int y) const;
    QPoint CellOrigin(int32_t cell) const;
    // nowpic is a cell that holds a picture.
    bool OnPicture(int32_t pngnum) const { return nowpic >= 0 && int64_t(nowpic) + firstpicnum < pngnum; }
    // nowpic + firstpicnum, -1 when nowpic is -1.
    int32_t PictureUnderMouse() const { return nowpic < 0 ? -1 : nowpic + firstpicnum; }

  private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t squareW_ = 0;
};

// ---- Reading what the editor shows ----

// Outcome of showing a container: the mode may fall back to zIMZmode (a folder
// without index), message is the text to show (empty: show nothing).
struct TImzShowResult {
    bool ok = false;
    // A container that is there but could not be read: the grid shown is empty,
    // and a save over the file would lose what it holds.
    bool unreadable = false;
    TIMZEditMode mode = zIMZmode;
    QString message;
    QString pngEditPath; // the folder shown, with a trailing separator (folder mode)
    QString indexfile;   // index name read from the configuration (zip and folder modes)
};
// The heading of what a read that succeeded says of its container.
QString ImzReadProblemsText();
// Empties imz and reads by mode: the whole single file; only the offsets of a zip
// or folder (text index first). An empty folder name means the base folder. No
// single file named gives an empty container without message; a single file or
// archive that is not there gives an empty one with its name and "文件不存在";
// one that cannot be read gives "读取失败！", the file and why (unreadable); a
// read that succeeded says under ImzReadProblemsText() what a save does not
// write back as it stood. A folder without index goes back to zIMZmode with
// "索引文件:" + folder + index name + "不存在！".
TImzShowResult ReadImzForEditor(TIMZEditMode mode, const QString &name, Timz &imz);

// Copies a picture's own data (len, x, y, frames and their bytes), not its decode cache.
void CopyImzPNG(TimzPng &dest, const TimzPng &ori);

// One pass over a zip archive or a folder that re-reads the frames of the pictures
// shown: the archive is opened read-only, or the folder listed, once for the pass.
// A picture whose frames are byte for byte what the container holds keeps them, and
// with them its thumbnails; any other is replaced. Does nothing in
// zIMZmode, whose frames are in memory.
class TImzStoragePass {
  public:
    TImzStoragePass(TIMZEditMode mode, const QString &name);
    ~TImzStoragePass();
    TImzStoragePass(const TImzStoragePass &) = delete;
    TImzStoragePass &operator=(const TImzStoragePass &) = delete;
    void Refresh(int picture, TimzPng &png);
    // Pictures whose frames changed since the container held them (tests read it).
    int replaced() const { return replaced_; }

  private:
    TIMZEditMode mode_;
    std::unique_ptr<TImzZip> zip_;
    std::unique_ptr<TImzFolder> folder_;
    int replaced_ = 0;
};

// ---- Thumbnails ----

// Thumbnails of frames at the fitted size, premultiplied, decoded once per frame
// and kept while the frame's bytes and the cell size stay, within a budget of
// bytes (the least recently shown go first). The full-size frame is decoded
// only to make its thumbnail and is not kept, so scrolling through any number
// of pictures holds no more than the budget. A frame that cannot be decoded
// gives a null image and is not tried again until its bytes change.
class TImzThumbnails {
  public:
    static constexpr qsizetype DefaultBudgetBytes = qsizetype(128) << 20;
    explicit TImzThumbnails(qsizetype budgetBytes = DefaultBudgetBytes);

    void SetCellSize(int squareW, int areaH = ImzThumbAreaH); // clears when it changes
    void Clear();
    QImage Thumbnail(int picture, int frame, TimzPng &png);

    // Frames decoded since the cache was made (tests and benchmarks read it).
    qint64 decodeCount() const { return decodes_; }
    // Bytes of the thumbnails held, and the most that may be held.
    qsizetype heldBytes() const { return cache_.totalCost(); }
    qsizetype budgetBytes() const { return cache_.maxCost(); }

  private:
    struct Entry {
        QImage image;
        QByteArray bytes; // keeps the frame's buffer alive, so its address identifies it
    };
    QCache<quint64, Entry> cache_;
    int32_t squareW_ = 0;
    int32_t areaH_ = ImzThumbAreaH;
    qint64 decodes_ = 0;
};

// The font of the picture numbers: the viewer's.
QFont ImzNumberFont();

// Draws the whole grid into buf: the background, then from firstpicnum on each
// picture's shown frame (ImzShownFrame) at (column x squareW, row top + 10) and its
// number at the cell's corner. In zip and folder modes pass a storage pass: the
// visible pictures are read anew first. Returns the row the walk ended in (linenum).
int32_t ImzComposeGrid(QImage &buf, const TImzGridState &state, Timz &imz, TImzThumbnails &thumbs,
                       uint32_t timercount, uint32_t backColour, uint32_t textColour, const QFont &font,
                       TImzStoragePass *storage = nullptr);
// One animation tick: only the cells of pictures with more than one frame are filled
// and drawn again, from memory. Returns the number of cells drawn.
int ImzDrawAnimationTick(QImage &buf, const TImzGridState &state, Timz &imz, TImzThumbnails &thumbs,
                         uint32_t timercount, uint32_t backColour, uint32_t textColour, const QFont &font);
