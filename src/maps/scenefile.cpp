/*
 * Reads and writes the scene maps and events of a save slot, and moves single maps and blocks to
 * and from files. Loading settles interrupted saves, lets FitScenes decide how many scenes each
 * data file holds, and then decodes exactly that many, keeping leftover bytes as tails. Saving
 * encodes everything in memory, puts the tails back and hands all four files over in one call.
 * Scene i of the maps belongs to block i of the events, which is why adding and removing scenes
 * handles both lists together.
 */
#include "maps/scenefile.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QtEndian>

#include <limits>
#include <utility>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Writes the low byte first whatever the host's byte order, matching how FitScenes reads index
// entries.
void appendLe32(QByteArray &out, int32_t v)
{
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    out.append(b, 4);
}

// A file that does not exist reads as an empty one.
bool readOrEmpty(const QString &path, QByteArray &bytes, QString *error)
{
    QString e;
    bool missing = false;
    if (ReadWholeFile(path, bytes, e, &missing))
        return true;
    // Drops whatever a failed read left behind, so a missing file really gives an empty array.
    bytes.clear();
    if (missing)
        return true;
    setError(error, e);
    return false;
}

} // namespace

namespace {

// The bytes of `scenes` whole scenes (-1: as many as the bytes reach): bytes
// past them are left out, those missing filled up with zeros in `padded` (left
// empty, and no copy made, when the bytes are just those scenes).
QByteArrayView WholeScenes(QByteArrayView grp, qsizetype sceneBytes, qsizetype scenes, QByteArray &padded)
{
    // Rounds up, so a partial scene counts as one: at 100 bytes a scene, 250 bytes make 3 scenes
    // and 50 zeros are added.
    if (scenes < 0)
        scenes = (grp.size() + sceneBytes - 1) / sceneBytes;
    const qsizetype need = scenes * sceneBytes;
    // The result is only a view, here into the caller's bytes and below into `padded`, so both
    // must outlive its use.
    if (grp.size() >= need)
        return grp.first(need);
    padded = grp.toByteArray() + QByteArray(need - grp.size(), '\0');
    return padded;
}

} // namespace

TDfile DecodeSceneEvents(QByteArrayView bytes, qsizetype scenes)
{
    // Declared beside the view and kept to the end of the function, since the view may point into
    // it.
    QByteArray padded;
    const QByteArrayView grp = WholeScenes(bytes, SceneEventBytes, scenes, padded);
    TDfile d;
    // The division leaves no rest, because WholeScenes returned a whole number of scenes. Empty
    // input gives no scenes and the loop does not run.
    d.mapnum = int32_t(grp.size() / SceneEventBytes);
    d.mapevent.resize(size_t(d.mapnum));
    const char *src = grp.data();
    for (Tmapevent &scene : d.mapevent)
        for (auto &event : scene.data) {
            // An event is eleven 16-bit fields, 22 bytes. Events and scenes follow each other
            // without gaps, so one pointer runs through them all.
            qFromLittleEndian<int16_t>(src, 11, event.data());
            src += 22;
        }
    return d;
}

Tmapstruct DecodeSceneMaps(QByteArrayView bytes, qsizetype scenes)
{
    QByteArray padded;
    const QByteArrayView grp = WholeScenes(bytes, SceneMapBytes, scenes, padded);
    Tmapstruct s;
    s.num = int32_t(grp.size() / SceneMapBytes);
    s.map.reserve(size_t(s.num));
    for (int i = 0; i < s.num; ++i) {
        // The file stores no sizes, so each scene is built with the fixed layer count and side
        // length before its cells are filled in.
        Tmap m = NewMap(SceneLayers, SceneSize, SceneSize);
        const QByteArrayView scene = grp.sliced(i * SceneMapBytes, SceneMapBytes);
        // Layers lie one after another, so layer k starts after k squares of SceneSize by
        // SceneSize cells at two bytes each.
        for (int k = 0; k < SceneLayers; ++k)
            FillMapLayer(m, k, scene, k * SceneSize * SceneSize * 2);
        s.map.push_back(std::move(m));
    }
    return s;
}

