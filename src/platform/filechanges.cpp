#include "platform/filechanges.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <utility>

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

// The files held by any window and their folders, counted by how many sets hold
// them. A file replaced by renaming (or removed) drops out of the watcher; it is
// watched again at the next change, when it exists again. Any change starts or
// prolongs the quiet wait; the notice follows once it has run out, so that the
// windows compare their stamps once per burst. What happens in a folder (the
// safe writer's temporaries and locks, unrelated files) costs that compare
// and nothing more.
struct TFileWatch {
    QFileSystemWatcher watcher;
    QTimer quiet;
    QElapsedTimer burst;
    QHash<QString, int> counts;

    TFileWatch()
    {
        quiet.setSingleShot(true);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &quiet, [this](const QString &path) {
            Rearm(path);
            Touched();
        });
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &quiet, [this] { Touched(); });
        QObject::connect(&quiet, &QTimer::timeout, &quiet, [this] {
            RearmAll();
            Q_EMIT FileChangeNotifier()->filesChangedOnDisk();
        });
    }
    void Touched()
    {
        if (!quiet.isActive())
            burst.start();
        else if (burst.elapsed() >= FileWatchLongestMs)
            return; // a steady stream: the notice that is due comes first
        quiet.start(FileWatchQuietMs);
    }
    void Rearm(const QString &path)
    {
        if (counts.contains(path) && !watcher.files().contains(path) &&
            !watcher.directories().contains(path) && QFileInfo::exists(path))
            watcher.addPath(path);
    }
    void RearmAll()
    {
        const QStringList files = watcher.files(), folders = watcher.directories();
        const QSet<QString> armed(files.begin(), files.end());
        const QSet<QString> armedFolders(folders.begin(), folders.end());
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (!armed.contains(it.key()) && !armedFolders.contains(it.key()) && QFileInfo::exists(it.key()))
                watcher.addPath(it.key());
    }
    void Add(const QString &path)
    {
        if (counts[path]++ == 0 && QFileInfo::exists(path))
            watcher.addPath(path);
    }
    void Remove(const QString &path)
    {
        auto it = counts.find(path);
        if (it == counts.end() || --it.value() > 0)
            return;
        counts.erase(it);
        if (watcher.files().contains(path) || watcher.directories().contains(path))
            watcher.removePath(path);
    }
};

// The watch lives on the GUI thread; elsewhere, and without an application, nothing is watched.
TFileWatch *Watch()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static TFileWatch *watch = new TFileWatch; // lives as long as the process
    return watch;
}

// A file and its folder, absolute.
QStringList WatchPathsOf(const QString &path)
{
    const QFileInfo info(path);
    return {QDir::cleanPath(info.absoluteFilePath()), QDir::cleanPath(info.absolutePath())};
}

// The stamp asRead gives the file (its names are absolute), else the file's
// own now, with the digest of its bytes.
TFileStamp StampOf(const QString &path, const TFileStamps &asRead)
{
    if (!asRead.empty()) {
        const QString name = HeldFileName(path);
        for (const auto &[read, stamp] : asRead)
            if (read == name)
                return stamp;
    }
    return TFileStamp::WithContent(path);
}

// Whether the file still holds what stamp was taken of; when it does under a
// new stamp (a touch), the stamp becomes the new one, so that the bytes are
// read once for it, not at every look.
bool StillHolds(const QString &path, TFileStamp &stamp)
{
    TFileStamp now;
    if (!StillAsStamped(path, stamp, now))
        return false;
    stamp = now;
    return true;
}

// Whether a held file is one of targets (all when empty), matched by absolute path.
auto OneOf(const QStringList &targets)
{
    QStringList wanted;
    for (const QString &target : targets)
        wanted << HeldFileName(target);
    return [wanted](const QString &path) { return wanted.isEmpty() || wanted.contains(HeldFileName(path)); };
}

} // namespace

HeldFilesStampHookFn HeldFilesStampHook = nullptr;

QString HeldFileName(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

THeldFiles::~THeldFiles()
{
    Clear();
}

void THeldFiles::Hold(const QStringList &paths, const TFileStamps &asRead)
{
    if (HeldFilesStampHook)
        HeldFilesStampHook();
    // The new files are watched before the old ones are let go, so that a file
    // held again stays armed.
    const QStringList before = std::exchange(watched_, {});
    files_.clear();
    TFileWatch *watch = Watch();
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const TFileStamp stamp = StampOf(path, asRead);
        files_.push_back({path, stamp, stamp});
        if (watch)
            for (const QString &watched : WatchPathsOf(path)) {
                watch->Add(watched);
                watched_ << watched;
            }
    }
    if (watch)
        for (const QString &watched : before)
            watch->Remove(watched);
}

void THeldFiles::Restamp(const QStringList &paths, const TFileStamps &asRead)
{
    if (HeldFilesStampHook)
        HeldFilesStampHook();
    const auto wanted = OneOf(paths);
    for (THeld &file : files_)
        if (wanted(file.path))
            file.read = file.seen = StampOf(file.path, asRead);
}

void THeldFiles::MarkSeen()
{
    for (THeld &file : files_)
        file.seen = TFileStamp::WithContent(file.path);
}

void THeldFiles::Clear()
{
    files_.clear();
    if (TFileWatch *watch = watched_.isEmpty() ? nullptr : Watch())
        for (const QString &watched : std::as_const(watched_))
            watch->Remove(watched);
    watched_.clear();
}

QStringList THeldFiles::Changed() const
{
    QStringList changed;
    for (THeld &file : files_)
        if (!StillHolds(file.path, file.seen))
            changed << file.path;
    return changed;
}

QStringList THeldFiles::ChangedSinceRead(const QStringList &targets) const
{
    const auto wanted = OneOf(targets);
    QStringList changed;
    for (THeld &file : files_)
        if (wanted(file.path) && !StillHolds(file.path, file.read) && !changed.contains(file.path))
            changed << file.path;
    return changed;
}

TFileStamps THeldFiles::ReadStamps(const QStringList &targets) const
{
    const auto wanted = OneOf(targets);
    TFileStamps out;
    for (const THeld &file : files_)
        if (wanted(file.path))
            out.emplace_back(file.path, file.read);
    return out;
}

void THeldFiles::TakeAsRead(const QString &path, const TFileStamp &stamp)
{
    const QString target = HeldFileName(path);
    for (THeld &file : files_)
        if (HeldFileName(file.path) == target)
            file.read = stamp;
}

QStringList THeldFiles::Paths() const
{
    QStringList paths;
    for (const THeld &file : files_)
        paths << file.path;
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
    QMetaObject::invokeMethod(
        notifier, [] { Deliver(); }, Qt::QueuedConnection);
}

void AnnounceGameFolderChanged()
{
    Q_EMIT FileChangeNotifier()->gameFolderChanged();
}

void DeliverFileAnnouncements()
{
    Deliver();
}

QStringList WatchedPaths()
{
    TFileWatch *watch = Watch();
    return watch ? watch->watcher.files() + watch->watcher.directories() : QStringList();
}
