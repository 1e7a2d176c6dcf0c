// The several-file writer through held folders: every step of a file set's
// save (platform/safewritefiles.cpp, safewritecommit.cpp), each one done
// with openat, linkat, renameat and unlinkat relative to the folder of its
// file; the record beside the first file names every target by its absolute
// path, as a file set's record does.
#include "platform/safewriteat.h"

#include "platform/filechanges.h"
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace safewrite;

namespace {

struct AtItem {
    int dir = -1;
    QString named; // the full path, for the record and messages
    QByteArray name, temp, backup;
    bool existed = true;
};

struct AtSet {
    std::vector<AtItem> items;
    QByteArray record, mark; // beside the first file
    int recordDir() const { return items.front().dir; }
    bool go(SafeFilesStep step, size_t index = 0) const
    {
        return !SafeFilesHook || SafeFilesHook(step, index);
    }
};

QString FullPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

AtSet MakeSet(const std::vector<SafeFileAt> &files)
{
    AtSet s;
    for (const SafeFileAt &f : files)
        s.items.push_back(AtItem{f.folder, FullPath(f.folderPath, f.name), QFile::encodeName(f.name),
                                 QFile::encodeName(PairTemporaryName(f.name)),
                                 QFile::encodeName(PairBackupName(f.name))});
    const QString first = files.front().name;
    s.record = QFile::encodeName(FilesCommitRecordName(first));
    s.mark = QFile::encodeName(FilesRollbackMarkName(first));
    return s;
}

bool ExistsAt(int dir, const QByteArray &name)
{
    struct stat st;
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RemoveAt(int dir, const QByteArray &name)
{
    return ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT;
}

bool RenameAt(int dir, const QByteArray &from, const QByteArray &to, QString *reason = nullptr)
{
    if (::renameat(dir, from.constData(), dir, to.constData()) == 0)
        return true;
    if (reason)
        *reason = ErrnoText(errno);
    return false;
}

void SyncFolders(const AtSet &s)
{
    std::vector<int> done;
    for (const AtItem &item : s.items) {
        if (std::find(done.begin(), done.end(), item.dir) != done.end())
            continue;
        done.push_back(item.dir);
        ::fsync(item.dir);
    }
}

int ModeAt(int dir, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return int(st.st_mode & 07777);
    return -1;
}

bool WriteSyncedAt(int dir, const QByteArray &name, const QByteArray &bytes, int mode, QString &reason)
{
    RemoveAt(dir, name);
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode < 0 ? 0666 : mode);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    bool ok = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
    for (qsizetype at = 0; ok && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        at += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        reason = ErrnoText(error ? error : errno);
        RemoveAt(dir, name);
    }
    return ok;
}

// The whole regular file at name (no link followed), when it is no larger than limit.
bool ReadAt(int dir, const QByteArray &name, qsizetype limit, QByteArray &bytes, QString *reason = nullptr)
{
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        if (reason)
            *reason = fd < 0 ? ErrnoText(errno) : QStringLiteral("不是普通文件或太大");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bytes.resize(qsizetype(st.st_size));
    qsizetype at = 0;
    for (ssize_t n = 1; at < bytes.size() && n > 0;) {
        n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            n = 1;
        else if (n > 0)
            at += n;
        else if (n < 0 && reason)
            *reason = ErrnoText(errno);
    }
    ::close(fd);
    bytes.truncate(at);
    return at == qsizetype(st.st_size);
}

// ---- Locks, beside each file in its held folder ----

QString LockBusyText(const QString &shown)
{
    return QStringLiteral("另一个程序正在保存 %1，等待 %2 秒后仍未完成，请稍后再试")
        .arg(QDir::toNativeSeparators(shown))
        .arg(std::max(1, (SafeWriteLockWaitMs + 999) / 1000));
}

bool SameEntry(int fd, int dir, const QByteArray &name)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class AtLocks {
  public:
    ~AtLocks() { release(); }

    // Every file's lock, taken in the order of their paths (as the path
    // writer takes them), each within the writer's wait.
    bool take(const AtSet &s, QString &error)
    {
        std::vector<std::pair<QByteArray, const AtItem *>> order;
        for (const AtItem &item : s.items)
            order.emplace_back(QFile::encodeName(SafeLockName(item.named)), &item);
        std::sort(order.begin(), order.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, SafeWriteLockWaitMs));
        for (const auto &[path, item] : order)
            if (!lock(*item, deadline, error)) {
                release();
                return false;
            }
        return true;
    }

