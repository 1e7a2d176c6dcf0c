#include "core/updateinstall.h"

#include "head/rdata.h"
#include "platform/heldfolders.h"
#include "platform/paths.h"
#include "platform/safewriteat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

QString UpdaterProgramPath;
UpdatePackageHookFn UpdatePackageHook = nullptr;

namespace {

const QByteArray RecordMagic = "TARNIX-UPDATE-2";
// The earlier form of the record: every file and folder by its absolute path.
const QByteArray OldRecordMagic = "TARNIX-UPDATE-1";

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// lstat: what is at path itself, a link not followed. 0 when nothing is.
mode_t EntryType(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What is at name in the held folder dir itself; 0 when nothing is.
mode_t EntryTypeAt(int dir, const QString &name)
{
    struct stat st;
    return ::fstatat(dir, Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT)
                                                                                   : 0;
}

QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

QString NameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The path a folder has by its own name: its links resolved; the absolute
// path when it does not exist.
QString OwnPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QString RecordPathFor(const QString &program)
{
    return program.isEmpty() ? QString() : OwnPath(program) + QStringLiteral(".~update");
}

QString NoSlash(const QString &folder)
{
    return folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

// "文件夹 X 不存在" and the like, for a folder on the way to top: top
// itself is named as what, a folder above it as what's upper folder.
QString ChainFaultText(const QString &what, const QString &top, const TFolderFault &fault)
{
    if (fault.folder == top)
        return QStringLiteral("%1 %2 %3").arg(what, Shown(top), FolderFaultText(fault));
    return QStringLiteral("%1 %2 的上级文件夹 %3 %4")
        .arg(what, Shown(top), Shown(fault.folder), FolderFaultText(fault));
}

QString BaseChainRefusal(THeldFolders &held, const QString &base, int &fd)
{
    TFolderFault fault;
    fd = held.Open(base, base, fault);
    if (fd >= 0)
        return QString();
    if (fault.kind == TFolderFault::Missing && fault.folder == base)
        return QStringLiteral("基础文件夹 %1 不存在").arg(Shown(base));
    return ChainFaultText(QStringLiteral("基础文件夹"), base, fault);
}

QString ProgramChainRefusal(THeldFolders &held, const QString &folder, int &fd)
{
    TFolderFault fault;
    fd = held.Open(folder, folder, fault);
    return fd >= 0 ? QString() : ChainFaultText(QStringLiteral("主程序所在的文件夹"), folder, fault);
}

// The base folder's own refusals, its path by its own name: not there, the
// root, the user's home folder itself.
QString BaseRefusalByName(const QString &folder, const QString &asGiven)
{
    if (folder.isEmpty() || EntryType(folder) != S_IFDIR)
        return QStringLiteral("基础文件夹 %1 不存在").arg(Shown(asGiven));
    QStringList homes{QDir::homePath()};
    // The plan is checked on a worker: the reentrant lookup.
    passwd entry, *user = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user && user->pw_dir)
        homes << QFile::decodeName(user->pw_dir);
    for (const QString &home : homes) {
        if (!home.isEmpty() && QFileInfo(home).canonicalFilePath() == folder)
            return QStringLiteral("基础文件夹 %1 是用户的主文件夹，更新包只能写入程序自己的文件夹")
                .arg(Shown(folder));
    }
    if (folder == QLatin1String("/"))
        return QStringLiteral("基础文件夹是根文件夹");
    return QString();
}

// The program file at its own path in its held folder: a plain file the user
// owns and may write.
QString ProgramFileRefusal(int folder, const QString &program)
{
    struct stat st;
    if (::fstatat(folder, Native(NameOf(program)).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR))
        return QStringLiteral("主程序 %1 不是当前用户可以替换的文件").arg(Shown(program));
    return QString();
}

QString UnreadableRecordText(const QString &record, const QString &why)
{
    return QStringLiteral("无法读取更新记录 %1（%2），记录和上次更新的文件都保持原样，下次启动时再试")
        .arg(Shown(record), why);
}

// A record that names folders or files that are not the ones the install
// wrote: nothing is settled.
QString KeptRecordText(const QString &record, const QString &why)
{
    return QStringLiteral("更新记录 %1 所记的文件与现在的不符（%2），记录和上次更新的文件都保持原样，"
                          "放回原处后下次启动时再整理")
        .arg(Shown(record), why);
}

// A name the file system can take with the writers' names beside it.
QString LengthRefusal(const QString &target, const QString &name, const QString &shown)
{
    if (Native(target).size() > UpdatePathBytesCap)
        return QStringLiteral("“%1”的路径太长").arg(shown);
    for (const QStringView part : QStringView(name).split(QLatin1Char('/')))
        if (Native(part.toString()).size() > UpdateNameBytesCap)
            return QStringLiteral("“%1”中的名字太长").arg(shown);
    return QString();
}

// Two files with one target, or a file where another needs a folder, without
// regard to case; the files met so far are in targets, the folders they need
// in folders (both case-folded, to the names the bundle gives the files).
QString ConflictRefusal(const TUpdateFile &file, const QString &top, QHash<QString, QString> &targets,
                        QHash<QString, QString> &folders)
{
    const QString folded = file.target.toCaseFolded();
    if (const auto same = targets.constFind(folded); same != targets.constEnd())
        return QStringLiteral("“%1”和“%2”是同一个文件").arg(*same, file.name);
    if (const auto below = folders.constFind(folded); below != folders.constEnd())
        return QStringLiteral("“%1”是文件，“%2”却要它是文件夹").arg(file.name, *below);
    for (QString dir = file.folder; dir.size() + 1 > top.size(); dir = FolderOf(dir)) {
        const QString up = dir.toCaseFolded();
        if (const auto file2 = targets.constFind(up); file2 != targets.constEnd())
            return QStringLiteral("“%1”是文件，“%2”却要它是文件夹").arg(*file2, file.name);
        if (folders.contains(up))
            break; // the folders above are entered already
        folders.insert(up, file.name);
        if (dir == FolderOf(dir))
            break;
    }
    targets.insert(folded, file.name);
    return QString();
}

// The names already in the folders of a plan, by the form in which they show
// alike (BundleNameLookAlikeKey); each folder is read once, when a name of
// the bundle is not in it as it is.
class TFolderNames {
  public:
    // The name in the held folder dir (folder its path) that shows like name
    // and is not name; empty when there is none, or the folder cannot be read.
    QString LookAlike(int dir, const QString &folder, const QString &name)
    {
        auto known = names_.find(folder);
        if (known == names_.end()) {
            QHash<QString, QString> keys;
            const int fd = dir < 0 ? -1 : ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr) {
                while (const dirent *e = ::readdir(listing)) {
                    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                        continue;
                    const QString entry = QFile::decodeName(e->d_name);
                    keys.insert(BundleNameLookAlikeKey(entry), entry);
                }
                ::closedir(listing);
            } else if (fd >= 0) {
                ::close(fd);
            }
            known = names_.insert(folder, keys);
        }
        const QString found = known->value(BundleNameLookAlikeKey(name));
        return found == name ? QString() : found;
    }

  private:
    QHash<QString, QHash<QString, QString>> names_;
};

// A name of the bundle that shows like one already there (both as relative
// to the base folder), refused as two such names of one bundle are.
QString LookAlikeRefusal(const QString &given, const QString &existing, bool folder)
{
    if (given.compare(existing, Qt::CaseInsensitive) == 0)
        return QStringLiteral("“%1”和已有的%2“%3”是同一个%2")
            .arg(ShownBundleName(given), folder ? QStringLiteral("文件夹") : QStringLiteral("文件"),
                 ShownBundleName(existing));
    return QStringLiteral("%1名“%2”和已有的“%3”只是 Unicode 的组合方式不同，显示出来是同一个名字")
        .arg(folder ? QStringLiteral("文件夹") : QStringLiteral("文件"), ShownBundleName(given),
             ShownBundleName(existing));
}

// The files this process has open now; a guess when the system does not tell.
rlim_t OpenFilesNow()
{
    DIR *listing = ::opendir("/proc/self/fd");
    if (!listing)
        return 64;
    rlim_t open = 0;
    while (const dirent *e = ::readdir(listing))
        open += e->d_name[0] != '.';
    ::closedir(listing);
    return open > 0 ? open - 1 : 0; // less the listing's own
}

// The several-file writer holds a lock file open for each file, and the
// install a folder open for each folder on the way, until the set is in
// place: the process may need more open files than its limit lets it. The
// limit is raised as far as needed (up to what the system allows); why
// there cannot be enough, empty when there can. Besides what is open
// already, a few more are open at once: the install's own lock, the
// record's save, the temporary being written and a folder being listed.
QString OpenFileLimitRefusal(size_t files, size_t folders)
{
    const rlim_t needed = OpenFilesNow() + rlim_t(files) + rlim_t(folders) + 8;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return QString();
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return QStringLiteral("一次更新 %1 个文件（经过 %2 个文件夹），系统只允许同时打开 %3 个文件")
            .arg(files)
            .arg(folders)
            .arg(limit.rlim_max);
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("一次更新 %1 个文件，无法打开足够的文件：%2").arg(files).arg(ErrnoText(errno));
    return QString();
}

// ---- The plan's folders, held ----

// The folders of a plan, opened and checked: those that are there held, the
// missing ones listed (parents first) to be made by the install.
struct TCheckedPlan {
    THeldFolders held;
    QStringList missing;
};

// Checks the plan whole through held folders, which then hold every folder
// there is on the way; the first refusal, or empty. progress hears how many
// files are checked.
QString CheckPlan(const TUpdatePlan &plan, TCheckedPlan &checked, const UpdateCheckFn &progress = nullptr)
{
    THeldFolders &held = checked.held;
    const bool anyInBase = std::any_of(plan.files.begin(), plan.files.end(),
                                       [](const TUpdateFile &file) { return !file.program; });
    const QString base = NoSlash(plan.base);
    QString baseRefusal;
    if (anyInBase) {
        baseRefusal = BaseRefusalByName(base, plan.base);
        int fd = -1;
        if (baseRefusal.isEmpty())
            baseRefusal = BaseChainRefusal(held, base, fd);
    }
    const QString programFolder = FolderOf(plan.program);
    QHash<QString, QString> targets, folders;
    QSet<QString> missing;
    TFolderNames names;
    for (size_t k = 0; k < plan.files.size(); ++k) {
        const TUpdateFile &file = plan.files[k];
        if (progress)
            progress(k, plan.files.size());
        QString refusal;
        int folder = -1;
        if (file.program) {
            if (const QString self = SelfUpdateRefusal(file.target); !self.isEmpty())
                refusal = QStringLiteral("主程序 %1 不是当前用户可以替换的文件").arg(file.shown);
            else if (refusal = ProgramChainRefusal(held, programFolder, folder); refusal.isEmpty())
                refusal = ProgramFileRefusal(folder, file.target);
            if (refusal.isEmpty())
                refusal = LengthRefusal(file.target, file.leaf, file.shown);
            if (refusal.isEmpty())
                refusal = ConflictRefusal(file, programFolder + QLatin1Char('/'), targets, folders);
        } else if (!baseRefusal.isEmpty()) {
            refusal = baseRefusal;
        } else if (refusal = LengthRefusal(file.target, file.name, file.shown); refusal.isEmpty()) {
            // Every folder on the way as it is now: one that is not there is made by the install.
            TFolderFault fault;
            if (missing.contains(file.folder)) {
                // a folder the install makes, noted with an earlier file
            } else if ((folder = held.Open(file.folder, base, fault)) < 0) {
                const QString parent = FolderOf(fault.folder);
                const QString alike = fault.kind == TFolderFault::Missing && !missing.contains(fault.folder)
                                          ? names.LookAlike(held.Fd(parent), parent, NameOf(fault.folder))
                                          : QString();
                if (!alike.isEmpty()) {
                    const QString above = parent.mid(plan.base.size());
                    refusal = LookAlikeRefusal(fault.folder.mid(plan.base.size()),
                                               above.isEmpty() ? alike : above + QLatin1Char('/') + alike, true);
                } else if (fault.kind == TFolderFault::Missing) {
                    // It and every folder below it down to the file's, parents first.
                    for (QString dir = fault.folder;;
                         dir = file.folder.left(file.folder.indexOf(QLatin1Char('/'), dir.size() + 1))) {
                        if (!missing.contains(dir)) {
                            missing.insert(dir);
                            checked.missing << dir;
                        }
                        if (dir == file.folder)
                            break;
                    }
                } else if (fault.kind == TFolderFault::Link) {
                    refusal = QStringLiteral("“%1”的路径经过符号链接").arg(file.shown);
                } else if (fault.kind == TFolderFault::NotFolder) {
                    refusal = QStringLiteral("“%1”的上级“%2”不是文件夹").arg(file.shown, Shown(fault.folder));
                } else {
                    refusal = QStringLiteral("“%1”的上级文件夹 %2 %3")
                                  .arg(file.shown, Shown(fault.folder), FolderFaultText(fault));
                }
            }
            if (refusal.isEmpty())
                refusal = ConflictRefusal(file, plan.base, targets, folders);
        }
        if (refusal.isEmpty() && folder >= 0) {
            const mode_t type = EntryTypeAt(folder, file.leaf);
            if (type == S_IFLNK)
                refusal = QStringLiteral("“%1”的路径经过符号链接").arg(file.shown);
            else if (type == S_IFDIR)
                refusal = QStringLiteral("“%1”是一个已有的文件夹").arg(file.shown);
            else if (type != 0 && type != S_IFREG)
                refusal = QStringLiteral("“%1”不是普通文件").arg(file.shown);
            else if (EntryTypeAt(folder, file.leaf + QStringLiteral(".tmp")) == S_IFDIR)
                refusal = QStringLiteral("“%1.tmp”是一个已有的文件夹").arg(file.shown);
            else if (const QString alike = type == 0 && !file.program
                                               ? names.LookAlike(folder, file.folder, file.leaf)
                                               : QString();
                     !alike.isEmpty())
                refusal = LookAlikeRefusal(file.name, file.name.left(file.name.lastIndexOf(QLatin1Char('/')) + 1) + alike,
                                           false);
        }
        if (!refusal.isEmpty())
            return refusal;
        if (file.target.contains(QLatin1Char('\n')) || file.target.contains(QLatin1Char('\r')))
            return QStringLiteral("无法更新 %1：路径不能使用").arg(file.shown);
    }
    if (progress)
        progress(plan.files.size(), plan.files.size());
    // Every file's lock and every folder on the way are open at once.
    return OpenFileLimitRefusal(plan.files.size(), held.Count() + size_t(checked.missing.size()));
}

// Of the folders an install makes (parents first), those whose parent it does
// not make: everything below them is the install's too.
QStringList TopFolders(const QStringList &folders)
{
    const QSet<QString> made(folders.begin(), folders.end());
    QStringList tops;
    for (const QString &dir : folders)
        if (!made.contains(FolderOf(dir)))
            tops << dir;
    return tops;
}

// Removes what is empty of the folder tree at name in the held folder
// parent, children first; nothing is followed, nothing but empty folders goes.
void RemoveEmptyTree(int parent, const QByteArray &name, int depth = 0)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (depth < 512) {
        std::vector<QByteArray> children;
        if (DIR *dir = ::fdopendir(::dup(fd))) {
            while (const dirent *e = ::readdir(dir)) {
                const QByteArray child(e->d_name);
                if (child == "." || child == "..")
                    continue;
                struct stat st;
                if (e->d_type == DT_DIR ||
                    (e->d_type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode)))
                    children.push_back(child);
            }
            ::closedir(dir);
        }
        for (const QByteArray &child : children)
            RemoveEmptyTree(fd, child, depth + 1);
    }
    ::close(fd);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// The tops' trees, through their parents as held (opened here when not yet).
