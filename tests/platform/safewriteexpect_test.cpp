// Saves over files as they were read: every kind of save of the safe writer
// compares the stamps a window read once it holds the locks of its files, so
// that another program's save that held the lock while this one waited for
// it is never overwritten unasked.
#include "platform/filechanges.h"
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// Another program's save: a new file renamed over the old one.
void ForeignSave(const QString &path, const QByteArray &bytes)
{
    EXPECT_TRUE(RenameOverAsAnotherProgram(path, bytes)) << path.toStdString();
}

// One kind of save: the files it writes, a save of the same bytes into each
// of them, and a reader's hold of their locks.
struct SaveKind {
    const char *what;
    std::vector<const char *> names;
    std::function<SaveResult(const QStringList &paths, const QByteArray &bytes)> save;
    std::function<SaveResult(const QStringList &paths, SafeReadLock &hold)> hold;
};

void PrintTo(const SaveKind &kind, std::ostream *os)
{
    *os << kind.what;
}

std::vector<SafeFileBytes> Each(const QStringList &paths, const QByteArray &bytes)
{
    std::vector<SafeFileBytes> files;
    for (const QString &p : paths)
        files.push_back({p, bytes});
    return files;
}

const SaveKind Kinds[] = {
    {"single file",
     {"a.pic"},
     [](const QStringList &p, const QByteArray &b) { return SafeWriteFile(p[0], b); },
     [](const QStringList &p, SafeReadLock &h) { return RecoverFile(p[0], h); }},
    {"streamed file",
     {"a.png"},
     [](const QStringList &p, const QByteArray &b) {
         return SafeWriteStreamed(p[0], [&b](QIODevice &out, QString &) { return out.write(b) == b.size(); });
     },
     [](const QStringList &p, SafeReadLock &h) { return RecoverFile(p[0], h); }},
    {"named write",
     {"a.xlsx"},
     [](const QStringList &p, const QByteArray &b) {
         return SafeWriteNamed(p[0], [&b](const QString &temporary, QString &) {
             QFile f(temporary);
             return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
         });
     },
     [](const QStringList &p, SafeReadLock &h) { return RecoverFile(p[0], h); }},
    {"pair",
     {"r.idx", "r.grp"},
     [](const QStringList &p, const QByteArray &b) { return SafeWritePair(p[0], b, p[1], b); },
     [](const QStringList &p, SafeReadLock &h) { return RecoverPair(p[0], p[1], h); }},
    {"streamed pair",
     {"p.idx", "p.grp"},
     [](const QStringList &p, const QByteArray &b) {
         return SafeWritePairStreamed(p[0], b, p[1],
                                      [&b](PairDataSink &sink, QString &) { return sink.put(b); });
     },
     [](const QStringList &p, SafeReadLock &h) { return RecoverPair(p[0], p[1], h); }},
    {"file set",
     {"earth.002", "surface.002", "building.002"},
     [](const QStringList &p, const QByteArray &b) { return SafeWriteFiles(Each(p, b)); },
     [](const QStringList &p, SafeReadLock &h) {
         return RecoverFiles({p.begin(), p.end()}, h);
     }},
    {"folder set",
     {"index.ka", "0.png", "1.png"},
     [](const QStringList &p, const QByteArray &b) { return SafeWriteFolderSet(p[0], Each(p, b), {}); },
     [](const QStringList &p, SafeReadLock &h) { return RecoverFolderSet(p[0], h); }},
};

class SafeExpected : public ::testing::TestWithParam<SaveKind> {};

// The other program's save holds the lock (here: a reader's hold in another
// thread) and replaces one of the files while this save waits for the lock.
// The save, once it has the lock, writes nothing and names that file; every
// later save of the scope is refused at once. Taken as known, the next save
// writes, and so does one over the scope's own write.
TEST_P(SafeExpected, EverySaveDecidesUnderTheLockWhetherItsFilesAreAsRead)
{
    const SaveKind &kind = GetParam();
    QTemporaryDir dir;
    QStringList paths, names;
    for (const char *name : kind.names) {
        paths << dir.filePath(QLatin1String(name));
        names << QLatin1String(name);
        ForeignSave(paths.back(), "old");
    }
    names.sort();
    SafeExpectedFiles expected;
    for (const QString &p : paths)
        expected.Expect(p, TFileStamp::Of(p));
    const QString changed = paths.back();

    constexpr int HeldMs = 200;
    std::promise<void> held;
    std::thread other([&] {
        SafeReadLock hold;
        EXPECT_TRUE(kind.hold(paths, hold).ok);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(HeldMs));
        ForeignSave(changed, "other");
    });
    held.get_future().wait();
    const SafeExpectedScope scope(&expected);
    QElapsedTimer took;
    took.start();
    const SaveResult refused = kind.save(paths, "mine");
    const qint64 waited = took.elapsed();
    other.join();
    EXPECT_GE(waited, HeldMs / 2);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.changed, QStringList{changed});
    ASSERT_EQ(expected.Found().size(), 1u);
    EXPECT_EQ(expected.Found()[0].path, changed);
    EXPECT_EQ(expected.Found()[0].stamp, TFileStamp::Of(changed));
    for (const QString &p : paths)
        EXPECT_EQ(FileBytes(p), p == changed ? QByteArray("other") : QByteArray("old")) << p.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);

    EXPECT_EQ(kind.save(paths, "mine").changed, QStringList{changed});
    EXPECT_EQ(FileBytes(changed), "other");

    expected.AcceptFound();
    const SaveResult written = kind.save(paths, "mine");
    EXPECT_TRUE(written.ok) << written.error.toStdString();
    const SaveResult again = kind.save(paths, "again");
    EXPECT_TRUE(again.ok) << again.error.toStdString();
    for (const QString &p : paths)
        EXPECT_EQ(FileBytes(p), "again");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
}

