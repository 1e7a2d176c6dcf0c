// What anyone who may write a game folder can put where the program reads and
// saves: a FIFO, or a link to a device, at a data file's name, and a FIFO at
// a lock file's name. For every kind of set, the open and the save of it
// return at once, fail saying what stands there, and change nothing, and so
// does each reader of one file (the ini read again before a write, the
// association store, a PNG for a container, the head portraits, a palette,
// a PNG of the batch, a picture or GIF of the import window, a workbook, a
// file's digest); a device
// a link leads to stays a device. And the save of a folder set whose index is
// a link into another folder stays in the folder named and writes nothing in
// the other. Each row on the machine's disk and on a tmpfs.
#include "shell/pairsave_versions.h"

#include "core/rdb.h"
#include "core/wfile.h"
#include "core/xlsxread.h"
#include "fixtures/pictures_fixture.h"
#include "head/rdata.h"
#include "pictures/headportraits.h"
#include "pictures/imzcommands.h"
#include "pictures/palette.h"
#include "pictures/picimport.h"
#include "pictures/picfile.h"
#include "pictures/pngbatch.h"
#include "platform/ini.h"
#include "platform/registrystore.h"
#include "platform/safewritefiles.h"
#include "records/rxlsx.h"
#include "test_files.h"
#include "test_tmpfs.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// Keeps a regression from hanging the test program: while a row runs, the
// writing end of the FIFO it made is opened now and then (from 1.5 s on,
// past the time a row may take), which lets go of an open or a read that
// waits for a writer, so that the row fails by its time; and a row that runs for half a minute, or a reader that
// grows the program by a gigabyte (a device read without end), ends the
// program naming the row.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              const long start = Resident();
              while (!done_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  const std::lock_guard<std::mutex> guard(mutex_);
                  if (row_.empty())
                      continue;
                  const auto ran = std::chrono::steady_clock::now() - since_;
                  if (ran > std::chrono::seconds(30) || Resident() - start > (long(1) << 30)) {
                      std::fprintf(stderr, "row hung or read without end: %s\n", row_.c_str());
                      std::abort();
                  }
                  if (!fifo_.isEmpty() && ran > std::chrono::milliseconds(1500)) {
                      const int fd = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK);
                      if (fd >= 0)
                          ::close(fd);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }
    void row(const std::string &name, const QString &fifo = QString())
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        row_ = name;
        fifo_ = QFile::encodeName(fifo);
        since_ = std::chrono::steady_clock::now();
    }
    void done() { row(std::string()); }

  private:
    // Bytes of this program in memory.
    static long Resident()
    {
        long pages = 0, resident = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(f);
        }
        return resident * ::sysconf(_SC_PAGESIZE);
    }

    std::mutex mutex_;
    std::string row_;
    QByteArray fifo_;
    std::chrono::steady_clock::time_point since_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Every entry under folder, by its path there, with what it is: a file's
// bytes, a link's target, a FIFO, a device.
std::map<QString, QByteArray> Snapshot(const QString &folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QByteArray &what = out[path.mid(folder.size())];
        if (S_ISLNK(st.st_mode))
            what = "link " + QFile::encodeName(QFile::symLinkTarget(path));
        else if (S_ISFIFO(st.st_mode))
            what = "fifo";
        else if (S_ISCHR(st.st_mode))
            what = "device";
        else if (S_ISREG(st.st_mode))
            what = FileBytes(path);
        else
            what = "folder";
    }
    return out;
}

// One kind of set: its files by their names in the folder, its save (of new
// content), and its open (the reader's message; empty when it read).
struct Kind {
    const char *what;
    QStringList files;
    std::function<SaveResult(const QString &folder)> save;
    std::function<QString(const QString &folder)> open;
};

QString Reason(const ReadResult &r)
{
    if (r.ok)
        return QString();
    QString said = r.message;
    for (const auto &p : r.problems)
        said += QLatin1Char(' ') + p.reason;
    return said.isEmpty() ? QStringLiteral("?") : said;
}

QString Said(bool ok, const QString &error)
{
    return ok ? QString() : error.isEmpty() ? QStringLiteral("?") : error;
}

