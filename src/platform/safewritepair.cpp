// Pairs (an index and its data file): both are replaced or neither, even
// across a kill or a power loss. Both temporaries are written and synced,
// the old index keeps a second name, a commit record beside the index is
// synced, then the index and the data file are renamed (the data file last,
// so that a roll-back never has to undo it). The data file may be streamed
// through a sink of a fixed size, so a data file of any size is never built
// whole in memory.
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace safewrite;

SafePairHookFn SafePairHook = nullptr;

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

// ---- The streamed data file ----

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

namespace {

// Backups named ".~bak0", ".~bak1", ... were left by saves of earlier versions
// that were interrupted; nothing reads them. Those saves took the first of
// these names that was free, so they are looked up by name from the first
// on, never by reading the folder.
void RemoveEarlierBackups(const QString &idxTarget)
{
    for (int n = 0; n < 1000; ++n) {
        const Place backup(idxTarget + QStringLiteral(".~bak%1").arg(n));
        if (!Exists(backup))
            break;
        Remove(backup);
    }
}

// A set's record or mark beside a file of the pair, or another save's
// record in the folder of one that names one of them, or one that a pointer
// there leads to (a set's record lies beside its first file only), or what
// another save left at their names that no record accounts for: the pair's
// files are that save's, and a reader says so. A lone mark (a roll-back
// that put every file back) keeps them too, without a word. One that cannot
// be read may name them too: why then names it.
bool SetsRecorded(const SaveSet &s, QStringList &kept, OtherRecord &keeper, QString &why)
{
    const auto keep = [&](const OtherRecord &other) {
        kept = s.targets();
        keeper = other;
        keeper.pair = false;
        return true;
    };
    for (const SaveItem &item : s.items) {
        if (const Place record = Beside(item.target, FilesCommitRecordName); Exists(record))
            return keep(OtherRecord{record.path, false, false, {}, {}});
        if (Exists(Beside(item.target, FilesRollbackMarkName)))
            return keep(OtherRecord{});
    }
    std::vector<OtherRecord> found;
    if (!RecordsNaming(s, found, why))
        return false;
    if (!found.empty())
        return keep(found.front());
    return true;
}

// A pair save: the index first, kept under a second name when it existed; the
// data file renamed last, so that a roll-back never has to undo it.
SaveSet PairSet(const QString &idxPath, const QString &grpPath)
{
    const QString idx = TargetOf(idxPath), grp = TargetOf(grpPath);
    SaveSet s;
    s.named = idxPath;
    s.items = {SaveItem{idxPath, Place(idx), Place(PairTemporaryName(idx)), Place(PairBackupName(idx))},
               SaveItem{grpPath, Place(grp), Place(PairTemporaryName(grp)), Place()}};
    s.record = Place(PairCommitRecordName(idx));
    s.mark = Place(PairRollbackMarkName(idx));
    PlaceLeftovers(s);
    s.step = [idxPath, grpPath](SetStep step, size_t index) {
        if (!SafePairHook)
            return true;
        static constexpr SafePairStep renamed[] = {SafePairStep::IndexRenamed, SafePairStep::DataRenamed};
        switch (step) {
        case SetStep::TemporariesWritten:
            return SafePairHook(SafePairStep::TemporariesWritten, idxPath, grpPath);
        case SetStep::BackupsKept:
            return SafePairHook(SafePairStep::BackupKept, idxPath, grpPath);
        case SetStep::Committed:
            return SafePairHook(SafePairStep::Committed, idxPath, grpPath);
        case SetStep::Renamed:
            return SafePairHook(renamed[index], idxPath, grpPath);
        case SetStep::RollBackMarked:
            return SafePairHook(SafePairStep::RollBackMarked, idxPath, grpPath);
        case SetStep::RecordRemoved:
            return SafePairHook(SafePairStep::RecordRemoved, idxPath, grpPath);
        case SetStep::PointersRemoved:
            return SafePairHook(SafePairStep::PointersRemoved, idxPath, grpPath);
        case SetStep::PlanWritten:
        case SetStep::Removed:
            break;
        }
        return true;
    };
    s.othersRecorded = SetsRecorded;
    return s;
}

Recorded PairCommitted(SaveSet &s, QString &why)
{
    QByteArray bytes;
    RecordedSet r;
    if (Recorded recorded; !RecordToDecode(s, s.record, PairRecordLimit, bytes, why, recorded))
        return recorded;
    if (!DecodePairRecord(bytes, r))
        return Recorded::NotCommitted;
    return MatchRecord(s, r, true, why);
}

// A pair's two names may not be one file, nor a folder.
SaveResult CheckPairNames(const SaveSet &s, const QString &idxPath, const QString &grpPath)
{
    if (s.items[0].target.path == s.items[1].target.path)
        return Failed(WriteFailure(grpPath, QStringLiteral("索引文件和数据文件是同一个文件")));
    for (const QString *named : {&idxPath, &grpPath})
        if (QFileInfo(*named).isDir())
            return Failed(WriteFailure(*named, QStringLiteral("该名称是一个文件夹")));
    return Succeeded();
}

// Both temporaries, whole and synced, with the old files' modes.
SaveResult WritePairTemporaries(const SaveSet &s, const QString &idxPath, const QByteArray &idxBytes,
                                const QString &grpPath, const PairDataWriter &writeData)
{
    QString reason;
    if (!WriteSynced(s.items[0].temp, idxBytes, ModeFor(s.items[0].target), reason))
        return Failed(WriteFailure(idxPath, reason));
    if (!WriteSyncedBy(s.items[1].temp, ModeFor(s.items[1].target), reason, writeData)) {
        Remove(s.items[0].temp);
        return Failed(WriteFailure(grpPath, reason));
    }
    return Succeeded();
}

} // namespace