    void release()
    {
        for (auto l = held_.rbegin(); l != held_.rend(); ++l) {
            if (SameEntry(l->fd, l->dir, l->name))
                ::unlinkat(l->dir, l->name.constData(), 0);
            ::close(l->fd);
        }
        held_.clear();
    }

  private:
    struct Lock {
        int fd, dir;
        QByteArray name;
    };

    bool lock(const AtItem &item, std::chrono::steady_clock::time_point deadline, QString &error)
    {
        const QByteArray name = QFile::encodeName(SafeLockName(QFile::decodeName(item.name)));
        int pause = 1;
        for (;;) {
            int fd = ::openat(item.dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                fd = ::openat(item.dir, name.constData(),
                              O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0 && errno == EEXIST)
                    continue;
                if (fd >= 0)
                    OpenToFolderUsers(fd, item.dir);
            }
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                error = QStringLiteral("无法锁定 %1：%2")
                            .arg(QDir::toNativeSeparators(item.named), ErrnoText(errno));
                return false;
            }
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                    error = errno == EWOULDBLOCK
                                ? LockBusyText(item.named)
                                : QStringLiteral("无法锁定 %1：%2")
                                      .arg(QDir::toNativeSeparators(item.named), ErrnoText(errno));
                    ::close(fd);
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                pause = std::min(pause * 2, 20);
            }
            if (SameEntry(fd, item.dir, name)) {
                held_.push_back(Lock{fd, item.dir, name});
                return true;
            }
            ::close(fd); // its holder removed it before letting go: the name's new file is the lock
        }
    }

    // As every lock file: readable by whoever may enter the folder, writable
    // by whoever may write it, of the folder's group.
    static void OpenToFolderUsers(int fd, int dir)
    {
        struct stat st;
        if (::fstat(dir, &st) != 0)
            return;
        if (st.st_uid == ::geteuid() || ::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), st.st_gid);
        ::fchmod(fd, 0600 | ((st.st_mode & 0111) << 2) | (st.st_mode & 0022));
    }

    std::vector<Lock> held_;
};

// ---- The set's steps ----

bool MadeAny(const AtSet &s)
{
    if (ExistsAt(s.recordDir(), s.record) || ExistsAt(s.recordDir(), s.mark))
        return true;
    return std::any_of(s.items.begin(), s.items.end(), [](const AtItem &item) {
        return ExistsAt(item.dir, item.temp) || ExistsAt(item.dir, item.backup);
    });
}

bool AnyLockFile(const AtSet &s)
{
    return std::any_of(s.items.begin(), s.items.end(), [](const AtItem &item) {
        return ExistsAt(item.dir, QFile::encodeName(SafeLockName(QFile::decodeName(item.name))));
    });
}

// A pair's record or mark beside a file: its temporary is that pair's.
bool PairRecordedBeside(const AtItem &item)
{
    const QString name = QFile::decodeName(item.name);
    return ExistsAt(item.dir, QFile::encodeName(PairCommitRecordName(name))) ||
           ExistsAt(item.dir, QFile::encodeName(PairRollbackMarkName(name)));
}

bool Discard(const AtSet &s, bool keepPairs = false)
{
    bool ok = RemoveAt(s.recordDir(), s.record) && RemoveAt(s.recordDir(), s.mark);
    for (const AtItem &item : s.items) {
        if (keepPairs && PairRecordedBeside(item))
            continue;
        ok = RemoveAt(item.dir, item.temp) && ok;
        ok = RemoveAt(item.dir, item.backup) && ok;
    }
    SyncFolders(s);
    return ok;
}

