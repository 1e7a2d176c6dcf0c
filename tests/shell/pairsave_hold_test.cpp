// Two programs on one folder, without timing races: the child program
// (tests/pairsaver) saves one kind of files and stops at each step of the save
// in turn through the writer's test hooks, while this process opens the same
// files; and the child killed at each step. One table over the kinds: an R
// pair, battle maps, the main map, the event editor's event and dialogue set,
// a scene slot, an IMZ file and an IMZ folder.
#include "shell/pairsave_versions.h"

#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

QString SaverBinary()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/tarnix_pairsaver");
}

// The version the kind's files hold as a whole, read through the program's
// own readers (which settle what a save left first); -1 when they are mixed
// or cannot be read, error then saying why.
int ReadVersion(SaveKind kind, const QString &folder, QString &error)
{
    error.clear();
    switch (kind) {
    case SaveKind::RPair: {
        UsePairSaveLayout();
        TRFile read;
        const ReadResult r = ReadRFile(RPairIdx(folder), RPairGrp(folder), read);
        if (!r.ok) {
            error = r.problems.empty() ? r.message : r.problems.front().reason;
            return -1;
        }
        const RFileBytes bytes = EncodeRFile(read);
        for (int v = 0; v < 2; ++v) {
            const PairSaveVersion want = MakePairSaveVersion(v);
            if (bytes.idx == want.rIdx && bytes.grp == want.rGrp)
                return v;
        }
        return -1;
    }
    case SaveKind::WarMaps: {
        Tmapstruct maps;
        if (ReadWarMaps(WarIdx(folder), WarGrp(folder), maps, &error) != 1)
            return -1;
        QByteArray idx, grp, wantIdx, wantGrp;
        EncodeWarMaps(maps, idx, grp);
        for (int v = 0; v < 2; ++v) {
            EncodeWarMaps(MakeWarMapsVersion(v), wantIdx, wantGrp);
            if (idx == wantIdx && grp == wantGrp)
                return v;
        }
        return -1;
    }
    case SaveKind::MainMap: {
        const std::array<QString, MainMapLayers> paths = MainMapLayerPaths(folder);
        Tmapstruct read;
        if (ReadMainMapLayers(paths, read, &error) != 1)
            return -1;
        for (int v = 0; v < 2; ++v) {
            const MainMapSaveVersion want = MakeMainMapSaveVersion(v);
            bool same = read.map.size() == 1;
            for (int l = 0; same && l < MainMapLayers; ++l)
                same = read.map[0].maplayer[size_t(l)].pic == want.map.map[0].maplayer[size_t(l)].pic;
            if (same)
                return v;
        }
        return -1;
    }
    case SaveKind::EventSet: {
        UseEventSetFolder(folder);
        const TEventSetFiles files = EventSetIn(folder);
        std::vector<TEventData> events;
        std::vector<TTalkStr> talks;
        if (!readkdef(files.kdefIdx, files.kdefGrp, events, error))
            return -1;
        if (ReadTalkPair(files.talkIdx, files.talkGrp, talks) != TalkReadStatus::Ok) {
            error = TalkReadFailedText();
            return -1;
        }
        QByteArray ki, kg, ti, tg, wki, wkg, wti, wtg;
        EventPairBytes(events, ki, kg);
        TalkPairBytes(talks, false, ti, tg);
        for (int v = 0; v < 2; ++v) {
            const EventSetVersion want = MakeEventSetVersion(v);
            EventPairBytes(want.events, wki, wkg);
            TalkPairBytes(want.talks, false, wti, wtg);
            if (ki == wki && kg == wkg && ti == wti && tg == wtg)
                return v;
        }
        error = QStringLiteral("the event and dialogue pairs are of different saves");
        return -1;
    }
    case SaveKind::SceneSlot: {
        TDfile events;
        Tmapstruct maps;
        if (ReadSceneSlot(SceneSlotIn(folder), events, maps, &error) != 1)
            return -1;
        QByteArray mi, mg, ei, eg, wmi, wmg, wei, weg;
        EncodeSceneMaps(maps, mi, mg);
        EncodeSceneEvents(events, ei, eg);
        for (int v = 0; v < 2; ++v) {
            const SceneSlotVersion want = MakeSceneSlotVersion(v);
            EncodeSceneMaps(want.maps, wmi, wmg);
            EncodeSceneEvents(want.events, wei, weg);
            if (mg == wmg && eg == weg && FileBytes(SceneSlotIn(folder).mapIdx) == wmi &&
                FileBytes(SceneSlotIn(folder).eventIdx) == wei)
                return v;
        }
        error = QStringLiteral("the scene-map and scene-event pairs are of different saves");
        return -1;
    }
    case SaveKind::ImzFile: {
        Timz imz;
        if (const ImzResult r = ReadImzSingleFile(ImzFilePath(folder), imz); !r) {
            error = r.error;
            return -1;
        }
        QByteArray bytes, want;
        ImzToBytes(imz, bytes);
        for (int v = 0; v < 2; ++v) {
            Timz w = MakeImzVersion(v);
            ImzToBytes(w, want);
            if (bytes == want)
                return v;
        }
        return -1;
    }
    case SaveKind::ImzFolder: {
        Timz imz;
        if (const ImzResult r = ReadImzFolder(ImzFolderPath(folder), ImzTestIndex, true, imz); !r) {
            error = r.error;
            return -1;
        }
        if (const int v = ImzVersionRead(imz); v >= 0)
            return v;
        error = QStringLiteral("the folder holds files of both unpacks");
        return -1;
    }
    case SaveKind::Archive: // the pair writer of the R pair: no row of its own here
        break;
    }
    return -1;
}

