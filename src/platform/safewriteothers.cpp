// Sets whose files lie in several folders: a set's record lies beside its
// first file, and every other folder of its files holds a pointer to it, so
// that a reader of files there finds the set they belong to. What a reader
// finds of other saves' records naming its files: where anything stands at
// the names of its files, the records lying in their folders, and those that
// pointers there lead to.
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace safewrite;

QString SetRecordPointerName(const QString &file)
{
    return file + QStringLiteral(".~commit-at");
}

QString SetAwayTemporaryName(const QString &file)
{
    return file + QStringLiteral(".~new-at");
}

QString SetAwayBackupName(const QString &file)
{
    return file + QStringLiteral(".~old-at");
}

namespace {

constexpr qsizetype PointerLimit = PairRecordLimit;

QString Clean(const QString &path)
{
    return QDir::cleanPath(path);
}

// The path of the record that a decoded pointer in the folder folder names.
QString PointedRecord(const Located &l, const QString &folder)
{
    const LocatedFile &f = l.files.front();
    return Clean(folder + QLatin1Char('/') + QFile::decodeName(l.folders[f.folder].path) + QLatin1Char('/') +
                 QFile::decodeName(f.name));
}

// The names in the folder of place (held or by path) that end with one of
// suffixes.
QList<QByteArray> NamesEndingWith(const Place &place, const std::vector<QByteArray> &suffixes)
{
    QList<QByteArray> out;
    const int fd = place.dir != AT_FDCWD
                       ? ::openat(place.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::open(Native(FolderPathOf(place)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (const dirent *e = ::readdir(listing)) {
        const QByteArray name(e->d_name);
        if (std::any_of(suffixes.begin(), suffixes.end(),
                        [&name](const QByteArray &suffix) { return name.endsWith(suffix); }))
            out << name;
    }
    ::closedir(listing);
    return out;
}

// The targets of s, by their whole paths, and by the identity of their
// folder and their name there.
struct Targets {
    QSet<QString> paths;
    std::vector<std::pair<FileId, QByteArray>> byFolder;
    std::vector<QString> pathOf;
    explicit Targets(const SaveSet &s)
    {
        for (const SaveItem &item : s.items) {
            paths.insert(item.target.path);
            byFolder.emplace_back(FolderIdOf(item.target), FileNameOf(item.target));
            pathOf.push_back(item.target.path);
        }
    }
};

// The files of s that the record at record names: by the path it gives
// them or, where the record's folder is the one it was made in, by the
// identity of the folder it recorded (a folder renamed since).
QStringList NamedOf(const RecordedSet &r, const Place &record, const Targets &targets)
{
    QStringList out;
    const QStringList paths = NamedBy(r, FolderPathOf(record));
    const bool same = !r.earlier() && r.located.folders.front().id.known() &&
                      r.located.folders.front().id == FolderIdOf(record);
    for (qsizetype k = 0; k < paths.size(); ++k) {
        if (targets.paths.contains(paths[k])) { // a record names each file once
            out << paths[k];
            continue;
        }
        if (!same || r.earlier())
            continue;
        const LocatedFile &f = r.located.files[size_t(k)];
        const FileId &folder = r.located.folders[f.folder].id;
        for (size_t t = 0; t < targets.byFolder.size(); ++t)
            if (folder.known() && targets.byFolder[t].first == folder &&
                targets.byFolder[t].second == f.name && !out.contains(targets.pathOf[t]))
                out << targets.pathOf[t];
    }
    return out;
}

// A record of either kind at place: Absent, Unreadable (why: the system's
// reason), or Read with what it names of targets (none when it does not
// decode: cut short, its save had not committed).
RecordRead NamedByRecord(const Place &place, bool pair, const Targets &targets, QStringList &named,
                         QString &why)
{
    QByteArray bytes;
    const RecordRead read = ReadRecordFile(place, pair ? PairRecordLimit : FilesRecordLimit, bytes, why);
    if (read != RecordRead::Read)
        return read;
    RecordedSet r;
    if (pair ? DecodePairRecord(bytes, r) : DecodeFilesRecord(bytes, r))
        named = NamedOf(r, place, targets);
    return read;
}

// Whether a decoded pointer in the folder of pointer leads to record: by
// the path it gives, or by the identity of the record's folder it recorded
// (that folder renamed since).
bool LeadsTo(const Located &l, const Place &pointer, const Place &record)
{
    if (PointedRecord(l, FolderPathOf(pointer)) == Clean(record.path))
        return true;
    const LocatedFile &f = l.files.front();
    const FileId &folder = l.folders[f.folder].id;
    return folder.known() && folder == FolderIdOf(record) && f.name == FileNameOf(record);
}

bool IsPairRecordName(const QByteArray &name)
{
    return name.endsWith(Native(PairCommitRecordName(QString())));
}

// Whether anything stands at one of the names another save (a pair, a file
// set in its record's folder or away from it, a folder set) gives what it
// leaves of a file: its temporary, its second name, its record, its
// pointer or its plan beside it.
bool AnythingAtNamesOf(const Place &target)
{
    for (QString (*nameOf)(const QString &) :
         {PairTemporaryName, PairBackupName, SetAwayTemporaryName, SetAwayBackupName, SafeFolderTemporaryName,
          SafeFolderBackupName, PairCommitRecordName, FilesCommitRecordName, SetRecordPointerName,
          FolderSetPlanName})
        if (Exists(Beside(target, nameOf)))
            return true;
    return false;
}

} // namespace

namespace safewrite {

std::vector<Place> PointerPlaces(const SaveSet &s)
{
    std::vector<Place> out;
    if (s.bulk)
        return out; // one folder
    QSet<QString> folders{FolderPathOf(s.record)};
    for (const SaveItem &item : s.items)
        if (const QString folder = FolderPathOf(item.target); !folders.contains(folder)) {
            folders.insert(folder);
            out.push_back(Beside(item.target, SetRecordPointerName));
        }
    return out;
}

bool WritePointers(const SaveSet &s, QString &reason)
{
    for (const Place &pointer : PointerPlaces(s))
        if (!WriteSynced(pointer, EncodeRecordPointer(pointer, s.record), BesideSetMode, reason)) {
            const QString shown = QDir::toNativeSeparators(pointer.path);
            if (!reason.startsWith(shown)) // (a file that stands there is named already)
                reason = QStringLiteral("%1：%2").arg(shown, reason);
            return false;
        }
    return true;
}

void RemovePointers(const SaveSet &s, bool besideAny)
{
    if (s.bulk)
        return;
    std::vector<Place> places;
    if (besideAny) {
        for (const SaveItem &item : s.items)
            places.push_back(Beside(item.target, SetRecordPointerName));
    } else {
        places = PointerPlaces(s);
    }
    for (const Place &pointer : places) {
        if (!Exists(pointer))
            continue;
        QByteArray bytes;
        QString why;
        Located l;
        if (ReadRecordFile(pointer, PointerLimit, bytes, why) != RecordRead::Read)
            continue;
        // One leading to another record is that set's; one leading to a
        // record of this set's, beside another of its files, that is gone
        // is this set's too.
        bool ours = !DecodeRecordPointer(bytes, l) || LeadsTo(l, pointer, s.record);
        if (!ours && besideAny)
            ours = std::any_of(s.items.begin(), s.items.end(), [&](const SaveItem &item) {
                const Place record = Beside(item.target, FilesCommitRecordName);
                return !Exists(record) && LeadsTo(l, pointer, record);
            });
        if (ours)
            Remove(pointer);
    }
}

bool RecordsNaming(const SaveSet &s, std::vector<OtherRecord> &found, QString &why, bool single)
{
    // Each file's own names first: where nothing stands at any of them, no
    // other save has anything left to settle over the file, and its folder,
    // however many files it holds, is not read.
    QSet<QString> folders;
    for (const SaveItem &item : s.items)
        if (AnythingAtNamesOf(item.target))
            folders.insert(FolderPathOf(item.target));
    if (folders.isEmpty())
        return true;
    const Targets targets(s);
    const QString own = Clean(s.record.path);
    const QByteArray recordSuffix = Native(FilesCommitRecordName(QString())),
                     pairSuffix = Native(PairCommitRecordName(QString())),
                     pointerSuffix = Native(SetRecordPointerName(QString())),
                     planSuffix = Native(FolderSetPlanName(QString()));
    // What another save leaves at a file's own names: a temporary that its
    // settling renames over the file, or a second name it puts back.
    const QByteArray awayTemp = Native(SetAwayTemporaryName(QString())),
                     awayBackup = Native(SetAwayBackupName(QString())),
                     pairTemp = Native(PairTemporaryName(QString())),
                     folderTemp = Native(SafeFolderTemporaryName(QString())),
                     folderBackup = Native(SafeFolderBackupName(QString()));
    std::vector<QByteArray> suffixes = {recordSuffix, pairSuffix, pointerSuffix, planSuffix,
                                        awayTemp,     awayBackup, folderTemp,    folderBackup};
    if (single)
        suffixes.push_back(pairTemp);
    QSet<QString> ownPointers;
    for (const Place &pointer : PointerPlaces(s))
        ownPointers.insert(pointer.path);
    // Where something stands at a file's names, the records, plans and
    // pointers of its folder that could tie it to a set; each target of the
    // folder by its name there.
    std::vector<OtherRecord> left;
    // The targets beside which their own set's pointer leads to a record
    // that is not there: that set had not committed, or is done, and what
    // it left away from its record at their names (a temporary or a second
    // name) renames nothing over them.
    QSet<QString> uncommitted;
    for (const SaveItem &item : s.items) {
        const QString folder = FolderPathOf(item.target);
        if (!folders.remove(folder))
            continue;
        QHash<QByteArray, const SaveItem *> here;
        for (const SaveItem &other : s.items)
            if (FolderPathOf(other.target) == folder)
                here.insert(FileNameOf(other.target), &other);
        for (const QByteArray &name : NamesEndingWith(item.target, suffixes)) {
            const Place at = SiblingOf(item.target, name);
            QString reason;
            QStringList named;
            if (name.endsWith(recordSuffix) || name.endsWith(pairSuffix)) {
                if (Clean(at.path) == own)
                    continue;
                const bool pair = name.endsWith(pairSuffix);
                const RecordRead read = NamedByRecord(at, pair, targets, named, reason);
                if (read == RecordRead::Unreadable) {
                    why = UnreadableRecordText(s.named, at.path, reason);
                    return false;
                }
                if (!named.isEmpty())
                    found.push_back(OtherRecord{at.path, pair, false, named, {}});
                continue;
            }
            if (name.endsWith(planSuffix)) {
                if (!s.plan.empty() && Clean(at.path) == Clean(s.plan.path))
                    continue;
                std::vector<QByteArray> names;
                if (FolderPlanNames(at, names, reason) == RecordRead::Unreadable) {
                    why = UnreadableRecordText(s.named, at.path, reason);
                    return false;
                }
                for (const QByteArray &planned : names)
                    if (const SaveItem *mine = here.value(planned))
                        named << mine->target.path;
                if (!named.isEmpty())
                    found.push_back(OtherRecord{at.path, false, false, named, {}});
                continue;
            }
            if (!name.endsWith(pointerSuffix)) {
                // Another save's temporary or second name at a target's name:
                // a set's away from its record is this set's own for a file
                // away from this set's record (its pointer tells whose).
                for (const QByteArray *suffix :
                     {&awayTemp, &awayBackup, &pairTemp, &folderTemp, &folderBackup}) {
                    if (!name.endsWith(*suffix) || (suffix == &pairTemp && !single))
                        continue;
                    const SaveItem *mine = here.value(name.chopped(suffix->size()));
                    const bool own = mine && !single &&
                                     ((suffix == &awayTemp && mine->temp.path == at.path) ||
                                      (suffix == &awayBackup && mine->backup.path == at.path));
                    if (mine && !own)
                        left.push_back(OtherRecord{at.path, false, true, {mine->target.path}, {}});
                    break;
                }
                continue;
            }
            // A pointer: the record it leads to, where both folders are
            // still the ones it was made in, or both are others (the whole
            // moved to another disk or copied).
            QByteArray bytes;
            const RecordRead read = ReadRecordFile(at, PointerLimit, bytes, reason);
            if (read == RecordRead::Unreadable) {
                why = UnreadableRecordText(s.named, at.path, reason);
                return false;
            }
            Located l;
            if (read == RecordRead::Absent)
                continue;
            if (!DecodeRecordPointer(bytes, l)) {
                // This set's own, cut short by a kill while it was written;
                // anyone else's cannot tell where its set's record is.
                if (ownPointers.contains(at.path))
                    continue;
                why = UnreadableRecordText(s.named, at.path, QStringLiteral("不是完整的指向记录的文件"));
                return false;
            }
            if (LeadsTo(l, at, s.record))
                continue;
            const QString record = PointedRecord(l, folder);
            const LocatedFolder &then = l.folders[l.files.front().folder];
            const QString recordFolder = Clean(folder + QLatin1Char('/') + QFile::decodeName(then.path));
            const FileId pointerFolder = FolderIdOf(at), there = FolderIdOf(Place(record));
            if (!there.known()) {
                why = UnsettledRecordText(s.named, at.path,
                                          QStringLiteral("所指的记录所在的文件夹 %1 已不在")
                                              .arg(QDir::toNativeSeparators(recordFolder)));
                return false;
            }
            if ((pointerFolder == l.folders.front().id) != (there == then.id)) {
                why = UnsettledRecordText(
                    s.named, at.path,
                    QStringLiteral("所指的记录所在的文件夹 %1 已不是保存时的那一个（可能被替换，或只复制了其中一部分）")
                        .arg(QDir::toNativeSeparators(recordFolder)));
                return false;
            }
            const bool pair = IsPairRecordName(Native(record));
            const SaveItem *beside = here.value(name.chopped(pointerSuffix.size()));
            switch (NamedByRecord(Place(record), pair, targets, named, reason)) {
            case RecordRead::Unreadable:
                why = UnreadableRecordText(s.named, record, reason);
                return false;
            case RecordRead::Absent:
                // Its set had not committed, or is done: what it left away
                // from its record at the name of the file the pointer lies
                // beside renames nothing over that file. Of any other file
                // nothing tells which set left what stands at its names.
                if (beside)
                    uncommitted.insert(beside->target.path);
                continue;
            case RecordRead::Read:
                break;
            }
            // Where both folders are the ones it was made in, the file the
            // pointer lies beside is that set's even when the record's names
            // no longer lead there (this folder renamed since).
            if (pointerFolder == l.folders.front().id && beside && !named.contains(beside->target.path))
                named << beside->target.path;
            if (!named.isEmpty())
                found.push_back(OtherRecord{record, pair, false, named, at.path});
        }
    }
    // What no record found accounts for keeps its file.
    const auto away = [&](const QString &leftover) {
        return leftover.endsWith(QFile::decodeName(awayTemp)) ||
               leftover.endsWith(QFile::decodeName(awayBackup));
    };
    for (const OtherRecord &other : left)
        if (!(away(other.record) && uncommitted.contains(other.named.front())) &&
            std::none_of(found.begin(), found.end(),
                         [&other](const OtherRecord &r) { return r.named.contains(other.named.front()); }))
            found.push_back(other);
    return true;
}

QString RecordShown(const OtherRecord &record)
{
    QString shown = QDir::toNativeSeparators(record.record);
    if (const QString owner = AnotherOwnerShown(Place(record.record)); !owner.isEmpty())
        shown += QStringLiteral("，它属于%1").arg(owner);
    if (const QString owner = record.pointer.isEmpty() ? QString() : AnotherOwnerShown(Place(record.pointer));
        !owner.isEmpty())
        shown += QStringLiteral("，指向它的 %1 属于%2").arg(QDir::toNativeSeparators(record.pointer), owner);
    return shown;
}

QString KeptForSetText(const QString &named, const OtherRecord &record)
{
    return QStringLiteral("%1 属于另一组文件上次中断的保存（记录 %2），须先打开那一组文件，让那次保存完成或撤销"
                          "（程序更新或剧本导入留下的，由下次启动程序时完成）；为免破坏这些文件，未做任何处理")
        .arg(QDir::toNativeSeparators(named), RecordShown(record));
}

namespace {

// What stands at one of a file's names that no record accounts for, and
// what to do about it.
QString LeftoverAdvice(const QString &leftover)
{
    return QStringLiteral("%1%2 像是另一组文件上次中断的保存留下的，却找不到它所属的那一组文件的记录：若是，"
                          "须先打开那一组文件，让那次保存完成或撤销；若不是，%3")
        .arg(QDir::toNativeSeparators(leftover), OwnedByAnotherText(Place(leftover)),
             RemovedByText(Place(leftover)));
}

} // namespace

QString LeftByAnotherText(const QString &named, const QString &leftover)
{
    return QStringLiteral("%1 无法整理：%2；为免破坏这些文件，未做任何处理")
        .arg(QDir::toNativeSeparators(named), LeftoverAdvice(leftover));
}

QString LeftBeforeSaveText(const QString &named, const QString &leftover)
{
    return QStringLiteral("无法保存 %1：%2；未做任何处理")
        .arg(QDir::toNativeSeparators(named), LeftoverAdvice(leftover));
}

QString KeptText(const QString &named, const OtherRecord &other)
{
    return other.leftover ? LeftByAnotherText(named, other.record) : KeptForSetText(named, other);
}

} // namespace safewrite
