// Many files of one folder as one set (the frames and indexes of an unpacked
// IMZ container): the old set or the new one, whatever moment a kill or a
// power loss comes, once the next RecoverFolderSet of the owner has settled
// it. The plan (targets and files to remove) is synced before any temporary
// is written; the temporaries are written on all cores without a sync each,
// the file system is synced once, then the commit record is synced: from
// there the new set wins. The renames and removals that follow may each be
// done again after a kill.
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace safewrite;

SafeFolderHookFn SafeFolderHook = nullptr;

QString SafeFolderTemporaryName(const QString &target)
{
    return target + QStringLiteral(".~newset");
}

QString FolderSetPlanName(const QString &owner)
{
    return owner + QStringLiteral(".~plan-set");
}

QString FolderSetRecordName(const QString &owner)
{
    return owner + QStringLiteral(".~commit-set");
}

bool IsFolderSetFileName(const QString &fileName)
{
    return fileName.endsWith(QStringLiteral(".~newset")) || fileName.endsWith(QStringLiteral(".~plan-set")) ||
           fileName.endsWith(QStringLiteral(".~commit-set"));
}

namespace {

// ---- The plan and the record ----
// The plan: the owner, the targets to write and the files to remove, all
// absolute. The record holds the plan's digest: it counts only beside the
// plan it was written for.

QByteArrayView FolderPlanMagic()
{
    return "TARNIX-FOLDERSET-1\n";
}
QByteArrayView FolderRecordMagic()
{
    return "TARNIX-FOLDERSET-COMMIT-1\n";
}
constexpr qsizetype FolderPlanLimit = qsizetype(64) << 20;

struct FolderPlan {
    QByteArray owner;
    std::vector<QByteArray> write, remove;
};

QByteArray EncodeFolderPlan(const FolderPlan &plan)
{
    QByteArray out = FolderPlanMagic().toByteArray();
    AppendName(out, plan.owner);
    for (const std::vector<QByteArray> *list : {&plan.write, &plan.remove}) {
        AppendU32(out, uint32_t(list->size()));
        for (const QByteArray &name : *list)
            AppendName(out, name);
    }
    return Sealed(std::move(out));
}

bool DecodeFolderPlan(QByteArrayView bytes, FolderPlan &plan)
{
    RecordReader in;
    if (bytes.size() > FolderPlanLimit || !in.open(bytes, FolderPlanMagic()) || !in.name(plan.owner))
        return false;
    for (std::vector<QByteArray> *list : {&plan.write, &plan.remove}) {
        uint32_t count = 0;
        if (!in.u32(count) || count > uint64_t(in.left() / 4))
            return false;
        list->assign(count, QByteArray());
        for (QByteArray &name : *list)
            if (!in.name(name))
                return false;
    }
    return in.left() == 0;
}

QByteArray EncodeFolderRecord(const QByteArray &planBytes)
{
    QByteArray out = FolderRecordMagic().toByteArray();
    const uint64_t h = Fnv1a(planBytes);
    AppendU32(out, uint32_t(h));
    AppendU32(out, uint32_t(h >> 32));
    AppendU32(out, uint32_t(planBytes.size()));
    return Sealed(std::move(out));
}

bool FolderRecordMatches(const QString &recordPath, const QByteArray &planBytes)
{
    QByteArray bytes;
    return ReadRecordBytes(recordPath, 256, bytes) && bytes == EncodeFolderRecord(planBytes);
}

// A plan of another folder (a copy of the folder with what a kill left)
// names no file of ours.
bool AllInFolderOf(const FolderPlan &plan, const QString &owner)
{
    const QByteArray folder = Native(QFileInfo(owner).absolutePath()) + '/';
    for (const std::vector<QByteArray> *list : {&plan.write, &plan.remove})
        for (const QByteArray &name : *list)
            if (!name.startsWith(folder) || name.indexOf('/', folder.size()) >= 0)
                return false;
    return true;
}

bool FolderStep(SafeFolderStep step, size_t index = 0)
{
    return !SafeFolderHook || SafeFolderHook(step, index);
}

// ---- Files on all cores ----

// Runs task(0 .. count - 1) on all cores; the first failure stops the rest
// and is the result.
SaveResult OnAllCores(size_t count, const std::function<SaveResult(size_t)> &task)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    SaveResult failure;
    auto run = [&]() {
        for (size_t i = next++; i < count && !failed; i = next++) {
            SaveResult one = task(i);
            if (!one) {
                const std::lock_guard<std::mutex> guard(lock);
                if (!failed.exchange(true))
                    failure = std::move(one);
            }
        }
    };
    std::vector<std::thread> threads =
        StartThreads(int(std::min<size_t>(size_t(CoreCount()), count / 16 + 1)) - 1, run);
    run();
    for (std::thread &t : threads)
        t.join();
    if (!failed)
        failure.ok = true;
    return failure;
}

