// Whose leftovers a settling uses: in a sticky shared folder another user's
// record and temporaries never replace the files of their owner, while the
// killed saves of those who may replace the files still settle.
#include "platform/safewrite.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"

#include "test_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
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

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

uid_t OwnerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Root, a third user (no account needed: the system knows users by their
// ids) and nobody, each of its own group. Linux keeps the ids a thread
// reaches files with per thread: a thread of this root test whose file-system
// user is another also loses root's right to ignore modes and the sticky bit.
struct User {
    uid_t uid;
    gid_t gid;
};
constexpr User Root{0, 0}, Third{4300, 4300}, Nobody{65534, 65534};

template <class F> auto As(const User &user, F f)
{
    if (user.uid == 0)
        return f();
    decltype(f()) out{};
    std::thread t([&] {
        ::syscall(SYS_setfsgid, user.gid);
        ::syscall(SYS_setfsuid, user.uid);
        out = f();
    });
    t.join();
    return out;
}

QString g_folder; // where a test hook works

// A step of a save where a kill stops it.
enum class Step { Committed, FirstRenamed, RollBack };
const char *const StepNames[] = {"record written", "first renamed", "roll-back begun"};

// One kind of set: its files, the files a folder set removes, its save
// (writing "PREFIX NAME" into each), its recovery, the steps it can be killed
// at and the test hooks that stop it there.
struct Kind {
    const char *what;
    QStringList names, removed;
    std::function<SaveResult(const QStringList &paths, const QStringList &removed, const QByteArray &prefix)>
        save;
    std::function<SaveResult(const QStringList &paths)> recover;
    std::vector<Step> steps;
    std::function<void(Step)> stop;
};

std::vector<SafeFileBytes> Bytes(const QStringList &paths, const QByteArray &prefix)
{
    std::vector<SafeFileBytes> files;
    for (const QString &p : paths)
        files.push_back({p, prefix + ' ' + QFileInfo(p).fileName().toUtf8()});
    return files;
}

void StopFiles(Step step)
{
    switch (step) {
    case Step::Committed:
        SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::Committed; };
        break;
    case Step::FirstRenamed:
        SafeFilesHook = [](SafeFilesStep s, size_t i) { return !(s == SafeFilesStep::Renamed && i == 0); };
        break;
    case Step::RollBack: // the second rename fails
        SafeFilesRenameHook = [](size_t i, const QString &) { return i != 1; };
        SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::RollBackMarked; };
        break;
    }
}

template <class Act> SaveResult ThroughHeld(const QStringList &paths, const QByteArray &prefix, Act act)
{
    const int held =
        ::open(QFile::encodeName(QFileInfo(paths[0]).path()).constData(), O_RDONLY | O_DIRECTORY);
    std::vector<SafeFileAt> files;
    for (const QString &p : paths)
        files.push_back({held, QFileInfo(p).path(), QFileInfo(p).fileName(),
                         prefix + ' ' + QFileInfo(p).fileName().toUtf8()});
    const SaveResult done = act(files);
    ::close(held);
    return done;
}

const Kind Pair{"pair",
                {"r.idx", "r.grp"},
                {},
                [](const QStringList &p, const QStringList &, const QByteArray &prefix) {
                    return SafeWritePair(p[0], prefix + " r.idx", p[1], prefix + " r.grp");
                },
                [](const QStringList &p) { return RecoverPair(p[0], p[1]); },
                {Step::Committed, Step::FirstRenamed},
                [](Step step) {
                    static SafePairStep at;
                    at = step == Step::Committed ? SafePairStep::Committed : SafePairStep::IndexRenamed;
                    SafePairHook = [](SafePairStep s, const QString &, const QString &) { return s != at; };
                }};
const Kind Files{"file set",
                 {"a.002", "b.002", "c.002"},
                 {},
                 [](const QStringList &p, const QStringList &, const QByteArray &prefix) {
                     return SafeWriteFiles(Bytes(p, prefix));
                 },
                 [](const QStringList &p) {
                     return RecoverFiles({p.begin(), p.end()});
                 },
                 {Step::Committed, Step::FirstRenamed, Step::RollBack},
                 StopFiles};