// Under the lock, a file whose stamp changed over the bytes the window read
// (touched, or the same bytes renamed over it) is as read: the save writes.
// One rewritten in place under its old size and modification time is not:
// its change time tells, and the save writes nothing.
TEST_P(SafeExpected, ANewStampOverTheBytesReadIsNoChangeAndAnInPlaceRewriteIs)
{
    const SaveKind &kind = GetParam();
    QTemporaryDir dir;
    QStringList paths;
    for (const char *name : kind.names) {
        paths << dir.filePath(QLatin1String(name));
        ForeignSave(paths.back(), "old");
    }
    SafeExpectedFiles expected;
    for (const QString &p : paths)
        expected.Expect(p, TFileStamp::WithContent(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a change time of its own
    ASSERT_TRUE(SetModificationTime(paths.front(), TFileStamp::Of(paths.front()).mtimeNs + 1000000000));
    ForeignSave(paths.back(), "old");
    const SafeExpectedScope scope(&expected);
    const SaveResult written = kind.save(paths, "new");
    EXPECT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_TRUE(expected.Found().empty());

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const QString changed = paths.front();
    const int64_t mtime = TFileStamp::Of(changed).mtimeNs;
    QFile f(changed);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("NEW");
    f.close();
    ASSERT_TRUE(SetModificationTime(changed, mtime));
    const SaveResult refused = kind.save(paths, "mine");
    EXPECT_EQ(refused.changed, QStringList{changed});
    for (const QString &p : paths)
        EXPECT_EQ(FileBytes(p), p == changed ? QByteArray("NEW") : QByteArray("new")) << p.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SafeExpected, ::testing::ValuesIn(Kinds), [](const auto &info) {
    std::string name = info.param.what;
    for (char &c : name)
        if (c == ' ')
            c = '_';
    return name;
});

// A file expected missing (a window that read a name with no file there)
// that another program made meanwhile is a change too; outside the scope,
// and for files it does not name, nothing is expected, until a save of the
// scope writes one: from then on it is expected as that save left it.
TEST(SafeExpected, AFileMadeSinceCountsAndOnlyTheScopesFilesAreCompared)
{
    QTemporaryDir dir;
    const QString made = dir.filePath("made.pic"), other = dir.filePath("other.pic");
    SafeExpectedFiles expected;
    expected.Expect(made, TFileStamp::Of(made));
    ForeignSave(made, "by another");
    ForeignSave(other, "by another");
    {
        const SafeExpectedScope scope(&expected);
        {
            const SafeExpectedScope none(nullptr);
            EXPECT_TRUE(SafeWriteFile(made, "unasked").ok); // an export, say
        }
        EXPECT_EQ(SafeWriteFile(made, "mine").changed, QStringList{made});
        EXPECT_EQ(FileBytes(made), "unasked");
    }
    EXPECT_EQ(SafeExpectedScope::Current(), nullptr);
    SafeExpectedFiles nothing;
    const SafeExpectedScope scope(&nothing);
    EXPECT_TRUE(SafeWriteFile(other, "mine").ok);
    EXPECT_EQ(FileBytes(other), "mine");
    // As the save wrote it: the file it renamed there, with its bytes.
    const TFileStamps stamps = nothing.Stamps();
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].first, HeldFileName(other));
    EXPECT_EQ(stamps[0].second.inode, TFileStamp::Of(other).inode);
    TFileStamp now;
    EXPECT_TRUE(StillAsStamped(other, stamps[0].second, now));
    ForeignSave(other, "by another since");
    EXPECT_EQ(SafeWriteFile(other, "mine again").changed, QStringList{other});
    EXPECT_EQ(FileBytes(other), "by another since");
}

} // namespace
