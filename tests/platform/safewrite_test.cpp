// Writes that either complete or leave the old files whole.
#include "platform/safewrite.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList Entries(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(SafeWrite, ReplacesOrCreatesAFileAndReportsFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r1.grp");
    ASSERT_TRUE(SafeWriteFile(path, "new file").ok);
    EXPECT_EQ(ReadAll(path), "new file");
    ASSERT_TRUE(SafeWriteFile(path, QByteArray()).ok); // empty bytes give an empty file
    EXPECT_EQ(ReadAll(path), QByteArray());

    const SaveResult missing = SafeWriteFile(dir.filePath("no/such/folder.grp"), "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error.contains("folder.grp")) << missing.error.toStdString();

    ASSERT_TRUE(QDir(dir.path()).mkdir("adir"));
    const SaveResult isDir = SafeWriteFile(dir.filePath("adir"), "x");
    EXPECT_FALSE(isDir.ok);
    EXPECT_TRUE(isDir.error.contains("adir"));
    EXPECT_EQ(Entries(dir), QStringList({"adir", "r1.grp"}));
}

// After the index is renamed, the data file's name becomes a folder with
// something in it, so that the second rename fails.
bool BlockDataFile(SafePairStep step, const QString &, const QString &grpPath)
{
    if (step == SafePairStep::IndexRenamed) {
        QFile::remove(grpPath);
        QDir().mkpath(grpPath + "/blocker");
    }
    return true;
}

class SafePair : public ::testing::Test {
  protected:
    void SetUp() override
    {
        idx = dir.filePath("r1.idx");
        grp = dir.filePath("r1.grp");
        WriteAll(idx, "old index");
        WriteAll(grp, "old data");
    }
    void TearDown() override { SafePairHook = nullptr; }
    QTemporaryDir dir;
    QString idx, grp;
};

TEST_F(SafePair, CommitsBothFiles)
{
    ASSERT_TRUE(SafeWritePair(idx, "new index", grp, "new data").ok);
    EXPECT_EQ(ReadAll(idx), "new index");
    EXPECT_EQ(ReadAll(grp), "new data");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
}

TEST_F(SafePair, AnUnwritableDataFileLeavesBothOldFiles)
{
    const QString dataDir = dir.filePath("d.grp");
    ASSERT_TRUE(QDir(dir.path()).mkdir("d.grp"));
    const SaveResult r = SafeWritePair(idx, "new index", dataDir, "new data");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("d.grp")) << r.error.toStdString();
    EXPECT_EQ(ReadAll(idx), "old index");
    const SaveResult r2 = SafeWritePair(idx, "new index", dir.filePath("no/r1.grp"), "new data");
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(ReadAll(idx), "old index");
    EXPECT_EQ(Entries(dir), QStringList({"d.grp", "r1.grp", "r1.idx"}));
}

// A streamed data file is the pieces back to back, whatever their sizes
// against the writer's buffer; a writer that gives up, or a write the system
// refuses part way, leaves the old pair and nothing beside it.
TEST_F(SafePair, StreamsTheDataFileInPiecesAllOrNothing)
{
    const QByteArray big(3 << 20, 'b'), almost((1 << 20) - 3, 'a');
    const QList<QByteArray> pieces = {"head", QByteArray(), almost, "xy", big, "tail"};
    const SaveResult r = SafeWritePairStreamed(idx, "new index", grp, [&](PairDataSink &sink, QString &) {
        for (const QByteArray &p : pieces)
            if (!sink.put(p))
                return false;
        return sink.ok();
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(ReadAll(idx), "new index");
    EXPECT_TRUE(ReadAll(grp) == pieces.join()) << ReadAll(grp).size();

    WriteAll(idx, "old index");
    WriteAll(grp, "old data");
    const SaveResult stopped = SafeWritePairStreamed(idx, "new index", grp, [](PairDataSink &sink, QString &error) {
        sink.put("some");
        error = "图片太大";
        return false;
    });
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.error.contains("r1.grp") && stopped.error.contains("图片太大")) << stopped.error.toStdString();

    // A file size limit makes the system refuse the write past 2 MiB.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 2 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool laterPut = true;
    const SaveResult refused = SafeWritePairStreamed(idx, "new index", grp, [&](PairDataSink &sink, QString &) {
        sink.put(big);
        laterPut = sink.put("more");
        return true;
    });
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(laterPut);
    EXPECT_TRUE(refused.error.contains("r1.grp")) << refused.error.toStdString();
    EXPECT_EQ(ReadAll(idx), "old index");
    EXPECT_EQ(ReadAll(grp), "old data");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
}

// The data file's rename fails after the index was already renamed: the old
// index is put back, so the old pair stays whole.
TEST_F(SafePair, AFailedSecondRenamePutsTheOldIndexBack)
{
    SafePairHook = BlockDataFile; // a non-empty folder cannot be renamed over
    const SaveResult r = SafeWritePair(idx, "new index", grp, "new data");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("r1.grp")) << r.error.toStdString();
    EXPECT_EQ(ReadAll(idx), "old index");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
}

// Through a link the linked file is replaced, so that is the file put back.
TEST_F(SafePair, AFailedSecondRenameRestoresALinkedIndex)
{
    const QString link = dir.filePath("linked.idx");
    ASSERT_TRUE(QFile::link(idx, link));
    SafePairHook = BlockDataFile;
    EXPECT_FALSE(SafeWritePair(link, "new index", grp, "new data").ok);
    EXPECT_EQ(ReadAll(idx), "old index");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Entries(dir), QStringList({"linked.idx", "r1.grp", "r1.idx"}));
}

TEST_F(SafePair, AFailedSecondRenameRemovesAnIndexThatDidNotExist)
{
    QFile::remove(idx);
    SafePairHook = BlockDataFile;
    EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
    EXPECT_FALSE(QFile::exists(idx));
}

SafePairStep stopAt = SafePairStep::TemporariesWritten;

bool StopAtStep(SafePairStep step, const QString &, const QString &)
{
    return step != stopAt;
}

// A save stopped after each of its steps, as a kill there would leave it: the
// next open gives the old pair before the commit record is on the disk and the
// new pair from then on, and nothing the save made is left.
TEST_F(SafePair, AnInterruptedSaveIsFinishedOrRolledBackByTheNextOpen)
{
    struct Case {
        SafePairStep stop;
        bool newWins;
    };
    const Case cases[] = {{SafePairStep::TemporariesWritten, false},
                          {SafePairStep::BackupKept, false},
                          {SafePairStep::Committed, true},
                          {SafePairStep::IndexRenamed, true},
                          {SafePairStep::DataRenamed, true}};
    for (const bool idxExisted : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "step " << int(c.stop) << (idxExisted ? "" : ", no old index"));
            if (idxExisted)
                WriteAll(idx, "old index");
            else
                QFile::remove(idx);
            WriteAll(grp, "old data");
            stopAt = c.stop;
            SafePairHook = StopAtStep;
            EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
            SafePairHook = nullptr;
            EXPECT_GT(Entries(dir).size(), 2);
            ASSERT_TRUE(RecoverPair(idx, grp).ok);
            if (c.newWins) {
                EXPECT_EQ(ReadAll(idx), "new index");
                EXPECT_EQ(ReadAll(grp), "new data");
                EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
            } else {
                EXPECT_EQ(ReadAll(idx), idxExisted ? "old index" : "<missing>");
                EXPECT_EQ(ReadAll(grp), "old data");
                EXPECT_EQ(Entries(dir),
                          idxExisted ? QStringList({"r1.grp", "r1.idx"}) : QStringList({"r1.grp"}));
            }
        }
    }
}

