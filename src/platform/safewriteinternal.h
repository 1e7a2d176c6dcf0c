// What the mechanisms of the safe writer share (platform/safewrite.h,
// platform/safewritefiles.h, platform/safewriteat.h), for their own sources
// only: names resolved to the files they reach, the places the engine works
// on (a folder and a name in it), synced writes, renames and folder syncs,
// the sealed record codec and the records that name a set's files where
// they stand, the lock table's sets of locks, and the one engine that
// commits several files by a record (pairs, file sets by path or through
// held folders, and the many files of a folder).
#pragma once

#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace safewrite {

inline SaveResult Failed(const QString &error = QString())
{
    return SaveResult{false, error};
}

inline SaveResult Succeeded()
{
    return SaveResult{true, QString()};
}

// ---- Names and files ----

QString WriteFailure(const QString &path, const QString &reason);
QString TemporaryGoneText();
QString CannotClearText(const QString &path); // "无法清除上次中断的保存留下的文件：…"
QString ErrnoText(int error);
QByteArray Native(const QString &path);

// Where the engine finds a file: a folder and a name in it. A place of a
// path (dir AT_FDCWD) names the file by its absolute path, through whatever
// folders the path leads; a place in a folder held open (the updater's,
// platform/heldfolders.h) names it by its plain name there, so that what is
// made, renamed or removed stays in that folder whatever is renamed or
// linked above it. path is the whole path all the same, for messages,
// records and the lock table. asNamed: a link at the name is an entry like
// any other, replaced and removed, never followed (always so in a held
// folder); else the mode and the bytes of a file are read through one.
struct Place {
    Place() = default;
    explicit Place(const QString &absolute, bool named = false)
        : path(absolute), name(Native(absolute)), asNamed(named)
    {
    }
    // The file name in the held folder dir, whose own path is folderPath.
    static Place InFolder(int dir, const QString &folderPath, const QString &name);

    int dir = AT_FDCWD;
    QString path;
    QByteArray name; // in dir: the absolute path for AT_FDCWD
    bool asNamed = false;

    bool empty() const { return path.isEmpty(); }
    // The file of this name and suffix, in the same folder.
    Place beside(const QString &suffix) const;
};
// The place of what nameOf names beside target (its temporary, its record):
// nameOf appends its own suffix to the name it is given.
inline Place Beside(const Place &target, QString (*nameOf)(const QString &))
{
    return target.beside(nameOf(QString()));
}
// Every routine below that takes a path instead of a place works at
// Place(path): by the path, through AT_FDCWD.
// A name no file can have (a NUL in it, as a damaged configuration gives),
// or one that does not survive the system's spelling of file names (a folder
// on the way whose name is not UTF-8, read back with U+FFFD: encoded again it
// names another file, and a save would make a tree beside the real one):
// true, with the message that refuses it at once.
bool UnusableName(const QStringList &paths, QString &error);
// lstat: a dangling link or any other entry counts, so nothing of ours is missed.
bool Exists(const Place &place);
bool Exists(const QString &path);
// Gone afterwards (also when it was not there).
bool Remove(const Place &place);
bool Remove(const QString &path);
// What stands at place that could not be removed (error: the system's
// reason): named, with its owner where another user's, and who must remove
// it (RemovedByText).
QString NotRemovedText(const Place &place, int error);
// The same where a writer found it standing at the name it writes:
// "… 已存在，无法删除（…）".
QString InTheWayText(const Place &place, int error);
bool Rename(const Place &from, const Place &to, QString *reason = nullptr, int *error = nullptr);
bool Rename(const QString &from, const QString &to, QString *reason = nullptr, int *error = nullptr);
// The file a save through path replaces, by one name whatever way it is
// reached: a link keeps pointing where it did, and the file it points to gets
// the new bytes. A file not yet there is named in its folder's own name.
QString TargetOf(const QString &path);
// Makes the renames and removals in the folder of file durable: the held
// folder's descriptor is synced, or the folder a path leads to, opened. Some
// file systems cannot sync a folder (they say it is not supported); the save
// does not fail for that. Any other failure (an I/O error) means that what
// was renamed there may not be on the disk: false, with reason saying so
// (SyncFailureText) when given. Every folder is synced even after a failure.
bool SyncFolderOf(const Place &file, QString *reason = nullptr);
bool SyncFolderOf(const QString &file, QString *reason = nullptr);
bool SyncFoldersOf(const std::vector<Place> &files, QString *reason = nullptr);
bool SyncFoldersOf(const QStringList &files, QString *reason = nullptr);
// "无法将文件夹 … 同步到磁盘：" and errno's text.
QString SyncFailureText(const QString &folder, int error);
// The mode the temporary of target gets: the old file's, else -1 (a new file's).
int ModeFor(const Place &target);
int ModeFor(const QString &target);

