// What every mechanism of the safe writer relies on: a name leads to one file
// whatever link it goes through, a place is reached through its folder (held
// open, or the one its path leads to) and nothing else, a synced write is on
// the disk when it returns (or removed when it failed), and a sealed record
// reads back only when it was written whole.
#include "platform/safewriteinternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SafeFolderSyncHookFn SafeFolderSyncHook = nullptr;

namespace safewrite {

namespace {

// A name as a message shows it: control characters (a NUL of a damaged
// configuration) as "?".
QString Shown(const QString &path)
{
    QString shown = QDir::toNativeSeparators(path);
    for (QChar &c : shown)
        if (c.unicode() < 0x20)
            c = QLatin1Char('?');
    return shown;
}

} // namespace

QString WriteFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(Shown(path), reason);
}

QString TemporaryGoneText()
{
    return QStringLiteral("保存中的临时文件已不存在（可能被另一个程序删除），未保存");
}

QString CannotClearText(const QString &path)
{
    return QStringLiteral("无法清除上次中断的保存留下的文件：%1").arg(QDir::toNativeSeparators(path));
}

QString NotRemovedText(const Place &place, int error)
{
    return QStringLiteral("%1%2：%3；%4")
        .arg(Shown(place.path), OwnedByAnotherText(place), ErrnoText(error), RemovedByText(place));
}