void RemoveEmptyFolders(THeldFolders &held, const QString &base, const QStringList &tops)
{
    for (auto dir = tops.rbegin(); dir != tops.rend(); ++dir) {
        TFolderFault fault;
        const QString parent = FolderOf(*dir);
        const int fd = held.Open(parent, !base.isEmpty() && parent.startsWith(base) ? base : parent, fault);
        if (fd >= 0)
            RemoveEmptyTree(fd, Native(NameOf(*dir)));
    }
}

// ---- One install at a time ----

// The names a kill can leave of an install beside its record, besides the record.
QStringList InstallTraces(const QString &record)
{
    const QString copy = record.chopped(int(qstrlen(".~update"))) + QStringLiteral(".tmp");
    return {record,
            UpdateInstallLockPath(record),
            PairTemporaryName(record),
            SafeLockName(record),
            FilesCommitRecordName(record),
            PairTemporaryName(copy),
            SafeLockName(copy),
            FilesCommitRecordName(copy),
            FilesRollbackMarkName(copy),
            FilesRollbackMarkName(record)};
}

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
    ~TInstallLock()
    {
        if (fd_ < 0)
            return;
        // While anything of an install is left, so is its lock file (the
        // next start finds everything as it was).
        struct stat own, named;
        const bool left = std::any_of(traces_.begin(), traces_.end(), [this, &named](const QByteArray &name) {
            return ::fstatat(folder_, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        });
        if (!left && ::fstat(fd_, &own) == 0 &&
            ::fstatat(folder_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == own.st_dev &&
            named.st_ino == own.st_ino)
            ::unlinkat(folder_, name_.constData(), 0);
        ::close(fd_);
        ::close(folder_);
    }
    TInstallLock(const TInstallLock &) = delete;
    TInstallLock &operator=(const TInstallLock &) = delete;

    // Takes the lock of the installs whose record is record, in its held
    // folder; busy when another install holds it. False otherwise with why.
    bool Take(int folder, const QString &record, bool &busy, QString &why)
    {
        busy = false;
        name_ = Native(NameOf(UpdateInstallLockPath(record)));
        for (const QString &trace : InstallTraces(record))
            if (trace != UpdateInstallLockPath(record))
                traces_.push_back(Native(NameOf(trace)));
        const QString shown = Shown(UpdateInstallLockPath(record));
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int fd = ::openat(folder, name_.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                    0600);
            if (fd < 0) {
                why = QStringLiteral("无法打开更新的锁文件 %1：%2").arg(shown, ErrnoText(errno));
                return false;
            }
            struct stat st, named;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
                ::close(fd);
                why = QStringLiteral("更新的锁文件 %1 不是当前用户的普通文件").arg(shown);
                return false;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                busy = error == EWOULDBLOCK;
                why = busy ? QString() : QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(error));
                return false;
            }
            if (::fstatat(folder, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
                folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
                if (folder_ < 0) {
                    why = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(errno));
                    ::close(fd);
                    return false;
                }
                fd_ = fd;
                return true;
            }
            ::close(fd); // removed by the holder that let go of it just now
        }
        busy = true; // others keep taking it
        return false;
    }

  private:
    int folder_ = -1, fd_ = -1;
    QByteArray name_;
    std::vector<QByteArray> traces_; // what an install leaves beside the lock
};