namespace {

// The index a save writes for `scenes` scenes of `sceneBytes` each.
QByteArray SceneIndex(qsizetype scenes, qsizetype sceneBytes)
{
    QByteArray idx;
    // An entry is the end of its scene, not its start: at 100 bytes a scene, three scenes give
    // 100, 200, 300.
    for (qsizetype s = 0; s < scenes; ++s)
        appendLe32(idx, int32_t((s + 1) * sceneBytes));
    return idx;
}

} // namespace

// Decides what an incomplete last scene means. Nothing fails here: each finding goes into
// `problems`, and the result says how many scenes to decode and which bytes to keep aside.
TSceneFileFit FitScenes(QByteArrayView grp, QByteArrayView idx, bool idxPresent, qsizetype sceneBytes,
                        const QString &grpName, const QString &idxName, ConfigProblems &problems)
{
    TSceneFileFit fit;
    // At 100 bytes a scene, 250 bytes give 2 whole scenes and 50 bytes over. If the index's third
    // entry is 300, they are the start of a third scene; otherwise they become the tail.
    const qsizetype whole = grp.size() / sceneBytes, cut = grp.size() % sceneBytes;
    // The index names the scene cut short: entry `whole` is its end.
    const bool named = cut > 0 && idx.size() >= 4 * (whole + 1) &&
                       qFromLittleEndian<int32_t>(idx.data() + 4 * whole) == (whole + 1) * sceneBytes;
    fit.scenes = whole + (named ? 1 : 0);
    if (named) {
        problems.push_back(ShortFileProblem(grpName, grp.size(), fit.scenes * sceneBytes,
                                            QStringLiteral("场景 %1").arg(whole)));
    } else if (cut > 0) {
        // A copy is needed, as `grp` is only a view and ReadSceneSlot reads the next file into the
        // same buffer.
        fit.tail = grp.last(cut).toByteArray();
        problems.push_back(LongFileProblem(grpName, grp.size(), whole * sceneBytes, TExtraBytes::Kept,
                                           QStringLiteral("在最后一个场景之后，不是一个场景")));
    }
    // Compares the index byte for byte with the one a save would write. An absent index is not
    // reported.
    if (idxPresent && idx != SceneIndex(fit.scenes, sceneBytes))
        problems.push_back({QString(), QDir::toNativeSeparators(idxName),
                            QStringLiteral("文件长 %1 字节，与 %2 中的 %3 个场景不符，保存时按这些场景写入")
                                .arg(idx.size())
                                .arg(QDir::toNativeSeparators(grpName))
                                .arg(fit.scenes)});
    return fit;
}

bool EncodeSceneMaps(const Tmapstruct &scenemaps, QByteArray &idx, QByteArray &grp, QString *error)
{
    return EncodeMapSet(scenemaps, idx, grp, error, QStringLiteral("场景 %1 的地图数据不完整，未保存。"),
                        QStringLiteral("场景地图数据超过索引能记录的大小，未保存。"));
}

// Writes the records in the layout DecodeSceneEvents reads, and builds the index alongside. When
// the data would be too large, both arrays come back empty.
bool EncodeSceneEvents(const TDfile &events, QByteArray &idx, QByteArray &grp, QString *error)
{
    idx.clear();
    grp.clear();
    // The stored count and the list's length may differ; the smaller one wins and a negative count
    // is taken as 0, so the loop stays inside the list.
    const size_t n = std::min(size_t(std::max(events.mapnum, 0)), events.mapevent.size());
    // Index entries are signed 32-bit offsets. The product is formed in 64 bits, as it could
    // overflow before being compared.
    if (int64_t(n) * SceneEventBytes > std::numeric_limits<int32_t>::max()) {
        setError(error, QStringLiteral("场景事件数据超过索引能记录的大小，未保存。"));
        return false;
    }
    grp.resize(qsizetype(n) * SceneEventBytes);
    char *dst = grp.data();
    for (size_t s = 0; s < n; ++s) {
        for (const auto &event : events.mapevent[s].data) {
            qToLittleEndian<int16_t>(event.data(), 11, dst);
            dst += 22;
        }
        appendLe32(idx, int32_t((s + 1) * SceneEventBytes));
    }
    return true;
}