// The mode of what a save leaves beside the set for its recovery (commit
// records, plans, roll-back marks): readable by every user who may take the
// lock, whatever the umask, by the lock file's rule (GiveToFolderUsers).
constexpr int BesideSetMode = -2;

// Writes a new file at path whose bytes fill gives through a sink, synced to
// the disk before it returns. mode -1: a new file's usual mode; BesideSetMode;
// otherwise exactly that mode. fill returning false fails the write; reason is then
// what fill said, or the system's reason when a write failed.
bool WriteSyncedBy(const Place &place, int mode, QString &reason, const PairDataWriter &fill);
bool WriteSyncedBy(const QString &path, int mode, QString &reason, const PairDataWriter &fill);
bool WriteSynced(const Place &place, QByteArrayView bytes, int mode, QString &reason);
bool WriteSynced(const QString &path, QByteArrayView bytes, int mode, QString &reason);

// ---- What the window read (SafeExpectedFiles) ----

// Under the targets' locks, once what a killed save left is settled: fails
// with `changed` when a target the expectation in force names is no longer as
// expected, or when the scope met such a change before. Targets are the files
// a save replaces (TargetOf).
SaveResult CheckExpected(const QStringList &targets);
// Right before a save renames its temporaries (each whole and synced) over
// its targets, under the locks: what each will leave at its target, stamped
// from the temporary itself (a rename keeps the file, its size, its
// modification time and its bytes), so that nothing written at a target
// after its rename passes for the save's own (a file too large for the
// digest of its bytes is stamped at its target instead). Each (target,
// temporary); nothing is read unless an expectation is in force.
void NoteLeaving(const std::vector<std::pair<QString, QString>> &renames);
// Still under the locks: the targets a save just wrote or removed are
// expected as the save left them (NoteLeaving; else as they are now), also
// those that were not expected before.
void NoteWritten(const QStringList &targets);

// Which file or folder a name leads to: its device and inode.
struct FileId {
    uint64_t device = 0, inode = 0; // inode 0: none had
    bool operator==(const FileId &) const = default;
    bool known() const { return inode != 0; }
};

// ---- Commit records ----
// A magic naming the kind of save, the names and flags of the save, and a
// digest of all that: a record cut short by a kill or a power loss while it
// was written does not check, and then the save had not committed.

uint64_t Fnv1a(QByteArrayView bytes);
void AppendU32(QByteArray &out, uint32_t v);
uint32_t U32At(const char *p);
void AppendName(QByteArray &out, const QByteArray &name);
// out holds the magic and the body; the digest of both is appended.
QByteArray Sealed(QByteArray out);

// Reads a sealed record's body piece by piece; a piece that is not all there
// fails its read.
class RecordReader {
  public:
    // False unless bytes are a whole record of this magic.
    bool open(QByteArrayView bytes, QByteArrayView magic);
    bool u32(uint32_t &v);
    bool name(QByteArray &out);
    bool flag(bool &v);
    bool id(FileId &v);
    qsizetype left() const { return body_.size() - at_; }

  private:
    QByteArrayView body_;
    qsizetype at_ = 0;
};

