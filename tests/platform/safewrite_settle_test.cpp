// What the next open makes of a killed save of each kind of set (a pair, a
// file set, a folder set, a set through its held folder) wherever the set
// now stands, and whatever stands at the names the writer reads beside it.
#include "platform/safewrite.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"
#include "test_files.h"
#include "test_tmpfs.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
                    return SafeWritePair(p[0], "new " + QFileInfo(p[0]).fileName().toUtf8(), p[1],
                                         "new " + QFileInfo(p[1]).fileName().toUtf8());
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
        out << (p.startsWith(from) ? to + p.mid(from.size()) : p);
    return out;
}

// Each kind of set killed at each step of its save (its record is on the
// disk from the third on, and gone again, once every file is in place,
// before its pointers and second names), then its folder left, renamed, copied with
// everything in it, or replaced by a copy of it (of a set across two
// folders: its second folder replaced, or the set's folder copied without
// the second), then opened where it now stands. Every row ends with one
// whole version (the new one once the record was written, but where the
// renames of a folder set had begun in a copy, whose files can no longer
// tell a renamed temporary from a vanished one: the old one) and nothing of
// the save left; or, where the folders are not the ones the record was made
// for (while the record stands), with every file as it was and a message.
// The original of a copy settles on its own too.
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
                // Killed once its record was removed: every file is in place
                // and what is left is only the old files' second names (and
                // the pointers), wherever the set is opened.
                const QStringList beside = kind->beside(paths);
                const bool done =
                    committed && std::none_of(beside.begin(), beside.end(),
                                              [](const QString &b) { return QFileInfo::exists(b); });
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
                const bool foreign = across && ((committed && !done && after == After::Replaced) ||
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
    EXPECT_EQ(rows, 163);
    EXPECT_EQ(unknown, 22);
}

// ---- Records of the earlier form ----
// As the writer before this one wrote them: every file by its absolute name.

