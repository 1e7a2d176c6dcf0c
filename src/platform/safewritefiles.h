// Several files written all or nothing by the shared safe writer
// (platform/safewrite.h): the five layer files of the main map, the event and
// dialogue pairs of the event editor, the two pairs of a scene slot, an update
// of the program's own files, the files of an IMZ folder.
#pragma once

#include "platform/safewrite.h"

#include <functional>
#include <vector>

// Every temporary is written and synced beside its target with the old file's
// permissions, each old file gets a second name, then a commit record beside
// the first target, naming every target, which file each temporary is and
// which stood at its name, is synced (with, in each other folder of the
// targets, a pointer to it), then each temporary is renamed over its target,
// then the second names, the pointers and the record are removed. A failed
// write puts nothing in place; a failed rename puts back every file already
// replaced and removes the files that did not exist before. A kill or a
// power loss at any moment leaves what the next RecoverFiles of the same
// files settles: the old files before the record is on the disk, the new ones
// from then on, but the old ones again when a temporary not yet renamed is
// gone (another program removed it). The save first settles what an
// interrupted one left.
struct SafeFileBytes {
    QString path;
    QByteArray bytes;
};
SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files);

// What a caller may ask of a several-file save beyond the plain one.
struct SafeFilesOptions {
    // Every target is the path as named (absolute), never resolved through a
    // link: a link there is replaced like a file, not followed. For files
    // whose folders the caller has checked; RecoverFilesAsNamed settles them.
    bool asNamed = false;
    // Hears of each temporary written (how many of all, on the saving
    // thread); false gives the save up: nothing of it stays, the old files
    // are whole.
    std::function<bool(size_t written, size_t total)> progress;
    // Called once every temporary and second name is in place, right before
    // the commit record is written; a reason given up the save the same way,
    // the reason its message.
    std::function<QString()> beforeCommit;
};
SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files, const SafeFilesOptions &options);

// Every reader of files saved together calls this with the same names, in the
// same order, before it reads: an interrupted save of them is finished (it had
// passed its commit record) or rolled back (it had not, or a roll-back was under
// way), and its temporaries, second names, record and mark are removed. The
// record names the files relative to its folder, so that files moved or
// copied with what a kill left (their folders renamed, copied with all in
// them, a disk mounted elsewhere) settle where they stand. A record that
// names none of these files is not theirs: the save then counts as not
// committed. One that names other files besides some of these, or whose
// files or folders are not the ones it was made for (a folder replaced, or
// copied apart from the others), settles nothing and says so, as one that
// cannot be read does; so does another set's record that names some of
// these files (in a folder of theirs, or where the pointer there of a set
// across folders leads): that set's own recovery settles them first. What a
// pair's killed save left is kept for the pair's recovery, which the reader
// runs next. A few file look-ups when nothing was interrupted.
// False with a message when the interrupted save cannot be settled; the
// files may then be mixed and must not be read. Empty names are skipped.
SaveResult RecoverFiles(const std::vector<QString> &paths);
// RecoverFiles, then the files' locks stay in hold until the reader is done.
SaveResult RecoverFiles(const std::vector<QString> &paths, SafeReadLock &hold);
// RecoverFiles of files saved as named (SafeFilesOptions::asNamed).
SaveResult RecoverFilesAsNamed(const std::vector<QString> &paths);

// What such a save makes beside its first target (a link's target, not the
// link), besides each file's temporary and second name (PairTemporaryName,
// PairBackupName): the commit record and the mark of a roll-back under way.
QString FilesCommitRecordName(const QString &firstTarget);
QString FilesRollbackMarkName(const QString &firstTarget);
// A set (or a pair) whose files lie in several folders: beside its first
// file in each folder but the record's, what leads a reader there to the
// record; and the temporary and second name of each of its files there, by
// which a reader there knows them for another set's, pointer or none.
QString SetRecordPointerName(const QString &file);
QString SetAwayTemporaryName(const QString &file);
QString SetAwayBackupName(const QString &file);

