#include "platform/safewrite.h"
#include "platform/safewritefiles.h"

#include "platform/filechanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

SafePairHookFn SafePairHook = nullptr;
SafeFilesRenameHookFn SafeFilesRenameHook = nullptr;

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

namespace {

QString WriteFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason);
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

void SyncFoldersOf(std::initializer_list<QString> files)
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

// ---- The commit record ----
// Magic, both targets' absolute names, whether the index existed before the
// save, and a digest of all that: a record cut short by a kill or a power loss
// while it was written does not check, and then the save had not committed.

constexpr char RecordMagic[] = "TARNIX-PAIR-1\n";
constexpr qsizetype RecordMagicSize = sizeof(RecordMagic) - 1;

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

struct PairRecord {
    QByteArray idxTarget, grpTarget;
    bool idxExisted = false;
};

QByteArray EncodeRecord(const PairRecord &r)
{
    QByteArray out(RecordMagic, RecordMagicSize);
    AppendU32(out, uint32_t(r.idxTarget.size()));
    out += r.idxTarget;
    AppendU32(out, uint32_t(r.grpTarget.size()));
    out += r.grpTarget;
    out.append(char(r.idxExisted ? 1 : 0));
    const uint64_t h = Fnv1a(out);
    AppendU32(out, uint32_t(h));
    AppendU32(out, uint32_t(h >> 32));
    return out;
}

bool DecodeRecord(QByteArrayView bytes, PairRecord &r)
{
    // Two names of at most 64 KiB each and the fixed parts.
    if (bytes.size() < RecordMagicSize + 4 + 4 + 1 + 8 || bytes.size() > 2 * 65536 + 64)
        return false;
    if (bytes.first(RecordMagicSize) != QByteArrayView(RecordMagic, RecordMagicSize))
        return false;
    const qsizetype body = bytes.size() - 8;
    const uint64_t h =
        uint64_t(U32At(bytes.data() + body)) | (uint64_t(U32At(bytes.data() + body + 4)) << 32);
    if (Fnv1a(bytes.first(body)) != h)
        return false;
    qsizetype at = RecordMagicSize;
    for (QByteArray *name : {&r.idxTarget, &r.grpTarget}) {
        if (body - at < 4)
            return false;
        const uint32_t n = U32At(bytes.data() + at);
        at += 4;
        if (n > uint32_t(body - at))
            return false;
        *name = bytes.sliced(at, qsizetype(n)).toByteArray();
        at += qsizetype(n);
    }
    if (body - at != 1)
        return false;
    r.idxExisted = bytes[at] != 0;
    return true;
}

bool ReadRecord(const QString &path, PairRecord &r)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 2 * 65536 + 64)
        return false;
    return DecodeRecord(f.readAll(), r);
}

// The names of one pair save: its targets and the files it makes beside them.
struct PairFiles {
    QString idxPath, grpPath;     // as the caller named them
    QString idxTarget, grpTarget; // the files that get the new bytes
    QString idxTemp, grpTemp, backup, record, mark;

    PairFiles(const QString &idx, const QString &grp)
        : idxPath(idx), grpPath(grp), idxTarget(TargetOf(idx)), grpTarget(TargetOf(grp)),
          idxTemp(PairTemporaryName(idxTarget)), grpTemp(PairTemporaryName(grpTarget)),
          backup(PairBackupName(idxTarget)), record(PairCommitRecordName(idxTarget)),
          mark(PairRollbackMarkName(idxTarget))
    {
    }
    bool recordMatches(const PairRecord &r) const
    {
        return r.idxTarget == Native(idxTarget) && r.grpTarget == Native(grpTarget);
    }
    bool anyLeft() const
    {
        for (const QString *f : {&record, &mark, &idxTemp, &grpTemp, &backup})
            if (Exists(*f))
                return true;
        return false;
    }
    // Removes what an uncommitted save made; the old pair was never touched.
    bool discard() const
    {
        bool ok = true;
        for (const QString *f : {&idxTemp, &grpTemp, &backup, &record, &mark})
            ok = Remove(*f) && ok;
        SyncFoldersOf({idxTarget, grpTarget, record});
        return ok;
    }
};

