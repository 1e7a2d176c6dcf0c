#include "core/updateinstall.h"

#include "head/rdata.h"
#include "platform/heldfolders.h"
#include "platform/paths.h"
#include "platform/safewriteat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

QString UpdaterProgramPath;

namespace {

const QByteArray RecordMagic = "TARNIX-UPDATE-1";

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

// The several-file writer holds a lock file open for each file, and the
// install a folder open for each folder on the way, until the set is in
// place: the process may need more open files than the usual limit. Why
// there cannot be enough (empty when there can); raise: the limit is raised
// as far as needed.
QString OpenFileLimitRefusal(size_t files, size_t folders, bool raise)
{
    const rlim_t needed = rlim_t(files) + rlim_t(folders) + 256;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return QString();
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return QStringLiteral("一次更新 %1 个文件（经过 %2 个文件夹），系统只允许同时打开 %3 个文件")
            .arg(files)
            .arg(folders)
            .arg(limit.rlim_max);
    if (!raise)
        return QString();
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
                if (fault.kind == TFolderFault::Missing) {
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
        }
        if (!refusal.isEmpty())
            return refusal;
        if (file.target.contains(QLatin1Char('\n')) || file.target.contains(QLatin1Char('\r')))
            return QStringLiteral("无法更新 %1：路径不能使用").arg(file.shown);
    }
    if (progress)
        progress(plan.files.size(), plan.files.size());
    // Every file's lock and every folder on the way are open at once.
    return OpenFileLimitRefusal(plan.files.size(), held.Count() + size_t(checked.missing.size()), false);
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

QByteArray EncodeRecord(const QString &base, const std::vector<SafeFileAt> &files, const QStringList &folders)
{
    QByteArray out = RecordMagic + '\n';
    out += "B " + base.toUtf8() + '\n';
    for (const SafeFileAt &file : files)
        out += "F " + (file.folderPath + QLatin1Char('/') + file.name).toUtf8() + '\n';
    for (const QString &dir : folders)
        out += "D " + dir.toUtf8() + '\n';
    return out;
}

bool DecodeRecord(const QByteArray &bytes, QString &base, std::vector<QString> &files, QStringList &folders)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines.takeFirst() != RecordMagic || !lines.takeLast().isEmpty())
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
// files' set, the folders the install made, then the record. The record's
// own save is settled first.
SaveResult SettleRecorded(THeldFolders &held, int programFolder, const QString &record,
                          const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops)
{
    if (SaveResult settled = RecoverFilesAt(files); !settled)
        return settled; // the record stays: the next start tries again
    RemoveEmptyFolders(held, base, tops);
    ::unlinkat(programFolder, Native(NameOf(record)).constData(), 0);
    ::fsync(programFolder);
    return SaveResult{true, QString()};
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
    // An earlier install that was cut short is settled first: its record is not lost.
    if (const SaveResult earlier = RecoverInterruptedUpdate(plan.record); !earlier) {
        result.error = InterruptedUpdateText(earlier.error);
        return result;
    }
    // What may have changed while the questions were open; from here on
    // every folder is the one held.
    TCheckedPlan checked;
    QString refusal = CheckPlan(plan, checked);
    int programFolder = -1;
    if (refusal.isEmpty())
        refusal = ProgramChainRefusal(checked.held, FolderOf(plan.program), programFolder);
    if (refusal.isEmpty())
        refusal = OpenFileLimitRefusal(plan.files.size(),
                                       checked.held.Count() + size_t(checked.missing.size()), true);
    if (!refusal.isEmpty()) {
        result.error = InstallRefusedText(refusal);
        return result;
    }
    const QString base = NoSlash(plan.base);
    const QStringList tops = TopFolders(checked.missing);
    std::vector<SafeFileAt> files = PlanSet(plan, checked.held, suffix);
    const QByteArray record = EncodeRecord(base, files, tops);
    if (record.size() > UpdateRecordCap) {
        result.error = InstallRefusedText(QStringLiteral("一次更新的文件太多"));
        return result;
    }
    // The record first: from here start-up finds the set, whatever stops the install.
    SaveResult written = SafeWriteFilesAt(RecordSet(programFolder, plan.record, record));
    for (qsizetype k = 0; written && k < checked.missing.size(); ++k) {
        TFolderFault fault;
        if (checked.held.Make(checked.missing[k], fault) < 0)
            written = SaveResult{false, QStringLiteral("无法创建文件夹 %1：%2")
                                            .arg(Shown(checked.missing[k]), FolderFaultText(fault))};
    }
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
    if (written) {
        ::unlinkat(programFolder, Native(NameOf(plan.record)).constData(), 0);
        if (plan.dropsProgramCopy)
            ::unlinkat(programFolder, Native(NameOf(plan.program) + QStringLiteral(".tmp")).constData(), 0);
        ::fsync(programFolder);
        result.end = TInstallEnd::Installed;
        return result;
    }
    result.end = stopped ? TInstallEnd::Stopped : TInstallEnd::Failed;
    result.error = !changed.isEmpty()                   ? InstallRefusedText(changed)
                   : stopped || written.error.isEmpty() ? InstallStoppedText
                                                        : written.error;
    // Settled through the very folders held: wherever they are now.
    SaveResult settled = RecoverFilesAt(RecordSet(programFolder, plan.record));
    if (settled)
        settled = SettleRecorded(checked.held, programFolder, plan.record, files, base, tops);
    if (!settled) {
        result.end = TInstallEnd::Failed;
        result.error += QStringLiteral("；") + settled.error;
    }
    return result;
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
    SaveResult result{true, QString()};
    if (record.isEmpty())
        return result;
    const QString folder = FolderOf(record);
    const QString copy = record.chopped(int(qstrlen(".~update"))) + QStringLiteral(".tmp");
    // A look by name first: nothing of an install, nothing to open.
    const QStringList traces{record,
                             PairTemporaryName(record),
                             SafeLockName(record),
                             FilesCommitRecordName(record),
                             PairTemporaryName(copy),
                             SafeLockName(copy),
                             FilesCommitRecordName(copy),
                             FilesRollbackMarkName(copy),
                             FilesRollbackMarkName(record)};
    if (std::none_of(traces.begin(), traces.end(), [](const QString &p) { return EntryType(p) != 0; }))
        return result;
    THeldFolders held;
    int programFolder = -1;
    if (const QString refusal = ProgramChainRefusal(held, folder, programFolder); !refusal.isEmpty())
        return SaveResult{false, UnreadableRecordText(record, refusal)};
    // What a kill left of the kept program copy's save, and of the record's own.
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
    const int fd = ::openat(programFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = ErrnoText(errno);
    } else {
        bytes.resize(qsizetype(st.st_size));
        qsizetype at = 0;
        for (ssize_t n = 1; at < bytes.size() && n != 0;) {
            n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
            if (n < 0 && errno != EINTR) {
                why = ErrnoText(errno);
                break;
            }
            at += n > 0 ? n : 0;
        }
        ::close(fd);
        bytes.truncate(at);
    }
    QString base;
    std::vector<QString> paths;
    QStringList folders;
    if (fd < 0 || !DecodeRecord(bytes, base, paths, folders)) {
        result.error = UnreadableRecordText(record, why);
        return result;
    }
    // Every file's folder reopened from the root as the install opened it.
    std::vector<SafeFileAt> files;
    bool gone = false;
    for (const QString &path : paths) {
        const QString dir = FolderOf(path);
        const QString top =
            !base.isEmpty() && (dir == base || dir.startsWith(base + QLatin1Char('/'))) ? base : dir;
        TFolderFault fault;
        const int fd = held.Open(dir, top, fault);
        if (fd < 0 && fault.kind != TFolderFault::Missing) {
            result.error = UnreadableRecordText(
                record, QStringLiteral("文件夹 %1 %2").arg(Shown(fault.folder), FolderFaultText(fault)));
            return result;
        }
        // A folder the install had not made yet holds nothing of it.
        gone = gone || fd < 0;
        if (fd >= 0)
            files.push_back(SafeFileAt{fd, dir, NameOf(path), QByteArray()});
    }
    // A set that had committed needs every one of its folders.
    if (gone && !files.empty() && files.front().folderPath == FolderOf(paths.front()) &&
        EntryTypeAt(files.front().folder, FilesCommitRecordName(files.front().name)) != 0) {
        result.error = UnreadableRecordText(record, QStringLiteral("上次更新的文件夹已不存在"));
        return result;
    }
    return SettleRecorded(held, programFolder, record, files, base, folders);
}