const Kind Held{"set through its held folder",
                {"tarnix.ini", "a.txt", "b.txt"},
                {},
                [](const QStringList &p, const QStringList &, const QByteArray &prefix) {
                    return ThroughHeld(p, prefix, [](const auto &files) { return SafeWriteFilesAt(files); });
                },
                [](const QStringList &p) {
                    return ThroughHeld(p, QByteArray(),
                                       [](const auto &files) { return RecoverFilesAt(files); });
                },
                {Step::Committed, Step::FirstRenamed, Step::RollBack},
                StopFiles};
const Kind Folder{"folder set",
                  {"index.ka", "0.png", "1.png"},
                  {"1_2.png"},
                  [](const QStringList &p, const QStringList &removed, const QByteArray &prefix) {
                      return SafeWriteFolderSet(p[0], Bytes(p, prefix), {removed.begin(), removed.end()});
                  },
                  [](const QStringList &p) { return RecoverFolderSet(p[0]); },
                  {Step::Committed, Step::FirstRenamed, Step::RollBack},
                  [](Step step) {
                      switch (step) {
                      case Step::Committed:
                          SafeFolderHook = [](SafeFolderStep s, size_t) {
                              return s != SafeFolderStep::Committed;
                          };
                          break;
                      case Step::FirstRenamed:
                          SafeFolderHook = [](SafeFolderStep s, size_t i) {
                              return !(s == SafeFolderStep::Renamed && i == 0);
                          };
                          break;
                      case Step::RollBack: // the last temporary vanishes at the first rename
                          SafeFolderHook = [](SafeFolderStep s, size_t i) {
                              if (s == SafeFolderStep::Renamed && i == 0)
                                  QFile::remove(SafeFolderTemporaryName(g_folder + "1.png"));
                              return s != SafeFolderStep::RollBackMarked;
                          };
                          break;
                      }
                  }};
// A single file's temporary is renamed in by its own save only (here one a
// library writes by name, as the spreadsheet export's): killed once it is
// written, the next open removes it.
const Kind Single{
    "single file",
    {"c.imz"},
    {},
    [](const QStringList &p, const QStringList &, const QByteArray &prefix) {
        return SafeWriteNamed(p[0], [prefix](const QString &temp, QString &) {
            // As a library writes a file by name: whatever stands there.
            FILE *out = std::fopen(QFile::encodeName(temp).constData(), "wb");
            const QByteArray bytes = prefix + " c.imz";
            const bool written =
                out && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
            return (out && std::fclose(out) == 0) && written;
        });
    },
    [](const QStringList &p) { return RecoverFile(p[0]); },
    {Step::Committed},
    [](Step) {
        SafeFileHook = [](SafeFileStep s, const QString &) { return s != SafeFileStep::TemporaryWritten; };
    }};

void Disarm()
{
    SafePairHook = nullptr;
    SafeFilesHook = nullptr;
    SafeFilesRenameHook = nullptr;
    SafeFolderHook = nullptr;
    SafeFileHook = nullptr;
}

// Which version the set's files are of: 0 wholly old, 1 wholly new, -1 neither.
int VersionOf(const QStringList &paths, const QStringList &removed)
{
    bool old = true, fresh = true;
    for (const QString &p : paths) {
        const QByteArray bytes = ReadAll(p), name = QFileInfo(p).fileName().toUtf8();
        old = old && bytes == "old " + name;
        fresh = fresh && bytes == "new " + name;
    }
    for (const QString &r : removed) {
        old = old && ReadAll(r) == "old " + QFileInfo(r).fileName().toUtf8();
        fresh = fresh && !QFileInfo::exists(r);
    }
    return old ? 0 : fresh ? 1 : -1;
}

// A folder of owner with mode, and in it the set's files of files' owner,
// "PREFIX NAME" each.
void MakeFolder(const QString &f, const User &owner, mode_t mode, const Kind &kind, const User &files,
                const QByteArray &prefix, QStringList &paths, QStringList &removed)
{
    paths.clear();
    removed.clear();
    ASSERT_TRUE(QDir().mkpath(f));
    for (const QString &name : kind.names + kind.removed) {
        const QString path = f + name;
        ASSERT_TRUE(WriteAll(path, prefix + ' ' + name.toUtf8()));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), files.uid, files.gid), 0);
        (kind.removed.contains(name) ? removed : paths) << path;
    }
    ASSERT_EQ(::chown(QFile::encodeName(f).constData(), owner.uid, owner.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), mode), 0);
}

