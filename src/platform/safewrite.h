// The one way game and user files are written: a temporary beside the target,
// renamed over it only when every byte is written. A pair (index and data) is
// all or nothing even across a kill or a power loss: both temporaries are
// written and synced, then a small commit record beside the index is synced,
// then both are renamed, then the record is removed. The next open or save of
// the pair (RecoverPair) finishes a save that passed its commit record and
// rolls back one that did not, so no reader ever sees an index of one save
// beside a data file of another, and nothing the save made is left behind.
// Every committed file is announced (platform/filechanges.h), so that windows
// holding it read it again.
//
// Two programs on one folder: every save holds, from its first temporary to
// its last clean-up, an advisory lock on a lock file beside each file it
// writes (SafeLockName); the kernel drops it when the process dies. A lock
// file is made so that every user who may write the folder can open it,
// whatever the umask of its maker. Recovery touches temporaries, second
// names and records only while it holds the locks of the files, never
// without them, so a reader never removes what a running save made: it
// waits for that save to end (at most SafeWriteLockWaitMs, then it says so)
// and settles or reads after it. A lock file this user may not open counts
// as busy: a save fails after the wait, and a reader goes on after it only
// when nothing a save made stands beside the files, else it says why. Only
// where no lock file can be made at all (a read-only folder, no such folder,
// a file system without locks) does a save or a reader go on without the
// lock, and there too nothing is removed or renamed: a reader waits as for a
// busy lock until nothing a save made is left, else it says why. The holder
// removes the lock file before it lets go, so none stays beside the files;
// one left by a kill goes with the next open or save. What anyone who may
// write the folder can put at a file's or a lock file's name holds neither a
// save nor a reader: a lock file is opened without waiting and only when it
// is a regular file, a save replaces only a regular file (or makes a new
// one), and a FIFO, a socket or a device there (or a link to one) fails the
// save or the reading at once, saying what stands there
// (platform/fileread.h opens the data files the same way).
#pragma once

#include "platform/filestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class QIODevice;

struct SaveResult {
    SaveResult() = default;
    SaveResult(bool succeeded, QString why) : ok(succeeded), error(std::move(why)) {}
    bool ok = false;
    QString error; // what failed, for the window's message
    // Not empty: the save's files (as the expectation in force named them)
    // that were no longer as read once the save held their locks; nothing was
    // written (SafeExpectedFiles).
    QStringList changed;
    explicit operator bool() const { return ok; }
};

// ---- Saves over files as they were read ----
// A window replaces a file it read only as it read it, unless its user agreed
// to overwrite what another program saved since. The window puts the stamps
// it read in force on the thread that saves (SafeExpectedScope); every save of
// the safe writer on that thread then compares, once it holds the locks of its
// files and has settled what a killed save left, each of its files that has an
// expected stamp with the file as it is. When one differs it writes nothing
// and fails with `changed` naming those files; once a scope has met a change,
// every later save in it fails the same way at once, so that a command of
// several saves stops at the first. A file a save of the scope wrote is then
// expected as that save left it, so that a second save of it (a retry, a
// command that writes it twice) is not taken for another program's.
class SafeExpectedFiles {
  public:
    // The file at path may be replaced only while it is as stamped (a stamp of
    // no file: only while there is none).
    void Expect(const QString &path, const TFileStamp &stamp);
    // What the scope's saves found changed: each file as Expect named it, and
    // its stamp then. Empty while every expectation held.
    struct TFound {
        QString path;
        TFileStamp stamp;
    };
    const std::vector<TFound> &Found() const { return found_; }
    // Each file expected or written by the scope's saves, by its held name
    // (HeldFileName), with its stamp as expected: as read, or as the scope's
    // last save of it left it, taken of what that save wrote while it still
    // held the lock (not of the file at the name afterwards).
    TFileStamps Stamps() const;
    // The files found changed are expected as found (the user agreed to
    // overwrite what is there now), and the next save of the scope goes on.
    void AcceptFound();

