// Files committed together by a record, the engine under pairs and file
// sets: every temporary is written and synced and every old file has a second
// name before the record is synced; from the record on the new files win.
// A failed rename, or a temporary gone while the save runs, puts every old
// file back. What a kill or a power loss leaves is settled by the next save
// or recovery under the files' locks: before the record the old files stay
// and what the save made goes, after it the renames are finished, and a
// roll-back under way (its mark stands) is finished too. Every step is done
// at the places of the set's files (safewriteinternal.h): by path, or in the
// folders held open that the updater's sets name their files in.
#include "platform/safewriteinternal.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace safewrite {

std::vector<Place> SaveSet::places() const
{
    std::vector<Place> out = targetPlaces();
    out.push_back(record);
    return out;
}

std::vector<Place> SaveSet::targetPlaces() const
{
    std::vector<Place> out;
    out.reserve(items.size() + 1);
    for (const SaveItem &item : items)
        out.push_back(item.target);
    return out;
}

QStringList SaveSet::targets() const
{
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const SaveItem &item : items)
        out << item.target.path;
    return out;
}

bool SaveSet::madeAny() const
{
    if (Exists(record) || Exists(mark))
        return true;
    return std::any_of(items.begin(), items.end(), [](const SaveItem &item) {
        return Exists(item.temp) || (!item.backup.empty() && Exists(item.backup));
    });
}

bool SaveSet::anyLeft() const
{
    return madeAny() || AnyLockFile(targetPlaces());
}

bool SaveSet::discard(const QStringList &kept) const
{
    bool ok = Remove(record) && Remove(mark);
    for (const SaveItem &item : items) {
        if (!kept.isEmpty() && kept.contains(item.target.path))
            continue;
        ok = Remove(item.temp) && ok;
        if (!item.backup.empty())
            ok = Remove(item.backup) && ok;
    }
    SyncFoldersOf(places());
    return ok;
}

