// Several files saved as one set (the main map's layers, the event and
// dialogue pairs, a scene slot's two pairs, an update): all are replaced or
// none, even across a kill or a power loss. Every file keeps a second name
// and a record beside the first target names every target in the order of
// the save; the next RecoverFiles of the same names settles what a kill
// left, and a record that names other files is not theirs.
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

namespace safewrite {

// A file set's record: how many files, then each target's absolute name, in
// the order of the save, and whether it existed before the save.
QByteArrayView FilesMagic()
{
    return "TARNIX-FILES-1\n";
}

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

} // namespace safewrite

namespace {

// The targets of the pairs whose record or mark lies beside a file of the
// set: their temporaries and second names are the pair's.
bool PairsRecordedBeside(const SaveSet &s, QStringList &kept, QString &why)
{
    for (const SaveItem &item : s.items) {
        const Place record = Beside(item.target, PairCommitRecordName);
        if (!Exists(record) && !Exists(Beside(item.target, PairRollbackMarkName)))
            continue;
        QByteArray bytes;
        PairRecord r;
        QString reason;
        if (ReadRecordFile(record, PairRecordLimit, bytes, reason) == RecordRead::Unreadable) {
            why = UnreadableRecordText(item.named, record.path, reason);
            return false;
        }
        if (DecodeRecord(bytes, r))
            kept << QFile::decodeName(r.idxTarget) << QFile::decodeName(r.grpTarget);
        kept << item.target.path;
    }
    return true;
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

// The record counts only when it names exactly these files: a record of
// other files (a folder copied, a save of other files) is not theirs, and
// nothing it names beyond them is touched. The files are settled in the
// record's order, each as the record says it was before the save.
Recorded FilesCommitted(SaveSet &s, QString &why)
{
    QByteArray bytes;
    std::vector<RecordedFile> files;
    if (Recorded recorded; !RecordToDecode(s.record, FilesRecordLimit, bytes, why, recorded))
        return recorded;
    if (!DecodeFilesRecord(bytes, files) || files.size() != s.items.size() ||
        files.front().target != Native(s.items.front().target.path))
        return Recorded::NotCommitted;
    return InRecordOrder(s.items, files, [](const SaveItem &item) { return Native(item.target.path); })
               ? Recorded::Committed
               : Recorded::NotCommitted;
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
    std::vector<RecordedFile> record;
    record.reserve(s.items.size());
    QString reason;
    for (size_t k = 0; k < s.items.size(); ++k) {
        SaveItem &item = s.items[k];
        item.existed = Exists(item.target);
        if (!WriteSynced(item.temp, bytes[k], ModeFor(item.target), reason)) {
            s.discard();
            return Failed(WriteFailure(item.named, reason));
        }
        record.push_back(RecordedFile{Native(item.target.path), item.existed});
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
    s.items = std::move(items);
    s.record = Beside(s.items.front().target, FilesCommitRecordName);
    s.mark = Beside(s.items.front().target, FilesRollbackMarkName);
    s.step = [](SafeFilesStep step, size_t index) { return !SafeFilesHook || SafeFilesHook(step, index); };
    s.mayRename = SafeFilesRenameHook;
    s.othersRecorded = PairsRecordedBeside;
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
    SaveSet earlier = s; // the record of an interrupted save may name other files
    if (SaveResult settled = locks.settle([&s] { return s.madeAny(); },
                                          [&earlier] { return Settle(earlier, FilesCommitted); });
        !settled)
        return settled;
    if (SaveResult expected = CheckExpected(s.targets()); !expected)
        return expected;

    // The caller's last word comes once the second names are kept, right
    // before the commit record.
    QString refused;
    if (options.beforeCommit)
        s.step = [step = s.step, &options, &refused](SafeFilesStep at, size_t index) {
            if (!step(at, index))
                return false;
            if (at == SafeFilesStep::BackupsKept)
                refused = options.beforeCommit();
            return refused.isEmpty();
        };
    QByteArray record;
    if (SaveResult written = WriteTemporaries(s, bytes, record, options); !written)
        return written;
    if (!s.go(SafeFilesStep::TemporariesWritten))
        return Failed();
    const SaveResult done = Commit(s, record);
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
