#include "platform/newfiles.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Failure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A temporary name beside the target that no other writer of this process uses.
QByteArray TemporaryName(const QByteArray &target)
{
    static std::atomic<unsigned> counter{0};
    return target + ".~new" + QByteArray::number(qint64(::getpid())) + '.' + QByteArray::number(counter++);
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

SaveResult WriteNewFile(const QString &path, const QByteArray &bytes)
{
    SaveResult result;
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    if (::lstat(target.constData(), &st) == 0)
        return SafeWriteFile(path, bytes);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(target);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        result.error = Failure(path, ErrnoText(errno));
        return result;
    }
    const bool written = WriteAll(fd, bytes);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.constData());
        result.error = Failure(path, ErrnoText(error));
        return result;
    }
    // The name is taken only if it is still free; a file that appeared meanwhile is replaced safely.
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            ::unlink(temporary.constData());
            return SafeWriteFile(path, bytes);
        }
        // File systems without the no-replace rename take the plain one.
        if ((error != EINVAL && error != ENOSYS) ||
            std::rename(temporary.constData(), target.constData()) != 0) {
            const int renameError = error == EINVAL || error == ENOSYS ? errno : error;
            ::unlink(temporary.constData());
            result.error = Failure(path, ErrnoText(renameError));
            return result;
        }
    }
    result.ok = true;
    return result;
}

SaveResult SyncFolder(const QString &folder)
{
    SaveResult result;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        result.error = QStringLiteral("无法将文件夹 %1 写入磁盘：%2")
                           .arg(QDir::toNativeSeparators(folder), ErrnoText(error));
        return result;
    }
    ::close(fd);
    result.ok = true;
    return result;
}