QString InTheWayText(const Place &place, int error)
{
    return QStringLiteral("%1 已存在，无法删除（%2）%3；%4")
        .arg(Shown(place.path), ErrnoText(error), OwnedByAnotherText(place), RemovedByText(place));
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

namespace {

// A name Qt cannot spell: bytes that are not UTF-8 come back from decoding
// with U+FFFD, and encoding that names another file.
bool SurvivesDecoding(const QByteArray &raw)
{
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

// Whether path names, in place of a component the system does not find, a
// file or folder whose name is not UTF-8: the first component missing under
// its own name holds U+FFFD (what decoding a name that is not UTF-8 gives)
// and its folder lists a name that is not UTF-8 and decodes to it. folder and
// component then say which. A path that leads to what stands there, or whose
// missing component no such name stands for (a new file of a name with
// U+FFFD in UTF-8), is spelt right.
bool Misspelled(const QString &path, QString &folder, QString &component)
{
    if (!path.contains(QChar(0xFFFD)))
        return false;
    const QStringList parts =
        QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = QStringLiteral("/");
    for (const QString &part : parts) {
        const QString next = at.endsWith(QLatin1Char('/')) ? at + part : at + QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(Native(next).constData(), &st) == 0) {
            at = next;
            continue;
        }
        if (errno != ENOENT || !part.contains(QChar(0xFFFD)))
            return false;
        DIR *dir = ::opendir(Native(at).constData());
        if (!dir)
            return false;
        bool found = false;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray raw(entry->d_name);
            if (!SurvivesDecoding(raw) && QFile::decodeName(raw) == part) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (found) {
            folder = at;
            component = part;
        }
        return found;
    }
    return false;
}

QString MisspelledNameText(const QString &folder, const QString &component)
{
    return QStringLiteral("文件夹 %1 中“%2”的名称不是 UTF-8 编码，无法使用；请先将它改为 UTF-8 编码的名称")
        .arg(Shown(folder), Shown(component));
}

} // namespace

bool UnusableName(const QStringList &paths, QString &error)
{
    for (const QString &path : paths) {
        if (!IsUsableFileName(path)) {
            error = QStringLiteral("文件名 %1 中含有空字符，无法使用（配置文件可能已损坏）").arg(Shown(path));
            return true;
        }
        if (QString folder, component; Misspelled(path, folder, component)) {
            error = MisspelledNameText(folder, component);
            return true;
        }
    }
    return false;
}

Place Place::InFolder(int dir, const QString &folderPath, const QString &name)
{
    Place p;
    p.dir = dir;
    p.path = folderPath.endsWith(QLatin1Char('/')) ? folderPath + name : folderPath + QLatin1Char('/') + name;
    p.name = Native(name);
    p.asNamed = true;
    return p;
}

Place Place::beside(const QString &suffix) const
{
    Place p = *this;
    p.path += suffix;
    p.name += Native(suffix);
    return p;
}

bool Exists(const Place &place)
{
    struct stat st;
    return ::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Exists(const QString &path)
{
    return Exists(Place(path));
}

bool Remove(const Place &place)
{
    return ::unlinkat(place.dir, place.name.constData(), 0) == 0 || errno == ENOENT;
}

bool Remove(const QString &path)
{
    return Remove(Place(path));
}

bool Rename(const Place &from, const Place &to, QString *reason, int *error)
{
    if (::renameat(from.dir, from.name.constData(), to.dir, to.name.constData()) == 0)
        return true;
    const int e = errno;
    if (reason)
        *reason = ErrnoText(e);
    if (error)
        *error = e;
    return false;
}

bool Rename(const QString &from, const QString &to, QString *reason, int *error)
{
    return Rename(Place(from), Place(to), reason, error);
}

QString TargetOf(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

namespace {

// A file system that cannot sync a folder says so; that is no failure.
bool SyncUnsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Syncs the open folder fd (whose path is folder): false with errno's text
// when the system could not make it durable.
bool SyncOpenFolder(int fd, const QString &folder, QString *reason)
{
    int error = SafeFolderSyncHook ? SafeFolderSyncHook(folder) : 0;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error == 0 || SyncUnsupported(error))
        return true;
    if (reason)
        *reason = SyncFailureText(folder, error);
    return false;
}

// A folder that cannot be opened (one this user may enter and write but not
// read) cannot be synced by it either; that is left to the system.
bool SyncFolderAt(const QString &folder, QString *reason)
{
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool ok = SyncOpenFolder(fd, folder, reason);
    ::close(fd);
    return ok;
}

} // namespace

QString SyncFailureText(const QString &folder, int error)
{
    return QStringLiteral("无法将文件夹 %1 同步到磁盘：%2").arg(Shown(folder), ErrnoText(error));
}

bool SyncFolderOf(const Place &file, QString *reason)
{
    const QString folder = QFileInfo(file.path).absolutePath();
    return file.dir != AT_FDCWD ? SyncOpenFolder(file.dir, folder, reason) : SyncFolderAt(folder, reason);
}

bool SyncFolderOf(const QString &file, QString *reason)
{
    return SyncFolderOf(Place(file), reason);
}

bool SyncFoldersOf(const std::vector<Place> &files, QString *reason)
{
    std::vector<int> held;
    QStringList named;
    bool ok = true;
    for (const Place &f : files) {
        const QString dir = QFileInfo(f.path).absolutePath();
        if (f.dir != AT_FDCWD) {
            if (std::find(held.begin(), held.end(), f.dir) != held.end())
                continue;
            held.push_back(f.dir);
            ok = SyncOpenFolder(f.dir, dir, ok ? reason : nullptr) && ok;
            continue;
        }
        if (named.contains(dir))
            continue;
        named << dir;
        ok = SyncFolderAt(dir, ok ? reason : nullptr) && ok;
    }
    return ok;
}

bool SyncFoldersOf(const QStringList &files, QString *reason)
{
    std::vector<Place> places;
    for (const QString &f : files)
        places.emplace_back(f);
    return SyncFoldersOf(places, reason);
}

int ModeFor(const Place &target)
{
    struct stat st;
    if (::fstatat(target.dir, target.name.constData(), &st, target.asNamed ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
        S_ISREG(st.st_mode))
        return int(st.st_mode & 07777);
    return -1;
}

int ModeFor(const QString &target)
{
    return ModeFor(Place(target));
}

bool WriteSyncedBy(const Place &path, int mode, QString &reason, const PairDataWriter &fill)
{
    const int left = Remove(path) ? 0 : errno;
    const int fd = ::openat(path.dir, path.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode == BesideSetMode ? 0600
                            : mode < 0            ? 0666
                                                  : mode);
    if (fd < 0) {
        // What stands at the name and cannot be removed is named.
        reason = errno == EEXIST && left != 0 ? InTheWayText(path, left) : ErrnoText(errno);
        return false;
    }
    if (mode == BesideSetMode)
        GiveToFolderUsers(fd, path, false); // where the system refuses, its maker still reads it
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

bool WriteSyncedBy(const QString &path, int mode, QString &reason, const PairDataWriter &fill)
{
    return WriteSyncedBy(Place(path), mode, reason, fill);
}

bool WriteSynced(const Place &place, QByteArrayView bytes, int mode, QString &reason)
{
    return WriteSyncedBy(place, mode, reason,
                         [bytes](PairDataSink &sink, QString &) { return PairSinkAccess::putWhole(sink, bytes); });
}

bool WriteSynced(const QString &path, QByteArrayView bytes, int mode, QString &reason)
{
    return WriteSynced(Place(path), bytes, mode, reason);
}

bool WriteUnsynced(const Place &place, QByteArrayView bytes, int mode, QString &reason, FileId *id)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    const mode_t made = mode < 0 ? 0666 : mode_t(mode);
    int fd = ::openat(place.dir, place.name.constData(), flags, made), standing = 0;
    if (fd < 0 && errno == EEXIST) { // left by an earlier save
        if (Remove(place))
            fd = ::openat(place.dir, place.name.constData(), flags, made);
        else
            standing = errno;
    }
    if (fd < 0) {
        reason = standing != 0 ? InTheWayText(place, standing) : ErrnoText(errno);
        return false;
    }
    bool ok = mode < 0 || ::fchmod(fd, made) == 0;
    int error = ok ? 0 : errno;
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    struct stat st;
    if (ok && id) {
        ok = ::fstat(fd, &st) == 0;
        if (ok)
            *id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        else
            error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        reason = ErrnoText(error);
        Remove(place);
    }
    return ok;
}

// ---- Commit records ----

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

void AppendName(QByteArray &out, const QByteArray &name)
{
    AppendU32(out, uint32_t(name.size()));
    out += name;
}

QByteArray Sealed(QByteArray out)
{
    const uint64_t h = Fnv1a(out);
    AppendU32(out, uint32_t(h));
    AppendU32(out, uint32_t(h >> 32));
    return out;
}

bool RecordReader::open(QByteArrayView bytes, QByteArrayView magic)
{
    if (bytes.size() < magic.size() + 8 || !bytes.startsWith(magic))
        return false;
    const qsizetype body = bytes.size() - 8;
    const uint64_t h =
        uint64_t(U32At(bytes.data() + body)) | (uint64_t(U32At(bytes.data() + body + 4)) << 32);
    if (Fnv1a(bytes.first(body)) != h)
        return false;
    body_ = bytes.first(body);
    at_ = magic.size();
    return true;
}

bool RecordReader::u32(uint32_t &v)
{
    if (left() < 4)
        return false;
    v = U32At(body_.data() + at_);
    at_ += 4;
    return true;
}

bool RecordReader::name(QByteArray &out)
{
    uint32_t n = 0;
    if (!u32(n) || n > uint64_t(left()))
        return false;
    out = body_.sliced(at_, qsizetype(n)).toByteArray();
    at_ += qsizetype(n);
    return true;
}

bool RecordReader::flag(bool &v)
{
    if (left() < 1)
        return false;
    v = body_[at_++] != 0;
    return true;
}

QString NotAFileText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("是一个文件夹，不是普通文件");
    if (S_ISLNK(mode))
        return QStringLiteral("是一个符号链接，不是普通文件");
    if (S_ISFIFO(mode))
        return QStringLiteral("是一个命名管道，不是普通文件");
    if (S_ISSOCK(mode))
        return QStringLiteral("是一个套接字，不是普通文件");
    return QStringLiteral("是一个设备，不是普通文件");
}

mode_t SpecialFileAt(const Place &place)
{
    const auto special = [](const struct stat &st) {
        return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    };
    struct stat st;
    if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (S_ISLNK(st.st_mode) && ::fstatat(place.dir, place.name.constData(), &st, 0) != 0)
        return 0;
    return special(st) ? st.st_mode : 0;
}

RecordRead StatRecordFile(const Place &place, QString &why)
{
    struct stat st;
    if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return RecordRead::Absent;
        why = ErrnoText(errno);
        return RecordRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = NotAFileText(st.st_mode);
        return RecordRead::Unreadable;
    }
    return RecordRead::Read;
}

RecordRead ReadRecordFile(const Place &place, qsizetype limit, QByteArray &bytes, QString &why)
{
    bytes.clear();
    // Only a regular file is opened, and never so that the open waits (a FIFO
    // put there between the look and the open) or goes through a link.
    if (const RecordRead there = StatRecordFile(place, why); there != RecordRead::Read)
        return there;
    const int fd = ::openat(place.dir, place.name.constData(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return RecordRead::Absent;
        why = e == ELOOP ? NotAFileText(S_IFLNK) : ErrnoText(e);
        return RecordRead::Unreadable;
    }
    struct stat st;
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = NotAFileText(st.st_mode);
        return RecordRead::Unreadable;
    }
    if (error == 0 && st.st_size <= limit) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            got += n;
        }
        bytes.truncate(got); // cut short while it was read: no whole record
    }
    ::close(fd);
    if (error != 0) {
        bytes.clear();
        why = ErrnoText(error);
        return RecordRead::Unreadable;
    }
    return RecordRead::Read;
}

