// Demo step of the map files: the battle maps, the scene maps and scene events
// of every save slot, and the five main-map layer files, written by our own
// writers under the names the configuration gives and read back through them.
// Names the configuration lacks are added to [file]; files the map-sized data
// set already wrote are only read back.
#include "demo.h"

#include "../fixtures/mapfiles_fixture.h"
#include "../fixtures/maps_fixture.h"
#include "maps/mainmapfile.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"
#include "platform/ini.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString File = QStringLiteral("file");

// The demo's tile archives: battle 60 ground + 40 objects, scenes 120 + 80,
// main map 80 + 60 (the pictures step).
const mapfix::TileCounts WarTiles{60, 20, 20};
const mapfix::TileCounts MainTiles{80, 30, 30};
constexpr int SceneGround = 120, SceneObjects = 80;

// Sets added when the key was not there before, and callers take that as a sign that the files
// must be made too. An existing value is left untouched. The result is false only when the write
// fails.
bool ensureKey(TIniFile &ini, const char *key, const QString &value, bool &added, QString &error)
{
    added = !ini.ValueExists(File, QString::fromLatin1(key));
    if (added && !ini.WriteString(File, QString::fromLatin1(key), value)) {
        error = QStringLiteral("cannot write [file] %1 to %2").arg(QString::fromLatin1(key), ini.FileName());
        return false;
    }
    return true;
}