// A record cut short was being written when the save stopped, so the save had
// not committed; a roll-back mark means a roll-back was under way, whatever
// part of it was done.
TEST_F(SafePair, ACutRecordOrAStartedRollBackGivesTheOldPair)
{
    enum class Damage { CutRecord, MarkOnly, MarkAndIndexBack };
    for (const Damage damage : {Damage::CutRecord, Damage::MarkOnly, Damage::MarkAndIndexBack}) {
        SCOPED_TRACE(int(damage));
        WriteAll(idx, "old index");
        WriteAll(grp, "old data");
        stopAt = damage == Damage::CutRecord ? SafePairStep::Committed : SafePairStep::IndexRenamed;
        SafePairHook = StopAtStep;
        EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
        SafePairHook = nullptr;
        const QString record = PairCommitRecordName(idx);
        if (damage == Damage::CutRecord) {
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(f.size() - 3));
        } else {
            WriteAll(PairRollbackMarkName(idx), QByteArray());
            if (damage == Damage::MarkAndIndexBack) {
                ASSERT_EQ(std::rename(QFile::encodeName(PairBackupName(idx)).constData(),
                                      QFile::encodeName(idx).constData()),
                          0);
            }
        }
        ASSERT_TRUE(RecoverPair(idx, grp).ok);
        EXPECT_EQ(ReadAll(idx), "old index");
        EXPECT_EQ(ReadAll(grp), "old data");
        EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
    }
}

// A save first settles what an earlier one left, and clears the numbered
// backups that interrupted saves of earlier versions left beside the index
// (each took the first number free).
TEST_F(SafePair, ASaveClearsWhatEarlierSavesLeft)
{
    stopAt = SafePairStep::IndexRenamed;
    SafePairHook = StopAtStep;
    EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
    SafePairHook = nullptr;
    for (const char *name : {"r1.idx.~bak0", "r1.idx.~bak1", "r1.idx.~bak2", "r1.idx.~backup"})
        WriteAll(dir.filePath(name), "left over");
    ASSERT_TRUE(SafeWritePair(idx, "third index", grp, "third data").ok);
    EXPECT_EQ(ReadAll(idx), "third index");
    EXPECT_EQ(ReadAll(grp), "third data");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx", "r1.idx.~backup"}));
}

TEST_F(SafePair, KeepsEachFilesModeAndRefusesOneFileForBoth)
{
    ASSERT_TRUE(QFile::setPermissions(idx, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(SafeWritePair(idx, "new index", grp, "new data").ok);
    const QFile::Permissions classes = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                       QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(idx) & classes, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const SaveResult same = SafeWritePair(idx, "a", dir.filePath("./r1.idx"), "b");
    EXPECT_FALSE(same.ok);
    EXPECT_EQ(ReadAll(idx), "new index");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
}

// Three files saved together: two old ones and one that did not exist.
class SafeFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        a = dir.filePath("a.002");
        b = dir.filePath("b.002");
        c = dir.filePath("c.002");
        WriteAll(a, "old a");
        WriteAll(b, "old b");
    }
    void TearDown() override
    {
        SafeFilesHook = nullptr;
        SafeFilesRenameHook = nullptr;
    }
    std::vector<SafeFileBytes> NewFiles() const { return {{a, "new a"}, {c, "new c"}, {b, "new b"}}; }
    std::vector<QString> Paths() const { return {a, c, b}; }
    void ExpectOld()
    {
        EXPECT_EQ(ReadAll(a), "old a");
        EXPECT_EQ(ReadAll(b), "old b");
        EXPECT_EQ(ReadAll(c), "<missing>");
        EXPECT_EQ(Entries(dir), QStringList({"a.002", "b.002"}));
    }
    void ExpectNew()
    {
        EXPECT_EQ(ReadAll(a), "new a");
        EXPECT_EQ(ReadAll(b), "new b");
        EXPECT_EQ(ReadAll(c), "new c");
        EXPECT_EQ(Entries(dir), QStringList({"a.002", "b.002", "c.002"}));
    }
    QTemporaryDir dir;
    QString a, b, c;
};

SafeFilesStep filesStopAt = SafeFilesStep::TemporariesWritten;
size_t filesStopIndex = 0;

bool StopFilesAt(SafeFilesStep step, size_t index)
{
    return !(step == filesStopAt && (step != SafeFilesStep::Renamed || index == filesStopIndex));
}

// A save stopped where a kill would leave it, what else happened to the
// files after, and what the next open gives: the old files without a whole
// record or with a roll-back begun, the new ones once the record is whole,
// whatever renames were done; and nothing the save made is left.
TEST_F(SafeFiles, AnInterruptedSaveIsFinishedOrRolledBackByTheNextOpen)
{
    enum class After { Nothing, RecordCut, MarkMade, MarkMadeAndFirstBack };
    struct Case {
        const char *what;
        SafeFilesStep stop;
        size_t index;
        After after;
        bool newWins;
    };
    const Case cases[] = {
        {"no record: temporaries written", SafeFilesStep::TemporariesWritten, 0, After::Nothing, false},
        {"no record: second names kept", SafeFilesStep::BackupsKept, 0, After::Nothing, false},
        {"torn record", SafeFilesStep::Committed, 0, After::RecordCut, false},
        {"committed, no rename done", SafeFilesStep::Committed, 0, After::Nothing, true},
        {"committed, one rename done", SafeFilesStep::Renamed, 0, After::Nothing, true},
        {"committed, two renames done", SafeFilesStep::Renamed, 1, After::Nothing, true},
        {"committed, all renamed", SafeFilesStep::Renamed, 2, After::Nothing, true},
        {"roll-back marked", SafeFilesStep::Renamed, 1, After::MarkMade, false},
        {"roll-back half done", SafeFilesStep::Renamed, 1, After::MarkMadeAndFirstBack, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        WriteAll(a, "old a");
        WriteAll(b, "old b");
        QFile::remove(c);
        filesStopAt = t.stop;
        filesStopIndex = t.index;
        SafeFilesHook = StopFilesAt;
        EXPECT_FALSE(SafeWriteFiles(NewFiles()).ok);
        SafeFilesHook = nullptr;
        EXPECT_GT(Entries(dir).size(), 3);
        const QString record = FilesCommitRecordName(a);
        switch (t.after) {
        case After::RecordCut: {
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(f.size() - 3));
            break;
        }
        case After::MarkMadeAndFirstBack:
            ASSERT_TRUE(QFile::remove(a));
            ASSERT_TRUE(QFile::rename(PairBackupName(a), a));
            [[fallthrough]];
        case After::MarkMade:
            WriteAll(FilesRollbackMarkName(a), QByteArray());
            break;
        case After::Nothing:
            break;
        }
        const SaveResult settled = RecoverFiles(Paths());
        ASSERT_TRUE(settled.ok) << settled.error.toStdString();
        if (t.newWins)
            ExpectNew();
        else
            ExpectOld();
    }
}

