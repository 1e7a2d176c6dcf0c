// Writes that either complete or leave the old files whole.
#include "platform/safewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

class SafePair : public ::testing::Test {
  protected:
    void SetUp() override
    {
        idx = dir.filePath("r1.idx");
        grp = dir.filePath("r1.grp");
        WriteAll(idx, "old index");
        WriteAll(grp, "old data");
    }
    void TearDown() override { SafeWriteBeforeSecondCommitHook = nullptr; }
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

// The data file's rename fails after the index was already renamed: the old
// index is put back, so the old pair stays whole.
TEST_F(SafePair, AFailedSecondRenamePutsTheOldIndexBack)
{
    SafeWriteBeforeSecondCommitHook = [](const QString &, const QString &grpPath) {
        QFile::remove(grpPath);
        QDir().mkpath(grpPath + "/blocker"); // a non-empty folder cannot be renamed over
    };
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
    SafeWriteBeforeSecondCommitHook = [](const QString &, const QString &grpPath) {
        QFile::remove(grpPath);
        QDir().mkpath(grpPath + "/blocker");
    };
    EXPECT_FALSE(SafeWritePair(link, "new index", grp, "new data").ok);
    EXPECT_EQ(ReadAll(idx), "old index");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Entries(dir), QStringList({"linked.idx", "r1.grp", "r1.idx"}));
}

TEST_F(SafePair, AFailedSecondRenameRemovesAnIndexThatDidNotExist)
{
    QFile::remove(idx);
    SafeWriteBeforeSecondCommitHook = [](const QString &, const QString &grpPath) {
        QFile::remove(grpPath);
        QDir().mkpath(grpPath + "/blocker");
    };
    EXPECT_FALSE(SafeWritePair(idx, "new index", grp, "new data").ok);
    EXPECT_FALSE(QFile::exists(idx));
}

} // namespace
