// What the next open makes of a killed save of each kind of set (a pair, a
// file set, a folder set, a set through its held folder) wherever the set
// now stands, and whatever stands at the names the writer reads beside it.
#include "platform/safewrite.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Every entry under folder (files, folders, links, FIFOs), by its path there.
QStringList Tree(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size());
    out.sort();
    return out;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Copies the folder from to to as `cp -a` does: every entry with its mode
// and name, a link as a link, a FIFO as a FIFO, and a file of two names in
// the folder as one file of two names in the copy.
void CopyTree(const QString &from, const QString &to)
{
    std::map<ino_t, QString> copied;
    QStringList entries{QString()};
    entries += Tree(from);
    for (const QString &rel : entries) {
        const QByteArray source = QFile::encodeName(from + rel), made = QFile::encodeName(to + rel);
        struct stat st;
        ASSERT_EQ(::lstat(source.constData(), &st), 0) << source.constData();
        if (S_ISDIR(st.st_mode)) {
            ASSERT_EQ(::mkdir(made.constData(), 0700), 0) << made.constData();
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(source.constData(), target, sizeof target);
            ASSERT_GT(n, 0);
            ASSERT_EQ(::symlink(QByteArray(target, int(n)).constData(), made.constData()), 0);
            continue;
        } else if (S_ISFIFO(st.st_mode)) {
            ASSERT_EQ(::mkfifo(made.constData(), 0600), 0);
        } else if (const auto first = copied.find(st.st_ino); first != copied.end()) {
            ASSERT_EQ(::link(QFile::encodeName(first->second).constData(), made.constData()), 0);
            continue;
        } else {
            WriteAll(to + rel, ReadAll(from + rel));
            copied[st.st_ino] = to + rel;
        }
        ASSERT_EQ(::chmod(made.constData(), st.st_mode & 07777), 0);
    }
}

bool Unknown(const SaveResult &r)
{
    return !r.ok && r.error.contains(QStringLiteral("未做任何处理"));
}

// ---- The kinds of set ----

// The step hook of each kind stops the save at its stopAt-th call, as a kill
// there would leave it; steps counts the calls.
int stopAt = -1, steps = 0;
bool Go()
{
    return steps++ != stopAt;
}

void ArmHooks(int step)
{
    stopAt = step;
    steps = 0;
    SafePairHook = [](SafePairStep, const QString &, const QString &) { return Go(); };
    SafeFilesHook = [](SafeFilesStep, size_t) { return Go(); };
    SafeFolderHook = [](SafeFolderStep, size_t) { return Go(); };
}

void DisarmHooks()
{
    SafePairHook = nullptr;
    SafeFilesHook = nullptr;
    SafeFolderHook = nullptr;
}

// The folder as the updater holds it (its descriptor), for a set through it.
std::vector<SafeFileAt> HeldFiles(const std::vector<int> &held, const QStringList &paths, bool withBytes)
{
    std::vector<SafeFileAt> files;
    for (size_t k = 0; k < size_t(paths.size()); ++k) {
        const QFileInfo info(paths[qsizetype(k)]);
        files.push_back({held[k], info.path(), info.fileName(),
                         withBytes ? "new " + info.fileName().toUtf8() : QByteArray()});
    }
    return files;
}

template <class Act> SaveResult ThroughHeld(const QStringList &paths, bool withBytes, Act act)
{
    std::vector<int> held;
    for (const QString &p : paths)
        held.push_back(::open(QFile::encodeName(QFileInfo(p).path()).constData(), O_RDONLY | O_DIRECTORY));
    const SaveResult done = act(HeldFiles(held, paths, withBytes));
    for (int fd : held)
        ::close(fd);
    return done;
}

// One kind of set: its files by their names in the folder (one with a folder
// in its name lies in that subfolder), those of them that are not there
// before the save, and the folder set's files to remove (there before, gone
// after); the save writes "new NAME" into each. beside: what the writer
// keeps beside the set for its recovery (record, mark, plan).
struct Kind {
    const char *what;
    QStringList names, absent, removed;
    std::function<SaveResult(const QStringList &paths, const QStringList &removed)> save;
    std::function<SaveResult(const QStringList &paths)> recover;
    std::function<QStringList(const QStringList &paths)> beside;
};

