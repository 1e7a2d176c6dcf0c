// Two versions of an R slot, of a picture archive, of the main map's five
// layer files, of battle maps, of the event and dialogue pairs, of a scene
// slot's two pairs and of an IMZ container (one file, or a folder), shared by
// the kill and two-process tests and the child process they start. The
// versions differ in size or in every cell, so an index of one beside the data
// file of the other, or files of both, are told apart.
#pragma once

#include "core/rfile.h"
#include "events/eventfile.h"
#include "events/eventset.h"
#include "events/talkfile.h"
#include "head/globals.h"
#include "maps/mainmapfile.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"
#include "pictures/archive.h"
#include "pictures/imzformat.h"

#include <QByteArray>
#include <QtEndian>

#include <array>
#include <vector>

// One record type of one int32 member: the slot's records are its values.
inline void UsePairSaveLayout()
{
    TRtermini line;
    line.datanum = 1;
    line.incnum = 1;
    line.datalen = 4;
    RTypeCount = 1;
    RLayout.assign(1, TRini{});
    RLayout[0].Rterm = {line};
}

struct PairSaveVersion {
    QByteArray rIdx, rGrp; // the R slot's files
    std::vector<Tgrppic> pictures;
};

// Version 0 or 1.
inline PairSaveVersion MakePairSaveVersion(int v)
{
    PairSaveVersion out;
    const int records = 3000 + 1700 * v;
    out.rGrp.resize(4 * records);
    for (int i = 0; i < records; ++i)
        qToLittleEndian<int32_t>((v + 1) * 100000 + i, out.rGrp.data() + 4 * i);
    out.rIdx.resize(4);
    qToLittleEndian<int32_t>(int32_t(out.rGrp.size()), out.rIdx.data());
    const int items = 400 + 130 * v;
    for (int i = 0; i < items; ++i) {
        Tgrppic p;
        p.data = QByteArray(1 + (i + 3 * v) % 50, char('a' + v));
        p.size = int32_t(p.data.size());
        out.pictures.push_back(p);
    }
    return out;
}

// The layer files the main-map saves write, in the order of MMAPStruct.
inline std::array<QString, MainMapLayers> MainMapLayerPaths(const QString &folder)
{
    std::array<QString, MainMapLayers> paths;
    const char *names[MainMapLayers] = {"earth.002", "surface.002", "building.002", "buildx.002", "buildy.002"};
    for (int l = 0; l < MainMapLayers; ++l)
        paths[size_t(l)] = folder + QLatin1String(names[l]);
    return paths;
}

struct MainMapSaveVersion {
    Tmapstruct map;
    std::array<QByteArray, MainMapLayers> layers; // the files' bytes
};

// Version 0 or 1: every cell of version 0 lies in 3000 .. 5399, of version 1
// in 6000 .. 8399.
inline MainMapSaveVersion MakeMainMapSaveVersion(int v)
{
    MainMapSaveVersion out;
    out.map.num = 1;
    out.map.map.push_back(NewMap(MainMapLayers, MainMapSize, MainMapSize));
    Tmap &m = out.map.map[0];
    for (int l = 0; l < MainMapLayers; ++l) {
        for (int r = 0; r < MainMapSize; ++r)
            for (int c = 0; c < MainMapSize; ++c)
                m.cell(l, c, r) = int16_t((v + 1) * 3000 + l * 500 + (c * 7 + r * 3) % 400);
        AppendMapLayer(m, l, out.layers[size_t(l)]);
    }
    return out;
}

// ---- battle maps ----

inline Tmapstruct MakeWarMapsVersion(int v)
{
    Tmapstruct maps;
    maps.num = 3 + v;
    for (int m = 0; m < maps.num; ++m) {
        maps.map.push_back(NewMap(WarMapLayerCount, WarMapSize, WarMapSize));
        for (int l = 0; l < WarMapLayerCount; ++l)
            for (int r = 0; r < WarMapSize; ++r)
                for (int c = 0; c < WarMapSize; ++c)
                    maps.map.back().cell(l, c, r) = int16_t((v + 1) * 1000 + m * 100 + (c + r + l) % 90);
    }
    return maps;
}