  private:
    friend struct SafeExpectAccess;
    struct TEntry {
        QString path;
        TFileStamp stamp;
    };
    std::map<QString, TEntry> byTarget_; // by the file a save through the path replaces
    std::vector<TFound> found_;
};

// Puts an expectation in force on this thread for its lifetime (nullptr: none);
// the one in force before comes back afterwards.
class SafeExpectedScope {
  public:
    explicit SafeExpectedScope(SafeExpectedFiles *files);
    ~SafeExpectedScope();
    SafeExpectedScope(const SafeExpectedScope &) = delete;
    SafeExpectedScope &operator=(const SafeExpectedScope &) = delete;
    // The expectation in force on this thread, to hand to a worker that saves.
    static SafeExpectedFiles *Current();

  private:
    SafeExpectedFiles *outer_;
};

// A single file: its bytes go to the temporary SafeTemporaryName beside it,
// synced, then renamed over it. The file keeps its mode; a new file gets the
// usual mode of new files (0666 less the umask). A temporary left by a kill is
// removed by the next save of the file, or the next open through RecoverFile.
SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes);
SaveResult SafeWritePair(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                         const QByteArray &grpBytes);

// Where a streamed pair save's data file goes: put() appends bytes through a
// buffer of a fixed size, so that a data file of any size is never built
// whole in memory, and the bytes go on to the disk while later ones are
// still coming, so that a large file costs the same per byte as a small one. After the first failure nothing more is written and every
// put() returns false.
class PairDataSink {
public:
    bool put(QByteArrayView bytes);
    bool ok() const { return error_ == 0; }

private:
    friend struct PairSinkAccess;
    explicit PairDataSink(int fd);
    bool flush();
    bool writeOut(const char *bytes, qsizetype n);
    void writeBehind();
    int fd_;
    int error_ = 0;
    qsizetype used_ = 0;
    qint64 written_ = 0, started_ = 0, waited_ = 0; // file offsets
    QByteArray buffer_;
};

// The same all-or-nothing pair save, the data file written by writeData piece
// by piece. writeData returns false to give the save up (the old pair stays
// as it was; error, when set, says why); a failed put() gives it up too.
using PairDataWriter = std::function<bool(PairDataSink &sink, QString &error)>;
SaveResult SafeWritePairStreamed(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                                 const PairDataWriter &writeData);

// Every reader of a pair calls this before it reads: an earlier save of the
// pair that was interrupted is finished (it had passed its commit record) or
// rolled back (it had not), and its temporaries, backup and record are
// removed, wherever the pair was moved or copied since (safewritefiles.h,
// RecoverFiles). What a killed save of a set holding the pair's files left
// (a set's record beside either file, or in their folder naming one of
// them, or one that the pointer there of a set across folders leads to) is
// that set's to settle: it is kept, and the recovery of the pair alone, and
// a save of it, change nothing and say why. Costs a few file look-ups when
// nothing was interrupted. False with a message when an interrupted save cannot be
// settled (the folder refuses the renames, or its record cannot be read or
// settled where it stands); the pair may then be mixed and must not be
// read. An empty name names no pair: nothing to do.
SaveResult RecoverPair(const QString &idxPath, const QString &grpPath);

// The locks of files being read, held until this is destroyed (in the thread
// that took them): no save of those files can start meanwhile, so what is
// read is one version even when the reading takes several files. The same
// thread may take a lock it holds again (a save of the files it reads).
class SafeReadLock {
  public:
    SafeReadLock() = default;
    ~SafeReadLock();
    SafeReadLock(SafeReadLock &&other) noexcept;
    SafeReadLock &operator=(SafeReadLock &&other) noexcept;
    SafeReadLock(const SafeReadLock &) = delete;
    SafeReadLock &operator=(const SafeReadLock &) = delete;
    void release();

