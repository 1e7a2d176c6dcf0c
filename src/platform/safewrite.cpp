#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include "platform/filechanges.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

SafePairHookFn SafePairHook = nullptr;
SafeFilesRenameHookFn SafeFilesRenameHook = nullptr;
SafeFilesHookFn SafeFilesHook = nullptr;
SafeFileHookFn SafeFileHook = nullptr;
SafeFolderHookFn SafeFolderHook = nullptr;
int SafeWriteLockWaitMs = 20000;

QString PairTemporaryName(const QString &target)
{
    return target + QStringLiteral(".~new");
}

QString PairBackupName(const QString &idxTarget)
{
    return idxTarget + QStringLiteral(".~old");
}

QString PairCommitRecordName(const QString &idxTarget)
{
    return idxTarget + QStringLiteral(".~commit");
}

QString PairRollbackMarkName(const QString &idxTarget)
{
    return idxTarget + QStringLiteral(".~rollback");
}

QString SafeLockName(const QString &target)
{
    return target + QStringLiteral(".~lock");
}

QString SafeTemporaryName(const QString &target)
{
    return target + QStringLiteral(".~save");
}

namespace {

QString LockBusyText(const QString &shown)
{
    return QStringLiteral("另一个程序正在保存 %1，等待 %2 秒后仍未完成，请稍后再试")
        .arg(shown, QString::number(std::max(1, (SafeWriteLockWaitMs + 999) / 1000)));
}

} // namespace

bool IsSafeLockBusyError(const QString &error)
{
    return error.contains(QStringLiteral("另一个程序正在保存"));
}

namespace {

QString WriteFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason);
}

QString TemporaryGoneText()
{
    return QStringLiteral("保存中的临时文件已不存在（可能被另一个程序删除），未保存");
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// lstat: a dangling link or any other entry counts, so nothing of ours is missed.
bool Exists(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0;
}

bool Remove(const QString &path)
{
    return ::unlink(Native(path).constData()) == 0 || errno == ENOENT;
}

bool Rename(const QString &from, const QString &to, QString *reason = nullptr)
{
    if (::rename(Native(from).constData(), Native(to).constData()) == 0)
        return true;
    if (reason)
        *reason = ErrnoText(errno);
    return false;
}

// The file a save through path replaces, by one name whatever way it is
// reached: a link keeps pointing where it did, and the file it points to gets
// the new bytes. A file not yet there is named in its folder's own name.
QString TargetOf(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// Makes the renames and removals in the folder of file durable. Some file
// systems cannot sync a folder; the save does not fail for that.
void SyncFolderOf(const QString &file)
{
    const QByteArray dir = Native(QFileInfo(file).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void SyncFoldersOf(const QStringList &files)
{
    QStringList done;
    for (const QString &f : files) {
        const QString dir = QFileInfo(f).absolutePath();
        if (done.contains(dir))
            continue;
        done << dir;
        SyncFolderOf(f);
    }
}

// ---- Locks ----
// One lock file beside each file a save writes, locked with flock: the lock
// belongs to the open file, so the kernel drops it with the process, and two
// threads of one process exclude each other too. A holder removes the file
// before it lets go; whoever then gets the lock of the removed file sees that
// the name no longer leads to it and takes the name's new file instead.

struct HeldLock {
    int fd = -1;
    std::thread::id owner;
    int count = 0;
};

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

bool SameFile(int fd, const QByteArray &path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

enum class LockGot { Held, Unlockable, Failed };

// Unlockable: the lock file cannot be made there (no such folder, a folder
// that refuses new files, a file system without locks). Nobody can save
// there either, so the caller goes on without the lock.
LockGot AcquireLock(const QByteArray &path, std::chrono::steady_clock::time_point deadline, QString &error,
                    const QString &named)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        const std::lock_guard<std::mutex> guard(LockTableMutex());
        const auto it = LockTable().find(path);
        if (it != LockTable().end() && it->second.owner == me) {
            ++it->second.count;
            return LockGot::Held;
        }
    }
    // The file the caller named, else the one locked (its lock's name without ".~lock").
    const QString shown =
        QDir::toNativeSeparators(named.isEmpty() ? QFile::decodeName(path.chopped(6)) : named);
    int pause = 1;
    for (;;) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e == ENOENT || e == ENOTDIR || e == EACCES || e == EPERM || e == EROFS)
                return LockGot::Unlockable;
            error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
            return LockGot::Failed;
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e != EWOULDBLOCK) {
                ::close(fd);
                if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP)
                    return LockGot::Unlockable;
                error = QStringLiteral("无法锁定 %1：%2").arg(shown, ErrnoText(e));
                return LockGot::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                error = LockBusyText(shown);
                return LockGot::Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(pause * 2, 20);
        }
        if (SameFile(fd, path)) {
            const std::lock_guard<std::mutex> guard(LockTableMutex());
            LockTable()[path] = HeldLock{fd, me, 1};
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
    LockTable().erase(it);
    // Only while it is still ours: a lock file someone removed by hand and
    // another process made anew belongs to that process.
    if (SameFile(fd, path))
        ::unlink(path.constData());
    ::close(fd);
}

// The locks of a save or a reading, taken in name order so that two of them
// never wait for each other, and let go when this goes.
class LockSet {
  public:
    LockSet() = default;
    ~LockSet() { release(); }
    LockSet(const LockSet &) = delete;
    LockSet &operator=(const LockSet &) = delete;

    // Locks the lock file of every target; false with error (naming `named`,
    // the file the caller named, when given) when one is not had within
    // SafeWriteLockWaitMs (none is held then).
    bool take(const QStringList &targets, QString &error, const QString &named = QString())
    {
        std::vector<QByteArray> paths;
        for (const QString &t : targets)
            if (!t.isEmpty())
                paths.push_back(Native(SafeLockName(t)));
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, SafeWriteLockWaitMs));
        for (const QByteArray &path : paths) {
            switch (AcquireLock(path, deadline, error, named)) {
            case LockGot::Held:
                held_.push_back(path);
                break;
            case LockGot::Unlockable:
                break;
            case LockGot::Failed:
                release();
                return false;
            }
        }
        return true;
    }
    void release()
    {
        for (auto p = held_.rbegin(); p != held_.rend(); ++p)
            ReleaseLock(*p);
        held_.clear();
    }
    // Hands the locks over (to a reader's hold).
    std::vector<QByteArray> take() { return std::exchange(held_, {}); }

  private:
    std::vector<QByteArray> held_;
};

