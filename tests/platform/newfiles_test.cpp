// New files written without a sync each: whole files under their names, no
// temporary left after a failure, existing names replaced through the safe
// writer, and the one folder sync.
#include "platform/newfiles.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

} // namespace

TEST(NewFiles, WrittenFromManyThreadsAndReplacedWhenTheNameExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 40; i += 4)
                EXPECT_TRUE(WriteNewFile(dir.filePath(QString::number(i)), QByteArray(i, char('a' + t))).ok);
        });
    for (std::thread &t : threads)
        t.join();
    const QStringList names = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(names.size(), 40); // no temporary is left
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(FileBytes(dir.filePath(QString::number(i))), QByteArray(i, char('a' + i % 4))) << i;
    EXPECT_TRUE(SyncFolder(dir.path()).ok);

    ASSERT_TRUE(WriteNewFile(dir.filePath("7"), "new").ok);
    EXPECT_EQ(FileBytes(dir.filePath("7")), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 40);
}

TEST(NewFiles, FailuresNameTheFileAndLeaveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    struct Case {
        const char *what;
        QString path;
    } cases[] = {
        {"a folder holds the name", dir.filePath("taken")},
        {"the folder does not exist", dir.filePath("missing/1.png")},
        // A name that fits, whose temporary beside it does not.
        {"no room for the temporary's name", dir.filePath(QString(250, QLatin1Char('x')))},
    };
    for (const Case &c : cases) {
        const SaveResult r = WriteNewFile(c.path, "bytes");
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.error.contains(QDir::toNativeSeparators(c.path))) << c.what;
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(SyncFolder(dir.filePath("missing")).ok);
}

// Staged replacements leave every old file as it was until Commit, which puts
// all of them in place; what is discarded or fails leaves no temporary.
TEST(NewFiles, StagedReplacementsCommitTogether)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(WriteNewFile(dir.filePath(QString::number(i)), "old").ok);
    {
        TStagedFiles staged;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < 40; i += 4)
                    EXPECT_TRUE(staged.Stage(dir.filePath(QString::number(i)), QByteArray::number(i)).ok);
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(FileBytes(dir.filePath("17")), QByteArray("old"));
        ASSERT_TRUE(staged.Commit(dir.path()).ok);
        EXPECT_TRUE(staged.empty());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 40);
    for (int i = 0; i < 40; i += 7)
        EXPECT_EQ(FileBytes(dir.filePath(QString::number(i))), QByteArray::number(i)) << i;

    {
        TStagedFiles dropped; // discarded when it goes
        ASSERT_TRUE(dropped.Stage(dir.filePath("3"), "never").ok);
    }
    EXPECT_EQ(FileBytes(dir.filePath("3")), QByteArray("3"));
    TStagedFiles failing;
    EXPECT_FALSE(failing.Stage(dir.filePath("missing/1"), "x").ok);
    EXPECT_FALSE(failing.Commit(dir.filePath("missing")).ok);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 40);
}
