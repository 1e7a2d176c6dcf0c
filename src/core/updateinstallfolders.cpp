// The plan's folders, held: every folder on the way to the base folder and
// to the program's folder opened from the root and checked, and every file
// of a plan checked against what stands in them, before any question and
// again right before the install; the folders an install made are removed
// again when it is undone.
#include "core/updateinstallinternal.h"

#include "platform/paths.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace updateinstall {

namespace {

// "文件夹 X 不存在" and the like, for a folder on the way to top: top
// itself is named as what, a folder above it as what's upper folder.
QString ChainFaultText(const QString &what, const QString &top, const TFolderFault &fault)
{
    if (fault.folder == top)
        return QStringLiteral("%1 %2 %3").arg(what, Shown(top), FolderFaultText(fault));
    return QStringLiteral("%1 %2 的上级文件夹 %3 %4")
        .arg(what, Shown(top), Shown(fault.folder), FolderFaultText(fault));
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

} // namespace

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

// Checks the plan whole through held folders, which then hold every folder
// there is on the way; the first refusal, or empty. progress hears how many
// files are checked.
QString CheckPlan(const TUpdatePlan &plan, TCheckedPlan &checked, const UpdateCheckFn &progress)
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

} // namespace updateinstall