void AppendU32(QByteArray &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

void AppendName(QByteArray &out, const QString &name)
{
    const QByteArray bytes = QFile::encodeName(name);
    AppendU32(out, uint32_t(bytes.size()));
    out += bytes;
}

uint64_t Fnv(const QByteArray &bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

QByteArray Sealed(QByteArray out)
{
    const uint64_t h = Fnv(out);
    AppendU32(out, uint32_t(h));
    AppendU32(out, uint32_t(h >> 32));
    return out;
}

// The temporaries and second names of files away from the record's folder
// as the writers before this one named them: as in the record's folder.
void LeftoversAsEarlier(const QStringList &paths)
{
    for (const QString &p : paths)
        for (const auto &[away, earlier] : {std::pair{SetAwayTemporaryName(p), PairTemporaryName(p)},
                                            std::pair{SetAwayBackupName(p), PairBackupName(p)}})
            if (QFileInfo::exists(away)) {
                ASSERT_TRUE(QFile::rename(away, earlier));
            }
}

// Puts the record (and the plan) the kill left in the earlier form.
void RecordAsEarlier(const Kind &kind, const QStringList &paths, const QStringList &removed)
{
    LeftoversAsEarlier(paths);
    if (&kind == &Folder) {
        QByteArray plan = "TARNIX-FOLDERSET-1\n";
        AppendName(plan, paths[0]);
        for (const QStringList *list : {&paths, &removed}) {
            AppendU32(plan, uint32_t(list->size()));
            for (const QString &p : *list)
                AppendName(plan, p);
        }
        plan = Sealed(plan);
        const QByteArray record = ReadAll(FolderSetRecordName(paths[0]));
        const qsizetype head = qsizetype(std::strlen("TARNIX-FOLDERSET-COMMIT-2\n"));
        QByteArray earlier = record.first(head);
        AppendU32(earlier, uint32_t(Fnv(plan)));
        AppendU32(earlier, uint32_t(Fnv(plan) >> 32));
        AppendU32(earlier, uint32_t(plan.size()));
        earlier += record.sliced(head + 12, record.size() - head - 12 - 8);
        ASSERT_TRUE(QFile::remove(FolderSetPlanName(paths[0])) && QFile::remove(FolderSetRecordName(paths[0])));
        WriteAll(FolderSetPlanName(paths[0]), plan);
        WriteAll(FolderSetRecordName(paths[0]), Sealed(earlier));
        return;
    }
    QByteArray record;
    QString name;
    if (&kind == &Files) {
        record = "TARNIX-FILES-1\n";
        AppendU32(record, uint32_t(paths.size()));
        for (qsizetype k = 0; k < paths.size(); ++k) {
            AppendName(record, paths[k]);
            record.append(char(kind.absent.contains(kind.names[k]) ? 0 : 1));
        }
        name = FilesCommitRecordName(paths[0]);
    } else {
        record = "TARNIX-PAIR-1\n";
        AppendName(record, paths[0]);
        AppendName(record, paths[1]);
        record.append(char(1));
        name = PairCommitRecordName(paths[0]);
    }
    ASSERT_TRUE(QFile::remove(name));
    WriteAll(name, Sealed(record));
}

// A pair's or a file set's record as the writer before this one wrote it,
// its files relative to its folder without their identities: the record the
// kill left, rewritten in that form.
void RecordWithoutIdentities(const Kind &kind, const QStringList &paths)
{
    LeftoversAsEarlier(paths);
    const bool pair = &kind == &Pair || &kind == &PairAcross;
    const QString name = pair ? PairCommitRecordName(paths[0]) : FilesCommitRecordName(paths[0]);
    const QByteArray now = ReadAll(name);
    const auto u32 = [&now](qsizetype at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | uint8_t(now[at + i]);
        return v;
    };
    QByteArray record = pair ? "TARNIX-PAIR-2\n" : "TARNIX-FILES-2\n";
    qsizetype at = now.indexOf('\n') + 1, from = at;
    at += 4;
    for (uint32_t k = u32(from); k > 0; --k) // each folder: its path and identity
        at += 4 + u32(at) + 16;
    const uint32_t files = u32(at);
    record += now.mid(from, at + 4 - from);
    at += 4;
    for (uint32_t k = 0; k < files; ++k) { // each file: its folder, name and flag; not its identities
        const qsizetype length = 4 + 4 + u32(at + 4) + 1;
        record += now.mid(at, length);
        at += length + 32;
    }
    ASSERT_EQ(at + 8, now.size());
    ASSERT_TRUE(QFile::remove(name));
    WriteAll(name, Sealed(record));
}

// A save killed after its first rename by the writer before this one (its
// files relative to the record's folder, but without their identities), or
// by the one before that (its record, and a folder set's plan, naming every
// file by its absolute name): where it was made the next open finishes it as
// it did; in its folder renamed the files are found by their names in it (a
// folder set, whose temporaries can no longer be told, comes back old);
// across two folders, which the absolute form cannot tell, nothing is
// settled and the open says so.
TEST(SafeWriteMoved, ARecordOfTheEarlierFormSettlesWhereItCan)
{
    struct Row {
        const Kind *kind;
        bool renamed;
        int version;          // -1: left as it was, with a message
        bool absolute = true; // else relative, without identities
    };
    const Row rows[] = {{&Pair, false, 1},         {&Pair, true, 1},          {&Files, false, 1},
                        {&Files, true, 1},         {&PairAcross, false, 1},   {&PairAcross, true, -1},
                        {&Folder, false, 1},       {&Folder, true, 0},        {&Pair, false, 1, false},
                        {&Pair, true, 1, false},   {&PairAcross, true, 1, false}, {&Files, false, 1, false},
                        {&FilesAcross, true, 1, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind->what << (row.renamed ? ", folder renamed" : ", left")
                                        << (row.absolute ? "" : ", without identities"));
        QTemporaryDir root;
        const QString top = QFileInfo(root.path()).canonicalFilePath() + '/';
        const QString f = top + "set/";
        ASSERT_TRUE(QDir().mkpath(f));
        QStringList paths, removed;
        MakeOld(*row.kind, f, paths, removed);
        ArmHooks(3); // the first rename done
        EXPECT_FALSE(row.kind->save(paths, removed).ok);
        DisarmHooks();
        if (row.absolute)
            RecordAsEarlier(*row.kind, paths, removed);
        else
            RecordWithoutIdentities(*row.kind, paths);
        const QString at = row.renamed ? top + "moved/" : f;
        if (row.renamed) {
            ASSERT_TRUE(QDir().rename(f, at));
        }
        const QStringList there = Moved(paths, f, at), thereRemoved = Moved(removed, f, at);
        const QStringList before = Tree(at);
        const SaveResult opened = row.kind->recover(there);
        if (row.version < 0) {
            EXPECT_TRUE(Unknown(opened)) << opened.error.toStdString();
            EXPECT_EQ(Tree(at), before);
            continue;
        }
        ASSERT_TRUE(opened.ok) << opened.error.toStdString();
        EXPECT_EQ(VersionOf(*row.kind, there, thereRemoved), row.version);
        EXPECT_FALSE(Tree(at).join(' ').contains(".~")) << Tree(at).join(' ').toStdString();
    }
}

// ---- Temporaries removed after a kill ----

// Runs save in a child process (a copy of this one) that the writer's own
// hook kills at its step-th step; true once the child died so.
bool KilledAt(int step, const std::function<void()> &save)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        stopAt = step;
        steps = 0;
        const auto die = [] {
            if (steps++ == stopAt)
                ::raise(SIGKILL);
            return true;
        };
        static std::function<bool()> kill;
        kill = die;
        SafePairHook = [](SafePairStep, const QString &, const QString &) { return kill(); };
        SafeFilesHook = [](SafeFilesStep, size_t) { return kill(); };
        SafeFolderHook = [](SafeFolderStep, size_t) { return kill(); };
        save();
        ::_exit(3); // the step was never reached
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A pair or a file set killed by a real kill inside the writer's hook at
// each step from its commit on (its record written, then each rename), then
// one of the temporaries still there removed (a cleaner, the user): the next
// open tells the removed temporary, which was never renamed, from those that
// were by the identities in the record, and gives back the old files whole
// from their second names, with nothing of the save left. On the machine's
// disk and on a tmpfs.
TEST(SafeWriteMoved, ATemporaryRemovedAfterAKillIsNotTakenForARenamedOne)
{
    int rows = 0, folders = 0;
    const auto run = [&rows, &folders](const QString &top) {
        for (const Kind *kind : {&Pair, &PairAcross, &Files, &FilesAcross}) {
            bool killed = true;
            for (int step = 2; killed; ++step) {
                for (int gone = 0;; ++gone) {
                    SCOPED_TRACE(testing::Message() << kind->what << " in " << top.toStdString() << ", killed at step "
                                                    << step << ", temporary " << gone << " removed");
                    const QString f = top + "set" + QString::number(folders++) + '/';
                    ASSERT_TRUE(QDir().mkpath(f));
                    QStringList paths, removed;
                    MakeOld(*kind, f, paths, removed);
                    killed = KilledAt(step, [&] { kind->save(paths, removed); });
                    QStringList left;
                    for (const QString &p : paths)
                        for (const QString &temp : {PairTemporaryName(p), SetAwayTemporaryName(p)})
                            if (QFileInfo::exists(temp))
                                left << temp;
                    if (!killed || gone >= left.size())
                        break;
                    ++rows;
                    ASSERT_TRUE(QFile::remove(left[gone]));
                    const SaveResult opened = kind->recover(paths);
                    EXPECT_TRUE(opened.ok) << opened.error.toStdString();
                    EXPECT_EQ(VersionOf(*kind, paths, removed), 0);
                    EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
                }
            }
        }
    };
    QTemporaryDir disk;
    run(QFileInfo(disk.path()).canonicalFilePath() + '/');
    EXPECT_EQ(rows, 18);
    QTemporaryDir small;
    const QString mount = QFileInfo(small.path()).canonicalFilePath();
    if (!RunOnSmallDisk(mount, "size=4m", [&] { run(mount + '/'); }))
        GTEST_SKIP() << "no tmpfs to be had";
    EXPECT_EQ(rows, 36);
}

// ---- Sets and pairs over the same files ----

// A set killed at each step from its commit on, then one of its pairs saved
// or recovered alone (the dialogue pair of the event and dialogue set, whose
// record lies beside the event index; a set whose record lies beside the
// pair's data file; a set whose record lies in another folder than the
// pair, as the program's update leaves its record beside the program); and
// a pair killed so, then a set holding its index, or its data file in
// another folder, saved or recovered alone. The one alone keeps every
// temporary of the other: its save writes nothing and says why, and a
// recovery alone of the pair beside a set's record says why too; the other's
// own recovery then gives it whole and new.
TEST(SafeWriteOthers, ASaveOrRecoveryAloneNeverDiscardsAKilledSetsFiles)
{
    struct Row {
        const char *what;
        QStringList set, pair; // the set's files, the pair's two
        bool setKilled;        // else the pair was killed
        // The last step killed at: past it nothing of the other is left
        // beside the files of the one alone, which then saves as it should.
        int lastStep = 99;
        // From this step on the reader alone reads its files whole and new:
        // nothing of the set is left at their names (its second names there
        // are those of files away from its record).
        int readsFrom = 99;
    };
    const Row rows[] = {
        {"dialogue pair of an event set", {"k.idx", "k.grp", "t.idx", "t.grp"}, {"t.idx", "t.grp"}, true},
        {"pair whose data file leads a set", {"t.grp", "t.idx", "k.idx"}, {"t.idx", "t.grp"}, true},
        {"pair in another folder than the set's record",
         {"bin/k", "data/t.idx", "data/t.grp"},
         {"data/t.idx", "data/t.grp"},
         true,
         99,
         5},
        {"set led by a killed pair's index", {"t.idx", "k.idx"}, {"t.idx", "t.grp"}, false},
        {"set holding a killed pair's data file in another folder",
         {"data/t.grp", "data/k.idx"},
         {"t.idx", "data/t.grp"},
         false,
         3},
    };
    for (const Row &row : rows) {
        for (int step = 2; step <= row.lastStep; ++step) {
            SCOPED_TRACE(testing::Message() << row.what << ", killed at step " << step);
            QTemporaryDir dir;
            const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
            QStringList set, pair;
            for (const QString &name : row.set)
                set << f + name;
            for (const QString &name : row.pair)
                pair << f + name;
            for (const QString &p : set + pair) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(p).path()));
                WriteAll(p, "old " + QFileInfo(p).fileName().toUtf8());
            }
            const QStringList &killed = row.setKilled ? set : pair;
            ArmHooks(step);
            const bool saved = (row.setKilled ? Files.save(killed, {}) : Pair.save(killed, {})).ok;
            DisarmHooks();
            if (saved)
                break;
            const QStringList before = Tree(f);
            const SaveResult recovered = row.setKilled ? Pair.recover(pair) : Files.recover(set);
            // Killed once its record was removed, the other is whole and
            // only its old files' second names are left.
            if (!QFileInfo::exists(row.setKilled ? FilesCommitRecordName(set[0])
                                                 : PairCommitRecordName(pair[0]))) {
                EXPECT_TRUE(recovered.ok) << recovered.error.toStdString();
                ASSERT_TRUE((row.setKilled ? Files.recover(killed) : Pair.recover(killed)).ok);
                for (const QString &p : killed)
                    EXPECT_EQ(ReadAll(p), "new " + QFileInfo(p).fileName().toUtf8());
                EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
                continue;
            }
            if (step >= row.readsFrom) {
                EXPECT_TRUE(recovered.ok) << recovered.error.toStdString();
                for (const QString &p : pair)
                    EXPECT_EQ(ReadAll(p), "new " + QFileInfo(p).fileName().toUtf8());
            } else if (row.setKilled) {
                EXPECT_FALSE(recovered.ok);
                EXPECT_TRUE(recovered.error.contains("属于另一组文件") &&
                            recovered.error.contains(QDir::toNativeSeparators(FilesCommitRecordName(set[0]))))
                    << recovered.error.toStdString();
            } else {
                EXPECT_TRUE(recovered.ok) << recovered.error.toStdString();
            }
            EXPECT_EQ(Tree(f), before);
            const SaveResult alone = row.setKilled ? SafeWritePair(pair[0], "alone", pair[1], "alone")
                                                   : SafeWriteFiles({{set[0], "alone"}, {set[1], "alone"}});
            EXPECT_FALSE(alone.ok);
            EXPECT_TRUE(alone.error.contains("另一组文件")) << alone.error.toStdString();
            EXPECT_EQ(Tree(f), before);
            ASSERT_TRUE((row.setKilled ? Files.recover(killed) : Pair.recover(killed)).ok);
            for (const QString &p : killed)
                EXPECT_EQ(ReadAll(p), "new " + QFileInfo(p).fileName().toUtf8());
            EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
        }
    }
}

