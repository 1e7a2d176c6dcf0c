// Files committed together by a record, the engine under every set (pairs,
// file sets, the many files of a folder): every temporary is written and
// every old file has a second name before the record is synced; from the
// record on the new files win. A failed rename, or a temporary gone while the
// save runs, puts every old file back. What a kill or a power loss leaves is
// settled by the next save or recovery under the set's locks: before the
// record the old files stay and what the save made goes, after it the renames
// are finished (but where a temporary never renamed is gone, which the record
// tells by which file each temporary is, the old files come back), and a
// roll-back under way (its mark stands) is finished too. A set across folders
// leaves beside its first file in each other folder a pointer to its record.
// A record names the set's files relative to its folder, so a set moved or
// copied settles where it stands; one that names other files among the set's,
// or whose files or folders are not the ones it was made for, settles
// nothing and says why; a folder of it that is no longer there at all (and
// that the set names no file in) holds nothing of it, and the rest settles.
// Every step is done at the places of the set's files (safewriteinternal.h):
// by path, or in the folders held open that the updater's sets name their
// files in.
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace safewrite {

SaveResult ForEach(size_t count, bool parallel, const std::function<SaveResult(size_t)> &task)
{
    if (!parallel) {
        for (size_t i = 0; i < count; ++i)
            if (SaveResult one = task(i); !one)
                return one;
        return Succeeded();
    }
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

std::vector<Place> SaveSet::places() const
{
    std::vector<Place> out = targetPlaces();
    for (const SaveItem &item : removals)
        out.push_back(item.target);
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

std::vector<Place> SaveSet::lockPlaces() const
{
    return lockOn.empty() ? targetPlaces() : lockOn;
}

QStringList SaveSet::targets() const
{
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const SaveItem &item : items)
        out << item.target.path;
    return out;
}

QStringList SaveSet::files() const
{
    QStringList out = targets();
    for (const SaveItem &item : removals)
        out << item.target.path;
    return out;
}

bool SaveSet::madeAny() const
{
    if (Exists(record) || Exists(mark))
        return true;
    if (!plan.empty()) // nothing else is written before it
        return Exists(plan);
    return std::any_of(items.begin(), items.end(), [](const SaveItem &item) {
        return Exists(item.temp) || (!item.backup.empty() && Exists(item.backup));
    });
}

bool SaveSet::foreignAny() const
{
    return std::any_of(items.begin(), items.end(),
                       [](const SaveItem &item) { return !item.foreign.empty() && Exists(item.foreign); });
}

bool SaveSet::anyLeft() const
{
    return leftAny() || AnyLockFile(lockPlaces());
}

void PlaceLeftovers(SaveSet &s, bool earlier)
{
    if (s.bulk)
        return;
    const QString recordFolder = FolderPathOf(s.record);
    for (SaveItem &item : s.items) {
        const bool away = !earlier && FolderPathOf(item.target) != recordFolder;
        item.temp = Beside(item.target, away ? SetAwayTemporaryName : PairTemporaryName);
        if (!item.backup.empty())
            item.backup = Beside(item.target, away ? SetAwayBackupName : PairBackupName);
        item.foreign = Beside(item.target, away ? PairTemporaryName : SetAwayTemporaryName);
    }
}

bool SaveSet::syncFolders(QString *why) const
{
    return bulk ? SyncFolderOf(record, why) : SyncFoldersOf(places(), why);
}

namespace {

// Each file of the set, the files removed after the targets.
size_t FileCount(const SaveSet &s)
{
    return s.items.size() + s.removals.size();
}

const SaveItem &FileAt(const SaveSet &s, size_t k)
{
    return k < s.items.size() ? s.items[k] : s.removals[k - s.items.size()];
}

SaveItem &FileAt(SaveSet &s, size_t k)
{
    return k < s.items.size() ? s.items[k] : s.removals[k - s.items.size()];
}

// Removes every second name (and with temporaries, every temporary) of the
// set but those of the files in kept; false with the system's reason when
// one stays. Once the save is done (its temporaries renamed) only the files
// that were there have second names.
bool RemoveMade(const SaveSet &s, bool temporaries, const QStringList &kept, QString *why)
{
    std::mutex lock;
    const SaveResult removed = ForEach(FileCount(s), s.bulk, [&](size_t k) {
        const SaveItem &item = FileAt(s, k);
        if ((!kept.isEmpty() && kept.contains(item.target.path)) || (!temporaries && !item.existed))
            return Succeeded();
        for (const Place *made : {temporaries ? &item.temp : nullptr, &item.backup})
            if (made && !made->empty() && !Remove(*made)) {
                const int e = errno;
                const std::lock_guard<std::mutex> guard(lock);
                if (why && why->isEmpty())
                    *why = NotRemovedText(*made, e);
            }
        return Succeeded();
    });
    return removed.ok && (!why || why->isEmpty());
}

} // namespace

bool SaveSet::discard(const QStringList &kept, QString *why) const
{
    // The pointers first: without the record they lead nowhere.
    RemovePointers(*this, true);
    QString reason;
    bool ok = RemoveMade(*this, true, kept, &reason);
    // The plan goes last: without it nothing else of the save is looked for.
    for (const Place *made : {&record, &mark, &plan})
        if (!made->empty() && !Remove(*made)) {
            if (reason.isEmpty())
                reason = NotRemovedText(*made, errno);
            ok = false;
        }
    syncFolders();
    if (why)
        *why = reason;
    return ok;
}

QString UnsettledRecordText(const QString &named, const QString &record, const QString &why)
{
    return QStringLiteral("上次中断的保存留下的记录 %1%4 %2，无法判断 %3 的那次保存应当完成还是撤销；"
                          "为免破坏这些文件，未做任何处理")
        .arg(QDir::toNativeSeparators(record), why, QDir::toNativeSeparators(named),
             OwnedByAnotherText(Place(record)));
}

QString KeptForAnotherText(const QString &named, const OtherRecord &keeper)
{
    if (keeper.leftover)
        return LeftBeforeSaveText(named, keeper.record);
    return QStringLiteral("无法保存 %1：另一组文件上次中断的保存还留有它的文件%2，须先打开那一组文件，"
                          "让那次保存完成或撤销（程序更新或剧本导入留下的，由下次启动程序时完成）；未做任何处理")
        .arg(QDir::toNativeSeparators(named),
             keeper.record.isEmpty() ? QString() : QStringLiteral("（%1）").arg(RecordShown(keeper)));
}

bool NotKeptByOthers(const SaveSet &s, SaveResult &refused)
{
    QStringList kept;
    OtherRecord keeper;
    QString why;
    if (!s.othersRecorded)
        return true;
    if (!s.othersRecorded(s, kept, keeper, why)) {
        refused = Failed(why);
        return false;
    }
    if (kept.isEmpty())
        return true;
    refused = Failed(KeptForAnotherText(s.named, keeper));
    return false;
}

namespace {

// Whether nothing at all stands at the folder path that a record in the
// folder of record names relative to its own (looked up through the record's
// held folder where it has one).
bool FolderGone(const Place &record, const QByteArray &relative)
{
    struct stat st;
    const int at = record.dir != AT_FDCWD
                       ? ::fstatat(record.dir, relative.constData(), &st, AT_SYMLINK_NOFOLLOW)
                       : ::lstat(Native(QDir::cleanPath(FolderPathOf(record) + QLatin1Char('/') +
                                                        QFile::decodeName(relative)))
                                     .constData(),
                                 &st);
    return at != 0 && errno == ENOENT;
}

} // namespace

Recorded MatchRecord(SaveSet &s, const RecordedSet &r, bool ordered, QString &why)
{
    // A record of the earlier form naming the set's own paths settles as it did.
    if (r.earlier() && r.absolute.size() == s.items.size()) {
        std::vector<size_t> order;
        std::vector<bool> taken(s.items.size(), false);
        for (const QByteArray &name : r.absolute) {
            size_t k = 0;
            while (k < s.items.size() && (taken[k] || Native(s.items[k].target.path) != name))
                ++k;
            if (k == s.items.size())
                break;
            taken[k] = true;
            order.push_back(k);
        }
        if (order.size() == s.items.size() && (!ordered || std::is_sorted(order.begin(), order.end()))) {
            std::vector<SaveItem> items;
            for (size_t i = 0; i < order.size(); ++i) {
                items.push_back(s.items[order[i]]);
                items.back().existed = r.located.files[i].existed;
            }
            s.items = std::move(items);
            s.copied = false;
            s.identified = false;
            PlaceLeftovers(s, true);
            return Recorded::Committed;
        }
    }
    const Located now = Locate(s.record, s.targetPlaces());
    const Located &was = r.located;
    // The record's folder the same as then: a folder of the set is the one
    // recorded, by its identity, also where it was renamed since.
    const bool same = now.folders.front().id.known() && now.folders.front().id == was.folders.front().id;
    const auto sameFolder = [&](const LocatedFolder &n, const LocatedFolder &w) {
        return n.path == w.path || (same && !r.earlier() && w.id.known() && n.id == w.id);
    };
    // A recorded folder that none of the set's files lies in and that is no
    // longer there at all holds nothing of the set: no temporary, second
    // name or pointer can stand in it, and its files are settled with it
    // gone. One that stands there is no folder of this set's.
    std::vector<bool> gone(was.folders.size(), false);
    for (size_t i = 1; i < was.folders.size(); ++i)
        gone[i] = std::none_of(now.folders.begin(), now.folders.end(),
                               [&](const LocatedFolder &f) { return sameFolder(f, was.folders[i]); }) &&
                  !r.earlier() && FolderGone(s.record, was.folders[i].path);
    // Each recorded file among the set's, by its folder and its name.
    std::vector<size_t> order;
    std::vector<bool> taken(s.items.size(), false);
    size_t matched = 0, left = 0;
    for (const LocatedFile &f : was.files) {
        size_t k = 0;
        while (k < now.files.size() && (taken[k] || now.files[k].name != f.name ||
                                        !sameFolder(now.folders[now.files[k].folder], was.folders[f.folder])))
            ++k;
        if (k < now.files.size()) {
            taken[k] = true;
            ++matched;
        }
        left += gone[f.folder];
        order.push_back(k);
    }
    if (matched == 0)
        return Recorded::NotCommitted; // another set's, naming none of these
    const QString record = s.record.path;
    const auto inOrder = [&] {
        std::vector<size_t> standing;
        for (size_t i = 0; i < order.size(); ++i)
            if (!gone[was.files[i].folder])
                standing.push_back(order[i]);
        return std::is_sorted(standing.begin(), standing.end());
    };
    if (matched != was.files.size() - left || matched != now.files.size() || (ordered && !inOrder())) {
        QStringList named;
        for (const QString &path : NamedBy(r, FolderPathOf(s.record)))
            named << QDir::toNativeSeparators(path);
        named.removeDuplicates();
        why = UnsettledRecordText(s.named, record,
                                  QStringLiteral("记下的是另一组文件（%1）").arg(named.join(QStringLiteral("、"))));
        return Recorded::Unknown;
    }
    // Each recorded folder as it stands now: the same as then, or all copies.
    for (size_t i = 0; i < was.folders.size(); ++i) {
        const LocatedFolder &then = was.folders[i];
        if (gone[i])
            continue;
        const auto it = std::find_if(now.folders.begin(), now.folders.end(),
                                     [&](const LocatedFolder &f) { return sameFolder(f, then); });
        const QString folder = QDir::cleanPath(FolderPathOf(s.record) + QLatin1Char('/') + QFile::decodeName(then.path));
        if (it == now.folders.end() || !it->id.known()) {
            why = UnsettledRecordText(s.named, record,
                                      QStringLiteral("所记的文件夹 %1 已不在").arg(QDir::toNativeSeparators(folder)));
            return Recorded::Unknown;
        }
        if (r.earlier() ? was.folders.size() > 1 : (it->id == then.id) != same) {
            why = UnsettledRecordText(
                s.named, record,
                r.earlier() ? QStringLiteral("由较早的版本写成，不能确认其中的文件夹 %1 仍是保存时的那一个")
                                  .arg(QDir::toNativeSeparators(folder))
                            : QStringLiteral("所记的文件夹 %1 已不是保存时的那一个（可能被替换，或只复制了其中一部分）")
                                  .arg(QDir::toNativeSeparators(folder)));
            return Recorded::Unknown;
        }
    }
    std::vector<SaveItem> items;
    for (size_t i = 0; i < order.size(); ++i) {
        if (gone[was.files[i].folder])
            continue;
        items.push_back(s.items[order[i]]);
        items.back().existed = was.files[i].existed;
        items.back().written = was.files[i].written;
        items.back().before = was.files[i].before;
    }
    s.items = std::move(items);
    s.copied = r.earlier() || !same;
    s.identified = r.identified;
    PlaceLeftovers(s, !r.awayNamed);
    return Recorded::Committed;
}

namespace {

// Whether a file the save made anew is still the one it wrote, where its
// record tells which that is: a file saved at its name since (by a save
// that found nothing of this one at its names) is not taken away with it.
bool StillWritten(const SaveSet &s, const SaveItem &item)
{
    FileId now;
    return !s.identified || s.copied || !item.written.known() || !IdOf(item.target, now) || now == item.written;
}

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
    if (live && !s.go(SetStep::RollBackMarked))
        return false;
    const size_t count = FileCount(s);
    const SaveResult back = ForEach(count, s.bulk, [&s, count](size_t n) {
        const SaveItem &item = FileAt(s, count - 1 - n); // the last renamed first
        if (item.existed && !item.backup.empty()) {
            // A file never replaced shares its inode with its second name: the
            // rename then does nothing, and the second name goes.
            if ((Exists(item.backup) && !Rename(item.backup, item.target)) || !Remove(item.backup))
                return Failed(QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                                  .arg(QDir::toNativeSeparators(item.named),
                                       QDir::toNativeSeparators(item.backup.path)));
        } else if (!item.existed && !item.temp.empty() && !Exists(item.temp) && StillWritten(s, item) &&
                   !Remove(item.target)) {
            return Failed(QStringLiteral("；新写入的 %1 未能删除").arg(QDir::toNativeSeparators(item.named)));
        }
        return Succeeded();
    });
    if (!back) {
        error = back.error;
        return false;
    }
    ForEach(s.items.size(), s.bulk, [&s](size_t k) {
        Remove(s.items[k].temp);
        return Succeeded();
    });
    s.syncFolders();
    // The record before the pointers: while it stands, each other folder
    // leads its readers to it.
    Remove(s.record);
    SyncFolderOf(s.record);
    RemovePointers(s, false);
    Remove(s.mark);
    if (!s.plan.empty()) {
        Remove(s.plan);
        SyncFolderOf(s.plan);
    }
    return true;
}

// The folders a save found its temporaries in, by identity.
using CheckedFolders = std::vector<std::pair<Place, FileId>>;

CheckedFolders FoldersOf(const SaveSet &s)
{
    CheckedFolders folders;
    QStringList paths;
    for (const SaveItem &item : s.items)
        if (const QString path = FolderPathOf(item.target); !paths.contains(path)) {
            paths << path;
            folders.emplace_back(item.target, FolderIdOf(item.target));
        }
    return folders;
}

// What a save says whose folder, checked, is no longer the one at its path;
// empty while every folder is.
QString MovedFolderText(const QString &named, const CheckedFolders &checked)
{
    for (const auto &[place, id] : checked)
        if (!(FolderIdOf(place) == id))
            return QStringLiteral("保存 %1 时，文件夹 %2 被移走或换成了另一个文件夹：这次保存已在原来的文件夹中提交，"
                                  "会在那个文件夹（它现在所在的地方）下次打开时完成；现在的 %2 中未做任何处理")
                .arg(QDir::toNativeSeparators(named), QDir::toNativeSeparators(FolderPathOf(place)));
    return QString();
}

// Renames what is still waiting after the commit, then removes the files the
// save removes; on a failed rename the old files are put back instead. Each
// rename is done at most once: a temporary that is gone has been renamed
// already.
//
// live: the save itself, which holds the locks from its first temporary on, so
// a temporary gone means someone removed it (not that it was renamed): the
// save then puts the old files back and fails. A recovery (not live) counts a
// missing temporary as renamed already (Settle has told a vanished one), and
// one this user may not do (the saver's files in a sticky folder) leaves the
// save as it is, for the saver or a user who may: the new files won, and are
// never rolled back for that.
//
// checked (live only): the folders the save found its temporaries in, by
// identity. One that is no longer the folder at its path (renamed away, and
// another made at its name) took the committed save with it: nothing is
// undone by name in the folder that stands there now, and the save says
// where its files went.
SaveResult Finish(const SaveSet &s, bool live = false, const CheckedFolders *checked = nullptr)
{
    std::atomic<bool> refused{false};
    auto rename = [&](size_t k) {
        const SaveItem &item = s.items[k];
        QString reason;
        int error = 0;
        if (s.bulk) {
            if (Rename(item.temp, item.target, &reason, &error) || (error == ENOENT && !live))
                return Succeeded();
            if (error == ENOENT)
                reason = TemporaryGoneText();
        } else {
            const bool there = Exists(item.temp);
            if (!there && !live)
                return Succeeded();
            const bool allowed = there && (!s.mayRename || s.mayRename(k, item.target.path));
            if (!there)
                reason = TemporaryGoneText();
            else if (!allowed)
                reason = QStringLiteral("不允许重命名");
            if (allowed && Rename(item.temp, item.target, &reason, &error))
                return Succeeded();
        }
        if (!live && (error == EACCES || error == EPERM))
            refused = true;
        return Failed(WriteFailure(item.named, reason));
    };
    SaveResult renamed = Succeeded();
    if (s.sequential || !s.bulk) {
        for (size_t k = 0; k < s.items.size(); ++k) {
            if (!s.bulk && !live && !Exists(s.items[k].temp))
                continue; // renamed before a kill
            if (renamed = rename(k); !renamed)
                break;
            if (!s.go(SetStep::Renamed, k))
                return Failed();
        }
    } else {
        renamed = ForEach(s.items.size(), true, rename);
    }
    if (!renamed) {
        if (refused)
            return Failed(renamed.error + QStringLiteral("；未做其他处理，请由保存它的用户打开一次以完成保存"));
        if (const QString moved = checked ? MovedFolderText(s.named, *checked) : QString(); !moved.isEmpty())
            return Failed(moved);
        QString more;
        if (!RollBack(s, more, live))
            renamed.error += more;
        return renamed;
    }
    for (const SaveItem &item : s.removals)
        if (!Remove(item.target))
            return Failed(QStringLiteral("无法删除文件 %1：%2%3")
                              .arg(QDir::toNativeSeparators(item.named), ErrnoText(errno),
                                   live ? QStringLiteral("；下次打开时将继续完成保存") : QString()));
    if (live && !s.go(SetStep::Removed))
        return Failed();
    // Renames the disk may not hold. The new files won at the record and are
    // all in place (a pair's data file cannot be put back); the record and
    // the second names stay, so that the next open syncs and finishes again.
    // The save says so; what it wrote is its own, not another program's.
    if (QString why; !s.syncFolders(&why)) {
        if (live) {
            QStringList named;
            for (const SaveItem &item : s.items)
                named << item.named;
            for (const SaveItem &item : s.removals)
                named << item.named;
            NoteWritten(s.files());
            AnnounceFilesWritten(named);
        }
        return Failed(WriteFailure(s.items.front().named, why) + QStringLiteral("；下次打开时将继续完成保存"));
    }
    // The record goes before the pointers and the second names: once it is
    // gone nothing of the save is used again, and while it stands each other
    // folder still leads its readers to it and every old file keeps a name.
    // Only what a kill would leave is left unsynced from here, which a next
    // open finishes the same.
    Remove(s.record);
    SyncFolderOf(s.record);
    if (live && !s.bulk && !s.go(SetStep::RecordRemoved))
        return Failed();
    RemovePointers(s, false);
    if (live && !s.bulk && !s.go(SetStep::PointersRemoved))
        return Failed();
    RemoveMade(s, false, {}, nullptr);
    if (!s.plan.empty()) {
        Remove(s.plan);
        SyncFolderOf(s.plan);
    }
    return Succeeded();
}

} // namespace

bool KeepBackup(const SaveSet &s, SaveItem &item, QString &reason)
{
    const Place &old = item.target, &backup = item.backup;
    int e = ::linkat(old.dir, old.name.constData(), backup.dir, backup.name.constData(), 0) == 0 ? 0 : errno;
    if (e == EEXIST && Remove(backup)) // left by an earlier save
        e = ::linkat(old.dir, old.name.constData(), backup.dir, backup.name.constData(), 0) == 0 ? 0 : errno;
    if (s.bulk)
        item.existed = e != ENOENT;
    if (e == 0 || (s.bulk && e == ENOENT))
        return true;
    QByteArray bytes;
    if (ReadRecordFile(old, std::numeric_limits<qsizetype>::max(), bytes, reason) != RecordRead::Read) {
        if (reason.isEmpty())
            reason = ErrnoText(ENOENT);
        return false;
    }
    return s.bulk ? WriteUnsynced(backup, bytes, ModeFor(old), reason)
                  : WriteSynced(backup, bytes, ModeFor(old), reason);
}

namespace {

bool SyncFileSystemOf(const Place &file, QString &reason)
{
    const int fd = file.dir != AT_FDCWD ? ::dup(file.dir)
                                        : ::open(Native(FolderPathOf(file)).constData(),
                                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        reason = ErrnoText(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// What stands now of a committed save's files, without a roll-back under
// way: Whole when every target is its temporary or was renamed from it;
// Vanished when a temporary went before its rename (another program removed
// it, or in a copy of the folder the files can no longer tell), so that only
// the old files can be had; Lost (why) when even they cannot.
enum class Standing { Whole, Vanished, Lost };

// Whether a target whose temporary is gone was renamed over, where the
// record tells which file stood there before and which its temporary was:
// not while it is still the file that stood there. That is told only while
// the old file cannot be gone: while its second name, which keeps it, is
// still there (a file of the same number made since, once the old one went,
// is another). A folder set's record tells which file each temporary is: a
// target that is not it (in a copy every file is another) counts as not
// renamed, each of its old files having a second name; but a file the save
// made anew that stands at its name came there by its rename, or was saved
// there since, by a save that found nothing of this one at its names.
// Elsewhere, and where the record does not tell, a missing temporary counts
// as renamed.
bool NeverRenamed(const SaveSet &s, const SaveItem &item, const FileId &now)
{
    if (!s.identified)
        return false;
    if (s.bulk)
        return s.copied || (item.existed && !(now == item.written));
    return !s.copied && item.before.known() && now == item.before && !(now == item.written) &&
           (item.backup.empty() || Exists(item.backup));
}

Standing StandingOf(const SaveSet &s, QString &why)
{
    bool vanished = false;
    for (const SaveItem &item : s.items) {
        if (Exists(item.temp))
            continue;
        FileId now;
        if (!IdOf(item.target, now)) {
            if (item.existed) {
                why = QStringLiteral("所记的文件 %1 已不在").arg(QDir::toNativeSeparators(item.target.path));
                return Standing::Lost;
            }
            vanished = true; // a new file whose temporary went
        } else if (NeverRenamed(s, item, now)) {
            vanished = true;
        }
    }
    if (!vanished)
        return Standing::Whole;
    // The old files come back from their second names: each file replaced
    // (its temporary gone, and not still the old file where that is told)
    // must still have one.
    const auto renamed = [&s](const SaveItem &item) {
        FileId now;
        return !Exists(item.temp) && (s.bulk || !IdOf(item.target, now) || !NeverRenamed(s, item, now));
    };
    for (size_t k = 0; k < FileCount(s); ++k) {
        const SaveItem &item = FileAt(s, k);
        const bool replaced = item.temp.empty() ? !Exists(item.target) : renamed(item);
        if (item.existed && replaced && (item.backup.empty() || !Exists(item.backup))) {
            why = QStringLiteral("所记的 %1 的临时文件已不在，原来的内容也已不在")
                      .arg(QDir::toNativeSeparators(item.named));
            return Standing::Lost;
        }
    }
    return Standing::Vanished;
}

// What the writers before this one named the temporary and the second name
// of a file away from its set's record: as in the record's folder. An
// uncommitted save of the set by such a writer left them there; where no
// other save's record names the file (kept), the set's own settling, which
// found no record of its own, removes them with what it left itself, or
// says which it could not remove and who must.
bool RemoveEarlierNamed(const SaveSet &s, const QStringList &kept, QString &why)
{
    if (s.bulk)
        return true;
    const QString recordFolder = FolderPathOf(s.record);
    std::vector<Place> removed;
    for (const SaveItem &item : s.items) {
        if (FolderPathOf(item.target) == recordFolder || kept.contains(item.target.path))
            continue;
        for (const Place &earlier : {Beside(item.target, PairTemporaryName),
                                     item.backup.empty() ? Place() : Beside(item.target, PairBackupName)}) {
            if (earlier.empty() || earlier.path == item.temp.path || earlier.path == item.backup.path ||
                !Exists(earlier))
                continue;
            if (!Remove(earlier)) {
                why = NotRemovedText(earlier, errno);
                return false;
            }
            removed.push_back(earlier);
        }
    }
    if (!removed.empty())
        SyncFoldersOf(removed);
    return true;
}

} // namespace

SaveResult Settle(SaveSet &s, CommittedFn committed, QStringList *kept, OtherRecord *keeper)
{
    // Under the set's locks its lock files are there (the caller's own):
    // only what a save made tells of one interrupted.
    if (!s.leftAny())
        return Succeeded();
    if (s.locate && !Exists(s.record))
        s.locate(s);
    // Files another save's record keeps: a save leaves them and says so
    // (KeptForAnotherText); a reader, where that record or what that save
    // left keeps them all, touches nothing and says so. A record that
    // cannot be read may name them too: readers and saves then fail naming
    // it.
    QStringList others;
    OtherRecord other;
    QString why;
    const auto keptByOthers = [&]() -> std::optional<SaveResult> {
        others.clear();
        other = OtherRecord{};
        why.clear();
        if (s.othersRecorded && !s.othersRecorded(s, others, other, why))
            return Failed(why);
        if (!other.record.isEmpty() && !other.pair) {
            if (!kept)
                return Failed(KeptText(s.named, other));
            *kept = s.targets();
            if (keeper)
                *keeper = other;
            return Succeeded();
        }
        return std::nullopt;
    };
    // Another kind of save's temporary at one of the names: its own set
    // settles it; nothing of ours is settled past it.
    if (s.foreignAny())
        if (std::optional<SaveResult> done = keptByOthers())
            return *done;
    if (!s.madeAny()) {
        if (!RemoveEarlierNamed(s, others, why))
            return Failed(CannotClearText(s.named) + QStringLiteral("（%1）").arg(why));
        return Succeeded();
    }
    // A record this user cannot read may be of a save that committed: then
    // nothing is touched, not even what a save of another kind left beside.
    // A mark is an empty file whose being there is all it says; anything
    // else at its name tells nothing.
    if (StatRecordFile(s.mark, why) == RecordRead::Unreadable)
        return Failed(UnreadableRecordText(s.named, s.mark.path, why));
    const bool recorded = Exists(s.record) || (!s.plan.empty() && Exists(s.plan));
    const Recorded says = recorded ? committed(s, why) : Recorded::NotCommitted;
    if (says == Recorded::Unknown)
        return Failed(why);
    if (says == Recorded::NotCommitted) {
        if (SaveResult may = MayUseLeft(s, SettleUse::Discard); !may)
            return may;
        if (std::optional<SaveResult> done = keptByOthers())
            return *done;
        if (kept) {
            *kept = others;
            if (keeper)
                *keeper = other;
        }
        if (!s.discard(others, &why) || !RemoveEarlierNamed(s, others, why))
            return Failed(CannotClearText(s.named) + QStringLiteral("（%1）").arg(why));
        return Succeeded();
    }
    if (!Exists(s.mark)) {
        switch (StandingOf(s, why)) {
        case Standing::Whole:
            if (SaveResult may = MayUseLeft(s, SettleUse::Finish); !may)
                return may;
            return Finish(s);
        case Standing::Lost:
            return Failed(UnsettledRecordText(s.named, s.record.path, why));
        case Standing::Vanished:
            break; // only the old files can be had
        }
    }
    if (SaveResult may = MayUseLeft(s, SettleUse::RollBack); !may)
        return may;
    QString more;
    if (!RollBack(s, more))
        return Failed(QStringLiteral("无法复原上次中断的保存：%1%2").arg(QDir::toNativeSeparators(s.named), more));
    return Succeeded();
}

SaveResult KeepBackups(SaveSet &s)
{
    const SaveResult kept = ForEach(s.bulk ? FileCount(s) : s.items.size(), s.bulk, [&](size_t k) {
        SaveItem &item = FileAt(s, k);
        QString reason;
        if ((s.bulk || item.existed) && !item.backup.empty() && !KeepBackup(s, item, reason))
            return Failed(WriteFailure(item.named, QStringLiteral("无法保留原文件的备份：") + reason));
        return Succeeded();
    });
    if (!kept) {
        s.discard();
        return kept;
    }
    if (!s.go(SetStep::BackupsKept))
        return Failed();
    return Succeeded();
}

SaveResult Commit(const SaveSet &s, const QByteArray &record)
{
    for (const SaveItem &item : s.items)
        if (!Exists(item.temp)) {
            s.discard();
            return Failed(WriteFailure(item.named, TemporaryGoneText()));
        }
    const CheckedFolders checked = FoldersOf(s);
    std::vector<std::pair<QString, QString>> renames;
    renames.reserve(s.items.size());
    for (const SaveItem &item : s.items)
        if (!item.temp.empty())
            renames.emplace_back(item.target.path, item.temp.path);
    NoteLeaving(renames);
    // The temporaries, second names and pointers are on the disk before the
    // record, and the record before the first rename.
    QString reason;
    if (!WritePointers(s, reason)) {
        s.discard();
        return Failed(WriteFailure(s.items.front().named, reason));
    }
    if (s.bulk) {
        if (!SyncFileSystemOf(s.record, reason)) {
            s.discard();
            return Failed(QStringLiteral("无法将文件夹 %1 写入磁盘：%2")
                              .arg(QDir::toNativeSeparators(FolderPathOf(s.record)), reason));
        }
    } else if (!SyncFoldersOf(s.places(), &reason)) {
        s.discard();
        return Failed(WriteFailure(s.items.front().named, reason));
    }
    if (!WriteSynced(s.record, record, BesideSetMode, reason) || !SyncFolderOf(s.record, &reason)) {
        s.discard();
        return Failed(WriteFailure(s.record.path, reason));
    }
    if (!s.go(SetStep::Committed))
        return Failed();
    return Finish(s, true, &checked);
}

SaveResult RecoverSet(SaveSet &s, CommittedFn committed, SafeReadLock *hold)
{
    if (QString error; UnusableName(s.targets() << s.named, error))
        return Failed(error);
    if (!hold && !s.anyLeft())
        return Succeeded();
    LockSet locks;
    if (QString error; !locks.take(s.lockPlaces(), LockUse::Read, error, s.named))
        return Failed(error);
    const SaveResult result =
        locks.settle([&s] { return s.madeAny(); }, [&] { return Settle(s, committed); });
    if (result && hold)
        SafeLockAccess::give(*hold, locks);
    return result;
}

} // namespace safewrite
