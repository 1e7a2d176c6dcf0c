#include "core/scriptset.h"

#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/heldfolders.h"
#include "platform/paths.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView SetNamesMagic = "TarnixLeadInSet 1\n";
// Far more than the names of the most files a run may write.
constexpr qint64 MaxNamesBytes = qint64(128) << 20;

// The set the names kept there name, each in the folder the names lie in;
// false when they cannot be told.
bool SetNamesFrom(const QByteArray &bytes, const QString &gameRoot, QStringList &paths)
{
    if (!bytes.startsWith(SetNamesMagic) || !bytes.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = bytes.mid(SetNamesMagic.size()).chopped(1).split('\n');
    for (const QByteArray &line : lines) {
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(line));
        if (name.isEmpty() || QDir::isAbsolutePath(name) || QDir::cleanPath(name) != name ||
            name.startsWith(QStringLiteral("../")))
            return false;
        paths << gameRoot + name;
    }
    return !paths.isEmpty();
}

// What a user is told of names that settle nothing: the file, what is wrong
// with it, and that it is to go.
SaveResult Unusable(const QString &names, const QString &what, bool *unusable)
{
    if (unusable)
        *unusable = true;
    return SaveResult{false, QStringLiteral("游戏目录中的 %1 %2，它不是本用户上次剧本导入所写文件的名单，"
                                            "Tarnix不使用也不删除它。请删除这个文件后再导入剧本。")
                                 .arg(QDir::toNativeSeparators(names), what)};
}

// Names that may be a killed commit's but cannot be read: what they name is unknown.
SaveResult Unreadable(const QString &names, const QString &why)
{
    return SaveResult{false, QStringLiteral("无法读取上次剧本导入所写文件的名单 %1：%2")
                                 .arg(QDir::toNativeSeparators(names), why)};
}