// Each kind of set stopped at each step of its save, then each file it
// writes (or removes) saved alone. While anything of the set that names the
// file is left, the save writes nothing and names the set; else it saves,
// and the set's own open, which then gives its other files whole, keeps
// what the save wrote. Either way nothing of either save is left after.
TEST(SafeWriteOthers, ASingleFileSaveOfAFileAKilledSetNamesIsRefusedOrKept)
{
    int rows = 0, refused = 0;
    for (const Kind *kind : {&Pair, &PairAcross, &Files, &FilesAcross, &Folder, &Held}) {
        for (int step = 0;; ++step) {
            bool done = false;
            for (size_t k = 0; k < size_t(kind->names.size() + kind->removed.size()); ++k) {
                SCOPED_TRACE(testing::Message()
                             << kind->what << ", stopped at step " << step << ", file " << k);
                QTemporaryDir dir;
                const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
                QStringList paths, removed;
                MakeOld(*kind, f, paths, removed);
                ArmHooks(step);
                done = kind->save(paths, removed).ok;
                DisarmHooks();
                if (done)
                    break;
                ++rows;
                const QString one = (paths + removed)[qsizetype(k)];
                const QStringList before = Tree(f);
                const SaveResult single = SafeWriteFile(one, "single");
                if (!single.ok) {
                    ++refused;
                    EXPECT_TRUE(single.error.contains("另一组文件")) << single.error.toStdString();
                    EXPECT_EQ(Tree(f), before);
                }
                const SaveResult opened = kind->recover(paths);
                ASSERT_TRUE(opened.ok) << opened.error.toStdString();
                QStringList others = paths, gone = removed;
                if (single.ok) {
                    EXPECT_EQ(ReadAll(one), "single");
                    others.removeOne(one);
                    gone.removeOne(one);
                }
                Kind rest = *kind;
                rest.names.clear();
                for (const QString &p : others)
                    rest.names << kind->names[paths.indexOf(p)];
                EXPECT_NE(VersionOf(rest, others, gone), -1);
                EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
                if (!single.ok) {
                    EXPECT_TRUE(SafeWriteFile(one, "single").ok);
                }
            }
            if (done)
                break;
        }
    }
    std::printf("%d rows: %d refused\n", rows, refused);
}