// The whole file at path. Absent: there is none. Unreadable: one is there
// that cannot be read (why says why; a record of another user's save, say),
// or what stands there is no regular file (a folder, a link, a FIFO, a
// socket, a device): never to be taken for a record cut short. Only a
// regular file is opened, without waiting and without following a link, so
// that nothing put at the name can hold the reader. A file larger than limit
// is no record of ours: Read with no bytes.
enum class RecordRead { Read, Absent, Unreadable };
RecordRead ReadRecordFile(const Place &place, qsizetype limit, QByteArray &bytes, QString &why);
RecordRead ReadRecordFile(const QString &path, qsizetype limit, QByteArray &bytes, QString &why);
// The same look without the read (for a mark, whose being there is all it
// says): Read when a regular file stands there.
RecordRead StatRecordFile(const Place &place, QString &why);
// What stands at a name, as a reason says it, when it is no regular file.
QString NotAFileText(mode_t mode);
// What stands at a place that no save replaces and no reader reads: a FIFO,
// a socket or a device, or a link to one (its mode then); 0 for anything
// else (nothing, a file, a link to one or to nothing, a folder: each save
// refuses one in its own words).
mode_t SpecialFileAt(const Place &place);
// What a reader says when a record, plan or mark it finds cannot be read: it
// settled nothing and kept every file.
QString UnreadableRecordText(const QString &named, const QString &record, const QString &why);

// ---- Where a record's files stand ----
// A record names the set's files relative to its own folder, so that a set
// moved or copied with what a kill left settles where it now stands, and it
// holds what identifies each folder they lie in (device and inode when the
// save was made). The record's folder the same as then: the set is where it
// was made (its folder perhaps renamed), and every other folder must be the
// same too. The record's folder another: the set was copied (or its disk is
// mounted elsewhere), and every other folder must be another too. Else (a
// folder replaced, or copied apart from the others) the record is not of
// the set that stands there now.

// Of what stands at the place itself (a link is not followed).
bool IdOf(const Place &place, FileId &id);
void AppendId(QByteArray &out, const FileId &id);

// The folder a place lies in: its whole path, and what identifies it (the
// held folder's descriptor, or the folder its path leads to).
QString FolderPathOf(const Place &place);
FileId FolderIdOf(const Place &place);
// The name of the place in its folder.
QByteArray FileNameOf(const Place &place);
// The file of this name in the folder of place (held or by path).
Place SiblingOf(const Place &place, const QByteArray &name);
// A name of a file in its folder: not empty, not "." or "..", no '/'.
bool IsPlainName(const QByteArray &name);

// The files of a set as its record names them: each folder by its path
// relative to the record's folder (the first folder is that one itself,
// with an empty path) and its identity, each file by its folder and its name
// there, and whether it existed before the save.
struct LocatedFolder {
    QByteArray path;
    FileId id;
};
struct LocatedFile {
    uint32_t folder = 0;
    QByteArray name;
    bool existed = false;
    // Which file its temporary was, and which file stood at its name before
    // the save (unknown for a new file, and in records of the forms before).
    FileId written{}, before{};
};
struct Located {
    std::vector<LocatedFolder> folders;
    std::vector<LocatedFile> files;
};
// The files at places as a record at record names them, with their folders'
// identities (unknown for a folder not there).
Located Locate(const Place &record, const std::vector<Place> &files);

// A pair's or a file set's record as read. A record of the earlier form
// named each file by its absolute name: absolute then holds those names, and
// located gives them relative to the first one's folder (where that record
// was made), without identities. identified: the record tells which file
// each temporary was and which stood at its name before (LocatedFile);
// records of the forms before did not.
struct RecordedSet {
    Located located;
    std::vector<QByteArray> absolute;
    bool identified = false;
    // The files outside the record's folder had the temporaries and second
    // names of files away from their record (SetAwayTemporaryName); records
    // of the forms before gave every file the names of the record's folder.
    bool awayNamed = false;
    bool earlier() const { return !absolute.empty(); }
};
// The whole paths of the files a record in the folder recordFolder names
// (for the earlier form, as it named them too).
QStringList NamedBy(const RecordedSet &r, const QString &recordFolder);

