/*
 * Writes new files, and batches of replacements, through temporaries beside their targets, so that
 * a name leads to new content only once that content is whole. WriteNewFile does this for one file
 * and hands over to SafeWriteFile when the name is taken. TStagedFiles gathers temporaries from
 * several threads under lock_, and Commit syncs them, renames them over their targets and syncs
 * again. Both rest on WriteTemporaryBeside, which syncs nothing, so a file that WriteNewFile
 * renames itself is durable only after a later SyncFolder.
 */
#include "platform/newfiles.h"

#include "platform/threads.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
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
    // The process id keeps processes apart and the counter keeps threads apart: process 812
    // writing a.png uses a.png.~new812.0, then a.png.~new812.1.
    static std::atomic<unsigned> counter{0};
    return target + ".~new" + QByteArray::number(qint64(::getpid())) + '.' + QByteArray::number(counter++);
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked: with 10 left and 4 taken, p moves on by 4 and 6
        // remain. A return of 0 counts as failure, so the loop cannot spin.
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

// Writes bytes into a new temporary beside target; false with error (and no
// temporary left) when that fails.
bool WriteTemporaryBeside(const QByteArray &target, const QString &path, const QByteArray &bytes,
                          QByteArray &temporary, QString &error)
{
    int fd = -1;
    // O_EXCL refuses a name that is already there, such as a leftover of an earlier process with
    // the same id; the next counter value is then tried. Any other error ends the loop at once,
    // since another name would not help.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(target);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = Failure(path, ErrnoText(errno));
        return false;
    }
    const bool written = WriteAll(fd, bytes);
    // Kept before close, which may overwrite errno. When the writing went well, close's own error
    // is the reason to report.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int failure = written ? errno : writeError;
        ::unlink(temporary.constData());
        error = Failure(path, ErrnoText(failure));
        return false;
    }
    return true;
}

} // namespace

SaveResult WriteNewFile(const QString &path, const QByteArray &bytes)
{
    SaveResult result;
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as a taken name.
    if (::lstat(target.constData(), &st) == 0)
        return SafeWriteFile(path, bytes);
    QByteArray temporary;
    if (!WriteTemporaryBeside(target, path, bytes, temporary, result.error))
        return result;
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
            // After EINVAL or ENOSYS the plain rename ran and errno is its error; for anything
            // else, say EACCES, it was never tried and the first error stands.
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
    // syncfs covers the whole file system that holds folder, so one call serves any number of
    // files, but only files on that file system.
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

TStagedFiles::~TStagedFiles()
{
    Discard();
}

SaveResult TStagedFiles::Stage(const QString &path, const QByteArray &bytes)
{
    SaveResult result;
    QByteArray temporary;
    if (!WriteTemporaryBeside(QFile::encodeName(path), path, bytes, temporary, result.error))
        return result;
    // Taken after the file is written, so threads write side by side and wait only to append to
    // the list.
    const std::lock_guard<std::mutex> guard(lock_);
    staged_.push_back({temporary, path});
    result.ok = true;
    return result;
}

SaveResult TStagedFiles::Commit(const QString &folder)
{
    std::vector<std::pair<QByteArray, QString>> staged;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // From here the batch belongs to this call: a Stage running meanwhile joins the next
        // batch, and Discard no longer sees these temporaries.
        staged.swap(staged_);
    }
    SaveResult result = SyncFolder(folder);
    if (!result) {
        for (const auto &s : staged)
            ::unlink(s.first.constData());
        return result;
    }
    // The renames run on all cores: each frees the blocks of an old file, which
    // some file systems do slowly, one file at a time.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    auto rename = [&]() {
        // Each thread claims the next index, so no file is renamed twice. After a failure the
        // remaining indexes are still claimed but skipped.
        for (size_t i = next++; i < staged.size(); i = next++) {
            if (failed || std::rename(staged[i].first.constData(), QFile::encodeName(staged[i].second).constData()) ==
                              0)
                continue;
            const int error = errno;
            const std::lock_guard<std::mutex> guard(errorLock);
            // Only the first failure is reported. Files renamed before it keep their new content.
            if (!failed.exchange(true)) {
                result.ok = false;
                result.error = Failure(staged[i].second, ErrnoText(error));
            }
        }
    };
    // One thread for each 64 files begun, at most CoreCount(), less one because this thread works
    // too: 200 files on 8 cores give min(8, 4) - 1 = 3 more.
    std::vector<std::thread> threads =
        StartThreads(int(std::min<size_t>(size_t(CoreCount()), staged.size() / 64 + 1)) - 1, rename);
    rename();
    for (std::thread &t : threads)
        t.join();
    if (!result) {
        // What was not renamed is left to its temporary; those go.
        for (const auto &s : staged)
            ::unlink(s.first.constData());
        return result;
    }
    // If this second sync fails, the new files are already in place although the result is a
    // failure.
    return staged.empty() ? result : SyncFolder(folder);
}

void TStagedFiles::Discard()
{
    const std::lock_guard<std::mutex> guard(lock_);
    for (const auto &s : staged_)
        ::unlink(s.first.constData());
    staged_.clear();
}