// Every name in the folder and below it, with its size.
QStringList Listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath().mid(folder.size()) + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    out.sort();
    return out;
}

// Files a save makes beside its targets (temporaries, second names, records,
// marks, plans, locks) in the folder or below it.
QStringList Sidecars(const QString &folder)
{
    QStringList out;
    for (const QString &entry : Listing(folder))
        if (entry.contains(QStringLiteral(".~")))
            out << entry;
    return out;
}

// The next line the child says; empty when it says none within 30 s.
QByteArray LineFrom(QProcess &child)
{
    QByteArray said;
    while (!said.contains('\n')) {
        if (!child.waitForReadyRead(30000))
            return said;
        said += child.readAllStandardOutput();
    }
    return said.left(said.indexOf('\n'));
}

struct KindCase {
    SaveKind kind;
    const char *what;
};

void PrintTo(const KindCase &kind, std::ostream *os)
{
    *os << kind.what;
}

const KindCase Kinds[] = {
    {SaveKind::RPair, "R pair"},         {SaveKind::WarMaps, "battle maps"},
    {SaveKind::MainMap, "main map"},     {SaveKind::EventSet, "event + dialogue set"},
    {SaveKind::SceneSlot, "scene slot"}, {SaveKind::ImzFile, "IMZ file"},
    {SaveKind::ImzFolder, "IMZ folder"},
};

class HeldSaves : public ::testing::TestWithParam<KindCase> {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(SaverBinary()).isExecutable()) << SaverBinary().toStdString();
        ResetGlobals();
        wait_ = SafeWriteLockWaitMs;
    }
    void TearDown() override
    {
        SafeWriteLockWaitMs = wait_;
        ResetGlobals();
    }
    // A folder holding version 0 of the kind, and the child saving version 1
    // over it, stopped at the step's hook. False when the save ended before
    // (it has fewer steps); said is then what the child said.
    bool StartHeld(QProcess &child, SaveKind kind, const QString &folder, int step, QByteArray &said)
    {
        const SaveResult prepared = SaveVersionOf(kind, folder, 0);
        EXPECT_TRUE(prepared.ok) << prepared.error.toStdString();
        child.start(SaverBinary(), {QStringLiteral("hold"), QString::fromLatin1(SaveKindName(kind)), folder,
                                    QStringLiteral("1"), QString::number(step)});
        EXPECT_TRUE(child.waitForStarted(10000));
        said = LineFrom(child);
        return said == "held";
    }
    int wait_ = 0;
};

