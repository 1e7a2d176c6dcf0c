// A small disk of a test's own: a tmpfs mounted in a mount namespace of one
// thread, which no other thread or process sees and which goes with the
// thread. Mounting needs the right to (root); where it is not had the work
// does not run, and the test skips.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

// Runs work on a thread that sees a tmpfs (mount options, e.g. "size=256k")
// at folder, an existing folder; false, work not run, when none can be had.
inline bool RunOnSmallDisk(const QString &folder, const char *options, const std::function<void()> &work)
{
    bool mounted = false;
    std::thread disk([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) !=
                0)
            return;
        mounted = true;
        work();
    });
    disk.join();
    return mounted;
}

// Fills the disk of path's folder with the file at path until nothing more
// fits, then gives back room bytes of it (a save then gets part of its
// bytes written before the disk is full).
inline void FillDisk(const QString &path, off_t room = 0)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.constData(), size_t(block.size()))) > 0;)
        size += n;
    if (room > 0 && ::ftruncate(fd, size > room ? size - room : 0) != 0)
        size = 0;
    ::close(fd);
}
