#include "core/updateinstall.h"

#include "core/updateinstallinternal.h"

#include "head/rdata.h"
#include "platform/heldfolders.h"
#include "platform/paths.h"
#include "platform/safewriteat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString UpdaterProgramPath;
UpdatePackageHookFn UpdatePackageHook = nullptr;

using namespace updateinstall;

namespace {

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
                             return HoldsBytesAt(f.folder, f.name, f.bytes);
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
