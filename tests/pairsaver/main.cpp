// The child of the kill test: saves an R slot and a picture archive in the
// given folder, or with "mainmap" after the folder the main map's five layer
// files, alternating between two versions, until it is killed. Says "ready"
// on stdout once the files exist, with the microseconds the first save took.
#include "shell/pairsave_versions.h"

#include "platform/safewritefiles.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

void SayReady(const QElapsedTimer &round)
{
    std::printf("ready %lld\n", round.nsecsElapsed() / 1000);
    std::fflush(stdout);
}

int SaveMainMaps(const QString &folder)
{
    const MainMapSaveVersion versions[2] = {MakeMainMapSaveVersion(0), MakeMainMapSaveVersion(1)};
    const std::array<QString, MainMapLayers> paths = MainMapLayerPaths(folder);
    // The renames take microseconds; a pause after each widens the moments
    // when a kill leaves some layers renamed and some not.
    SafeFilesHook = [](SafeFilesStep step, size_t) {
        if (step == SafeFilesStep::Renamed)
            QThread::usleep(2000);
        return true;
    };
    QElapsedTimer took;
    took.start();
    for (long round = 0;; ++round) {
        if (const SaveResult saved = WriteMainMapLayers(paths, versions[round % 2].map); !saved) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.error));
            return 4;
        }
        if (round == 0)
            SayReady(took);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    if (argc == 3)
        return std::strcmp(argv[2], "mainmap") == 0 ? SaveMainMaps(folder) : 2;
    UsePairSaveLayout();
    PairSaveVersion versions[2] = {MakePairSaveVersion(0), MakePairSaveVersion(1)};
    TRFile slots[2];
    for (int v = 0; v < 2; ++v)
        if (!ReadRFileBytes(versions[v].rIdx, versions[v].rGrp, slots[v]).ok)
            return 3;
    QElapsedTimer took;
    took.start();
    for (long round = 0;; ++round) {
        const int v = int(round % 2);
        const SaveResult r = WriteRFile(folder + "r.idx", folder + "r.grp", slots[v]);
        const SaveResult p = WriteGrpArchive(versions[v].pictures, folder + "p.idx", folder + "p.grp");
        if (!r || !p) {
            std::fprintf(stderr, "%s\n", qPrintable(r ? p.error : r.error));
            return 4;
        }
        if (round == 0)
            SayReady(took);
    }
}
