// Saves that fail say why and leave the old files whole: a full disk, a
// folder sync the disk refuses, a path through a folder whose name is not
// UTF-8 (refused before anything is made), a folder made only where its
// parent stands.
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"
#include "test_files.h"
#include "test_rawnames.h"
#include "test_tmpfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// One kind of save: the files it writes, a save of these bytes into each of
// them, and the reader's recovery of them.
struct SaveKind {
    const char *what;
    QStringList names;
    std::function<SaveResult(const QStringList &paths, const QByteArray &bytes)> save;
    std::function<SaveResult(const QStringList &paths)> recover;
    // The syncs at its end that only clean up once everything is on the disk.
    int cleanUpSyncs = 0;
};

std::vector<SafeFileBytes> Each(const QStringList &paths, const QByteArray &bytes)
{
    std::vector<SafeFileBytes> files;
    for (const QString &p : paths)
        files.push_back({p, bytes});
    return files;
}

SaveResult RecoverOne(const QStringList &p)
{
    return RecoverFile(p[0]);
}

SaveResult RecoverTwo(const QStringList &p)
{
    return RecoverPair(p[0], p[1]);
}

const std::vector<SaveKind> &Kinds()
{
    static const std::vector<SaveKind> kinds = {
        {"single file",
         {"a.pic"},
         [](const QStringList &p, const QByteArray &b) { return SafeWriteFile(p[0], b); },
         RecoverOne},
        {"streamed file",
         {"a.bmp"},
         [](const QStringList &p, const QByteArray &b) {
             return SafeWriteStreamed(p[0], [&b](QIODevice &out, QString &reason) {
                 for (qsizetype at = 0; at < b.size(); at += 1000)
                     if (out.write(b.mid(at, 1000)) < 0) {
                         reason = out.errorString();
                         return false;
                     }
                 return true;
             });
         },
         RecoverOne},
        {"pair",
         {"r.idx", "r.grp"},
         [](const QStringList &p, const QByteArray &b) { return SafeWritePair(p[0], b, p[1], b); },
         RecoverTwo,
         1},
        {"streamed pair",
         {"p.idx", "p.grp"},
         [](const QStringList &p, const QByteArray &b) {
             return SafeWritePairStreamed(p[0], b, p[1],
                                          [&b](PairDataSink &sink, QString &) { return sink.put(b); });
         },
         RecoverTwo,
         1},
        {"file set",
         {"earth.002", "surface.002", "building.002"},
         [](const QStringList &p, const QByteArray &b) { return SafeWriteFiles(Each(p, b)); },
         [](const QStringList &p) {
             return RecoverFiles({p.begin(), p.end()});
         },
         1},
        {"folder set",
         {"index.ka", "0.png", "1.png"},
         [](const QStringList &p, const QByteArray &b) { return SafeWriteFolderSet(p[0], Each(p, b), {}); },
         [](const QStringList &p) { return RecoverFolderSet(p[0]); },
         2},
    };
    return kinds;
}

// The bytes every one of files holds; "<mixed>" when they differ.
QByteArray Held(const QStringList &files)
{
    const QByteArray first = FileBytes(files.front());
    for (const QString &f : files)
        if (FileBytes(f) != first)
            return "<mixed>";
    return first;
}

// The kind's files in folder, each with "old".
QStringList OldFiles(const SaveKind &kind, const QString &folder)
{
    QStringList paths;
    for (const QString &name : kind.names) {
        paths << folder + QLatin1Char('/') + name;
        WriteAll(paths.back(), "old");
    }
    return paths;
}

// A full disk, and one with room for part of the bytes (the system then
// writes some and refuses the rest): every kind fails with the system's
// reason, the old files stay as they were, and nothing is left beside them.
TEST(SafeWriteReasons, ASaveOnAFullDiskSaysWhyAndLeavesTheOldFiles)
{
    QTemporaryDir dir;
    const bool ran = RunOnSmallDisk(dir.path(), "size=512k", [&] {
        for (const off_t room : {off_t(0), off_t(16 << 10)})
            for (const SaveKind &kind : Kinds()) {
                SCOPED_TRACE(testing::Message() << kind.what << ", room " << room);
                const QString folder =
                    dir.filePath(QString::fromLatin1(kind.what).replace(' ', '_') + QString::number(room));
                ASSERT_TRUE(QDir().mkdir(folder));
                const QStringList paths = OldFiles(kind, folder);
                const QStringList before = Entries(folder);
                FillDisk(dir.filePath("filler"), room);
                const SaveResult r = kind.save(paths, QByteArray(128 << 10, 'n'));
                QFile::remove(dir.filePath("filler"));
                EXPECT_FALSE(r.ok);
                EXPECT_TRUE(r.error.contains(QStringLiteral("No space left on device")))
                    << r.error.toStdString();
                EXPECT_EQ(Entries(folder), before);
                for (const QString &p : paths)
                    EXPECT_EQ(FileBytes(p), QByteArray("old")) << p.toStdString();
            }
    });
    if (!ran)
        GTEST_SKIP() << "no tmpfs can be mounted here";
}