// A set stopped once its roll-back began (a later rename failed, or a
// later temporary vanished), a file it made anew renamed in already: nothing
// of the set stands at that file's names, so a single save of it writes,
// and the set's own open, which puts the old files back, leaves that file as
// the single save wrote it. A file set (its record beside another of its
// files) and a folder set.
TEST(SafeWriteOthers, ARollBackLeavesWhatASaveWroteSinceAtAFileTheSetMadeAnew)
{
    static QString vanishing;
    const std::pair<const Kind *, QStringList> rows[] = {{&Files, {"a.002", "n.002", "b.002"}},
                                                         {&Folder, {"index.ka", "n.png", "0.png"}}};
    QTemporaryDir top;
    const QString mount = QFileInfo(top.path()).canonicalFilePath();
    int run = 0;
    const auto table = [&] {
        for (const auto &[kind, names] : rows) {
            SCOPED_TRACE(kind->what);
            const QString f = mount + '/' + QString::number(run++) + '/';
            ASSERT_TRUE(QDir().mkpath(f));
            Kind made = *kind;
            made.names = names;
            made.absent = {names[1]};
            made.removed.clear();
            QStringList paths, removed;
            MakeOld(made, f, paths, removed);
            vanishing = SafeFolderTemporaryName(paths[2]);
            SafeFilesRenameHook = [](size_t i, const QString &) { return i != 2; };
            SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::RollBackMarked; };
            SafeFolderHook = [](SafeFolderStep s, size_t i) {
                if (s == SafeFolderStep::Renamed && i == 1)
                    QFile::remove(vanishing);
                return s != SafeFolderStep::RollBackMarked;
            };
            EXPECT_FALSE(made.save(paths, removed).ok);
            SafeFilesRenameHook = nullptr;
            DisarmHooks();
            ASSERT_EQ(ReadAll(paths[1]), "new " + names[1].toUtf8()) << "renamed in before the roll-back";
            EXPECT_TRUE(SafeWriteFile(paths[1], "single").ok);
            const SaveResult opened = made.recover(paths);
            ASSERT_TRUE(opened.ok) << opened.error.toStdString();
            EXPECT_EQ(ReadAll(paths[1]), "single");
            for (const QString &p : {paths[0], paths[2]})
                EXPECT_EQ(ReadAll(p), "old " + QFileInfo(p).fileName().toUtf8());
            EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
        }
    };
    // On a tmpfs, where the folder set's sync of its disk costs nothing.
    if (!RunOnSmallDisk(mount, "size=4m", table))
        table();
}