std::vector<SafeFileBytes> NewBytes(const QStringList &paths)
{
    std::vector<SafeFileBytes> files;
    for (const QString &p : paths)
        files.push_back({p, "new " + QFileInfo(p).fileName().toUtf8()});
    return files;
}

const Kind Pair{"pair",
                {"r.idx", "r.grp"},
                {},
                {},
                [](const QStringList &p, const QStringList &) {
                    return SafeWritePair(p[0], "new r.idx", p[1], "new r.grp");
                },
                [](const QStringList &p) { return RecoverPair(p[0], p[1]); },
                [](const QStringList &p) {
                    return QStringList{PairCommitRecordName(p[0]), PairRollbackMarkName(p[0])};
                }};
const Kind PairAcross{"pair across two folders",
                      {"r.idx", "data/r.grp"},
                      {},
                      {},
                      Pair.save,
                      Pair.recover,
                      Pair.beside};
const Kind Files{"file set",
                 {"a.002", "b.002", "c.002"},
                 {"c.002"},
                 {},
                 [](const QStringList &p, const QStringList &) { return SafeWriteFiles(NewBytes(p)); },
                 [](const QStringList &p) { return RecoverFiles({p.begin(), p.end()}); },
                 [](const QStringList &p) {
                     return QStringList{FilesCommitRecordName(p[0]), FilesRollbackMarkName(p[0])};
                 }};
const Kind FilesAcross{"file set across two folders",
                       {"a.002", "data/b.002", "c.002"},
                       {"c.002"},
                       {},
                       Files.save,
                       Files.recover,
                       Files.beside};
const Kind Folder{"folder set",
                  {"index.ka", "0.png", "1_0.png"},
                  {"1_0.png"},
                  {"1_2.png"},
                  [](const QStringList &p, const QStringList &removed) {
                      return SafeWriteFolderSet(p[0], NewBytes(p), {removed.begin(), removed.end()});
                  },
                  [](const QStringList &p) { return RecoverFolderSet(p[0]); },
                  [](const QStringList &p) {
                      return QStringList{FolderSetPlanName(p[0]), FolderSetRecordName(p[0]),
                                         FolderSetRollbackMarkName(p[0])};
                  }};
const Kind Held{"set through its held folders",
                {"tarnix.ini", "a.txt", "data/b.txt"},
                {"a.txt"},
                {},
                [](const QStringList &p, const QStringList &) {
                    return ThroughHeld(p, true, [](const auto &files) { return SafeWriteFilesAt(files); });
                },
                [](const QStringList &p) {
                    return ThroughHeld(p, false, [](const auto &files) { return RecoverFilesAt(files); });
                },
                Files.beside};

// The kind's files in folder (which ends with '/'), as they were before the
// save: "old NAME" in each that was there.
void MakeOld(const Kind &kind, const QString &folder, QStringList &paths, QStringList &removed)
{
    paths.clear();
    removed.clear();
    for (const QString &name : kind.names + kind.removed) {
        const QString path = folder + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (!kind.absent.contains(name))
            WriteAll(path, "old " + QFileInfo(name).fileName().toUtf8());
        (kind.removed.contains(name) ? removed : paths) << path;
    }
}

// Which version the kind's files in paths are of: 0 wholly old, 1 wholly
// new, -1 neither.
int VersionOf(const Kind &kind, const QStringList &paths, const QStringList &removed)
{
    bool old = true, fresh = true;
    for (qsizetype k = 0; k < paths.size(); ++k) {
        const QByteArray bytes = ReadAll(paths[k]), name = QFileInfo(paths[k]).fileName().toUtf8();
        fresh = fresh && bytes == "new " + name;
        old = old && bytes == (kind.absent.contains(kind.names[k]) ? QByteArray("<missing>") : "old " + name);
    }
    for (const QString &r : removed) {
        fresh = fresh && !QFileInfo::exists(r);
        old = old && ReadAll(r) == "old " + QFileInfo(r).fileName().toUtf8();
    }
    return old ? 0 : fresh ? 1 : -1;
}

