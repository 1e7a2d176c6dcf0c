// Save slots and battle files of any bytes, read by a layout with groups,
// repetitions, text and zero-length members: no crash, no read out of bounds.
#include "core/rfile.h"
#include "core/wfile.h"
#include "head/globals.h"

#include <cstdint>
#include <cstring>

namespace {

TRtermini Line(int16_t datanum, int16_t incnum, int16_t datalen, int16_t isstr = 0, int16_t isname = 0)
{
    TRtermini l;
    l.datanum = datanum;
    l.incnum = incnum;
    l.datalen = datalen;
    l.isstr = isstr;
    l.isname = isname;
    return l;
}

void SetUpLayouts()
{
    RTypeCount = 3;
    RLayout.assign(3, TRini{});
    RLayout[0].Rterm = {Line(1, 1, 2), Line(50, 2, 2), Line(0, 0, 2)};
    RLayout[0].Rterm[1].quote = 2;
    RLayout[0].Rterm[1].name = QStringLiteral("物品");
    RLayout[1].Rterm = {Line(1, 1, 10, 1, 1), Line(3, 3, 1), Line(0, 0, 0), Line(0, 0, 8)};
    RLayout[2].Rterm = {Line(2, 1, 4), Line(1, 5, 3)};
    WarLayout.Wterm.clear();
    for (const TRtermini &l : RLayout[1].Rterm) {
        TWtermini w;
        w.datanum = l.datanum;
        w.incnum = l.incnum;
        w.datalen = l.datalen;
        w.isstr = l.isstr;
        w.isname = l.isname;
        WarLayout.Wterm.push_back(w);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (SetUpLayouts(), true);
    (void)ready;
    // The first byte says how much of the input is the idx file.
    const size_t idxSize = size ? std::min<size_t>(data[0], size - 1) : 0;
    const QByteArray idx(reinterpret_cast<const char *>(data) + (size ? 1 : 0), qsizetype(idxSize));
    const QByteArray grp(reinterpret_cast<const char *>(data) + (size ? 1 : 0) + idxSize,
                         qsizetype(size ? size - 1 - idxSize : 0));
    TRFile r;
    if (ReadRFileBytes(idx, grp, r).ok) {
        FindRNamePos(r);
        (void)EncodeRFile(r);
    }
    TWfile w;
    if (ReadWFileBytes(grp, w).ok) {
        FindWNamePos(w);
        for (int i = -1; i <= w.Wtype.datanum; ++i)
            (void)WarCaption(w, i);
    }
    return 0;
}
