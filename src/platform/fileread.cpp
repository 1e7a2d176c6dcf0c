// A game file is looked at before it is opened, opened without waiting, and
// looked at again through the descriptor: only a regular file is read.
#include "platform/fileread.h"

#include "platform/safewriteinternal.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace safewrite;

int OpenDescriptorToRead(const QString &path, QString &why)
{
    return OpenDescriptorChecked(path, O_RDONLY, why);
}

int OpenDescriptorChecked(const QString &path, int access, QString &why, int *error)
{
    const auto refuse = [&](int err, const QString &reason) {
        why = reason;
        if (error)
            *error = err;
        return -1;
    };
    const QByteArray name = Native(path);
    struct stat st;
    // Nothing but a regular file is opened (opening a device may do more
    // than give bytes); the look through the descriptor below catches what
    // was put there in between.
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0) {
        const int err = name.isEmpty() ? ENOENT : errno;
        return refuse(err, ErrnoText(err));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(0, NotAFileText(st.st_mode));
    const int fd = ::open(name.constData(), (access & O_ACCMODE) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return refuse(err, ErrnoText(err));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : 0; // before close sets errno
        ::close(fd);
        return refuse(err, err ? ErrnoText(err) : NotAFileText(st.st_mode));
    }
    return fd;
}

int64_t ReadAt(int fd, int64_t offset, unsigned char *out, int64_t n)
{
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, size_t(n - got), off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

bool OpenFileToRead(QFile &file, QString &why, QIODevice::OpenMode mode)
{
    const int fd = OpenDescriptorToRead(file.fileName(), why);
    if (fd < 0)
        return false;
    if (!file.open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

QString OpenFailureText(const QString &path, const QString &why)
{
    return QStringLiteral("无法打开文件 %1：%2").arg(QDir::toNativeSeparators(path), why);
}

bool ReadFileToEnd(const QString &path, QByteArray &bytes, QString &why, qint64 limit)
{
    bytes.clear();
    QFile file(path);
    if (!OpenFileToRead(file, why))
        return false;
    const auto tooLarge = [&why, limit](qint64 size) {
        why = QStringLiteral("文件过大（%1 字节以上，最多读取 %2 字节）").arg(size).arg(limit);
        return false;
    };
    if (limit >= 0 && file.size() > limit)
        return tooLarge(file.size());
    if (limit < 0) {
        bytes = file.readAll();
    } else {
        // Read what the file holds (a read allocates what it asks for, so never
        // the bound itself), then on in pieces where it grows while it is read,
        // to one byte past the bound.
        constexpr qint64 Piece = qint64(1) << 20;
        bytes = file.read(std::min(file.size(), limit) + 1);
        while (bytes.size() <= limit && file.error() == QFileDevice::NoError) {
            const QByteArray more = file.read(std::min(Piece, limit + 1 - bytes.size()));
            if (more.isEmpty())
                break;
            bytes += more;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        bytes.clear();
        return false;
    }
    if (limit >= 0 && bytes.size() > limit) {
        bytes.clear();
        return tooLarge(limit + 1);
    }
    return true;
}
