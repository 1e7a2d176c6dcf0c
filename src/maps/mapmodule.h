// What the battle-map, scene and main-map files have in common: layers stored
// as rows of little-endian int16 cells, the module files (.wmd, .smd, .mmd: a
// width, a height and the block's layers, no layer count) with their two
// preview pictures, the tile archives the map editors read, and a 24-bit BMP
// writer. Readers check every size against the bytes present before they
// allocate; writers go through the safe writer.
#pragma once

#include "maps/isometric.h"
#include "maps/mapdata.h"
#include "maps/mapdraw.h"
#include "pictures/archive.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <span>
#include <vector>

// The messages the map editors show after saving.
inline QString MapSavedText()
{
    return QStringLiteral("保存成功！");
}
inline QString MapSaveFailedText()
{
    return QStringLiteral("保存失败！");
}
// The map editors' message for a tile archive that cannot be read.
inline QString MapTilesErrorText()
{
    return QStringLiteral("读取IDX或GRP文件错误！");
}

// Appends every row of `layer` to `out` as little-endian int16; the map is whole.
void AppendMapLayer(const Tmap &map, int layer, QByteArray &out);
// The two files of a set of maps (battle maps, scenes): each map's layers, rows
// and cells in `grp`, and the running total of the bytes written as its
// little-endian int32 entry in `idx`. False, with `notWholeText` (%1 the map's
// number) or `tooLargeText`, for a map that is not whole or a total beyond int32.
bool EncodeMapSet(const Tmapstruct &maps, QByteArray &idx, QByteArray &grp, QString *error,
                  const QString &notWholeText, const QString &tooLargeText);
// Fills the rows of `layer` from `bytes` starting at `offset`, row by row; cells
// the bytes do not reach keep their values. The map is whole.
void FillMapLayer(Tmap &map, int layer, QByteArrayView bytes, qsizetype offset);
// Every layer in order, as the battle-map, scene-map and .map files store a map.
QByteArray MapLayerBytes(const Tmap &map);

// Reads a whole file; false with a message when it cannot be opened or read.
// `missing` tells a file that does not exist from one that cannot be read.
bool ReadWholeFile(const QString &path, QByteArray &bytes, QString &error, bool *missing = nullptr);

// ---- Module files ----

// `name` with `extension` (".wmd", ".smd", ".mmd") appended unless its own
// extension is that one in any letter case.
QString ModuleFileName(const QString &name, const QString &extension);

// The bytes of a module: width, height, then every layer of the block. False
// with a message when the block is not whole or too big for the file's sizes.
bool EncodeMapModule(const Tmap &block, QByteArray &bytes, QString *error = nullptr);
// What a module file that stops before its last cell gives: a refusal, or the
// cells it holds with the rest 0.
enum class TShortModule { Refuse, ZeroFill };
// The largest block a short module may promise: the side and cells of the
// largest map of the game (the 480 x 480 main map).
constexpr int32_t MaxModuleSide = 480;
constexpr int64_t MaxModuleCells = int64_t(480) * 480;
// Reads a module of `layers` layers. A size below 1 refuses the file; so do
// cells beyond the bytes present, unless shortModule is ZeroFill and the block
// is no larger than a map can be. A refused file leaves `block` as it was.
bool DecodeMapModule(QByteArrayView bytes, int layers, Tmap &block, QString *error = nullptr,
                     TShortModule shortModule = TShortModule::Refuse);
bool ReadMapModule(const QString &path, int layers, Tmap &block, QString *error = nullptr,
                   TShortModule shortModule = TShortModule::Refuse);
SaveResult WriteMapModule(const QString &path, const Tmap &block);

// The two previews of a module file: a keyed canvas of the block, `layers`
// drawn one after another over all cells (columns outer, rows inner), saved as
// path + ".png" with the key colour transparent, then with the key colour
// turned black as path + ".bmp" (24-bit).
SaveResult WriteModulePreviews(const QString &modulePath, const Tmap &block, const TMapTiles &tiles,
                               const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers);
// The module file and then its previews; the first failure ends the work.
SaveResult WriteModuleWithPreviews(const QString &modulePath, const Tmap &block, const TMapTiles &tiles,
                                   const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers);

// ---- Pictures and tiles ----

// The BMP file of a picture, 24 bits a pixel, bottom row first.
QByteArray EncodeBmp24(const QImage &picture);
SaveResult SaveBmp24(const QImage &picture, const QString &path);

// A tile archive of the map editors into `tiles`: 1 when read, 0 otherwise.
// With `missingIsEmpty`, an archive of which a file does not exist gives an
// empty tile set and 1; otherwise it gives 0 with GrpMissingText(). On 0
// `tiles` is unchanged and `error` names the file and why. An index whose last
// entry is cut short is read up to its last whole entry; `problems` gets that,
// and a data file shorter than the index (tiles read as zero) or longer (bytes
// past the last tile), as the archive viewer says them.
int ReadMapTileArchive(const QString &idxPath, const QString &grpPath, std::vector<Tgrppic> &tiles,
                       bool missingIsEmpty, QString *error = nullptr, ConfigProblems *problems = nullptr);
