// Many files of one folder as one set (the frames and indexes of an unpacked
// IMZ container), carried by the engine of every set (safewritecommit.cpp) in
// its bulk form: the old set or the new one, whatever moment a kill, a power
// loss or a temporary removed by another program comes, once the next
// RecoverFolderSet of the owner has settled it. The plan (the owner's folder,
// the targets and the files to remove, by their names in that folder) is
// synced before anything else is written, so that the recovery learns every
// file from it; the temporaries, and a second name for every old file, are
// written on all cores without a sync each; the file system is synced once,
// then the commit record: from there the new set wins. The record tells which
// file each temporary is, so that a settling after a kill knows a temporary
// renamed (its target is that file now) from one that vanished. A vanished
// temporary, in the running save or found after a kill, puts the whole old
// set back from the second names: a set of neither version is never left to
// be read. A folder moved or copied with what a kill left settles where it
// stands (in a copy the temporaries' identities are others: a set begun to
// be renamed comes back old).
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>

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
// The plan: what identifies the owner's folder, then the owner, the targets
// to write and the files to remove, each by its name in that folder. The
// record holds the plan's digest: it counts only beside the plan it was
// written for.

QByteArrayView FolderPlanMagic()
{
    return "TARNIX-FOLDERSET-2\n";
}
// The earlier form: the owner, the targets and the files to remove, by their
// absolute names.
QByteArrayView EarlierFolderPlanMagic()
{
    return "TARNIX-FOLDERSET-1\n";
}
constexpr qsizetype FolderPlanLimit = qsizetype(64) << 20;

struct FolderPlan {
    FileId folder; // unknown in a plan of the earlier form
    QByteArray owner;
    std::vector<QByteArray> write, remove;
};

QByteArray EncodeFolderPlan(const FolderPlan &plan)
{
    QByteArray out = FolderPlanMagic().toByteArray();
    AppendId(out, plan.folder);
    AppendName(out, plan.owner);
    for (const std::vector<QByteArray> *list : {&plan.write, &plan.remove}) {
        AppendU32(out, uint32_t(list->size()));
        for (const QByteArray &name : *list)
            AppendName(out, name);
    }
    return Sealed(std::move(out));
}