// A tree without the lock files a killed save left: whoever takes a lock
// next removes them.
QStringList Unlocked(QStringList tree)
{
    tree.removeIf([](const QString &e) { return e.endsWith(QLatin1String(".~lock")); });
    return tree;
}

// A file set across two folders (its record beside rec/m0, a pointer to it
// beside data/m1.002) killed by a real kill at each step from its commit on
// (each rename, its record removed, its pointer removed), or by the writer
// before this one between its pointer's removal and its record's (second
// names as in the record's folder, its record of that form, no pointer),
// or before its commit (its temporaries, or its second names too, as in the
// record's folder).
// Then what stands in data/ is left, its pointer removed or garbled by
// another program, or either folder renamed; then a reader or a save of
// the other folder's files (the pair of its two files read or saved, the
// two read as a set, data/m2 saved alone), or the whole set read with its
// names in another order. A reader of data/ reads one whole version or
// keeps every file and says so; a save keeps every file and says so, or
// saves, and then nothing undoes it; the set read whole is whole, and new
// where it had committed. The set's own open then gives its files whole, new
// where it had committed (but those a save of the other folder wrote
// since), and nothing of either save is left, no pointer either, nor what
// the writer before left under its names. On the disk, where the number of
// a removed file is given to the next new one, and (what a kill left as it
// stands) on a tmpfs.
TEST(SafeWriteOthers, OnlyTheSetsOwnOpenSettlesWhatItLeftInItsOtherFolder)
{
    const Kind across{"file set across two folders",
                      {"rec/m0", "data/m1.002", "data/m2"},
                      {},
                      {},
                      Files.save,
                      Files.recover,
                      Files.beside};
    enum class After { Left, PointerRemoved, PointerGarbled, FolderRenamed, RecordFolderRenamed };
    const char *afterNames[] = {"left", "its pointer removed", "its pointer garbled",
                                "the other folder renamed", "the record's folder renamed"};
    enum class By { Reader, Save, Whole };
    struct Other {
        const char *what;
        By by;
        std::function<SaveResult(const QString &rec, const QString &data)> act; // the folders as they stand
    };
    const Other others[] = {
        {"the pair read", By::Reader,
         [](const QString &, const QString &d) { return RecoverPair(d + "m1.002", d + "m2"); }},
        {"the pair saved", By::Save,
         [](const QString &, const QString &d) {
             return SafeWritePair(d + "m1.002", "pair m1.002", d + "m2", "pair m2");
         }},
        {"the two read as a set", By::Reader,
         [](const QString &, const QString &d) {
             return RecoverFiles({d + "m1.002", d + "m2"});
         }},
        {"m2 saved alone", By::Save,
         [](const QString &, const QString &d) { return SafeWriteFile(d + "m2", "single m2"); }},
        {"the set read in another order", By::Whole,
         [](const QString &r, const QString &d) {
             return RecoverFiles({d + "m2", r + "m0", d + "m1.002"});
         }},
    };
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    int rows = 0, kept = 0, saved = 0, folders = 0;
    // lastAfter: on the tmpfs, whose numbers of removed files are not given
    // again at once, only what a kill left as it stands.
    const auto run = [&](const QString &top, After lastAfter) {
        // Steps 2 to 7, then 5, 0 and 1 again as the writer before this one
        // left them.
        const std::pair<int, bool> kills[] = {{2, false}, {3, false}, {4, false}, {5, false}, {6, false},
                                              {7, false}, {5, true},  {0, true},  {1, true}};
        for (const auto &[kill, earlier] : kills) {
            const bool committed = kill >= 2;
            for (int a = 0; a <= int(lastAfter); ++a) {
                const After after = After(a);
                for (const Other &other : others) {
                    SCOPED_TRACE(testing::Message() << top.toStdString() << ": killed at step " << kill
                                                    << (earlier ? " (by the writer before)" : "") << ", "
                                                    << afterNames[a] << ", " << other.what);
                    const QString f = top + "set" + QString::number(folders++) + '/';
                    ASSERT_TRUE(QDir().mkpath(f));
                    QStringList paths, removed;
                    MakeOld(across, f, paths, removed);
                    ASSERT_TRUE(KilledAt(kill, [&] { across.save(paths, removed); }));
                    const QString pointer = SetRecordPointerName(paths[1]);
                    if (earlier)
                        LeftoversAsEarlier(paths);
                    if (earlier && committed) {
                        const QString record = FilesCommitRecordName(paths[0]);
                        QByteArray bytes = ReadAll(record);
                        ASSERT_TRUE(bytes.startsWith("TARNIX-FILES-4\n"));
                        bytes = Sealed("TARNIX-FILES-3\n" + bytes.mid(15, bytes.size() - 15 - 8));
                        ASSERT_TRUE(QFile::remove(record));
                        WriteAll(record, bytes);
                        ASSERT_TRUE(QFile::remove(pointer));
                    }
                    const bool pointed = QFileInfo::exists(pointer);
                    if ((after == After::PointerRemoved || after == After::PointerGarbled) && !pointed)
                        continue; // none left to remove
                    ++rows;
                    QString rec = f + "rec/", data = f + "data/";
                    switch (after) {
                    case After::Left:
                        break;
                    case After::PointerRemoved:
                        ASSERT_TRUE(QFile::remove(pointer));
                        break;
                    case After::PointerGarbled:
                        ASSERT_TRUE(QFile::remove(pointer));
                        WriteAll(pointer, "not a pointer\n");
                        break;
                    case After::FolderRenamed:
                        data = f + "data2/";
                        ASSERT_TRUE(QDir().rename(f + "data", f + "data2"));
                        break;
                    case After::RecordFolderRenamed:
                        rec = f + "rec2/";
                        ASSERT_TRUE(QDir().rename(f + "rec", f + "rec2"));
                        break;
                    }
                    const QStringList there = Moved(Moved(paths, f + "rec/", rec), f + "data/", data);
                    const QStringList before = Unlocked(Tree(f));
                    const QByteArray m1 = ReadAll(data + "m1.002"), m2 = ReadAll(data + "m2");
                    const SaveResult done = other.act(rec, data);
                    if (!done.ok) {
                        ++kept;
                        EXPECT_TRUE(done.error.contains("未做任何处理")) << done.error.toStdString();
                        EXPECT_EQ(Unlocked(Tree(f)), before);
                    } else if (other.by == By::Save) {
                        ++saved;
                    } else if (other.by == By::Whole) {
                        EXPECT_EQ(VersionOf(across, there, {}), committed ? 1 : 0);
                    } else {
                        // What was read is one version of the two, as it stood.
                        EXPECT_EQ(ReadAll(data + "m1.002"), m1);
                        EXPECT_EQ(ReadAll(data + "m2"), m2);
                        EXPECT_TRUE((m1 == "new m1.002" && m2 == "new m2") ||
                                    (m1 == "old m1.002" && m2 == "old m2"))
                            << m1.toStdString() << ", " << m2.toStdString();
                    }
                    const SaveResult opened = across.recover(there);
                    ASSERT_TRUE(opened.ok) << opened.error.toStdString();
                    const QByteArray own = committed ? "new" : "old";
                    EXPECT_EQ(ReadAll(there[0]), own + " m0");
                    const bool wrote = done.ok && other.by == By::Save;
                    const QByteArray by = !wrote ? own : QByteArray(other.what[0] == 'm' ? "single" : "pair");
                    EXPECT_EQ(ReadAll(there[1]), (by == "single" ? own : by) + " m1.002");
                    EXPECT_EQ(ReadAll(there[2]), by + " m2");
                    EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
                }
            }
        }
    };
    QTemporaryDir disk;
    run(QFileInfo(disk.path()).canonicalFilePath() + '/', After::RecordFolderRenamed);
    EXPECT_EQ(rows, 185);
    QTemporaryDir small;
    const QString mount = QFileInfo(small.path()).canonicalFilePath();
    const bool tmpfs = RunOnSmallDisk(mount, "size=4m", [&] { run(mount + '/', After::Left); });
    SafeWriteLockWaitMs = wait;
    if (!tmpfs)
        GTEST_SKIP() << "no tmpfs to be had";
    EXPECT_EQ(rows, 185 + 45);
    std::printf("%d rows: %d kept with a message, %d saved\n", rows, kept, saved);
}

