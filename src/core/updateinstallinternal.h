// What the parts of the install share (core/updateinstall.cpp and the
// files beside it), for their own sources only: the small path helpers, the
// plan's folders as held (updateinstallfolders.cpp), the lock of one install
// at a time (updateinstalllock.cpp), the install's record and its codec
// (updateinstallrecord.cpp), and the settling of what an install left
// (updateinstallsettle.cpp).
#pragma once

#include "core/updateinstall.h"
#include "platform/heldfolders.h"
#include "platform/safewriteat.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace updateinstall {

inline const QByteArray RecordMagic = "TARNIX-UPDATE-2";
// The earlier form of the record: every file and folder by its absolute path.
inline const QByteArray OldRecordMagic = "TARNIX-UPDATE-1";

inline QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

inline QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

inline QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// lstat: what is at path itself, a link not followed. 0 when nothing is.
inline mode_t EntryType(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What is at name in the held folder dir itself; 0 when nothing is.
inline mode_t EntryTypeAt(int dir, const QString &name)
{
    struct stat st;
    return ::fstatat(dir, Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT)
                                                                                   : 0;
}

inline QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

inline QString NameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The path a folder has by its own name: its links resolved; the absolute
// path when it does not exist.
inline QString OwnPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

inline QString RecordPathFor(const QString &program)
{
    return program.isEmpty() ? QString() : OwnPath(program) + QStringLiteral(".~update");
}

inline QString NoSlash(const QString &folder)
{
    return folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

// ---- The plan's folders, held (updateinstallfolders.cpp) ----

// Where a folder on the way to the base folder or to the program's folder
// is refused, empty when it is not; fd: the folder held.
QString BaseChainRefusal(THeldFolders &held, const QString &base, int &fd);
QString ProgramChainRefusal(THeldFolders &held, const QString &folder, int &fd);
// The base folder's own refusals, its path by its own name: not there, the
// root, the user's home folder itself.
QString BaseRefusalByName(const QString &folder, const QString &asGiven);
// The program file at its own path in its held folder: a plain file the user
// owns and may write.
QString ProgramFileRefusal(int folder, const QString &program);

// The folders of a plan, opened and checked: those that are there held, the
// missing ones listed (parents first) to be made by the install.
struct TCheckedPlan {
    THeldFolders held;
    QStringList missing;
};

// Checks the plan whole through held folders, which then hold every folder
// there is on the way; the first refusal, or empty. progress hears how many
// files are checked.
QString CheckPlan(const TUpdatePlan &plan, TCheckedPlan &checked, const UpdateCheckFn &progress = nullptr);
// Of the folders an install makes (parents first), those whose parent it does
// not make: everything below them is the install's too.
QStringList TopFolders(const QStringList &folders);
// Removes what is empty of the tops' trees, through their parents as held
// (opened here when not yet); nothing but empty folders goes.
void RemoveEmptyFolders(THeldFolders &held, const QString &base, const QStringList &tops);

// ---- One install at a time (updateinstalllock.cpp) ----

// The names a kill can leave of an install beside its record, besides the record.
QStringList InstallTraces(const QString &record);

// The lock the installs of one program take (the record's lock file, beside
// it): from the look for an earlier record to the removal of its own, and
// the start-up's recovery too. flock: the kernel lets go when the holder
// dies. The file is the user's own in the program's folder, which no other
// user may write; the holder removes it before it lets go, once nothing of
// an install is left, and whoever then gets the lock of the removed file
// sees that the name no longer leads to it and takes the name's new file.
class TInstallLock {
  public:
    TInstallLock() = default;
    ~TInstallLock();
    TInstallLock(const TInstallLock &) = delete;
    TInstallLock &operator=(const TInstallLock &) = delete;

    // Takes the lock of the installs whose record is record, in its held
    // folder; busy when another install holds it. False otherwise with why.
    bool Take(int folder, const QString &record, bool &busy, QString &why);

  private:
    int folder_ = -1, fd_ = -1;
    QByteArray name_;
    std::vector<QByteArray> traces_; // what an install leaves beside the lock
};

// ---- The install's record (updateinstallrecord.cpp) ----
// "TARNIX-UPDATE-2", then "W <path>", the record's folder when it was
// written; "V <device> <inode> <path>" for each folder of the set, relative
// to the record's folder ("." for it, the first; "- -" for a folder the
// install makes, not made yet); "B <k>" naming which of them is the base
// folder, when a file goes into it; "F <k> <name>" for each file in the
// set's order, its folder and its name there; "D <path>" for each folder the
// install makes where its parent is not made too, relative as well. Written
// through the safe writer before anything else. Once the install has made
// its folders it appends the second part: "M <k> <device> <inode>" for each
// of them, then "S <digest>", the SHA-256 of every byte before that line,
// synced before the set begins. A record without a whole second part is of
// an install that stopped before its set.

struct TRecordFolder {
    QString relative;
    bool known = false; // identified (a folder the install makes is not, until its second part)
    bool made = false;  // made by the install (identified by the second part)
    dev_t dev = 0;
    ino_t ino = 0;
};

struct TRecord {
    QString written;
    std::vector<TRecordFolder> folders;
    int base = -1;
    std::vector<std::pair<int, QString>> files;
    QStringList tops;
};

// What is at name in the held folder dir (a link itself), as one file is told from another.
struct TFileId {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const TFileId &o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};


TFileId IdAt(int dir, const QByteArray &name);
// Removes name from dir when it is still the file id: a file another wrote
// at the name meanwhile stays.
void RemoveOwn(int dir, const QByteArray &name, const TFileId &id);
QString RelativePath(const QString &from, const QString &to);
// A folder the record names relative to its own, from folder; empty when it
// leads nowhere a folder can be (above the root).
QString ResolvedPath(const QString &folder, const QString &relative);
// The first part of the record; empty when a name holds a line break.
QByteArray EncodeRecord(const TRecord &r);
// The second part for the record's first part: the folder k of the record
// is now the held one made[k].
QByteArray MadeFoldersPart(const QByteArray &first, const std::vector<std::pair<int, struct stat>> &made);
// The most a second part takes for each folder, and for its digest.
constexpr qsizetype MadeFolderLineCap = 2 + 11 + 1 + 20 + 1 + 20 + 1;
constexpr qsizetype DigestLineCap = 2 + 64 + 1;
bool DecodeRecord(const QByteArray &bytes, TRecord &r);
// The earlier form: "TARNIX-UPDATE-1", "B <path>" naming the base folder,
// "F <path>" for each file, "D <path>" for each top folder made, all absolute.
bool DecodeOldRecord(const QByteArray &bytes, QString &base, std::vector<QString> &files, QStringList &folders);
// The record's own set: one file beside the program.
std::vector<SafeFileAt> RecordSet(int folder, const QString &record, const QByteArray &bytes = QByteArray());
// The record of a plan's set: its folders as held now, relative to the
// record's folder (a folder the install makes is not identified yet), and
// the paths of those folders.
TRecord RecordOf(const QString &recordFolderPath, int recordFolder, const THeldFolders &held,
                 const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops,
                 std::vector<QString> &paths);

// ---- Settling what an install left (updateinstallsettle.cpp) ----

QString UnreadableRecordText(const QString &record, const QString &why);
// Settles the set of an install from its record, through held folders: the
// files' set, the folders the install made, then the record (when it is
// still the file id). The record's own save is settled first.
SaveResult SettleRecorded(THeldFolders &held, int programFolder, const QString &record, const TFileId &id,
                          const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops);
// Settles what an interrupted install left, the install lock held: what a
// kill left of the kept program copy's save and of the record's own, then
// the set the record names.
SaveResult RecoverLocked(THeldFolders &held, int programFolder, const QString &record);

} // namespace updateinstall