// A save first settles what an earlier one left; a failed rename puts every
// old file back; one file named twice is refused before anything is written.
TEST_F(SafeFiles, ASaveSettlesFirstAndAFailedRenameRollsBack)
{
    filesStopAt = SafeFilesStep::Renamed;
    filesStopIndex = 0;
    SafeFilesHook = StopFilesAt;
    EXPECT_FALSE(SafeWriteFiles(NewFiles()).ok);
    SafeFilesHook = nullptr;
    ASSERT_TRUE(SafeWriteFiles({{a, "third a"}, {c, "third c"}, {b, "third b"}}).ok);
    EXPECT_EQ(ReadAll(a), "third a");
    EXPECT_EQ(ReadAll(b), "third b");
    EXPECT_EQ(ReadAll(c), "third c");
    EXPECT_EQ(Entries(dir), QStringList({"a.002", "b.002", "c.002"}));

    QFile::remove(c);
    WriteAll(a, "old a");
    WriteAll(b, "old b");
    SafeFilesRenameHook = [](size_t index, const QString &) { return index != 2; };
    const SaveResult failed = SafeWriteFiles(NewFiles());
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.contains("b.002")) << failed.error.toStdString();
    SafeFilesRenameHook = nullptr;
    ExpectOld();

    // A record naming other files besides the ones recovered is another
    // set's: nothing of it is touched (its temporaries are that set's
    // committed files) and the recovery says so; that set's own recovery
    // finishes it.
    filesStopAt = SafeFilesStep::Committed;
    SafeFilesHook = StopFilesAt;
    EXPECT_FALSE(SafeWriteFiles({{a, "new a"}, {b, "new b"}}).ok);
    SafeFilesHook = nullptr;
    const QStringList killed = Entries(dir);
    const SaveResult other = RecoverFiles({a});
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(other.error.contains("未做任何处理") && other.error.contains("b.002")) << other.error.toStdString();
    EXPECT_EQ(Entries(dir), killed);
    ASSERT_TRUE(RecoverFiles({a, b}).ok);
    EXPECT_EQ(ReadAll(a), "new a");
    EXPECT_EQ(ReadAll(b), "new b");
    WriteAll(a, "old a");
    WriteAll(b, "old b");
    ExpectOld();

    const SaveResult twice = SafeWriteFiles({{a, "x"}, {dir.filePath("./a.002"), "y"}});
    EXPECT_FALSE(twice.ok);
    ExpectOld();
    EXPECT_TRUE(RecoverFiles({}).ok);
    EXPECT_TRUE(RecoverFiles({QString()}).ok);
}

// ---- Two programs on one folder ----
// A second thread stands in for the other program: flock locks of two open
// files exclude each other whatever process holds them. (The two-process
// tests of the shell run the same with a real second program.)

QString g_idx, g_grp;
SaveResult g_otherRead;
bool g_tempsThere = false;

// While the save is stopped at its commit, the other "program" tries to settle
// the pair: it finds the files locked, waits, gives up saying so, and removes
// nothing; the save then ends as if it had been alone.
bool ReadFromAnotherThread(SafePairStep step, const QString &, const QString &)
{
    if (step == SafePairStep::Committed) {
        std::thread other([] { g_otherRead = RecoverPair(g_idx, g_grp); });
        other.join();
        g_tempsThere = QFile::exists(PairTemporaryName(g_idx)) && QFile::exists(PairTemporaryName(g_grp)) &&
                       QFile::exists(PairCommitRecordName(g_idx));
    }
    return true;
}

TEST_F(SafePair, AReaderDuringTheSaveWaitsAndRemovesNothing)
{
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    g_idx = idx;
    g_grp = grp;
    SafePairHook = ReadFromAnotherThread;
    const SaveResult saved = SafeWritePair(idx, "new index", grp, "new data");
    SafeWriteLockWaitMs = wait;
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_FALSE(g_otherRead.ok);
    EXPECT_TRUE(IsSafeLockBusyError(g_otherRead.error)) << g_otherRead.error.toStdString();
    EXPECT_TRUE(g_otherRead.error.contains("r1.idx")) << g_otherRead.error.toStdString();
    EXPECT_TRUE(g_tempsThere);
    EXPECT_EQ(ReadAll(idx), "new index");
    EXPECT_EQ(ReadAll(grp), "new data");
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"})); // no lock file stays either
}

// Temporaries that vanish under a save (a program that does not take the
// lock) make it fail with a message, never report success, and the old pair
// stays whole.
bool RemoveTemporariesAt(SafePairStep step, const QString &idxPath, const QString &grpPath)
{
    if (step == SafePairStep::TemporariesWritten)
        QFile::remove(PairTemporaryName(idxPath));
    if (step == SafePairStep::Committed)
        QFile::remove(PairTemporaryName(grpPath));
    return true;
}

TEST_F(SafePair, ASaveWhoseTemporariesVanishedFailsAndKeepsTheOldPair)
{
    SafePairHook = RemoveTemporariesAt;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Round 0 loses the index's temporary before the commit, round 1 the
        // data file's after it (when the index was renamed already).
        if (round == 1)
            SafePairHook = [](SafePairStep step, const QString &i, const QString &g) {
                return RemoveTemporariesAt(
                    step == SafePairStep::TemporariesWritten ? SafePairStep::BackupKept : step, i, g);
            };
        const SaveResult r = SafeWritePair(idx, "new index", grp, "new data");
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("临时文件")) << r.error.toStdString();
        EXPECT_EQ(ReadAll(idx), "old index");
        EXPECT_EQ(ReadAll(grp), "old data");
        EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
    }
}

// A lock file that a killed save left goes with the next open, and a reader
// that holds the pair (SafeReadLock) keeps saves out until it lets go, while
// its own thread may still save.
TEST_F(SafePair, LocksOfKilledSavesGoAndAHeldReadKeepsOtherSavesOut)
{
    WriteAll(SafeLockName(idx), QByteArray());
    ASSERT_TRUE(RecoverPair(idx, grp).ok);
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));

    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    {
        SafeReadLock hold;
        ASSERT_TRUE(RecoverPair(idx, grp, hold).ok);
        EXPECT_TRUE(QFile::exists(SafeLockName(idx)));
        SaveResult other;
        std::thread t([&] { other = SafeWritePair(idx, "other", grp, "other"); });
        t.join();
        EXPECT_FALSE(other.ok);
        EXPECT_TRUE(IsSafeLockBusyError(other.error)) << other.error.toStdString();
        EXPECT_TRUE(SafeWritePair(idx, "mine", grp, "mine").ok); // the holder's own thread
    }
    SafeWriteLockWaitMs = wait;
    EXPECT_EQ(ReadAll(idx), "mine");
    EXPECT_TRUE(SafeWritePair(idx, "after", grp, "after").ok);
    EXPECT_EQ(Entries(dir), QStringList({"r1.grp", "r1.idx"}));
}

// A reader of a pair that another thread saves in a loop gets its turn within
// a save and a pause, not once the loop ends (or the reader's wait runs out).
TEST_F(SafePair, AReaderGetsItsTurnWhileASaverLoops)
{
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        while (!stop)
            if (SafeWritePair(idx, "loop index", grp, "loop data").ok)
                ++saves;
    });
    while (saves == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qint64 longest = 0;
    for (int read = 0; read < 15; ++read) {
        QElapsedTimer took;
        took.start();
        SafeReadLock hold;
        const SaveResult r = RecoverPair(idx, grp, hold);
        longest = std::max(longest, took.elapsed());
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(ReadAll(idx), "loop index");
        hold.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int during = saves;
    stop = true;
    saver.join();
    SafeWriteLockWaitMs = wait;
    EXPECT_LT(longest, 1000);
    EXPECT_GE(during, 2) << longest << " ms at most"; // and the saver went on between the reads
}

// A name holding a NUL (a damaged configuration gives one) can lead to no
// file: every save and every reader refuses it at once and says why, instead
// of waiting for a lock it can never have. Nothing is made.
TEST(SafeWrite, ANameHoldingANulIsRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString bad =
        dir.filePath(QStringLiteral("r0.") + QChar(0) + QChar(0) + QChar(1) + QStringLiteral("grp.~idx"));
    const QString good = dir.filePath("r0.grp");
    SafeReadLock hold;
    const std::function<SaveResult()> calls[] = {
        [&] { return SafeWriteFile(bad, "x"); },
        [&] { return SafeWritePair(bad, "i", good, "g"); },
        [&] { return SafeWritePair(dir.filePath("r0.idx"), "i", bad, "g"); },
        [&] {
            return SafeWriteFiles({{good, "a"}, {bad, "b"}});
        },
        [&] { return RecoverFile(bad); },
        [&] { return RecoverPair(bad, good); },
        [&] { return RecoverPair(good, bad, hold); },
        [&] {
            return RecoverFiles({good, bad});
        },
        [&] { return RecoverFolderSet(bad); },
    };
    for (const auto &call : calls) {
        QElapsedTimer took;
        took.start();
        const SaveResult r = call();
        EXPECT_LT(took.elapsed(), 1000);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("空字符"))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QChar(0)));
    }
    EXPECT_EQ(Entries(dir), QStringList());
}