// The same files under another folder.
QStringList Moved(const QStringList &paths, const QString &from, const QString &to)
{
    QStringList out;
    for (const QString &p : paths)
        out << to + p.mid(from.size());
    return out;
}

// Each kind of set killed at each step of its save (its record is on the
// disk from the third on), then its folder left, renamed, copied with
// everything in it, or replaced by a copy of it (of a set across two
// folders: its second folder replaced, or the set's folder copied without
// the second), then opened where it now stands. Every row ends with one
// whole version (the new one once the record was written, but where the
// renames of a folder set had begun in a copy, whose files can no longer
// tell a renamed temporary from a vanished one: the old one) and nothing of
// the save left; or, where the folders are not the ones the record was made
// for, with every file as it was and a message. The original of a copy
// settles on its own too.
TEST(SafeWriteMoved, AKilledSetSettlesWhereverItsFolderGoes)
{
    enum class After { Left, Renamed, Copied, Replaced, CopiedWithoutSecond };
    const char *afterNames[] = {"left", "folder renamed", "folder copied", "folder replaced by a copy",
                                "copied without its second folder"};
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    int rows = 0, unknown = 0;
    for (const Kind *kind : {&Pair, &PairAcross, &Files, &FilesAcross, &Folder}) {
        const bool across = kind->names.join(' ').contains('/');
        for (int step = 0;; ++step) {
            bool saved = false;
            for (const After after : {After::Left, After::Renamed, After::Copied, After::Replaced,
                                      After::CopiedWithoutSecond}) {
                if (after == After::CopiedWithoutSecond && !across)
                    continue;
                SCOPED_TRACE(testing::Message() << kind->what << ", killed at step " << step << ", "
                                                << afterNames[int(after)]);
                QTemporaryDir root;
                const QString top = QFileInfo(root.path()).canonicalFilePath() + '/';
                const QString f = top + "set/";
                ASSERT_TRUE(QDir().mkpath(f));
                QStringList paths, removed;
                MakeOld(*kind, f, paths, removed);
                ArmHooks(step);
                saved = kind->save(paths, removed).ok;
                DisarmHooks();
                if (saved)
                    break;
                ++rows;
                const bool committed = step >= 2;
                QString at = f; // where the set is opened
                switch (after) {
                case After::Left:
                    break;
                case After::Renamed:
                    at = top + "moved/";
                    ASSERT_TRUE(QDir().rename(f, at));
                    break;
                case After::Copied:
                    at = top + "copy/";
                    CopyTree(f, at);
                    break;
                case After::Replaced:
                    if (across) {
                        CopyTree(f + "data/", f + "data.new/");
                        ASSERT_TRUE(QDir(f + "data").removeRecursively());
                        ASSERT_TRUE(QDir().rename(f + "data.new", f + "data"));
                    } else {
                        CopyTree(f, top + "new/");
                        ASSERT_TRUE(QDir().rename(f, top + "gone"));
                        ASSERT_TRUE(QDir().rename(top + "new", f));
                    }
                    break;
                case After::CopiedWithoutSecond:
                    at = top + "copy/";
                    CopyTree(f, at);
                    ASSERT_TRUE(QDir(at + "data").removeRecursively());
                    break;
                }
                const QStringList there = Moved(paths, f, at), thereRemoved = Moved(removed, f, at);
                const QStringList before = Tree(at);
                ASSERT_TRUE(before.join(' ').contains(".~")) << "the kill left nothing";
                const SaveResult opened = kind->recover(there);
                // Without its second folder not even that folder's lock can be had.
                const bool foreign = across && ((committed && after == After::Replaced) ||
                                                after == After::CopiedWithoutSecond);
                if (foreign) {
                    ++unknown;
                    EXPECT_TRUE(Unknown(opened)) << opened.error.toStdString();
                    EXPECT_EQ(Tree(at), before);
                    continue;
                }
                ASSERT_TRUE(opened.ok) << opened.error.toStdString();
                EXPECT_FALSE(Tree(at).join(' ').contains(".~")) << Tree(at).join(' ').toStdString();
                const bool copy = after == After::Copied || (after == After::Replaced && !across);
                const int version = !committed ? 0 : kind == &Folder && copy && step > 2 ? 0 : 1;
                EXPECT_EQ(VersionOf(*kind, there, thereRemoved), version);
                if (after == After::Copied) {
                    ASSERT_TRUE(kind->recover(paths).ok);
                    EXPECT_EQ(VersionOf(*kind, paths, removed), committed ? 1 : 0);
                }
            }
            if (saved)
                break;
        }
    }
    SafeWriteLockWaitMs = wait;
    EXPECT_EQ(rows, 127);
    EXPECT_EQ(unknown, 18);
}