// Makes the missing folders above as well, and succeeds when the folder is already there.
bool mkparent(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

// Makes six battle maps unless the configuration already named both files and the index exists.
// Either way the pair must then read back.
bool demoWarMaps(const DemoContext &ctx, QString &error)
{
    TIniFile ini(ctx.ini);
    bool addIdx = false, addGrp = false;
    if (!ensureKey(ini, "WarMAPDefIDX", QStringLiteral("warfld.idx"), addIdx, error) ||
        !ensureKey(ini, "WarMAPDefGRP", QStringLiteral("warfld.grp"), addGrp, error))
        return false;
    // Opened after ensureKey, so that names added just now and names set by an earlier step are
    // read in the same way.
    const TIniFile written(ctx.ini);
    const QString idx = ResolvePath(ctx.folder, written.ReadString(File, QStringLiteral("WarMAPDefIDX"), {}));
    const QString grp = ResolvePath(ctx.folder, written.ReadString(File, QStringLiteral("WarMAPDefGRP"), {}));
    Tmapstruct maps;
    // When this is skipped, maps stays empty, and the check below uses its num to tell that there
    // is nothing to compare with.
    if (addIdx || addGrp || !QFileInfo::exists(idx)) {
        // The seeds run from 1 to 6, fixed numbers rather than random ones.
        for (int i = 0; i < 6; ++i)
            maps.map.push_back(mapfix::MakeBattleMap(WarTiles, uint32_t(i + 1)));
        maps.num = int32_t(maps.map.size());
        if (!mkparent(idx) || !mkparent(grp)) {
            error = QStringLiteral("cannot create the folder of the battle maps");
            return false;
        }
        if (const SaveResult r = WriteWarMaps(maps, idx, grp); !r) {
            error = r.error;
            return false;
        }
    }
    Tmapstruct back;
    QString e;
    // A pair that was already there needs only to read and hold at least one map. One made here
    // must also match in the layer bytes of its last map. The count is tested first because back()
    // needs a list that is not empty.
    if (ReadWarMaps(idx, grp, back, &e) != 1 || back.num < 1 ||
        (maps.num > 0 && MapLayerBytes(back.map.back()) != MapLayerBytes(maps.map.back()))) {
        error = QStringLiteral("the battle maps do not read back: ") + e;
        return false;
    }
    return true;
}

// Unlike the other two parts, this one adds no keys: the four lists must already be in the
// configuration. It also writes the files of each slot anew on every run, even where they exist.
bool demoScenes(const DemoContext &ctx, QString &error)
{
    const TIniFile ini(ctx.ini);
    const auto list = [&](const char *key) {
        return SplitIniList(ini.ReadString(File, QString::fromLatin1(key), QString()), ',');
    };
    const QStringList sidx = list("SIDX"), sgrp = list("SGRP"), didx = list("DIDX"), dgrp = list("DGRP");
    // A slot needs all four files, so the shortest list sets the number: lists of 4, 4, 4 and 3
    // names give three slots, and the fourth names are ignored.
    const qsizetype slots = std::min({sidx.size(), sgrp.size(), didx.size(), dgrp.size()});
    if (slots == 0) {
        error = QStringLiteral("the configuration names no scene files of the save slots");
        return false;
    }
    for (qsizetype k = 0; k < slots; ++k) {
        const TSceneSlotFiles files{ResolvePath(ctx.folder, sidx[k]), ResolvePath(ctx.folder, sgrp[k]),
                                    ResolvePath(ctx.folder, didx[k]), ResolvePath(ctx.folder, dgrp[k])};
        Tmapstruct scenes;
        TDfile events;
        // Slots hold four and five scenes in turn, so neighbouring slots differ in length.
        const int count = 4 + int(k % 2);
        for (int s = 0; s < count; ++s) {
            // Scene 3 of slot 2 gets seed 204. With at most five scenes in a slot, no two scenes
            // share a seed.
            const uint32_t seed = uint32_t(k * 100 + s + 1);
            const int placed = 20 + 10 * s;
            scenes.map.push_back(mapfilesfix::MakeScene(SceneGround, SceneObjects, placed, seed));
            // The events are built from the scene just added, with its placed count and seed, so
            // the scene has to be pushed first.
            events.mapevent.push_back(
                mapfilesfix::MakeSceneEvents(scenes.map.back(), SceneObjects, SceneGround, placed, seed));
        }
        // Both counts are set by hand, as adding to the lists does not change them; scenes and
        // events go in pairs.
        scenes.num = events.mapnum = count;
        if (!mkparent(files.mapGrp) || !mkparent(files.eventGrp)) {
            error = QStringLiteral("cannot create the save folder");
            return false;
        }
        if (const SaveResult r = WriteSceneSlot(files, scenes, events); !r) {
            error = r.error;
            return false;
        }
        Tmapstruct back;
        TDfile backEvents;
        QByteArray i0, m0, j0, e0, i1, m1, j1, e1;
        // The read must come first, since it fills what is encoded afterwards. Both sides are
        // compared in encoded form, maps with maps and events with events; the index bytes are
        // produced but not compared.
        if (ReadSceneSlot(files, backEvents, back) != 1 || !EncodeSceneMaps(scenes, i0, m0) ||
            !EncodeSceneEvents(events, j0, e0) || !EncodeSceneMaps(back, i1, m1) ||
            !EncodeSceneEvents(backEvents, j1, e1) || m0 != m1 || e0 != e1 || back.num != count) {
            error = QStringLiteral("the scenes of save slot %1 do not read back").arg(k);
            return false;
        }
    }
    return true;
}

// All five layer files sit in one key, separated by commas, so they are added or kept together.
bool demoMainMap(const DemoContext &ctx, QString &error)
{
    TIniFile ini(ctx.ini);
    bool added = false;
    if (!ensureKey(ini, "MMAPStruct",
                   QStringLiteral("mainmap\\earth.002,mainmap\\surface.002,mainmap\\building.002,"
                                  "mainmap\\buildx.002,mainmap\\buildy.002"),
                   added, error))
        return false;
    const TIniFile written(ctx.ini);
    const QStringList names =
        SplitIniList(written.ReadString(File, QStringLiteral("MMAPStruct"), QString()), ',');
    // The array below has exactly five places and the loop indexes the names without a check, so
    // any other count must stop here.
    if (names.size() != 5) {
        error = QStringLiteral("[file] MMAPStruct does not name five layer files");
        return false;
    }
    std::array<QString, 5> paths;
    for (int l = 0; l < 5; ++l)
        paths[size_t(l)] = ResolvePath(ctx.folder, names[l]);
    Tmapstruct map;
    // The first layer stands for all five: if it exists and the key was there, no layer is
    // written.
    if (added || !QFileInfo::exists(paths[0])) {
        map.num = 1;
        map.map.push_back(mapfix::MakeMainMap(MainTiles, 7));
        // The folder of the first layer is enough for the default names, which all lie in
        // "mainmap".
        if (!mkparent(paths[0])) {
            error = QStringLiteral("cannot create the folder of the main map");
            return false;
        }
        if (const SaveResult r = WriteMainMapLayers(paths, map); !r) {
            error = r.error;
            return false;
        }
    }
    Tmapstruct back;
    QString e;
    // num is 1 only when the map was made above; layers from an earlier step are just read, not
    // compared.
    if (ReadMainMapLayers(paths, back, &e) != 1 ||
        (map.num == 1 && MapLayerBytes(back.map[0]) != MapLayerBytes(map.map[0]))) {
        error = QStringLiteral("the main map does not read back: ") + e;
        return false;
    }
    return true;
}

bool WriteDemoMapFiles(DemoContext &ctx, QString &error)
{
    // Stops at the first part that fails, so error keeps that part's message.
    return demoWarMaps(ctx, error) && demoScenes(ctx, error) && demoMainMap(ctx, error);
}

} // namespace

// Has to follow step 50: with --large that step names the main map and its layers, and running
// first would make a small map here that is then no longer named.
TARNIX_DEMO_STEP(60, WriteDemoMapFiles);
