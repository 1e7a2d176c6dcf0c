#include "core/updateinstall.h"

#include "head/rdata.h"
#include "platform/paths.h"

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
#include <fcntl.h>
#include <grp.h>
#include <map>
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

QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The user's private group: the user's primary group, named after the user,
// with no other member. Where every user has one (a umask of 002 is then the
// default), a folder its group may write is still the user's alone.
bool IsOwnPrivateGroup(gid_t gid)
{
    const passwd *user = ::getpwuid(::geteuid());
    if (!user || !user->pw_name || user->pw_gid != gid)
        return false;
    const group *g = ::getgrgid(gid);
    if (!g || !g->gr_name || std::strcmp(g->gr_name, user->pw_name) != 0)
        return false;
    for (char **member = g->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0)
            return false;
    return true;
}

bool OthersMayWrite(const struct stat &st)
{
    if (st.st_mode & S_IWOTH)
        return true;
    return (st.st_mode & S_IWGRP) && !IsOwnPrivateGroup(st.st_gid);
}

// A folder by its device and inode.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId &other) const { return dev == other.dev && ino == other.ino; }
};
using FolderIds = std::map<QString, FolderId>;

// lstat: a folder itself, not a link to one.
bool IdOf(const QString &folder, FolderId &id)
{
    struct stat st;
    if (::lstat(Native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = FolderId{st.st_dev, st.st_ino};
    return true;
}

// Notes every folder there is from top down to each file's folder.
void NoteFolders(const QString &top, const std::vector<SafeFileBytes> &files, FolderIds &ids)
{
    for (const SafeFileBytes &file : files)
        for (QString dir = FolderOf(file.path); dir.size() + 1 >= top.size() && !ids.count(dir);
             dir = FolderOf(dir)) {
            if (FolderId id; IdOf(dir, id))
                ids[dir] = id;
            if (dir == FolderOf(dir))
                break;
        }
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

// The folders missing on the way to each file, parents first.
QStringList MissingFolders(const std::vector<SafeFileBytes> &files)
{
    QStringList folders;
    QSet<QString> listed;
    for (const SafeFileBytes &file : files) {
        QStringList missing;
        for (QString dir = FolderOf(file.path); !listed.contains(dir) && EntryType(dir) == 0;
             dir = FolderOf(dir)) {
            if (dir == FolderOf(dir))
                break; // the root
            missing.prepend(dir);
        }
        for (const QString &dir : missing) {
            listed.insert(dir);
            folders << dir;
        }
    }
    return folders;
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

// Makes the folders (parents first) and notes each one as the folder it is.
bool MakeFolders(const QStringList &folders, FolderIds &ids, QString &error)
{
    for (const QString &dir : folders) {
        if (EntryType(dir) != S_IFDIR && ::mkdir(Native(dir).constData(), 0777) != 0) {
            error = QStringLiteral("无法创建文件夹 %1：%2").arg(Shown(dir), ErrnoText(errno));
            return false;
        }
        FolderId id;
        if (EntryType(dir) != S_IFDIR || !IdOf(dir, id)) {
            error = QStringLiteral("无法创建文件夹 %1").arg(Shown(dir));
            return false;
        }
        ids[dir] = id;
    }
    return true;
}

// Removes what is empty of the folder tree an install made at top, children
// first; a link or a file on the way is left alone and not followed.
void RemoveEmptyTree(const QString &top)
{
    if (EntryType(top) != S_IFDIR)
        return;
    const QStringList children = QDir(top).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString &child : children)
        RemoveEmptyTree(top + QLatin1Char('/') + child);
    ::rmdir(Native(top).constData());
}

void RemoveEmptyFolders(const QStringList &tops)
{
    for (auto dir = tops.rbegin(); dir != tops.rend(); ++dir)
        RemoveEmptyTree(*dir);
}

QByteArray EncodeRecord(const std::vector<SafeFileBytes> &files, const QStringList &folders)
{
    QByteArray out = RecordMagic + '\n';
    for (const SafeFileBytes &file : files)
        out += "F " + file.path.toUtf8() + '\n';
    for (const QString &dir : folders)
        out += "D " + dir.toUtf8() + '\n';
    return out;
}

bool DecodeRecord(const QByteArray &bytes, std::vector<QString> &files, QStringList &folders)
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
        else
            return false;
    }
    return !files.empty();
}

QString UnreadableRecordText(const QString &record, const QString &why)
{
    return QStringLiteral("无法读取更新记录 %1（%2），记录和上次更新的文件都保持原样，下次启动时再试")
        .arg(Shown(record), why);
}

// Whether target can take a file: not an existing folder or anything but a
// file, its folders (from top down) folders where they exist and none that
// group or others may write, its ".tmp" copy's name no folder either. Empty
// when it can; else why not.
QString TargetRefusal(const QString &top, const QString &target, const QString &shown)
{
    const mode_t type = EntryType(target);
    if (type == S_IFDIR)
        return QStringLiteral("“%1”是一个已有的文件夹").arg(shown);
    if (type != 0 && type != S_IFREG && type != S_IFLNK)
        return QStringLiteral("“%1”不是普通文件").arg(shown);
    if (EntryType(target + QStringLiteral(".tmp")) == S_IFDIR)
        return QStringLiteral("“%1.tmp”是一个已有的文件夹").arg(shown);
    for (QString dir = FolderOf(target); dir.size() + 1 > top.size(); dir = FolderOf(dir)) {
        struct stat st;
        if (::lstat(Native(dir).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return QStringLiteral("“%1”的上级“%2”不是文件夹").arg(shown, Shown(dir));
            if (OthersMayWrite(st))
                return QStringLiteral("“%1”的上级文件夹 %2 允许其他用户写入").arg(shown, Shown(dir));
        }
        if (dir == FolderOf(dir))
            break;
    }
    return QString();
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
    for (QString dir = FolderOf(file.target); dir.size() + 1 > top.size(); dir = FolderOf(dir)) {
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

// ---- The writes ----

// The update's own sets: at the names checked, a link there replaced, never followed.
SaveResult WriteAsNamed(const std::vector<SafeFileBytes> &files, const UpdateProgressFn &progress = nullptr,
                        const std::function<QString()> &beforeCommit = nullptr)
{
    SafeFilesOptions options;
    options.asNamed = true;
    options.progress = progress;
    options.beforeCommit = beforeCommit;
    return SafeWriteFiles(files, options);
}

// Why the folders and targets checked are no longer what they were: a folder
// that is another one now or a link, a target that became a link or a folder.
QString ChangedSinceChecked(const FolderIds &ids, const std::vector<SafeFileBytes> &files)
{
    for (const auto &[folder, id] : ids) {
        FolderId now;
        if (!IdOf(folder, now) || !(now == id))
            return QStringLiteral("文件夹 %1 在检查之后被换掉了").arg(Shown(folder));
    }
    for (const SafeFileBytes &file : files) {
        const mode_t type = EntryType(file.path);
        if (type != 0 && type != S_IFREG)
            return QStringLiteral("%1 在检查之后变成了链接或文件夹").arg(Shown(file.path));
    }
    return QString();
}

// The several-file writer holds a lock file open for each file until the set
// is in place: the process may need more open files than the usual limit.
// Why there cannot be enough (empty when there can); raise: the limit is
// raised as far as needed.
QString OpenFileLimitRefusal(size_t files, bool raise)
{
    const rlim_t needed = rlim_t(files) + 256;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return QString();
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return QStringLiteral("一次更新 %1 个文件，系统只允许同时打开 %2 个文件")
            .arg(files)
            .arg(limit.rlim_max);
    if (!raise)
        return QString();
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("一次更新 %1 个文件，无法打开足够的文件：%2").arg(files).arg(ErrnoText(errno));
    return QString();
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

bool SelfUpdateAllowed(const QString &programPath)
{
    const QString path = QFileInfo(programPath).absoluteFilePath();
    if (programPath.isEmpty() || !qEnvironmentVariableIsEmpty("APPIMAGE"))
        return false;
    // What a package manager installed stays its own.
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib", "/opt/", "/snap/", "/nix/", "/gnu/"}) {
        if (path.startsWith(QLatin1String(prefix)) && !path.startsWith(QLatin1String("/usr/local/")))
            return false;
    }
    struct stat st;
    if (::stat(Native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR))
        return false;
    const QByteArray folder = Native(QFileInfo(path).absolutePath());
    return ::stat(folder.constData(), &st) == 0 && !OthersMayWrite(st) &&
           ::access(folder.constData(), W_OK | X_OK) == 0;
}

QString UpdateBaseFolderRefusal(const QString &base)
{
    const QString folder = QFileInfo(base).canonicalFilePath();
    struct stat st;
    if (folder.isEmpty() || ::stat(Native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("基础文件夹 %1 不存在").arg(Shown(base));
    QStringList homes{QDir::homePath()};
    if (const passwd *user = ::getpwuid(::geteuid()); user && user->pw_dir)
        homes << QFile::decodeName(user->pw_dir);
    for (const QString &home : homes) {
        if (!home.isEmpty() && QFileInfo(home).canonicalFilePath() == folder)
            return QStringLiteral("基础文件夹 %1 是用户的主文件夹，更新包只能写入程序自己的文件夹")
                .arg(Shown(folder));
    }
    if (folder == QLatin1String("/"))
        return QStringLiteral("基础文件夹是根文件夹");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("基础文件夹 %1 不属于当前用户").arg(Shown(folder));
    if (OthersMayWrite(st))
        return QStringLiteral("基础文件夹 %1 允许其他用户写入").arg(Shown(folder));
    return QString();
}

namespace {

// The plan's folders and record, by their own names.
TUpdatePlan EmptyPlan(const QString &base, const QString &program)
{
    TUpdatePlan plan;
    plan.base = WithTrailingSeparator(OwnPath(base));
    plan.program = OwnPath(program);
    plan.record = RecordPathFor(plan.program);
    return plan;
}

} // namespace

QString UpdatePlanRefusal(const TUpdatePlan &plan)
{
    const bool anyInBase = std::any_of(plan.files.begin(), plan.files.end(),
                                       [](const TUpdateFile &file) { return !file.program; });
    QString baseRefusal;
    if (anyInBase) {
        baseRefusal = UpdateBaseFolderRefusal(plan.base);
        if (baseRefusal.isEmpty() && WithTrailingSeparator(OwnPath(plan.base)) != plan.base)
            baseRefusal = QStringLiteral("基础文件夹 %1 已经不是原来的文件夹").arg(Shown(plan.base));
    }
    if (const QString refusal = OpenFileLimitRefusal(plan.files.size(), false); !refusal.isEmpty())
        return refusal;
    const QString programFolder = FolderOf(plan.program) + QLatin1Char('/');
    QHash<QString, QString> targets, folders;
    for (const TUpdateFile &file : plan.files) {
        QString refusal;
        if (file.program) {
            if (!SelfUpdateAllowed(file.target) || EntryType(file.target) != S_IFREG ||
                OwnPath(file.target) != file.target)
                refusal = QStringLiteral("主程序 %1 不是当前用户可以替换的文件").arg(file.shown);
            else if (refusal = LengthRefusal(file.target, QFileInfo(file.target).fileName(), file.shown);
                     refusal.isEmpty())
                refusal = TargetRefusal(programFolder, file.target, file.shown);
            if (refusal.isEmpty())
                refusal = ConflictRefusal(file, programFolder, targets, folders);
        } else if (!baseRefusal.isEmpty()) {
            refusal = baseRefusal;
        } else if (BundlePathCrossesLink(plan.base, file.name)) {
            refusal = QStringLiteral("“%1”的路径经过符号链接").arg(file.shown);
        } else if (refusal = LengthRefusal(file.target, file.name, file.shown); refusal.isEmpty()) {
            refusal = TargetRefusal(plan.base, file.target, file.shown);
            if (refusal.isEmpty())
                refusal = ConflictRefusal(file, plan.base, targets, folders);
        }
        if (!refusal.isEmpty())
            return refusal;
        if (file.target.contains(QLatin1Char('\n')) || file.target.contains(QLatin1Char('\r')))
            return QStringLiteral("无法更新 %1：路径不能使用").arg(file.shown);
    }
    return QString();
}

TUpdatePlan PlanBundleInstall(std::vector<TBundleFile> &files, const QString &base, const QString &program)
{
    TUpdatePlan plan = EmptyPlan(base, program);
    const QString programName = QFileInfo(program).fileName();
    for (TBundleFile &file : files) {
        TUpdateFile planned;
        planned.name = file.name;
        // The program file goes to the program's own path, as the program update puts it.
        planned.program = file.name.compare(programName, Qt::CaseInsensitive) == 0;
        planned.target = planned.program ? plan.program : plan.base + file.name;
        planned.shown = planned.program ? Shown(plan.program) : file.name;
        planned.data = std::move(file.data);
        plan.files.push_back(std::move(planned));
    }
    files.clear();
    plan.refusal = UpdatePlanRefusal(plan);
    if (!plan.refusal.isEmpty())
        plan.files.clear();
    return plan;
}

TUpdatePlan PlanProgramInstall(const QByteArray &data, const QString &program)
{
    TUpdatePlan plan = EmptyPlan(FolderOf(program), program);
    plan.files.push_back(
        TUpdateFile{QFileInfo(plan.program).fileName(), plan.program, Shown(plan.program), data, true});
    plan.refusal = UpdatePlanRefusal(plan);
    if (!plan.refusal.isEmpty())
        plan.files.clear();
    return plan;
}

bool UpdateTargetExists(const TUpdateFile &file)
{
    return EntryType(file.target) != 0;
}

SaveResult KeepUpdateCopies(const TUpdatePlan &plan)
{
    QString refusal = UpdatePlanRefusal(plan);
    if (refusal.isEmpty())
        refusal = OpenFileLimitRefusal(plan.files.size(), true);
    if (!refusal.isEmpty())
        return SaveResult{false, InstallRefusedText(refusal)};
    std::vector<SafeFileBytes> copies;
    for (const TUpdateFile &file : plan.files)
        copies.push_back({file.target + QStringLiteral(".tmp"), file.data});
    const QStringList folders = MissingFolders(copies);
    FolderIds ids;
    QString error;
    if (!MakeFolders(folders, ids, error)) {
        RemoveEmptyFolders(TopFolders(folders));
        return SaveResult{false, error};
    }
    const SaveResult saved = WriteAsNamed(copies);
    if (!saved)
        RemoveEmptyFolders(TopFolders(folders));
    return saved;
}

SaveResult KeepProgramCopy(const QString &program, const QByteArray &data)
{
    return WriteAsNamed({{OwnPath(program) + QStringLiteral(".tmp"), data}});
}

QString UpdateRecordPath()
{
    return RecordPathFor(UpdatedProgramPath());
}

TInstallResult InstallUpdate(const TUpdatePlan &plan, const UpdateProgressFn &progress)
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
    // What may have changed while the questions were open.
    if (const QString refusal = UpdatePlanRefusal(plan); !refusal.isEmpty()) {
        result.error = InstallRefusedText(refusal);
        return result;
    }
    std::vector<SafeFileBytes> files, programFile, baseFiles;
    for (const TUpdateFile &file : plan.files) {
        files.push_back({file.target, file.data});
        (file.program ? programFile : baseFiles).push_back(files.back());
    }
    // The folders as they are now, to be the same ones at the commit.
    FolderIds ids;
    NoteFolders(FolderOf(plan.program) + QLatin1Char('/'), programFile, ids);
    NoteFolders(plan.base, baseFiles, ids);
    if (const QString refusal = OpenFileLimitRefusal(files.size(), true); !refusal.isEmpty()) {
        result.error = InstallRefusedText(refusal);
        return result;
    }
    const QStringList folders = MissingFolders(files);
    const QByteArray record = EncodeRecord(files, TopFolders(folders));
    if (record.size() > UpdateRecordCap) {
        result.error = InstallRefusedText(QStringLiteral("一次更新的文件太多"));
        return result;
    }
    // The record first: from here start-up finds the set, whatever stops the install.
    SaveResult written = WriteAsNamed({{plan.record, record}});
    if (written && !MakeFolders(folders, ids, written.error))
        written.ok = false;
    bool stopped = false;
    QString changed;
    if (written) {
        const auto going = [&](size_t done, size_t total) {
            stopped = progress && !progress(done, total);
            return !stopped;
        };
        written = WriteAsNamed(files, going, [&] {
            // The last moment to stop, and the last look at what was checked.
            if (!going(files.size(), files.size()))
                return InstallStoppedText;
            changed = ChangedSinceChecked(ids, files);
            return changed;
        });
    }
    if (written) {
        ::unlink(Native(plan.record).constData());
        result.end = TInstallEnd::Installed;
        return result;
    }
    result.end = stopped ? TInstallEnd::Stopped : TInstallEnd::Failed;
    result.error = !changed.isEmpty()                   ? InstallRefusedText(changed)
                   : stopped || written.error.isEmpty() ? InstallStoppedText
                                                        : written.error;
    if (const SaveResult settled = RecoverInterruptedUpdate(plan.record); !settled) {
        result.end = TInstallEnd::Failed;
        result.error += QStringLiteral("；") + settled.error;
    }
    return result;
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
    // The record is itself written through the safe writer: its own save first.
    if (result = RecoverFilesAsNamed({record}); !result)
        return result;
    struct stat st;
    if (::lstat(Native(record).constData(), &st) != 0)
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
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = UnreadableRecordText(record, file.errorString());
        return result;
    }
    const QByteArray bytes = file.read(UpdateRecordCap + 1);
    std::vector<QString> files;
    QStringList folders;
    if (file.error() != QFileDevice::NoError || bytes.size() > UpdateRecordCap ||
        !DecodeRecord(bytes, files, folders)) {
        result.error = UnreadableRecordText(record, file.error() != QFileDevice::NoError
                                                        ? file.errorString()
                                                        : QStringLiteral("不是更新记录"));
        return result;
    }
    if (result = RecoverFilesAsNamed(files); !result)
        return result; // the record stays: the next start tries again
    RemoveEmptyFolders(folders);
    ::unlink(Native(record).constData());
    return result;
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