int syncsSeen = 0, failFrom = 0, failWith = EIO;

int FailingSync(const QString &)
{
    ++syncsSeen;
    return failFrom > 0 && syncsSeen >= failFrom ? failWith : 0;
}

class FolderSyncs : public ::testing::Test {
  protected:
    void SetUp() override { SafeFolderSyncHook = FailingSync; }
    void TearDown() override { SafeFolderSyncHook = nullptr; }
};

// A folder sync the disk refuses (an I/O error) fails the save, with the
// system's reason, at every sync that makes the save durable: one before the
// commit leaves the old files, one after the renames the new ones (the
// next open syncs and finishes); never a mix, and nothing is left once the
// files are opened again; a single file says that it was written. Only the
// sync of the clean-up after everything is on the disk fails nothing. A file
// system that cannot sync a folder fails nothing either.
TEST_F(FolderSyncs, AnIoErrorAtAnySyncFailsTheSaveAndNotSupportedDoesNot)
{
    for (const SaveKind &kind : Kinds()) {
        SCOPED_TRACE(kind.what);
        QTemporaryDir dir;
        const QStringList paths = OldFiles(kind, dir.path());
        const QStringList before = Entries(dir.path());
        syncsSeen = failFrom = 0;
        ASSERT_TRUE(kind.save(paths, "counted"));
        const int syncs = syncsSeen;
        ASSERT_GT(syncs, 0);
        int old = 0;
        for (int from = 1; from <= syncs; ++from) {
            SCOPED_TRACE(from);
            failFrom = from;
            for (const QString &p : paths)
                WriteAll(p, "old");
            syncsSeen = 0;
            failWith = EIO;
            const SaveResult r = kind.save(paths, "new");
            const bool cleanUp = from > syncs - kind.cleanUpSyncs;
            EXPECT_EQ(r.ok, cleanUp);
            if (!cleanUp) {
                EXPECT_TRUE(r.error.contains(QStringLiteral("同步到磁盘")) &&
                            r.error.contains(QStringLiteral("Input/output error")))
                    << r.error.toStdString();
            }
            const QByteArray held = Held(paths);
            EXPECT_TRUE(held == "old" || held == "new") << held.toStdString();
            old += held == "old";
            // A single file in place, its folder unsynced: the message says it was written.
            if (!r.ok && paths.size() == 1 && held == "new") {
                EXPECT_TRUE(r.error.contains(QStringLiteral("已写入")) && !r.error.contains(QStringLiteral("无法写入")))
                    << r.error.toStdString();
            }
            failFrom = 0;
            EXPECT_TRUE(kind.recover(paths).ok);
            EXPECT_EQ(Held(paths), held);
            EXPECT_EQ(Entries(dir.path()), before);
        }
        if (paths.size() > 1) {
            EXPECT_GT(old, 0);
        }
        for (const int unsupported : {EINVAL, ENOTSUP}) {
            syncsSeen = 0;
            failFrom = 1;
            failWith = unsupported;
            EXPECT_TRUE(kind.save(paths, "unsynced").ok);
            EXPECT_EQ(Held(paths), QByteArray("unsynced"));
        }
    }
}

