// The child of the kill test: saves an R slot and a picture archive in the
// given folder, alternating between two versions, until it is killed. Says
// "ready" on stdout once both pairs exist.
#include "shell/pairsave_versions.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    UsePairSaveLayout();
    PairSaveVersion versions[2] = {MakePairSaveVersion(0), MakePairSaveVersion(1)};
    TRFile slots[2];
    for (int v = 0; v < 2; ++v)
        if (!ReadRFileBytes(versions[v].rIdx, versions[v].rGrp, slots[v]).ok)
            return 3;
    for (long round = 0;; ++round) {
        const int v = int(round % 2);
        const SaveResult r = WriteRFile(folder + "r.idx", folder + "r.grp", slots[v]);
        const SaveResult p = WriteGrpArchive(versions[v].pictures, folder + "p.idx", folder + "p.grp");
        if (!r || !p) {
            std::fprintf(stderr, "%s\n", qPrintable(r ? p.error : r.error));
            return 4;
        }
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
