// The child of the kill test: saves an R slot and a picture archive in the
// given folder, or with "mainmap" after the folder the main map's five layer
// files, alternating between two versions, until it is killed. Says "ready"
// on stdout once the files exist, with the microseconds the first save took.
//
// "hold KIND FOLDER VERSION STEP [MS]": saves that version of that kind once,
// and at the save's STEPth step (counting from 0 the calls of the writer's
// test hooks) says "held" and waits for a line on stdin before it goes on, so
// that the test can open the files meanwhile, or kill it right there; with
// MS, it goes on by itself after that many milliseconds (while the test's
// own thread is busy with a save that waits for the lock). Says "saved" or
// "failed: " and the message when the save has ended.
//
// "burst KIND FOLDER N": saves the kind N times, the two versions in turn
// (the last one version (N - 1) % 2), as fast as it can; says "saved N".
#include "shell/pairsave_versions.h"

#include "platform/safewritefiles.h"

#include <QDir>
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

int holdAt = -1, steps = 0, holdMs = -1;

bool Step()
{
    if (steps++ != holdAt)
        return true;
    std::printf("held\n");
    std::fflush(stdout);
    if (holdMs >= 0) {
        QThread::msleep(unsigned(holdMs));
        return true;
    }
    char line[64];
    (void)!std::fgets(line, sizeof line, stdin); // a closed input lets it go on too
    return true;
}

int SaveHeld(int argc, char **argv)
{
    SaveKind kind;
    if ((argc != 6 && argc != 7) || !SaveKindNamed(argv[2], kind))
        return 2;
    const QString folder = QDir(QString::fromLocal8Bit(argv[3])).absolutePath() + QLatin1Char('/');
    const int version = std::atoi(argv[4]);
    holdAt = std::atoi(argv[5]);
    if (argc == 7)
        holdMs = std::atoi(argv[6]);
    ResetGlobals();
    SafePairHook = [](SafePairStep, const QString &, const QString &) { return Step(); };
    SafeFilesHook = [](SafeFilesStep, size_t) { return Step(); };
    SafeFileHook = [](SafeFileStep, const QString &) { return Step(); };
    SafeFolderHook = [](SafeFolderStep, size_t) { return Step(); };
    const SaveResult saved = SaveVersionOf(kind, folder, version);
    if (saved)
        std::printf("saved %d\n", steps);
    else
        std::printf("failed: %s\n", qPrintable(saved.error));
    std::fflush(stdout);
    return 0;
}

int SaveBurst(int argc, char **argv)
{
    SaveKind kind;
    if (argc != 5 || !SaveKindNamed(argv[2], kind))
        return 2;
    const QString folder = QDir(QString::fromLocal8Bit(argv[3])).absolutePath() + QLatin1Char('/');
    const int count = std::atoi(argv[4]);
    ResetGlobals();
    for (int round = 0; round < count; ++round)
        if (const SaveResult saved = SaveVersionOf(kind, folder, round % 2); !saved) {
            std::printf("failed: %s\n", qPrintable(saved.error));
            return 0;
        }
    std::printf("saved %d\n", count);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0)
        return SaveHeld(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "burst") == 0)
        return SaveBurst(argc, argv);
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