// The table run in a folder on the disk and in one on a tmpfs, both of
// which every user may enter.
void OnTheDiskAndATmpfs(const std::function<void(const QString &top, const char *disk)> &table)
{
    QTemporaryDir disk;
    ASSERT_EQ(::chmod(QFile::encodeName(disk.path()).constData(), 0755), 0);
    table(QFileInfo(disk.path()).canonicalFilePath() + '/', "disk");
    QTemporaryDir small;
    const QString top = QFileInfo(small.path()).canonicalFilePath() + '/';
    ASSERT_TRUE(RunOnSmallDisk(top, "size=4m", [&] { table(top, "tmpfs"); }));
}

// Who owns the sticky folder and the set's files in it, who saved (killed),
// and who opens next. Without a saver nobody plants there instead: the
// record, temporaries and second names of his own save of the same names,
// killed in a folder of his, copied in by him.
struct Row {
    const char *what;
    User folder, files;
    const User *saver; // nullptr: nobody plants
    User opener;
};

// In a sticky folder of root's and of the third user's: nobody's record and
// temporaries (of each kind of set, killed once its record is written, or
// once its roll-back began, a file it made anew among its files) make the
// open of the files' owner settle nothing, keep every file as it stands and
// the owner's, and say why; nobody's file at a single file's temporary (put
// there before its owner's save, or once the save cleared the name) is
// neither written into nor renamed in. The killed saves of the files' owner,
// and of the folder's owner, settle whole: the record tells the save's own
// temporaries by their identities, so even the roll-back of root's save of
// another user's files is told from a planter's. On the disk and on a tmpfs.
TEST(SafeWriteOwners, AnotherUsersRecordAndTemporariesNeverReplaceTheOwnersFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    const Row rows[] = {
        {"nobody plants in root's folder, root opens", Root, Root, nullptr, Root},
        {"nobody plants in the third user's folder, the third user opens", Third, Third, nullptr, Third},
        {"nobody plants in root's folder, the third user opens his files", Root, Third, nullptr, Third},
        {"the files' owner's save in root's folder", Root, Third, &Third, Third},
        {"the folder's owner's save of the third user's files", Root, Third, &Root, Root},
        {"the third user's save in his own folder", Third, Third, &Third, Third},
    };
    int run = 0, kept = 0;
    const auto table = [&](const QString &top, const char *disk) {
        for (const Row &row : rows) {
            for (const Kind *kind : {&Pair, &Files, &Held, &Folder, &Single}) {
                for (const Step step : kind->steps) {
                    // Nobody plants a save killed once its record is written, or a
                    // file set's roll-back.
                    if (!row.saver && step == Step::FirstRenamed)
                        continue;
                    if (!row.saver && step == Step::RollBack && kind != &Files)
                        continue;
                    SCOPED_TRACE(testing::Message() << disk << ": " << row.what << ", " << kind->what << ", "
                                                    << StepNames[int(step)]);
                    ++run;
                    const QString f = top + QString::number(run) + '/';
                    g_folder = f;
                    QStringList paths, removed;
                    MakeFolder(f, row.folder, 01777, *kind, row.files, "old", paths, removed);
                    if (row.saver) {
                        kind->stop(step);
                        EXPECT_FALSE(As(*row.saver, [&] { return kind->save(paths, removed, "new"); }).ok);
                        Disarm();
                    } else if (kind == &Single) {
                        const QString temp = SafeTemporaryName(paths[0]);
                        const bool clears = row.opener.uid == row.folder.uid; // may remove nobody's files
                        if (clears) {
                            // Nobody's file is put at the temporary's name right
                            // after the save cleared it, and the library writing
                            // by name wrote into that.
                            SafeFileHook = [](SafeFileStep s, const QString &path) {
                                if (s == SafeFileStep::TemporaryWritten) {
                                    QFile::remove(SafeTemporaryName(path));
                                    EXPECT_TRUE(As(Nobody, [&] {
                                        return WriteAll(SafeTemporaryName(path), "planted c.imz");
                                    }));
                                }
                                return true;
                            };
                        } else {
                            // Nobody's file, which every user may write, stands
                            // at the temporary's name before the save.
                            ASSERT_TRUE(As(Nobody, [&] {
                                return WriteAll(temp, "planted c.imz") &&
                                       ::chmod(QFile::encodeName(temp).constData(), 0666) == 0;
                            }));
                        }
                        const SaveResult saved =
                            As(row.opener, [&] { return kind->save(paths, removed, "new"); });
                        Disarm();
                        EXPECT_FALSE(saved.ok);
                        EXPECT_TRUE(saved.error.contains(QFileInfo(temp).fileName()))
                            << saved.error.toStdString();
                        EXPECT_EQ(ReadAll(paths[0]), "old c.imz");
                        EXPECT_EQ(OwnerOf(paths[0]), row.files.uid);
                        if (clears) {
                            EXPECT_EQ(Entries(f), QStringList{"c.imz"});
                        } else {
                            EXPECT_EQ(ReadAll(temp), "planted c.imz"); // nothing of the save went into it
                        }
                        continue;
                    } else {
                        // Nobody's own save of the same names in his folder, a
                        // file set's first file made anew, then what it left
                        // copied in by him.
                        const QString mine = top + QString::number(run) + ".nobody/";
                        QStringList his, hisRemoved;
                        MakeFolder(mine, Nobody, 0755, *kind, Nobody, "his", his, hisRemoved);
                        if (kind == &Files) {
                            ASSERT_TRUE(QFile::remove(his[0]));
                        }
                        g_folder = mine;
                        kind->stop(step);
                        EXPECT_FALSE(As(Nobody, [&] { return kind->save(his, hisRemoved, "planted"); }).ok);
                        Disarm();
                        for (const QString &name : Entries(mine)) {
                            if (name.contains(".~")) {
                                ASSERT_TRUE(
                                    As(Nobody, [&] { return WriteAll(f + name, ReadAll(mine + name)); }));
                            }
                        }
                    }
                    const QStringList before = Entries(f);
                    ASSERT_TRUE(before.join(' ').contains(".~")) << "nothing was left";
                    const SaveResult opened = As(row.opener, [&] { return kind->recover(paths); });
                    if (!row.saver) {
                        ++kept;
                        EXPECT_FALSE(opened.ok);
                        EXPECT_TRUE(opened.error.contains(QStringLiteral("未做任何处理")) &&
                                    opened.error.contains(QStringLiteral("粘滞位")))
                            << opened.error.toStdString();
                        EXPECT_EQ(Entries(f), before);
                        EXPECT_EQ(VersionOf(paths, removed), 0);
                        for (const QString &p : paths + removed)
                            EXPECT_EQ(OwnerOf(p), row.files.uid) << p.toStdString();
                        continue;
                    }
                    EXPECT_TRUE(opened.ok) << opened.error.toStdString();
                    EXPECT_EQ(VersionOf(paths, removed), step == Step::RollBack || kind == &Single ? 0 : 1);
                    EXPECT_FALSE(Entries(f).join(' ').contains(".~")) << Entries(f).join(' ').toStdString();
                }
            }
        }
    };
    OnTheDiskAndATmpfs(table);
    EXPECT_EQ(run, 2 * 54);
    EXPECT_EQ(kept, 2 * 15);
}

