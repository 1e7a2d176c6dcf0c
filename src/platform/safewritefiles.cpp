// Several files saved as one set (the main map's layers, the event and
// dialogue pairs, a scene slot's two pairs, an update): all are replaced or
// none, even across a kill or a power loss. Every file keeps a second name
// and a record beside the first target names every target, relative to its
// folder, in the order of the save; the next RecoverFiles of the same names
// settles what a kill left wherever the files now stand, a record that names
// none of them is not theirs, and one naming others besides is left alone.
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <iterator>

using namespace safewrite;

SafeFilesRenameHookFn SafeFilesRenameHook = nullptr;
SafeFilesHookFn SafeFilesHook = nullptr;

QString FilesCommitRecordName(const QString &firstTarget)
{
    return firstTarget + QStringLiteral(".~commit-all");
}

QString FilesRollbackMarkName(const QString &firstTarget)
{
    return firstTarget + QStringLiteral(".~rollback-all");
}

namespace {

// The targets of the pairs whose record or mark lies beside a file of the
// set, or whose record, in a folder of the set's files or where a pointer
// there leads, names one of them: their temporaries and second names are
// the pair's (whose recovery the readers run after the set's). Another
// set's record naming files of the set, or what another save left at their
// names that no record accounts for, keeps them all, and a reader says so
// (keeper).
bool PairsRecordedBeside(const SaveSet &s, QStringList &kept, OtherRecord &keeper, QString &why)
{
    std::vector<OtherRecord> found;
    if (!RecordsNaming(s, found, why))
        return false;
    for (const OtherRecord &other : found) {
        if (!other.pair) {
            kept = s.targets();
            keeper = other;
            return true;
        }
        kept << other.named;
        keeper = other;
    }
    for (const SaveItem &item : s.items) {
        const Place record = Beside(item.target, PairCommitRecordName);
        if (!Exists(record) && !Exists(Beside(item.target, PairRollbackMarkName)))
            continue;
        QByteArray bytes;
        RecordedSet r;
        QString reason;
        if (ReadRecordFile(record, PairRecordLimit, bytes, reason) == RecordRead::Unreadable) {
            why = UnreadableRecordText(item.named, record.path, reason);
            return false;
        }
        if (DecodePairRecord(bytes, r))
            kept << NamedBy(r, FolderPathOf(record));
        kept << item.target.path;
        if (keeper.record.isEmpty())
            keeper = OtherRecord{record.path, true, false, {}, {}};
    }
    return true;
}

// A set named in another order than its save's finds its record beside
// whichever of its files it lies, where it names exactly the set's files.
void LocateRecord(SaveSet &s)
{
    for (const SaveItem &item : s.items) {
        const Place record = Beside(item.target, FilesCommitRecordName);
        if (record.path == s.record.path || !Exists(record))
            continue;
        QByteArray bytes;
        QString why;
        RecordedSet r;
        if (ReadRecordFile(record, FilesRecordLimit, bytes, why) != RecordRead::Read ||
            !DecodeFilesRecord(bytes, r))
            continue;
        SaveSet there = s;
        there.record = record;
        if (MatchRecord(there, r, false, why) != Recorded::Committed)
            continue;
        s.record = record;
        s.mark = Beside(item.target, FilesRollbackMarkName);
        PlaceLeftovers(s);
        return;
    }
}

// A set of files saved together by path, the record and mark beside the
// first. asNamed: each target is the path itself, not the file a link there
// leads to.
SaveSet FilesSet(const std::vector<QString> &paths, bool asNamed = false)
{
    std::vector<SaveItem> items;
    items.reserve(paths.size());
    for (const QString &path : paths) {
        const QString target = asNamed ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : TargetOf(path);
        items.push_back(FileSetItem(path, Place(target, asNamed)));
    }
    return FileSet(std::move(items));
}

// The record counts only when it names exactly these files where they stand
// now: a record naming none of them is not theirs, one naming others among
// them is another set's (nothing of it is touched). The files are settled in
// the record's order, each as the record says it was before the save.
Recorded FilesCommitted(SaveSet &s, QString &why)
{
    QByteArray bytes;
    RecordedSet r;
    if (Recorded recorded; !RecordToDecode(s, s.record, FilesRecordLimit, bytes, why, recorded))
        return recorded;
    if (!DecodeFilesRecord(bytes, r))
        return Recorded::NotCommitted;
    return MatchRecord(s, r, false, why);
}

SaveResult RecoverNamedFiles(const std::vector<QString> &paths, SafeReadLock *hold, bool asNamed = false)
{
    std::vector<QString> named;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(named),
                 [](const QString &p) { return !p.isEmpty(); });
    if (named.empty())
        return Succeeded();
    SaveSet s = FilesSet(named, asNamed);
    SaveResult settled = RecoverFileSet(s, hold);
    if (settled && hold)
        NoteReadStamps(QStringList(named.begin(), named.end()), *hold);
    return settled;
}

// No name is a folder, and no file is named twice.
SaveResult CheckFileNames(const std::vector<SafeFileBytes> &files, const SaveSet &s)
{
    for (const SafeFileBytes &file : files)
        if (QFileInfo(file.path).isDir())
            return Failed(WriteFailure(file.path, QStringLiteral("该名称是一个文件夹")));
    QSet<QString> targets;
    for (size_t k = 0; k < s.items.size(); ++k) {
        if (targets.contains(s.items[k].target.path))
            return Failed(WriteFailure(files[k].path, QStringLiteral("同一个文件出现了两次")));
        targets.insert(s.items[k].target.path);
    }
    return Succeeded();
}

QString StoppedText()
{
    return QStringLiteral("保存已停止，原来的文件保持不变");
}

