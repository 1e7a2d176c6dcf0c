// Pair saves and saves of the main map's five layer files killed at random
// moments by SIGKILL: after the next open through the program's readers each
// pair, and the five layers, are wholly one version, and no temporary, backup
// or commit record is left over.
#include "shell/pairsave_versions.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

namespace {

// Built beside the test program.
QString SaverBinary()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/tarnix_pairsaver");
}

// The version an R slot holds as a whole, read through the R reader; -1 for
// a mixed or unreadable pair.
int SlotVersion(const QString &folder, const PairSaveVersion (&versions)[2])
{
    TRFile read;
    if (!ReadRFile(folder + "r.idx", folder + "r.grp", read).ok)
        return -1;
    const RFileBytes bytes = EncodeRFile(read);
    const QByteArray idx = FileBytes(folder + "r.idx"), grp = FileBytes(folder + "r.grp");
    for (int v = 0; v < 2; ++v)
        if (bytes.idx == versions[v].rIdx && bytes.grp == versions[v].rGrp && idx == versions[v].rIdx &&
            grp == versions[v].rGrp)
            return v;
    return -1;
}

int ArchiveVersion(const QString &folder, const PairSaveVersion (&versions)[2])
{
    const TGrpArchive read = ReadGrpArchive(folder + "p.idx", folder + "p.grp");
    if (!read.ok())
        return -1;
    for (int v = 0; v < 2; ++v) {
        const std::vector<Tgrppic> &want = versions[v].pictures;
        bool same = read.items.size() == want.size();
        for (size_t i = 0; same && i < want.size(); ++i)
            same = read.items[i].data == want[i].data;
        if (same)
            return v;
    }
    return -1;
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Starts the saver with args, waits until it is saving, and kills it at a
// random moment: within 25 ms, or with byRound within the time its first save
// took (a slow build or a busy machine stretches it). interrupted: the kill
// left more than the saved files.
void KillASave(const QStringList &args, std::mt19937 &random, const QStringList &saved, bool &interrupted,
               bool byRound = false)
{
    QProcess child;
    child.start(SaverBinary(), args);
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray said;
    while (!said.contains('\n')) { // "ready" and the first save's time
        ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
        said += child.readAllStandardOutput();
    }
    const unsigned long round = said.mid(said.indexOf("ready") + 5).trimmed().toULong();
    QThread::usleep(std::uniform_int_distribution<unsigned long>(0, byRound && round > 0 ? round : 25000)(random));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    interrupted = Entries(QFileInfo(args.front()).absoluteFilePath()) != saved;
}

TEST(PairSaveKill, AKilledSaveGivesOneWholeVersionAtTheNextOpenAndLeavesNothing)
{
    ASSERT_TRUE(QFileInfo(SaverBinary()).isExecutable()) << SaverBinary().toStdString();
    ResetGlobals();
    UsePairSaveLayout();
    const PairSaveVersion versions[2] = {MakePairSaveVersion(0), MakePairSaveVersion(1)};
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QStringList pairs = {"p.grp", "p.idx", "r.grp", "r.idx"};

    std::mt19937 random(31);
    int interrupted = 0;
    constexpr int Kills = 30;
    for (int k = 0; k < Kills; ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k);
        bool cut = false;
        KillASave({dir.path()}, random, pairs, cut);
        if (HasFatalFailure())
            return;
        interrupted += cut;
        EXPECT_GE(SlotVersion(folder, versions), 0);
        EXPECT_GE(ArchiveVersion(folder, versions), 0);
        EXPECT_EQ(Entries(folder), pairs);
    }
    // The kills did land inside saves, not only between them.
    EXPECT_GT(interrupted, 0);
    ResetGlobals();
}

// The version all five layers hold, as files and as read; -1 when they mix.
int MainMapVersion(const std::array<QString, MainMapLayers> &paths, const Tmapstruct &read,
                   const MainMapSaveVersion (&versions)[2])
{
    for (int v = 0; v < 2; ++v) {
        bool same = read.map.size() == 1;
        for (int l = 0; same && l < MainMapLayers; ++l)
            same = FileBytes(paths[size_t(l)]) == versions[v].layers[size_t(l)] &&
                   read.map[0].maplayer[size_t(l)].pic == versions[v].map.map[0].maplayer[size_t(l)].pic;
        if (same)
            return v;
    }
    return -1;
}

TEST(PairSaveKill, AKilledMainMapSaveGivesFiveLayersOfOneVersionAtTheNextRead)
{
    ASSERT_TRUE(QFileInfo(SaverBinary()).isExecutable()) << SaverBinary().toStdString();
    const MainMapSaveVersion versions[2] = {MakeMainMapSaveVersion(0), MakeMainMapSaveVersion(1)};
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const std::array<QString, MainMapLayers> paths = MainMapLayerPaths(folder);
    QStringList layers;
    for (const QString &path : paths)
        layers << QFileInfo(path).fileName();
    layers.sort();

    std::mt19937 random(47);
    int interrupted = 0;
    constexpr int Kills = 16;
    for (int k = 0; k < Kills; ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k);
        bool cut = false;
        KillASave({dir.path(), QStringLiteral("mainmap")}, random, layers, cut, true);
        if (HasFatalFailure())
            return;
        interrupted += cut;
        Tmapstruct read;
        QString error;
        ASSERT_EQ(ReadMainMapLayers(paths, read, &error), 1) << error.toStdString();
        EXPECT_GE(MainMapVersion(paths, read, versions), 0);
        EXPECT_EQ(Entries(folder), layers);
    }
    EXPECT_GT(interrupted, 0);
}

} // namespace