// ---- The install's record ----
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

TFileId IdAt(int dir, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TFileId{};
    return TFileId{true, st.st_dev, st.st_ino};
}

// Removes name from dir when it is still the file id: a file another wrote
// at the name meanwhile stays.
void RemoveOwn(int dir, const QByteArray &name, const TFileId &id)
{
    if (id.known && IdAt(dir, name) == id)
        ::unlinkat(dir, name.constData(), 0);
}

QString RelativePath(const QString &from, const QString &to)
{
    const QString relative = QDir(from).relativeFilePath(to);
    return relative.isEmpty() ? QStringLiteral(".") : relative;
}

// A folder the record names relative to its own, from folder; empty when it
// leads nowhere a folder can be (above the root).
QString ResolvedPath(const QString &folder, const QString &relative)
{
    if (relative == QLatin1String("."))
        return folder;
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    return path.startsWith(QLatin1Char('/')) && path != QLatin1String("/..") && !path.startsWith(QLatin1String("/../"))
               ? path
               : QString();
}

QByteArray Digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The first part of the record; empty when a name holds a line break.
QByteArray EncodeRecord(const TRecord &r)
{
    QStringList texts{r.written};
    QByteArray out = RecordMagic + '\n' + "W " + r.written.toUtf8() + '\n';
    for (const TRecordFolder &f : r.folders) {
        texts << f.relative;
        out += "V " +
               (f.known ? QByteArray::number(quint64(f.dev)) + ' ' + QByteArray::number(quint64(f.ino))
                        : QByteArray("- -")) +
               ' ' + f.relative.toUtf8() + '\n';
    }
    if (r.base >= 0)
        out += "B " + QByteArray::number(r.base) + '\n';
    for (const auto &[folder, name] : r.files) {
        texts << name;
        out += "F " + QByteArray::number(folder) + ' ' + name.toUtf8() + '\n';
    }
    for (const QString &top : r.tops) {
        texts << top;
        out += "D " + top.toUtf8() + '\n';
    }
    for (const QString &text : texts)
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            return QByteArray();
    return out;
}

// The second part for the record's first part: the folder k of the record
// is now the held one made[k].
QByteArray MadeFoldersPart(const QByteArray &first, const std::vector<std::pair<int, struct stat>> &made)
{
    QByteArray out;
    for (const auto &[k, st] : made)
        out += "M " + QByteArray::number(k) + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
               QByteArray::number(quint64(st.st_ino)) + '\n';
    return out + "S " + Digest(first + out) + '\n';
}
// The most a second part takes for each folder, and for its digest.
constexpr qsizetype MadeFolderLineCap = 2 + 11 + 1 + 20 + 1 + 20 + 1;
constexpr qsizetype DigestLineCap = 2 + 64 + 1;