// A set whose temporary vanished after its commit puts back every old file.
TEST_F(SafeFiles, ASaveWhoseTemporaryVanishedFailsAndPutsTheOldFilesBack)
{
    // b's temporary goes once a's and c's were renamed.
    static QString lost;
    lost = PairTemporaryName(QFileInfo(b).canonicalFilePath());
    SafeFilesHook = [](SafeFilesStep step, size_t index) {
        if (step == SafeFilesStep::Renamed && index == 1)
            QFile::remove(lost);
        return true;
    };
    const SaveResult r = SafeWriteFiles(NewFiles());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("临时文件")) << r.error.toStdString();
    ExpectOld();
}

// A save held at each step (its thread holds the locks) while a second
// save of the same files waits at the lock; meanwhile the folder is renamed
// and an empty one made at its name. Once the first goes on: before its
// commit it fails, and its renamed folder opens old; from its commit on it
// says that the save went with the folder, nothing of it is done or undone
// in the new one, and the renamed folder's next open finishes it. The second
// save then writes into the folder at the name.
std::atomic<int> heldAt{-1};
std::atomic<bool> heldNow{false}, letGo{false};
void HoldAt(int step)
{
    if (int armed = step; heldAt.compare_exchange_strong(armed, -1)) {
        heldNow = true;
        while (!letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(SafeWriteMovedFolder, ASaveWhoseFolderIsRenamedMeanwhileSaysWhereItWent)
{
    SafePairHook = [](SafePairStep step, const QString &, const QString &) {
        HoldAt(int(step));
        return true;
    };
    SafeFilesHook = [](SafeFilesStep step, size_t) {
        HoldAt(int(step));
        return true;
    };
    int rows = 0;
    for (const bool pair : {true, false})
        for (int step = 0; step <= 3; ++step) { // written, second names, committed, first renamed
            SCOPED_TRACE(testing::Message() << (pair ? "pair" : "file set") << ", held at step " << step);
            QTemporaryDir dir;
            const QString top = QFileInfo(dir.path()).canonicalFilePath(), at = top + "/set",
                          moved = top + "/moved";
            ASSERT_TRUE(QDir().mkdir(at));
            const auto save = [pair](const QString &folder, const QByteArray &bytes) {
                return pair ? SafeWritePair(folder + "/x.idx", bytes, folder + "/x.grp", bytes)
                            : SafeWriteFiles({{folder + "/x.idx", bytes}, {folder + "/x.grp", bytes}});
            };
            WriteAll(at + "/x.idx", "old");
            WriteAll(at + "/x.grp", "old");
            heldNow = letGo = false;
            heldAt = step;
            SaveResult first, second;
            std::thread holder([&] { first = save(at, "first"); });
            while (!heldNow)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::thread waiter([&] { second = save(at, "second"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // at the lock
            ASSERT_TRUE(QDir().rename(at, moved));
            ASSERT_TRUE(QDir().mkdir(at));
            letGo = true;
            holder.join();
            waiter.join();
            const bool committed = step >= 2;
            EXPECT_FALSE(first.ok);
            EXPECT_EQ(first.error.contains("被移走"), committed) << first.error.toStdString();
            EXPECT_TRUE(second.ok) << second.error.toStdString();
            EXPECT_EQ(ReadAll(at + "/x.idx") + ReadAll(at + "/x.grp"), "secondsecond");
            ASSERT_TRUE((pair ? RecoverPair(moved + "/x.idx", moved + "/x.grp")
                              : RecoverFiles({moved + "/x.idx", moved + "/x.grp"}))
                            .ok);
            const QByteArray left = committed ? "first" : "old";
            EXPECT_EQ(ReadAll(moved + "/x.idx") + ReadAll(moved + "/x.grp"), left + left);
            ++rows;
        }
    SafePairHook = nullptr;
    SafeFilesHook = nullptr;
    std::printf("%d saves whose folder was renamed meanwhile\n", rows);
}

// ---- Single files ----

class SafeSingle : public ::testing::Test {
  protected:
    void SetUp() override { path = dir.filePath("c.imz"); }
    void TearDown() override { SafeFileHook = nullptr; }
    QTemporaryDir dir;
    QString path;
};

// A save killed with its temporary written leaves it under its own name; the
// next open (RecoverFile) or save of the file removes it.
TEST_F(SafeSingle, AKilledSavesTemporaryGoesWithTheNextOpenOrSave)
{
    ASSERT_TRUE(SafeWriteFile(path, "old").ok);
    SafeFileHook = [](SafeFileStep step, const QString &) { return step != SafeFileStep::TemporaryWritten; };
    EXPECT_FALSE(SafeWriteFile(path, "new").ok);
    EXPECT_EQ(Entries(dir), QStringList({"c.imz", "c.imz.~save"}));
    EXPECT_EQ(ReadAll(path), "old");
    ASSERT_TRUE(RecoverFile(path).ok);
    EXPECT_EQ(Entries(dir), QStringList({"c.imz"}));

    EXPECT_FALSE(SafeWriteFile(path, "new").ok);
    WriteAll(SafeLockName(path), QByteArray()); // and the lock the kill left
    SafeFileHook = nullptr;
    ASSERT_TRUE(SafeWriteFile(path, "third").ok);
    EXPECT_EQ(ReadAll(path), "third");
    EXPECT_EQ(Entries(dir), QStringList({"c.imz"}));
    EXPECT_TRUE(RecoverFile(path).ok);
    EXPECT_TRUE(RecoverFile(QString()).ok);
}

// A save while another thread holds the file waits, and says so when it waits too long.
TEST_F(SafeSingle, ASaveWaitsForAReaderThatHoldsTheFile)
{
    ASSERT_TRUE(SafeWriteFile(path, "old").ok);
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    SafeReadLock hold;
    ASSERT_TRUE(RecoverFile(path, hold).ok);
    SaveResult other;
    std::thread t([&] { other = SafeWriteFile(path, "new"); });
    t.join();
    hold.release();
    SafeWriteLockWaitMs = wait;
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(IsSafeLockBusyError(other.error)) << other.error.toStdString();
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(Entries(dir), QStringList({"c.imz"}));
}

mode_t ModeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// New files get the user's usual mode (0666 less the umask) whichever writer
// makes them, a writer by name (the spreadsheet export) too; a replaced file
// keeps its own mode.
TEST_F(SafeSingle, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirMode)
{
    for (const mode_t mask : {mode_t(022), mode_t(007)}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        const mode_t usual = 0666 & ~mask;
        const QString single = dir.filePath(QStringLiteral("new%1.bin").arg(mask)),
                      named = dir.filePath(QStringLiteral("named%1.xlsx").arg(mask)),
                      idx = dir.filePath(QStringLiteral("p%1.idx").arg(mask)),
                      grp = dir.filePath(QStringLiteral("p%1.grp").arg(mask)),
                      layer = dir.filePath(QStringLiteral("l%1.002").arg(mask));
        auto byName = [](const QString &temporary, QString &) {
            QFile f(temporary);
            return f.open(QIODevice::WriteOnly) && f.write("workbook") == 8;
        };
        EXPECT_TRUE(SafeWriteFile(single, "x").ok);
        EXPECT_TRUE(SafeWriteNamed(named, byName).ok);
        EXPECT_TRUE(SafeWritePair(idx, "i", grp, "g").ok);
        EXPECT_TRUE(SafeWriteFiles({{layer, "l"}}).ok);
        ::umask(old);
        for (const QString &p : {single, named, idx, grp, layer})
            EXPECT_EQ(ModeOf(p), usual) << p.toStdString();
        EXPECT_EQ(ReadAll(named), "workbook");

        ASSERT_TRUE(QFile::setPermissions(single, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        ASSERT_TRUE(QFile::setPermissions(named, QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_TRUE(SafeWriteFile(single, "y").ok);
        EXPECT_TRUE(SafeWriteNamed(named, byName).ok);
        EXPECT_EQ(ModeOf(single), mode_t(0640));
        EXPECT_EQ(ModeOf(named), mode_t(0600));
    }
    const SaveResult refused = SafeWriteNamed(dir.filePath("r.xlsx"), [](const QString &, QString &reason) {
        reason = QStringLiteral("库出错");
        return false;
    });
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("库出错")) << refused.error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("r.xlsx")));
    for (const QString &name : Entries(dir))
        EXPECT_FALSE(name.contains(".~")) << name.toStdString();
}

// ---- Many files of one folder as one set ----

class SafeFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        owner = dir.filePath("index.ka");
        WriteAll(owner, "old index");
        WriteAll(dir.filePath("0.png"), "old 0");
        WriteAll(dir.filePath("1_2.png"), "stale");
    }
    void TearDown() override { SafeFolderHook = nullptr; }
    std::vector<SafeFileBytes> NewFiles() const
    {
        return {{dir.filePath("0.png"), "new 0"}, {dir.filePath("1_0.png"), "new 1"}, {owner, "new index"}};
    }
    void ExpectOld()
    {
        EXPECT_EQ(ReadAll(owner), "old index");
        EXPECT_EQ(ReadAll(dir.filePath("0.png")), "old 0");
        EXPECT_EQ(ReadAll(dir.filePath("1_2.png")), "stale");
        EXPECT_EQ(Entries(dir), QStringList({"0.png", "1_2.png", "index.ka"}));
    }
    void ExpectNew()
    {
        EXPECT_EQ(ReadAll(owner), "new index");
        EXPECT_EQ(ReadAll(dir.filePath("0.png")), "new 0");
        EXPECT_EQ(ReadAll(dir.filePath("1_0.png")), "new 1");
        EXPECT_EQ(Entries(dir), QStringList({"0.png", "1_0.png", "index.ka"}));
    }
    // A file of the folder by the name the writer gives it.
    QString Target(const QString &name) const
    {
        return QFileInfo(dir.path()).canonicalFilePath() + '/' + name;
    }
    QTemporaryDir dir;
    QString owner;
};

SafeFolderStep folderStopAt = SafeFolderStep::PlanWritten;
size_t folderStopIndex = 0;

TEST_F(SafeFolder, WritesTheSetAndRemovesWhatItRemoves)
{
    ASSERT_TRUE(SafeWriteFolderSet(owner, NewFiles(), {dir.filePath("1_2.png")}).ok);
    ExpectNew();
    ASSERT_TRUE(RecoverFolderSet(owner).ok);
    ExpectNew();
    const SaveResult outside = SafeWriteFolderSet(owner, {{dir.filePath("sub/x.png"), "x"}}, {});
    EXPECT_FALSE(outside.ok);
    const SaveResult twice = SafeWriteFolderSet(owner, {{owner, "a"}, {dir.filePath("./index.ka"), "b"}}, {});
    EXPECT_FALSE(twice.ok);
    ExpectNew();
}

// Stopped after each step as a kill would leave it: the next open gives the
// old set before the record, the new one from then on, and nothing of the
// save stays.
TEST_F(SafeFolder, AnInterruptedSaveIsFinishedOrDroppedByTheNextOpen)
{
    struct Case {
        SafeFolderStep stop;
        size_t index;
        bool newWins;
    };
    const Case cases[] = {
        {SafeFolderStep::PlanWritten, 0, false}, {SafeFolderStep::TemporariesWritten, 0, false},
        {SafeFolderStep::Committed, 0, true},    {SafeFolderStep::Renamed, 0, true},
        {SafeFolderStep::Renamed, 2, true},      {SafeFolderStep::Removed, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << int(c.stop) << " index " << c.index);
        WriteAll(owner, "old index");
        WriteAll(dir.filePath("0.png"), "old 0");
        WriteAll(dir.filePath("1_2.png"), "stale");
        QFile::remove(dir.filePath("1_0.png"));
        folderStopAt = c.stop;
        folderStopIndex = c.index;
        SafeFolderHook = [](SafeFolderStep step, size_t index) {
            return !(step == folderStopAt && index == folderStopIndex);
        };
        EXPECT_FALSE(SafeWriteFolderSet(owner, NewFiles(), {dir.filePath("1_2.png")}).ok);
        SafeFolderHook = nullptr;
        EXPECT_TRUE(QFile::exists(FolderSetPlanName(owner)));
        ASSERT_TRUE(RecoverFolderSet(owner).ok);
        if (c.newWins)
            ExpectNew();
        else
            ExpectOld();
    }
}

// A temporary that vanishes (another program removed it) just before any of
// the renames: the running save fails saying so and puts the old set back,
// and so does the next open after a kill at that moment, which tells the
// vanished temporary from the ones already renamed. Never a set of neither
// version.
TEST_F(SafeFolder, ATemporaryVanishedAtAnyRenameGivesBackTheOldSet)
{
    static std::vector<QString> temporaries;
    static size_t lostAt = 0;
    static bool killed = false;
    temporaries.clear();
    for (const SafeFileBytes &f : NewFiles())
        temporaries.push_back(SafeFolderTemporaryName(Target(QFileInfo(f.path).fileName())));
    for (const bool kill : {false, true}) {
        for (size_t lost = 0; lost < temporaries.size(); ++lost) {
            SCOPED_TRACE(testing::Message() << (kill ? "killed" : "running") << ", temporary " << lost);
            WriteAll(owner, "old index");
            WriteAll(dir.filePath("0.png"), "old 0");
            WriteAll(dir.filePath("1_2.png"), "stale");
            lostAt = lost;
            killed = kill;
            // The renames run one after the other; the temporary goes just before its own.
            SafeFolderHook = [](SafeFolderStep step, size_t index) {
                const bool before = lostAt == 0 ? step == SafeFolderStep::Committed
                                                : step == SafeFolderStep::Renamed && index + 1 == lostAt;
                if (before)
                    QFile::remove(temporaries[lostAt]);
                return !(before && killed);
            };
            const SaveResult saved = SafeWriteFolderSet(owner, NewFiles(), {dir.filePath("1_2.png")});
            SafeFolderHook = nullptr;
            EXPECT_FALSE(saved.ok);
            if (kill) {
                const SaveResult settled = RecoverFolderSet(owner);
                ASSERT_TRUE(settled.ok) << settled.error.toStdString();
            } else {
                EXPECT_TRUE(saved.error.contains("临时文件")) << saved.error.toStdString();
            }
            ExpectOld();
        }
    }
}

// A committed save that an earlier version of the writer left, whose record
// holds no more than the plan's digest, is still finished by the next open.
TEST_F(SafeFolder, ARecordOfTheEarlierFormIsStillFinished)
{
    SafeFolderHook = [](SafeFolderStep step, size_t index) {
        return !(step == SafeFolderStep::Renamed && index == 0);
    };
    EXPECT_FALSE(SafeWriteFolderSet(owner, NewFiles(), {dir.filePath("1_2.png")}).ok);
    SafeFolderHook = nullptr;
    auto fnv = [](const QByteArray &bytes) {
        uint64_t h = 14695981039346656037ull;
        for (char c : bytes)
            h = (h ^ uint8_t(c)) * 1099511628211ull;
        return h;
    };
    auto u32 = [](QByteArray &out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(v >> (8 * i)));
    };
    const QByteArray plan = ReadAll(FolderSetPlanName(owner));
    QByteArray record = "TARNIX-FOLDERSET-COMMIT-1\n";
    u32(record, uint32_t(fnv(plan)));
    u32(record, uint32_t(fnv(plan) >> 32));
    u32(record, uint32_t(plan.size()));
    const uint64_t seal = fnv(record);
    u32(record, uint32_t(seal));
    u32(record, uint32_t(seal >> 32));
    WriteAll(FolderSetRecordName(owner), record);
    for (const char *name : {"0.png", "index.ka", "1_2.png"})
        ASSERT_TRUE(QFile::remove(SafeFolderBackupName(Target(name))));
    ASSERT_TRUE(RecoverFolderSet(owner).ok);
    ExpectNew();
}

// ---- Two users of one folder ----
// Linux keeps the ids a thread reaches files with per thread: a thread of
// this root test whose file-system user is another (setfsuid) also loses
// root's right to ignore file modes, so it meets the folder as a second user
// of it would. (Without root there is no second user to be: skipped.)

constexpr uid_t SecondUser = 65534;
QString g_folder;                   // the folder a test hook works in
constexpr gid_t SharedGroup = 4242; // the second user's group, which the folders may give

template <class F> auto AsSecondUser(F f)
{
    decltype(f()) out{};
    std::thread t([&] {
        ::syscall(SYS_setfsgid, SharedGroup);
        ::syscall(SYS_setfsuid, SecondUser);
        out = f();
    });
    t.join();
    return out;
}

bool OpenableBySecondUser(const QString &path)
{
    return AsSecondUser([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    });
}

void ShareFolder(const QString &folder, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(folder);
    ASSERT_EQ(::chown(name.constData(), owner, group), 0);
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
}

// A saver whose umask is 077 makes lock files that every user who may write
// the folder can open: whoever may enter the folder reads it, whoever may
// write in it writes it too; it goes to the folder's group, and to the
// folder's owner when root makes it in another user's folder.
TEST(SafeWriteUsers, LockFilesOpenToEveryUserWhoMayWriteTheFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    {
        QTemporaryDir dir;
        const QString mine = dir.filePath("mine");
        WriteAll(mine, "x");
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ExeOther));
        ASSERT_TRUE(QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_FALSE(OpenableBySecondUser(mine)) << "the second user still ignores file modes";
    }
    struct Case {
        mode_t folder;
        uid_t owner;
        gid_t group;
        mode_t lock;
        bool secondOpens;
    };
    const Case cases[] = {
        {0700, 0, SharedGroup, 0600, false},         // only its owner may write it
        {0750, 0, SharedGroup, 0640, true},          // the group may read it
        {0770, 0, SharedGroup, 0660, true},          // the group may write it
        {02770, 0, SharedGroup, 0660, true},         // ... and new files get its group
        {0775, 0, 0, 0664, true},                    // every user may read it
        {01777, 0, 0, 0666, true},                   // a sticky folder every user may write
        {0700, SecondUser, SharedGroup, 0600, true}, // root saving in another user's folder
    };
    const mode_t mask = ::umask(077);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "folder " << c.folder << " of " << std::dec << c.owner);
        QTemporaryDir dir;
        ShareFolder(dir.path(), c.owner, c.group, c.folder);
        const QString path = dir.filePath("r.grp"), lock = SafeLockName(dir.filePath("r.grp"));
        SafeReadLock hold;
        ASSERT_TRUE(RecoverFile(path, hold).ok);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.lock) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(OpenableBySecondUser(lock), c.secondOpens);
    }
    ::umask(mask);
}