RecordRead ReadRecordFile(const QString &path, qsizetype limit, QByteArray &bytes, QString &why)
{
    return ReadRecordFile(Place(path), limit, bytes, why);
}

bool RecordToDecode(const SaveSet &s, const Place &place, qsizetype limit, QByteArray &bytes, QString &why,
                    Recorded &recorded)
{
    QString reason;
    switch (ReadRecordFile(place, limit, bytes, reason)) {
    case RecordRead::Unreadable:
        why = UnreadableRecordText(s.named, place.path, reason);
        recorded = Recorded::Unknown;
        return false;
    case RecordRead::Absent:
        recorded = Recorded::NotCommitted;
        return false;
    case RecordRead::Read:
        break;
    }
    return true;
}

// ---- Where a record's files stand ----

bool IdOf(const Place &place, FileId &id)
{
    struct stat st;
    if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

void AppendId(QByteArray &out, const FileId &id)
{
    for (const uint64_t v : {id.device, id.inode}) {
        AppendU32(out, uint32_t(v));
        AppendU32(out, uint32_t(v >> 32));
    }
}

bool RecordReader::id(FileId &v)
{
    uint32_t parts[4];
    for (uint32_t &part : parts)
        if (!u32(part))
            return false;
    v = FileId{parts[0] | (uint64_t(parts[1]) << 32), parts[2] | (uint64_t(parts[3]) << 32)};
    return true;
}

QString FolderPathOf(const Place &place)
{
    const qsizetype slash = place.path.lastIndexOf(QLatin1Char('/'));
    return QDir::cleanPath(slash <= 0 ? QStringLiteral("/") : place.path.first(slash));
}

FileId FolderIdOf(const Place &place)
{
    struct stat st;
    const bool got = place.dir != AT_FDCWD ? ::fstat(place.dir, &st) == 0
                                           : ::stat(Native(FolderPathOf(place)).constData(), &st) == 0;
    return got && S_ISDIR(st.st_mode) ? FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)} : FileId{};
}