TSceneSlotFiles SceneSlotFiles(int slot)
{
    TSceneSlotFiles f;
    auto entry = [&](const QStringList &list) {
        // A slot outside the list or an empty entry gives an empty path, which callers test with
        // isEmpty().
        return slot >= 0 && slot < list.size() && !list[slot].isEmpty() ? GameFile(list[slot]) : QString();
    };
    f.mapIdx = entry(SIdxList);
    f.mapGrp = entry(SGrpList);
    f.eventIdx = entry(DIdxList);
    f.eventGrp = entry(DGrpList);
    return f;
}

// Reading and writing both take their recovery set from here, so they name the same four files.
std::vector<QString> SceneSlotPaths(const TSceneSlotFiles &files)
{
    return {files.mapIdx, files.mapGrp, files.eventIdx, files.eventGrp};
}

// Returns 1 on success and 0 on failure, with the reason in `error`. `problems` and `tails` are
// optional and are filled only when all the files were read.
int ReadSceneSlot(const TSceneSlotFiles &files, TDfile &events, Tmapstruct &scenemaps, QString *error,
                  ConfigProblems *problems, TSceneTails *tails)
{
    // The slot's four files are one set: an interrupted save of them is settled
    // first (then what saves of one pair alone, by earlier versions, left), and
    // no save of them starts while they are read.
    SafeReadLock hold;
    if (const SaveResult settled = RecoverFiles(SceneSlotPaths(files), hold); !settled) {
        setError(error, settled.error);
        return 0;
    }
    // Each pair is index first, then data, and the first one that cannot be settled ends the load
    // before its files are read.
    for (const auto &[idx, grp] :
         {std::pair{&files.eventIdx, &files.eventGrp}, std::pair{&files.mapIdx, &files.mapGrp}})
        if (const SaveResult settled = RecoverPair(*idx, *grp, hold); !settled) {
            setError(error, settled.error);
            return 0;
        }
    // Each data file is read by its index: a scene cut short is read with its
    // missing bytes as zero, bytes past the last scene are kept; both are said.
    ConfigProblems found;
    // Reads one data file with its index and fits them. An index that is missing or not configured
    // is tolerated, but one that exists and cannot be read stops the load.
    auto fitted = [&](const QString &grpPath, const QString &idxPath, qsizetype sceneBytes, QByteArray &grp,
                      TSceneFileFit &fit) {
        QByteArray idx;
        bool idxMissing = false;
        QString e;
        if (!readOrEmpty(grpPath, grp, error))
            return false;
        if (!idxPath.isEmpty() && !ReadWholeFile(idxPath, idx, e, &idxMissing) && !idxMissing) {
            setError(error, e);
            return false;
        }
        fit = FitScenes(grp, idx, !idxPath.isEmpty() && !idxMissing, sceneBytes, grpPath, idxPath, found);
        return true;
    };
    QByteArray bytes;
    TSceneFileFit fit;
    if (!fitted(files.eventGrp, files.eventIdx, SceneEventBytes, bytes, fit))
        return 0;
    events = DecodeSceneEvents(bytes, fit.scenes);
    TSceneTails read;
    // The event tail is moved out now, because the next call assigns a new result to `fit`.
    read.events = std::move(fit.tail);
    if (!fitted(files.mapGrp, files.mapIdx, SceneMapBytes, bytes, fit))
        return 0;
    scenemaps = DecodeSceneMaps(bytes, fit.scenes);
    read.maps = std::move(fit.tail);
    if (problems)
        *problems = std::move(found);
    if (tails)
        *tails = std::move(read);
    return 1;
}