// No lock, no recovery. The second user meets what a killed save of the
// first left: beside a lock file it may not open, or in a folder where it
// cannot make one. It removes and renames nothing; it waits as for a busy
// lock, then goes on only when nothing of the save is left (the first user
// may settle it meanwhile), else says why. A save of it past a lock file it
// may not open fails. Where no lock file can be made and nothing is left,
// it reads at once. For each kind of save.
TEST(SafeWriteUsers, WithoutTheLockNothingIsTouchedAndTheReaderWaitsOrSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    struct Kind {
        const char *what;
        std::function<void(const QString &folder)> kill; // what a save killed after its commit leaves
        std::function<SaveResult(const QString &folder)> recover, save;
        const char *locked; // the file whose lock the reader takes first
    };
    const Kind kinds[] = {
        {"pair",
         [](const QString &f) {
             SafePairHook = [](SafePairStep step, const QString &, const QString &) {
                 return step != SafePairStep::Committed;
             };
             SafeWritePair(f + "/r.idx", "new index", f + "/r.grp", "new data");
             SafePairHook = nullptr;
         },
         [](const QString &f) { return RecoverPair(f + "/r.idx", f + "/r.grp"); },
         [](const QString &f) { return SafeWritePair(f + "/r.idx", "second", f + "/r.grp", "second"); },
         "r.grp"},
        {"file set",
         [](const QString &f) {
             SafeFilesHook = [](SafeFilesStep step, size_t) { return step != SafeFilesStep::Committed; };
             SafeWriteFiles({{f + "/a.002", "new a"}, {f + "/b.002", "new b"}});
             SafeFilesHook = nullptr;
         },
         [](const QString &f) {
             return RecoverFiles({f + "/a.002", f + "/b.002"});
         },
         [](const QString &f) {
             return SafeWriteFiles({{f + "/a.002", "second"}, {f + "/b.002", "second"}});
         },
         "a.002"},
        {"single file",
         [](const QString &f) {
             SafeFileHook = [](SafeFileStep step, const QString &) {
                 return step != SafeFileStep::TemporaryWritten;
             };
             SafeWriteFile(f + "/c.imz", "new");
             SafeFileHook = nullptr;
         },
         [](const QString &f) { return RecoverFile(f + "/c.imz"); },
         [](const QString &f) { return SafeWriteFile(f + "/c.imz", "second"); }, "c.imz"},
        {"folder set",
         [](const QString &f) {
             SafeFolderHook = [](SafeFolderStep step, size_t) { return step != SafeFolderStep::Committed; };
             SafeWriteFolderSet(f + "/index.ka", {{f + "/0.png", "new 0"}, {f + "/index.ka", "new index"}},
                                {});
             SafeFolderHook = nullptr;
         },
         [](const QString &f) { return RecoverFolderSet(f + "/index.ka"); },
         [](const QString &f) {
             return SafeWriteFolderSet(f + "/index.ka", {{f + "/0.png", "second"}}, {});
         },
         "index.ka"},
    };
    enum class Lock { Unopenable, CannotBeMade };
    struct Case {
        const char *what;
        Lock lock;
        bool left, settledMeanwhile, readerGoesOn;
    };
    const Case cases[] = {
        {"a lock file it may not open, a save's files left", Lock::Unopenable, true, false, false},
        {"a lock file it may not open, nothing left", Lock::Unopenable, false, false, true},
        {"no lock file can be made, a save's files left", Lock::CannotBeMade, true, false, false},
        {"no lock file can be made, the first user settles meanwhile", Lock::CannotBeMade, true, true, true},
        {"no lock file can be made, nothing left", Lock::CannotBeMade, false, false, true},
    };
    const int wait = SafeWriteLockWaitMs;
    for (const Kind &kind : kinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kind.what << ": " << c.what);
            QTemporaryDir dir;
            const QString folder = QFileInfo(dir.path()).canonicalFilePath();
            // The second user is of the folder's group: it may write the folder
            // unless no lock file can be made there.
            ShareFolder(folder, 0, SharedGroup, c.lock == Lock::Unopenable ? 0770 : 0750);
            if (c.left)
                kind.kill(folder);
            const QString lock = SafeLockName(folder + '/' + kind.locked);
            if (c.lock == Lock::Unopenable) { // as an earlier version with umask 077 made it
                WriteAll(lock, QByteArray());
                ASSERT_TRUE(QFile::setPermissions(lock, QFile::ReadOwner | QFile::WriteOwner));
            }
            const QStringList before = Entries(dir);
            constexpr int Wait = 200;
            SafeWriteLockWaitMs = c.settledMeanwhile ? 10000 : Wait;
            std::thread first;
            if (c.settledMeanwhile)
                first = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    EXPECT_TRUE(kind.recover(folder).ok);
                });
            QElapsedTimer took;
            took.start();
            const SaveResult read = AsSecondUser([&] { return kind.recover(folder); });
            const qint64 ms = took.elapsed();
            if (first.joinable())
                first.join();
            EXPECT_EQ(read.ok, c.readerGoesOn) << read.error.toStdString();
            if (c.lock == Lock::Unopenable || c.left) {
                EXPECT_GE(ms, c.settledMeanwhile ? 50 : Wait); // it waited
            } else {
                EXPECT_LT(ms, Wait); // nothing to wait for
            }
            if (!read.ok) {
                EXPECT_TRUE(read.error.contains("未做任何处理")) << read.error.toStdString();
            }
            if (c.settledMeanwhile) {
                EXPECT_FALSE(Entries(dir).join(' ').contains(".~")) << Entries(dir).join(' ').toStdString();
            } else {
                EXPECT_EQ(Entries(dir), before);
            }
            if (c.lock == Lock::Unopenable) {
                const SaveResult saved = AsSecondUser([&] { return kind.save(folder); });
                EXPECT_FALSE(saved.ok);
                EXPECT_TRUE(IsSafeLockBusyError(saved.error)) << saved.error.toStdString();
                EXPECT_EQ(Entries(dir), before);
            }
        }
    }
    SafeWriteLockWaitMs = wait;
}