// A plan of either form, its files by their names in the folder the plan
// was made in. earlierOwner: for a plan of the earlier form, the owner's
// absolute name it gave.
bool DecodeFolderPlan(QByteArrayView bytes, FolderPlan &plan, QByteArray &earlierOwner)
{
    RecordReader in;
    plan = FolderPlan{};
    earlierOwner.clear();
    QByteArray folder; // of the earlier form: every name starts with it
    if (bytes.size() > FolderPlanLimit)
        return false;
    if (in.open(bytes, FolderPlanMagic())) {
        if (!in.id(plan.folder) || !in.name(plan.owner) || !IsPlainName(plan.owner))
            return false;
    } else if (in.open(bytes, EarlierFolderPlanMagic())) {
        if (!in.name(earlierOwner) || !earlierOwner.startsWith('/'))
            return false;
        folder = earlierOwner.first(earlierOwner.lastIndexOf('/') + 1);
        plan.owner = earlierOwner.sliced(folder.size());
    } else {
        return false;
    }
    for (std::vector<QByteArray> *list : {&plan.write, &plan.remove}) {
        uint32_t count = 0;
        if (!in.u32(count) || count > uint64_t(in.left() / 4))
            return false;
        list->assign(count, QByteArray());
        for (QByteArray &name : *list) {
            if (!in.name(name) || !name.startsWith(folder))
                return false;
            name = name.sliced(folder.size());
            if (!IsPlainName(name))
                return false;
        }
    }
    return in.left() == 0;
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

QByteArray FolderRecordHead(QByteArrayView magic, const QByteArray &planBytes)
{
    QByteArray out = magic.toByteArray();
    const uint64_t digest = Fnv1a(planBytes);
    AppendU32(out, uint32_t(digest));
    AppendU32(out, uint32_t(digest >> 32));
    AppendU32(out, uint32_t(planBytes.size()));
    return out;
}

size_t FileCount(const SaveSet &s)
{
    return s.items.size() + s.removals.size();
}

SaveItem &FileAt(SaveSet &s, size_t k)
{
    return k < s.items.size() ? s.items[k] : s.removals[k - s.items.size()];
}

QByteArray EncodeFolderRecord(const QByteArray &planBytes, SaveSet &s)
{
    QByteArray out = FolderRecordHead(FolderRecordMagic(), planBytes);
    AppendU32(out, uint32_t(s.items.size()));
    AppendU32(out, uint32_t(FileCount(s)));
    for (size_t k = 0; k < FileCount(s); ++k) {
        out.append(char(FileAt(s, k).existed ? 1 : 0));
        if (k < s.items.size())
            AppendId(out, s.items[k].written);
    }
    return Sealed(std::move(out));
}

// The record beside the plan: Committed when it was written whole for this
// plan, each file then as it says.
Recorded ReadFolderRecord(SaveSet &s, const QByteArray &planBytes, QString &why)
{
    const size_t targets = s.items.size(), files = FileCount(s);
    const QByteArray head = FolderRecordHead(FolderRecordMagic(), planBytes);
    QByteArray bytes;
    if (Recorded recorded;
        !RecordToDecode(s, s.record, head.size() + 8 + qsizetype(files + 16 * targets) + 8, bytes, why, recorded))
        return recorded;
    if (bytes == Sealed(FolderRecordHead(EarlierFolderRecordMagic(), planBytes))) {
        s.identified = false; // and every file as if it was there before
        return Recorded::Committed;
    }
    RecordReader in;
    uint32_t digest[2], size = 0, t = 0, n = 0; // the digest and the size are checked with the head
    if (!bytes.startsWith(head) || !in.open(bytes, FolderRecordMagic()) || !in.u32(digest[0]) ||
        !in.u32(digest[1]) || !in.u32(size) || !in.u32(t) || !in.u32(n) || t != targets || n != files)
        return Recorded::NotCommitted;
    std::vector<bool> existed(files, false);
    std::vector<FileId> written(targets);
    for (size_t k = 0; k < files; ++k) {
        bool e = false;
        if (!in.flag(e) || (k < targets && !in.id(written[k])))
            return Recorded::NotCommitted;
        existed[k] = e;
    }
    if (in.left() != 0)
        return Recorded::NotCommitted;
    for (size_t k = 0; k < files; ++k) {
        FileAt(s, k).existed = existed[k];
        if (k < targets)
            s.items[k].written = written[k];
    }
    return Recorded::Committed;
}

// ---- The set ----

// A file of the set: its temporary (none for a file removed) and second name beside it.
SaveItem FolderItem(const QString &named, const Place &file, bool written)
{
    return SaveItem{named, file, written ? Beside(file, SafeFolderTemporaryName) : Place(),
                    Beside(file, SafeFolderBackupName)};
}

// The set of an owner, in the bulk form of the engine: its plan, record and
// mark beside the owner, whose lock guards the whole set, its test hook. Its
// files come from the caller (a save) or from its plan (a recovery).
SaveSet FolderSetOf(const QString &named, const Place &owner)
{
    SaveSet s;
    s.named = named;
    s.plan = Beside(owner, FolderSetPlanName);
    s.record = Beside(owner, FolderSetRecordName);
    s.mark = Beside(owner, FolderSetRollbackMarkName);
    s.lockOn = {owner};
    s.bulk = true;
    s.sequential = SafeFolderHook != nullptr; // the hook hears of each rename in turn
    s.identified = true;
    s.step = [](SetStep step, size_t index) {
        if (!SafeFolderHook)
            return true;
        switch (step) {
        case SetStep::PlanWritten:
            return SafeFolderHook(SafeFolderStep::PlanWritten, index);
        case SetStep::TemporariesWritten:
            return SafeFolderHook(SafeFolderStep::TemporariesWritten, index);
        case SetStep::Committed:
            return SafeFolderHook(SafeFolderStep::Committed, index);
        case SetStep::Renamed:
            return SafeFolderHook(SafeFolderStep::Renamed, index);
        case SetStep::Removed:
            return SafeFolderHook(SafeFolderStep::Removed, index);
        case SetStep::RollBackMarked:
            return SafeFolderHook(SafeFolderStep::RollBackMarked, index);
        case SetStep::BackupsKept:
        case SetStep::RecordRemoved:
        case SetStep::PointersRemoved:
            break;
        }
        return true;
    };
    return s;
}

// The files the plan left beside the owner names, when it is whole and of
// this owner; then the record beside it says whether the save committed.
// Unknown (why, the reader's message) when the plan or the record cannot be
// read. A plan found where it was not made (the folder moved or copied with
// what a kill left) is the set's all the same: its names are in its folder.
Recorded FolderCommitted(SaveSet &s, QString &why)
{
    QByteArray planBytes;
    QString reason;
    switch (ReadRecordFile(s.plan, FolderPlanLimit, planBytes, reason)) {
    case RecordRead::Unreadable:
        why = UnreadableRecordText(s.named, s.plan.path, reason);
        return Recorded::Unknown;
    case RecordRead::Absent:
        return Recorded::NotCommitted; // nothing but the record or the mark is there
    case RecordRead::Read:
        break;
    }
    FolderPlan plan;
    QByteArray earlierOwner;
    const Place &owner = s.lockOn.front();
    if (!DecodeFolderPlan(planBytes, plan, earlierOwner) || plan.owner != FileNameOf(owner))
        return Recorded::NotCommitted;
    for (const QByteArray &name : plan.write) {
        const Place file = SiblingOf(owner, name);
        s.items.push_back(FolderItem(file.path, file, true));
    }
    for (const QByteArray &name : plan.remove) {
        const Place file = SiblingOf(owner, name);
        s.removals.push_back(FolderItem(file.path, file, false));
    }
    s.copied = earlierOwner.isEmpty() ? !(plan.folder == FolderIdOf(owner)) : earlierOwner != owner.name;
    return ReadFolderRecord(s, planBytes, why);
}

// The owner by its name in the folder that was named (found where the
// folder's own links lead), never through a link at the owner's name: the
// set, its lock, plan and record stay in that folder, and a link at the
// owner's name is replaced by the save like a link at any of the set's names.
Place OwnerOf(const QString &ownerPath)
{
    const QFileInfo info(ownerPath);
    const QString named = info.absolutePath(), found = QFileInfo(named).canonicalFilePath();
    return Place((found.isEmpty() ? named : found) + QLatin1Char('/') + info.fileName());
}

SaveResult RecoverFolder(const QString &ownerPath, SafeReadLock *hold)
{
    if (ownerPath.isEmpty())
        return Succeeded();
    if (QString error; UnusableName({ownerPath}, error))
        return Failed(error);
    SaveSet s = FolderSetOf(ownerPath, OwnerOf(ownerPath));
    const SaveResult result = RecoverSet(s, FolderCommitted, hold);
    if (result && hold)
        NoteReadStamps({ownerPath}, *hold);
    return result;
}

// ---- One save of a set ----

class FolderSetSave {
  public:
    explicit FolderSetSave(const QString &ownerPath)
        : ownerPath_(ownerPath), owner_(OwnerOf(ownerPath).path), folder_(QFileInfo(owner_).absolutePath()),
          namedFolder_(QFileInfo(ownerPath).absolutePath()), set_(FolderSetOf(ownerPath, Place(owner_)))
    {
        plan_.owner = FileNameOf(Place(owner_));
    }

    SaveSet &set() { return set_; }

    // Every file by its name in the owner's folder, none twice, every name
    // the save makes within the system's limits.
    SaveResult plan(const std::vector<SafeFileBytes> &files, const std::vector<QString> &remove)
    {
        QString target;
        for (const SafeFileBytes &f : files) {
            if (SaveResult inside = inFolder(f.path, target); !inside)
                return inside;
            set_.items.push_back(FolderItem(f.path, Place(target), true));
            plan_.write.push_back(FileNameOf(set_.items.back().target));
        }
        std::vector<QByteArray> sorted = plan_.write;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return Failed(WriteFailure(ownerPath_, QStringLiteral("同一个文件出现了两次")));
        for (const QString &r : remove) {
            if (SaveResult inside = inFolder(r, target); !inside)
                return inside;
            const QByteArray name = FileNameOf(Place(target));
            if (std::binary_search(sorted.begin(), sorted.end(), name))
                continue;
            set_.removals.push_back(FolderItem(target, Place(target), false));
            plan_.remove.push_back(name);
        }
        return namesFit();
    }

    // The plan, synced before anything else is written.
    SaveResult writePlan()
    {
        plan_.folder = FolderIdOf(set_.plan);
        planBytes_ = EncodeFolderPlan(plan_);
        if (planBytes_.size() > FolderPlanLimit)
            return Failed(WriteFailure(ownerPath_, QStringLiteral("一次保存的文件太多")));
        QString reason;
        if (!WriteSynced(set_.plan, planBytes_, BesideSetMode, reason) || !SyncFolderOf(set_.plan, &reason)) {
            Remove(set_.plan);
            return Failed(WriteFailure(set_.plan.path, reason));
        }
        return Succeeded();
    }

    // Every temporary (each learning which file it is) and every old file's
    // second name, one file after the other on all cores.
    SaveResult writeTemporaries(const std::vector<SafeFileBytes> &files,
                                const std::function<void(size_t)> &progress)
    {
        const size_t targets = set_.items.size();
        const SaveResult written = ForEach(targets + set_.removals.size(), true, [&](size_t k) {
            SaveItem &item = k < targets ? set_.items[k] : set_.removals[k - targets];
            QString why;
            if (k < targets) {
                // Only a file is replaced, or a link at the name (an entry like
                // one) that leads to none of what no save replaces.
                if (const mode_t special = SpecialFileAt(item.target); special != 0)
                    return Failed(WriteFailure(files[k].path, NotAFileText(special) + QStringLiteral("，未保存")));
                if (!WriteUnsynced(item.temp, files[k].bytes, ModeFor(item.target), why, &item.written))
                    return Failed(WriteFailure(files[k].path, why));
                if (progress)
                    progress(k);
            }
            if (!KeepBackup(set_, item, why))
                return Failed(WriteFailure(item.named, QStringLiteral("无法保留原文件的备份：") + why));
            return Succeeded();
        });
        if (!written)
            set_.discard();
        return written;
    }

    QByteArray record() { return EncodeFolderRecord(planBytes_, set_); }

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

    // A name the save would make that the system cannot hold is said at once,
    // before anything is written: the owner's lock, plan, record and mark,
    // and each file's temporary and second name.
    SaveResult namesFit() const
    {
        auto tooLong = [](const Place &made) {
            return FileNameOf(made).size() > NAME_MAX || made.name.size() >= PATH_MAX;
        };
        std::vector<std::pair<QString, Place>> made;
        for (const Place *beside : {&set_.plan, &set_.record, &set_.mark})
            made.emplace_back(ownerPath_, *beside);
        made.emplace_back(ownerPath_, Place(SafeLockName(owner_)));
        for (const std::vector<SaveItem> *list : {&set_.items, &set_.removals})
            for (const SaveItem &item : *list)
                made.emplace_back(item.named, item.backup); // as long as the temporary's
        for (const auto &[named, place] : made)
            if (tooLong(place))
                return Failed(WriteFailure(named, QStringLiteral("%1（保存要在它旁边建立的 %2）")
                                                      .arg(ErrnoText(ENAMETOOLONG),
                                                           QDir::toNativeSeparators(place.path))));
        return Succeeded();
    }

    QString ownerPath_, owner_;
    QString folder_, namedFolder_;
    SaveSet set_;
    FolderPlan plan_;
    QByteArray planBytes_;
};

} // namespace

