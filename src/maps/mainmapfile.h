// The main map: one 480 x 480 map of five layers (ground, surface, building
// pictures and the x and y of the building each cell belongs to), kept in five
// raw files of 480 rows of 480 int16; its RLE tiles; the module cut from it with
// its building references made relative to the block, pasted back with them
// made absolute again, and exchanged as .mmd files with two previews.
#pragma once

#include "core/problems.h"
#include "maps/mapmodule.h"

#include <array>

constexpr int MainMapLayers = 5;
constexpr int MainMapSize = 480;
constexpr qsizetype MainMapLayerBytes = qsizetype(MainMapSize) * MainMapSize * 2; // 460800

inline QString MainMapSavedText()
{
    return QStringLiteral("保存大地图成功！");
}
inline const QString MainModuleExtension = QStringLiteral(".mmd");

// Left, Top, Right, Bottom in map columns and rows, both corners included.
struct TMapRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// One layer file's bytes into `layer` of a 480 x 480 map: row by row; a shorter
// file leaves the rest 0, bytes beyond 460,800 are ignored.
void DecodeMainMapLayer(QByteArrayView bytes, Tmap &map, int layer);
// Reads the five files into one map of 5 x 480 x 480, after settling an
// interrupted save of them (RecoverFiles). 0 when a file cannot be read or the
// save cannot be settled; `mainmaps` then stays as it was. problems (when
// given) get each file shorter than a layer (the rest read as zero) or longer
// (the bytes past it are not read, and so not saved).
int ReadMainMapLayers(const std::array<QString, 5> &paths, Tmapstruct &mainmaps, QString *error = nullptr,
                      ConfigProblems *problems = nullptr);
// `LoadMainMap`: the same for GamePath + MMapStructFiles.
int LoadMainMap(Tmapstruct &mainmaps, QString *error = nullptr);
// The heading of what reading found in layer files that do not fit a layer.
inline QString MainMapReadProblemsText()
{
    return QStringLiteral("读取大地图文件时发现以下问题：");
}
// `LoadMainMapTiles`: GamePath + MMapIdxFile / MMapGrpFile into `maintiles`;
// 0 and no change when a file is missing or damaged.
int LoadMainMapTiles(std::vector<Tgrppic> &maintiles, QString *error = nullptr);

// Writes the five files together through the safe writer: a failure, or a
// kill settled by the next read, leaves all five old files or all five new. A map that is not one whole map of five layers is
// refused before anything is written.
SaveResult WriteMainMapLayers(const std::array<QString, 5> &paths, const Tmapstruct &mainmaps);
SaveResult SaveMainMap(const Tmapstruct &mainmaps);

// `copymap`: Dest becomes a deep copy of Source.
void copymap(Pmap Dest, const Tmap *Source);
// `calcopymap`: references of a block just cut with `Rect` become relative to
// its top-left cell, or -1 where the anchor is outside the block or holds no
// building, or the reference is (0, 0).
void calcopymap(Pmap Map, const TMapRect &Rect);
// `calbackcopymap`: relative references become absolute from (Rect.Left,
// Rect.Top), kept only when they land in a map of mapX x mapY cells; every
// other reference becomes 0.
void calbackcopymap(Pmap Map, const TMapRect &Rect, int mapX = MainMapSize, int mapY = MainMapSize);

// Cutting: the rectangle between the two cells (the end clamped into the map)
// with every layer, references made relative. An empty block when the start
// lies outside the map or the map is not whole.
Tmap CutMainModule(const Tmap &map, int startX, int startY, int endX, int endY);

// The layers a paste writes.
enum class TMainPasteLayers : uint8_t {
    Ground,    // layer 0
    Surface,   // layer 1
    Buildings, // layers 2, 3, 4 with references made absolute
    All,       // layers 0 .. 4 with references made absolute
};
// Pastes the module so that its last cell lands on (cx, cy); cells outside the
// map are skipped, every value of the chosen layers (zeros included) is written.
void PasteMainModule(Tmap &map, const Tmap &mainmodule, int cx, int cy, TMainPasteLayers layers);

// Module previews: ground from value 0, surface and buildings from value 1.
std::vector<TMapLayerDraw> MainModulePreviewLayers();
SaveResult ExportMainModule(const QString &path, const Tmap &mainmodule, const TMapTiles &tiles,
                            const TTileMetrics &metrics);
// A damaged module file leaves `mainmodule` as it was.
bool ImportMainModule(const QString &path, Tmap &mainmodule, int layers = MainMapLayers,
                      QString *error = nullptr);