// While the save is stopped at a step, a reader in this process finds the
// files locked: it waits, says so when the wait is too long, and changes
// nothing. A reader that waits longer reads the saved version as soon as the
// save has ended, and the save, reported done, left exactly what it saved.
TEST_P(HeldSaves, AReaderOfTheSameFilesNeverBreaksASaveHeldAtAnyStep)
{
    const KindCase &kind = GetParam();
    {
        int step = 0;
        for (;; ++step) {
            SCOPED_TRACE(testing::Message() << kind.what << ", step " << step);
            QTemporaryDir dir;
            const QString folder = dir.path() + QLatin1Char('/');
            QProcess child;
            QByteArray said;
            if (!StartHeld(child, kind.kind, folder, step, said)) {
                EXPECT_TRUE(said.startsWith("saved")) << said.toStdString();
                child.waitForFinished(10000);
                break;
            }
            const QStringList during = Listing(folder);
            SafeWriteLockWaitMs = 100;
            QString error;
            EXPECT_EQ(ReadVersion(kind.kind, folder, error), -1);
            EXPECT_TRUE(IsSafeLockBusyError(error)) << error.toStdString();
            EXPECT_EQ(Listing(folder), during); // nothing of the save was touched

            SafeWriteLockWaitMs = 60000;
            int afterSave = -2;
            QString waited;
            std::thread reader([&] { afterSave = ReadVersion(kind.kind, folder, waited); });
            child.write("go\n");
            const QByteArray ended = LineFrom(child);
            reader.join();
            EXPECT_TRUE(child.waitForFinished(10000));
            // The save cannot lose its files to a reader: it always succeeds here.
            EXPECT_TRUE(ended.startsWith("saved")) << ended.toStdString();
            EXPECT_EQ(afterSave, 1) << waited.toStdString();
            EXPECT_EQ(ReadVersion(kind.kind, folder, error), 1) << error.toStdString();
            EXPECT_EQ(Sidecars(folder), QStringList());
            if (HasFailure())
                return;
        }
        EXPECT_GE(step, 2) << kind.what;
    }
}

// The child killed at each step of its save: the next open gives one whole
// version (the old one before the commit, the new one after), and nothing the
// save made, nor its locks, stays in the folder.
TEST_P(HeldSaves, ASaveKilledAtAnyStepGivesOneWholeVersionAndLeavesNothing)
{
    const KindCase &kind = GetParam();
    {
        bool seen[2] = {false, false};
        int step = 0;
        for (;; ++step) {
            SCOPED_TRACE(testing::Message() << kind.what << ", killed at step " << step);
            QTemporaryDir dir;
            const QString folder = dir.path() + QLatin1Char('/');
            QProcess child;
            QByteArray said;
            if (!StartHeld(child, kind.kind, folder, step, said)) {
                child.waitForFinished(10000);
                break;
            }
            child.kill();
            ASSERT_TRUE(child.waitForFinished(10000));
            EXPECT_FALSE(Sidecars(folder).isEmpty()); // the kill did leave a save half done
            QString error;
            const int version = ReadVersion(kind.kind, folder, error);
            ASSERT_GE(version, 0) << error.toStdString();
            seen[version] = true;
            EXPECT_EQ(Sidecars(folder), QStringList());
        }
        EXPECT_TRUE(seen[0] && seen[1]) << kind.what;
    }
}

// One test of each kind, so that the kinds run side by side.
INSTANTIATE_TEST_SUITE_P(Kinds, HeldSaves, ::testing::ValuesIn(Kinds),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

} // namespace