// Every temporary, whole and synced, and the record naming every target;
// progress hears of each one written.
SaveResult WriteTemporaries(SaveSet &s, const std::vector<QByteArrayView> &bytes, QByteArray &recordBytes,
                            const SafeFilesOptions &options)
{
    Located record = Locate(s.record, s.targetPlaces());
    QString reason;
    for (size_t k = 0; k < s.items.size(); ++k) {
        SaveItem &item = s.items[k];
        item.existed = Exists(item.target);
        if (!WriteSynced(item.temp, bytes[k], ModeFor(item.target), reason)) {
            s.discard();
            return Failed(WriteFailure(item.named, reason));
        }
        record.files[k].existed = item.existed;
        IdOf(item.temp, record.files[k].written);
        IdOf(item.target, record.files[k].before);
        if (options.progress && !options.progress(k + 1, s.items.size())) {
            s.discard();
            return Failed(StoppedText());
        }
    }
    recordBytes = EncodeFilesRecord(record);
    if (recordBytes.size() > FilesRecordLimit) {
        s.discard();
        return Failed(WriteFailure(s.record.path, QStringLiteral("一次保存的文件太多")));
    }
    return Succeeded();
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

SaveResult RecoverFilesAsNamed(const std::vector<QString> &paths)
{
    return RecoverNamedFiles(paths, nullptr, true);
}

SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files)
{
    return SafeWriteFiles(files, SafeFilesOptions());
}

SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files, const SafeFilesOptions &options)
{
    if (files.empty())
        return Succeeded();
    std::vector<QString> paths;
    std::vector<QByteArrayView> bytes;
    for (const SafeFileBytes &file : files) {
        paths.push_back(file.path);
        bytes.push_back(file.bytes);
    }
    SaveSet s = FilesSet(paths, options.asNamed);
    if (SaveResult named = CheckFileNames(files, s); !named)
        return named;
    return SaveFileSet(s, bytes, options);
}

namespace safewrite {

SaveItem FileSetItem(const QString &named, const Place &target)
{
    return SaveItem{named, target, Beside(target, PairTemporaryName), Beside(target, PairBackupName)};
}

SaveSet FileSet(std::vector<SaveItem> items)
{
    SaveSet s;
    s.named = items.front().named;
    s.items = std::move(items);
    s.record = Beside(s.items.front().target, FilesCommitRecordName);
    s.mark = Beside(s.items.front().target, FilesRollbackMarkName);
    PlaceLeftovers(s);
    s.step = [](SetStep step, size_t index) {
        if (!SafeFilesHook)
            return true;
        switch (step) {
        case SetStep::TemporariesWritten:
            return SafeFilesHook(SafeFilesStep::TemporariesWritten, index);
        case SetStep::BackupsKept:
            return SafeFilesHook(SafeFilesStep::BackupsKept, index);
        case SetStep::Committed:
            return SafeFilesHook(SafeFilesStep::Committed, index);
        case SetStep::Renamed:
            return SafeFilesHook(SafeFilesStep::Renamed, index);
        case SetStep::RollBackMarked:
            return SafeFilesHook(SafeFilesStep::RollBackMarked, index);
        case SetStep::RecordRemoved:
            return SafeFilesHook(SafeFilesStep::RecordRemoved, index);
        case SetStep::PointersRemoved:
            return SafeFilesHook(SafeFilesStep::PointersRemoved, index);
        case SetStep::PlanWritten:
        case SetStep::Removed:
            break;
        }
        return true;
    };
    s.mayRename = SafeFilesRenameHook;
    s.othersRecorded = PairsRecordedBeside;
    s.locate = LocateRecord;
    return s;
}

SaveResult RecoverFileSet(SaveSet &s, SafeReadLock *hold)
{
    return RecoverSet(s, FilesCommitted, hold);
}

SaveResult SaveFileSet(SaveSet &s, const std::vector<QByteArrayView> &bytes, const SafeFilesOptions &options)
{
    // A lock not had names its own file.
    LockSet locks;
    if (QString reason; !locks.take(s.targetPlaces(), LockUse::Save, reason))
        return Failed(reason);
    SaveSet earlier = s; // settling puts its items as the record gives them
    QStringList kept;
    OtherRecord keeper;
    if (SaveResult settled = locks.settle([&s] { return s.leftAny(); },
                                          [&] { return Settle(earlier, FilesCommitted, &kept, &keeper); });
        !settled)
        return settled;
    if (!kept.isEmpty())
        return Failed(KeptForAnotherText(s.named, keeper));
    if (SaveResult refused; !NotKeptByOthers(s, refused))
        return refused;
    if (SaveResult expected = CheckExpected(s.targets()); !expected)
        return expected;
    if (SaveResult may = MayReplace(s); !may)
        return may;

    // The caller's last word comes once the second names are kept, right
    // before the commit record.
    QString refused;
    if (options.beforeCommit)
        s.step = [step = s.step, &options, &refused](SetStep at, size_t index) {
            if (!step(at, index))
                return false;
            if (at == SetStep::BackupsKept)
                refused = options.beforeCommit();
            return refused.isEmpty();
        };
    QByteArray record;
    if (SaveResult written = WriteTemporaries(s, bytes, record, options); !written)
        return written;
    if (!s.go(SetStep::TemporariesWritten))
        return Failed();
    SaveResult done = KeepBackups(s);
    if (done)
        done = Commit(s, record);
    if (!refused.isEmpty()) {
        s.discard();
        return Failed(refused);
    }
    if (done) {
        NoteWritten(s.targets());
        QStringList written;
        written.reserve(qsizetype(s.items.size()));
        for (const SaveItem &item : s.items)
            written << item.named;
        AnnounceFilesWritten(written);
    }
    return done;
}

} // namespace safewrite