// ---- the event editor's set: events and dialogues ----

inline TEventSetFiles EventSetIn(const QString &folder)
{
    return {folder + "kdef.idx", folder + "kdef.grp", folder + "talk.idx", folder + "talk.grp"};
}

// The configuration names the set's files in the folder, so that the
// program's own readers take them for the game folder's set.
inline void UseEventSetFolder(const QString &folder)
{
    GamePath = folder;
    KdefIdxFile = QStringLiteral("kdef.idx");
    KdefGrpFile = QStringLiteral("kdef.grp");
    TalkIdxFile = QStringLiteral("talk.idx");
    TalkGrpFile = QStringLiteral("talk.grp");
    TalkInvert = 1;
}

struct EventSetVersion {
    std::vector<TEventData> events;
    std::vector<TTalkStr> talks;
};

inline EventSetVersion MakeEventSetVersion(int v)
{
    EventSetVersion out;
    for (int i = 0; i < 40 + 9 * v; ++i) {
        TEventData e;
        e.data = QByteArray(2 * (3 + (i + v) % 17), char('A' + v));
        e.datalen = int32_t(e.data.size());
        out.events.push_back(e);
    }
    for (int i = 0; i < 30 + 7 * v; ++i) {
        TTalkStr t;
        t.str = QByteArray(1 + (i * 3 + v) % 23, char('a' + v));
        t.len = int32_t(t.str.size());
        out.talks.push_back(t);
    }
    return out;
}

// ---- a scene slot ----

inline TSceneSlotFiles SceneSlotIn(const QString &folder)
{
    return {folder + "s0.idx", folder + "s0.grp", folder + "d0.idx", folder + "d0.grp"};
}

struct SceneSlotVersion {
    Tmapstruct maps;
    TDfile events;
};

inline SceneSlotVersion MakeSceneSlotVersion(int v)
{
    SceneSlotVersion out;
    out.maps.num = 2 + v;
    out.events.mapnum = out.maps.num;
    for (int s = 0; s < out.maps.num; ++s) {
        out.maps.map.push_back(NewMap(SceneLayers, SceneSize, SceneSize));
        for (int l = 0; l < SceneLayers; ++l)
            for (int r = 0; r < SceneSize; ++r)
                for (int c = 0; c < SceneSize; ++c)
                    out.maps.map.back().cell(l, c, r) =
                        int16_t((v + 1) * 2000 + s * 100 + (c * 5 + r + l) % 97);
        Tmapevent events;
        for (size_t e = 0; e < events.data.size(); ++e)
            for (size_t k = 0; k < events.data[e].size(); ++k)
                events.data[e][k] = int16_t((v + 1) * 700 + s * 10 + int(e + k) % 9);
        out.events.mapevent.push_back(events);
    }
    return out;
}

// ---- an IMZ container ----

// Four pictures of one or two frames whose bytes and anchors differ by version
// (the anchors put a text index beside the binary one).
inline Timz MakeImzVersion(int v)
{
    Timz imz;
    imz.PNGnum = 4;
    imz.imzPNG.resize(4);
    for (int i = 0; i < imz.PNGnum; ++i) {
        TimzPng &p = imz.imzPNG[size_t(i)];
        p.x = int16_t(10 * i + v + 1);
        p.y = int16_t(-3 * i - v);
        p.frame = i % 2 == 0 ? 1 : 2;
        for (int k = 0; k < p.frame; ++k)
            p.framedata.push_back({QByteArray(50 + 13 * i + 7 * k + 31 * v, char('0' + v * 5 + k))});
    }
    CalImzLen(imz);
    return imz;
}

// Which version an IMZ container read back is, by its anchors and its
// frames' bytes; -1 for neither.
inline int ImzVersionRead(const Timz &imz)
{
    for (int v = 0; v < 2; ++v) {
        const Timz want = MakeImzVersion(v);
        bool same = imz.PNGnum == want.PNGnum;
        for (int i = 0; same && i < want.PNGnum; ++i) {
            const TimzPng &a = imz.imzPNG[size_t(i)], &b = want.imzPNG[size_t(i)];
            same = a.x == b.x && a.y == b.y && a.frame == b.frame;
            for (int k = 0; same && k < a.frame; ++k)
                same = a.framedata[size_t(k)].data == b.framedata[size_t(k)].data;
        }
        if (same)
            return v;
    }
    return -1;
}