// Puts the old index back after a rename failed (or a roll-back was cut
// short): the mark is made first, so that a kill on the way rolls back again
// instead of finishing. The data file is never renamed before the index, so
// the old one is still in place. False when the old index could not be put back;
// the record and mark then stay, and the next open tries again.
bool RollBack(const PairFiles &f, const PairRecord &r, QString &error)
{
    QString reason;
    if (!Exists(f.mark)) {
        if (!WriteSynced(f.mark, QByteArray(), -1, reason)) {
            error = QStringLiteral("；无法标记回滚 %1：%2").arg(QDir::toNativeSeparators(f.mark), reason);
            return false;
        }
        SyncFolderOf(f.mark);
    }
    if (r.idxExisted) {
        if (Exists(f.backup) && !Rename(f.backup, f.idxTarget)) {
            error = QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                        .arg(QDir::toNativeSeparators(f.idxPath), QDir::toNativeSeparators(f.backup));
            return false;
        }
    } else if (!Remove(f.idxTarget)) {
        error = QStringLiteral("；新写入的 %1 未能删除").arg(QDir::toNativeSeparators(f.idxPath));
        return false;
    }
    Remove(f.idxTemp);
    Remove(f.grpTemp);
    SyncFoldersOf({f.idxTarget, f.grpTarget});
    Remove(f.record);
    SyncFolderOf(f.record);
    Remove(f.mark);
    return true;
}

bool Continue(SafePairStep step, const PairFiles &f)
{
    return !SafePairHook || SafePairHook(step, f.idxPath, f.grpPath);
}

// Renames what is still waiting after the commit; on a failed rename the old
// pair is put back instead. Each rename is done at most once: a temporary that
// is gone has been renamed already.
SaveResult Finish(const PairFiles &f, const PairRecord &r)
{
    SaveResult result;
    QString reason;
    for (const auto &[temp, target, named, step] :
         {std::tuple{&f.idxTemp, &f.idxTarget, &f.idxPath, SafePairStep::IndexRenamed},
          std::tuple{&f.grpTemp, &f.grpTarget, &f.grpPath, SafePairStep::DataRenamed}}) {
        if (!Exists(*temp))
            continue;
        if (!Rename(*temp, *target, &reason)) {
            result.error = WriteFailure(*named, reason);
            QString more;
            if (!RollBack(f, r, more))
                result.error += more;
            return result;
        }
        if (!Continue(step, f))
            return result;
    }
    SyncFoldersOf({f.idxTarget, f.grpTarget});
    Remove(f.backup);
    Remove(f.record);
    SyncFolderOf(f.record);
    result.ok = true;
    return result;
}