int LoadSceneSlot(int slot, Tmapstruct &scenemaps, QString *error)
{
    const TSceneSlotFiles files = SceneSlotFiles(slot);
    // Only the two data files are required for loading; WriteSceneSlot asks for the index paths as
    // well.
    if (files.eventGrp.isEmpty() || files.mapGrp.isEmpty()) {
        setError(error, QStringLiteral("配置中没有存档 %1 的场景文件。").arg(slot));
        return 0;
    }
    // The events go into the global SceneEventData; only the maps come back through a parameter.
    return ReadSceneSlot(files, SceneEventData, scenemaps, error);
}

SaveResult WriteSceneSlot(const TSceneSlotFiles &files, const Tmapstruct &scenemaps, const TDfile &events,
                          const TSceneTails &tails)
{
    SaveResult r;
    // All four paths are checked first, so a slot that is only partly configured is not partly
    // written.
    if (files.mapIdx.isEmpty() || files.mapGrp.isEmpty() || files.eventIdx.isEmpty() ||
        files.eventGrp.isEmpty()) {
        r.error = QStringLiteral("配置中没有此存档的场景文件。");
        return r;
    }
    QByteArray mapIdx, mapGrp, eventIdx, eventGrp;
    // Both sets are encoded before a lock is taken or a file is touched, so incomplete map data or
    // an oversized set leaves the disk as it was.
    if (!EncodeSceneMaps(scenemaps, mapIdx, mapGrp, &r.error) ||
        !EncodeSceneEvents(events, eventIdx, eventGrp, &r.error))
        return r;
    // The tails are added after encoding, so the index does not count them. With 2 scenes and 50
    // extra bytes it has two entries, and the next load finds the same 50 bytes as a tail again.
    mapGrp += tails.maps;
    eventGrp += tails.events;
    // One set: after a kill at any moment the next open gives the four files
    // of one save. What an interrupted save of either pair alone left is
    // settled first, under the same locks.
    SafeReadLock hold;
    // The set of four comes before the single pairs, and each step runs only if the one before it
    // succeeded.
    if (r = RecoverFiles(SceneSlotPaths(files), hold); r)
        r = RecoverPair(files.mapIdx, files.mapGrp, hold);
    if (r)
        r = RecoverPair(files.eventIdx, files.eventGrp, hold);
    if (!r)
        return r;
    return SafeWriteFiles({{files.mapIdx, mapIdx},
                           {files.mapGrp, mapGrp},
                           {files.eventIdx, eventIdx},
                           {files.eventGrp, eventGrp}});
}

SaveResult SaveSceneSlot(int slot, const Tmapstruct &scenemaps, const TDfile &events)
{
    return WriteSceneSlot(SceneSlotFiles(slot), scenemaps, events);
}

int LoadSceneTiles(const QString &idxPath, const QString &grpPath, std::vector<Tgrppic> &scenetiles,
                   QString *error)
{
    return ReadMapTileArchive(idxPath, grpPath, scenetiles, false, error);
}

void copyscenemap(const Tmap &source, Tmap &target)
{
    target = source;
}

void copysceneevents(const Tmapevent &source, Tmapevent &target)
{
    target = source;
}

void ResetSceneEvents(Tmapevent &events)
{
    for (auto &e : events.data) {
        // Zeroes the whole record first, then sets fields 1 to 4 to -1. Field 5 stays 0, so a
        // reset event has no picture on the map.
        e.fill(0);
        for (int k = 1; k <= 4; ++k)
            e[size_t(k)] = -1;
    }
}

SaveResult ExportSceneMap(const QString &path, const Tmap &scene)
{
    // An incomplete map is refused before the path is touched, so an existing file there is not
    // replaced.
    if (!MapIsWhole(scene)) {
        SaveResult r;
        r.error = SceneMapErrorText();
        return r;
    }
    return SafeWriteFile(path, MapLayerBytes(scene));
}

