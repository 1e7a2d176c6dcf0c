// Settling what an install left: the set its record names settled through
// folders reopened from the root, relative to where the record stands now,
// wherever the whole was moved or copied; a record that names other folders
// or files, or cannot be read, settles nothing and says why.
#include "core/updateinstallinternal.h"

#include <QHash>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace updateinstall {

namespace {

// A record that names folders or files that are not the ones the install
// wrote: nothing is settled.
QString KeptRecordText(const QString &record, const QString &why)
{
    return QStringLiteral("更新记录 %1 所记的文件与现在的不符（%2），记录和上次更新的文件都保持原样，"
                          "放回原处后下次启动时再整理")
        .arg(Shown(record), why);
}

// Settles from a record of the current form: every folder it names is
// reopened from the root, relative to where the record stands now, and each
// must be the one the install wrote in (its inode, on the device that its
// device is now: a disk mounted elsewhere keeps its inodes), or none of
// them (the whole was copied, the record with it). The files are then
// settled under the names the install gave them, wherever they stand.
SaveResult SettleRecord(THeldFolders &held, int recordFolder, const QString &record, const TFileId &id,
                        const TRecord &r)
{
    const auto kept = [&record](const QString &why) { return SaveResult{false, KeptRecordText(record, why)}; };
    const QString here = FolderOf(record);
    std::vector<QString> now, then;
    for (const TRecordFolder &f : r.folders) {
        now.push_back(ResolvedPath(here, f.relative));
        then.push_back(ResolvedPath(r.written, f.relative));
        if (now.back().isEmpty() || then.back().isEmpty())
            return SaveResult{false, UnreadableRecordText(record, QStringLiteral("不是更新记录"))};
    }
    const QString base = r.base >= 0 ? now[size_t(r.base)] : QString();
    QStringList tops;
    for (const QString &top : r.tops)
        if (const QString path = ResolvedPath(here, top); !path.isEmpty())
            tops << path;
    const auto madeByIt = [&tops](const QString &folder) {
        return std::any_of(tops.begin(), tops.end(), [&folder](const QString &top) {
            return folder == top || folder.startsWith(top + QLatin1Char('/'));
        });
    };
    std::vector<int> fds(r.folders.size(), -1);
    bool whole = true; // every folder identified: the install had made its folders
    // Each identified folder is the one recorded (its inode, and each device
    // recorded one device now), or none is: the whole was copied.
    QHash<dev_t, dev_t> devices;
    QString other, madeGone;
    bool any = false;
    for (size_t k = 0; k < r.folders.size(); ++k) {
        const TRecordFolder &f = r.folders[k];
        int fd = recordFolder;
        if (k > 0) {
            const QString &path = now[k];
            const QString top = !base.isEmpty() && (path == base || path.startsWith(base + QLatin1Char('/'))) ? base
                                                                                                             : path;
            TFolderFault fault;
            fd = held.Open(path, top, fault);
            // A folder the install had not made yet holds nothing of it; one
            // it made may be gone with the roll-back that removed it.
            const bool missing = fd < 0 && fault.kind == TFolderFault::Missing;
            if (missing && f.made && madeByIt(fault.folder)) {
                if (madeGone.isEmpty())
                    madeGone = fault.folder;
            } else if (fd < 0 && !(missing && !f.known)) {
                return kept(fault.kind == TFolderFault::Missing
                                ? QStringLiteral("文件夹 %1 已不存在").arg(Shown(fault.folder))
                                : QStringLiteral("文件夹 %1 %2").arg(Shown(fault.folder), FolderFaultText(fault)));
            }
        }
        fds[k] = fd;
        whole = whole && f.known;
        if (!f.known || fd < 0)
            continue;
        struct stat st;
        const bool same = ::fstat(fd, &st) == 0 && st.st_ino == f.ino &&
                          devices.value(f.dev, st.st_dev) == st.st_dev;
        if (same) {
            devices.insert(f.dev, st.st_dev);
            any = true;
        } else if (other.isEmpty()) {
            other = now[k];
        }
    }
    if (any && !other.isEmpty())
        return kept(QStringLiteral("文件夹 %1 已不是上次更新写入的那个文件夹").arg(Shown(other)));
    std::vector<SafeFileAt> files;
    for (const auto &[k, name] : r.files)
        if (fds[size_t(k)] >= 0)
            files.push_back(SafeFileAt{fds[size_t(k)], then[size_t(k)], name, QByteArray()});
    const bool firstThere = !files.empty() && files.front().folder == fds[size_t(r.files.front().first)];
    const bool committed =
        firstThere && EntryTypeAt(files.front().folder, FilesCommitRecordName(files.front().name)) != 0;
    const bool marked =
        firstThere && EntryTypeAt(files.front().folder, FilesRollbackMarkName(files.front().name)) != 0;
    // A file of the set in another folder than the record's has the names
    // of a file away from its record (an install of an earlier build left
    // those of the record's folder).
    const auto temporaryLeft = [](const SafeFileAt &f) {
        return EntryTypeAt(f.folder, PairTemporaryName(f.name)) != 0 ||
               EntryTypeAt(f.folder, SetAwayTemporaryName(f.name)) != 0;
    };
    const bool anyLeft = committed || marked || std::any_of(files.begin(), files.end(), [&](const SafeFileAt &f) {
                             return temporaryLeft(f) || EntryTypeAt(f.folder, PairBackupName(f.name)) != 0 ||
                                    EntryTypeAt(f.folder, SetAwayBackupName(f.name)) != 0;
                         });
    if (!whole || !madeGone.isEmpty()) {
        // Stopped before its folders were made (the set had not begun), or
        // while its roll-back removed them (the set was settled): nothing of
        // the set is left, or the record does not tell all of it.
        if (!whole && (committed || marked))
            return kept(QStringLiteral("记录的第二部分不完整"));
        if (!madeGone.isEmpty() && anyLeft)
            return kept(QStringLiteral("文件夹 %1 已不存在").arg(Shown(madeGone)));
        files.clear();
    } else if (committed) {
        // A set that had committed has each of its files, new or not yet renamed.
        for (const SafeFileAt &file : files)
            if (EntryTypeAt(file.folder, file.name) == 0 && !temporaryLeft(file))
                return kept(QStringLiteral("上次更新的文件 %1 已不存在")
                                .arg(Shown(file.folderPath + QLatin1Char('/') + file.name)));
    }
    return SettleRecorded(held, recordFolder, record, id, files, base, tops);
}

// Settles from a record of the earlier form, which names every file by its
// absolute path: each folder reopened there from the root.
SaveResult SettleOldRecord(THeldFolders &held, int programFolder, const QString &record, const TFileId &id,
                           const QString &base, const std::vector<QString> &paths, const QStringList &folders)
{
    std::vector<SafeFileAt> files;
    bool gone = false;
    for (const QString &path : paths) {
        const QString dir = FolderOf(path);
        const QString top =
            !base.isEmpty() && (dir == base || dir.startsWith(base + QLatin1Char('/'))) ? base : dir;
        TFolderFault fault;
        const int fd = held.Open(dir, top, fault);
        if (fd < 0 && fault.kind != TFolderFault::Missing)
            return SaveResult{false, UnreadableRecordText(record, QStringLiteral("文件夹 %1 %2")
                                                                      .arg(Shown(fault.folder), FolderFaultText(fault)))};
        // A folder the install had not made yet holds nothing of it.
        gone = gone || fd < 0;
        if (fd >= 0)
            files.push_back(SafeFileAt{fd, dir, NameOf(path), QByteArray()});
    }
    // A set that had committed needs every one of its folders.
    if (gone && !files.empty() && files.front().folderPath == FolderOf(paths.front()) &&
        EntryTypeAt(files.front().folder, FilesCommitRecordName(files.front().name)) != 0)
        return SaveResult{false, UnreadableRecordText(record, QStringLiteral("上次更新的文件夹已不存在"))};
    return SettleRecorded(held, programFolder, record, id, files, base, folders);
}

} // namespace