// A set across two folders of the third user's: m0 in a sticky folder of
// root's that every user may write (the set's record lies there), m1 and m2
// in a folder of his that only he may write. Nobody, who may not write that
// folder, plants in the shared one: an empty roll-back mark after a kill
// once the record was written, or the record of his own save of the same
// names (killed in folders of his, a copy to the open of hers) after a kill
// before it; m0 is new to the first save, so that nothing of hers stands in
// the shared folder for the mark to act on. The third user's open then settles nothing and says whose
// entry keeps it; once root has removed that entry, it settles the set as
// its own save left it. And a save of nobody's that holds the third user's
// file in the shared folder writes nothing at all and says why; nor does a
// save of hers whose pointer would lie where nobody has put a file of his.
TEST(SafeWriteOwners, AnotherUsersEntryInASharedFolderDecidesNothingInTheOwnersOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    const QStringList names{"shared/m0", "own/m1", "own/m2"};
    // The two folders under f, the files of owner, "PREFIX NAME" each.
    const auto make = [&](const QString &f, const User &owner, const QByteArray &prefix, QStringList &paths) {
        paths.clear();
        for (const QString &name : names) {
            const QString path = f + name;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(WriteAll(path, prefix + ' ' + QFileInfo(name).fileName().toUtf8()));
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner.uid, owner.gid), 0);
            paths << path;
        }
        ASSERT_EQ(::chown(QFile::encodeName(f + "own").constData(), owner.uid, owner.gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(f + "own").constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(f + "shared").constData(), 01777), 0);
    };
    const auto save = [](const QStringList &paths, const QByteArray &prefix) {
        return SafeWriteFiles(Bytes(paths, prefix));
    };
    const auto version = [](const QStringList &paths, bool firstNew = false) {
        bool old = true, fresh = true;
        for (const QString &p : paths) {
            const QByteArray bytes = ReadAll(p), name = QFileInfo(p).fileName().toUtf8();
            old = old && bytes == (firstNew && p == paths[0] ? QByteArray("<missing>") : "old " + name);
            fresh = fresh && bytes == "new " + name;
        }
        return old ? 0 : fresh ? 1 : -1;
    };
    const auto left = [](const QString &f) { return (Entries(f + "shared") + Entries(f + "own")).join(' '); };
    int run = 0;
    const auto table = [&](const QString &top, const char *disk) {
        for (const bool committed : {true, false}) {
            SCOPED_TRACE(testing::Message() << disk << ": "
                                            << (committed ? "committed, nobody's roll-back mark"
                                                          : "not committed, nobody's record"));
            const QString f = top + QString::number(++run) + '/';
            QStringList paths;
            make(f, Third, "old", paths);
            if (committed) {
                ASSERT_TRUE(QFile::remove(paths[0]));
            }
            const QString planted =
                committed ? FilesRollbackMarkName(paths[0]) : FilesCommitRecordName(paths[0]);
            static SafeFilesStep at;
            at = committed ? SafeFilesStep::Committed : SafeFilesStep::TemporariesWritten;
            SafeFilesHook = [](SafeFilesStep s, size_t) { return s != at; };
            EXPECT_FALSE(As(Third, [&] { return save(paths, "new"); }).ok);
            if (committed) {
                EXPECT_TRUE(As(Nobody, [&] { return WriteAll(planted, QByteArray()); }));
            } else {
                const QString mine = top + QString::number(run) + ".nobody/";
                QStringList his;
                make(mine, Nobody, "his", his);
                EXPECT_FALSE(As(Nobody, [&] { return save(his, "planted"); }).ok);
                EXPECT_TRUE(
                    As(Nobody, [&] { return WriteAll(planted, ReadAll(FilesCommitRecordName(his[0]))); }));
            }
            Disarm();
            ASSERT_EQ(OwnerOf(planted), Nobody.uid);
            const QString before = left(f);
            const SaveResult kept = As(Third, [&] { return RecoverFiles({paths.begin(), paths.end()}); });
            EXPECT_FALSE(kept.ok);
            EXPECT_TRUE(kept.error.contains(QDir::toNativeSeparators(planted)) &&
                        kept.error.contains("nobody") && kept.error.contains(QStringLiteral("未做任何处理")))
                << kept.error.toStdString();
            EXPECT_EQ(left(f), before);
            EXPECT_EQ(version(paths, committed), 0);
            ASSERT_TRUE(QFile::remove(planted));
            const SaveResult opened = As(Third, [&] { return RecoverFiles({paths.begin(), paths.end()}); });
            EXPECT_TRUE(opened.ok) << opened.error.toStdString();
            EXPECT_EQ(version(paths, committed), committed ? 1 : 0);
            EXPECT_FALSE(left(f).contains(".~")) << left(f).toStdString();
        }
        // Nobody's save of a set, a pair and a file that hold the third
        // user's file in the shared folder (with one of his own there).
        const QString f = top + QString::number(++run) + '/';
        QStringList paths;
        make(f, Third, "old", paths);
        const QString his = f + "shared/n";
        const std::pair<const char *, std::function<SaveResult()>> saves[] = {
            {"set",
             [&] {
                 return SafeWriteFiles({{his, "his"}, {paths[0], "his"}});
             }},
            {"pair", [&] { return SafeWritePair(his, "his", paths[0], "his"); }},
            {"file", [&] { return SafeWriteFile(paths[0], "his"); }},
        };
        for (const auto &[what, act] : saves) {
            SCOPED_TRACE(testing::Message() << disk << ": nobody's " << what);
            const SaveResult saved = As(Nobody, act);
            EXPECT_FALSE(saved.ok);
            EXPECT_TRUE(saved.error.contains(QDir::toNativeSeparators(paths[0])) &&
                        saved.error.contains(QStringLiteral("粘滞位")) &&
                        saved.error.contains(QStringLiteral("未写入任何文件")))
                << saved.error.toStdString();
            EXPECT_EQ(Entries(f + "shared"), QStringList{"m0"});
            EXPECT_EQ(version(paths), 0);
        }
        // Her set with its record in her own folder, so that its pointer
        // lies in the shared one, where nobody has put a file of his at the
        // pointer's name: her save writes nothing and names that file and him.
        SCOPED_TRACE(testing::Message() << disk << ": nobody's file at her set's pointer");
        const QStringList mine{paths[1], paths[0], paths[2]};
        const QString pointer = SetRecordPointerName(paths[0]);
        ASSERT_TRUE(As(Nobody, [&] { return WriteAll(pointer, QByteArray()); }));
        const SaveResult saved = As(Third, [&] { return save(mine, "new"); });
        EXPECT_FALSE(saved.ok);
        EXPECT_TRUE(saved.error.contains(QDir::toNativeSeparators(pointer)) && saved.error.contains("nobody"))
            << saved.error.toStdString();
        EXPECT_EQ(version(paths), 0);
        EXPECT_EQ(left(f).count(".~"), 1) << left(f).toStdString();
        ASSERT_TRUE(QFile::remove(pointer));
        EXPECT_TRUE(As(Third, [&] { return save(mine, "new"); }).ok);
        EXPECT_EQ(version(paths), 1);
        EXPECT_FALSE(left(f).contains(".~")) << left(f).toStdString();
    };
    OnTheDiskAndATmpfs(table);
    EXPECT_EQ(run, 2 * 3);
}

