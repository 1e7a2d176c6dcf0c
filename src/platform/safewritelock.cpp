// Locks: while a save or a reading holds the lock of a file, no other save
// or recovery of that file runs, in this process or another, of any user who
// may write the folder; the kernel lets go of it when the holder dies. One
// lock file beside each file a save writes, locked with flock: the lock
// belongs to the open file, so two threads of one process exclude each other
// too. A lock file is made open to every user who may write its folder,
// whatever the umask. A holder removes the file before it lets go; whoever
// then gets the lock of the removed file sees that the name no longer leads
// to it and takes the name's new file instead. Nothing a save left is
// removed or renamed without every lock of its files: a lock file this user
// may not open is waited for as a busy one, and where none can be made at
// all the caller only waits until nothing of a save is left. A lock file is
// a place (safewriteinternal.h): beside a file of a held folder it is made,
// opened and removed in that folder; every lock is known to this process's
// table by its whole path, so that a set through held folders and one by
// path exclude each other, take their locks in one order and share the turns.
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

namespace {

QString LockSuffix()
{
    return QStringLiteral(".~lock");
}

// The lock file beside a target, a link there never followed.
Place LockOf(const Place &target)
{
    Place lock = target.beside(LockSuffix());
    lock.asNamed = true;
    return lock;
}

} // namespace

QString SafeLockName(const QString &target)
{
    return target + LockSuffix();
}

namespace {

QString WaitSeconds()
{
    return QString::number(std::max(1, (SafeWriteLockWaitMs + 999) / 1000));
}

QString LockBusyText(const QString &shown)
{
    return QStringLiteral("另一个程序正在保存 %1，等待 %2 秒后仍未完成，请稍后再试")
        .arg(shown, WaitSeconds());
}

} // namespace

bool IsSafeLockBusyError(const QString &error)
{
    return error.contains(QStringLiteral("另一个程序正在保存")) ||
           error.contains(QStringLiteral("另一个程序可能正在保存"));
}

