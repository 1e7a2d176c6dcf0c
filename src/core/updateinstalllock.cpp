// One install at a time: the lock of the installs of one program, the
// record's lock file beside it, held from the look for an earlier record to
// the removal of the install's own.
#include "core/updateinstallinternal.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace updateinstall {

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

// The lock file goes with the lock, once nothing of an install is left.
TInstallLock::~TInstallLock()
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

bool TInstallLock::Take(int folder, const QString &record, bool &busy, QString &why)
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

} // namespace updateinstall