// A pair's record: the index, then the data file (read by the file sets too,
// for a pair recorded beside them).
constexpr qsizetype PairRecordLimit = 4 * 65536 + 256; // two names and folders of at most 64 KiB each
QByteArray EncodePairRecord(const Located &files);
bool DecodePairRecord(QByteArrayView bytes, RecordedSet &r);
// A file set's record (also of the sets written through held folders):
// every target in the order of the save.
// Enough for the largest update: 10,000 files of the longest path a file
// system takes (4,095 bytes), each with its folder, its length and its flag.
constexpr qsizetype FilesRecordLimit = qsizetype(64) << 20;
QByteArray EncodeFilesRecord(const Located &files);
bool DecodeFilesRecord(QByteArrayView bytes, RecordedSet &r);
// Where a set's record lies, from another folder of its files
// (SetRecordPointerName): the record's folder relative to the pointer's and
// its name, with what identifies both folders.
QByteArray EncodeRecordPointer(const Place &pointer, const Place &record);
bool DecodeRecordPointer(QByteArrayView bytes, Located &l);

// ---- Locks ----

// Gives a file just made beside the targets (a lock file, a record) to every
// user who may take the lock, whatever the umask of its maker: whoever may
// enter the folder may read it, and, when it is writable, whoever may write
// in the folder may write it too. It goes to the folder's group, and to the
// folder's owner when the system lets the maker give it away (root saving in
// a user's folder). The folder is the held one's descriptor, or the folder
// the path leads to. False when the system refused some of that.
bool GiveToFolderUsers(int fd, const Place &made, bool writable);

// Who takes a set of locks: a save, or a reader (a recovery).
enum class LockUse { Save, Read };

// The locks of a save or a reading, taken in name order so that two of them
// never wait for each other, and let go when this goes.
class LockSet {
  public:
    LockSet() = default;
    ~LockSet() { release(); }
    LockSet(const LockSet &) = delete;
    LockSet &operator=(const LockSet &) = delete;

    // Locks the lock file of every target; false with error (naming `named`,
    // the file the caller named, when given, else the first target) when one
    // is not had within SafeWriteLockWaitMs (none is held then). A target
    // where no lock file can be made stays unlocked; so does, for a reader,
    // one whose lock file this user may not open, once it waited for it as
    // for a busy lock (a save then fails). A FIFO, a socket or a device at a
    // target's name (or a link there to one), looked at before any lock file
    // is made and again under the locks, and a lock file that is no regular
    // file fail at once, with error saying what stands there.
    bool take(const std::vector<Place> &targets, LockUse use, QString &error, const QString &named = QString());
    bool take(const QStringList &targets, LockUse use, QString &error, const QString &named = QString());
    // No lock, no recovery: settle (which removes and renames what an
    // interrupted save left) runs only while every lock is held. Else nothing
    // is touched: the caller goes on once left() is false, waiting for that
    // until the lock's wait ends, and is told why otherwise.
    SaveResult settle(const std::function<bool()> &left, const std::function<SaveResult()> &settle) const;
    void release();
    // Hands the locks over (to a reader's hold).
    std::vector<QByteArray> take();

  private:
    std::vector<QByteArray> held_; // the lock table's keys
    QString shown_;    // the file named in messages
    QString unlocked_; // why a target stays unlocked; empty when every lock is held
    std::chrono::steady_clock::time_point deadline_;
};

// A lock file stands beside one of the targets (a save or a reading holds it,
// or a kill left it).
bool AnyLockFile(const std::vector<Place> &targets);
bool AnyLockFile(const QStringList &targets);

// ---- Files committed together by a record ----

