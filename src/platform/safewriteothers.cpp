// Sets whose files lie in several folders: a set's record lies beside its
// first file, and every other folder of its files holds a pointer to it, so
// that a reader of files there finds the set they belong to. What a reader
// finds of other saves' records naming its files: the records lying in its
// folders, and those that pointers there lead to.
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>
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

// The files of s that a record names.
QStringList NamedOf(const RecordedSet &r, const QString &recordFolder, const QSet<QString> &targets)
{
    QStringList out;
    for (const QString &path : NamedBy(r, recordFolder))
        if (targets.contains(path)) // a record names each file once
            out << path;
    return out;
}

// A record of either kind at place: Absent, Unreadable (why: the system's
// reason), or Read with what it names of targets (none when it does not
// decode: cut short, its save had not committed).
RecordRead NamedByRecord(const Place &place, bool pair, const QSet<QString> &targets, QStringList &named,
                         QString &why)
{
    QByteArray bytes;
    const RecordRead read = ReadRecordFile(place, pair ? PairRecordLimit : FilesRecordLimit, bytes, why);
    if (read != RecordRead::Read)
        return read;
    RecordedSet r;
    if (pair ? DecodePairRecord(bytes, r) : DecodeFilesRecord(bytes, r))
        named = NamedOf(r, FolderPathOf(place), targets);
    return read;
}

bool IsPairRecordName(const QByteArray &name)
{
    return name.endsWith(Native(PairCommitRecordName(QString())));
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
            reason = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(pointer.path), reason);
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
        const QString recordFolder = FolderPathOf(s.record);
        for (const SaveItem &item : s.items)
            if (FolderPathOf(item.target) != recordFolder)
                places.push_back(Beside(item.target, SetRecordPointerName));
    } else {
        places = PointerPlaces(s);
    }
    const QString own = Clean(s.record.path);
    for (const Place &pointer : places) {
        if (!Exists(pointer))
            continue;
        QByteArray bytes;
        QString why;
        Located l;
        // One leading to another record is that set's.
        if (ReadRecordFile(pointer, PointerLimit, bytes, why) == RecordRead::Read &&
            (!DecodeRecordPointer(bytes, l) || PointedRecord(l, FolderPathOf(pointer)) == own))
            Remove(pointer);
    }
}

bool RecordsNaming(const SaveSet &s, std::vector<OtherRecord> &found, QString &why)
{
    const QStringList listed = s.targets();
    const QSet<QString> targets(listed.begin(), listed.end());
    const QString own = Clean(s.record.path);
    const std::vector<QByteArray> suffixes = {Native(FilesCommitRecordName(QString())),
                                              Native(PairCommitRecordName(QString())),
                                              Native(SetRecordPointerName(QString()))};
    QSet<QString> folders;
    for (const SaveItem &item : s.items) {
        const QString folder = FolderPathOf(item.target);
        if (folders.contains(folder))
            continue;
        folders.insert(folder);
        for (const QByteArray &name : NamesEndingWith(item.target, suffixes)) {
            const Place at = SiblingOf(item.target, name);
            QString reason;
            QStringList named;
            if (!name.endsWith(suffixes[2])) {
                if (Clean(at.path) == own)
                    continue;
                const bool pair = IsPairRecordName(name);
                const RecordRead read = NamedByRecord(at, pair, targets, named, reason);
                if (read == RecordRead::Unreadable) {
                    why = UnreadableRecordText(s.named, at.path, reason);
                    return false;
                }
                if (!named.isEmpty())
                    found.push_back(OtherRecord{at.path, pair, named});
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
            if (read == RecordRead::Absent || !DecodeRecordPointer(bytes, l))
                continue; // cut short: its set had not committed
            const QString record = PointedRecord(l, folder);
            if (record == own)
                continue;
            const LocatedFolder &then = l.folders[l.files.front().folder];
            const QString recordFolder = Clean(folder + QLatin1Char('/') + QFile::decodeName(then.path));
            const FileId here = FolderIdOf(at), there = FolderIdOf(Place(record));
            if (!there.known()) {
                why = UnsettledRecordText(s.named, at.path,
                                          QStringLiteral("所指的记录所在的文件夹 %1 已不在")
                                              .arg(QDir::toNativeSeparators(recordFolder)));
                return false;
            }
            if ((here == l.folders.front().id) != (there == then.id)) {
                why = UnsettledRecordText(
                    s.named, at.path,
                    QStringLiteral("所指的记录所在的文件夹 %1 已不是保存时的那一个（可能被替换，或只复制了其中一部分）")
                        .arg(QDir::toNativeSeparators(recordFolder)));
                return false;
            }
            const bool pair = IsPairRecordName(Native(record));
            switch (NamedByRecord(Place(record), pair, targets, named, reason)) {
            case RecordRead::Unreadable:
                why = UnreadableRecordText(s.named, record, reason);
                return false;
            case RecordRead::Absent:
                continue; // its set had not committed
            case RecordRead::Read:
                break;
            }
            if (!named.isEmpty())
                found.push_back(OtherRecord{record, pair, named});
        }
    }
    return true;
}

QString KeptForSetText(const QString &named, const QString &record)
{
    return QStringLiteral("%1 属于另一组文件上次中断的保存（记录 %2），须先打开那一组文件，让那次保存完成或撤销"
                          "（程序更新留下的，由下次启动程序时完成）；为免破坏这些文件，未做任何处理")
        .arg(QDir::toNativeSeparators(named), QDir::toNativeSeparators(record));
}

} // namespace safewrite