SaveResult SaveUpdatePackage(const QString &package, QIODevice &spool)
{
    // The name becomes a file of the user's own before the writer takes it: a
    // link there goes, and an empty file holds a name that was free, so that
    // nobody can make it a link meanwhile where others may write the folder
    // (its sticky bit keeps them from removing the user's file).
    const QByteArray name = Native(package);
    bool placed = false, plain = false;
    // A few tries: whoever keeps making a link there meanwhile gets a refusal, not a loop.
    for (int attempt = 0; attempt < 4 && !placed && !plain; ++attempt) {
        struct stat st;
        if (::lstat(name.constData(), &st) == 0) {
            plain = !S_ISLNK(st.st_mode);
            if (!plain && ::unlink(name.constData()) != 0)
                return SaveResult{
                    false, QStringLiteral("无法删除符号链接 %1：%2").arg(Shown(package), ErrnoText(errno))};
            continue;
        }
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            placed = true;
        } else if (errno != EEXIST) {
            return SaveResult{false,
                              QStringLiteral("无法写入文件 %1：%2").arg(Shown(package), ErrnoText(errno))};
        }
    }
    if (!placed && !plain)
        return SaveResult{false,
                          QStringLiteral("无法写入文件 %1：该名称一再被换成符号链接").arg(Shown(package))};
    spool.seek(0);
    const SaveResult saved = SafeWriteStreamed(package, [&spool](QIODevice &out, QString &reason) {
        QByteArray piece;
        while (!(piece = spool.read(1 << 20)).isEmpty())
            if (out.write(piece) != piece.size()) {
                reason = out.errorString();
                return false;
            }
        return spool.atEnd();
    });
    struct stat st;
    if (!saved && placed && ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(name.constData());
    return saved;
}