bool Number(const QByteArray &text, quint64 &value)
{
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok && !text.startsWith('+') && !text.startsWith('-');
}

bool DecodeRecord(const QByteArray &bytes, TRecord &r)
{
    if (!bytes.startsWith(RecordMagic + '\n'))
        return false;
    // The second part begins at its first "M" or "S" line.
    qsizetype second = bytes.size();
    for (qsizetype at = bytes.indexOf('\n'); at >= 0 && at + 1 < bytes.size(); at = bytes.indexOf('\n', at + 1))
        if (bytes[at + 1] == 'M' || bytes[at + 1] == 'S') {
            second = at + 1;
            break;
        }
    QList<QByteArray> lines = bytes.left(second).split('\n');
    if (!lines.takeLast().isEmpty())
        return false;
    lines.removeFirst();
    quint64 a = 0, b = 0;
    for (const QByteArray &line : lines) {
        if (line.size() < 3 || line[1] != ' ')
            return false;
        const QByteArray rest = line.mid(2);
        const qsizetype space = rest.indexOf(' ');
        switch (line[0]) {
        case 'W':
            if (!r.written.isEmpty() || !rest.startsWith('/'))
                return false;
            r.written = QString::fromUtf8(rest);
            break;
        case 'V': {
            const qsizetype space2 = rest.indexOf(' ', space + 1);
            TRecordFolder f;
            f.relative = QString::fromUtf8(rest.mid(space2 + 1));
            const QByteArray dev = rest.left(space), ino = rest.mid(space + 1, space2 - space - 1);
            if (space < 0 || space2 < 0 || f.relative.isEmpty())
                return false;
            if (dev != "-" || ino != "-") {
                if (!Number(dev, a) || !Number(ino, b))
                    return false;
                f.known = true;
                f.dev = dev_t(a);
                f.ino = ino_t(b);
            }
            r.folders.push_back(f);
            break;
        }
        case 'B':
            if (!Number(rest, a) || a >= r.folders.size())
                return false;
            r.base = int(a);
            break;
        case 'F':
            if (space < 0 || !Number(rest.left(space), a) || a >= r.folders.size() ||
                rest.size() == space + 1 || rest.indexOf('/', space) >= 0)
                return false;
            r.files.emplace_back(int(a), QString::fromUtf8(rest.mid(space + 1)));
            break;
        case 'D':
            r.tops << QString::fromUtf8(rest);
            break;
        default:
            return false;
        }
    }
    if (r.written.isEmpty() || r.folders.empty() || r.folders.front().relative != QLatin1String(".") ||
        r.files.empty())
        return false;
    // The second part counts only whole: cut short, the install had not begun its set.
    const QByteArray part = bytes.mid(second);
    const qsizetype seal = part.lastIndexOf("S ");
    if (part.isEmpty() || !part.endsWith('\n') || seal < 0 || (seal > 0 && part[seal - 1] != '\n') ||
        part.mid(seal + 2).chopped(1) != Digest(QByteArrayView(bytes).first(second + seal)))
        return true;
    std::vector<std::pair<size_t, TRecordFolder>> made;
    for (const QByteArray &line : part.left(seal).split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        quint64 k = 0;
        if (fields.size() != 4 || fields[0] != "M" || !Number(fields[1], k) || k >= r.folders.size() ||
            !Number(fields[2], a) || !Number(fields[3], b))
            return true;
        TRecordFolder f = r.folders[k];
        f.known = f.made = true;
        f.dev = dev_t(a);
        f.ino = ino_t(b);
        made.emplace_back(size_t(k), f);
    }
    for (const auto &[k, f] : made)
        r.folders[k] = f;
    return true;
}

// The earlier form: "TARNIX-UPDATE-1", "B <path>" naming the base folder,
// "F <path>" for each file, "D <path>" for each top folder made, all absolute.
bool DecodeOldRecord(const QByteArray &bytes, QString &base, std::vector<QString> &files, QStringList &folders)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines.takeFirst() != OldRecordMagic || !lines.takeLast().isEmpty())
        return false;
    for (const QByteArray &line : lines) {
        const QString path = QString::fromUtf8(line.mid(2));
        if (line.size() < 3 || line[1] != ' ' || !path.startsWith(QLatin1Char('/')))
            return false;
        if (line[0] == 'F')
            files.push_back(path);
        else if (line[0] == 'D')
            folders << path;
        else if (line[0] == 'B')
            base = path;
        else
            return false;
    }
    return !files.empty();
}

// The record's own set: one file beside the program.
std::vector<SafeFileAt> RecordSet(int folder, const QString &record, const QByteArray &bytes = QByteArray())
{
    return {SafeFileAt{folder, FolderOf(record), NameOf(record), bytes}};
}

// Settles the set of an install from its record, through held folders: the
// files' set, the folders the install made, then the record (when it is
// still the file id). The record's own save is settled first.
SaveResult SettleRecorded(THeldFolders &held, int programFolder, const QString &record, const TFileId &id,
                          const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops)
{
    if (SaveResult settled = RecoverFilesAt(files); !settled)
        return settled; // the record stays: the next start tries again
    RemoveEmptyFolders(held, base, tops);
    RemoveOwn(programFolder, Native(NameOf(record)), id);
    ::fsync(programFolder);
    return SaveResult{true, QString()};
}