// Runs task(0 .. count - 1), on all cores when parallel; the first failure
// stops the rest and is the result.
SaveResult ForEach(size_t count, bool parallel, const std::function<SaveResult(size_t)> &task);

// A file written without a sync of its own (a set of many files syncs its
// file system once); id, when given, learns which file it is. mode as for
// WriteSynced (-1: a new file's usual mode). A file left at the name by an
// earlier save is replaced.
bool WriteUnsynced(const Place &place, QByteArrayView bytes, int mode, QString &reason, FileId *id = nullptr);

// What another save left that names files of a set: a pair's or a file
// set's record lying in a folder of the set's files, or one that a pointer
// there leads to (never the set's own); an IMZ folder set's plan there; or,
// where no record found accounts for it, what another save left at the name
// of one of the set's files: a temporary of a set whose record lies in
// another folder (SetAwayTemporaryName) beside a file of a set in its own
// record's folder, or a folder set's temporary or second name.
struct OtherRecord {
    QString record;    // the record, plan or leftover
    bool pair = false; // a pair's record
    bool leftover = false;
    QStringList named; // the targets of s it names
    QString pointer;   // the pointer that led to the record, where one did
};

// One file of such a save, its places all in one folder.
struct SaveItem {
    QString named;      // as the caller named it, for messages
    Place target, temp; // the file that gets the new bytes, and its temporary (none for a file removed)
    Place backup;       // the old file's second name; empty when it keeps none
    bool existed = true; // the old file was there before the save
    FileId written{};    // which file the temporary is, where the record says so
    FileId before{};     // which file stood at the target before (a pair's or a file set's record)
    // Of a pair or a file set: the temporary another save would have at this
    // name, in the form a file has in the other case (in the record's folder
    // or away from it, PlaceLeftovers): never this save's own.
    Place foreign{};
};

// The steps of a save, as the test hooks of each kind hear of them.
enum class SetStep {
    PlanWritten,
    TemporariesWritten,
    BackupsKept,
    Committed,
    Renamed,
    Removed,
    RollBackMarked,
    RecordRemoved,  // every file in place, the record gone (a set of one folder or several)
    PointersRemoved // and its pointers in its other folders too
};

// The files of one save and what it makes beside them. step hears of each
// step (Renamed with the index of the file just renamed); false stops the
// save there, as a kill would. mayRename false fails a rename.
struct SaveSet {
    QString named; // the file messages name: the caller's first, or the set's owner
    std::vector<SaveItem> items;
    // Files the save removes once the others are renamed (each keeps a second
    // name until the save is done).
    std::vector<SaveItem> removals;
    Place record, mark; // beside the first file
    // Synced before anything else is written, naming every file, where the
    // recovery learns the files from it (a set of many files of one folder):
    // nothing of the save is there without it. Empty: none.
    Place plan;
    std::vector<Place> lockOn; // the files locked; empty: the targets
    // Many files of one folder: temporaries written and second names kept on
    // all cores without a sync each, the file system synced once before the
    // record, the renames on all cores unless sequential.
    bool bulk = false, sequential = true;
    // The record tells which file each temporary is (SaveItem::written), so
    // that a temporary gone is told renamed (its target is that file) from
    // vanished (another program removed it).
    bool identified = false;
    // Found by the recovery: the set stands in a copy of the folder the record
    // was made in, where the files are others than the record's identities.
    bool copied = false;
    std::function<bool(SetStep, size_t)> step;
    SafeFilesRenameHookFn mayRename = nullptr;
    // Targets whose temporaries may be another kind of save's: a pair record
    // or mark beside a file of a set names that pair's two files, and a set's
    // record beside a file of a pair, or in its folder naming one of its
    // files, makes both of the pair's files the set's; so does what another
    // save left at one of the names that no record accounts for
    // (RecordsNaming). Filled by the recovery of that kind; false when such
    // a record cannot be read, why then the reader's message; else true with
    // the files kept in kept and, where a reader must leave them all as they
    // stand, what keeps them in keeper (empty for a pair's record, whose
    // recovery the reader runs next, or a lone mark).
    std::function<bool(const SaveSet &, QStringList &kept, OtherRecord &keeper, QString &why)> othersRecorded;
    // A file set named in another order than its save's: its record may lie
    // beside another of its files. Called under the locks before anything is
    // settled; it moves the record, the mark and the names of the
    // temporaries to where that record says (PlaceLeftovers).
    std::function<void(SaveSet &)> locate;

