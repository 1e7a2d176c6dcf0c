#include "platform/filechanges.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QSet>

#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex &PendingLock()
{
    static std::mutex lock;
    return lock;
}

struct TPending {
    QStringList paths;
    QSet<QString> seen;
    bool posted = false;
};

TPending &Pending()
{
    static TPending pending;
    return pending;
}

void Deliver()
{
    QStringList paths;
    {
        std::lock_guard<std::mutex> guard(PendingLock());
        paths.swap(Pending().paths);
        Pending().seen.clear();
        Pending().posted = false;
    }
    if (!paths.isEmpty())
        Q_EMIT FileChangeNotifier()->filesWritten(paths);
}

} // namespace

TFileStamp TFileStamp::Of(const QString &path)
{
    TFileStamp stamp;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    return stamp;
}

void THeldFiles::Hold(const QStringList &paths)
{
    files_.clear();
    for (const QString &path : paths)
        if (!path.isEmpty())
            files_.emplace_back(path, TFileStamp::Of(path));
}

void THeldFiles::Restamp()
{
    for (auto &[path, stamp] : files_)
        stamp = TFileStamp::Of(path);
}

void THeldFiles::Clear()
{
    files_.clear();
}

QStringList THeldFiles::Changed() const
{
    QStringList changed;
    for (const auto &[path, stamp] : files_)
        if (!(TFileStamp::Of(path) == stamp))
            changed << path;
    return changed;
}

QStringList THeldFiles::Paths() const
{
    QStringList paths;
    for (const auto &file : files_)
        paths << file.first;
    return paths;
}

TFileChangeNotifier *FileChangeNotifier()
{
    static TFileChangeNotifier *notifier = [] {
        auto *n = new TFileChangeNotifier;
        // Made on whichever thread wrote first; it belongs to the GUI thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notifier;
}

void AnnounceFilesWritten(const QStringList &paths)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || paths.isEmpty())
        return;
    TFileChangeNotifier *notifier = FileChangeNotifier();
    std::lock_guard<std::mutex> guard(PendingLock());
    TPending &pending = Pending();
    for (const QString &path : paths)
        if (!pending.seen.contains(path)) {
            pending.seen.insert(path);
            pending.paths << path;
        }
    if (pending.posted)
        return;
    pending.posted = true;
    QMetaObject::invokeMethod(notifier, [] { Deliver(); }, Qt::QueuedConnection);
}

void AnnounceGameFolderChanged()
{
    Q_EMIT FileChangeNotifier()->gameFolderChanged();
}

void DeliverFileAnnouncements()
{
    Deliver();
}