bool RollBack(const AtSet &s, QString &error)
{
    QString reason;
    if (!ExistsAt(s.recordDir(), s.mark)) {
        if (!WriteSyncedAt(s.recordDir(), s.mark, QByteArray(), -1, reason)) {
            error = QStringLiteral("；无法标记回滚 %1：%2").arg(QFile::decodeName(s.mark), reason);
            return false;
        }
        ::fsync(s.recordDir());
    }
    for (auto item = s.items.rbegin(); item != s.items.rend(); ++item) {
        if (item->existed) {
            if ((ExistsAt(item->dir, item->backup) && !RenameAt(item->dir, item->backup, item->name)) ||
                !RemoveAt(item->dir, item->backup)) {
                error = QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                            .arg(QDir::toNativeSeparators(item->named),
                                 QDir::toNativeSeparators(PairBackupName(item->named)));
                return false;
            }
        } else if (!ExistsAt(item->dir, item->temp) && !RemoveAt(item->dir, item->name)) {
            error = QStringLiteral("；新写入的 %1 未能删除").arg(QDir::toNativeSeparators(item->named));
            return false;
        }
    }
    for (const AtItem &item : s.items)
        RemoveAt(item.dir, item.temp);
    SyncFolders(s);
    RemoveAt(s.recordDir(), s.record);
    ::fsync(s.recordDir());
    RemoveAt(s.recordDir(), s.mark);
    return true;
}

SaveResult Finish(const AtSet &s, bool live)
{
    QString reason;
    for (size_t k = 0; k < s.items.size(); ++k) {
        const AtItem &item = s.items[k];
        const bool there = ExistsAt(item.dir, item.temp);
        if (!there && !live)
            continue;
        const bool allowed = there && (!SafeFilesRenameHook || SafeFilesRenameHook(k, item.named));
        if (!there)
            reason = TemporaryGoneText();
        else if (!allowed)
            reason = QStringLiteral("不允许重命名");
        if (!allowed || !RenameAt(item.dir, item.temp, item.name, &reason)) {
            SaveResult result = Failed(WriteFailure(item.named, reason));
            QString more;
            if (!RollBack(s, more))
                result.error += more;
            return result;
        }
        if (!s.go(SafeFilesStep::Renamed, k))
            return Failed();
    }
    SyncFolders(s);
    for (const AtItem &item : s.items)
        RemoveAt(item.dir, item.backup);
    RemoveAt(s.recordDir(), s.record);
    ::fsync(s.recordDir());
    return Succeeded();
}

// The record counts only when it names exactly these files; they are then
// settled in its order, each as it says it was before the save.
bool Committed(AtSet &s)
{
    QByteArray bytes;
    std::vector<RecordedFile> files;
    if (!ReadAt(s.recordDir(), s.record, FilesRecordLimit, bytes) || !DecodeFilesRecord(bytes, files) ||
        files.size() != s.items.size() || files.front().target != QFile::encodeName(s.items.front().named))
        return false;
    return InRecordOrder(s.items, files, [](const AtItem &item) { return QFile::encodeName(item.named); });
}

SaveResult Settle(AtSet &s)
{
    if (!MadeAny(s))
        return Succeeded();
    if (!(ExistsAt(s.recordDir(), s.record) && Committed(s))) {
        if (!Discard(s, true))
            return Failed(CannotClearText(s.items.front().named));
        return Succeeded();
    }
    if (!ExistsAt(s.recordDir(), s.mark))
        return Finish(s, false);
    QString more;
    if (!RollBack(s, more))
        return Failed(QStringLiteral("无法复原上次中断的保存：%1%2")
                          .arg(QDir::toNativeSeparators(s.items.front().named), more));
    return Succeeded();
}

// A second name for each old file: a hard link, or a synced copy where the
// file system has none.
bool KeepBackup(const AtItem &item, QString &reason)
{
    if (::linkat(item.dir, item.name.constData(), item.dir, item.backup.constData(), 0) == 0)
        return true;
    QByteArray bytes;
    return ReadAt(item.dir, item.name, FilesRecordLimit * 16, bytes, &reason) &&
           WriteSyncedAt(item.dir, item.backup, bytes, ModeAt(item.dir, item.name), reason);
}