// A file written without a sync of its own (the set syncs the file system once).
bool WriteUnsynced(const QString &path, const QByteArray &bytes, int mode, QString &reason)
{
    const QByteArray name = Native(path);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(name.constData(), flags, mode < 0 ? 0666 : mode);
    if (fd < 0 && errno == EEXIST && Remove(path)) // left by an earlier save
        fd = ::open(name.constData(), flags, mode < 0 ? 0666 : mode);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    bool ok = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        reason = ErrnoText(error);
        Remove(path);
    }
    return ok;
}

bool SyncFileSystemOf(const QString &file, QString &reason)
{
    const int fd =
        ::open(Native(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        reason = ErrnoText(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// ---- Finishing and settling ----

// Renames what is still waiting and removes what the plan removes; each step
// may be done again after a kill. sequential: one after the other (the hook
// hears of each).
SaveResult FinishFolderSet(const FolderPlan &plan, bool sequential)
{
    const size_t count = plan.write.size();
    auto rename = [&](size_t i) {
        const QString target = QFile::decodeName(plan.write[i]), temp = SafeFolderTemporaryName(target);
        // A temporary that is gone was renamed before a kill.
        if (::rename(Native(temp).constData(), plan.write[i].constData()) != 0 && errno != ENOENT)
            return Failed(WriteFailure(target, ErrnoText(errno)));
        return Succeeded();
    };
    if (sequential) {
        for (size_t i = 0; i < count; ++i) {
            if (SaveResult renamed = rename(i); !renamed)
                return renamed;
            if (!FolderStep(SafeFolderStep::Renamed, i))
                return Failed();
        }
    } else if (SaveResult renamed = OnAllCores(count, rename); !renamed) {
        return renamed;
    }
    for (const QByteArray &name : plan.remove)
        if (!Remove(QFile::decodeName(name)))
            return Failed(
                QStringLiteral("无法删除文件 %1").arg(QDir::toNativeSeparators(QFile::decodeName(name))));
    return Succeeded();
}

QString FolderSetUnfinishedText(const QString &owner, const QString &why)
{
    return QStringLiteral("无法完成上次中断的保存：%1（%2）").arg(QDir::toNativeSeparators(owner), why);
}

// The plan an interrupted save of the owner's set left, when it is whole and
// names only files of the owner's folder; planBytes its bytes.
bool ReadFolderPlan(const QString &owner, QByteArray &planBytes, FolderPlan &plan)
{
    const QString planPath = FolderSetPlanName(owner);
    return Exists(planPath) && ReadRecordBytes(planPath, FolderPlanLimit, planBytes) &&
           DecodeFolderPlan(planBytes, plan) && plan.owner == Native(owner);
}

// Settles what an interrupted save of the set left; the owner's lock is held.
SaveResult SettleFolderSet(const QString &owner)
{
    const QString planPath = FolderSetPlanName(owner), recordPath = FolderSetRecordName(owner);
    QByteArray planBytes;
    FolderPlan plan;
    if (ReadFolderPlan(owner, planBytes, plan)) {
        if (!AllInFolderOf(plan, owner))
            plan = FolderPlan{}; // nothing a plan of another folder names is touched
        if (Exists(recordPath) && FolderRecordMatches(recordPath, planBytes)) {
            if (const SaveResult finished = FinishFolderSet(plan, false); !finished)
                return Failed(FolderSetUnfinishedText(owner, finished.error));
            SyncFolderOf(owner);
        } else {
            for (const QByteArray &name : plan.write)
                Remove(SafeFolderTemporaryName(QFile::decodeName(name)));
        }
    }
    // Without a whole plan no temporary was written yet (the plan is synced first).
    if (!Remove(recordPath) || !Remove(planPath))
        return Failed(CannotClearText(planPath));
    SyncFolderOf(owner);
    return Succeeded();
}

SaveResult RecoverFolder(const QString &ownerPath, SafeReadLock *hold)
{
    if (ownerPath.isEmpty())
        return Succeeded();
    const QString owner = TargetOf(ownerPath);
    if (!hold && !Exists(FolderSetPlanName(owner)) && !Exists(FolderSetRecordName(owner)) &&
        !Exists(SafeLockName(owner)))
        return Succeeded();
    LockSet locks;
    if (QString error; !locks.take({owner}, error, ownerPath))
        return Failed(error);
    SaveResult result = SettleFolderSet(owner);
    if (result && hold)
        SafeLockAccess::give(*hold, locks);
    return result;
}

// ---- One save of a set, step by step ----

class FolderSetSave {
  public:
    explicit FolderSetSave(const QString &ownerPath)
        : ownerPath_(ownerPath), owner_(TargetOf(ownerPath)), folder_(QFileInfo(owner_).absolutePath()),
          namedFolder_(QFileInfo(ownerPath).absolutePath()), planPath_(FolderSetPlanName(owner_)),
          recordPath_(FolderSetRecordName(owner_))
    {
        plan_.owner = Native(owner_);
    }

    const QString &owner() const { return owner_; }

    // Every file by its name in the owner's folder, none twice.
    SaveResult plan(const std::vector<SafeFileBytes> &files, const std::vector<QString> &remove)
    {
        QString target;
        for (const SafeFileBytes &f : files) {
            if (SaveResult inside = inFolder(f.path, target); !inside)
                return inside;
            targets_.push_back(target);
            plan_.write.push_back(Native(target));
        }
        std::vector<QByteArray> sorted = plan_.write;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return Failed(WriteFailure(ownerPath_, QStringLiteral("同一个文件出现了两次")));
        for (const QString &r : remove) {
            if (SaveResult inside = inFolder(r, target); !inside)
                return inside;
            if (std::find(plan_.write.begin(), plan_.write.end(), Native(target)) == plan_.write.end())
                plan_.remove.push_back(Native(target));
        }
        return Succeeded();
    }

    // The plan, synced before any temporary is written.
    SaveResult writePlan()
    {
        planBytes_ = EncodeFolderPlan(plan_);
        if (planBytes_.size() > FolderPlanLimit)
            return Failed(WriteFailure(ownerPath_, QStringLiteral("一次保存的文件太多")));
        if (QString reason; !WriteSynced(planPath_, planBytes_, -1, reason))
            return Failed(WriteFailure(planPath_, reason));
        SyncFolderOf(planPath_);
        return Succeeded();
    }

    // Every temporary on all cores, then the file system synced once.
    SaveResult writeTemporaries(const std::vector<SafeFileBytes> &files,
                                const std::function<void(size_t)> &progress)
    {
        SaveResult written = OnAllCores(files.size(), [&](size_t i) {
            QString why;
            if (!WriteUnsynced(SafeFolderTemporaryName(targets_[i]), files[i].bytes, ModeFor(targets_[i]),
                               why))
                return Failed(WriteFailure(files[i].path, why));
            if (progress)
                progress(i);
            return Succeeded();
        });
        if (!written)
            return dropped(written);
        if (QString reason; !SyncFileSystemOf(owner_, reason))
            return dropped(Failed(QStringLiteral("无法将文件夹 %1 写入磁盘：%2")
                                      .arg(QDir::toNativeSeparators(folder_), reason)));
        return Succeeded();
    }

    // The record, synced once every temporary is there: from here the new set wins.
    SaveResult commit(const std::vector<SafeFileBytes> &files)
    {
        for (size_t i = 0; i < targets_.size(); ++i)
            if (!Exists(SafeFolderTemporaryName(targets_[i])))
                return dropped(Failed(WriteFailure(files[i].path, TemporaryGoneText())));
        if (QString reason; !WriteSynced(recordPath_, EncodeFolderRecord(planBytes_), -1, reason))
            return dropped(Failed(WriteFailure(recordPath_, reason)));
        SyncFolderOf(recordPath_);
        return Succeeded();
    }

    // The renames and removals; the record stays when they fail, so that the
    // next open finishes what this could not.
    SaveResult finish()
    {
        const SaveResult finished = FinishFolderSet(plan_, SafeFolderHook != nullptr);
        if (!finished && !finished.error.isEmpty())
            return Failed(finished.error + QStringLiteral("；下次打开时将继续完成保存"));
        return finished;
    }

    void cleanUp()
    {
        SyncFolderOf(owner_);
        Remove(recordPath_);
        Remove(planPath_);
        SyncFolderOf(owner_);
    }

  private:
    // Each file by its name in the folder (a link among them is replaced
    // itself, as a rename replaces it); the folder is looked up once.
    SaveResult inFolder(const QString &path, QString &target) const
    {
        const QFileInfo info(path);
        target = info.absolutePath() == namedFolder_ ? folder_ + QLatin1Char('/') + info.fileName()
                                                     : TargetOf(path);
        if (QFileInfo(target).absolutePath() == folder_ && !info.fileName().isEmpty() && !info.isDir())
            return Succeeded();
        return Failed(WriteFailure(
            path, QStringLiteral("不在 %1 中，或是一个文件夹").arg(QDir::toNativeSeparators(folder_))));
    }

    // Removes what an uncommitted save made, and gives its failure on.
    SaveResult dropped(SaveResult failure) const
    {
        for (const QString &t : targets_)
            Remove(SafeFolderTemporaryName(t));
        Remove(planPath_);
        SyncFolderOf(planPath_);
        return failure;
    }

    QString ownerPath_, owner_, folder_, namedFolder_, planPath_, recordPath_;
    FolderPlan plan_;
    QByteArray planBytes_;
    std::vector<QString> targets_;
};

} // namespace

SaveResult RecoverFolderSet(const QString &owner)
{
    return RecoverFolder(owner, nullptr);
}

SaveResult RecoverFolderSet(const QString &owner, SafeReadLock &hold)
{
    return RecoverFolder(owner, &hold);
}

SaveResult SafeWriteFolderSet(const QString &ownerPath, const std::vector<SafeFileBytes> &files,
                              const std::vector<QString> &remove, const std::function<void(size_t)> &progress)
{
    FolderSetSave save(ownerPath);
    if (SaveResult planned = save.plan(files, remove); !planned)
        return planned;
    LockSet locks;
    if (QString reason; !locks.take({save.owner()}, reason, ownerPath))
        return Failed(WriteFailure(ownerPath, reason));
    if (SaveResult settled = SettleFolderSet(save.owner()); !settled)
        return settled;
    if (SaveResult written = save.writePlan(); !written)
        return written;
    if (!FolderStep(SafeFolderStep::PlanWritten))
        return Failed();
    if (SaveResult written = save.writeTemporaries(files, progress); !written)
        return written;
    if (!FolderStep(SafeFolderStep::TemporariesWritten))
        return Failed();
    if (SaveResult committed = save.commit(files); !committed)
        return committed;
    if (!FolderStep(SafeFolderStep::Committed))
        return Failed();
    if (SaveResult finished = save.finish(); !finished)
        return finished;
    if (!FolderStep(SafeFolderStep::Removed))
        return Failed();
    save.cleanUp();
    QStringList written;
    for (const SafeFileBytes &f : files)
        written << f.path;
    AnnounceFilesWritten(written);
    return Succeeded();
}