bool AnyLockFile(const QStringList &targets)
{
    return std::any_of(targets.begin(), targets.end(),
                       [](const QString &t) { return !t.isEmpty() && Exists(SafeLockName(t)); });
}

} // namespace

PairDataSink::PairDataSink(int fd) : fd_(fd) {}

bool PairDataSink::writeOut(const char *p, qsizetype left)
{
    while (error_ == 0 && left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
        written_ += n;
    }
    writeBehind();
    return error_ == 0;
}

// Every few megabytes the bytes just written are sent to the disk, and the
// writer waits for the ones sent before them: the pages waiting for the disk
// stay few whatever the file's size, and the closing sync has little left to
// do. Only a hint to the system; the closing sync is what makes the file safe.
void PairDataSink::writeBehind()
{
    constexpr qint64 Window = qint64(8) << 20;
    if (error_ != 0 || written_ - started_ < Window)
        return;
    ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
    if (started_ > waited_)
        ::sync_file_range(fd_, waited_, started_ - waited_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    waited_ = started_;
    started_ = written_;
}

bool PairDataSink::flush()
{
    const qsizetype n = used_;
    used_ = 0;
    return writeOut(buffer_.constData(), n);
}

bool PairDataSink::put(QByteArrayView bytes)
{
    // One megabyte gathers many small items into one system call.
    constexpr qsizetype Capacity = qsizetype(1) << 20;
    if (error_ != 0)
        return false;
    if (used_ + bytes.size() > Capacity && !flush())
        return false;
    if (bytes.size() >= Capacity) // large pieces go out directly, without a copy
        return writeOut(bytes.data(), bytes.size());
    if (bytes.isEmpty())
        return true;
    if (buffer_.isEmpty())
        buffer_ = QByteArray(Capacity, Qt::Uninitialized);
    std::memcpy(buffer_.data() + used_, bytes.data(), size_t(bytes.size()));
    used_ += bytes.size();
    return true;
}

struct PairSinkAccess {
    static PairDataSink make(int fd) { return PairDataSink(fd); }
    static bool finish(PairDataSink &sink) { return sink.flush(); }
    static int error(const PairDataSink &sink) { return sink.error_; }
};

namespace {

// Writes a new file at path whose bytes fill gives through a sink, synced to
// the disk before it returns. mode < 0: a new file's usual mode; otherwise
// exactly that mode. fill returning false fails the write; reason is then
// what fill said, or the system's reason when a write failed.
bool WriteSyncedBy(const QString &path, int mode, QString &reason, const PairDataWriter &fill)
{
    Remove(path);
    const int fd =
        ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode < 0 ? 0666 : mode);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    bool ok = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
    int error = ok ? 0 : errno;
    if (ok) {
        PairDataSink sink = PairSinkAccess::make(fd);
        QString said;
        ok = fill(sink, said) && PairSinkAccess::finish(sink);
        error = PairSinkAccess::error(sink);
        if (!ok && error == 0)
            reason = said.isEmpty() ? QStringLiteral("写入中止") : said;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok && error != 0)
        reason = ErrnoText(error);
    if (!ok)
        Remove(path);
    return ok;
}

bool WriteSynced(const QString &path, const QByteArray &bytes, int mode, QString &reason)
{
    return WriteSyncedBy(path, mode, reason,
                         [&bytes](PairDataSink &sink, QString &) { return sink.put(bytes); });
}

// ---- Commit records ----
// A magic naming the kind of save, the names and flags of the save, and a
// digest of all that: a record cut short by a kill or a power loss while it
// was written does not check, and then the save had not committed.

uint64_t Fnv1a(QByteArrayView bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) {
        h ^= uint8_t(c);
        h *= 1099511628211ull;
    }
    return h;
}

