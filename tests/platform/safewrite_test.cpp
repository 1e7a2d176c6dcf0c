// Writes that either complete or leave the old files whole.
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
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
// backups that interrupted saves of earlier versions left beside the index.
TEST_F(SafePair, ASaveClearsWhatEarlierSavesLeft)
{
    stopAt = SafePairStep::IndexRenamed;
    SafePairHook = StopAtStep;
    EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
    SafePairHook = nullptr;
    for (const char *name : {"r1.idx.~bak0", "r1.idx.~bak12", "r1.idx.~backup"})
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

    // A record naming other files than the ones recovered is not theirs:
    // nothing beyond them is touched.
    filesStopAt = SafeFilesStep::Committed;
    SafeFilesHook = StopFilesAt;
    EXPECT_FALSE(SafeWriteFiles({{a, "new a"}, {b, "new b"}}).ok);
    SafeFilesHook = nullptr;
    ASSERT_TRUE(RecoverFiles({a}).ok);
    EXPECT_EQ(ReadAll(a), "old a");
    EXPECT_EQ(ReadAll(b), "old b");
    EXPECT_TRUE(QFile::exists(PairTemporaryName(b)));
    ASSERT_TRUE(RecoverFiles({a, b}).ok);
    ExpectOld();

    const SaveResult twice = SafeWriteFiles({{a, "x"}, {dir.filePath("./a.002"), "y"}});
    EXPECT_FALSE(twice.ok);
    ExpectOld();
    EXPECT_TRUE(RecoverFiles({}).ok);
    EXPECT_TRUE(RecoverFiles({QString()}).ok);
}

} // namespace