// A file set across two folders (X: its record beside rec/m0, a pointer to
// it beside data/m1.002) stopped at each step of its save, or once its
// roll-back began (data/m1.002 renamed in, the rename of data/m2 failed),
// its pointer left or removed since, beside a second set across the same
// folders (Y: rec/n0, data/n1) in each of its states: none, stopped before
// its commit, its pointer written and its record not yet (or removed again
// once its files were in place), committed. Then a pair save, a file-set
// save or a single save of X's files in data/. Y's pointer excuses nothing
// of X's, nor does anything excuse X's second name at a file's name once
// X's pointer is gone: a save writes nothing and says so, or saves, and
// then neither set's own open undoes it (X's roll-back puts back no old
// file over it); each set's own open gives its other files whole, and
// nothing of any save is left.
TEST(SafeWriteOthers, OnlyASetsOwnPointerOrRecordExcusesWhatItLeft)
{
    const QStringList xNames{"rec/m0", "data/m1.002", "data/m2"}, yNames{"rec/n0", "data/n1"};
    enum class Y { None, BeforeCommit, PointerWithoutRecord, Committed, RecordRemoved };
    const char *yWhat[] = {"no second set", "the second stopped before its commit",
                           "the second's pointer without its record", "the second committed",
                           "the second's record removed once done"};
    struct Act {
        const char *what;
        QStringList writes; // of X's files, by name
        std::function<SaveResult(const QString &data)> save;
    };
    const auto bytes = [](const QString &p) { return "act " + QFileInfo(p).fileName().toUtf8(); };
    const Act acts[] = {
        {"the pair saved",
         {"data/m1.002", "data/m2"},
         [&](const QString &d) {
             return SafeWritePair(d + "m1.002", bytes("m1.002"), d + "m2", bytes("m2"));
         }},
        {"the two saved as a set",
         {"data/m1.002", "data/m2"},
         [&](const QString &d) {
             return SafeWriteFiles({{d + "m1.002", bytes("m1.002")}, {d + "m2", bytes("m2")}});
         }},
        {"m1.002 saved alone",
         {"data/m1.002"},
         [&](const QString &d) { return SafeWriteFile(d + "m1.002", bytes("m1.002")); }},
        {"m2 saved alone",
         {"data/m2"},
         [&](const QString &d) { return SafeWriteFile(d + "m2", bytes("m2")); }},
    };
    const auto made = [](const QString &f, const QStringList &names) {
        QStringList paths;
        for (const QString &name : names) {
            paths << f + name;
            EXPECT_TRUE(QDir().mkpath(QFileInfo(paths.back()).path()));
            WriteAll(paths.back(), "old " + QFileInfo(name).fileName().toUtf8());
        }
        return paths;
    };
    const auto version = [](const QStringList &paths, const QByteArray &which) {
        for (const QString &p : paths)
            if (ReadAll(p) != which + ' ' + QFileInfo(p).fileName().toUtf8())
                return false;
        return true;
    };
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    int rows = 0, saved = 0, folders = 0;
    const auto table = [&](const QString &top) {
        for (int step = 0; step <= 8; ++step) {
            const bool rollBack = step == 8;
            for (const bool pointerRemoved : {false, true}) {
                for (int y = 0; y <= int(Y::RecordRemoved); ++y) {
                    for (const Act &act : acts) {
                        SCOPED_TRACE(testing::Message() << "stopped at step " << step
                                                        << (rollBack ? " (its roll-back begun)" : "")
                                                        << (pointerRemoved ? ", its pointer removed" : "")
                                                        << ", " << yWhat[y] << ", " << act.what);
                        const QString f = top + "set" + QString::number(folders++) + '/';
                        const QStringList x = made(f, xNames), other = made(f, yNames);
                        const auto cleared = qScopeGuard([&f] { QDir(f).removeRecursively(); });
                        static const int stops[] = {-1, 1, 2, 2, 5}; // Y's steps (a set of two files)
                        if (Y(y) != Y::None) {
                            ArmHooks(stops[y]);
                            EXPECT_FALSE(Files.save(other, {}).ok);
                            DisarmHooks();
                            if (Y(y) == Y::PointerWithoutRecord) {
                                ASSERT_TRUE(QFile::remove(FilesCommitRecordName(other[0])));
                            }
                        }
                        if (rollBack) {
                            SafeFilesRenameHook = [](size_t i, const QString &) { return i != 2; };
                            SafeFilesHook = [](SafeFilesStep s, size_t) {
                                return s != SafeFilesStep::RollBackMarked;
                            };
                        } else {
                            ArmHooks(step);
                        }
                        EXPECT_FALSE(Files.save(x, {}).ok);
                        SafeFilesRenameHook = nullptr;
                        DisarmHooks();
                        const QString pointer = SetRecordPointerName(x[1]);
                        if (pointerRemoved && !QFile::remove(pointer))
                            break; // none left to remove
                        ++rows;
                        const QStringList before = Unlocked(Tree(f));
                        const SaveResult done = act.save(f + "data/");
                        if (done.ok) {
                            ++saved;
                        } else {
                            EXPECT_TRUE(done.error.contains("未做任何处理")) << done.error.toStdString();
                            EXPECT_EQ(Unlocked(Tree(f)), before);
                        }
                        const SaveResult xOpened = Files.recover(x), yOpened = Files.recover(other);
                        ASSERT_TRUE(xOpened.ok) << xOpened.error.toStdString();
                        ASSERT_TRUE(yOpened.ok) << yOpened.error.toStdString();
                        QStringList rest;
                        for (qsizetype k = 0; k < x.size(); ++k) {
                            if (done.ok && act.writes.contains(xNames[k]))
                                EXPECT_EQ(ReadAll(x[k]), bytes(x[k])) << "the act's save undone";
                            else
                                rest << x[k];
                        }
                        EXPECT_TRUE(version(rest, step >= 2 && !rollBack ? "new" : "old"))
                            << Tree(f).join(' ').toStdString();
                        EXPECT_TRUE(
                            version(other, Y(y) == Y::Committed || Y(y) == Y::RecordRemoved ? "new" : "old"));
                        EXPECT_FALSE(Tree(f).join(' ').contains(".~")) << Tree(f).join(' ').toStdString();
                    }
                }
            }
        }
    };
    // On a tmpfs, where a sync costs nothing; on the disk where none is had.
    QTemporaryDir top;
    const QString mount = QFileInfo(top.path()).canonicalFilePath();
    if (!RunOnSmallDisk(mount, "size=4m", [&] { table(mount + '/'); }))
        table(mount + '/');
    SafeWriteLockWaitMs = wait;
    EXPECT_EQ(rows, 9 * 5 * 4 + 6 * 5 * 4);
    std::printf("%d rows: %d saved\n", rows, saved);
}