QByteArray FileNameOf(const Place &place)
{
    return Native(place.path.sliced(place.path.lastIndexOf(QLatin1Char('/')) + 1));
}

Place SiblingOf(const Place &place, const QByteArray &name)
{
    const QString folder = FolderPathOf(place);
    if (place.dir != AT_FDCWD)
        return Place::InFolder(place.dir, folder, QFile::decodeName(name));
    Place p(folder.endsWith(QLatin1Char('/')) ? folder + QFile::decodeName(name)
                                               : folder + QLatin1Char('/') + QFile::decodeName(name),
            place.asNamed);
    return p;
}

bool IsPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

namespace {

// The path that leads from the folder from to the folder to, both whole and
// clean: ".." for each of from's folders below where they part, then to's.
QByteArray RelativeFolder(const QString &from, const QString &to)
{
    const QStringList a = from.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList b = to.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    QStringList parts;
    for (qsizetype k = common; k < a.size(); ++k)
        parts << QStringLiteral("..");
    parts += b.mid(common);
    return Native(parts.join(QLatin1Char('/')));
}

} // namespace

Located Locate(const Place &record, const std::vector<Place> &files)
{
    Located out;
    const QString base = FolderPathOf(record);
    out.folders.push_back(LocatedFolder{QByteArray(), FolderIdOf(record)});
    std::vector<QString> paths{base};
    out.files.reserve(files.size());
    for (const Place &file : files) {
        const QString folder = FolderPathOf(file);
        const auto at = std::find(paths.begin(), paths.end(), folder);
        const uint32_t index = uint32_t(at - paths.begin());
        if (at == paths.end()) {
            paths.push_back(folder);
            out.folders.push_back(LocatedFolder{RelativeFolder(base, folder), FolderIdOf(file)});
        }
        out.files.push_back(LocatedFile{index, FileNameOf(file), false});
    }
    return out;
}

QStringList NamedBy(const RecordedSet &r, const QString &recordFolder)
{
    QStringList out;
    for (const QByteArray &name : r.absolute)
        out << QFile::decodeName(name);
    for (const LocatedFile &f : r.located.files)
        out << QDir::cleanPath(recordFolder + QLatin1Char('/') +
                               QFile::decodeName(r.located.folders[f.folder].path) + QLatin1Char('/') +
                               QFile::decodeName(f.name));
    return out;
}