// The rest once every temporary is written: second names, the caller's
// last word (a reason gives the save up), the record, the renames.
SaveResult Commit(const AtSet &s, const QByteArray &record, const std::function<QString()> &beforeCommit)
{
    QString reason;
    for (const AtItem &item : s.items)
        if (item.existed && !KeepBackup(item, reason)) {
            Discard(s);
            return Failed(WriteFailure(item.named, QStringLiteral("无法保留原文件的备份：") + reason));
        }
    if (!s.go(SafeFilesStep::BackupsKept))
        return Failed();
    if (beforeCommit)
        if (const QString refused = beforeCommit(); !refused.isEmpty()) {
            Discard(s);
            return Failed(refused);
        }
    for (const AtItem &item : s.items)
        if (!ExistsAt(item.dir, item.temp)) {
            Discard(s);
            return Failed(WriteFailure(item.named, TemporaryGoneText()));
        }
    SyncFolders(s);
    if (!WriteSyncedAt(s.recordDir(), s.record, record, -1, reason)) {
        Discard(s);
        return Failed(WriteFailure(
            FullPath(QFileInfo(s.items.front().named).path(), QFile::decodeName(s.record)), reason));
    }
    ::fsync(s.recordDir());
    if (!s.go(SafeFilesStep::Committed))
        return Failed();
    return Finish(s, true);
}

SaveResult CheckNames(const AtSet &s)
{
    std::set<std::tuple<dev_t, ino_t, QByteArray>> seen;
    for (const AtItem &item : s.items) {
        struct stat st;
        if (::fstatat(item.dir, item.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return Failed(WriteFailure(item.named, QStringLiteral("该名称是一个文件夹")));
        if (::fstat(item.dir, &st) != 0)
            return Failed(WriteFailure(item.named, ErrnoText(errno)));
        if (!seen.insert(std::make_tuple(st.st_dev, st.st_ino, item.name)).second)
            return Failed(WriteFailure(item.named, QStringLiteral("同一个文件出现了两次")));
    }
    return Succeeded();
}

} // namespace

SaveResult SafeWriteFilesAt(const std::vector<SafeFileAt> &files, const SafeFilesOptions &options)
{
    if (files.empty())
        return Succeeded();
    AtSet s = MakeSet(files);
    if (SaveResult named = CheckNames(s); !named)
        return named;
    AtLocks locks;
    if (QString reason; !locks.take(s, reason))
        return Failed(reason);
    AtSet earlier = s; // the record of an interrupted save may give another order
    if (SaveResult settled = Settle(earlier); !settled)
        return settled;

    QString reason;
    std::vector<RecordedFile> recorded;
    for (size_t k = 0; k < s.items.size(); ++k) {
        AtItem &item = s.items[k];
        item.existed = ExistsAt(item.dir, item.name);
        if (!WriteSyncedAt(item.dir, item.temp, files[k].bytes, ModeAt(item.dir, item.name), reason)) {
            Discard(s);
            return Failed(WriteFailure(item.named, reason));
        }
        recorded.push_back(RecordedFile{QFile::encodeName(item.named), item.existed});
        if (options.progress && !options.progress(k + 1, files.size())) {
            Discard(s);
            return Failed(QStringLiteral("保存已停止，原来的文件保持不变"));
        }
    }
    const QByteArray record = EncodeFilesRecord(recorded);
    if (record.size() > FilesRecordLimit) {
        Discard(s);
        return Failed(WriteFailure(s.items.front().named, QStringLiteral("一次保存的文件太多")));
    }
    if (!s.go(SafeFilesStep::TemporariesWritten))
        return Failed();
    const SaveResult done = Commit(s, record, options.beforeCommit);
    if (done) {
        QStringList paths;
        for (const AtItem &item : s.items)
            paths << item.named;
        AnnounceFilesWritten(paths);
    }
    return done;
}

SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files)
{
    if (files.empty())
        return Succeeded();
    AtSet s = MakeSet(files);
    if (!MadeAny(s) && !AnyLockFile(s))
        return Succeeded();
    AtLocks locks;
    if (QString error; !locks.take(s, error))
        return Failed(error);
    return Settle(s);
}