namespace {

// Puts the old files back after a rename failed (or a roll-back was cut
// short): the mark is made first, so that a kill on the way rolls back again
// instead of finishing. An old file keeping no second name is never renamed
// over before a roll-back (a pair's data file goes last). False when an old
// file could not be put back; the record and mark then stay, and the next
// open tries again. live: the save's own roll-back (its step hook hears of it).
bool RollBack(const SaveSet &s, QString &error, bool live = false)
{
    QString reason;
    if (!Exists(s.mark)) {
        if (!WriteSynced(s.mark, QByteArray(), BesideSetMode, reason)) {
            error = QStringLiteral("；无法标记回滚 %1：%2").arg(QDir::toNativeSeparators(s.mark.path), reason);
            return false;
        }
        SyncFolderOf(s.mark);
    }
    if (live && !s.go(SafeFilesStep::RollBackMarked))
        return false;
    for (auto item = s.items.rbegin(); item != s.items.rend(); ++item) {
        if (item->existed && !item->backup.empty()) {
            // A file never replaced shares its inode with its second name: the
            // rename then does nothing, and the second name goes.
            if ((Exists(item->backup) && !Rename(item->backup, item->target)) || !Remove(item->backup)) {
                error =
                    QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                        .arg(QDir::toNativeSeparators(item->named), QDir::toNativeSeparators(item->backup.path));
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
// missing temporary as renamed already, and one this user may not do (the
// saver's files in a sticky folder) leaves the save as it is, for the saver
// or a user who may: the new files won, and are never rolled back for that.
SaveResult Finish(const SaveSet &s, bool live = false)
{
    QString reason;
    for (size_t k = 0; k < s.items.size(); ++k) {
        const SaveItem &item = s.items[k];
        const bool there = Exists(item.temp);
        if (!there && !live)
            continue;
        const bool allowed = there && (!s.mayRename || s.mayRename(k, item.target.path));
        if (!there)
            reason = TemporaryGoneText();
        else if (!allowed)
            reason = QStringLiteral("不允许重命名");
        int error = 0;
        if (!allowed || !Rename(item.temp, item.target, &reason, &error)) {
            SaveResult result = Failed(WriteFailure(item.named, reason));
            if (!live && (error == EACCES || error == EPERM))
                return Failed(result.error +
                              QStringLiteral("；未做其他处理，请由保存它的用户打开一次以完成保存"));
            QString more;
            if (!RollBack(s, more, live))
                result.error += more;
            return result;
        }
        if (!s.go(SafeFilesStep::Renamed, k))
            return Failed();
    }
    SyncFoldersOf(s.places());
    for (const SaveItem &item : s.items)
        if (!item.backup.empty())
            Remove(item.backup);
    Remove(s.record);
    SyncFolderOf(s.record);
    return Succeeded();
}

// A second name for an old file, so that it can be put back after the new
// one was renamed over it. A hard link costs nothing (of a link at the name,
// the link itself); a synced copy is the fallback on file systems without
// links.
bool KeepBackup(const SaveItem &item, QString &reason)
{
    const Place &old = item.target, &backup = item.backup;
    if (::linkat(old.dir, old.name.constData(), backup.dir, backup.name.constData(), 0) == 0)
        return true;
    QByteArray bytes;
    if (ReadRecordFile(old, std::numeric_limits<qsizetype>::max(), bytes, reason) != RecordRead::Read) {
        if (reason.isEmpty())
            reason = ErrnoText(ENOENT);
        return false;
    }
    return WriteSynced(backup, bytes, ModeFor(old), reason);
}

} // namespace

SaveResult Settle(SaveSet &s, CommittedFn committed)
{
    // Under the set's locks its lock files are there (the caller's own):
    // only what a save made tells of one interrupted.
    if (!s.madeAny())
        return Succeeded();
    const QString named = s.items.front().named;
    // A record this user cannot read may be of a save that committed: then
    // nothing is touched, not even what a save of another kind left beside.
    QString why;
    // A mark is an empty file whose being there is all it says; anything
    // else at its name tells nothing.
    if (StatRecordFile(s.mark, why) == RecordRead::Unreadable)
        return Failed(UnreadableRecordText(named, s.mark.path, why));
    const Recorded recorded = Exists(s.record) ? committed(s, why) : Recorded::NotCommitted;
    if (recorded == Recorded::Unknown)
        return Failed(UnreadableRecordText(named, s.record.path, why));
    if (recorded == Recorded::NotCommitted) {
        QStringList kept;
        if (s.othersRecorded && !s.othersRecorded(s, kept, why))
            return Failed(why);
        if (!s.discard(kept))
            return Failed(CannotClearText(named));
        return Succeeded();
    }
    if (!Exists(s.mark))
        return Finish(s);
    QString more;
    if (!RollBack(s, more))
        return Failed(
            QStringLiteral("无法复原上次中断的保存：%1%2").arg(QDir::toNativeSeparators(named), more));
    return Succeeded();
}

SaveResult Commit(const SaveSet &s, const QByteArray &record)
{
    QString reason;
    for (const SaveItem &item : s.items)
        if (item.existed && !item.backup.empty() && !KeepBackup(item, reason)) {
            s.discard();
            return Failed(WriteFailure(item.named, QStringLiteral("无法保留原文件的备份：") + reason));
        }
    if (!s.go(SafeFilesStep::BackupsKept))
        return Failed();
    for (const SaveItem &item : s.items)
        if (!Exists(item.temp)) {
            s.discard();
            return Failed(WriteFailure(item.named, TemporaryGoneText()));
        }
    SyncFoldersOf(s.places());
    if (!WriteSynced(s.record, record, BesideSetMode, reason)) {
        s.discard();
        return Failed(WriteFailure(s.record.path, reason));
    }
    SyncFolderOf(s.record);
    if (!s.go(SafeFilesStep::Committed))
        return Failed();
    return Finish(s, true);
}

SaveResult RecoverSet(SaveSet &s, CommittedFn committed, SafeReadLock *hold)
{
    if (QString error; UnusableName(s.targets(), error))
        return Failed(error);
    if (!hold && !s.anyLeft())
        return Succeeded();
    LockSet locks;
    if (QString error; !locks.take(s.targetPlaces(), LockUse::Read, error, s.items.front().named))
        return Failed(error);
    const SaveResult result =
        locks.settle([&s] { return s.madeAny(); }, [&] { return Settle(s, committed); });
    if (result && hold)
        SafeLockAccess::give(*hold, locks);
    return result;
}

} // namespace safewrite