// ---- The records of pairs and file sets ----
// After the magic: the folders (each its path relative to the record's
// folder and its device and inode), then the files (each its folder, its
// name there, whether it existed before the save, which file its temporary
// is and which file stood at its name, so that a settling tells a temporary
// renamed from one that vanished). The form before this one held no
// identities of the files.

namespace {

QByteArrayView PairMagic()
{
    return "TARNIX-PAIR-3\n";
}
// The same, of a pair across folders whose data file had the names of a
// file away from its record (SetAwayTemporaryName).
QByteArrayView AwayPairMagic()
{
    return "TARNIX-PAIR-4\n";
}
// The form before: no identities of the files.
QByteArrayView UnidentifiedPairMagic()
{
    return "TARNIX-PAIR-2\n";
}
// The earlier form: both absolute names and whether the index existed.
QByteArrayView EarlierPairMagic()
{
    return "TARNIX-PAIR-1\n";
}
QByteArrayView FilesMagic()
{
    return "TARNIX-FILES-3\n";
}
QByteArrayView AwayFilesMagic()
{
    return "TARNIX-FILES-4\n";
}
QByteArrayView UnidentifiedFilesMagic()
{
    return "TARNIX-FILES-2\n";
}
// The earlier form: how many files, each its absolute name and whether it existed.
QByteArrayView EarlierFilesMagic()
{
    return "TARNIX-FILES-1\n";
}
// Where a set's record lies, from another of its folders (RecordPointer).
QByteArrayView PointerMagic()
{
    return "TARNIX-RECORD-AT-1\n";
}

QByteArray EncodeLocated(QByteArrayView magic, const Located &l, bool identified)
{
    QByteArray out = magic.toByteArray();
    AppendU32(out, uint32_t(l.folders.size()));
    for (const LocatedFolder &folder : l.folders) {
        AppendName(out, folder.path);
        AppendId(out, folder.id);
    }
    AppendU32(out, uint32_t(l.files.size()));
    for (const LocatedFile &f : l.files) {
        AppendU32(out, f.folder);
        AppendName(out, f.name);
        out.append(char(f.existed ? 1 : 0));
        if (identified) {
            AppendId(out, f.written);
            AppendId(out, f.before);
        }
    }
    return Sealed(std::move(out));
}

bool DecodeLocated(QByteArrayView bytes, QByteArrayView magic, Located &l, bool identified)
{
    RecordReader in;
    uint32_t folders = 0, files = 0;
    // Each folder takes at least a length and an identity, each file its
    // folder, a length and a flag (and two identities).
    const qsizetype fileBytes = identified ? 41 : 9;
    if (!in.open(bytes, magic) || !in.u32(folders) || folders == 0 || folders > uint64_t(in.left() / 20))
        return false;
    l.folders.assign(folders, LocatedFolder{});
    for (LocatedFolder &folder : l.folders)
        if (!in.name(folder.path) || !in.id(folder.id) || folder.path.startsWith('/'))
            return false;
    if (!l.folders.front().path.isEmpty() || !in.u32(files) || files == 0 ||
        files > uint64_t(in.left() / fileBytes))
        return false;
    l.files.assign(files, LocatedFile{});
    for (LocatedFile &f : l.files)
        if (!in.u32(f.folder) || f.folder >= folders || !in.name(f.name) || !IsPlainName(f.name) ||
            !in.flag(f.existed) || (identified && (!in.id(f.written) || !in.id(f.before))))
            return false;
    return in.left() == 0;
}

// A set of files in several folders is recorded in the form that says its
// files away from the record had the names of such files; a set of one
// folder in the form before, which an earlier build reads too.
bool AnyAway(const Located &l)
{
    return std::any_of(l.files.begin(), l.files.end(), [](const LocatedFile &f) { return f.folder != 0; });
}

// A record of the current form (identified, its files away from it named
// so, or not), or of the form before.
bool DecodeLocatedSet(QByteArrayView bytes, QByteArrayView away, QByteArrayView magic,
                      QByteArrayView unidentified, RecordedSet &r)
{
    if (DecodeLocated(bytes, away, r.located, true)) {
        r.identified = r.awayNamed = true;
        return true;
    }
    r.located = Located{};
    if (DecodeLocated(bytes, magic, r.located, true)) {
        r.identified = true;
        return true;
    }
    r.located = Located{};
    return DecodeLocated(bytes, unidentified, r.located, false);
}

// Names given absolute, relative to the first one's folder.
Located LocatedByAbsolute(const std::vector<QByteArray> &absolute, const std::vector<bool> &existed)
{
    std::vector<Place> places;
    for (const QByteArray &name : absolute)
        places.emplace_back(QFile::decodeName(name));
    Located l = Locate(places.front(), places);
    for (LocatedFolder &folder : l.folders)
        folder.id = FileId{};
    for (size_t k = 0; k < l.files.size(); ++k)
        l.files[k].existed = existed[k];
    return l;
}

} // namespace