// Whether the file at name in the held folder holds bytes, read through the folder.
bool HoldsBytes(int folder, const QString &name, const QByteArray &bytes)
{
    const int fd = ::openat(folder, Native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size();
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    for (qsizetype at = 0; same && at < bytes.size();) {
        const ssize_t n = ::read(fd, piece.data(), size_t(std::min(piece.size(), bytes.size() - at)));
        if (n < 0 && errno == EINTR)
            continue;
        same = n > 0 && std::memcmp(piece.constData(), bytes.constData() + at, size_t(n)) == 0;
        at += n > 0 ? n : 0;
    }
    ::close(fd);
    return same;
}

// The plan's files (or their kept copies) as the writer takes them, in their held folders.
std::vector<SafeFileAt> PlanSet(const TUpdatePlan &plan, THeldFolders &held, const QString &suffix)
{
    std::vector<SafeFileAt> files;
    for (const TUpdateFile &file : plan.files)
        files.push_back(SafeFileAt{held.Fd(file.folder), file.folder, file.leaf + suffix, file.data});
    return files;
}

// Why a target checked is no longer what it was: a folder that is not the
// one its name leads to, a target that became a link or a folder (targets:
// a kept copy's name may be a link, which is replaced).
QString ChangedSinceChecked(const THeldFolders &held, const std::vector<SafeFileAt> &files, bool targets)
{
    if (const QString moved = held.Moved(); !moved.isEmpty())
        return QStringLiteral("文件夹 %1 在检查之后被换掉了").arg(Shown(moved));
    for (const SafeFileAt &file : files) {
        if (!targets)
            break;
        const mode_t type = EntryTypeAt(file.folder, file.name);
        if (type != 0 && type != S_IFREG)
            return QStringLiteral("%1 在检查之后变成了链接或文件夹")
                .arg(Shown(file.folderPath + QLatin1Char('/') + file.name));
    }
    return QString();
}

// ---- Settling what an install left ----

// Settles from a record of the current form: every folder it names is
// reopened from the root, relative to where the record stands now, and each
// must be the one the install wrote in (its inode, on the device that its
// device is now: a disk mounted elsewhere keeps its inodes), or none of
// them (the whole was copied, the record with it). The files are then
// settled under the names the install gave them, wherever they stand.
SaveResult SettleRecord(THeldFolders &held, int recordFolder, const QString &record, const TFileId &id,
                        const TRecord &r)
{
    const auto kept = [&record](const QString &why) { return SaveResult{false, KeptRecordText(record, why)}; };
    const QString here = FolderOf(record);
    std::vector<QString> now, then;
    for (const TRecordFolder &f : r.folders) {
        now.push_back(ResolvedPath(here, f.relative));
        then.push_back(ResolvedPath(r.written, f.relative));
        if (now.back().isEmpty() || then.back().isEmpty())
            return SaveResult{false, UnreadableRecordText(record, QStringLiteral("不是更新记录"))};
    }
    const QString base = r.base >= 0 ? now[size_t(r.base)] : QString();
    QStringList tops;
    for (const QString &top : r.tops)
        if (const QString path = ResolvedPath(here, top); !path.isEmpty())
            tops << path;
    const auto madeByIt = [&tops](const QString &folder) {
        return std::any_of(tops.begin(), tops.end(), [&folder](const QString &top) {
            return folder == top || folder.startsWith(top + QLatin1Char('/'));
        });
    };
    std::vector<int> fds(r.folders.size(), -1);
    bool whole = true; // every folder identified: the install had made its folders
    // Each identified folder is the one recorded (its inode, and each device
    // recorded one device now), or none is: the whole was copied.
    QHash<dev_t, dev_t> devices;
    QString other, madeGone;
    bool any = false;
    for (size_t k = 0; k < r.folders.size(); ++k) {
        const TRecordFolder &f = r.folders[k];
        int fd = recordFolder;
        if (k > 0) {
            const QString &path = now[k];
            const QString top = !base.isEmpty() && (path == base || path.startsWith(base + QLatin1Char('/'))) ? base
                                                                                                             : path;
            TFolderFault fault;
            fd = held.Open(path, top, fault);
            // A folder the install had not made yet holds nothing of it; one
            // it made may be gone with the roll-back that removed it.
            const bool missing = fd < 0 && fault.kind == TFolderFault::Missing;
            if (missing && f.made && madeByIt(fault.folder)) {
                if (madeGone.isEmpty())
                    madeGone = fault.folder;
            } else if (fd < 0 && !(missing && !f.known)) {
                return kept(fault.kind == TFolderFault::Missing
                                ? QStringLiteral("文件夹 %1 已不存在").arg(Shown(fault.folder))
                                : QStringLiteral("文件夹 %1 %2").arg(Shown(fault.folder), FolderFaultText(fault)));
            }
        }
        fds[k] = fd;
        whole = whole && f.known;
        if (!f.known || fd < 0)
            continue;
        struct stat st;
        const bool same = ::fstat(fd, &st) == 0 && st.st_ino == f.ino &&
                          devices.value(f.dev, st.st_dev) == st.st_dev;
        if (same) {
            devices.insert(f.dev, st.st_dev);
            any = true;
        } else if (other.isEmpty()) {
            other = now[k];
        }
    }
    if (any && !other.isEmpty())
        return kept(QStringLiteral("文件夹 %1 已不是上次更新写入的那个文件夹").arg(Shown(other)));
    std::vector<SafeFileAt> files;
    for (const auto &[k, name] : r.files)
        if (fds[size_t(k)] >= 0)
            files.push_back(SafeFileAt{fds[size_t(k)], then[size_t(k)], name, QByteArray()});
    const bool firstThere = !files.empty() && files.front().folder == fds[size_t(r.files.front().first)];
    const bool committed =
        firstThere && EntryTypeAt(files.front().folder, FilesCommitRecordName(files.front().name)) != 0;
    const bool marked =
        firstThere && EntryTypeAt(files.front().folder, FilesRollbackMarkName(files.front().name)) != 0;
    const bool anyLeft = committed || marked || std::any_of(files.begin(), files.end(), [](const SafeFileAt &f) {
                             return EntryTypeAt(f.folder, PairTemporaryName(f.name)) != 0 ||
                                    EntryTypeAt(f.folder, PairBackupName(f.name)) != 0;
                         });
    if (!whole || !madeGone.isEmpty()) {
        // Stopped before its folders were made (the set had not begun), or
        // while its roll-back removed them (the set was settled): nothing of
        // the set is left, or the record does not tell all of it.
        if (!whole && (committed || marked))
            return kept(QStringLiteral("记录的第二部分不完整"));
        if (!madeGone.isEmpty() && anyLeft)
            return kept(QStringLiteral("文件夹 %1 已不存在").arg(Shown(madeGone)));
        files.clear();
    } else if (committed) {
        // A set that had committed has each of its files, new or not yet renamed.
        for (const SafeFileAt &file : files)
            if (EntryTypeAt(file.folder, file.name) == 0 && EntryTypeAt(file.folder, PairTemporaryName(file.name)) == 0)
                return kept(QStringLiteral("上次更新的文件 %1 已不存在")
                                .arg(Shown(file.folderPath + QLatin1Char('/') + file.name)));
    }
    return SettleRecorded(held, recordFolder, record, id, files, base, tops);
}

// Settles from a record of the earlier form, which names every file by its
// absolute path: each folder reopened there from the root.
SaveResult SettleOldRecord(THeldFolders &held, int programFolder, const QString &record, const TFileId &id,
                           const QString &base, const std::vector<QString> &paths, const QStringList &folders)
{
    std::vector<SafeFileAt> files;
    bool gone = false;
    for (const QString &path : paths) {
        const QString dir = FolderOf(path);
        const QString top =
            !base.isEmpty() && (dir == base || dir.startsWith(base + QLatin1Char('/'))) ? base : dir;
        TFolderFault fault;
        const int fd = held.Open(dir, top, fault);
        if (fd < 0 && fault.kind != TFolderFault::Missing)
            return SaveResult{false, UnreadableRecordText(record, QStringLiteral("文件夹 %1 %2")
                                                                      .arg(Shown(fault.folder), FolderFaultText(fault)))};
        // A folder the install had not made yet holds nothing of it.
        gone = gone || fd < 0;
        if (fd >= 0)
            files.push_back(SafeFileAt{fd, dir, NameOf(path), QByteArray()});
    }
    // A set that had committed needs every one of its folders.
    if (gone && !files.empty() && files.front().folderPath == FolderOf(paths.front()) &&
        EntryTypeAt(files.front().folder, FilesCommitRecordName(files.front().name)) != 0)
        return SaveResult{false, UnreadableRecordText(record, QStringLiteral("上次更新的文件夹已不存在"))};
    return SettleRecorded(held, programFolder, record, id, files, base, folders);
}

// Settles what an interrupted install left, the install lock held: what a
// kill left of the kept program copy's save and of the record's own, then
// the set the record names.
SaveResult RecoverLocked(THeldFolders &held, int programFolder, const QString &record)
{
    const QString copy = record.chopped(int(qstrlen(".~update"))) + QStringLiteral(".tmp");
    SaveResult result{true, QString()};
    if (result = RecoverFilesAt(RecordSet(programFolder, copy)); !result)
        return result;
    if (result = RecoverFilesAt(RecordSet(programFolder, record)); !result)
        return result;
    const QByteArray name = Native(NameOf(record));
    struct stat st;
    if (::fstatat(programFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return result;
    // A record that cannot be read is no reason to forget it: the set it
    // names may be mixed, and only the record tells.
    result.ok = false;
    if (!S_ISREG(st.st_mode)) {
        result.error = UnreadableRecordText(record, QStringLiteral("不是普通文件"));
        return result;
    }
    if (st.st_size > UpdateRecordCap) {
        result.error = UnreadableRecordText(
            record, QStringLiteral("%1 字节，超过 %2 字节的上限").arg(st.st_size).arg(UpdateRecordCap));
        return result;
    }
    QByteArray bytes;
    QString why = QStringLiteral("不是更新记录");
    TFileId id;
    const int fd = ::openat(programFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = ErrnoText(errno);
    } else if (struct stat opened; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        why = QStringLiteral("不是普通文件");
    } else {
        id = TFileId{true, opened.st_dev, opened.st_ino};
        bytes.resize(std::min<qsizetype>(qsizetype(opened.st_size), UpdateRecordCap));
        qsizetype at = 0;
        for (ssize_t n = 1; at < bytes.size() && n != 0;) {
            n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
            if (n < 0 && errno != EINTR) {
                why = ErrnoText(errno);
                id = TFileId{};
                break;
            }
            at += n > 0 ? n : 0;
        }
        bytes.truncate(at);
    }
    if (fd >= 0)
        ::close(fd);
    if (id.known && bytes.startsWith(OldRecordMagic + '\n')) {
        QString base;
        std::vector<QString> paths;
        QStringList folders;
        if (DecodeOldRecord(bytes, base, paths, folders))
            return SettleOldRecord(held, programFolder, record, id, base, paths, folders);
    }
    TRecord r;
    if (!id.known || !DecodeRecord(bytes, r)) {
        result.error = UnreadableRecordText(record, why);
        return result;
    }
    return SettleRecord(held, programFolder, record, id, r);
}

// The record of a plan's set: its folders as held now, relative to the
// record's folder (a folder the install makes is not identified yet), and
// the paths of those folders.
TRecord RecordOf(const QString &recordFolderPath, int recordFolder, const THeldFolders &held,
                 const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops,
                 std::vector<QString> &paths)
{
    TRecord r;
    r.written = recordFolderPath;
    QHash<QString, int> index;
    const auto add = [&](const QString &path, int fd) {
        if (const auto known = index.constFind(path); known != index.constEnd())
            return *known;
        TRecordFolder f;
        f.relative = RelativePath(recordFolderPath, path);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            f.known = true;
            f.dev = st.st_dev;
            f.ino = st.st_ino;
        }
        r.folders.push_back(f);
        paths.push_back(path);
        index.insert(path, int(r.folders.size() - 1));
        return int(r.folders.size() - 1);
    };
    add(recordFolderPath, recordFolder);
    if (!base.isEmpty())
        r.base = add(base, held.Fd(base));
    for (const SafeFileAt &file : files)
        r.files.emplace_back(add(file.folderPath, file.folder), file.name);
    for (const QString &top : tops)
        r.tops << RelativePath(recordFolderPath, top);
    return r;
}

// Writes all of bytes to fd; why it could not, empty when it did.
QString WriteOut(int fd, QByteArrayView bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? ErrnoText(errno) : QStringLiteral("写入中止");
        at += n;
    }
    return QString();
}

// Appends the second part to the record just written (still the file id):
// the folders the install made, now held, and the digest; synced.
SaveResult AppendMadeFolders(int folder, const QString &record, const TFileId &id, const QByteArray &first,
                             const TRecord &r, const std::vector<QString> &paths, const THeldFolders &held)
{
    const auto failed = [&record](const QString &why) {
        return SaveResult{false, QStringLiteral("无法写入文件 %1：%2").arg(Shown(record), why)};
    };
    std::vector<std::pair<int, struct stat>> made;
    for (size_t k = 0; k < r.folders.size(); ++k) {
        if (r.folders[k].known)
            continue;
        struct stat st;
        if (::fstat(held.Fd(paths[k]), &st) != 0)
            return failed(ErrnoText(errno));
        made.emplace_back(int(k), st);
    }
    const QByteArray part = MadeFoldersPart(first, made);
    const int fd = ::openat(folder, Native(NameOf(record)).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(ErrnoText(errno));
    struct stat st;
    QString why;
    if (::fstat(fd, &st) != 0 || !(TFileId{true, st.st_dev, st.st_ino} == id) || st.st_size != first.size())
        why = QStringLiteral("记录在写入之后被换掉了");
    if (why.isEmpty())
        why = WriteOut(fd, part);
    if (why.isEmpty() && ::fsync(fd) != 0)
        why = ErrnoText(errno);
    ::close(fd);
    return why.isEmpty() ? SaveResult{true, QString()} : failed(why);
}

// The install of a plan, or of its kept copies (suffix ".tmp", where a link
// at a copy's name is replaced).
TInstallResult Install(const TUpdatePlan &plan, const QString &suffix, const UpdateProgressFn &progress,
                       const std::function<bool()> &mayCommit)
{
    TInstallResult result;
    if (!plan.refusal.isEmpty()) {
        result.error = plan.refusal;
        return result;
    }
    if (plan.files.empty()) {
        result.end = TInstallEnd::Installed;
        return result;
    }
    // One install at a time, from the look for an earlier record to the
    // removal of its own.
    TCheckedPlan checked;
    int programFolder = -1;
    if (const QString refusal = ProgramChainRefusal(checked.held, FolderOf(plan.record), programFolder);
        !refusal.isEmpty()) {
        result.error = InstallRefusedText(refusal);
        return result;
    }
    TInstallLock lock;
    bool busy = false;
    if (QString why; !lock.Take(programFolder, plan.record, busy, why)) {
        result.error = busy ? InstallBusyText : InstallRefusedText(why);
        return result;
    }
    // An earlier install that was cut short is settled first: its record is not lost.
    {
        THeldFolders earlier;
        if (const SaveResult settled = RecoverLocked(earlier, programFolder, plan.record); !settled) {
            result.error = InterruptedUpdateText(settled.error);
            return result;
        }
    }
    // What may have changed while the questions were open; from here on
    // every folder is the one held.
    if (const QString refusal = CheckPlan(plan, checked); !refusal.isEmpty()) {
        result.error = InstallRefusedText(refusal);
        return result;
    }
    const QString base = NoSlash(plan.base);
    const bool anyInBase = std::any_of(plan.files.begin(), plan.files.end(),
                                       [](const TUpdateFile &file) { return !file.program; });
    const QStringList tops = TopFolders(checked.missing);
    std::vector<SafeFileAt> files = PlanSet(plan, checked.held, suffix);
    std::vector<QString> paths;
    const TRecord r =
        RecordOf(FolderOf(plan.record), programFolder, checked.held, files, anyInBase ? base : QString(), tops, paths);
    const QByteArray record = EncodeRecord(r);
    const qsizetype unknown =
        std::count_if(r.folders.begin(), r.folders.end(), [](const TRecordFolder &f) { return !f.known; });
    if (record.isEmpty()) {
        result.error = InstallRefusedText(QStringLiteral("路径不能使用"));
        return result;
    }
    if (record.size() + unknown * MadeFolderLineCap + DigestLineCap > UpdateRecordCap) {
        result.error = InstallRefusedText(QStringLiteral("一次更新的文件太多"));
        return result;
    }
    // The record first: from here start-up finds the set, whatever stops the
    // install. Then the folders, each on the disk in its parent, and what
    // identifies them in the record, before anything is written in them.
    const QByteArray recordName = Native(NameOf(plan.record));
    SaveResult written = SafeWriteFilesAt(RecordSet(programFolder, plan.record, record));
    TFileId recordId = written ? IdAt(programFolder, recordName) : TFileId{};
    for (qsizetype k = 0; written && k < checked.missing.size(); ++k) {
        TFolderFault fault;
        if (checked.held.Make(checked.missing[k], fault) < 0)
            written = SaveResult{false, QStringLiteral("无法创建文件夹 %1：%2")
                                            .arg(Shown(checked.missing[k]), FolderFaultText(fault))};
    }
    if (written && unknown > 0)
        written = AppendMadeFolders(programFolder, plan.record, recordId, record, r, paths, checked.held);
    bool stopped = false;
    QString changed;
    if (written) {
        files = PlanSet(plan, checked.held, suffix); // the folders made are held now
        SafeFilesOptions options;
        options.progress = [&](size_t done, size_t total) {
            stopped = progress && !progress(done, total);
            return !stopped;
        };
        options.beforeCommit = [&] {
            // The last moment to stop, and the last look at what was checked.
            if (mayCommit && !mayCommit()) {
                stopped = true;
                return InstallStoppedText;
            }
            changed = ChangedSinceChecked(checked.held, files, suffix.isEmpty());
            return changed;
        };
        written = SafeWriteFilesAt(files, options);
    }
    const auto installed = [&] {
        if (plan.dropsProgramCopy)
            ::unlinkat(programFolder, Native(NameOf(plan.program) + QStringLiteral(".tmp")).constData(), 0);
        ::fsync(programFolder);
        return TInstallResult{TInstallEnd::Installed, QString()};
    };
    if (written) {
        RemoveOwn(programFolder, recordName, recordId);
        return installed();
    }
    result.end = stopped ? TInstallEnd::Stopped : TInstallEnd::Failed;
    result.error = !changed.isEmpty()                   ? InstallRefusedText(changed)
                   : stopped || written.error.isEmpty() ? InstallStoppedText
                                                        : written.error;
    // Settled through the very folders held: wherever they are now. A record
    // its own save left at the name is this install's: it holds the lock.
    SaveResult settled = RecoverFilesAt(RecordSet(programFolder, plan.record));
    if (!recordId.known)
        recordId = IdAt(programFolder, recordName);
    if (settled)
        settled = SettleRecorded(checked.held, programFolder, plan.record, recordId, files, base, tops);
    if (!settled) {
        result.end = TInstallEnd::Failed;
        result.error += QStringLiteral("；") + settled.error;
        return result;
    }
    // A failure after the commit (a folder sync after the renames) that the
    // settling finished: what stands is the update, and that is reported.
    const bool failed = !stopped && changed.isEmpty() && !written.error.isEmpty();
    const bool inPlace = failed && std::all_of(files.begin(), files.end(), [](const SafeFileAt &f) {
                             return HoldsBytes(f.folder, f.name, f.bytes);
                         });
    return inPlace ? installed() : result;
}

// The plan's folders and record, by their own names.
TUpdatePlan EmptyPlan(const QString &base, const QString &program)
{
    TUpdatePlan plan;
    plan.base = WithTrailingSeparator(OwnPath(base));
    plan.program = OwnPath(program);
    plan.record = RecordPathFor(plan.program);
    return plan;
}

TUpdateFile ProgramFile(const TUpdatePlan &plan, const QString &name, QByteArray data)
{
    return TUpdateFile{name, plan.program,           Shown(plan.program), std::move(data),
                       true, FolderOf(plan.program), NameOf(plan.program)};
}

// Removes what killed saves of the package left in its held folder: its
// temporaries that are plain files of the user's own which no save holds.
void RemoveLeftTemporaries(int dir, const QString &leaf)
{
    const QByteArray prefix = Native(leaf + QStringLiteral(".~save"));
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::vector<QByteArray> left;
    while (const dirent *e = ::readdir(listing)) {
        const QByteArray name(e->d_name);
        if (name.startsWith(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '-'))
            left.push_back(name);
    }
    ::closedir(listing);
    for (const QByteArray &name : left) {
        const int file = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat st;
        if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(file, LOCK_EX | LOCK_NB) == 0 && IdAt(dir, name) == TFileId{true, st.st_dev, st.st_ino})
            ::unlinkat(dir, name.constData(), 0);
        ::close(file);
    }
}

} // namespace