// The names, read through the game folder held open, only from a regular
// file of this user's (looked at through the descriptor they are read from,
// the name never followed as a link). present: false when there are none.
SaveResult ReadOwnNames(int root, const QString &names, QByteArray &bytes, bool &present, bool *unusable)
{
    bytes.clear();
    present = true;
    const QByteArray name = QFile::encodeName(LeadInSetNamesName());
    const int fd =
        ::openat(root, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            present = false;
            return SaveResult{true, QString()};
        }
        // A link, or something that cannot be opened as a file (a socket).
        if (::fstatat(root, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return Unusable(names, safewrite::NotAFileText(st.st_mode), unusable);
        return Unreadable(names, safewrite::ErrnoText(error));
    }
    SaveResult read{true, QString()};
    if (::fstat(fd, &st) != 0)
        read = Unreadable(names, safewrite::ErrnoText(errno));
    else if (!S_ISREG(st.st_mode))
        read = Unusable(names, safewrite::NotAFileText(st.st_mode), unusable);
    else if (st.st_uid != ::geteuid())
        read = Unusable(names, QStringLiteral("属于%1").arg(UserText(st.st_uid)), unusable);
    else if (st.st_size > MaxNamesBytes)
        read = Unusable(names, QStringLiteral("过大（%1 字节）").arg(qint64(st.st_size)), unusable);
    if (read) {
        bytes.resize(qsizetype(st.st_size));
        if (ReadAt(fd, 0, reinterpret_cast<unsigned char *>(bytes.data()), bytes.size()) != bytes.size())
            read = Unreadable(names, QStringLiteral("读取失败"));
    }
    ::close(fd);
    return read;
}

// Whether anything of the names or of a save of them stands in the folder.
bool AnyNamesLeft(int root)
{
    const QString names = LeadInSetNamesName();
    for (const QString &file :
         {names, SafeLockName(names), SafeTemporaryName(names), PairTemporaryName(names),
          PairBackupName(names), FilesCommitRecordName(names), FilesRollbackMarkName(names)}) {
        struct stat st;
        if (::fstatat(root, QFile::encodeName(file).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            return true;
    }
    return false;
}

// What a user is told of a folder of the set that cannot be held: it, what
// is wrong with it, and what to do.
SaveResult FolderRefused(const TFolderFault &fault)
{
    QString remedy;
    switch (fault.kind) {
    case TFolderFault::Link:
        remedy = QStringLiteral(
            "Tarnix不经由符号链接整理文件。请把这个链接换回原来的文件夹，或删除这个链接，然后再试。");
        break;
    case TFolderFault::NotFolder:
        remedy = QStringLiteral("请把原来的文件夹放回这里，或移走这个文件，然后再试。");
        break;
    default:
        remedy = QStringLiteral("请让本用户能够打开它，然后再试。");
        break;
    }
    return SaveResult{false,
                      QStringLiteral("无法整理上次中断的剧本导入留下的文件：游戏目录中的 %1 %2。%3")
                          .arg(QDir::toNativeSeparators(fault.folder), FolderFaultText(fault), remedy)};
}

// Where the set's record and roll-back mark lie: beside this name in the
// game folder (held at root), which no file has.
SafeFileAt RecordBeside(int root, const QString &gameRoot)
{
    return SafeFileAt{root, gameRoot.chopped(1), QStringLiteral(".~leadin-files"), QByteArray()};
}

// Whether what a commit of an earlier build left stands, whose record lay
// beside the set's first file (in a folder of its own: a set whose first
// file lies in the game folder has its record there either way), and whose
// files in that folder had the names of files beside their record.
bool EarlierLeftovers(const std::vector<SafeFileAt> &set, const QString &gameRoot)
{
    const SafeFileAt &first = set.front();
    if (first.folderPath == gameRoot.chopped(1))
        return false;
    const auto stands = [](const SafeFileAt &file, const QString &name) {
        struct stat st;
        return ::fstatat(file.folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (stands(first, FilesCommitRecordName(first.name)) || stands(first, FilesRollbackMarkName(first.name)))
        return true;
    return std::any_of(set.begin(), set.end(), [&](const SafeFileAt &file) {
        return file.folderPath == first.folderPath &&
               (stands(file, PairTemporaryName(file.name)) || stands(file, PairBackupName(file.name)));
    });
}

// A record or mark of a set none of whose folders is left: what it settled
// is gone with them. Only a regular file of this user's is removed.
SaveResult RemoveRecordOfGone(const SafeFileAt &beside, const QString &gameRoot)
{
    for (const QString &name : {FilesCommitRecordName(beside.name), FilesRollbackMarkName(beside.name)}) {
        const QByteArray native = QFile::encodeName(name);
        struct stat st;
        if (::fstatat(beside.folder, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = QDir::toNativeSeparators(gameRoot + name);
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return SaveResult{
                false,
                QStringLiteral("游戏目录中的 %1 %2，它不是本用户上次剧本导入留下的，Tarnix不使用也不删除它。"
                               "请删除这个文件后再试。")
                    .arg(path, S_ISREG(st.st_mode) ? QStringLiteral("属于%1").arg(UserText(st.st_uid))
                                                   : safewrite::NotAFileText(st.st_mode))};
        if (::unlinkat(beside.folder, native.constData(), 0) != 0 && errno != ENOENT)
            return SaveResult{false,
                              QStringLiteral("无法删除文件 %1：%2").arg(path, safewrite::ErrnoText(errno))};
    }
    return SaveResult{true, QString()};
}

} // namespace

QString LeadInSetNamesName()
{
    return QStringLiteral(".~leadin-set");
}

QString LeadInSetNamesPath(const QString &gameRoot)
{
    return gameRoot + LeadInSetNamesName();
}

QByteArray LeadInSetNamesBytes(const QStringList &paths, const QString &gameRoot)
{
    QByteArray bytes(SetNamesMagic.data(), SetNamesMagic.size());
    for (const QString &path : paths)
        bytes += path.mid(gameRoot.size()).toUtf8().toPercentEncoding() + '\n';
    return bytes;
}

bool HoldLeadInFile(THeldFolders &held, const QString &path, SafeFileAt &file, TFolderFault &fault)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    file.folderPath = path.left(slash);
    file.name = path.mid(slash + 1);
    file.folder = held.Open(file.folderPath, file.folderPath, fault);
    return file.folder >= 0;
}

namespace {

// Settles the set whose names lie in the game folder (at gameRoot, held in
// held) and lets the names go; their lock then stays in hold (a commit keeps
// it until its set is done).
SaveResult SettleLeadInSetNames(THeldFolders &held, const QString &gameRoot, SafeReadLock &hold,
                                bool *unusable = nullptr)
{
    const QString names = LeadInSetNamesPath(gameRoot);
    SafeFileAt own;
    TFolderFault fault;
    if (!HoldLeadInFile(held, names, own, fault))
        return FolderRefused(fault);
    // Under the names' lock: a commit holds it from before its names are
    // written until they are gone.
    if (SaveResult settled = RecoverFilesAt({own}, hold); !settled)
        return settled;
    // What a save of the names by name (SafeWriteFile) left, which no other
    // save makes.
    const QByteArray left = QFile::encodeName(SafeTemporaryName(LeadInSetNamesName()));
    struct stat st;
    if (::fstatat(own.folder, left.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && ::unlinkat(own.folder, left.constData(), 0) != 0)
        return SaveResult{
            false, QStringLiteral("无法删除文件 %1：%2")
                       .arg(QDir::toNativeSeparators(SafeTemporaryName(names)), safewrite::ErrnoText(errno))};
    QByteArray bytes;
    bool present = false;
    if (SaveResult read = ReadOwnNames(own.folder, names, bytes, present, unusable); !read || !present)
        return read;
    QStringList paths;
    if (!SetNamesFrom(bytes, gameRoot, paths))
        return Unusable(names, QStringLiteral("的内容无法识别"), unusable);
    // A folder that is no longer there holds nothing of the set: its files
    // are settled as gone.
    std::vector<SafeFileAt> set;
    for (const QString &path : paths) {
        SafeFileAt file;
        if (HoldLeadInFile(held, path, file, fault))
            set.push_back(std::move(file));
        else if (fault.kind != TFolderFault::Missing)
            return FolderRefused(fault);
    }
    const SafeFileAt beside = RecordBeside(own.folder, gameRoot);
    const SaveResult settled = set.empty()                       ? RemoveRecordOfGone(beside, gameRoot)
                               : EarlierLeftovers(set, gameRoot) ? RecoverFilesAt(set)
                                                                 : RecoverFilesAt(set, beside);
    if (!settled)
        return settled;
    if (::unlinkat(own.folder, QFile::encodeName(own.name).constData(), 0) != 0 && errno != ENOENT)
        return SaveResult{false, QStringLiteral("无法删除文件 %1：%2")
                                     .arg(QDir::toNativeSeparators(names), safewrite::ErrnoText(errno))};
    return SaveResult{true, QString()};
}

} // namespace

SaveResult CommitLeadInSet(THeldFolders &held, const QString &gameRoot, const std::vector<SafeFileAt> &files,
                           const SafeFilesOptions &options)
{
    // The names' lock is held from before they are written until they are gone,
    // so that no other commit's names take their place meanwhile.
    SafeReadLock hold;
    if (SaveResult settled = SettleLeadInSetNames(held, gameRoot, hold); !settled)
        return settled;
    QStringList paths;
    for (const SafeFileAt &file : files)
        paths << file.folderPath + QLatin1Char('/') + file.name;
    const int root = held.Fd(gameRoot.chopped(1));
    const SafeFileAt names{root, gameRoot.chopped(1), LeadInSetNamesName(),
                           LeadInSetNamesBytes(paths, gameRoot)};
    {
        // The names are the import's own: no other program's save of them is expected.
        const SafeExpectedScope own(nullptr);
        if (SaveResult kept = SafeWriteFilesAt({names}); !kept)
            return kept;
    }
    bool refused = false;
    SafeFilesOptions last = options;
    last.beforeCommit = [&] {
        const QString why = options.beforeCommit ? options.beforeCommit() : QString();
        refused = !why.isEmpty();
        return why;
    };
    const SaveResult saved = SafeWriteFilesAt(files, RecordBeside(root, gameRoot), last);
    // After a failure the names stay for the next open, which finishes or rolls
    // back what the save left, if anything, and then lets them go; a save that
    // found a file changed, or was refused before its commit, began nothing.
    if (saved || !saved.changed.isEmpty() || refused)
        ::unlinkat(names.folder, QFile::encodeName(names.name).constData(), 0);
    return saved;
}

SaveResult SettleLeadInSet(bool *unusable)
{
    const QString gameRoot = CanonicalFolder(GamePath);
    if (gameRoot.isEmpty())
        return SaveResult{true, QString()};
    THeldFolders held(THeldFolders::FolderCheck::None);
    TFolderFault fault;
    const int root = held.Open(gameRoot.chopped(1), gameRoot.chopped(1), fault);
    if (root < 0)
        return FolderRefused(fault);
    if (!AnyNamesLeft(root))
        return SaveResult{true, QString()};
    SafeReadLock hold;
    return SettleLeadInSetNames(held, gameRoot, hold, unusable);
}