  private:
    friend struct SafeLockAccess;
    friend void NoteReadStamps(const QStringList &paths, const SafeReadLock &hold);
    std::vector<QByteArray> held_; // lock files, in the order taken
};
// RecoverPair, then the pair's locks stay in hold until the reader is done.
SaveResult RecoverPair(const QString &idxPath, const QString &grpPath, SafeReadLock &hold);

// ---- Stamps as a read saw them ----
// A window takes the stamp of each file it read as its reading saw it, while
// the reading still held the file's lock: taken before, a save that commits
// meanwhile makes the window's copy look changed; taken after the lock is let
// go, another program's save in between is taken for what the window read,
// and the window's next save overwrites it without a question. The window
// puts a collector in force on the reading thread around its read
// (SafeReadStampScope); every recovery that hands locks to a hold
// (RecoverPair, RecoverFile, RecoverFiles, RecoverFolderSet with a
// SafeReadLock) then notes there, once the locks are held and what a killed
// save left is settled, the stamp of each file it locked, by the name the
// reader gave. The engines between need to know nothing of it. A file no
// recovery of the scope locked (no lock could be made there, or its reader
// takes none) is not noted: the window stamps it as it is.
class SafeReadStamps {
  public:
    // Each file noted, by its absolute name, with its stamp when it was first
    // noted: a file locked again in the scope (by a reading inside a reading)
    // keeps the stamp its content was read at first.
    const TFileStamps &Stamps() const { return stamps_; }

  private:
    friend void NoteReadStamps(const QStringList &paths, const SafeReadLock &hold);
    TFileStamps stamps_;
};

// Puts a collector in force on this thread for its lifetime (nullptr: none);
// the one in force before comes back afterwards.
class SafeReadStampScope {
  public:
    explicit SafeReadStampScope(SafeReadStamps *stamps);
    ~SafeReadStampScope();
    SafeReadStampScope(const SafeReadStampScope &) = delete;
    SafeReadStampScope &operator=(const SafeReadStampScope &) = delete;
    // The collector in force on this thread, to hand to a worker that reads.
    static SafeReadStamps *Current();

  private:
    SafeReadStamps *outer_;
};

// Runs read (a window's reading of its files) with stamps in force, and gives
// what it returns.
template <class Read> auto SafeReadStamped(SafeReadStamps &stamps, Read &&read) -> decltype(read())
{
    const SafeReadStampScope scope(&stamps);
    return read();
}

// Called by the recoveries that hand locks to hold, once they hold them and
// have settled what a killed save left: notes, in the collector in force on
// this thread, the current stamps of those of paths whose locks hold has.
void NoteReadStamps(const QStringList &paths, const SafeReadLock &hold);

// Every reader of a file written by SafeWriteFile may call this first: the
// temporary of a save that was killed is removed (while the file's lock is
// held, so a running save keeps its own). Costs two look-ups when none is left.
SaveResult RecoverFile(const QString &path);
SaveResult RecoverFile(const QString &path, SafeReadLock &hold);

// False for a name that can lead to no file (a NUL in it, as a damaged
// configuration gives): every save and every reader refuses it at once, and
// says so, instead of waiting for a lock it could never have. Every save and
// reader also refuses, with a message saying so, a path that does not
// survive the system's spelling of file names (a folder on the way whose name
// is not UTF-8).
bool IsUsableFileName(const QString &path);
// Why every save and reader would refuse path at once (a NUL in it, a folder
// on the way whose name is not UTF-8); empty when it may be used. For what
// makes folders of its own before it writes through the writer.
QString FileNameRefusal(const QString &path);

// Whether a file name (its last part) is of the form the writer gives what a
// save leaves beside its files: a temporary, a second name, a record, a
// pointer, a plan, a mark or a lock. Only the writer makes such files: what
// else wrote one would make a killed save of it for the next open to settle.
bool IsSaveLeftoverName(QStringView fileName);