namespace {

struct HeldLock {
    int fd = -1;
    Place place; // the lock file
    std::thread::id owner;
    int count = 0;
    bool save = false; // taken by a save
};

// A waiter polls, LockPollMs apart at most, and finds a lock let go only at
// its next look; a save that takes the same lock again at once, as a program
// saving in a loop does, would keep it from its turn for as long as the loop
// runs. So while a reader or a saver of this process waits for a lock, a save
// of this process takes that lock, when a save of this process let go of it
// less than SaveTurn ago, only once that time is past: every waiter gets its
// turn within one save and one pause. With nobody waiting, saves follow each
// other at once.
constexpr int LockPollMs = 10;
constexpr std::chrono::milliseconds SaveTurn{3 * LockPollMs};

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

// When saves of this process let go of each lock, for the last SaveTurn.
std::map<QByteArray, std::chrono::steady_clock::time_point> &SaveReleases()
{
    static std::map<QByteArray, std::chrono::steady_clock::time_point> released;
    return released;
}

// How many readers and savers of this process wait for each lock (found it
// held, and poll).
std::map<QByteArray, int> &LockWaiters()
{
    static std::map<QByteArray, int> waiting;
    return waiting;
}

// Counts its holder among the waiters of a lock from its first wait to its end.
class Waiting {
  public:
    explicit Waiting(const QByteArray &path) : path_(path) {}
    ~Waiting()
    {
        if (!counted_)
            return;
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        const auto it = LockWaiters().find(path_);
        if (it != LockWaiters().end() && --it->second <= 0)
            LockWaiters().erase(it);
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;
    void begin()
    {
        if (counted_)
            return;
        counted_ = true;
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        ++LockWaiters()[path_];
    }

  private:
    const QByteArray &path_;
    bool counted_ = false;
};

// Waits out the turn of a reader or saver of this process that waits for a
// lock a save of this process let go of just now (before the deadline at the
// latest); at once when none waits.
void GiveWaitersTheirTurn(const QByteArray &path, std::chrono::steady_clock::time_point deadline)
{
    std::chrono::steady_clock::time_point until;
    {
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        const auto it = SaveReleases().find(path);
        if (it == SaveReleases().end() || LockWaiters().count(path) == 0)
            return;
        until = std::min(it->second + SaveTurn, deadline);
    }
    std::this_thread::sleep_until(until);
}

bool SameFile(int fd, const Place &place)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(place.dir, place.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class LockOpen { Opened, CannotMake, CannotOpen, NotAFile, Failed };

// Opens the lock file, making it when it is not there. CannotMake: there is
// none and none can be made (no such folder, a folder that refuses new files
// or cannot be entered); CannotOpen: one is there that this user may not open;
// NotAFile: what stands at its name is no regular file (mode says what).
// It is opened without waiting and without following a link, as a record
// is, and used only when it is a regular file: a FIFO put there never holds
// the saver, and nothing but a file is locked.
LockOpen OpenLockFile(const Place &lock, int &fd, int &error, mode_t &mode)
{
    const char *name = lock.name.constData();
    for (;;) {
        struct stat st;
        fd = ::openat(lock.dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                error = errno;
                ::close(fd);
                return LockOpen::Failed;
            }
            if (S_ISREG(st.st_mode))
                return LockOpen::Opened;
            ::close(fd);
            mode = st.st_mode;
            return LockOpen::NotAFile;
        }
        error = errno;
        if (error == ELOOP) { // a link
            mode = S_IFLNK;
            return LockOpen::NotAFile;
        }
        if (error == ENXIO && ::fstatat(lock.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            mode = st.st_mode; // a socket, or a device without its driver
            return LockOpen::NotAFile;
        }
        if (error == ENOENT) {
            // Without O_CREAT above: an existing lock file of another user in a
            // sticky folder may be opened, not created.
            fd = ::openat(lock.dir, name, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                // It holds no data: whoever may enter the folder may read it
                // (and so take the lock, as a reader of the files does). The
                // lock still works for its maker where the system refuses.
                GiveToFolderUsers(fd, lock, true);
                return LockOpen::Opened;
            }
            error = errno;
            if (error == EEXIST)
                continue; // made meanwhile by another
        }
        if (error == EINTR)
            continue;
        if (error == EACCES || error == EPERM) {
            // else not there, or in a folder this user may not enter
            if (::fstatat(lock.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return LockOpen::CannotMake;
            mode = st.st_mode;
            return S_ISREG(st.st_mode) ? LockOpen::CannotOpen : LockOpen::NotAFile;
        }
        if (error == ENOENT || error == ENOTDIR || error == EROFS)
            return LockOpen::CannotMake;
        return LockOpen::Failed;
    }
}

enum class LockGot { Held, Unlockable, Unopenable, Failed };

// Unlockable: no lock file can be made there (no such folder, a folder that
// refuses new files, a file system without locks); nobody can save there
// either. Unopenable: a lock file stands there that this user may not open
// (another user's), after waiting as for a busy lock. why says which.
LockGot AcquireLock(const QByteArray &path, const Place &lock, LockUse use,
                    std::chrono::steady_clock::time_point deadline, QString &error, QString &why,
                    const QString &named)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        const auto it = LockTable().find(path);
        if (it != LockTable().end() && it->second.owner == me) {
            ++it->second.count;
            it->second.save = it->second.save || use == LockUse::Save;
            return LockGot::Held;
        }
    }
    if (use == LockUse::Save)
        GiveWaitersTheirTurn(path, deadline);
    // The file the caller named, else the one locked (its lock's name without ".~lock").
    const QString shown =
        QDir::toNativeSeparators(named.isEmpty() ? QFile::decodeName(path.chopped(6)) : named);
    int pause = 1;
    Waiting waiting(path);
    auto wait = [&]() {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        waiting.begin();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, LockPollMs);
        return true;
    };
    for (;;) {
        int fd = -1, e = 0;
        mode_t mode = 0;
        switch (OpenLockFile(lock, fd, e, mode)) {
        case LockOpen::Opened:
            break;
        case LockOpen::CannotMake:
            why = QStringLiteral("无法在此建立锁文件");
            return LockGot::Unlockable;
        case LockOpen::CannotOpen:
            if (wait())
                continue;
            why = QStringLiteral("锁文件 %1 无法打开：%2")
                      .arg(QDir::toNativeSeparators(QFile::decodeName(path)), ErrnoText(e));
            return LockGot::Unopenable;
        case LockOpen::NotAFile:
            error = QStringLiteral("无法锁定 %1：锁文件 %2 %3")
                        .arg(shown, QDir::toNativeSeparators(QFile::decodeName(path)), NotAFileText(mode));
            return LockGot::Failed;
        case LockOpen::Failed:
            error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
            return LockGot::Failed;
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            e = errno;
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK) {
                ::close(fd);
                if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP) {
                    why = QStringLiteral("该文件系统不支持锁");
                    return LockGot::Unlockable;
                }
                error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
                return LockGot::Failed;
            }
            if (!wait()) {
                ::close(fd);
                error = LockBusyText(shown);
                return LockGot::Failed;
            }
        }
        if (SameFile(fd, lock)) {
            const std::lock_guard<std::mutex> guard(LockTableMutex());
            LockTable()[path] = HeldLock{fd, lock, me, 1, use == LockUse::Save};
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
    const Place lock = std::move(it->second.place);
    const bool save = it->second.save;
    LockTable().erase(it);
    const auto now = std::chrono::steady_clock::now();
    auto &released = SaveReleases();
    // Those past their turn go once a turn, not at each release: a set of
    // thousands of files lets go of its locks in one go.
    static std::chrono::steady_clock::time_point pruned;
    if (now - pruned >= SaveTurn) {
        for (auto r = released.begin(); r != released.end();)
            r = now - r->second >= SaveTurn ? released.erase(r) : std::next(r);
        pruned = now;
    }
    if (save)
        released[path] = now;
    // Only while it is still ours: a lock file someone removed by hand and
    // another process made anew belongs to that process.
    if (SameFile(fd, lock))
        ::unlinkat(lock.dir, lock.name.constData(), 0);
    ::close(fd);
}

} // namespace

namespace safewrite {

bool GiveToFolderUsers(int fd, const Place &made, bool writable)
{
    struct stat st;
    if (made.dir != AT_FDCWD) {
        if (::fstat(made.dir, &st) != 0)
            return false;
    } else {
        const QByteArray &path = made.name;
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder =
            slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.first(slash);
        if (::stat(folder.constData(), &st) != 0)
            return false;
    }
    const bool owners = (st.st_uid != ::geteuid() && ::fchown(fd, st.st_uid, st.st_gid) == 0) ||
                        ::fchown(fd, uid_t(-1), st.st_gid) == 0;
    const mode_t mode = 0600 | ((st.st_mode & 0111) << 2) | (writable ? st.st_mode & 0022 : 0);
    return ::fchmod(fd, mode) == 0 && owners;
}

namespace {

// A FIFO, a socket or a device at a target's name, or a link there to one
// (by path the target is where its links lead), which no save replaces and no
// reader reads: true, with the message naming it, before any lock file is
// made beside it.
bool SpecialTarget(const std::vector<Place> &targets, LockUse use, QString &error)
{
    for (const Place &t : targets) {
        const mode_t mode = t.empty() ? 0 : SpecialFileAt(t);
        if (mode == 0)
            continue;
        const QString shown = QDir::toNativeSeparators(t.path);
        error = QStringLiteral("%1 %2").arg(shown, NotAFileText(mode)) +
                (use == LockUse::Save ? QStringLiteral("，未保存") : QString());
        return true;
    }
    return false;
}

} // namespace

bool LockSet::take(const QStringList &targets, LockUse use, QString &error, const QString &named)
{
    std::vector<Place> places;
    for (const QString &t : targets)
        places.emplace_back(t);
    return take(places, use, error, named);
}

bool LockSet::take(const std::vector<Place> &targets, LockUse use, QString &error, const QString &named)
{
    // Such a name would lead the system to another file, and its lock to
    // one this set holds already: it would wait for itself.
    QStringList paths;
    for (const Place &t : targets)
        paths << t.path;
    if (UnusableName(paths, error) || SpecialTarget(targets, use, error))
        return false;
    // Taken in the order of their whole paths, each once.
    std::vector<std::pair<QByteArray, Place>> locks;
    for (const Place &t : targets)
        if (!t.empty()) {
            Place lock = LockOf(t);
            locks.emplace_back(Native(lock.path), std::move(lock));
        }
    std::sort(locks.begin(), locks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    locks.erase(std::unique(locks.begin(), locks.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                locks.end());
    shown_ = QDir::toNativeSeparators(named.isEmpty() && !paths.isEmpty() ? paths.front() : named);
    unlocked_.clear();
    deadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, SafeWriteLockWaitMs));
    for (const auto &[path, lock] : locks) {
        QString why;
        switch (AcquireLock(path, lock, use, deadline_, error, why, named)) {
        case LockGot::Held:
            held_.push_back(path);
            break;
        case LockGot::Unopenable:
            if (use == LockUse::Save) {
                error = QStringLiteral("另一个程序可能正在保存 %1（%2），等待 %3 秒后仍未完成，请稍后再试")
                            .arg(shown_, why, WaitSeconds());
                release();
                return false;
            }
            [[fallthrough]];
        case LockGot::Unlockable:
            if (unlocked_.isEmpty())
                unlocked_ = why;
            break;
        case LockGot::Failed:
            release();
            return false;
        }
    }
    // Looked at again under the locks: what a save replaces, or a reader
    // reads, is what was looked at, not what stood there before the wait.
    if (SpecialTarget(targets, use, error)) {
        release();
        return false;
    }
    return true;
}

SaveResult LockSet::settle(const std::function<bool()> &left, const std::function<SaveResult()> &settle) const
{
    if (unlocked_.isEmpty())
        return settle();
    for (int pause = 1; left(); pause = std::min(pause * 2, LockPollMs)) {
        if (std::chrono::steady_clock::now() >= deadline_)
            return Failed(
                QStringLiteral(
                    "无法锁定 %1（%2），而上次保存留下的文件仍在；为免破坏可能正在进行的保存，"
                    "未做任何处理。等待 %3 秒后仍是如此，请稍后再试，或由能写入该文件夹的用户打开一次")
                    .arg(shown_, unlocked_, WaitSeconds()));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    return Succeeded();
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

bool AnyLockFile(const std::vector<Place> &targets)
{
    return std::any_of(targets.begin(), targets.end(),
                       [](const Place &t) { return !t.empty() && Exists(LockOf(t)); });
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