SaveResult Settle(const PairFiles &f)
{
    SaveResult result;
    if (!f.anyLeft()) {
        result.ok = true;
        return result;
    }
    PairRecord r;
    const bool committed = Exists(f.record) && ReadRecord(f.record, r) && f.recordMatches(r);
    if (!committed) {
        if (!f.discard()) {
            result.error = QStringLiteral("无法清除上次中断的保存留下的文件：%1")
                               .arg(QDir::toNativeSeparators(f.idxPath));
            return result;
        }
        result.ok = true;
        return result;
    }
    if (!Exists(f.mark))
        return Finish(f, r);
    QString more;
    result.ok = RollBack(f, r, more);
    if (!result.ok)
        result.error =
            QStringLiteral("无法复原上次中断的保存：%1%2").arg(QDir::toNativeSeparators(f.idxPath), more);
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

// A second name for the old index, so that it can be put back after the new
// one was renamed over it. A hard link costs nothing; a synced copy is the
// fallback on file systems without links.
bool KeepBackup(const PairFiles &f, QString &reason)
{
    if (::link(Native(f.idxTarget).constData(), Native(f.backup).constData()) == 0)
        return true;
    QFile old(f.idxTarget);
    if (!old.open(QIODevice::ReadOnly)) {
        reason = old.errorString();
        return false;
    }
    const QByteArray bytes = old.readAll();
    if (old.error() != QFileDevice::NoError) {
        reason = old.errorString();
        return false;
    }
    return WriteSynced(f.backup, bytes, ModeFor(f.idxTarget), reason);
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
    SaveResult result;
    if (QFileInfo(path).isDir()) {
        result.error = WriteFailure(path, QStringLiteral("该名称是一个文件夹"));
        return result;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = WriteFailure(path, file.errorString());
        return result;
    }
    QString reason;
    if (!write(file, reason) || file.error() != QFileDevice::NoError) {
        result.error = WriteFailure(path, reason.isEmpty() ? file.errorString() : reason);
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = WriteFailure(path, file.errorString());
        return result;
    }
    result.ok = true;
    AnnounceFilesWritten({path});
    return result;
}

SaveResult RecoverPair(const QString &idxPath, const QString &grpPath)
{
    if (idxPath.isEmpty() || grpPath.isEmpty())
        return SaveResult{true, QString()}; // no pair named, nothing to settle
    return Settle(PairFiles(idxPath, grpPath));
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
    const PairFiles f(idxPath, grpPath);
    SaveResult result;
    if (f.idxTarget == f.grpTarget) {
        result.error = WriteFailure(grpPath, QStringLiteral("索引文件和数据文件是同一个文件"));
        return result;
    }
    for (const QString *named : {&idxPath, &grpPath})
        if (QFileInfo(*named).isDir()) {
            result.error = WriteFailure(*named, QStringLiteral("该名称是一个文件夹"));
            return result;
        }
    if (result = Settle(f); !result)
        return result;
    result.ok = false;
    RemoveEarlierBackups(f.idxTarget);

    QString reason;
    if (!WriteSynced(f.idxTemp, idxBytes, ModeFor(f.idxTarget), reason)) {
        result.error = WriteFailure(idxPath, reason);
        return result;
    }
    if (!WriteSyncedBy(f.grpTemp, ModeFor(f.grpTarget), reason, writeData)) {
        result.error = WriteFailure(grpPath, reason);
        Remove(f.idxTemp);
        return result;
    }
    if (!Continue(SafePairStep::TemporariesWritten, f))
        return result;

    PairRecord record;
    record.idxTarget = Native(f.idxTarget);
    record.grpTarget = Native(f.grpTarget);
    record.idxExisted = ModeFor(f.idxTarget) >= 0;
    if (record.idxExisted && !KeepBackup(f, reason)) {
        result.error = WriteFailure(idxPath, QStringLiteral("无法保留原文件的备份：") + reason);
        f.discard();
        return result;
    }
    if (!Continue(SafePairStep::BackupKept, f))
        return result;

    // The commit point: once the record is on the disk, the new pair wins.
    SyncFoldersOf({f.idxTemp, f.grpTemp, f.backup});
    if (!WriteSynced(f.record, EncodeRecord(record), -1, reason)) {
        result.error = WriteFailure(f.record, reason);
        f.discard();
        return result;
    }
    SyncFolderOf(f.record);
    if (!Continue(SafePairStep::Committed, f))
        return result;
    const SaveResult done = Finish(f, record);
    if (done)
        AnnounceFilesWritten({idxPath, grpPath});
    return done;
}

SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files)
{
    struct Step {
        QString target, temporary, backup;
        bool existed = false, backedUp = false, renamed = false, stranded = false;
    };
    std::vector<Step> steps(files.size());
    SaveResult result;
    QString reason;
    const auto undo = [&](size_t upTo) {
        for (size_t k = upTo; k-- > 0;) {
            Step &s = steps[k];
            // An old file that cannot be put back keeps its second name.
            if (s.renamed && s.existed)
                s.stranded = !Rename(s.backup, s.target);
            else if (s.renamed)
                Remove(s.target);
        }
        for (const Step &s : steps) {
            Remove(s.temporary);
            if (s.backedUp && !s.stranded && Exists(s.backup))
                Remove(s.backup);
            SyncFolderOf(s.target);
        }
    };
    for (size_t k = 0; k < files.size(); ++k) {
        Step &s = steps[k];
        s.target = TargetOf(files[k].path);
        s.temporary = PairTemporaryName(s.target);
        s.backup = PairBackupName(s.target);
        if (QFileInfo(s.target).isDir()) {
            result.error = WriteFailure(files[k].path, QStringLiteral("该名称是一个文件夹"));
            undo(0);
            return result;
        }
        s.existed = Exists(s.target);
        if (!WriteSynced(s.temporary, files[k].bytes, ModeFor(s.target), reason)) {
            result.error = WriteFailure(files[k].path, reason);
            undo(0);
            return result;
        }
    }
    // A second name for each old file, so that it can be put back.
    for (size_t k = 0; k < steps.size(); ++k) {
        Step &s = steps[k];
        if (!s.existed)
            continue;
        Remove(s.backup);
        if (::link(Native(s.target).constData(), Native(s.backup).constData()) != 0) {
            result.error = WriteFailure(files[k].path, ErrnoText(errno));
            undo(0);
            return result;
        }
        s.backedUp = true;
    }
    for (size_t k = 0; k < steps.size(); ++k) {
        Step &s = steps[k];
        const bool allowed = !SafeFilesRenameHook || SafeFilesRenameHook(k, s.target);
        if (!allowed || !Rename(s.temporary, s.target, &reason)) {
            result.error = WriteFailure(files[k].path, allowed ? reason : QStringLiteral("rename refused"));
            undo(k);
            return result;
        }
        s.renamed = true;
    }
    QStringList written;
    for (size_t k = 0; k < steps.size(); ++k) {
        if (steps[k].backedUp)
            Remove(steps[k].backup);
        SyncFolderOf(steps[k].target);
        written.append(files[k].path);
    }
    result.ok = true;
    AnnounceFilesWritten(written);
    return result;
}
