// Installing an update: where each file of an update goes and whether it may
// go there, the copies kept for the user when the restart is declined, the
// install itself as one set of the several-file writer written through held
// folders (platform/safewriteat.h) preceded by a small record beside the
// program (UpdateRecordPath) naming the set and the folders it creates, the
// start-up's settling of an install that a kill or a power loss interrupted,
// and the full package saved at the name the user chose. No widget: the
// updater dialog asks the questions, shows the progress and the messages, and
// runs the planning and the install on a worker thread.
//
// What an update writes: the program file only at the program's own path
// (and only when it is the user's to replace), every other file of a bundle
// only into the base folder, never through a link, never a hidden name, and
// nothing into a base folder that is the user's home folder itself. Every
// folder from the root down to the base folder and to the program's folder,
// and every folder inside them that an install touches, must be the user's
// or root's and writable by no other user (platform/heldfolders.h). A plan is
// checked whole before any question, and again after the last answer right
// before the install: one refused part refuses all of it, and nothing of it
// is written. The install, its roll-back and the start-up's recovery open
// every folder from the root down without following a link, check it on its
// descriptor and do every create, rename and removal relative to it; right
// before the commit the install gives up when a folder it holds is no longer
// the one its name leads to.
#pragma once

#include "core/updatebundle.h"
#include "platform/safewritefiles.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;

// An install the writer gave up without a reason of its own.
inline const QString InstallStoppedText = QStringLiteral("更新没有完成，原来的文件保持不变。");
// An install refused after the last answer, before it wrote anything:
// "更新没有写入任何文件：" + why.
QString InstallRefusedText(const QString &why);
// Start-up could not settle an interrupted install: + the reason.
QString InterruptedUpdateText(const QString &error);
// Another install of this program is running (in another window of it): an
// install refuses at once, having written nothing: the other one is almost
// always of the same update, and the answers given to this one's questions
// were about the files as they were before the other changed them.
inline const QString InstallBusyText =
    QStringLiteral("另一个更新正在安装，这次更新没有写入任何文件，请等它完成后再试。");
// ... and the start-up's recovery leaves everything to it.
inline const QString RecoveryBusyText =
    QStringLiteral("另一个更新正在安装，更新的文件由它整理好，这次启动没有处理。");
// What the start-up says when RecoverInterruptedUpdate did not settle:
// RecoveryBusyText as it is, else InterruptedUpdateText of the reason.
QString UpdateRecoveryText(const SaveResult &settled);

// The program file the updates replace and restart; tests point it elsewhere.
// Empty: the running program's own file.
extern QString UpdaterProgramPath;
QString UpdatedProgramPath();

// Why the program file at path is not the user's own to replace (empty when
// it is): a file inside the system's package folders, not a plain file owned
// and writable by this user, in a folder this user may not write, or on a
// way from the root that is not the user's alone (its folder and reason).
QString SelfUpdateRefusal(const QString &programPath);
bool SelfUpdateAllowed(const QString &programPath);

// Why the files of a bundle may not go into base (empty when they may): it is
// missing, not a folder, the root, the user's home folder itself, or it or a
// folder above it is not the user's alone.
QString UpdateBaseFolderRefusal(const QString &base);

// The longest path and the longest file or folder name (bytes) an update
// writes: what the file system takes, less room for the names the writers
// make beside a file (its ".tmp" copy and their temporaries and records).
constexpr qsizetype UpdateNameRoom = 32;
constexpr qsizetype UpdatePathBytesCap = 4095 - UpdateNameRoom;
constexpr qsizetype UpdateNameBytesCap = 255 - UpdateNameRoom;

// One file of an update where it goes.
struct TUpdateFile {
    QString name;   // as the bundle names it (relative to the base folder, or the program's name)
    QString target; // where it is written: the checked folder's own path and the file's name
    QString shown;  // how the questions name it
    QByteArray data;
    bool program = false; // the program file, at the program's own path
    QString folder, leaf; // the target's folder (absolute) and its name there
};

// Where the files of an update go. The folders are named as they are (no link
// on the way), taken when the plan is made; refusal holds the first reason to
// refuse the whole update (files is empty then).
struct TUpdatePlan {
    QString base;    // the base folder, ending with '/'
    QString program; // the program file
    QString record;  // the install record beside the program
    std::vector<TUpdateFile> files;
    QString refusal;
    bool dropsProgramCopy = false; // the program's kept copy goes once it is installed
};
// Hears how many files of all are checked (from the thread that plans).
using UpdateCheckFn = std::function<void(size_t checked, size_t total)>;
// The files of a bundle: the one named like the program (without regard to
// case) to the program's own path, every other one under base. The files'
// data moves into the plan. Refused: any check of UpdatePlanRefusal.
TUpdatePlan PlanBundleInstall(std::vector<TBundleFile> &files, const QString &base, const QString &program,
                              const UpdateCheckFn &checked = nullptr);
