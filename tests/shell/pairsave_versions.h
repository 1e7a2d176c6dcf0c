// Two versions of an R slot, of a picture archive and of the main map's five
// layer files, shared by the kill test and the child process it kills. The
// versions differ in size or in every cell, so an index of one beside the data
// file of the other, or layers of both, are told apart.
#pragma once

#include "core/rfile.h"
#include "head/globals.h"
#include "maps/mainmapfile.h"
#include "pictures/archive.h"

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