// A sticky folder of root's that every user may write, the third user's
// pair p.idx/p.grp and files q.dat and zz there, and one entry at a name of
// what a save leaves, made by nobody, by the third user or by root with
// nothing else of a save: a pointer beside zz (empty, text or a folder), or
// beside p.grp a temporary of a set away from its record, a folder set's
// temporary or second name, or an empty pointer. An entry that no record
// ties to a set keeps from writing only the saves of the file whose name it
// carries; each of those, by the third user and by root, writes nothing
// and names the entry, its owner where another's, and who must remove it.
// So does a record that names p.grp, copied there by its owner from a
// killed save of his in a folder of his own, but for the removal (it may be
// his save's). Once root has removed the entry, each of them saves.
TEST(SafeWriteOwners, AnEntryNoSetAccountsForRefusesOnlyTheFileItNamesAndSaysWhoseItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    enum class What { Empty, Text, Folder, Record };
    struct Stray {
        const char *name;
        What what;
        const char *file; // the file whose name it carries
    };
    const Stray strays[] = {
        {"zz.~commit-at", What::Empty, "zz"},       {"zz.~commit-at", What::Text, "zz"},
        {"zz.~commit-at", What::Folder, "zz"},      {"p.grp.~new-at", What::Empty, "p.grp"},
        {"p.grp.~newset", What::Empty, "p.grp"},    {"p.grp.~oldset", What::Empty, "p.grp"},
        {"p.grp.~commit-at", What::Empty, "p.grp"}, {"p.grp.~commit-all", What::Record, "p.grp"},
    };
    struct Save {
        const char *what;
        QStringList files;
        std::function<SaveResult(const QString &f)> save;
    };
    const Save saves[] = {
        {"q.dat alone", {"q.dat"}, [](const QString &f) { return SafeWriteFile(f + "q.dat", "new"); }},
        {"p.grp alone", {"p.grp"}, [](const QString &f) { return SafeWriteFile(f + "p.grp", "new"); }},
        {"zz alone", {"zz"}, [](const QString &f) { return SafeWriteFile(f + "zz", "new"); }},
        {"the pair",
         {"p.idx", "p.grp"},
         [](const QString &f) { return SafeWritePair(f + "p.idx", "new", f + "p.grp", "new"); }},
        {"q.dat and p.grp as a set",
         {"q.dat", "p.grp"},
         [](const QString &f) {
             return SafeWriteFiles({{f + "q.dat", "new"}, {f + "p.grp", "new"}});
         }},
    };
    const std::pair<const User *, const char *> owners[] = {
        {&Nobody, "nobody"}, {&Third, nullptr}, {&Root, nullptr}};
    int rows = 0, refused = 0;
    const auto table = [&](const QString &top, const char *disk) {
        for (const Stray &stray : strays) {
            for (const auto &[owner, ownerName] : owners) {
                for (const User *saver : {&Third, &Root}) {
                    for (const Save &save : saves) {
                        SCOPED_TRACE(testing::Message()
                                     << disk << ": " << stray.name << " " << int(stray.what) << " of uid "
                                     << owner->uid << ", " << save.what << " by uid " << saver->uid);
                        ++rows;
                        const QString f = top + QString::number(rows) + '/';
                        QStringList paths, removed;
                        const Kind files{"files", {"p.idx", "p.grp", "q.dat", "zz"}, {}, nullptr, nullptr, {},
                                         nullptr};
                        MakeFolder(f, Root, 01777, files, Third, "old", paths, removed);
                        const QString at = f + stray.name;
                        QByteArray bytes = stray.what == What::Text ? "text\n" : "";
                        if (stray.what == What::Record) {
                            const QString his = top + QString::number(rows) + ".his/";
                            ASSERT_TRUE(QDir().mkpath(his));
                            ASSERT_EQ(::chown(QFile::encodeName(his).constData(), owner->uid, owner->gid), 0);
                            SafeFilesHook = [](SafeFilesStep s, size_t) { return s != SafeFilesStep::Committed; };
                            EXPECT_FALSE(As(*owner, [&] {
                                             return SafeWriteFiles({{his + "p.grp", "his"}, {his + "w", "his"}});
                                         }).ok);
                            Disarm();
                            bytes = ReadAll(FilesCommitRecordName(his + "p.grp"));
                        }
                        ASSERT_TRUE(As(*owner, [&] {
                            return stray.what == What::Folder ? ::mkdir(QFile::encodeName(at).constData(), 0755) == 0
                                                              : WriteAll(at, bytes);
                        }));
                        const QStringList before = Entries(f);
                        const SaveResult saved = As(*saver, [&] { return save.save(f); });
                        const bool named = save.files.contains(QLatin1String(stray.file));
                        if (!named) {
                            EXPECT_TRUE(saved.ok) << saved.error.toStdString();
                            continue;
                        }
                        ++refused;
                        EXPECT_FALSE(saved.ok);
                        const QString shown = QDir::toNativeSeparators(at);
                        const bool another = owner->uid != saver->uid;
                        const bool removal = stray.what != What::Record; // else its own set's open
                        EXPECT_TRUE(saved.error.contains(shown) &&
                                    saved.error.contains(QStringLiteral("未做任何处理")) &&
                                    (!another || saved.error.contains(QStringLiteral("它属于用户"))) &&
                                    (!ownerName || saved.error.contains(ownerName)) &&
                                    (removal ? saved.error.contains(QStringLiteral("删除")) &&
                                                   (!another || saved.error.contains("root"))
                                             : saved.error.contains(QStringLiteral("另一组文件"))))
                            << saved.error.toStdString();
                        EXPECT_EQ(Entries(f), before);
                        for (const QString &p : paths)
                            EXPECT_EQ(ReadAll(p), "old " + QFileInfo(p).fileName().toUtf8());
                        ASSERT_TRUE(stray.what == What::Folder ? QDir().rmdir(at) : QFile::remove(at));
                        const SaveResult again = As(*saver, [&] { return save.save(f); });
                        EXPECT_TRUE(again.ok) << again.error.toStdString();
                    }
                }
            }
        }
    };
    // On a tmpfs, where the saves' syncs cost nothing.
    QTemporaryDir small;
    ASSERT_EQ(::chmod(QFile::encodeName(small.path()).constData(), 0755), 0);
    const QString top = QFileInfo(small.path()).canonicalFilePath() + '/';
    ASSERT_TRUE(RunOnSmallDisk(top, "size=8m,mode=0755", [&] { table(top, "tmpfs"); }));
    EXPECT_EQ(rows, 8 * 3 * 2 * 5);
    EXPECT_EQ(refused, 3 * 3 * 2 * 1 + 5 * 3 * 2 * 3); // zz's saves, p.grp's
}