// A game folder unpacked from an archive made on Chinese Windows: its name
// is GBK ("游戏"), which the system's spelling reads back with U+FFFD, and a
// path with those characters encoded again names another folder. Every save
// and every reader refuses such a path at once with a message saying so, and
// makes nothing beside the real folder.
TEST(SafeWriteNames, APathThroughAFolderNamedInAnotherEncodingIsRefusedAndNothingIsMade)
{
    QTemporaryDir dir;
    const RemovedByBytes removed{dir};
    const QByteArray raw = QFile::encodeName(dir.path()) + '/' + GbkFolderName;
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    for (const char *name : {"/a.pic", "/r.idx", "/r.grp", "/index.ka"}) {
        const int fd = ::open((raw + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "old", 3), 3);
        ::close(fd);
    }
    const std::vector<QByteArray> inside = RawEntries(raw);
    const QString folder = QFile::decodeName(raw);
    ASSERT_TRUE(folder.contains(QChar(0xFFFD)));
    const QString pic = folder + "/a.pic", idx = folder + "/r.idx", grp = folder + "/r.grp",
                  owner = folder + "/index.ka";
    SafeReadLock hold;
    const std::function<SaveResult()> calls[] = {
        [&] { return SafeWriteFile(pic, "new"); },
        [&] {
            return SafeWriteStreamed(pic, [](QIODevice &out, QString &) { return out.write("new") == 3; });
        },
        [&] { return SafeWriteNamed(pic, [](const QString &, QString &) { return true; }); },
        [&] { return SafeWritePair(idx, "new", grp, "new"); },
        [&] {
            return SafeWriteFiles({{idx, "new"}, {grp, "new"}});
        },
        [&] {
            return SafeWriteFolderSet(owner, {{owner, "new"}, {folder + "/0.png", "new"}}, {});
        },
        [&] { return SafeMakeFolder(folder + "/sub"); },
        [&] { return SafeMakeFolder(folder); },
        [&] { return RecoverFile(pic, hold); },
        [&] { return RecoverPair(idx, grp, hold); },
        [&] {
            return RecoverFiles({idx, grp}, hold);
        },
        [&] { return RecoverFolderSet(owner, hold); },
    };
    int call = 0;
    for (const auto &save : calls) {
        SCOPED_TRACE(call++);
        QElapsedTimer took;
        took.start();
        const SaveResult r = save();
        EXPECT_LT(took.elapsed(), 1000);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("不是 UTF-8 编码"))) << r.error.toStdString();
    }
    EXPECT_EQ(RawEntries(QFile::encodeName(dir.path())), std::vector<QByteArray>{GbkFolderName});
    EXPECT_EQ(RawEntries(raw), inside);
    struct stat st;
    for (const char *name : {"/a.pic", "/r.idx", "/r.grp", "/index.ka"})
        EXPECT_TRUE(::stat((raw + name).constData(), &st) == 0 && st.st_size == 3) << name;
}

// U+FFFD in a name that is UTF-8 is a name like any other: a folder of that
// name is saved into, and a new file of such a name is made beside a name
// that is not UTF-8 but reads back as another.
TEST(SafeWriteNames, ANameWithTheReplacementCharacterInUtf8IsUsed)
{
    QTemporaryDir dir;
    const RemovedByBytes removed{dir};
    ASSERT_EQ(::mkdir((QFile::encodeName(dir.path()) + "/\xd3\xce").constData(), 0755), 0);
    const QString real = dir.filePath(QStringLiteral("\uFFFD存档"));
    ASSERT_TRUE(QDir().mkdir(real));
    const QString inReal = real + QStringLiteral("/r.grp"),
                  beside = dir.filePath(QStringLiteral("\uFFFD.pic"));
    for (const QString &path : {inReal, beside}) {
        SCOPED_TRACE(path.toStdString());
        const SaveResult r = SafeWriteFile(path, "new");
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(FileBytes(path), QByteArray("new"));
        EXPECT_TRUE(RecoverFile(path).ok);
    }
    EXPECT_TRUE(SafeMakeFolder(real + QStringLiteral("/\uFFFD")).ok);
}

// The folder a save saves into is made when it is missing, never a parent
// of it.
TEST(SafeWriteNames, AFolderIsMadeOnlyWhereItsParentStands)
{
    QTemporaryDir dir;
    const SaveResult deep = SafeMakeFolder(dir.filePath("missing/child"));
    EXPECT_FALSE(deep.ok);
    EXPECT_TRUE(deep.error.contains(QStringLiteral("上级目录")) && deep.error.contains("missing"))
        << deep.error.toStdString();
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
    EXPECT_TRUE(SafeMakeFolder(dir.filePath("child")).ok);
    EXPECT_TRUE(SafeMakeFolder(dir.filePath("child")).ok);
    EXPECT_EQ(Entries(dir.path()), QStringList{"child"});
    WriteAll(dir.filePath("file"), "x");
    EXPECT_FALSE(SafeMakeFolder(dir.filePath("file")).ok);
}

} // namespace