namespace safewrite {

RecordRead FolderPlanNames(const Place &plan, std::vector<QByteArray> &names, QString &why)
{
    names.clear();
    QByteArray bytes;
    const RecordRead read = ReadRecordFile(plan, FolderPlanLimit, bytes, why);
    FolderPlan decoded;
    QByteArray earlierOwner;
    if (read == RecordRead::Read && DecodeFolderPlan(bytes, decoded, earlierOwner)) {
        names = decoded.write;
        names.insert(names.end(), decoded.remove.begin(), decoded.remove.end());
    }
    return read;
}

} // namespace safewrite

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
    SaveSet &s = save.set();
    LockSet locks;
    if (QString reason; !locks.take(s.lockPlaces(), LockUse::Save, reason, ownerPath))
        return Failed(WriteFailure(ownerPath, reason));
    SaveSet earlier = FolderSetOf(ownerPath, s.lockOn.front()); // its files are its plan's
    if (SaveResult settled = locks.settle([&earlier] { return earlier.madeAny(); },
                                          [&earlier] { return Settle(earlier, FolderCommitted); });
        !settled)
        return settled;
    if (SaveResult expected = CheckExpected(s.files()); !expected)
        return expected;
    if (SaveResult may = MayReplace(s); !may)
        return may;
    if (SaveResult written = save.writePlan(); !written)
        return written;
    if (!s.go(SetStep::PlanWritten))
        return Failed();
    if (SaveResult written = save.writeTemporaries(files, progress); !written)
        return written;
    if (!s.go(SetStep::TemporariesWritten))
        return Failed();
    if (SaveResult committed = Commit(s, save.record()); !committed)
        return committed;
    NoteWritten(s.files());
    QStringList written;
    for (const SafeFileBytes &f : files)
        written << f.path;
    AnnounceFilesWritten(written);
    return Succeeded();
}
