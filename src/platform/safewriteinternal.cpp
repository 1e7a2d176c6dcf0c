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
    Remove(path);
    const int fd = ::openat(path.dir, path.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode == BesideSetMode ? 0600
                            : mode < 0            ? 0666
                                                  : mode);
    if (fd < 0) {
        reason = ErrnoText(errno);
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

RecordRead ReadRecordFile(const Place &place, qsizetype limit, QByteArray &bytes, QString &why)
{
    bytes.clear();
    const int fd = ::openat(place.dir, place.name.constData(), O_RDONLY | O_CLOEXEC | (place.asNamed ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT)
            return RecordRead::Absent;
        why = ErrnoText(errno);
        return RecordRead::Unreadable;
    }
    struct stat st;
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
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

bool RecordToDecode(const Place &place, qsizetype limit, QByteArray &bytes, QString &why, Recorded &recorded)
{
    switch (ReadRecordFile(place, limit, bytes, why)) {
    case RecordRead::Unreadable:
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

bool RecordToDecode(const QString &path, qsizetype limit, QByteArray &bytes, QString &why, Recorded &recorded)
{
    return RecordToDecode(Place(path), limit, bytes, why, recorded);
}

QString UnreadableRecordText(const QString &named, const QString &record, const QString &why)
{
    return QStringLiteral("上次中断的保存留下的记录 %1 无法读取（%2），无法判断 %3 的那次保存是否已完成；"
                          "为免破坏这些文件，未做任何处理。请由保存它的用户，或能读取该记录的用户打开一次")
        .arg(QDir::toNativeSeparators(record), why, QDir::toNativeSeparators(named));
}

} // namespace safewrite

bool IsUsableFileName(const QString &path)
{
    return !path.contains(QChar(0));
}

QString FileNameRefusal(const QString &path)
{
    QString error;
    return safewrite::UnusableName({path}, error) ? error : QString();
}