// ---- every kind of save, by name ----

enum class SaveKind { RPair, WarMaps, MainMap, EventSet, SceneSlot, ImzFile, ImzFolder, Archive };

inline const std::vector<std::pair<SaveKind, const char *>> &SaveKindNames()
{
    static const std::vector<std::pair<SaveKind, const char *>> names = {
        {SaveKind::RPair, "rpair"},         {SaveKind::WarMaps, "warmaps"},
        {SaveKind::MainMap, "mainmap"},     {SaveKind::EventSet, "eventset"},
        {SaveKind::SceneSlot, "sceneslot"}, {SaveKind::ImzFile, "imzfile"},
        {SaveKind::ImzFolder, "imzfolder"}, {SaveKind::Archive, "archive"},
    };
    return names;
}

inline const char *SaveKindName(SaveKind kind)
{
    for (const auto &[k, n] : SaveKindNames())
        if (k == kind)
            return n;
    return "?";
}

inline bool SaveKindNamed(const QByteArray &name, SaveKind &kind)
{
    for (const auto &[k, n] : SaveKindNames())
        if (name == n) {
            kind = k;
            return true;
        }
    return false;
}

// Where each kind lives in the folder (with a trailing '/').
inline QString RPairIdx(const QString &folder)
{
    return folder + "r.idx";
}
inline QString RPairGrp(const QString &folder)
{
    return folder + "r.grp";
}
inline QString WarIdx(const QString &folder)
{
    return folder + "war.idx";
}
inline QString WarGrp(const QString &folder)
{
    return folder + "war.grp";
}
inline QString ImzFilePath(const QString &folder)
{
    return folder + "c.imz";
}
inline QString ImzFolderPath(const QString &folder)
{
    return folder + "imz";
}
inline const QString ImzTestIndex = QStringLiteral("index.ka");
inline QString ArchiveIdx(const QString &folder)
{
    return folder + "p.idx";
}
inline QString ArchiveGrp(const QString &folder)
{
    return folder + "p.grp";
}

// Saves version v of the kind into the folder through the program's own writer.
inline SaveResult SaveVersionOf(SaveKind kind, const QString &folder, int v)
{
    switch (kind) {
    case SaveKind::RPair: {
        UsePairSaveLayout();
        const PairSaveVersion version = MakePairSaveVersion(v);
        TRFile slot;
        if (!ReadRFileBytes(version.rIdx, version.rGrp, slot).ok)
            return SaveResult{false, QStringLiteral("version")};
        return WriteRFile(RPairIdx(folder), RPairGrp(folder), slot);
    }
    case SaveKind::WarMaps:
        return WriteWarMaps(MakeWarMapsVersion(v), WarIdx(folder), WarGrp(folder));
    case SaveKind::MainMap:
        return WriteMainMapLayers(MainMapLayerPaths(folder), MakeMainMapSaveVersion(v).map);
    case SaveKind::EventSet: {
        UseEventSetFolder(folder);
        const EventSetVersion version = MakeEventSetVersion(v);
        return WriteEventSet(EventSetIn(folder), version.events, version.talks);
    }
    case SaveKind::SceneSlot: {
        const SceneSlotVersion version = MakeSceneSlotVersion(v);
        return WriteSceneSlot(SceneSlotIn(folder), version.maps, version.events);
    }
    case SaveKind::ImzFile: {
        Timz imz = MakeImzVersion(v);
        return WriteImzSingleFile(ImzFilePath(folder), imz);
    }
    case SaveKind::ImzFolder:
        return WriteImzFolder(ImzFolderPath(folder), MakeImzVersion(v), ImzTestIndex);
    case SaveKind::Archive:
        return WriteGrpArchive(MakePairSaveVersion(v).pictures, ArchiveIdx(folder), ArchiveGrp(folder));
    }
    return SaveResult{false, QStringLiteral("kind")};
}