// Keeps opening the FIFO's writing end (from a second after it starts), so
// that a reader that waits for a writer, as a blocking open of a FIFO does,
// is let go and the test fails instead of hanging.
class FifoWatch {
  public:
    explicit FifoWatch(const QString &fifo)
        : thread_([this, name = QFile::encodeName(fifo)] {
              const auto start = std::chrono::steady_clock::now();
              while (!done_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
                      continue;
                  const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                      ::close(fd);
              }
          })
    {
    }
    ~FifoWatch()
    {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A FIFO, a folder, or a link to a whole record (a copy of the one the kill
// left, elsewhere) at each name the writer reads beside a set killed after
// its commit: the next open and the next save return at once, settle
// nothing, and say why.
TEST(SafeWriteBeside, WhatIsNoFileAtARecordPlanOrMarkSettlesNothingAndSaysWhy)
{
    enum class Thing { Fifo, Folder, Link };
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 200;
    for (const Kind *kind : {&Pair, &Files, &Folder, &Held}) {
        for (int name = 0;; ++name) {
            bool more = true;
            for (const Thing thing : {Thing::Fifo, Thing::Folder, Thing::Link}) {
                QTemporaryDir dir, elsewhere;
                const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
                QStringList paths, removed;
                MakeOld(*kind, f, paths, removed);
                const QStringList beside = kind->beside(paths);
                if (name >= beside.size()) {
                    more = false;
                    break;
                }
                const QString at = beside[name];
                SCOPED_TRACE(testing::Message() << kind->what << ", " << QFileInfo(at).fileName().toStdString()
                                                << ", " << int(thing));
                // Stopped once the record is written: the renames are all to come.
                ArmHooks(2);
                EXPECT_FALSE(kind->save(paths, removed).ok);
                DisarmHooks();
                const QString copy = elsewhere.filePath("record");
                if (QFile::exists(at))
                    ASSERT_TRUE(QFile::rename(at, copy));
                else
                    WriteAll(copy, QByteArray());
                switch (thing) {
                case Thing::Fifo:
                    ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
                    break;
                case Thing::Folder:
                    ASSERT_TRUE(QDir().mkdir(at));
                    break;
                case Thing::Link:
                    ASSERT_TRUE(QFile::link(copy, at));
                    break;
                }
                const QStringList before = Tree(f);
                const FifoWatch watch(at);
                for (const bool save : {false, true}) {
                    QElapsedTimer took;
                    took.start();
                    const SaveResult r = save ? kind->save(paths, removed) : kind->recover(paths);
                    EXPECT_LT(took.elapsed(), 1000) << (save ? "save" : "open");
                    EXPECT_TRUE(Unknown(r)) << r.error.toStdString();
                    EXPECT_EQ(Tree(f), before);
                }
            }
            if (!more)
                break;
        }
    }
    SafeWriteLockWaitMs = wait;
}

} // namespace