QByteArray EncodePairRecord(const Located &files)
{
    return EncodeLocated(AnyAway(files) ? AwayPairMagic() : PairMagic(), files, true);
}

bool DecodePairRecord(QByteArrayView bytes, RecordedSet &r)
{
    r = RecordedSet{};
    if (bytes.size() > PairRecordLimit)
        return false;
    if (DecodeLocatedSet(bytes, AwayPairMagic(), PairMagic(), UnidentifiedPairMagic(), r))
        return r.located.files.size() == 2;
    RecordReader in;
    QByteArray idx, grp;
    bool idxExisted = false;
    if (!in.open(bytes, EarlierPairMagic()) || !in.name(idx) || !in.name(grp) || !in.flag(idxExisted) ||
        in.left() != 0 || !idx.startsWith('/') || !grp.startsWith('/'))
        return false;
    r.absolute = {idx, grp};
    // That record did not say whether the data file existed: as if it did.
    r.located = LocatedByAbsolute(r.absolute, {idxExisted, true});
    return true;
}

QByteArray EncodeFilesRecord(const Located &files)
{
    return EncodeLocated(AnyAway(files) ? AwayFilesMagic() : FilesMagic(), files, true);
}

bool DecodeFilesRecord(QByteArrayView bytes, RecordedSet &r)
{
    r = RecordedSet{};
    if (bytes.size() > FilesRecordLimit)
        return false;
    if (DecodeLocatedSet(bytes, AwayFilesMagic(), FilesMagic(), UnidentifiedFilesMagic(), r))
        return true;
    RecordReader in;
    uint32_t count = 0;
    // Each file takes at least a length and a flag.
    if (!in.open(bytes, EarlierFilesMagic()) || !in.u32(count) || count == 0 || count > uint64_t(in.left() / 5))
        return false;
    r.absolute.assign(count, QByteArray());
    std::vector<bool> existed(count, false);
    for (uint32_t k = 0; k < count; ++k) {
        bool e = false;
        if (!in.name(r.absolute[k]) || !r.absolute[k].startsWith('/') || !in.flag(e))
            return false;
        existed[k] = e;
    }
    if (in.left() != 0)
        return false;
    r.located = LocatedByAbsolute(r.absolute, existed);
    return true;
}

QByteArray EncodeRecordPointer(const Place &pointer, const Place &record)
{
    return EncodeLocated(PointerMagic(), Locate(pointer, {record}), false);
}

bool DecodeRecordPointer(QByteArrayView bytes, Located &l)
{
    l = Located{};
    return bytes.size() <= PairRecordLimit && DecodeLocated(bytes, PointerMagic(), l, false) &&
           l.files.size() == 1;
}

QString UnreadableRecordText(const QString &named, const QString &record, const QString &why)
{
    return QStringLiteral("上次中断的保存留下的记录 %1%4 无法读取（%2），无法判断 %3 的那次保存是否已完成；"
                          "为免破坏这些文件，未做任何处理。请由保存它的用户，或能读取该记录的用户打开一次；"
                          "它若不是保存留下的，%5")
        .arg(QDir::toNativeSeparators(record), why, QDir::toNativeSeparators(named),
             OwnedByAnotherText(Place(record)), RemovedByText(Place(record)));
}

} // namespace safewrite

bool IsSaveLeftoverName(QStringView fileName)
{
    return fileName.contains(QLatin1String(".~"));
}

bool IsUsableFileName(const QString &path)
{
    return !path.contains(QChar(0));
}

QString FileNameRefusal(const QString &path)
{
    QString error;
    return safewrite::UnusableName({path}, error) ? error : QString();
}

bool SafeSyncFolder(int fd, const QString &folder, QString &reason)
{
    return safewrite::SyncOpenFolder(fd, folder, &reason);
}

QString WrittenUnsyncedText(const QString &path, const QString &syncFailure)
{
    return QStringLiteral("文件 %1 已写入新的内容，但%2；断电后它可能仍是原来的内容")
        .arg(safewrite::Shown(path), syncFailure);
}