// The program update: the one file at the program's own path.
TUpdatePlan PlanProgramInstall(const QByteArray &data, const QString &program);
// Why the plan may not be installed now (empty when it may): a folder that is
// no longer what it was when the plan was made, the base or program folder no
// longer fit, a link, a folder or other non-file on the way or at a target,
// two files with one target (names are compared without regard to case, as
// the paths layer resolves them) or one file where another needs a folder, a
// name longer than the file system takes.
QString UpdatePlanRefusal(const TUpdatePlan &plan);

// True when something (a link included) is at the file's target.
bool UpdateTargetExists(const TUpdateFile &file);

// Hears of each file written, before the commit (how many of all); false
// stops the install there. From the worker's thread.
using UpdateProgressFn = std::function<bool(size_t written, size_t total)>;

// The copies kept for the user when the restart is declined: each file as
// target + ".tmp", a link there replaced, not followed, after the plan's
// checks once more. All or none, installed as an update is (its record
// first, so that the next start settles a kill).
SaveResult KeepUpdateCopies(const TUpdatePlan &plan, const UpdateProgressFn &progress = nullptr,
                            const std::function<bool()> &mayCommit = nullptr);
// The downloaded program kept beside the program as program + ".tmp", a link
// there replaced, not followed; the same way.
SaveResult KeepProgramCopy(const QString &program, const QByteArray &data);

// The record of an install under way, beside the program file: the program
// path + ".~update". It is written through the safe writer before the
// install's set and removed, by the install that wrote it, once the set is
// settled. It names the set's folders relative to its own folder, with the
// device and inode of each, the base folder among them, each file of the
// set by its folder and name in the set's order, and each folder the install
// creates where its parent is not made too (the folders below it are the
// install's as well); once those folders are made, their device and inode
// are appended and synced before the set begins. The recovery opens each
// folder from the root down where the record stands now, as the install
// did: the base folder and what lies below it as written folders. Moved or
// copied whole, the record with it, the set settles where it stands; a
// folder that is not the one the install wrote in while others are (moved
// away and another put at its name), one that is gone, or a file of a
// committed set that is gone, leaves every file, temporary and the record
// as they are, and says so. A record of the earlier form, which named every
// path whole, is settled at those paths.
QString UpdateRecordPath();
// The lock file of the installs of the program whose record is record, beside it.
QString UpdateInstallLockPath(const QString &record);
// The most bytes a record can take: two lines (a file and the top folder it
// makes) of the longest path, and a little more, for each of the most files
// of a bundle. Start-up reads every record up to this size, and no install
// writes a longer one.
constexpr qsizetype UpdateRecordCap =
    16 + (2 + UpdatePathBytesCap + 1) +
    qsizetype(UpdateBundleFileCap + 2) * (2 * (2 + UpdatePathBytesCap + 1) + 128);

// How an install ended.
enum class TInstallEnd {
    Installed, // the whole set is in place
    Stopped,   // stopped before its commit: the old files are whole
    Failed,    // refused or failed: the old files are whole (error says why)
};
struct TInstallResult {
    TInstallEnd end = TInstallEnd::Failed;
    QString error;
};
// Installs the plan's files as one set: the install lock is taken (refused
// with InstallBusyText while another install holds it), an earlier
// interrupted install is settled, the plan is checked again, then the
// record, the folders, the set, then the record removed and the lock let go. On any failure what was written is settled at
// once (the old files stay, the folders made are removed). mayCommit, asked
// once right before the commit, is the last moment to stop: false stops it
// there; after a true the install finishes. Runs on a worker.
TInstallResult InstallUpdate(const TUpdatePlan &plan, const UpdateProgressFn &progress = nullptr,
                             const std::function<bool()> &mayCommit = nullptr);
// Settles an install that a kill or a power loss interrupted, from its record
// (RecoveryBusyText while an install holds the install lock):
// the set is finished (it had committed) or rolled back, the folders it made
// and left empty are removed, and the record goes; so is what a kill left of
// the record's own save and of the program's kept copy. True when there was none
// or it is settled; false with the reason when the record cannot be read or
// the set cannot be settled: the record and the files then stay as they are
// for the next start. Called at start-up before the configuration is read.
SaveResult RecoverInterruptedUpdate();
SaveResult RecoverInterruptedUpdate(const QString &record);

// Saves the full package from spool (read from its start) at package, through
// its folder held open: a temporary of a name of its own is made there
// exclusively, written and synced, then renamed over the name, which is
// never written through. A link at that name is replaced, not followed, and
// one that cannot be replaced (another user's, in a folder with the sticky
// bit) refuses the save; so does a name that another program changed into
// something else meanwhile. What killed saves left there goes.
SaveResult SaveUpdatePackage(const QString &package, QIODevice &spool);
// Tests only: called as SaveUpdatePackage reaches each step, with the
// package's path.
enum class TPackageStep {
    FolderHeld,       // the folder is open, nothing made in it yet
    TemporaryWritten, // the temporary is whole and synced, not yet renamed
};
using UpdatePackageHookFn = void (*)(TPackageStep step, const QString &package);
extern UpdatePackageHookFn UpdatePackageHook;