// ---- Names past the system's limits ----

// An owner whose name leaves no room for what the save makes beside it: the
// save says so before it writes anything (never that an interrupted save
// left something), and there is nothing to settle.
TEST(SafeWriteBeside, AFolderSetWhoseNamesAreTooLongSaysSo)
{
    QTemporaryDir dir;
    const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
    const QString owner = f + QString(242, QLatin1Char('i')) + ".ka"; // its record's name: 257 bytes
    WriteAll(owner, "old index");
    const QStringList before = Tree(f);
    const SaveResult saved = SafeWriteFolderSet(owner, {{owner, "new index"}, {f + "0.png", "new 0"}}, {});
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.error.contains(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))))
        << saved.error.toStdString();
    EXPECT_FALSE(saved.error.contains(QStringLiteral("中断"))) << saved.error.toStdString();
    EXPECT_EQ(Tree(f), before);
    EXPECT_TRUE(RecoverFolderSet(owner).ok);
}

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

// A pair killed before its commit, with something that is no readable
// record at a set record's name in its folder (which may be of a set that
// holds the pair): the open and a save of the pair keep its temporaries,
// write nothing and name what stands there.
TEST(SafeWriteBeside, WhatIsNoFileAtASetsRecordNameBesideAKilledPairIsNamedBySaves)
{
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        QTemporaryDir dir;
        const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
        QStringList paths, removed;
        MakeOld(Pair, f, paths, removed);
        ArmHooks(0); // both temporaries written
        EXPECT_FALSE(Pair.save(paths, removed).ok);
        DisarmHooks();
        const QString at = FilesCommitRecordName(f + "other.002");
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
        else
            ASSERT_TRUE(QDir().mkdir(at));
        const FifoWatch watch(at);
        const QStringList before = Tree(f);
        for (const SaveResult &r : {Pair.recover(paths), Pair.save(paths, removed)}) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.contains(QDir::toNativeSeparators(at)) && Unknown(r)) << r.error.toStdString();
        }
        EXPECT_EQ(Tree(f), before);
    }
}

