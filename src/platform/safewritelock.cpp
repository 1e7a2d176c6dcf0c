// Locks: while a save or a reading holds the lock of a file, no other save
// or recovery of that file runs, in this process or another; the kernel lets
// go of it when the holder dies. One lock file beside each file a save
// writes, locked with flock: the lock belongs to the open file, so two
// threads of one process exclude each other too. A holder removes the file
// before it lets go; whoever then gets the lock of the removed file sees that
// the name no longer leads to it and takes the name's new file instead.
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace safewrite;

int SafeWriteLockWaitMs = 20000;

QString SafeLockName(const QString &target)
{
    return target + QStringLiteral(".~lock");
}

namespace {

QString LockBusyText(const QString &shown)
{
    return QStringLiteral("另一个程序正在保存 %1，等待 %2 秒后仍未完成，请稍后再试")
        .arg(shown, QString::number(std::max(1, (SafeWriteLockWaitMs + 999) / 1000)));
}

} // namespace

bool IsSafeLockBusyError(const QString &error)
{
    return error.contains(QStringLiteral("另一个程序正在保存"));
}

namespace {

struct HeldLock {
    int fd = -1;
    std::thread::id owner;
    int count = 0;
};

std::mutex &LockTableMutex()
{
    static std::mutex m;
    return m;
}

std::map<QByteArray, HeldLock> &LockTable()
{
    static std::map<QByteArray, HeldLock> table;
    return table;
}

bool SameFile(int fd, const QByteArray &path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

enum class LockGot { Held, Unlockable, Failed };

// Unlockable: the lock file cannot be made there (no such folder, a folder
// that refuses new files, a file system without locks). Nobody can save
// there either, so the caller goes on without the lock.
LockGot AcquireLock(const QByteArray &path, std::chrono::steady_clock::time_point deadline, QString &error,
                    const QString &named)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        const auto it = LockTable().find(path);
        if (it != LockTable().end() && it->second.owner == me) {
            ++it->second.count;
            return LockGot::Held;
        }
    }
    // The file the caller named, else the one locked (its lock's name without ".~lock").
    const QString shown =
        QDir::toNativeSeparators(named.isEmpty() ? QFile::decodeName(path.chopped(6)) : named);
    int pause = 1;
    for (;;) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e == ENOENT || e == ENOTDIR || e == EACCES || e == EPERM || e == EROFS)
                return LockGot::Unlockable;
            error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
            return LockGot::Failed;
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK) {
                ::close(fd);
                if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP)
                    return LockGot::Unlockable;
                error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
                return LockGot::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                error = LockBusyText(shown);
                return LockGot::Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(pause * 2, 20);
        }
        if (SameFile(fd, path)) {
            const std::lock_guard<std::mutex> guard(LockTableMutex());
            LockTable()[path] = HeldLock{fd, me, 1};
            return LockGot::Held;
        }
        ::close(fd); // the holder before removed it: the name's new file is the lock now
    }
}

void ReleaseLock(const QByteArray &path)
{
    const std::lock_guard<std::mutex> guard(LockTableMutex());
    const auto it = LockTable().find(path);
    if (it == LockTable().end() || --it->second.count > 0)
        return;
    const int fd = it->second.fd;
    LockTable().erase(it);
    // Only while it is still ours: a lock file someone removed by hand and
    // another process made anew belongs to that process.
    if (SameFile(fd, path))
        ::unlink(path.constData());
    ::close(fd);
}

} // namespace

namespace safewrite {

bool LockSet::take(const QStringList &targets, QString &error, const QString &named)
{
    std::vector<QByteArray> paths;
    for (const QString &t : targets)
        if (!t.isEmpty())
            paths.push_back(Native(SafeLockName(t)));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, SafeWriteLockWaitMs));
    for (const QByteArray &path : paths) {
        switch (AcquireLock(path, deadline, error, named)) {
        case LockGot::Held:
            held_.push_back(path);
            break;
        case LockGot::Unlockable:
            break;
        case LockGot::Failed:
            release();
            return false;
        }
    }
    return true;
}

void LockSet::release()
{
    for (auto p = held_.rbegin(); p != held_.rend(); ++p)
        ReleaseLock(*p);
    held_.clear();
}

std::vector<QByteArray> LockSet::take()
{
    return std::exchange(held_, {});
}

bool AnyLockFile(const QStringList &targets)
{
    return std::any_of(targets.begin(), targets.end(),
                       [](const QString &t) { return !t.isEmpty() && Exists(SafeLockName(t)); });
}

} // namespace safewrite

// ---- Reader's holds ----

void SafeLockAccess::give(SafeReadLock &hold, LockSet &locks)
{
    for (QByteArray &p : locks.take())
        hold.held_.push_back(std::move(p));
}

SafeReadLock::~SafeReadLock()
{
    release();
}

SafeReadLock::SafeReadLock(SafeReadLock &&other) noexcept : held_(std::exchange(other.held_, {})) {}

SafeReadLock &SafeReadLock::operator=(SafeReadLock &&other) noexcept
{
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, {});
    }
    return *this;
}

void SafeReadLock::release()
{
    for (auto p = held_.rbegin(); p != held_.rend(); ++p)
        ReleaseLock(*p);
    held_.clear();
}