    bool go(SetStep s, size_t index = 0) const { return !step || step(s, index); }
    // Every file the save touches, for the folders to sync.
    std::vector<Place> places() const;
    std::vector<Place> targetPlaces() const;
    std::vector<Place> lockPlaces() const;
    // The targets' paths (as recorded, locked and expected), and with them
    // those of the files removed.
    QStringList targets() const;
    QStringList files() const;
    // Something a save made is there.
    bool madeAny() const;
    // A temporary of another kind of save stands at one of the names
    // (SaveItem::foreign).
    bool foreignAny() const;
    // Something a save made is there, ours or another's at our names.
    bool leftAny() const { return madeAny() || foreignAny(); }
    // Something a save made is there, or a save (or a reading) holds a lock.
    bool anyLeft() const;
    // Removes what an uncommitted save made; the old files were never touched.
    // Files in `kept` keep their temporary and second name (they belong to
    // another save's record, which its own recovery settles). why: the
    // system's reason of a removal that failed.
    bool discard(const QStringList &kept = {}, QString *why = nullptr) const;
    // Makes the renames and removals in the set's folders durable; false
    // with the reason when the system fails to (not for "not supported").
    bool syncFolders(QString *why = nullptr) const;
};

// What the set's record says: the save had not committed (the record was cut
// short, or names none of the set's files), or had committed (the set is then
// as the record gives it), or nobody can tell: the record is there but cannot
// be read, or names other files among the set's, or its files or folders are
// not there as it was made for (why: the reader's message).
enum class Recorded { NotCommitted, Committed, Unknown };
using CommittedFn = Recorded (*)(SaveSet &s, QString &why);
// Reads a record (ReadRecordFile) for what it says: false with recorded
// Unknown (why: the reader's message) when it cannot be read, NotCommitted
// when there is none; true when its bytes are there to decode.
bool RecordToDecode(const SaveSet &s, const Place &place, qsizetype limit, QByteArray &bytes, QString &why,
                    Recorded &recorded);
// What a whole record of a pair or a file set says of s: Committed when it
// names exactly s's files where they stand now (s's items then in the
// record's order, each with the record's flag of whether it existed, and
// s.copied found), in the order of s when ordered, but for the files of
// recorded folders that are gone (nothing stands at their paths; s names
// none of their files); NotCommitted when it names none of them; else
// Unknown.
Recorded MatchRecord(SaveSet &s, const RecordedSet &r, bool ordered, QString &why);
// What a reader says of a record that it cannot settle where it stands
// (why: what is wrong with it): it settled nothing and kept every file.
QString UnsettledRecordText(const QString &named, const QString &record, const QString &why);

// Settles what an interrupted save of the set left; only while the set's
// locks are held. kept, when given, learns the files whose temporaries were
// left to another kind of save's record: a save must not write over them
// (kept for a record that cannot be read, it fails naming that record).
// keeper, when given, learns what keeps them (another save's record, or
// what it left at one of the names).
SaveResult Settle(SaveSet &s, CommittedFn committed, QStringList *kept = nullptr, OtherRecord *keeper = nullptr);
// What a save says when its files hold what another save's record commits;
// keeper: that record, or what that save left at one of the names.
QString KeptForAnotherText(const QString &named, const OtherRecord &keeper = OtherRecord{});
// After a save has settled what it left itself, under its locks: what other
// saves left that names its files (SaveSet::othersRecorded, whether or not
// anything of its own was left) keeps it from writing. False with the
// message to fail with.
bool NotKeptByOthers(const SaveSet &s, SaveResult &refused);