// Where no second name can be linked (the system refuses a user a hard link
// to another user's file it may not write) the old file is copied instead:
// a FIFO of root's standing at a target's name then fails a second user's
// save at once, saying what stands there, and leaves nothing of the save.
TEST(SafeWriteBeside, AFifoAtATargetsNameFailsASaveThatCopiesItAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    if (ReadAll("/proc/sys/fs/protected_hardlinks").trimmed() != "1")
        GTEST_SKIP() << "hard links to others' files are not refused here";
    for (const Kind *kind : {&Files, &Folder}) {
        SCOPED_TRACE(kind->what);
        QTemporaryDir dir;
        const QString f = QFileInfo(dir.path()).canonicalFilePath() + '/';
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0777), 0);
        QStringList paths, removed;
        MakeOld(*kind, f, paths, removed);
        ASSERT_TRUE(QFile::remove(paths[1]));
        ASSERT_EQ(::mkfifo(QFile::encodeName(paths[1]).constData(), 0644), 0);
        const QStringList before = Tree(f);
        const FifoWatch watch(paths[1]);
        QElapsedTimer took;
        took.start();
        SaveResult saved;
        std::thread second([&] {
            ::syscall(SYS_setfsgid, 65534);
            ::syscall(SYS_setfsuid, 65534);
            saved = kind->save(paths, removed);
        });
        second.join();
        EXPECT_LT(took.elapsed(), 1000);
        EXPECT_FALSE(saved.ok);
        EXPECT_TRUE(saved.error.contains(QStringLiteral("命名管道"))) << saved.error.toStdString();
        EXPECT_EQ(Tree(f), before);
    }
}

} // namespace
