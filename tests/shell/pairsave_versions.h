// Two versions of an R slot and of a picture archive, shared by the kill test
// and the child process it kills. The versions differ in size and in every
// byte, so an index of one beside the data file of the other is told apart.
#pragma once

#include "core/rfile.h"
#include "head/globals.h"
#include "pictures/archive.h"

#include <QByteArray>
#include <QtEndian>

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