// The temporaries and second names of a pair's or a file set's files: those
// of a file in the record's folder (PairTemporaryName, PairBackupName), of
// one away from it SetAwayTemporaryName, SetAwayBackupName (a reader of the
// other folder then knows them for another set's, pointer or none); each
// file's SaveItem::foreign the other form's temporary. earlier: as records
// of the forms before named them, every file by the names of the record's
// folder. A file without a second name keeps none.
void PlaceLeftovers(SaveSet &s, bool earlier = false);

// ---- Sets whose files lie in several folders (platform/safewriteothers.cpp) ----
// A set's record lies beside its first file only. In each other folder of
// its files a pointer beside its first file there leads to the record, so
// that every folder that holds a file of the set leads a reader of files
// there (a pair, another set) to the set's record: written and synced
// before the record, removed before it.

// Where the set's pointers go: beside its first file (in the set's order) in
// each folder but the record's. None for a set of one folder.
std::vector<Place> PointerPlaces(const SaveSet &s);
// Writes each pointer, synced (its folder is synced with the set's).
bool WritePointers(const SaveSet &s, QString &reason);
// Removes the set's pointers (those that lead to its record, by its name or
// by the identity of its folder, or are cut short); besideAny: beside any of
// its files, and also those leading to a record beside one of its files
// that is gone (a set whose order is not the record's).
void RemovePointers(const SaveSet &s, bool besideAny);
// What other saves left that names files of s (OtherRecord). Found by the
// names of s's own files: what a killed save can still rename over a file or
// put back at its name stands at one of that file's names (its temporary,
// its second name; a file it made anew goes with its roll-back only while it
// is the one it wrote), so where nothing stands at any of them (nor a
// record, pointer or plan beside the file) nothing is looked for and no
// folder is read;
// else the folders of those files are read for the records, plans and
// pointers that tie what stands there to its set. A leftover is excused only
// by its own set's pointer (the one beside its file) leading to a record
// that is not there. False with why (the reader's message) when such a
// record, plan or pointer cannot be read, or a pointer leads to folders that
// are not those it was made for: whose the files are cannot be told then.
// single: s is a single file's save, whose own temporary no settling
// renames: every temporary or second name of a set at its name is another's.
bool RecordsNaming(const SaveSet &s, std::vector<OtherRecord> &found, QString &why, bool single = false);
// What a reader of files says that another set's record names: that set's
// own open settles them first; nothing was done.
QString KeptForSetText(const QString &named, const OtherRecord &record);
// What a reader says of what another save left at one of its names that
// no record it can find accounts for: what stands there, whose it is, that
// its own set's open settles it and that, where no save left it, its owner
// or root must remove it.
QString LeftByAnotherText(const QString &named, const QString &leftover);
// The same for a save that it keeps from writing.
QString LeftBeforeSaveText(const QString &named, const QString &leftover);
// A record as messages name it: with its owner where another user's, and
// the pointer that led to it where that is another user's.
QString RecordShown(const OtherRecord &record);
// What keeps the files of a reader (found by RecordsNaming): its message.
QString KeptText(const QString &named, const OtherRecord &other);
// A second name for an old file, so that it can be put back after the new
// one was renamed over it. A hard link costs nothing (of a link at the name,
// the link itself); a copy is the fallback on file systems without links,
// synced but in a bulk set (which syncs its file system once). A bulk set
// learns here whether the old file was there (SaveItem::existed).
bool KeepBackup(const SaveSet &s, SaveItem &item, QString &reason);
// Second names for the old files (of a bulk set: of every file, each found
// there or not, and on all cores); on a failure what the save made is gone.
SaveResult KeepBackups(SaveSet &s);
// The rest of a save whose temporaries are written (and but for a bulk set
// synced) and whose second names are kept: every temporary checked, the
// folders synced (of a bulk set: its file system), the record synced (the
// commit point: from here the new files win), then the renames and removals.
SaveResult Commit(const SaveSet &s, const QByteArray &record);
// The names in its folder that the folder set's plan at place names, both
// its targets and the files it removes: Absent, Unreadable (why), or Read
// (none when it does not decode: cut short, nothing else of its save is
// there).
RecordRead FolderPlanNames(const Place &plan, std::vector<QByteArray> &names, QString &why);
// Settles what an interrupted save of s left, under the set's locks. Without
// a hold nothing is locked when nothing is left; with one the locks stay
// with the reader.
SaveResult RecoverSet(SaveSet &s, CommittedFn committed, SafeReadLock *hold);