// Makes the folder a save saves into when it is not there, never a missing
// parent of it: that parent missing, a name that does not survive the
// system's spelling, or the system refusing, fails with the reason
// ("无法创建目录 …：…"). The new folder is synced into its parent.
SaveResult SafeMakeFolder(const QString &folder);

// The lock file beside a target, and the temporary of a single-file save.
QString SafeLockName(const QString &target);
QString SafeTemporaryName(const QString &target);

// How long a save or a reader waits for the lock another save holds before it
// gives up with a message naming the file (tests shorten it). 20 s by default.
extern int SafeWriteLockWaitMs;
// The message of a lock not had in time: "另一个程序正在保存 …", or
// "另一个程序可能正在保存 …" for a lock file this user may not open.
bool IsSafeLockBusyError(const QString &error);

// The files a pair save makes beside the files it replaces (a link's target,
// not the link): the temporary of each file, and beside the index the kept
// old index, the commit record and the mark of a save being rolled back.
QString PairTemporaryName(const QString &target);
QString PairBackupName(const QString &idxTarget);
QString PairCommitRecordName(const QString &idxTarget);
QString PairRollbackMarkName(const QString &idxTarget);

// Tests only: called by SafeWritePair after each step. Returning false stops
// the save right there, leaving the files as a kill at that moment would.
enum class SafePairStep {
    TemporariesWritten, // both temporaries whole and synced
    BackupKept,         // the old index has a second name
    Committed,          // the commit record is synced: from here the new pair wins
    IndexRenamed,
    DataRenamed,
    RollBackMarked,  // a rename failed: the mark of the roll-back is synced, nothing put back yet
    RecordRemoved,   // both renamed and the record removed, the pointer (of a pair across folders) not yet
    PointersRemoved, // and the pointer, the kept old index not yet
};
using SafePairHookFn = bool (*)(SafePairStep step, const QString &idxPath, const QString &grpPath);
extern SafePairHookFn SafePairHook;

// A file too large to hold twice, written piece by piece: `write` gets the
// temporary and returns false with a reason to abandon it. The temporary
// replaces the file only when every piece was written; until then the old
// file stays as it was.
using SafeStreamFn = std::function<bool(QIODevice &out, QString &reason)>;
SaveResult SafeWriteStreamed(const QString &path, const SafeStreamFn &write);

// The same for a library that writes a file by its name: `write` creates the
// file named `temporary` (absent when it is called) and returns false with a
// reason to abandon it. The file then gets the old file's mode (a new one
// keeps the mode its writer gave it), is synced and renamed over the target.
using SafeNamedWriteFn = std::function<bool(const QString &temporary, QString &reason)>;
SaveResult SafeWriteNamed(const QString &path, const SafeNamedWriteFn &write);

// Tests only: called by the single-file saves after each step. Returning false
// stops the save right there, leaving the files as a kill at that moment would.
enum class SafeFileStep {
    TemporaryWritten, // the temporary is whole and synced
    Renamed,          // the temporary has the file's name; the lock is still held
};
using SafeFileHookFn = bool (*)(SafeFileStep step, const QString &path);
extern SafeFileHookFn SafeFileHook;

// Tests only: called before the safe writer syncs a folder (its absolute
// path); an errno it returns is taken as that sync's failure (0: the sync
// runs as usual).
using SafeFolderSyncHookFn = int (*)(const QString &folder);
extern SafeFolderSyncHookFn SafeFolderSyncHook;

// Syncs the open folder fd (at the path folder) as the safe writer syncs the
// folders of its saves, SafeFolderSyncHook included: true when it is on the
// disk or its file system cannot sync folders; else false with the reason
// ("无法将文件夹 … 同步到磁盘：…"). For a save the writer does not make.
bool SafeSyncFolder(int fd, const QString &folder, QString &reason);
// What a save says whose new bytes are in place at path but whose folder
// could not be synced afterwards (syncFailure: that sync's reason).
QString WrittenUnsyncedText(const QString &path, const QString &syncFailure);
