// Many files of one folder as one set (the frames and indexes of an unpacked
// IMZ container): the old set or the new one, whatever moment a kill, a power
// loss or a temporary removed by another program comes, once the next
// RecoverFolderSet of the owner has settled it. The plan (targets and files
// to remove) is synced before anything else is written; the temporaries, and
// a second name for every old file, are written on all cores without a sync
// each; the file system is synced once, then the commit record: from there
// the new set wins. The record tells which file each temporary is, so that
// a settling after a kill knows a temporary renamed (its target is that file
// now) from one that vanished. A vanished temporary, in the running save or
// found after a kill, puts the whole old set back from the second names: a
// set of neither version is never left to be read.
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
#include <limits>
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

QString SafeFolderBackupName(const QString &file)
{
    return file + QStringLiteral(".~oldset");
}

QString FolderSetPlanName(const QString &owner)
{
    return owner + QStringLiteral(".~plan-set");
}

QString FolderSetRecordName(const QString &owner)
{
    return owner + QStringLiteral(".~commit-set");
}

QString FolderSetRollbackMarkName(const QString &owner)
{
    return owner + QStringLiteral(".~rollback-set");
}

bool IsFolderSetFileName(const QString &fileName)
{
    for (const char *end : {".~newset", ".~oldset", ".~plan-set", ".~commit-set", ".~rollback-set"})
        if (fileName.endsWith(QLatin1String(end)))
            return true;
    return false;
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

// Which file a name leads to (not through a link: a rename replaces the name).
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

bool IdentityOf(const QString &path, FileIdentity &id)
{
    struct stat st;
    if (::lstat(Native(path).constData(), &st) != 0)
        return false;
    id = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

// The record: the plan's digest and size, then for each target whether it
// was there before the save (it then has a second name) and which file its
// temporary is, then for each file to remove whether it was there. A record
// of the earlier form holds only the digest and the size: its set is
// finished with every missing temporary taken for renamed, and never rolled
// back.
QByteArrayView FolderRecordMagic()
{
    return "TARNIX-FOLDERSET-COMMIT-2\n";
}
QByteArrayView EarlierFolderRecordMagic()
{
    return "TARNIX-FOLDERSET-COMMIT-1\n";
}

struct FolderRecord {
    bool identified = true;                // false: of the earlier form
    std::vector<uint8_t> existed;          // of every file of the set, targets first
    std::vector<FileIdentity> temporaries; // of every target
};

void AppendU64(QByteArray &out, uint64_t v)
{
    AppendU32(out, uint32_t(v));
    AppendU32(out, uint32_t(v >> 32));
}

QByteArray FolderRecordHead(QByteArrayView magic, const QByteArray &planBytes)
{
    QByteArray out = magic.toByteArray();
    AppendU64(out, Fnv1a(planBytes));
    AppendU32(out, uint32_t(planBytes.size()));
    return out;
}

QByteArray EncodeFolderRecord(const QByteArray &planBytes, const FolderRecord &r)
{
    QByteArray out = FolderRecordHead(FolderRecordMagic(), planBytes);
    AppendU32(out, uint32_t(r.temporaries.size()));
    AppendU32(out, uint32_t(r.existed.size()));
    for (size_t k = 0; k < r.existed.size(); ++k) {
        out.append(char(r.existed[k] ? 1 : 0));
        if (k < r.temporaries.size()) {
            AppendU64(out, r.temporaries[k].device);
            AppendU64(out, r.temporaries[k].inode);
        }
    }
    return Sealed(std::move(out));
}

// The record at path: Committed when it was written whole for this plan.
Recorded ReadFolderRecord(const QString &path, const QByteArray &planBytes, const FolderPlan &plan,
                          FolderRecord &r, QString &why)
{
    const size_t targets = plan.write.size(), files = targets + plan.remove.size();
    const QByteArray head = FolderRecordHead(FolderRecordMagic(), planBytes);
    QByteArray bytes;
    if (Recorded recorded;
        !RecordToDecode(path, head.size() + 8 + qsizetype(files + 16 * targets) + 8, bytes, why, recorded))
        return recorded;
    if (bytes == Sealed(FolderRecordHead(EarlierFolderRecordMagic(), planBytes))) {
        r = FolderRecord{false, {}, {}};
        return Recorded::Committed;
    }
    RecordReader in;
    auto u64 = [&in](uint64_t &v) {
        uint32_t low = 0, high = 0;
        const bool ok = in.u32(low) && in.u32(high);
        v = low | (uint64_t(high) << 32);
        return ok;
    };
    uint64_t digest = 0;
    uint32_t size = 0, t = 0, n = 0; // the digest and the size are checked with the head
    if (!bytes.startsWith(head) || !in.open(bytes, FolderRecordMagic()) || !u64(digest) || !in.u32(size) ||
        !in.u32(t) || !in.u32(n) || t != targets || n != files)
        return Recorded::NotCommitted;
    FolderRecord read{true, std::vector<uint8_t>(files), std::vector<FileIdentity>(targets)};
    for (size_t k = 0; k < files; ++k) {
        bool existed = false;
        if (!in.flag(existed) ||
            (k < targets && !(u64(read.temporaries[k].device) && u64(read.temporaries[k].inode))))
            return Recorded::NotCommitted;
        read.existed[k] = existed;
    }
    if (in.left() != 0)
        return Recorded::NotCommitted;
    r = std::move(read);
    return Recorded::Committed;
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

// A file written without a sync of its own (the set syncs the file system
// once); id, when given, learns which file it is.
bool WriteUnsynced(const QString &path, const QByteArray &bytes, int mode, QString &reason,
                   FileIdentity *id = nullptr)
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
    struct stat st;
    if (ok && id) {
        ok = ::fstat(fd, &st) == 0;
        *id = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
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

// A second name for a file of the set, so that it can be put back: a hard
// link, or on a file system without links an unsynced copy (the set syncs
// the file system once). existed false: there is no such file.
bool KeepSecondName(const QString &file, bool &existed, QString &reason)
{
    const QString second = SafeFolderBackupName(file);
    const QByteArray from = Native(file), to = Native(second);
    int e = ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
    if (e == EEXIST && Remove(second)) // left by an earlier save
        e = ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
    existed = e != ENOENT;
    if (e == 0 || e == ENOENT)
        return true;
    QByteArray bytes;
    if (ReadRecordFile(file, std::numeric_limits<qsizetype>::max(), bytes, reason) != RecordRead::Read) {
        if (reason.isEmpty())
            reason = ErrnoText(ENOENT);
        return false;
    }
    return WriteUnsynced(second, bytes, ModeFor(file), reason);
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

// ---- A set on the disk ----

// The set of an owner as its plan names it: the targets to write (files 0 ..
// targets() - 1), then the files to remove.
class FolderSet {
  public:
    explicit FolderSet(const QString &owner)
        : owner_(owner), planPath_(FolderSetPlanName(owner)), recordPath_(FolderSetRecordName(owner)),
          markPath_(FolderSetRollbackMarkName(owner))
    {
    }

    FolderPlan plan;
    QByteArray planBytes;
    FolderRecord record;

    const QString &owner() const { return owner_; }
    const QString &planPath() const { return planPath_; }
    const QString &recordPath() const { return recordPath_; }
    size_t targets() const { return plan.write.size(); }
    size_t files() const { return plan.write.size() + plan.remove.size(); }
    QString file(size_t k) const
    {
        return QFile::decodeName(k < targets() ? plan.write[k] : plan.remove[k - targets()]);
    }
    QString temporary(size_t k) const { return SafeFolderTemporaryName(file(k)); }

    // What an interrupted save left: its plan, record or roll-back mark.
    bool left() const { return Exists(planPath_) || Exists(recordPath_) || Exists(markPath_); }

    // The plan left beside the owner, when it is whole and names only files
    // of the owner's folder (a plan of another folder, in a copy of the
    // folder with what a kill left, names no file of ours): then Committed
    // when the record beside it was written whole for it. Unknown (why, the
    // reader's message) when the plan or the record cannot be read.
    Recorded readPlanAndRecord(QString &why)
    {
        QString reason;
        const RecordRead plan = ReadRecordFile(planPath_, FolderPlanLimit, planBytes, reason);
        if (plan == RecordRead::Unreadable) {
            why = UnreadableRecordText(owner_, planPath_, reason);
            return Recorded::Unknown;
        }
        if (plan == RecordRead::Absent || !DecodeFolderPlan(planBytes, this->plan) ||
            this->plan.owner != Native(owner_) || !inFolder()) {
            this->plan = FolderPlan{};
            return Recorded::NotCommitted;
        }
        if (StatRecordFile(Place(markPath_), reason) == RecordRead::Unreadable) {
            why = UnreadableRecordText(owner_, markPath_, reason);
            return Recorded::Unknown;
        }
        const Recorded recorded = ReadFolderRecord(recordPath_, planBytes, this->plan, record, reason);
        if (recorded == Recorded::Unknown)
            why = UnreadableRecordText(owner_, recordPath_, reason);
        return recorded;
    }
    bool rollingBack() const { return Exists(markPath_); }

    // A target whose temporary is gone but which is not that file: the
    // temporary vanished before it was renamed.
    bool anyVanished() const
    {
        for (size_t i = 0; i < targets(); ++i) {
            FileIdentity now;
            if (!Exists(temporary(i)) && !(IdentityOf(file(i), now) && now == record.temporaries[i]))
                return true;
        }
        return false;
    }

    // Renames what is still waiting and removes what the plan removes; each
    // step may be done again after a kill. live: the save itself, under its
    // lock, for which a temporary gone vanished (else it was renamed before
    // a kill); sequential: one after the other (the hook hears of each).
    SaveResult finish(bool live, bool sequential, bool &vanished) const
    {
        std::atomic<bool> gone{false};
        auto rename = [&](size_t i) {
            if (::rename(Native(temporary(i)).constData(), plan.write[i].constData()) == 0)
                return Succeeded();
            const int e = errno;
            if (e == ENOENT && !live)
                return Succeeded(); // renamed before a kill
            if (e == ENOENT)
                gone = true;
            return Failed(WriteFailure(file(i), e == ENOENT ? TemporaryGoneText() : ErrnoText(e)));
        };
        SaveResult renamed = Succeeded();
        if (sequential) {
            for (size_t i = 0; i < targets(); ++i) {
                if (renamed = rename(i); !renamed)
                    break;
                if (!FolderStep(SafeFolderStep::Renamed, i))
                    return Failed();
            }
        } else {
            renamed = OnAllCores(targets(), rename);
        }
        vanished = gone;
        if (!renamed)
            return renamed;
        for (const QByteArray &name : plan.remove)
            if (!Remove(QFile::decodeName(name)))
                return Failed(
                    QStringLiteral("无法删除文件 %1").arg(QDir::toNativeSeparators(QFile::decodeName(name))));
        return Succeeded();
    }

    // Puts the old set back from the second names: the mark is made first,
    // so that a kill on the way rolls back again instead of finishing. False
    // with why when an old file could not be put back; the record and the
    // mark then stay, and the next open tries again. live: the save's own
    // roll-back (its step hook hears of it).
    SaveResult rollBack(bool live = false) const
    {
        QString reason;
        if (!Exists(markPath_)) {
            if (!WriteSynced(markPath_, QByteArray(), BesideSetMode, reason))
                return Failed(
                    QStringLiteral("无法标记回滚 %1：%2").arg(QDir::toNativeSeparators(markPath_), reason));
            SyncFolderOf(markPath_);
        }
        if (live && !FolderStep(SafeFolderStep::RollBackMarked))
            return Failed();
        const SaveResult back = OnAllCores(files(), [this](size_t k) {
            const QString name = file(k), second = SafeFolderBackupName(name);
            if (record.existed[k]) {
                // A file never replaced shares its inode with its second name:
                // the rename then does nothing, and the second name goes.
                if ((Exists(second) && !Rename(second, name)) || !Remove(second))
                    return Failed(QStringLiteral("原文件 %1 未能复原，旧内容保存在 %2")
                                      .arg(QDir::toNativeSeparators(name), QDir::toNativeSeparators(second)));
            } else if (k < targets() && !Exists(temporary(k)) && !Remove(name)) {
                return Failed(QStringLiteral("新写入的 %1 未能删除").arg(QDir::toNativeSeparators(name)));
            }
            return Succeeded();
        });
        if (!back)
            return back;
        for (size_t i = 0; i < targets(); ++i)
            Remove(temporary(i));
        SyncFolderOf(owner_);
        Remove(recordPath_);
        SyncFolderOf(owner_);
        Remove(markPath_);
        Remove(planPath_);
        SyncFolderOf(owner_);
        return Succeeded();
    }

    // Removes the record, then the second names, then the plan: once the
    // record is gone, nothing of the save is ever used again.
    void clearFinished() const
    {
        SyncFolderOf(owner_);
        Remove(recordPath_);
        SyncFolderOf(owner_);
        dropSecondNames();
        Remove(planPath_);
        SyncFolderOf(owner_);
    }

    // What a save that did not commit made: the old files were never touched.
    bool dropUncommitted() const
    {
        for (size_t i = 0; i < targets(); ++i)
            Remove(temporary(i));
        dropSecondNames();
        const bool ok = Remove(recordPath_) && Remove(markPath_) && Remove(planPath_);
        SyncFolderOf(owner_);
        return ok;
    }

  private:
    bool inFolder() const
    {
        const QByteArray folder = Native(QFileInfo(owner_).absolutePath()) + '/';
        for (const std::vector<QByteArray> *list : {&plan.write, &plan.remove})
            for (const QByteArray &name : *list)
                if (!name.startsWith(folder) || name.indexOf('/', folder.size()) >= 0)
                    return false;
        return true;
    }

    // Those the record says were made; all that may have been, without it.
    void dropSecondNames() const
    {
        const bool known = record.identified && record.existed.size() == files();
        OnAllCores(files(), [this, known](size_t k) {
            if (!known || record.existed[k])
                Remove(SafeFolderBackupName(file(k)));
            return Succeeded();
        });
    }

    QString owner_, planPath_, recordPath_, markPath_;
};

QString FolderSetUnfinishedText(const QString &owner, const QString &why)
{
    return QStringLiteral("无法完成上次中断的保存：%1（%2）").arg(QDir::toNativeSeparators(owner), why);
}

// Settles what an interrupted save of the set left; the owner's lock is held.
// Committed: the renames are finished, unless a temporary vanished or a
// roll-back was under way: the old set is then put back.
SaveResult SettleFolderSet(const QString &owner)
{
    FolderSet set(owner);
    QString why;
    const Recorded recorded = set.readPlanAndRecord(why);
    if (recorded == Recorded::Unknown)
        return Failed(why); // nothing is touched: the set may have committed
    if (recorded == Recorded::NotCommitted) {
        // Without a whole plan nothing else was written yet (the plan is synced first).
        if (!set.dropUncommitted())
            return Failed(CannotClearText(set.planPath()));
        return Succeeded();
    }
    if (set.record.identified && (set.rollingBack() || set.anyVanished())) {
        if (const SaveResult back = set.rollBack(); !back)
            return Failed(QStringLiteral("无法复原上次中断的保存：%1；%2")
                              .arg(QDir::toNativeSeparators(owner), back.error));
        return Succeeded();
    }
    bool vanished = false;
    if (const SaveResult finished = set.finish(false, false, vanished); !finished)
        return Failed(FolderSetUnfinishedText(owner, finished.error));
    set.clearFinished();
    return Succeeded();
}

SaveResult RecoverFolder(const QString &ownerPath, SafeReadLock *hold)
{
    if (ownerPath.isEmpty())
        return Succeeded();
    if (QString error; UnusableName({ownerPath}, error))
        return Failed(error);
    const QString owner = TargetOf(ownerPath);
    const FolderSet set(owner);
    if (!hold && !set.left() && !Exists(SafeLockName(owner)))
        return Succeeded();
    LockSet locks;
    if (QString error; !locks.take({owner}, LockUse::Read, error, ownerPath))
        return Failed(error);
    SaveResult result =
        locks.settle([&set] { return set.left(); }, [&owner] { return SettleFolderSet(owner); });
    if (result && hold) {
        SafeLockAccess::give(*hold, locks);
        NoteReadStamps({ownerPath}, *hold);
    }
    return result;
}

// ---- One save of a set, step by step ----

class FolderSetSave {
  public:
    explicit FolderSetSave(const QString &ownerPath)
        : ownerPath_(ownerPath), set_(TargetOf(ownerPath)), folder_(QFileInfo(set_.owner()).absolutePath()),
          namedFolder_(QFileInfo(ownerPath).absolutePath())
    {
        set_.plan.owner = Native(set_.owner());
    }

    const QString &owner() const { return set_.owner(); }
    // The files written and removed, by the names the plan gives them.
    QStringList files() const
    {
        QStringList out;
        for (size_t k = 0; k < set_.files(); ++k)
            out << set_.file(k);
        return out;
    }

    // Every file by its name in the owner's folder, none twice.
    SaveResult plan(const std::vector<SafeFileBytes> &files, const std::vector<QString> &remove)
    {
        FolderPlan &plan = set_.plan;
        QString target;
        for (const SafeFileBytes &f : files) {
            if (SaveResult inside = inFolder(f.path, target); !inside)
                return inside;
            targets_.push_back(target);
            plan.write.push_back(Native(target));
        }
        std::vector<QByteArray> sorted = plan.write;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return Failed(WriteFailure(ownerPath_, QStringLiteral("同一个文件出现了两次")));
        for (const QString &r : remove) {
            if (SaveResult inside = inFolder(r, target); !inside)
                return inside;
            if (std::find(plan.write.begin(), plan.write.end(), Native(target)) == plan.write.end())
                plan.remove.push_back(Native(target));
        }
        return Succeeded();
    }

    // The plan, synced before anything else is written.
    SaveResult writePlan()
    {
        set_.planBytes = EncodeFolderPlan(set_.plan);
        if (set_.planBytes.size() > FolderPlanLimit)
            return Failed(WriteFailure(ownerPath_, QStringLiteral("一次保存的文件太多")));
        if (QString reason; !WriteSynced(set_.planPath(), set_.planBytes, BesideSetMode, reason))
            return Failed(WriteFailure(set_.planPath(), reason));
        SyncFolderOf(set_.planPath());
        return Succeeded();
    }

    // Every temporary and every old file's second name on all cores, then the
    // file system synced once.
    SaveResult writeTemporaries(const std::vector<SafeFileBytes> &files,
                                const std::function<void(size_t)> &progress)
    {
        FolderRecord &record = set_.record;
        record.existed.assign(set_.files(), 0);
        record.temporaries.assign(set_.targets(), FileIdentity{});
        const SaveResult written = OnAllCores(set_.files(), [&](size_t k) {
            const QString file = k < targets_.size() ? targets_[k] : set_.file(k);
            QString why;
            if (k < targets_.size()) {
                if (!WriteUnsynced(SafeFolderTemporaryName(file), files[k].bytes, ModeFor(file), why,
                                   &record.temporaries[k]))
                    return Failed(WriteFailure(files[k].path, why));
                if (progress)
                    progress(k);
            }
            bool existed = false;
            if (!KeepSecondName(file, existed, why))
                return Failed(WriteFailure(file, QStringLiteral("无法保留原文件的备份：") + why));
            record.existed[k] = existed;
            return Succeeded();
        });
        if (!written)
            return dropped(written);
        if (QString reason; !SyncFileSystemOf(owner(), reason))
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
        const QString recordPath = set_.recordPath();
        if (QString reason;
            !WriteSynced(recordPath, EncodeFolderRecord(set_.planBytes, set_.record), BesideSetMode, reason))
            return dropped(Failed(WriteFailure(recordPath, reason)));
        SyncFolderOf(recordPath);
        return Succeeded();
    }

    // The renames and removals. A temporary that vanished puts the old set
    // back; another failure keeps the record, so that the next open finishes
    // what this could not.
    SaveResult finish()
    {
        bool vanished = false;
        const SaveResult finished = set_.finish(true, SafeFolderHook != nullptr, vanished);
        if (finished || finished.error.isEmpty())
            return finished;
        if (vanished) {
            const SaveResult back = set_.rollBack(true);
            return Failed(back ? finished.error : finished.error + QStringLiteral("；") + back.error);
        }
        return Failed(finished.error + QStringLiteral("；下次打开时将继续完成保存"));
    }

    void cleanUp() const { set_.clearFinished(); }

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

    // Removes what the uncommitted save made, and gives its failure on.
    SaveResult dropped(SaveResult failure) const
    {
        set_.dropUncommitted();
        return failure;
    }

    QString ownerPath_;
    FolderSet set_;
    QString folder_, namedFolder_;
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
    if (QString reason; !locks.take({save.owner()}, LockUse::Save, reason, ownerPath))
        return Failed(WriteFailure(ownerPath, reason));
    const FolderSet earlier(save.owner());
    if (SaveResult settled = locks.settle([&earlier] { return earlier.left(); },
                                          [&save] { return SettleFolderSet(save.owner()); });
        !settled)
        return settled;
    if (SaveResult expected = CheckExpected(save.files()); !expected)
        return expected;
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
    NoteWritten(save.files());
    if (!FolderStep(SafeFolderStep::Removed))
        return Failed();
    save.cleanUp();
    QStringList written;
    for (const SafeFileBytes &f : files)
        written << f.path;
    AnnounceFilesWritten(written);
    return Succeeded();
}