SaveResult RecoverPair(const QString &idxPath, const QString &grpPath)
{
    if (idxPath.isEmpty() || grpPath.isEmpty())
        return Succeeded(); // no pair named, nothing to settle
    SaveSet s = PairSet(idxPath, grpPath);
    return RecoverSet(s, PairCommitted, nullptr);
}

SaveResult RecoverPair(const QString &idxPath, const QString &grpPath, SafeReadLock &hold)
{
    if (idxPath.isEmpty() || grpPath.isEmpty())
        return Succeeded();
    SaveSet s = PairSet(idxPath, grpPath);
    SaveResult settled = RecoverSet(s, PairCommitted, &hold);
    if (settled)
        NoteReadStamps({idxPath, grpPath}, hold);
    return settled;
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
    if (SaveResult named = CheckPairNames(s, idxPath, grpPath); !named)
        return named;
    // From here to the last clean-up no other save or recovery of the pair runs.
    LockSet locks;
    if (QString reason; !locks.take(s.targets(), LockUse::Save, reason, idxPath))
        return Failed(WriteFailure(idxPath, reason));
    QStringList kept;
    OtherRecord keeper;
    SaveSet earlier = s; // settling puts its items as the record gives them
    if (SaveResult settled = locks.settle([&s] { return s.leftAny(); },
                                          [&] { return Settle(earlier, PairCommitted, &kept, &keeper); });
        !settled)
        return settled;
    if (!kept.isEmpty())
        return Failed(KeptForAnotherText(idxPath, keeper));
    if (SaveResult refused; !NotKeptByOthers(s, refused))
        return refused;
    if (SaveResult expected = CheckExpected(s.targets()); !expected)
        return expected;
    if (SaveResult may = MayReplace(s); !may)
        return may;
    RemoveEarlierBackups(s.items[0].target.path);
    if (SaveResult written = WritePairTemporaries(s, idxPath, idxBytes, grpPath, writeData); !written)
        return written;
    if (!s.go(SetStep::TemporariesWritten))
        return Failed();
    s.items[0].existed = ModeFor(s.items[0].target) >= 0;
    s.items[1].existed = Exists(s.items[1].target);
    Located record = Locate(s.record, s.targetPlaces());
    for (size_t k = 0; k < 2; ++k) {
        record.files[k].existed = s.items[k].existed;
        IdOf(s.items[k].temp, record.files[k].written);
        IdOf(s.items[k].target, record.files[k].before);
    }
    if (SaveResult kept = KeepBackups(s); !kept)
        return kept;
    const SaveResult done = Commit(s, EncodePairRecord(record));
    if (done) {
        NoteWritten(s.targets());
        AnnounceFilesWritten({idxPath, grpPath});
    }
    return done;
}