QString InstallRefusedText(const QString &why)
{
    return QStringLiteral("更新没有写入任何文件：") + why;
}

QString InterruptedUpdateText(const QString &error)
{
    return QStringLiteral("上次更新的安装被中断，未能整理好：") + error;
}

QString UpdatedProgramPath()
{
    return UpdaterProgramPath.isEmpty() ? ProgramFilePath() : UpdaterProgramPath;
}

QString SelfUpdateRefusal(const QString &programPath)
{
    if (programPath.isEmpty())
        return QStringLiteral("没有主程序的路径");
    if (!qEnvironmentVariableIsEmpty("APPIMAGE"))
        return QStringLiteral("主程序在 AppImage 中");
    const QString path = OwnPath(programPath);
    // What a package manager installed stays its own.
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib", "/opt/", "/snap/", "/nix/", "/gnu/"}) {
        if (path.startsWith(QLatin1String(prefix)) && !path.startsWith(QLatin1String("/usr/local/")))
            return QStringLiteral("主程序 %1 由系统的软件包管理").arg(Shown(path));
    }
    THeldFolders held;
    int folder = -1;
    if (const QString refusal = ProgramChainRefusal(held, FolderOf(path), folder); !refusal.isEmpty())
        return refusal;
    if (const QString refusal = ProgramFileRefusal(folder, path); !refusal.isEmpty())
        return refusal;
    if (::access(Native(FolderOf(path)).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("当前用户不能写入文件夹 %1").arg(Shown(FolderOf(path)));
    return QString();
}

bool SelfUpdateAllowed(const QString &programPath)
{
    return SelfUpdateRefusal(programPath).isEmpty();
}

QString UpdateBaseFolderRefusal(const QString &base)
{
    const QString folder = QFileInfo(base).canonicalFilePath();
    if (QString refusal = BaseRefusalByName(folder, base); !refusal.isEmpty())
        return refusal;
    THeldFolders held;
    int fd = -1;
    return BaseChainRefusal(held, folder, fd);
}

QString UpdatePlanRefusal(const TUpdatePlan &plan)
{
    TCheckedPlan checked;
    return CheckPlan(plan, checked);
}

TUpdatePlan PlanBundleInstall(std::vector<TBundleFile> &files, const QString &base, const QString &program,
                              const UpdateCheckFn &checked)
{
    TUpdatePlan plan = EmptyPlan(base, program);
    const QString programName = QFileInfo(program).fileName();
    plan.files.reserve(files.size());
    for (TBundleFile &file : files) {
        // The program file goes to the program's own path, as the program update puts it.
        if (file.name.compare(programName, Qt::CaseInsensitive) == 0) {
            plan.files.push_back(ProgramFile(plan, file.name, std::move(file.data)));
            continue;
        }
        TUpdateFile planned;
        planned.name = file.name;
        planned.target = plan.base + file.name;
        planned.shown = file.name;
        planned.data = std::move(file.data);
        const qsizetype slash = planned.target.lastIndexOf(QLatin1Char('/'));
        planned.folder = planned.target.left(slash);
        planned.leaf = planned.target.mid(slash + 1);
        plan.files.push_back(std::move(planned));
    }
    files.clear();
    TCheckedPlan held;
    plan.refusal = CheckPlan(plan, held, checked);
    if (!plan.refusal.isEmpty())
        plan.files.clear();
    return plan;
}

TUpdatePlan PlanProgramInstall(const QByteArray &data, const QString &program)
{
    TUpdatePlan plan = EmptyPlan(FolderOf(program), program);
    plan.files.push_back(ProgramFile(plan, NameOf(plan.program), data));
    plan.dropsProgramCopy = true;
    plan.refusal = UpdatePlanRefusal(plan);
    if (!plan.refusal.isEmpty())
        plan.files.clear();
    return plan;
}

bool UpdateTargetExists(const TUpdateFile &file)
{
    return EntryType(file.target) != 0;
}

SaveResult KeepUpdateCopies(const TUpdatePlan &plan, const UpdateProgressFn &progress,
                            const std::function<bool()> &mayCommit)
{
    const TInstallResult kept = Install(plan, QStringLiteral(".tmp"), progress, mayCommit);
    return SaveResult{kept.end == TInstallEnd::Installed, kept.error};
}

SaveResult KeepProgramCopy(const QString &program, const QByteArray &data)
{
    TUpdatePlan plan = PlanProgramInstall(data, program);
    plan.dropsProgramCopy = false;
    if (!plan.refusal.isEmpty())
        return SaveResult{false, InstallRefusedText(plan.refusal)};
    return KeepUpdateCopies(plan);
}

QString UpdateRecordPath()
{
    return RecordPathFor(UpdatedProgramPath());
}

TInstallResult InstallUpdate(const TUpdatePlan &plan, const UpdateProgressFn &progress,
                             const std::function<bool()> &mayCommit)
{
    return Install(plan, QString(), progress, mayCommit);
}

SaveResult RecoverInterruptedUpdate()
{
    return RecoverInterruptedUpdate(UpdateRecordPath());
}

SaveResult RecoverInterruptedUpdate(const QString &record)
{
    const SaveResult result{true, QString()};
    if (record.isEmpty())
        return result;
    // A look by name first: nothing of an install, nothing to open.
    const QStringList traces = InstallTraces(record);
    if (std::none_of(traces.begin(), traces.end(), [](const QString &p) { return EntryType(p) != 0; }))
        return result;
    THeldFolders held;
    int programFolder = -1;
    if (const QString refusal = ProgramChainRefusal(held, FolderOf(record), programFolder); !refusal.isEmpty())
        return SaveResult{false, UnreadableRecordText(record, refusal)};
    // An install running now settles its own.
    TInstallLock lock;
    bool busy = false;
    if (QString why; !lock.Take(programFolder, record, busy, why))
        return SaveResult{false, busy ? RecoveryBusyText : UnreadableRecordText(record, why)};
    return RecoverLocked(held, programFolder, record);
}

QString UpdateInstallLockPath(const QString &record)
{
    return record + QStringLiteral("-lock");
}

QString UpdateRecoveryText(const SaveResult &settled)
{
    return settled.error == RecoveryBusyText ? settled.error : InterruptedUpdateText(settled.error);
}

SaveResult SaveUpdatePackage(const QString &package, QIODevice &spool)
{
    // Everything is done in the folder held open, never through the name: a
    // temporary of a name of its own made there exclusively (no link
    // followed), written and synced, then renamed over the name, which
    // replaces a link there instead of following it. Where others may write
    // the folder and its sticky bit keeps them from having theirs replaced,
    // the rename is refused, and so is the save.
    const auto failed = [&package](const QString &why) {
        return SaveResult{false, QStringLiteral("无法写入文件 %1：%2").arg(Shown(package), why)};
    };
    const QString leaf = NameOf(package);
    const int dir = ::open(Native(FolderOf(package)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(ErrnoText(errno));
    const auto closeDir = qScopeGuard([dir] { ::close(dir); });
    if (UpdatePackageHook)
        UpdatePackageHook(TPackageStep::FolderHeld, package);
    RemoveLeftTemporaries(dir, leaf);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temp = Native(leaf + QStringLiteral(".~save-") +
                      QString::number(QRandomGenerator::system()->generate64(), 16));
        fd = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(ErrnoText(errno));
    }
    if (fd < 0)
        return failed(ErrnoText(EEXIST));
    // Held while it is written: a later save does not take it for a kill's leftover.
    ::flock(fd, LOCK_EX | LOCK_NB);
    QString why;
    // The old package's permissions, as the writer keeps them.
    struct stat old;
    if (::fstatat(dir, Native(leaf).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        why = ErrnoText(errno);
    spool.seek(0);
    for (QByteArray piece; why.isEmpty() && !(piece = spool.read(1 << 20)).isEmpty();)
        why = WriteOut(fd, piece);
    if (why.isEmpty() && !spool.atEnd())
        why = spool.errorString();
    if (why.isEmpty() && ::fsync(fd) != 0)
        why = ErrnoText(errno);
    if (why.isEmpty() && UpdatePackageHook)
        UpdatePackageHook(TPackageStep::TemporaryWritten, package);
    if (why.isEmpty() && ::renameat(dir, temp.constData(), dir, Native(leaf).constData()) != 0) {
        why = ErrnoText(errno);
    } else if (why.isEmpty()) {
        // What the name now holds is what was written, or the save says so.
        struct stat own, named;
        if (::fstat(fd, &own) != 0 || ::fstatat(dir, Native(leaf).constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            own.st_dev != named.st_dev || own.st_ino != named.st_ino)
            why = QStringLiteral("写入时被另一个程序换掉了");
    }
    if (!why.isEmpty())
        ::unlinkat(dir, temp.constData(), 0);
    ::close(fd);
    if (!why.isEmpty())
        return failed(why);
    // The package is in place; a folder that cannot be synced fails the save all the same.
    if (!SafeSyncFolder(dir, FolderOf(package), why))
        return SaveResult{false, WrittenUnsyncedText(package, why)};
    return SaveResult{true, QString()};
}