QString UnreadableRecordText(const QString &record, const QString &why)
{
    return QStringLiteral("无法读取更新记录 %1（%2），记录和上次更新的文件都保持原样，下次启动时再试")
        .arg(Shown(record), why);
}

// Settles the set of an install from its record, through held folders: the
// files' set, the folders the install made, then the record (when it is
// still the file id). The record's own save is settled first.
SaveResult SettleRecorded(THeldFolders &held, int programFolder, const QString &record, const TFileId &id,
                          const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops)
{
    if (SaveResult settled = RecoverFilesAt(files); !settled)
        return settled; // the record stays: the next start tries again
    RemoveEmptyFolders(held, base, tops);
    RemoveOwn(programFolder, Native(NameOf(record)), id);
    ::fsync(programFolder);
    return SaveResult{true, QString()};
}

// Settles what an interrupted install left, the install lock held: what a
// kill left of the kept program copy's save and of the record's own, then
// the set the record names.
SaveResult RecoverLocked(THeldFolders &held, int programFolder, const QString &record)
{
    const QString copy = record.chopped(int(qstrlen(".~update"))) + QStringLiteral(".tmp");
    SaveResult result{true, QString()};
    if (result = RecoverFilesAt(RecordSet(programFolder, copy)); !result)
        return result;
    if (result = RecoverFilesAt(RecordSet(programFolder, record)); !result)
        return result;
    const QByteArray name = Native(NameOf(record));
    struct stat st;
    if (::fstatat(programFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return result;
    // A record that cannot be read is no reason to forget it: the set it
    // names may be mixed, and only the record tells.
    result.ok = false;
    if (!S_ISREG(st.st_mode)) {
        result.error = UnreadableRecordText(record, QStringLiteral("不是普通文件"));
        return result;
    }
    if (st.st_size > UpdateRecordCap) {
        result.error = UnreadableRecordText(
            record, QStringLiteral("%1 字节，超过 %2 字节的上限").arg(st.st_size).arg(UpdateRecordCap));
        return result;
    }
    QByteArray bytes;
    QString why = QStringLiteral("不是更新记录");
    TFileId id;
    const int fd = ::openat(programFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = ErrnoText(errno);
    } else if (struct stat opened; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        why = QStringLiteral("不是普通文件");
    } else {
        id = TFileId{true, opened.st_dev, opened.st_ino};
        bytes.resize(std::min<qsizetype>(qsizetype(opened.st_size), UpdateRecordCap));
        qsizetype at = 0;
        for (ssize_t n = 1; at < bytes.size() && n != 0;) {
            n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
            if (n < 0 && errno != EINTR) {
                why = ErrnoText(errno);
                id = TFileId{};
                break;
            }
            at += n > 0 ? n : 0;
        }
        bytes.truncate(at);
    }
    if (fd >= 0)
        ::close(fd);
    if (id.known && bytes.startsWith(OldRecordMagic + '\n')) {
        QString base;
        std::vector<QString> paths;
        QStringList folders;
        if (DecodeOldRecord(bytes, base, paths, folders))
            return SettleOldRecord(held, programFolder, record, id, base, paths, folders);
    }
    TRecord r;
    if (!id.known || !DecodeRecord(bytes, r)) {
        result.error = UnreadableRecordText(record, why);
        return result;
    }
    return SettleRecord(held, programFolder, record, id, r);
}

} // namespace updateinstall