// A battle-data layout of one 2-byte member, and the SQLite form's names.
void UseRecordLayouts(const QString &folder)
{
    UsePairSaveLayout();
    RTypeNames = {QStringLiteral("t")};
    RNameColumns = {QString()};
    RTypeRefs = {QString()};
    RLineCounts.assign(1, 0);
    BaseDir = folder;
    IniFileName = QStringLiteral("Tarnix.ini");
    QFile ini(BaseDir + IniFileName);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[W_Modify]\r\ntypedataitem=1\r\ndata(0)=1 1 2 0 0 -1 a n 0 0 0\r\n");
    ini.close();
    ASSERT_TRUE(ReadWini().ok);
}

const std::vector<Kind> &Kinds()
{
    static const std::vector<Kind> kinds = {
        {"R slot",
         {"r.idx", "r.grp"},
         [](const QString &f) { return SaveVersionOf(SaveKind::RPair, f, 1); },
         [](const QString &f) {
             TRFile slot;
             return Reason(ReadRFile(RPairIdx(f), RPairGrp(f), slot));
         }},
        {"SQLite slot",
         {"r.db"},
         [](const QString &f) {
             TRFile slot;
             ReadRFileBytes(MakePairSaveVersion(1).rIdx, MakePairSaveVersion(1).rGrp, slot);
             return WriteRFile(QString(), f + "r.db", slot);
         },
         [](const QString &f) {
             TRFile slot;
             return Reason(ReadRFile(QString(), f + "r.db", slot));
         }},
        {"battle maps",
         {"war.idx", "war.grp"},
         [](const QString &f) { return SaveVersionOf(SaveKind::WarMaps, f, 1); },
         [](const QString &f) {
             Tmapstruct maps;
             QString error;
             return Said(ReadWarMaps(WarIdx(f), WarGrp(f), maps, &error) == 1, error);
         }},
        {"picture archive",
         {"p.idx", "p.grp"},
         [](const QString &f) { return SaveVersionOf(SaveKind::Archive, f, 1); },
         [](const QString &f) { return ReadGrpArchive(ArchiveIdx(f), ArchiveGrp(f)).error; }},
        {"main map",
         {"earth.002", "surface.002", "building.002", "buildx.002", "buildy.002"},
         [](const QString &f) { return SaveVersionOf(SaveKind::MainMap, f, 1); },
         [](const QString &f) {
             Tmapstruct map;
             QString error;
             return Said(ReadMainMapLayers(MainMapLayerPaths(f), map, &error) == 1, error);
         }},
        {"scene slot",
         {"s0.idx", "s0.grp", "d0.idx", "d0.grp"},
         [](const QString &f) { return SaveVersionOf(SaveKind::SceneSlot, f, 1); },
         [](const QString &f) {
             TDfile events;
             Tmapstruct maps;
             QString error;
             return Said(ReadSceneSlot(SceneSlotIn(f), events, maps, &error) == 1, error);
         }},
        {"event and dialogue pairs",
         {"kdef.idx", "kdef.grp", "talk.idx", "talk.grp"},
         [](const QString &f) { return SaveVersionOf(SaveKind::EventSet, f, 1); },
         [](const QString &f) {
             std::vector<TEventData> events;
             std::vector<TTalkStr> talks;
             QString error;
             if (!readkdef(f + "kdef.idx", f + "kdef.grp", events, error))
                 return Said(false, error);
             return Said(ReadTalkPair(f + "talk.idx", f + "talk.grp", talks, &error) == TalkReadStatus::Ok,
                         error);
         }},
        {"IMZ file",
         {"c.imz"},
         [](const QString &f) { return SaveVersionOf(SaveKind::ImzFile, f, 1); },
         [](const QString &f) {
             Timz imz;
             return ReadImzSingleFile(ImzFilePath(f), imz).error;
         }},
        {"IMZ folder",
         {"imz/index.ka", "imz/2.png", "imz/1_1.png"},
         [](const QString &f) { return SaveVersionOf(SaveKind::ImzFolder, f, 1); },
         [](const QString &f) {
             Timz imz;
             return ReadImzFolder(ImzFolderPath(f), ImzTestIndex, true, imz).error;
         }},
        {".pic file",
         {"a.pic"},
         [](const QString &f) {
             TPicdata e;
             e.data = "picture";
             return WritePicFile(f + "a.pic", {e, e});
         },
         [](const QString &f) { return ReadPicFile(f + "a.pic").error; }},
        {"battle data",
         {"war.sta"},
         [](const QString &f) {
             TWfile battles;
             ReadWFileBytes(QByteArray(20, 'b'), battles);
             return WriteWFile(f + "war.sta", battles);
         },
         [](const QString &f) {
             TWfile battles;
             return Reason(ReadWFile(f + "war.sta", battles));
         }},
    };
    return kinds;
}

