// The scenes of a save slot: the scene-map data (49152 bytes a scene: six
// layers of 64 x 64 int16 cells) and the scene-event data (4400 bytes a scene:
// 200 events of 11 int16 values), each with an index of running END offsets
// that is written on every save and read by nothing; the scene tile archive;
// the .map file (one scene's map) and the .smd module with its previews; and
// adding and removing scenes in memory.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "maps/mapmodule.h"

constexpr int SceneLayers = 6;
constexpr int SceneSize = 64;
constexpr qsizetype SceneMapBytes = qsizetype(SceneLayers) * SceneSize * SceneSize * 2; // 49152
constexpr qsizetype SceneEventBytes = 200 * 11 * 2;                                     // 4400

// The messages of the scene editor's file commands.
inline QString SceneFileMissingText()
{
    return QStringLiteral("文件不存在！");
}
inline QString SceneMapErrorText()
{
    return QStringLiteral("地图错误！");
}
inline QString SceneRemovedText()
{
    return QStringLiteral("删除最后一个场景成功！");
}
inline QString SceneRemoveFailedText()
{
    return QStringLiteral("删除失败！");
}
inline const QString SceneMapExtension = QStringLiteral(".map");
inline const QString SceneModuleExtension = QStringLiteral(".smd");
inline QString SceneMapSaveFilter()
{
    return QStringLiteral("Map files (*.Map)|*.Map");
}
inline QString SceneMapOpenFilter()
{
    return QStringLiteral("Map files (*.Map)|*.Map|All files (*.*)|*.*");
}
inline QString SceneModuleSaveFilter()
{
    return QStringLiteral("Scene Module files (*.smd)|*.smd");
}
inline QString SceneModuleOpenFilter()
{
    return QStringLiteral("Scene Module files (*.smd)|*.smd|All files (*.*)|*.*");
}

// The data files' bytes: 4400 a scene and 49152 a scene, `scenes` of them
// (bytes the file lacks read as zero); by default every scene the bytes reach,
// a last scene cut short made whole. Nothing can be damaged in them but the size.
TDfile DecodeSceneEvents(QByteArrayView grp, qsizetype scenes = -1);
Tmapstruct DecodeSceneMaps(QByteArrayView grp, qsizetype scenes = -1);

// How a data file of scenes fits its index: the scenes read, and the bytes past
// the last of them, which a save writes back after its scenes. A last scene cut
// short is read (its missing bytes as zero) when the index names it; otherwise
// the bytes past the last whole scene are another program's, not a scene.
// `problems` gets either, and an index that does not name the scenes read.
struct TSceneFileFit {
    qsizetype scenes = 0;
    QByteArray tail;
};
TSceneFileFit FitScenes(QByteArrayView grp, QByteArrayView idx, bool idxPresent, qsizetype sceneBytes,
                        const QString &grpName, const QString &idxName, ConfigProblems &problems);

// What the slot's two data files held past their last scenes.
struct TSceneTails {
    QByteArray maps, events;
};
// Each file with its index of running end offsets. False for a scene map that
// is not whole, or sizes beyond int32. Events: the first mapnum entries.
bool EncodeSceneMaps(const Tmapstruct &scenemaps, QByteArray &idx, QByteArray &grp, QString *error = nullptr);
bool EncodeSceneEvents(const TDfile &events, QByteArray &idx, QByteArray &grp, QString *error = nullptr);

// The four files of slot `slot` (entries of SIdxList, SGrpList, DIdxList,
// DGrpList under GamePath); empty names when the slot has none.
struct TSceneSlotFiles {
    QString mapIdx, mapGrp, eventIdx, eventGrp;
};
TSceneSlotFiles SceneSlotFiles(int slot);

// Reads the events, then the maps, of the two data files, each by its index
// (FitScenes). A file that does not exist reads as an empty one. When the
// events cannot be read the result is 0 and neither target changes; when the
// maps cannot, the events are read and the result is 0.
int ReadSceneSlot(const TSceneSlotFiles &files, TDfile &events, Tmapstruct &scenemaps,
                  QString *error = nullptr, ConfigProblems *problems = nullptr, TSceneTails *tails = nullptr);
// `LoadSceneSlot`: the same for a slot of the configuration, into
// SceneEventData and `scenemaps`. A slot the configuration does not name gives 0.
int LoadSceneSlot(int slot, Tmapstruct &scenemaps, QString *error = nullptr);

// The slot's four files in the order of their set: map index, map data,
// event index, event data (every reader and writer of the slot names them so).
std::vector<QString> SceneSlotPaths(const TSceneSlotFiles &files);

// Writes the map pair and the event pair as one set (the several-file
// writer): all four files are of this save or all of the one before. Each
// data file gets its tail back after its scenes.
SaveResult WriteSceneSlot(const TSceneSlotFiles &files, const Tmapstruct &scenemaps, const TDfile &events,
                          const TSceneTails &tails = {});
SaveResult SaveSceneSlot(int slot, const Tmapstruct &scenemaps, const TDfile &events = SceneEventData);

// `LoadSceneTiles`: 0 and no change when a file does not exist or is damaged.
int LoadSceneTiles(const QString &idxPath, const QString &grpPath, std::vector<Tgrppic> &scenetiles,
                   QString *error = nullptr);

// `copyscenemap` and `copysceneevents`: deep copies (the target's cells are its own).
void copyscenemap(const Tmap &source, Tmap &target);
void copysceneevents(const Tmapevent &source, Tmapevent &target);
// The events of a scene after a .map import: field 0 = 0, 1 to 4 = -1, 5 to 10 = 0.
void ResetSceneEvents(Tmapevent &events);

// ---- .map files ----

// The scene's layers in file order (49152 bytes for a scene of the usual shape).
SaveResult ExportSceneMap(const QString &path, const Tmap &scene);
// Reads a .map file over the scene in file order, as many bytes as the scene
// holds (a shorter file leaves the cells it does not reach), and resets the
// scene's events. "文件不存在！" for a missing file, "地图错误！" when it
// cannot be read or the scene is not whole; then nothing changes.
bool ImportSceneMap(const QString &path, Tmap &scene, Tmapevent &events, QString *error = nullptr);

// ---- .smd modules ----

// Ground from value 0, building raised by layer 4 and sky by layer 5 from value 1.
std::vector<TMapLayerDraw> SceneModulePreviewLayers();
SaveResult ExportSceneModule(const QString &path, const Tmap &scenemodule, const TMapTiles &tiles,
                             const TTileMetrics &metrics);
// A module of the shown scene's layer count; a damaged file leaves the module.
bool ImportSceneModule(const QString &path, Tmap &scenemodule, int layers = SceneLayers,
                       QString *error = nullptr);

// ---- Adding and removing scenes ----

// Appends a copy of scene `shown` (its map and its events; events reset as
// after an import when the slot holds none for it). False when `shown` is not
// a scene of the slot.
bool AddSceneCopy(Tmapstruct &scenemaps, TDfile &events, int shown);
// Drops the last scene's map and its events (when the slot has them). False
// when there is no scene.
bool RemoveLastScene(Tmapstruct &scenemaps, TDfile &events);