// Tests only: called before SafeWriteFiles renames file index over its target;
// returning false makes that rename fail.
using SafeFilesRenameHookFn = bool (*)(size_t index, const QString &target);
extern SafeFilesRenameHookFn SafeFilesRenameHook;

// Tests only: called after each step of SafeWriteFiles (Renamed: after file
// index was renamed over its target). Returning false stops the save right
// there, leaving the files as a kill at that moment would.
enum class SafeFilesStep {
    TemporariesWritten, // every temporary whole and synced
    BackupsKept,        // every old file has a second name
    Committed,          // the commit record is synced: from here the new files win
    Renamed,
    RollBackMarked,  // a rename failed: the mark of the roll-back is synced, nothing put back yet
    RecordRemoved,   // every file in place and the record removed, its pointers not yet
    PointersRemoved, // and the pointers, the second names not yet
};
using SafeFilesHookFn = bool (*)(SafeFilesStep step, size_t index);
extern SafeFilesHookFn SafeFilesHook;

// ---- Many files of one folder as one set ----
// The frames and indexes of an unpacked IMZ container: thousands of files
// written on all cores without a sync each, by the same engine as the sets
// above. The set is named by its owner, a file of the folder (the container's
// index), whose lock guards the whole set and beside which the save keeps its
// plan (the targets and the files to remove by their names in the folder,
// synced before anything else is written) and its commit record. The owner
// is the file of its name in the folder named, never where a link at that
// name leads: the whole set stays in that folder, and a link at the owner's
// name, as at any of the set's names, is replaced itself. What stands at a
// target that is no file (a FIFO, a device, or a link to one) fails the save
// at once, saying so. Every temporary (SafeFolderTemporaryName) and a second name of every old
// file (SafeFolderBackupName) are written, the file system is synced once,
// the record is synced (from here the new set wins; it tells which file each
// temporary is), then the temporaries are renamed over their targets and the
// files to remove are removed. A kill before the record leaves the old set,
// after it the new one, once the next RecoverFolderSet of the owner has
// settled it; nothing of the save is left then. A temporary that vanished
// (another program removed it) fails the running save and puts the old set
// back, and so does the settling after a kill that finds one. Every target
// and every file to remove must lie in the owner's folder; a name the save
// would make past the system's limits is refused before anything is written.
// The folder moved or copied with what a kill left settles where it stands.
// progress, when given, hears of each file written, by its index in files
// (from any thread).
SaveResult SafeWriteFolderSet(const QString &owner, const std::vector<SafeFileBytes> &files,
                              const std::vector<QString> &remove,
                              const std::function<void(size_t)> &progress = nullptr);
// Every reader of such a set calls this first (the hold variant keeps the
// owner's lock until the reading is done). A few look-ups when nothing was
// interrupted. False with a message when a committed set cannot be finished;
// the folder must then not be read.
SaveResult RecoverFolderSet(const QString &owner);
SaveResult RecoverFolderSet(const QString &owner, SafeReadLock &hold);
// True when a file of this name (in the owner's folder) is one a folder-set
// save makes: a temporary, a second name, the plan, the record or the mark of
// a roll-back of any owner.
bool IsFolderSetFileName(const QString &fileName);
QString SafeFolderTemporaryName(const QString &target);
QString SafeFolderBackupName(const QString &file);
QString FolderSetPlanName(const QString &owner);
QString FolderSetRecordName(const QString &owner);
QString FolderSetRollbackMarkName(const QString &owner);

// Tests only: called after each step of SafeWriteFolderSet (Renamed: after
// file index was renamed; the renames then run one after the other). Returning
// false stops the save right there, as a kill at that moment would.
enum class SafeFolderStep {
    PlanWritten,
    TemporariesWritten,
    Committed,
    Renamed,
    Removed,
    RollBackMarked, // a temporary vanished: the mark of the roll-back is synced, nothing put back yet
};
using SafeFolderHookFn = bool (*)(SafeFolderStep step, size_t index);
extern SafeFolderHookFn SafeFolderHook;
