// The battle maps: an index of int32 END offsets (no header) beside a data file
// of 2 x 64 x 64 int16 cells per map, the battle tiles of the RLE tile source,
// and the .wmd modules the battle-map editor exchanges. Reading stops at the
// first index entry below 1 and seeks every map to its own start offset, so a
// gap between maps is skipped; cells the data file lacks read as 0.
#pragma once

#include "core/problems.h"
#include "maps/mapmodule.h"

// The shape every battle map has.
constexpr int WarMapLayerCount = 2;
constexpr int WarMapSize = 64;
constexpr qsizetype WarMapBytes = qsizetype(WarMapLayerCount) * WarMapSize * WarMapSize * 2; // 16384

// The module files of the battle-map editor and their dialog filters.
inline const QString WarModuleExtension = QStringLiteral(".wmd");
inline QString WarModuleSaveFilter()
{
    return QStringLiteral("War Module files (*.wmd)|*.wmd");
}
inline QString WarModuleOpenFilter()
{
    return QStringLiteral("War Module files (*.wmd)|*.wmd|All files (*.*)|*.*");
}

// The heading of what reading found in a pair that does not fit its index.
inline QString WarMapReadProblemsText()
{
    return QStringLiteral("读取战斗地图文件时发现以下问题：");
}

// The maps of the two files' bytes. An index that would make the reader invent
// more zero cells than the data holds (plus 64 maps) is refused before anything
// is allocated; `maps` is changed only when the result is true. `problems`
// gets what does not fit: index bytes past the last whole entry or past an
// entry below 1, a map whose span is not one map (bytes skipped or read twice),
// a data file shorter than its maps (read as zero) or with bytes past the last
// map. None of those bytes is kept by a save, which writes the maps as read.
bool DecodeWarMaps(QByteArrayView idx, QByteArrayView grp, Tmapstruct &maps, QString *error = nullptr,
                   ConfigProblems *problems = nullptr, const QString &idxName = QStringLiteral("idx"),
                   const QString &grpName = QStringLiteral("grp"));
// `ReadWarMaps`: 1 when read, 0 when the index cannot be read or is refused.
// A missing data file reads as an empty one.
int ReadWarMaps(const QString &idxPath, const QString &grpPath, Tmapstruct &maps, QString *error = nullptr,
                ConfigProblems *problems = nullptr);

// The two files of a set: each map's layers, rows and cells, and the running
// total of the bytes written as its index entry. False for a map that is not
// whole or a total beyond int32.
bool EncodeWarMaps(const Tmapstruct &maps, QByteArray &idx, QByteArray &grp, QString *error = nullptr);
// Both files through the pair writer ("保存成功！" / "保存失败！" are the window's).
SaveResult WriteWarMaps(const Tmapstruct &maps, const QString &idxPath, const QString &grpPath);
// The same under GamePath + [file] WarMAPDefIDX and WarMAPDefGRP.
SaveResult SaveWarMaps(const Tmapstruct &maps);

// `ReadWarMapPics`: the RLE8 battle tiles of GamePath + WarMAPIDX / WarMAPGRP.
// A missing archive gives an empty set and 1; a damaged one 0 and no change.
int ReadWarMapPics(std::vector<Tgrppic> &warpics, QString *error = nullptr);

// The layers of a module preview: ground values from 0, buildings from 1.
std::vector<TMapLayerDraw> WarModulePreviewLayers();
// A block of the battle map as a .wmd file (the name with ModuleFileName
// already applied) and its two previews.
SaveResult ExportWarModule(const QString &path, const Tmap &warblock, const TMapTiles &tiles,
                           const TTileMetrics &metrics);
// A .wmd file of the current battle map's layer count into `warblock`. A file
// shorter than its sizes promise leaves the cells it lacks 0; a damaged one
// (sizes below 1, or a block larger than any map) leaves the block as it was.
bool ImportWarModule(const QString &path, Tmap &warblock, QString *error = nullptr,
                     int layers = WarMapLayerCount);