// A reader of one file (which the program only reads, or reads before it
// writes): how its file is made, and what the reader says of it (empty when
// it read it).
struct Reader {
    const char *what;
    QString file;
    std::function<bool(const QString &path)> make;
    std::function<QString(const QString &path)> read;
};

bool Made(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const std::vector<Reader> &Readers()
{
    static const std::vector<Reader> readers = {
        {"Tarnix.ini read again before a write", "t.ini",
         [](const QString &p) { return Made(p, "[a]\r\nb=1\r\n"); },
         [](const QString &p) {
             TIniFile ini(p);
             return ini.WriteString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("1"))
                        ? QString()
                        : ini.LastError();
         }},
        {"the association store", "registry.json",
         [](const QString &p) {
             TRegistryStore store(p);
             store.SetRootKey(TRootKey::HKEY_CURRENT_USER);
             return store.CreateKey(QStringLiteral("Software\\Tarnix"));
         },
         [](const QString &p) { return TRegistryStore(p).LastError(); }},
        {"a PNG for a picture of a container", "p.png",
         [](const QString &p) { return Made(p, picfix::SolidPng(1, 1, 0xFF0000FFu)); },
         [](const QString &p) {
             QByteArray bytes;
             QString error;
             return ReadImzPngFile(p, bytes, error) ? QString() : error;
         }},
        {"the head portraits", "head.pic",
         [](const QString &p) {
             return Made(p, picfix::MakeHeadPortraitArchive({picfix::SolidPng(1, 1, 0xFFu)}));
         },
         [](const QString &p) {
             QString why;
             HeadPortraitCount(p, &why);
             return why;
         }},
        {"a palette", "a.col", [](const QString &p) { return Made(p, picfix::FixtureColBytes()); },
         [](const QString &p) {
             TPalette palette;
             QString why;
             ReadColFile(p, palette.r.data(), palette.g.data(), palette.b.data(), 256, &why);
             return why;
         }},
        {"a PNG of the batch, kept as it is", "kept.png",
         [](const QString &p) { return Made(p, picfix::SolidPng(1, 1, 0xFF0000FFu)); },
         [](const QString &p) {
             TPngImportEntry entry;
             entry.fileName = p;
             entry.keep = true;
             QByteArray item;
             QString error;
             return EncodePngImportEntry(entry, picfix::FixturePalette().planes(), item, error) ? QString()
                                                                                                : error;
         }},
        {"a picture for the import window", "i.png",
         [](const QString &p) { return Made(p, picfix::SolidPng(1, 1, 0xFF0000FFu)); },
         [](const QString &p) { return LoadImportPicture(p, 0).error; }},
        {"a GIF for the import window", "i.gif",
         [](const QString &p) { return Made(p, picfix::MakeGif(1, 1, std::vector<std::vector<uint8_t>>{{0}}, {0xFF000000u, 0xFFFFFFFFu})); },
         [](const QString &p) { return LoadImportPicture(p, 0).error; }},
        {"a workbook", "r.xlsx",
         [](const QString &p) {
             TRFile slot;
             ReadRFileBytes(MakePairSaveVersion(1).rIdx, MakePairSaveVersion(1).rGrp, slot);
             return ExportRXlsx(p, slot).ok;
         },
         [](const QString &p) {
             QString error;
             return TXlsxReader().open(p, error) ? QString() : error;
         }},
        {"a file's digest", "program", [](const QString &p) { return Made(p, "program"); },
         [](const QString &p) {
             try {
                 FileMd5Hex(p);
                 return QString();
             } catch (const std::runtime_error &e) {
                 return QString::fromStdString(e.what());
             }
         }},
    };
    return readers;
}

// What stands at the name in a row.
enum class Odd { Fifo, DeviceLink, LockFifo };