bool ImportSceneMap(const QString &path, Tmap &scene, Tmapevent &events, QString *error)
{
    QByteArray bytes;
    QString e;
    bool missing = false;
    // A file that is not there gets its own text; other read errors share the general map error.
    if (!ReadWholeFile(path, bytes, e, &missing)) {
        setError(error, missing ? SceneFileMissingText() : SceneMapErrorText());
        return false;
    }
    // The file is split by this scene's own size and layer count, so the target must be whole
    // before its cells are overwritten.
    if (!MapIsWhole(scene)) {
        setError(error, SceneMapErrorText());
        return false;
    }
    // Widened before multiplying, so the product is not formed in int. The layers lie back to back
    // in the file.
    const qsizetype layerBytes = qsizetype(scene.x) * scene.y * 2;
    for (int k = 0; k < scene.layernum; ++k)
        FillMapLayer(scene, k, bytes, k * layerBytes);
    // The old records described the map just replaced, so all of them are reset along with it.
    ResetSceneEvents(events);
    return true;
}

// The same layers, tests and altitudes as the cursor ghost with all layers chosen, so an exported
// preview is composed like the block in the editor.
std::vector<TMapLayerDraw> SceneModulePreviewLayers()
{
    return {TMapLayerDraw{0, TCellTest::NonNegativeValue}, TMapLayerDraw{1, TCellTest::PositiveValue, 4},
            TMapLayerDraw{2, TCellTest::PositiveValue, 5}};
}

SaveResult ExportSceneModule(const QString &path, const Tmap &scenemodule, const TMapTiles &tiles,
                             const TTileMetrics &metrics)
{
    const std::vector<TMapLayerDraw> layers = SceneModulePreviewLayers();
    return WriteModuleWithPreviews(path, scenemodule, tiles, metrics, layers);
}

bool ImportSceneModule(const QString &path, Tmap &scenemodule, int layers, QString *error)
{
    return ReadMapModule(path, layers, scenemodule, error);
}

bool AddSceneCopy(Tmapstruct &scenemaps, TDfile &events, int shown)
{
    if (shown < 0 || size_t(shown) >= scenemaps.map.size())
        return false;
    // The events are kept in step with the maps: a slot short of event blocks
    // gets reset ones for the scenes between, so the copy lands beside its map.
    events.mapevent.resize(size_t(std::clamp<int32_t>(events.mapnum, 0, int32_t(events.mapevent.size()))));
    // Taken as a separate value before the list grows, because push_back can move the elements and
    // leave a reference into it invalid.
    Tmapevent copy;
    if (size_t(shown) < events.mapevent.size())
        copysceneevents(events.mapevent[size_t(shown)], copy);
    else
        ResetSceneEvents(copy);
    Tmapevent blank;
    ResetSceneEvents(blank);
    // With 5 maps, 3 event blocks and scene 1 shown, two blank blocks are added first, so the copy
    // becomes block 5 beside the new map 5.
    while (events.mapevent.size() < scenemaps.map.size())
        events.mapevent.push_back(blank);
    events.mapevent.push_back(copy);
    events.mapnum = int32_t(events.mapevent.size());
    Tmap map;
    // Copied into a local first and then moved into the list, so the cells are copied only once
    // here.
    copyscenemap(scenemaps.map[size_t(shown)], map);
    scenemaps.map.push_back(std::move(map));
    // The stored count is taken from the list after each change, since the encoders and loaders
    // work with both.
    scenemaps.num = int32_t(scenemaps.map.size());
    return true;
}

bool RemoveLastScene(Tmapstruct &scenemaps, TDfile &events)
{
    if (scenemaps.map.empty())
        return false;
    scenemaps.map.pop_back();
    scenemaps.num = int32_t(scenemaps.map.size());
    events.mapevent.resize(size_t(std::clamp<int32_t>(events.mapnum, 0, int32_t(events.mapevent.size()))));
    // Calling pop_back on an empty vector is undefined, and a slot can have maps but no event
    // blocks.
    if (!events.mapevent.empty())
        events.mapevent.pop_back();
    events.mapnum = int32_t(events.mapevent.size());
    return true;
}