// A sticky folder of root's that every user may write, the third user's
// files p.idx, p.grp and q.dat there (and, for a set across two folders, w
// in a folder of his own), and another user's entry at a name that the
// third user's save gives what it leaves itself: its temporary, its second
// name, its pointer, or the names the writer before this one gave them. Its
// save takes the entry for what a killed save of its own left, but cannot
// remove it: it writes nothing and names the entry, its owner, and that he
// or root must remove it. Once root has removed it, the save writes.
TEST(SafeWriteOwners, AnotherUsersEntryAtASavesOwnNameIsNamedWithWhoMustRemoveIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    using SaveFn = std::function<SaveResult(const QString &f, const QString &his)>;
    const SaveFn single = [](const QString &f, const QString &) { return SafeWriteFile(f + "q.dat", "new"); };
    const SaveFn pair = [](const QString &f, const QString &) {
        return SafeWritePair(f + "p.idx", "new", f + "p.grp", "new");
    };
    const SaveFn set = [](const QString &f, const QString &) {
        return SafeWriteFiles({{f + "p.idx", "new"}, {f + "p.grp", "new"}});
    };
    const SaveFn across = [](const QString &f, const QString &his) {
        return SafeWriteFiles({{his + "w", "new"}, {f + "p.grp", "new"}});
    };
    const SaveFn folder = [](const QString &f, const QString &) {
        return SafeWriteFolderSet(f + "p.idx", {{f + "p.idx", "new"}, {f + "p.grp", "new"}}, {});
    };
    const struct {
        const char *what;
        const char *entry;
        const SaveFn &save;
    } rows[] = {
        {"a single file", "q.dat.~save", single},
        {"a pair", "p.idx.~new", pair},
        {"a pair", "p.idx.~old", pair},
        {"a pair", "p.grp.~new", pair},
        {"a set in one folder", "p.grp.~new", set},
        {"a set in one folder", "p.grp.~old", set},
        {"a set across two folders", "p.grp.~new-at", across},
        {"a set across two folders", "p.grp.~old-at", across},
        {"a set across two folders", "p.grp.~commit-at", across},
        {"a set across two folders", "p.grp.~new", across},
        {"a folder set", "p.grp.~newset", folder},
        {"a folder set", "p.grp.~oldset", folder},
    };
    const auto table = [&](const QString &top) {
        int n = 0;
        for (const auto &row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << ", " << row.entry);
            const QString f = top + QString::number(n) + '/', his = top + QString::number(n) + ".his/";
            ++n;
            QStringList paths, removed, hisPaths;
            const Kind files{"files", {"p.idx", "p.grp", "q.dat"}, {}, nullptr, nullptr, {}, nullptr};
            MakeFolder(f, Root, 01777, files, Third, "old", paths, removed);
            const Kind w{"w", {"w"}, {}, nullptr, nullptr, {}, nullptr};
            MakeFolder(his, Third, 0755, w, Third, "old", hisPaths, removed);
            const QString at = f + row.entry;
            ASSERT_TRUE(As(Nobody, [&] { return WriteAll(at, ""); }));
            const QStringList before = Entries(f);
            const SaveResult saved = As(Third, [&] { return row.save(f, his); });
            EXPECT_FALSE(saved.ok);
            EXPECT_TRUE(saved.error.contains(QDir::toNativeSeparators(at)) &&
                        saved.error.contains(QStringLiteral("它属于用户 nobody")) &&
                        saved.error.contains(QStringLiteral("须由用户 nobody 或 root 删除它")))
                << saved.error.toStdString();
            EXPECT_EQ(Entries(f), before);
            for (const QString &p : paths + hisPaths)
                EXPECT_EQ(ReadAll(p), "old " + QFileInfo(p).fileName().toUtf8());
            ASSERT_TRUE(QFile::remove(at));
            const SaveResult again = As(Third, [&] { return row.save(f, his); });
            EXPECT_TRUE(again.ok) << again.error.toStdString();
        }
    };
    // On a tmpfs, where the saves' syncs cost nothing.
    QTemporaryDir small;
    ASSERT_EQ(::chmod(QFile::encodeName(small.path()).constData(), 0755), 0);
    const QString top = QFileInfo(small.path()).canonicalFilePath() + '/';
    ASSERT_TRUE(RunOnSmallDisk(top, "size=8m,mode=0755", [&] { table(top); }));
}

} // namespace