struct RowFigures {
    int rows = 0;
    qint64 slowest = 0; // ms, of an open or a save
};

// Every row of every kind in root (which ends with '/'): for each data file a
// FIFO and a link to a zero device at its name, and a FIFO at the first
// file's lock name; each opened and saved. The device node lies in root/dev.
void RunRows(const QString &root, RowFigures &figures)
{
    Watchdog watchdog;
    ASSERT_TRUE(QDir().mkpath(root + "dev") && QDir().mkpath(root + "kept"));
    const QString device = root + "dev/zero";
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 5)), 0);
    UseRecordLayouts(root + "kept/");
    InstallRdbHandlers();
    for (const Kind &kind : Kinds()) {
        const QString folder = root + "set/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const SaveResult made = kind.save(folder);
        ASSERT_TRUE(made.ok) << kind.what << ": " << made.error.toStdString();
        ASSERT_EQ(kind.open(folder), QString()) << kind.what;
        std::vector<std::pair<QString, Odd>> rows;
        for (const QString &name : kind.files)
            for (const Odd odd : {Odd::Fifo, Odd::DeviceLink})
                rows.emplace_back(name, odd);
        rows.emplace_back(SafeLockName(kind.files.front()), Odd::LockFifo);
        for (const auto &[name, odd] : rows) {
            const std::string row = std::string(kind.what) + ", " + name.toStdString() +
                                    (odd == Odd::DeviceLink ? " a link to a device" : " a FIFO");
            SCOPED_TRACE(row);
            const QString at = folder + name, aside = root + "kept/" + QFileInfo(name).fileName();
            if (odd != Odd::LockFifo) {
                ASSERT_TRUE(QFile::rename(at, aside));
            }
            if (odd == Odd::DeviceLink)
                ASSERT_TRUE(QFile::link(device, at));
            else
                ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
            const auto before = Snapshot(root + "set"), devices = Snapshot(root + "dev");
            const QString word = odd == Odd::DeviceLink ? QStringLiteral("设备") : QStringLiteral("命名管道");
            watchdog.row(row, odd == Odd::DeviceLink ? QString() : at);
            for (const bool save : {false, true}) {
                QElapsedTimer took;
                took.start();
                QString said;
                if (save) {
                    const SaveResult saved = kind.save(folder);
                    said = Said(saved.ok, saved.error);
                } else {
                    said = kind.open(folder);
                }
                figures.slowest = std::max(figures.slowest, took.elapsed());
                EXPECT_LT(took.elapsed(), 1000) << (save ? "save" : "open");
                EXPECT_TRUE(said.contains(word)) << (save ? "save: " : "open: ") << said.toStdString();
            }
            watchdog.done();
            EXPECT_EQ(Snapshot(root + "set"), before);
            EXPECT_EQ(Snapshot(root + "dev"), devices); // the node a device still, nothing made beside it
            ASSERT_TRUE(QFile::remove(at));
            if (odd != Odd::LockFifo) {
                ASSERT_TRUE(QFile::rename(aside, at));
            }
            ++figures.rows;
        }
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    // Each reader of one file: a FIFO or a link to a device at its name.
    const QString folder = root + "read/";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Reader &reader : Readers()) {
        const QString at = folder + reader.file;
        ASSERT_TRUE(reader.make(at)) << reader.what;
        ASSERT_EQ(reader.read(at), QString()) << reader.what;
        ASSERT_TRUE(QFile::remove(at));
        for (const Odd odd : {Odd::Fifo, Odd::DeviceLink}) {
            const std::string row =
                std::string(reader.what) + (odd == Odd::DeviceLink ? ", a link to a device" : ", a FIFO");
            SCOPED_TRACE(row);
            if (odd == Odd::DeviceLink)
                ASSERT_TRUE(QFile::link(device, at));
            else
                ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
            const auto before = Snapshot(folder), devices = Snapshot(root + "dev");
            watchdog.row(row, odd == Odd::DeviceLink ? QString() : at);
            QElapsedTimer took;
            took.start();
            const QString said = reader.read(at);
            figures.slowest = std::max(figures.slowest, took.elapsed());
            watchdog.done();
            EXPECT_LT(took.elapsed(), 1000);
            EXPECT_TRUE(
                said.contains(odd == Odd::DeviceLink ? QStringLiteral("设备") : QStringLiteral("命名管道")) &&
                said.contains(at))
                << said.toStdString();
            EXPECT_EQ(Snapshot(folder), before);
            EXPECT_EQ(Snapshot(root + "dev"), devices);
            ASSERT_TRUE(QFile::remove(at));
            ++figures.rows;
        }
    }
}

class OddFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
    }
    void TearDown() override
    {
        SetRdbHandlers(nullptr, nullptr);
        ResetRDefinitions();
        ResetGlobals();
    }
};

TEST_F(OddFiles, WhatIsNoFileAtADataOrLockNameFailsEveryOpenAndSaveAtOnceAndSaysSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a device node needs root";
    QTemporaryDir disk;
    RowFigures onDisk, onTmpfs;
    RunRows(disk.path() + '/', onDisk);
    QTemporaryDir mount;
    const bool tmpfs = RunOnSmallDisk(mount.path(), "size=64m", [&] { RunRows(mount.path() + '/', onTmpfs); });
    std::printf("rows: %d on the disk, %d on a tmpfs; slowest open or save %lld ms, %lld ms\n", onDisk.rows,
                onTmpfs.rows, static_cast<long long>(onDisk.slowest), static_cast<long long>(onTmpfs.slowest));
    if (!tmpfs)
        GTEST_SKIP() << "no tmpfs to be had here";
}

// Which version of MakeImzVersion the IMZ folder holds whole; -1 for none.
int ImzFolderVersion(const QString &folder)
{
    Timz imz;
    return ReadImzFolder(folder, ImzTestIndex, true, imz) ? ImzVersionRead(imz) : -1;
}

int stopAt = -1, steps = 0;

// An IMZ folder whose index is a link to the index of another IMZ folder: its
// save, whole or killed at any step and then opened, writes nothing in the
// other folder and leaves its own folder wholly old or wholly new, its index
// a file of its own, and nothing of the save beside it.
void RunIndexLinkRows(const QString &root)
{
    const QString named = root + "F", other = root + "O";
    for (int stop = -1, all = 100; stop < all; ++stop) {
        SCOPED_TRACE(testing::Message() << "stopped at step " << stop);
        ASSERT_TRUE(WriteImzFolder(other, MakeImzVersion(0), ImzTestIndex).ok);
        ASSERT_TRUE(WriteImzFolder(named, MakeImzVersion(0), ImzTestIndex).ok);
        ASSERT_TRUE(QFile::remove(named + "/index.ka"));
        ASSERT_TRUE(QFile::link("../O/index.ka", named + "/index.ka"));
        const auto before = Snapshot(other);
        stopAt = stop;
        steps = 0;
        SafeFolderHook = [](SafeFolderStep, size_t) { return steps++ != stopAt; };
        const SaveResult saved = WriteImzFolder(named, MakeImzVersion(1), ImzTestIndex);
        SafeFolderHook = nullptr;
        if (stop < 0)
            all = steps; // the steps of a whole save: plan, temporaries, record, each rename, removals
        EXPECT_EQ(saved.ok, stop < 0) << saved.error.toStdString();
        const int version = ImzFolderVersion(named);
        EXPECT_EQ(version, stop < 0 || stop >= 2 ? 1 : 0); // from the record on, the new set
        EXPECT_EQ(Snapshot(other), before);
        EXPECT_TRUE(version == 0 || !QFileInfo(named + "/index.ka").isSymLink());
        for (const auto &[name, what] : Snapshot(named))
            EXPECT_FALSE(name.contains(".~")) << name.toStdString();
        ASSERT_TRUE(QDir(named).removeRecursively() && QDir(other).removeRecursively());
    }
}

TEST_F(OddFiles, AFolderSetWhoseIndexIsALinkIntoAnotherFolderIsSavedInTheFolderNamed)
{
    QTemporaryDir disk;
    RunIndexLinkRows(disk.path() + '/');
    QTemporaryDir mount;
    if (!RunOnSmallDisk(mount.path(), "size=16m", [&] { RunIndexLinkRows(mount.path() + '/'); }))
        GTEST_SKIP() << "no tmpfs to be had here";
}

} // namespace