// The folder as the updater holds it: a descriptor of it, and its path.
int HeldFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A set of files of one folder through its held descriptor (the bytes of
// each: "new " and its name).
std::vector<SafeFileAt> HeldFiles(int folder, const QStringList &paths)
{
    std::vector<SafeFileAt> files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        files.push_back({folder, info.path(), info.fileName(), "new " + info.fileName().toUtf8()});
    }
    return files;
}

// What a save leaves beside the set for its recovery, made under umask 077:
// the commit record of a pair, the mark of a roll-back, the plan and record
// of a folder set, the record and mark of a set through its held folder (as
// the updater writes). Each is readable by every user who may take the lock, by
// the lock file's rule without its write: whoever may enter the folder reads
// it; it goes to the folder's group, and to the folder's owner when root
// makes it in another user's folder.
TEST(SafeWriteUsers, RecordsPlansAndMarksReadableByEveryUserWhoMayTakeTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    struct Case {
        mode_t folder;
        uid_t owner;
        gid_t group;
        mode_t left;
        bool secondReads;
    };
    const Case cases[] = {
        {0700, 0, SharedGroup, 0600, false},         // only its owner may enter it
        {0750, 0, SharedGroup, 0640, true},          // the group may enter it
        {0770, 0, SharedGroup, 0640, true},          // ... and write it
        {0775, 0, 0, 0644, true},                    // every user may enter it
        {01777, 0, 0, 0644, true},                   // a sticky folder every user may write
        {0700, SecondUser, SharedGroup, 0600, true}, // root saving in another user's folder
    };
    const mode_t mask = ::umask(077);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "folder " << c.folder << " of " << std::dec << c.owner);
        QTemporaryDir dir;
        const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
        ShareFolder(f, c.owner, c.group, c.folder);
        SafePairHook = [](SafePairStep step, const QString &, const QString &) {
            return step != SafePairStep::Committed;
        };
        EXPECT_FALSE(SafeWritePair(f + "r.idx", "i", f + "r.grp", "g").ok);
        SafePairHook = nullptr;
        WriteAll(f + "a.002", "old a");
        WriteAll(f + "b.002", "old b");
        SafeFilesRenameHook = [](size_t index, const QString &) { return index != 1; };
        SafeFilesHook = [](SafeFilesStep step, size_t) { return step != SafeFilesStep::RollBackMarked; };
        EXPECT_FALSE(SafeWriteFiles({{f + "a.002", "new a"}, {f + "b.002", "new b"}}).ok);
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
        SafeFolderHook = [](SafeFolderStep step, size_t) { return step != SafeFolderStep::Committed; };
        EXPECT_FALSE(SafeWriteFolderSet(f + "index.ka", {{f + "0.png", "0"}, {f + "index.ka", "i"}}, {}).ok);
        SafeFolderHook = nullptr;
        WriteAll(f + "u.txt", "old u");
        const int held = HeldFolder(f);
        ASSERT_GE(held, 0);
        SafeFilesRenameHook = [](size_t index, const QString &) { return index != 1; };
        SafeFilesHook = [](SafeFilesStep step, size_t) { return step != SafeFilesStep::RollBackMarked; };
        EXPECT_FALSE(SafeWriteFilesAt(HeldFiles(held, {f + "u.txt", f + "v.txt"})).ok);
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
        ::close(held);
        for (const QString &left : {PairCommitRecordName(f + "r.idx"), FilesRollbackMarkName(f + "a.002"),
                                    FolderSetPlanName(f + "index.ka"), FolderSetRecordName(f + "index.ka"),
                                    FilesCommitRecordName(f + "u.txt"), FilesRollbackMarkName(f + "u.txt")}) {
            SCOPED_TRACE(left.toStdString());
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(left).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.left) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(st.st_gid, c.group);
            EXPECT_EQ(OpenableBySecondUser(left), c.secondReads);
        }
    }
    ::umask(mask);
}