void AppendU32(QByteArray &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

uint32_t U32At(const char *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}

void AppendName(QByteArray &out, const QByteArray &name)
{
    AppendU32(out, uint32_t(name.size()));
    out += name;
}

// out holds the magic and the body; the digest of both is appended.
QByteArray Sealed(QByteArray out)
{
    const uint64_t h = Fnv1a(out);
    AppendU32(out, uint32_t(h));
    AppendU32(out, uint32_t(h >> 32));
    return out;
}

// Reads a sealed record's body piece by piece; a piece that is not all there
// fails its read.
class RecordReader {
public:
    // False unless bytes are a whole record of this magic.
    bool open(QByteArrayView bytes, QByteArrayView magic)
    {
        if (bytes.size() < magic.size() + 8 || !bytes.startsWith(magic))
            return false;
        const qsizetype body = bytes.size() - 8;
        const uint64_t h =
            uint64_t(U32At(bytes.data() + body)) | (uint64_t(U32At(bytes.data() + body + 4)) << 32);
        if (Fnv1a(bytes.first(body)) != h)
            return false;
        body_ = bytes.first(body);
        at_ = magic.size();
        return true;
    }
    bool u32(uint32_t &v)
    {
        if (left() < 4)
            return false;
        v = U32At(body_.data() + at_);
        at_ += 4;
        return true;
    }
    bool name(QByteArray &out)
    {
        uint32_t n = 0;
        if (!u32(n) || n > uint64_t(left()))
            return false;
        out = body_.sliced(at_, qsizetype(n)).toByteArray();
        at_ += qsizetype(n);
        return true;
    }
    bool flag(bool &v)
    {
        if (left() < 1)
            return false;
        v = body_[at_++] != 0;
        return true;
    }
    qsizetype left() const { return body_.size() - at_; }

private:
    QByteArrayView body_;
    qsizetype at_ = 0;
};

// The whole file at path, when it is no larger than limit.
bool ReadRecordBytes(const QString &path, qsizetype limit, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > limit)
        return false;
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

// A pair's record: both targets' absolute names and whether the index existed
// before the save.
QByteArrayView PairMagic()
{
    return "TARNIX-PAIR-1\n";
}
constexpr qsizetype PairRecordLimit = 2 * 65536 + 64; // two names of at most 64 KiB and the fixed parts

struct PairRecord {
    QByteArray idxTarget, grpTarget;
    bool idxExisted = false;
};

QByteArray EncodeRecord(const PairRecord &r)
{
    QByteArray out = PairMagic().toByteArray();
    AppendName(out, r.idxTarget);
    AppendName(out, r.grpTarget);
    out.append(char(r.idxExisted ? 1 : 0));
    return Sealed(std::move(out));
}

bool DecodeRecord(QByteArrayView bytes, PairRecord &r)
{
    RecordReader in;
    return bytes.size() <= PairRecordLimit && in.open(bytes, PairMagic()) && in.name(r.idxTarget) &&
           in.name(r.grpTarget) && in.flag(r.idxExisted) && in.left() == 0;
}

// A file set's record: how many files, then each target's absolute name, in
// the order of the save, and whether it existed before the save.
QByteArrayView FilesMagic()
{
    return "TARNIX-FILES-1\n";
}
constexpr qsizetype FilesRecordLimit = qsizetype(16) << 20;

struct RecordedFile {
    QByteArray target;
    bool existed = false;
};

QByteArray EncodeFilesRecord(const std::vector<RecordedFile> &files)
{
    QByteArray out = FilesMagic().toByteArray();
    AppendU32(out, uint32_t(files.size()));
    for (const RecordedFile &f : files) {
        AppendName(out, f.target);
        out.append(char(f.existed ? 1 : 0));
    }
    return Sealed(std::move(out));
}

bool DecodeFilesRecord(QByteArrayView bytes, std::vector<RecordedFile> &files)
{
    RecordReader in;
    uint32_t count = 0;
    // Each file takes at least a length and a flag.
    if (bytes.size() > FilesRecordLimit || !in.open(bytes, FilesMagic()) || !in.u32(count) || count == 0 ||
        count > uint64_t(in.left() / 5))
        return false;
    files.assign(count, RecordedFile{});
    for (RecordedFile &f : files)
        if (!in.name(f.target) || !in.flag(f.existed))
            return false;
    return in.left() == 0;
}

// ---- Saves of several files committed together ----

// One file of such a save.
struct SaveItem {
    QString named;        // as the caller named it, for messages
    QString target, temp; // the file that gets the new bytes, and its temporary
    QString backup;       // the old file's second name; empty when it keeps none
    bool existed = true;  // the old file was there before the save
};

// The files of one save and what it makes beside them. step hears of each
// step (Renamed with the index of the file just renamed); false stops the
// save there, as a kill would. mayRename false fails a rename.
struct SaveSet {
    std::vector<SaveItem> items;
    QString record, mark;
    std::function<bool(SafeFilesStep, size_t)> step;
    SafeFilesRenameHookFn mayRename = nullptr;

    bool go(SafeFilesStep s, size_t index = 0) const { return !step || step(s, index); }
    // Every file the save touches, for the folders to sync.
    QStringList places() const
    {
        QStringList out;
        for (const SaveItem &item : items)
            out << item.target;
        out << record;
        return out;
    }
    QStringList madeBeside() const
    {
        QStringList out{record, mark};
        for (const SaveItem &item : items) {
            out << item.temp;
            if (!item.backup.isEmpty())
                out << item.backup;
        }
        return out;
    }
    QStringList targets() const
    {
        QStringList out;
        for (const SaveItem &item : items)
            out << item.target;
        return out;
    }
    // Something a save made is there, or a save (or a reading) holds a lock.
    bool anyLeft() const
    {
        const QStringList made = madeBeside();
        return std::any_of(made.begin(), made.end(), Exists) || AnyLockFile(targets());
    }
    // Removes what an uncommitted save made; the old files were never touched.
    // Files in `kept` keep their temporary and second name (they belong to
    // another save's record, which its own recovery settles).
    bool discard(const QStringList &kept = {}) const
    {
        bool ok = Remove(record) && Remove(mark);
        for (const SaveItem &item : items) {
            if (kept.contains(item.target))
                continue;
            ok = Remove(item.temp) && ok;
            if (!item.backup.isEmpty())
                ok = Remove(item.backup) && ok;
        }
        SyncFoldersOf(places());
        return ok;
    }
    // Targets whose temporaries may be another kind of save's: a pair record
    // or mark beside a file of a set names that pair's two files, and a set's
    // record beside a pair's index makes both of the pair's files the set's.
    // Filled by the recovery of that kind (see PairsRecordedBeside).
    std::function<QStringList(const SaveSet &)> othersRecorded;
};

// Puts the old files back after a rename failed (or a roll-back was cut
// short): the mark is made first, so that a kill on the way rolls back again
// instead of finishing. An old file keeping no second name is never renamed
// over before a roll-back (a pair's data file goes last). False when an old
// file could not be put back; the record and mark then stay, and the next
// open tries again.
bool RollBack(const SaveSet &s, QString &error)
{
    QString reason;
    if (!Exists(s.mark)) {
        if (!WriteSynced(s.mark, QByteArray(), -1, reason)) {
            error = QStringLiteral("；无法标记回滚 %1：%2").arg(QDir::toNativeSeparators(s.mark), reason);
            return false;
        }
        SyncFolderOf(s.mark);
    }
    for (auto item = s.items.rbegin(); item != s.items.rend(); ++item) {
        if (item->existed && !item->backup.isEmpty()) {
            // A file never replaced shares its inode with its second name: the
            // rename then does nothing, and the second name goes.
            if ((Exists(item->backup) && !Rename(item->backup, item->target)) || !Remove(item->backup)) {
                error = QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                            .arg(QDir::toNativeSeparators(item->named), QDir::toNativeSeparators(item->backup));
                return false;
            }
        } else if (!item->existed && !Exists(item->temp) && !Remove(item->target)) {
            error = QStringLiteral("；新写入的 %1 未能删除").arg(QDir::toNativeSeparators(item->named));
            return false;
        }
    }
    for (const SaveItem &item : s.items)
        Remove(item.temp);
    SyncFoldersOf(s.places());
    Remove(s.record);
    SyncFolderOf(s.record);
    Remove(s.mark);
    return true;
}

// Renames what is still waiting after the commit; on a failed rename the old
// files are put back instead. Each rename is done at most once: a temporary
// that is gone has been renamed already.
//
// live: the save itself, which holds the locks from its first temporary on, so
// a temporary gone means someone removed it (not that it was renamed): the
// save then puts the old files back and fails. A recovery (not live) counts a
// missing temporary as renamed already.
SaveResult Finish(const SaveSet &s, bool live = false)
{
    SaveResult result;
    QString reason;
    for (size_t k = 0; k < s.items.size(); ++k) {
        const SaveItem &item = s.items[k];
        const bool there = Exists(item.temp);
        if (!there && !live)
            continue;
        const bool allowed = there && (!s.mayRename || s.mayRename(k, item.target));
        if (!there)
            reason = TemporaryGoneText();
        else if (!allowed)
            reason = QStringLiteral("不允许重命名");
        if (!allowed || !Rename(item.temp, item.target, &reason)) {
            result.error = WriteFailure(item.named, reason);
            QString more;
            if (!RollBack(s, more))
                result.error += more;
            return result;
        }
        if (!s.go(SafeFilesStep::Renamed, k))
            return result;
    }
    SyncFoldersOf(s.places());
    for (const SaveItem &item : s.items)
        if (!item.backup.isEmpty())
            Remove(item.backup);
    Remove(s.record);
    SyncFolderOf(s.record);
    result.ok = true;
    return result;
}

// Settles what an interrupted save of the set left. committed reads its
// record: true when the save had committed, with the set as the record gives
// it.
//
// Only while the set's locks are held.
SaveResult Settle(SaveSet &s, bool (*committed)(SaveSet &s))
{
    SaveResult result;
    if (!s.anyLeft()) {
        result.ok = true;
        return result;
    }
    const QString named = s.items.front().named;
    if (!(Exists(s.record) && committed(s))) {
        if (!s.discard(s.othersRecorded ? s.othersRecorded(s) : QStringList())) {
            result.error =
                QStringLiteral("无法清除上次中断的保存留下的文件：%1").arg(QDir::toNativeSeparators(named));
            return result;
        }
        result.ok = true;
        return result;
    }
    if (!Exists(s.mark))
        return Finish(s);
    QString more;
    result.ok = RollBack(s, more);
    if (!result.ok)
        result.error = QStringLiteral("无法复原上次中断的保存：%1%2").arg(QDir::toNativeSeparators(named), more);
    return result;
}

// Backups named ".~bak0", ".~bak1", ... were left by saves of earlier versions
// that were interrupted; nothing reads them.
void RemoveEarlierBackups(const QString &idxTarget)
{
    const QFileInfo info(idxTarget);
    const QString prefix = info.fileName() + QStringLiteral(".~bak");
    const QDir dir = info.absoluteDir();
    const QStringList found = dir.entryList({prefix + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString &name : found) {
        const QStringView digits = QStringView(name).sliced(prefix.size());
        if (!digits.isEmpty() &&
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            Remove(dir.filePath(name));
    }
}

// The mode the temporary of target gets: the old file's, else a new file's.
int ModeFor(const QString &target)
{
    struct stat st;
    if (::stat(Native(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return int(st.st_mode & 07777);
    return -1;
}

// A second name for an old file, so that it can be put back after the new
// one was renamed over it. A hard link costs nothing; a synced copy is the
// fallback on file systems without links.
bool KeepBackup(const SaveItem &item, QString &reason)
{
    if (::link(Native(item.target).constData(), Native(item.backup).constData()) == 0)
        return true;
    QFile old(item.target);
    if (!old.open(QIODevice::ReadOnly)) {
        reason = old.errorString();
        return false;
    }
    const QByteArray bytes = old.readAll();
    if (old.error() != QFileDevice::NoError) {
        reason = old.errorString();
        return false;
    }
    return WriteSynced(item.backup, bytes, ModeFor(item.target), reason);
}

// The rest of a save whose temporaries are written and synced: second names
// for the old files, the folders synced, the record synced (the commit point:
// from here the new files win), then the renames.
SaveResult Commit(const SaveSet &s, const QByteArray &record)
{
    SaveResult result;
    QString reason;
    for (const SaveItem &item : s.items)
        if (item.existed && !item.backup.isEmpty() && !KeepBackup(item, reason)) {
            result.error = WriteFailure(item.named, QStringLiteral("无法保留原文件的备份：") + reason);
            s.discard();
            return result;
        }
    if (!s.go(SafeFilesStep::BackupsKept))
        return result;
    for (const SaveItem &item : s.items)
        if (!Exists(item.temp)) {
            result.error = WriteFailure(item.named, TemporaryGoneText());
            s.discard();
            return result;
        }
    SyncFoldersOf(s.places());
    if (!WriteSynced(s.record, record, -1, reason)) {
        result.error = WriteFailure(s.record, reason);
        s.discard();
        return result;
    }
    SyncFolderOf(s.record);
    if (!s.go(SafeFilesStep::Committed))
        return result;
    return Finish(s, true);
}

// The targets of the pairs whose record or mark lies beside a file of the
// set: their temporaries and second names are the pair's.
QStringList PairsRecordedBeside(const SaveSet &s)
{
    QStringList out;
    for (const SaveItem &item : s.items) {
        const QString record = PairCommitRecordName(item.target);
        if (!Exists(record) && !Exists(PairRollbackMarkName(item.target)))
            continue;
        QByteArray bytes;
        PairRecord r;
        if (ReadRecordBytes(record, PairRecordLimit, bytes) && DecodeRecord(bytes, r))
            out << QFile::decodeName(r.idxTarget) << QFile::decodeName(r.grpTarget);
        out << item.target;
    }
    return out;
}

// A set's record or mark beside a pair's index: the pair's files are the set's.
QStringList SetRecordedBeside(const SaveSet &s)
{
    const QString idx = s.items.front().target;
    if (Exists(FilesCommitRecordName(idx)) || Exists(FilesRollbackMarkName(idx)))
        return s.targets();
    return {};
}

// A pair save: the index first, kept under a second name when it existed; the
// data file renamed last, so that a roll-back never has to undo it.
SaveSet PairSet(const QString &idxPath, const QString &grpPath)
{
    const QString idx = TargetOf(idxPath), grp = TargetOf(grpPath);
    SaveSet s;
    s.items = {SaveItem{idxPath, idx, PairTemporaryName(idx), PairBackupName(idx)},
               SaveItem{grpPath, grp, PairTemporaryName(grp), QString()}};
    s.record = PairCommitRecordName(idx);
    s.mark = PairRollbackMarkName(idx);
    s.step = [idxPath, grpPath](SafeFilesStep step, size_t index) {
        if (!SafePairHook)
            return true;
        static constexpr SafePairStep renamed[] = {SafePairStep::IndexRenamed, SafePairStep::DataRenamed};
        const SafePairStep pairStep = step == SafeFilesStep::TemporariesWritten ? SafePairStep::TemporariesWritten
                                      : step == SafeFilesStep::BackupsKept      ? SafePairStep::BackupKept
                                      : step == SafeFilesStep::Committed        ? SafePairStep::Committed
                                                                                : renamed[index];
        return SafePairHook(pairStep, idxPath, grpPath);
    };
    s.othersRecorded = SetRecordedBeside;
    return s;
}

bool PairCommitted(SaveSet &s)
{
    QByteArray bytes;
    PairRecord r;
    if (!ReadRecordBytes(s.record, PairRecordLimit, bytes) || !DecodeRecord(bytes, r) ||
        r.idxTarget != Native(s.items[0].target) || r.grpTarget != Native(s.items[1].target))
        return false;
    s.items[0].existed = r.idxExisted;
    return true;
}

// A set of files saved together, the record and mark beside the first.
SaveSet FilesSet(const std::vector<QString> &paths)
{
    SaveSet s;
    for (const QString &path : paths) {
        const QString target = TargetOf(path);
        s.items.push_back(SaveItem{path, target, PairTemporaryName(target), PairBackupName(target)});
    }
    s.record = FilesCommitRecordName(s.items.front().target);
    s.mark = FilesRollbackMarkName(s.items.front().target);
    s.step = [](SafeFilesStep step, size_t index) { return !SafeFilesHook || SafeFilesHook(step, index); };
    s.mayRename = SafeFilesRenameHook;
    s.othersRecorded = PairsRecordedBeside;
    return s;
}

// The record counts only when it names exactly these files: a record of
// other files (a folder copied, a save of other files) is not theirs, and
// nothing it names beyond them is touched. The files are settled in the
// record's order, each as the record says it was before the save.
bool FilesCommitted(SaveSet &s)
{
    QByteArray bytes;
    std::vector<RecordedFile> files;
    if (!ReadRecordBytes(s.record, FilesRecordLimit, bytes) || !DecodeFilesRecord(bytes, files) ||
        files.size() != s.items.size() || files.front().target != Native(s.items.front().target))
        return false;
    std::vector<SaveItem> items;
    std::vector<bool> taken(s.items.size(), false);
    for (const RecordedFile &f : files) {
        size_t k = 0;
        while (k < s.items.size() && (taken[k] || Native(s.items[k].target) != f.target))
            ++k;
        if (k == s.items.size())
            return false;
        taken[k] = true;
        items.push_back(s.items[k]);
        items.back().existed = f.existed;
    }
    s.items = std::move(items);
    return true;
}

} // namespace

QString FilesCommitRecordName(const QString &firstTarget)
{
    return firstTarget + QStringLiteral(".~commit-all");
}

QString FilesRollbackMarkName(const QString &firstTarget)
{
    return firstTarget + QStringLiteral(".~rollback-all");
}

// ---- Reader's holds ----

struct SafeLockAccess {
    static void give(SafeReadLock &hold, LockSet &locks)
    {
        for (QByteArray &p : locks.take())
            hold.held_.push_back(std::move(p));
    }
};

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

// ---- Single files ----

namespace {

bool FileStep(SafeFileStep step, const QString &path)
{
    return !SafeFileHook || SafeFileHook(step, path);
}

// The common part of the single-file saves: under the file's lock, a killed
// save's temporary is removed, `make` writes the new one (mode: the old
// file's, or -1 for a new file), which is then synced and renamed over the
// target.
SaveResult SaveOneFile(const QString &path,
                       const std::function<bool(const QString &temp, int mode, QString &reason)> &make)
{
    SaveResult result;
    if (QFileInfo(path).isDir()) {
        result.error = WriteFailure(path, QStringLiteral("该名称是一个文件夹"));
        return result;
    }
    const QString target = TargetOf(path), temp = SafeTemporaryName(target);
    LockSet locks;
    QString reason;
    if (!locks.take({target}, reason, path)) {
        result.error = WriteFailure(path, reason);
        return result;
    }
    Remove(temp);
    if (!make(temp, ModeFor(target), reason)) {
        Remove(temp);
        result.error = WriteFailure(path, reason);
        return result;
    }
    if (!FileStep(SafeFileStep::TemporaryWritten, path))
        return result;
    if (!Exists(temp)) {
        result.error = WriteFailure(path, TemporaryGoneText());
        return result;
    }
    if (!Rename(temp, target, &reason)) {
        Remove(temp);
        result.error = WriteFailure(path, reason);
        return result;
    }
    SyncFolderOf(target);
    if (!FileStep(SafeFileStep::Renamed, path))
        return result;
    result.ok = true;
    AnnounceFilesWritten({path});
    return result;
}

// Makes durable a file that another writer wrote by name.
bool SyncByName(const QString &path, QString &reason)
{
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        reason = ErrnoText(errno);
    ::close(fd);
    return ok;
}

} // namespace

SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes)
{
    return SafeWriteStreamed(path, [&bytes](QIODevice &out, QString &reason) {
        if (!bytes.isEmpty() && out.write(bytes) != bytes.size()) {
            reason = out.errorString();
            return false;
        }
        return true;
    });
}

SaveResult SafeWriteStreamed(const QString &path, const SafeStreamFn &write)
{
    return SaveOneFile(path, [&](const QString &temp, int mode, QString &reason) {
        const int fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              mode < 0 ? 0666 : mode);
        if (fd < 0) {
            reason = ErrnoText(errno);
            return false;
        }
        bool ok = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
        if (!ok)
            reason = ErrnoText(errno);
        if (ok) {
            QFile out;
            ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
            if (ok) {
                ok = write(out, reason) && out.flush() && out.error() == QFileDevice::NoError;
                if (!ok && reason.isEmpty())
                    reason = out.errorString();
                out.close();
            } else {
                reason = out.errorString();
            }
        }
        if (ok && ::fsync(fd) != 0) {
            ok = false;
            reason = ErrnoText(errno);
        }
        if (::close(fd) != 0 && ok) {
            ok = false;
            reason = ErrnoText(errno);
        }
        if (!ok && reason.isEmpty())
            reason = QStringLiteral("写入中止");
        return ok;
    });
}

SaveResult SafeWriteNamed(const QString &path, const SafeNamedWriteFn &write)
{
    return SaveOneFile(path, [&](const QString &temp, int mode, QString &reason) {
        if (!write(temp, reason)) {
            if (reason.isEmpty())
                reason = QStringLiteral("写入中止");
            return false;
        }
        if (mode >= 0 && ::chmod(Native(temp).constData(), mode_t(mode)) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        return SyncByName(temp, reason);
    });
}

namespace {

SaveResult RecoverOneFile(const QString &path, SafeReadLock *hold)
{
    SaveResult result;
    if (path.isEmpty()) {
        result.ok = true;
        return result;
    }
    const QString target = TargetOf(path), temp = SafeTemporaryName(target);
    if (!hold && !Exists(temp) && !Exists(SafeLockName(target))) {
        result.ok = true;
        return result;
    }
    LockSet locks;
    if (!locks.take({target}, result.error, path))
        return result;
    if (!Remove(temp)) {
        result.error =
            QStringLiteral("无法清除上次中断的保存留下的文件：%1").arg(QDir::toNativeSeparators(temp));
        return result;
    }
    if (hold)
        SafeLockAccess::give(*hold, locks);
    result.ok = true;
    return result;
}

} // namespace

SaveResult RecoverFile(const QString &path)
{
    return RecoverOneFile(path, nullptr);
}

SaveResult RecoverFile(const QString &path, SafeReadLock &hold)
{
    return RecoverOneFile(path, &hold);
}

// ---- Pairs and sets ----

namespace {

// Settles what an interrupted save of s left, under the set's locks. Without
// a hold nothing is locked when nothing is left; with one the locks stay
// with the reader.
SaveResult RecoverSet(SaveSet &s, bool (*committed)(SaveSet &s), SafeReadLock *hold)
{
    SaveResult result;
    if (!hold && !s.anyLeft()) {
        result.ok = true;
        return result;
    }
    LockSet locks;
    if (!locks.take(s.targets(), result.error, s.items.front().named))
        return result;
    result = Settle(s, committed);
    if (result && hold)
        SafeLockAccess::give(*hold, locks);
    return result;
}

} // namespace

SaveResult RecoverPair(const QString &idxPath, const QString &grpPath)
{
    if (idxPath.isEmpty() || grpPath.isEmpty())
        return SaveResult{true, QString()}; // no pair named, nothing to settle
    SaveSet s = PairSet(idxPath, grpPath);
    return RecoverSet(s, PairCommitted, nullptr);
}

SaveResult RecoverPair(const QString &idxPath, const QString &grpPath, SafeReadLock &hold)
{
    if (idxPath.isEmpty() || grpPath.isEmpty())
        return SaveResult{true, QString()};
    SaveSet s = PairSet(idxPath, grpPath);
    return RecoverSet(s, PairCommitted, &hold);
}

SaveResult SafeWritePair(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                         const QByteArray &grpBytes)
{
    return SafeWritePairStreamed(idxPath, idxBytes, grpPath,
                                 [&grpBytes](PairDataSink &sink, QString &) { return sink.put(grpBytes); });
}

SaveResult SafeWritePairStreamed(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                                 const PairDataWriter &writeData)
{
    SaveSet s = PairSet(idxPath, grpPath);
    const QString idxTarget = s.items[0].target, grpTarget = s.items[1].target;
    SaveResult result;
    if (idxTarget == grpTarget) {
        result.error = WriteFailure(grpPath, QStringLiteral("索引文件和数据文件是同一个文件"));
        return result;
    }
    for (const QString *named : {&idxPath, &grpPath})
        if (QFileInfo(*named).isDir()) {
            result.error = WriteFailure(*named, QStringLiteral("该名称是一个文件夹"));
            return result;
        }
    // From here to the last clean-up no other save or recovery of the pair runs.
    LockSet locks;
    if (QString reason; !locks.take(s.targets(), reason, idxPath)) {
        result.error = WriteFailure(idxPath, reason);
        return result;
    }
    if (result = Settle(s, PairCommitted); !result)
        return result;
    result.ok = false;
    RemoveEarlierBackups(idxTarget);

    QString reason;
    if (!WriteSynced(s.items[0].temp, idxBytes, ModeFor(idxTarget), reason)) {
        result.error = WriteFailure(idxPath, reason);
        return result;
    }
    if (!WriteSyncedBy(s.items[1].temp, ModeFor(grpTarget), reason, writeData)) {
        result.error = WriteFailure(grpPath, reason);
        Remove(s.items[0].temp);
        return result;
    }
    if (!s.go(SafeFilesStep::TemporariesWritten))
        return result;

    PairRecord record;
    record.idxTarget = Native(idxTarget);
    record.grpTarget = Native(grpTarget);
    record.idxExisted = s.items[0].existed = ModeFor(idxTarget) >= 0;
    const SaveResult done = Commit(s, EncodeRecord(record));
    if (done)
        AnnounceFilesWritten({idxPath, grpPath});
    return done;
}

namespace {

SaveResult RecoverNamedFiles(const std::vector<QString> &paths, SafeReadLock *hold)
{
    std::vector<QString> named;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(named),
                 [](const QString &p) { return !p.isEmpty(); });
    if (named.empty())
        return SaveResult{true, QString()};
    SaveSet s = FilesSet(named);
    return RecoverSet(s, FilesCommitted, hold);
}

} // namespace

SaveResult RecoverFiles(const std::vector<QString> &paths)
{
    return RecoverNamedFiles(paths, nullptr);
}

SaveResult RecoverFiles(const std::vector<QString> &paths, SafeReadLock &hold)
{
    return RecoverNamedFiles(paths, &hold);
}

SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files)
{
    SaveResult result;
    if (files.empty()) {
        result.ok = true;
        return result;
    }
    std::vector<QString> paths;
    for (const SafeFileBytes &file : files) {
        if (QFileInfo(file.path).isDir()) {
            result.error = WriteFailure(file.path, QStringLiteral("该名称是一个文件夹"));
            return result;
        }
        paths.push_back(file.path);
    }
    SaveSet s = FilesSet(paths);
    for (size_t k = 0; k < s.items.size(); ++k)
        for (size_t j = 0; j < k; ++j)
            if (s.items[j].target == s.items[k].target) {
                result.error = WriteFailure(files[k].path, QStringLiteral("同一个文件出现了两次"));
                return result;
            }
    LockSet locks;
    if (QString reason; !locks.take(s.targets(), reason, files.front().path)) {
        result.error = WriteFailure(files.front().path, reason);
        return result;
    }
    {
        SaveSet earlier = s; // the record of an interrupted save may name other files
        if (result = Settle(earlier, FilesCommitted); !result)
            return result;
        result.ok = false;
    }

    std::vector<RecordedFile> record;
    QString reason;
    for (size_t k = 0; k < files.size(); ++k) {
        SaveItem &item = s.items[k];
        item.existed = Exists(item.target);
        if (!WriteSynced(item.temp, files[k].bytes, ModeFor(item.target), reason)) {
            result.error = WriteFailure(item.named, reason);
            s.discard();
            return result;
        }
        record.push_back(RecordedFile{Native(item.target), item.existed});
    }
    const QByteArray recordBytes = EncodeFilesRecord(record);
    if (recordBytes.size() > FilesRecordLimit) {
        result.error = WriteFailure(s.record, QStringLiteral("一次保存的文件太多"));
        s.discard();
        return result;
    }
    if (!s.go(SafeFilesStep::TemporariesWritten))
        return result;
    const SaveResult done = Commit(s, recordBytes);
    if (done)
        AnnounceFilesWritten(QStringList(paths.begin(), paths.end()));
    return done;
}

// ---- Many files of one folder as one set ----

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

bool FolderStep(SafeFolderStep step, size_t index = 0)
{
    return !SafeFolderHook || SafeFolderHook(step, index);
}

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

// Renames what is still waiting and removes what the plan removes; each step
// may be done again after a kill. sequential: one after the other (the hook
// hears of each).
SaveResult FinishFolderSet(const FolderPlan &plan, bool sequential)
{
    const size_t count = plan.write.size();
    auto rename = [&](size_t i) {
        SaveResult one;
        const QString target = QFile::decodeName(plan.write[i]), temp = SafeFolderTemporaryName(target);
        // A temporary that is gone was renamed before a kill.
        if (::rename(Native(temp).constData(), plan.write[i].constData()) != 0 && errno != ENOENT) {
            one.error = WriteFailure(target, ErrnoText(errno));
            return one;
        }
        one.ok = true;
        return one;
    };
    SaveResult result;
    if (sequential) {
        for (size_t i = 0; i < count; ++i) {
            if (result = rename(i); !result)
                return result;
            if (!FolderStep(SafeFolderStep::Renamed, i)) {
                result.ok = false;
                return result;
            }
        }
    } else if (result = OnAllCores(count, rename); !result) {
        return result;
    }
    for (const QByteArray &name : plan.remove)
        if (!Remove(QFile::decodeName(name))) {
            result.ok = false;
            result.error =
                QStringLiteral("无法删除文件 %1").arg(QDir::toNativeSeparators(QFile::decodeName(name)));
            return result;
        }
    result.ok = true;
    return result;
}

QString FolderSetUnfinishedText(const QString &owner, const QString &why)
{
    return QStringLiteral("无法完成上次中断的保存：%1（%2）").arg(QDir::toNativeSeparators(owner), why);
}

// Settles what an interrupted save of the set left; the owner's lock is held.
SaveResult SettleFolderSet(const QString &owner)
{
    SaveResult result;
    const QString planPath = FolderSetPlanName(owner), recordPath = FolderSetRecordName(owner);
    QByteArray planBytes;
    FolderPlan plan;
    const bool planned = Exists(planPath) && ReadRecordBytes(planPath, FolderPlanLimit, planBytes) &&
                         DecodeFolderPlan(planBytes, plan) && plan.owner == Native(owner);
    if (planned) {
        // A plan of another folder (a copy of the folder with what a kill left)
        // names no file of ours; nothing it names is touched.
        const QByteArray folder = Native(QFileInfo(owner).absolutePath()) + '/';
        for (const std::vector<QByteArray> *list : {&plan.write, &plan.remove})
            for (const QByteArray &name : *list)
                if (!name.startsWith(folder) || name.indexOf('/', folder.size()) >= 0) {
                    plan = FolderPlan{};
                    break;
                }
        if (Exists(recordPath) && FolderRecordMatches(recordPath, planBytes)) {
            const SaveResult finished = FinishFolderSet(plan, false);
            if (!finished) {
                result.error = FolderSetUnfinishedText(owner, finished.error);
                return result;
            }
            SyncFolderOf(owner);
        } else {
            for (const QByteArray &name : plan.write)
                Remove(SafeFolderTemporaryName(QFile::decodeName(name)));
        }
    }
    // Without a whole plan no temporary was written yet (the plan is synced first).
    if (!Remove(recordPath) || !Remove(planPath)) {
        result.error =
            QStringLiteral("无法清除上次中断的保存留下的文件：%1").arg(QDir::toNativeSeparators(planPath));
        return result;
    }
    SyncFolderOf(owner);
    result.ok = true;
    return result;
}

SaveResult RecoverFolder(const QString &ownerPath, SafeReadLock *hold)
{
    SaveResult result;
    if (ownerPath.isEmpty()) {
        result.ok = true;
        return result;
    }
    const QString owner = TargetOf(ownerPath);
    if (!hold && !Exists(FolderSetPlanName(owner)) && !Exists(FolderSetRecordName(owner)) &&
        !Exists(SafeLockName(owner))) {
        result.ok = true;
        return result;
    }
    LockSet locks;
    if (!locks.take({owner}, result.error, ownerPath))
        return result;
    if (result = SettleFolderSet(owner); result && hold)
        SafeLockAccess::give(*hold, locks);
    return result;
}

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
    SaveResult result;
    const QString owner = TargetOf(ownerPath);
    const QString folder = QFileInfo(owner).absolutePath();
    const QString namedFolder = QFileInfo(ownerPath).absolutePath();
    FolderPlan plan;
    plan.owner = Native(owner);
    std::vector<QString> targets;
    // Each file by its name in the folder (a link among them is replaced
    // itself, as a rename replaces it); the folder is looked up once.
    auto inFolder = [&](const QString &path, QString &target) {
        const QFileInfo info(path);
        target =
            info.absolutePath() == namedFolder ? folder + QLatin1Char('/') + info.fileName() : TargetOf(path);
        if (QFileInfo(target).absolutePath() == folder && !info.fileName().isEmpty() && !info.isDir())
            return true;
        result.error = WriteFailure(
            path, QStringLiteral("不在 %1 中，或是一个文件夹").arg(QDir::toNativeSeparators(folder)));
        return false;
    };
    for (const SafeFileBytes &f : files) {
        QString target;
        if (!inFolder(f.path, target))
            return result;
        targets.push_back(target);
        plan.write.push_back(Native(target));
    }
    {
        std::vector<QByteArray> sorted = plan.write;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            result.error = WriteFailure(ownerPath, QStringLiteral("同一个文件出现了两次"));
            return result;
        }
    }
    for (const QString &r : remove) {
        QString target;
        if (!inFolder(r, target))
            return result;
        if (std::find(plan.write.begin(), plan.write.end(), Native(target)) == plan.write.end())
            plan.remove.push_back(Native(target));
    }

    LockSet locks;
    if (QString reason; !locks.take({owner}, reason, ownerPath)) {
        result.error = WriteFailure(ownerPath, reason);
        return result;
    }
    if (result = SettleFolderSet(owner); !result)
        return result;
    result.ok = false;

    const QString planPath = FolderSetPlanName(owner), recordPath = FolderSetRecordName(owner);
    const QByteArray planBytes = EncodeFolderPlan(plan);
    QString reason;
    if (planBytes.size() > FolderPlanLimit) {
        result.error = WriteFailure(ownerPath, QStringLiteral("一次保存的文件太多"));
        return result;
    }
    if (!WriteSynced(planPath, planBytes, -1, reason)) {
        result.error = WriteFailure(planPath, reason);
        return result;
    }
    SyncFolderOf(planPath);
    if (!FolderStep(SafeFolderStep::PlanWritten))
        return result;
    auto discard = [&]() {
        for (const QString &t : targets)
            Remove(SafeFolderTemporaryName(t));
        Remove(planPath);
        SyncFolderOf(planPath);
    };
    result = OnAllCores(files.size(), [&](size_t i) {
        SaveResult one;
        QString why;
        if (!WriteUnsynced(SafeFolderTemporaryName(targets[i]), files[i].bytes, ModeFor(targets[i]), why)) {
            one.error = WriteFailure(files[i].path, why);
            return one;
        }
        if (progress)
            progress(i);
        one.ok = true;
        return one;
    });
    if (!result) {
        discard();
        return result;
    }
    result.ok = false;
    if (!SyncFileSystemOf(owner, reason)) {
        result.error =
            QStringLiteral("无法将文件夹 %1 写入磁盘：%2").arg(QDir::toNativeSeparators(folder), reason);
        discard();
        return result;
    }
    if (!FolderStep(SafeFolderStep::TemporariesWritten))
        return result;
    for (size_t i = 0; i < targets.size(); ++i)
        if (!Exists(SafeFolderTemporaryName(targets[i]))) {
            result.error = WriteFailure(files[i].path, TemporaryGoneText());
            discard();
            return result;
        }
    if (!WriteSynced(recordPath, EncodeFolderRecord(planBytes), -1, reason)) {
        result.error = WriteFailure(recordPath, reason);
        discard();
        return result;
    }
    SyncFolderOf(recordPath);
    if (!FolderStep(SafeFolderStep::Committed))
        return result;
    if (const SaveResult finished = FinishFolderSet(plan, SafeFolderHook != nullptr); !finished) {
        // The record stays: the next open finishes what this could not.
        result.error = finished.error.isEmpty()
                           ? QString()
                           : finished.error + QStringLiteral("；下次打开时将继续完成保存");
        return result;
    }
    if (!FolderStep(SafeFolderStep::Removed))
        return result;
    SyncFolderOf(owner);
    Remove(recordPath);
    Remove(planPath);
    SyncFolderOf(owner);
    result.ok = true;
    QStringList written;
    for (const SafeFileBytes &f : files)
        written << f.path;
    AnnounceFilesWritten(written);
    return result;
}