// ---- Whose leftovers a settling uses (platform/safewriteowner.cpp) ----

// What a settling is about to do with what a killed save left: remove what
// an uncommitted save made (of a folder set: the files its plan names),
// finish the renames, or put the old files back.
enum class SettleUse { Discard, Finish, RollBack };
// In a folder with the sticky bit a user may replace only his own files (or
// any in a folder of his own), yet anyone who may write it can copy records
// and temporaries of his there. What a killed save left is used only where
// its owner could have replaced the file it acts on himself, whatever folder
// it lies in: the plan, the record and the mark for every file of the set
// (also where only what the save made goes), a temporary (finishing) or a
// second name (putting back) for its own target, each belongs to root, to
// the owner of that file, or to the owner of that file's folder, or that
// folder has no sticky bit and its modes let him write it; a file not there
// is anyone's who may write the folder. Else Failed with the reader's
// message, naming the entry and its owner (the set is left as it stands).
SaveResult MayUseLeft(const SaveSet &s, SettleUse use);
// The same rule for a single file's temporary about to be renamed over its
// target (named: the file as the caller named it).
SaveResult MayRenameOver(const QString &named, const Place &temp, const Place &target);
// Before a save writes anything beside its files, under their locks: a file
// in a sticky folder that the saver (neither root, nor its owner, nor the
// folder's) could not replace fails the save, so that nothing a kill leaves
// of his keeps the owner from settling her files. A file not there is
// anyone's who may write the folder.
SaveResult MayReplace(const SaveSet &s);
// "（它属于用户 NAME）" when what stands at place belongs to another user than
// the one the system writes as; empty else.
QString OwnedByAnotherText(const Place &place);
// "用户 NAME" of that other user; empty where there is none.
QString AnotherOwnerShown(const Place &place);
// Who must remove what stands at place where no save left it: "须删除它"
// when it is the writing user's own, else its owner (or root) by name.
QString RemovedByText(const Place &place);

// ---- File sets (platform/safewritefiles.cpp) ----

// A file of a file set at the place of its target: its temporary and its
// second name beside it.
SaveItem FileSetItem(const QString &named, const Place &target);
// The set of these files: the record and the mark beside the first, the
// test hooks, the pairs recorded beside its files.
SaveSet FileSet(std::vector<SaveItem> items);
// Saves the set (bytes: each item's new bytes), an interrupted save of the
// same files settled first; its files' names are the caller's to check.
SaveResult SaveFileSet(SaveSet &s, const std::vector<QByteArrayView> &bytes, const SafeFilesOptions &options);
// Settles what an interrupted save of the set left (RecoverSet).
SaveResult RecoverFileSet(SaveSet &s, SafeReadLock *hold);

} // namespace safewrite

// Hands a set of locks over to a reader's hold.
struct SafeLockAccess {
    static void give(SafeReadLock &hold, safewrite::LockSet &locks);
};

struct PairSinkAccess {
    static PairDataSink make(int fd) { return PairDataSink(fd); }
    // Bytes given whole go out at once, without the sink's buffer.
    static bool putWhole(PairDataSink &sink, QByteArrayView bytes) { return sink.writeOut(bytes.data(), bytes.size()); }
    static bool finish(PairDataSink &sink) { return sink.flush(); }
    static int error(const PairDataSink &sink) { return sink.error_; }
};
