// The whole main map as one 256-colour picture ("导出大地图"): ground, then
// surface over all 480 x 480 cells, then the buildings in depth-key order,
// drawn on an 8-bit canvas of 17360 s x 8700 s bytes in row bands on every
// core; the rows then stream, scaled on the way and with the scene names laid
// in, to an 8-bit BMP (with its palette) or an indexed PNG, written to a
// temporary that replaces the file only when it is whole. The canvas is
// checked against the memory and the format's limits before it is made.
#pragma once

#include "head/records.h"
#include "maps/mainmapview.h"
#include "platform/safewrite.h"

#include <QFont>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---- Texts ----
inline QString MainExportNoLayerText()
{
    return QStringLiteral("未选择任何需要绘制的图层!");
}
inline QString MainExportSlowModeText()
{
    return QStringLiteral("因为是PNG模式，绘制速度相当慢，在绘制地面层时会卡住很长时间。确实要导出地图吗？");
}
inline QString MainExportSlowModeLine()
{
    return QStringLiteral("因为是PNG模式，绘制速度相当慢，在绘制地面层时会卡住很长时间!");
}
inline QString MainExportDoneLine()
{
    return QStringLiteral("导出完成！");
}
inline QString MainExportFailedLine()
{
    return QStringLiteral("导出错误，终止！");
}
inline QString MainExportFilter()
{
    return QStringLiteral("BMP图片|*.bmp|PNG图片|*.png");
}

// ---- Settings and geometry ----

// The canvas of tile scale s: 36 s x 480 + 80 s wide, 9 s x 960 + 60 s high.
constexpr int64_t MainExportWidth(int s)
{
    return int64_t(17360) * s;
}
constexpr int64_t MainExportHeight(int s)
{
    return int64_t(8700) * s;
}
// The anchor of cell (x, y): origin (W div 2 + 18 s, 30 s).
constexpr QPoint MainExportAnchor(int x, int y, int s)
{
    return QPoint(int(MainExportWidth(s) / 2 + 18 * s + 18 * s * (x - y)), 30 * s + 9 * s * (x + y));
}
// A size scaled to `percent`: (n x percent) div 100.
constexpr int64_t MainExportScaled(int64_t n, int percent)
{
    return n * percent / 100;
}
// Edit2's text as a percentage: above 100 gives 100, below 0 gives 50. False
// when the text is no integer.
bool ParseMainExportScale(const QString &text, int &percent);
// `ExportFileName`: ".png" for filter index 2, ".bmp" otherwise; an empty name
// gives "MAP" with it, any other name gets its extension replaced (or added).
QString MainExportFileName(const QString &name, int filterIndex);
// A PNG file when the extension is ".png" in any letter case.
bool MainExportIsPng(const QString &fileName);
// The offset of a scene name from its anchor: Round(1.2 x point size), halves to even.
int MainExportNameShift(double pointSize);
// Where a scene name's top-left corner lies in the saved picture.
QPoint MainExportNamePlace(int x, int y, int s, int percent, int shift);

// One scene name: record i of type 3 with its place on the map.
struct TMainSceneName {
    int record = 0;
    int x = 0, y = 0;
    QString text;
};
// `RecordNameOf`(t, i): member 0 of repetition 0 of the type's name group,
// cut at its first zero; empty when there is no such record, group or member.
QString MainExportRecordName(const TRFile &file, int t, int i);
// The scenes of type 3 whose group 6 (x) and group 7 (y) are both above 0;
// records or groups that are missing give nothing.
std::vector<TMainSceneName> MainExportSceneNames(const TRFile &file);

struct TMainExportSettings {
    int tileScale = 1; // 1 .. 8
    int percent = 100; // 0 .. 100
    bool ground = true, surface = true, buildings = true, names = true;
    QString fileName = QStringLiteral("MAP.bmp");
    QFont font;                  // of the scene names
    uint32_t fontColor = 0xFFFF; // a TColor (red in the low byte), yellow
};

// The reasons a canvas is refused before it is made; empty when it may be made.
// `available` is the memory free for it (bytes).
QString MainExportCanvasProblem(const TMainExportSettings &settings, int64_t available);
// The memory the system can give now (MemAvailable), or a large number when unknown.
int64_t AvailableMemoryBytes();

// ---- The 8-bit canvas ----

class TCanvas8 {
  public:
    // False when the memory cannot be had.
    bool Allocate(int64_t width, int64_t height);
    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t *row(int y) const { return bits_.get() + qsizetype(y) * width_; }
    TMapSurface surface() const;
    // Rows [top, bottom) filled with one index.
    void Fill(int top, int bottom, uint8_t index);

  private:
    std::unique_ptr<uint8_t[]> bits_;
    int width_ = 0, height_ = 0;
};

// ---- Writers ----

// Produces row y (0 = top) of a picture of `width` indices into `out`.
using TRowSource = std::function<void(int y, uint8_t *out)>;
// An 8-bit BMP (bottom row first, rows padded to 4 bytes) with the 256-entry
// palette, streamed through the safe writer. Refused above 4 GB.
SaveResult WriteBmp8(const QString &path, int width, int height, TPalettePlanes palette,
                     const TRowSource &rows);
// The header and palette bytes of that file (54 + 1024 bytes); the file's size.
QByteArray Bmp8Header(int width, int height, TPalettePlanes palette);
int64_t Bmp8FileSize(int width, int height);
// An indexed PNG (colour type 3, 256 palette entries), rows streamed to the
// encoder (zlib level 1, no row filter).
SaveResult WritePng8(const QString &path, int width, int height, TPalettePlanes palette,
                     const TRowSource &rows);

// ---- The export ----

// The drawn canvas of the main map: ground and surface over all cells in the
// export's order, then the buildings by depth key, in row bands on `threads`
// threads (0: every core). Region drawing gives equal pixels, so the bands
// give the picture a single drawing gives.
void DrawMainExportCanvas(const Tmap &map, const TMapTiles &tiles, const TMainExportSettings &settings,
                          TCanvas8 &canvas, uint8_t black, int threads = 0);
// The buildings of the whole map in drawing order (cells and keys).
std::vector<TMainBuilding> MainExportBuildings(const Tmap &map, const TMapTiles &tiles, int tileScale);

// The whole run: progress lines go to `line` (from the worker's thread). The
// result names the cause when it fails. `tiles` is the editor's tile set; the
// palette colours the canvas and maps container pictures.
using TExportLine = std::function<void(const QString &line)>;
SaveResult RunMainMapExport(const Tmap &map, const TMapTiles &tiles, TMapEditMode mode,
                            const TMainExportSettings &settings, const std::vector<TMainSceneName> &names,
                            TPalettePlanes palette, const TExportLine &line, int threads = 0);