// A save of root's under umask 077 of each kind (a set through its held
// folder, as the updater's, too), killed at each step (its record written,
// each rename, a roll-back begun; a single file's temporary written), then
// the open of a second user who may write the folder. With what the writer leaves now, the second user
// settles the save: one whole version, nothing left. With a record or plan the second user may not read (as
// an earlier version made them under umask 077), it settles nothing, keeps every file and says why; the
// saver's own open then gives one whole version.
TEST(SafeWriteUsers, AKilledSaveIsNeverHalfUndoneByAnotherUsersOpen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    struct Kind {
        const char *what;
        std::vector<const char *> names; // the files, the record's first
        std::function<SaveResult(const QStringList &)> save, recover;
        std::function<QStringList(const QStringList &)> records;
    };
    const Kind pair{"pair",
                    {"r.idx", "r.grp"},
                    [](const QStringList &p) { return SafeWritePair(p[0], "new r.idx", p[1], "new r.grp"); },
                    [](const QStringList &p) { return RecoverPair(p[0], p[1]); },
                    [](const QStringList &p) { return QStringList{PairCommitRecordName(p[0])}; }};
    const Kind files{"file set",
                     {"earth.002", "surface.002", "building.002"},
                     [](const QStringList &p) {
                         std::vector<SafeFileBytes> set;
                         for (const QString &path : p)
                             set.push_back({path, "new " + QFileInfo(path).fileName().toUtf8()});
                         return SafeWriteFiles(set);
                     },
                     [](const QStringList &p) {
                         return RecoverFiles({p.begin(), p.end()});
                     },
                     [](const QStringList &p) { return QStringList{FilesCommitRecordName(p[0])}; }};
    const Kind folder{"folder set",
                      {"index.ka", "0.png", "1.png"},
                      [](const QStringList &p) {
                          std::vector<SafeFileBytes> set;
                          for (const QString &path : p)
                              set.push_back({path, "new " + QFileInfo(path).fileName().toUtf8()});
                          return SafeWriteFolderSet(p[0], set, {});
                      },
                      [](const QStringList &p) { return RecoverFolderSet(p[0]); },
                      [](const QStringList &p) {
                          return QStringList{FolderSetPlanName(p[0]), FolderSetRecordName(p[0])};
                      }};
    // As the updater writes and its start-up settles: through the folder held open.
    const auto throughHeld = [](const QStringList &p, const auto &act) {
        const int held = HeldFolder(QFileInfo(p[0]).path());
        const SaveResult done = act(HeldFiles(held, p));
        ::close(held);
        return done;
    };
    const Kind heldSet{"set through its held folder",
                       {"tarnix.ini", "a.txt", "b.txt"},
                       [&](const QStringList &p) {
                           return throughHeld(p, [](const auto &files) { return SafeWriteFilesAt(files); });
                       },
                       [&](const QStringList &p) {
                           return throughHeld(p, [](const auto &files) { return RecoverFilesAt(files); });
                       },
                       [](const QStringList &p) { return QStringList{FilesCommitRecordName(p[0])}; }};
    const Kind single{"single file",
                      {"c.imz"},
                      [](const QStringList &p) { return SafeWriteFile(p[0], "new c.imz"); },
                      [](const QStringList &p) { return RecoverFile(p[0]); },
                      [](const QStringList &) { return QStringList(); }};
    struct Row {
        const Kind *kind;
        const char *step;
        std::function<void()> stop; // the test hooks that stop the save there
    };
    const Row rows[] = {
        {&single, "temporary written",
         [] {
             SafeFileHook = [](SafeFileStep s, const QString &) {
                 return s != SafeFileStep::TemporaryWritten;
             };
         }},
        {&pair, "record written",
         [] {
             SafePairHook = [](SafePairStep s, const QString &, const QString &) {
                 return s != SafePairStep::Committed;
             };
         }},
        {&pair, "index renamed",
         [] {
             SafePairHook = [](SafePairStep s, const QString &, const QString &) {
                 return s != SafePairStep::IndexRenamed;
             };
         }},
        {&files, "record written",
         [] { SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::Committed; }; }},
        {&files, "first renamed",
         [] {
             SafeFilesHook = [](SafeFilesStep s, size_t i) {
                 return !(s == SafeFilesStep::Renamed && i == 0);
             };
         }},
        {&files, "second renamed",
         [] {
             SafeFilesHook = [](SafeFilesStep s, size_t i) {
                 return !(s == SafeFilesStep::Renamed && i == 1);
             };
         }},
        {&files, "roll-back begun",
         [] {
             SafeFilesRenameHook = [](size_t i, const QString &) { return i != 2; };
             SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::RollBackMarked; };
         }},
        {&heldSet, "record written",
         [] { SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::Committed; }; }},
        {&heldSet, "first renamed",
         [] {
             SafeFilesHook = [](SafeFilesStep s, size_t i) {
                 return !(s == SafeFilesStep::Renamed && i == 0);
             };
         }},
        {&heldSet, "roll-back begun",
         [] {
             SafeFilesRenameHook = [](size_t i, const QString &) { return i != 2; };
             SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::RollBackMarked; };
         }},
        {&folder, "plan written",
         [] { SafeFolderHook = [](SafeFolderStep s, size_t) { return s != SafeFolderStep::PlanWritten; }; }},
        {&folder, "record written",
         [] { SafeFolderHook = [](SafeFolderStep s, size_t) { return s != SafeFolderStep::Committed; }; }},
        {&folder, "first renamed",
         [] {
             SafeFolderHook = [](SafeFolderStep s, size_t i) {
                 return !(s == SafeFolderStep::Renamed && i == 0);
             };
         }},
        {&folder, "roll-back begun",
         [] {
             // The second temporary vanishes at the first rename.
             SafeFolderHook = [](SafeFolderStep s, size_t i) {
                 if (s == SafeFolderStep::Renamed && i == 0)
                     for (const QString &t :
                          QDir(g_folder).entryList({"1.png.~newset"}, QDir::Files | QDir::Hidden))
                         QFile::remove(g_folder + t);
                 return s != SafeFolderStep::RollBackMarked;
             };
         }},
    };
    for (const Row &row : rows) {
        for (const bool readable : {true, false}) {
            if (!readable && row.kind == &single)
                continue; // no record to be unreadable
            SCOPED_TRACE(testing::Message() << row.kind->what << ", killed with its " << row.step << ", "
                                            << (readable ? "records readable" : "records unreadable"));
            QTemporaryDir dir;
            const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
            g_folder = f;
            ShareFolder(f, 0, 0, 0777);
            QStringList paths;
            for (const char *name : row.kind->names) {
                paths << f + name;
                WriteAll(paths.back(), "old " + QByteArray(name));
            }
            const mode_t mask = ::umask(077);
            row.stop();
            EXPECT_FALSE(row.kind->save(paths).ok);
            SafePairHook = nullptr;
            SafeFilesHook = nullptr;
            SafeFilesRenameHook = nullptr;
            SafeFolderHook = nullptr;
            SafeFileHook = nullptr;
            ::umask(mask);
            if (!readable)
                for (const QString &record : row.kind->records(paths)) {
                    if (QFile::exists(record)) {
                        ASSERT_EQ(::chmod(QFile::encodeName(record).constData(), 0600), 0);
                    }
                }
            const QStringList before = Entries(dir);
            ASSERT_TRUE(before.join(' ').contains(".~")) << "the kill left nothing";
            const SaveResult second = AsSecondUser([&] { return row.kind->recover(paths); });
            if (readable) {
                EXPECT_TRUE(second.ok) << second.error.toStdString();
            } else {
                EXPECT_FALSE(second.ok);
                EXPECT_TRUE(second.error.contains("未做任何处理")) << second.error.toStdString();
                EXPECT_EQ(Entries(dir), before);
                const SaveResult own = row.kind->recover(paths);
                EXPECT_TRUE(own.ok) << own.error.toStdString();
            }
            int olds = 0, news = 0;
            for (const QString &p : paths) {
                const QByteArray bytes = ReadAll(p), name = QFileInfo(p).fileName().toUtf8();
                olds += bytes == "old " + name;
                news += bytes == "new " + name;
            }
            EXPECT_TRUE(olds == paths.size() || news == paths.size()) << olds << " old, " << news << " new";
            EXPECT_FALSE(Entries(dir).join(' ').contains(".~")) << Entries(dir).join(' ').toStdString();
        }
    }

    // In a sticky folder the second user reads the record but may not rename
    // the saver's files: it touches nothing (no roll-back of a save that
    // committed), and the saver's own open finishes the save.
    QTemporaryDir dir;
    const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
    ShareFolder(f, 0, 0, 01777);
    WriteAll(f + "r.idx", "old r.idx");
    WriteAll(f + "r.grp", "old r.grp");
    SafePairHook = [](SafePairStep s, const QString &, const QString &) {
        return s != SafePairStep::IndexRenamed;
    };
    EXPECT_FALSE(pair.save({f + "r.idx", f + "r.grp"}).ok);
    SafePairHook = nullptr;
    const QStringList before = Entries(dir);
    const SaveResult second = AsSecondUser([&] { return pair.recover({f + "r.idx", f + "r.grp"}); });
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(second.error.contains("保存它的用户")) << second.error.toStdString();
    EXPECT_EQ(Entries(dir), before);
    EXPECT_TRUE(pair.recover({f + "r.idx", f + "r.grp"}).ok);
    EXPECT_EQ(ReadAll(f + "r.idx"), "new r.idx");
    EXPECT_EQ(ReadAll(f + "r.grp"), "new r.grp");
    EXPECT_EQ(Entries(dir), QStringList({"r.grp", "r.idx"}));
}

} // namespace
