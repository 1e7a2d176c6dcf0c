/*
 * Opens folders one path component at a time relative to the parent's descriptor, keeps the
 * descriptors, and works out from owner, mode, access list and group membership whether another
 * user could write there. Open walks the path and, unless checks are off, hands new or more
 * strictly used folders to Check, which relies on ReadAccessList, ListWriters and GroupOthers;
 * these end in the user and group databases. held_ owns the descriptors and index_ finds them by
 * path, so later walks reuse them. Make needs the parent held by an earlier Open, and Moved
 * compares recorded device and inode numbers with what the names lead to now.
 */
#include "platform/heldfolders.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

// Empty means the system's database. The lookups test this anew, so a change takes effect at the
// next one, except for groups whose answer a THeldFolders object has already cached.
QString FolderTrustPasswdFile;
QString FolderTrustGroupFile;

namespace {

// strerror answers in the locale's encoding, hence the local 8-bit conversion.
QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ---- The user and group databases ----

// Every user (name, uid, primary gid) until fn says stop.
void ForEachUser(const std::function<bool(const char *name, uid_t uid, gid_t gid)> &fn)
{
    if (!FolderTrustPasswdFile.isEmpty()) {
        FILE *f = std::fopen(QFile::encodeName(FolderTrustPasswdFile).constData(), "re");
        // Without the file there are no users at all; GroupOthers then finds no listed member by
        // name and counts such a member as another user.
        if (!f)
            return;
        // The record sits in storage the library reuses for the next one, so fn must copy whatever
        // it wants to keep.
        while (const passwd *p = ::fgetpwent(f))
            if (!fn(p->pw_name, p->pw_uid, p->pw_gid))
                break;
        std::fclose(f);
        return;
    }
    // getpwent walks one database state for the whole process.
    static std::mutex walking;
    // fn runs with this mutex held and must not start another walk itself: std::mutex is not
    // recursive, so a nested ForEachUser would block.
    const std::lock_guard<std::mutex> guard(walking);
    ::setpwent();
    while (const passwd *p = ::getpwent())
        if (!fn(p->pw_name, p->pw_uid, p->pw_gid))
            break;
    ::endpwent();
}

// Turns the walk into a search: the callback answers true to go on and false at the first match.
// name and uid are filled only on a match, so a caller's empty name stays empty when nobody fits.
bool FindUser(const std::function<bool(const char *name, uid_t uid)> &match, QByteArray &name, uid_t &uid)
{
    bool found = false;
    ForEachUser([&](const char *n, uid_t u, gid_t) {
        if (!match(n, u))
            return true;
        name = n;
        uid = u;
        found = true;
        return false;
    });
    return found;
}

// The group's name and listed members; false when the database has no such group.
bool FindGroup(gid_t gid, QByteArray &name, std::vector<QByteArray> &members)
{
    // Copies the strings, because g points into storage that does not outlive the lookup. Members
    // are appended, not replaced, so the caller passes an empty vector.
    const auto take = [&](const group *g) {
        name = g->gr_name ? g->gr_name : "";
        for (char **m = g->gr_mem; m && *m; ++m)
            members.emplace_back(*m);
    };
    if (!FolderTrustGroupFile.isEmpty()) {
        FILE *f = std::fopen(QFile::encodeName(FolderTrustGroupFile).constData(), "re");
        if (!f)
            return false;
        bool found = false;
        while (const group *g = ::fgetgrent(f))
            if (g->gr_gid == gid) {
                take(g);
                found = true;
                break;
            }
        std::fclose(f);
        return found;
    }
    std::vector<char> buffer(16384);
    for (;;) {
        group g, *result = nullptr;
        const int error = ::getgrgid_r(gid, &g, buffer.data(), buffer.size(), &result);
        // The buffer grows fourfold from 16 KiB through 64 KiB, 256 KiB, 1 MiB and 4 MiB to 16
        // MiB. ERANGE at 16 MiB ends as "no such group", which GroupOthers treats as writable by
        // others.
        if (error == ERANGE && buffer.size() < (size_t(1) << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A missing group is no error to getgrgid_r: it returns 0 and leaves result null, so both
        // have to be tested.
        if (error != 0 || !result)
            return false;
        take(result);
        return true;
    }
}

// Root may write anything anyway, and the user is no other user.
bool AnotherUser(uid_t uid)
{
    // The effective uid counts, not the real one, since file access is decided by it.
    return uid != ::geteuid() && uid != 0;
}

QString GroupText(gid_t gid)
{
    QByteArray name;
    std::vector<QByteArray> members;
    if (FindGroup(gid, name, members) && !name.isEmpty())
        return QStringLiteral("组 %1").arg(QString::fromLocal8Bit(name));
    return QStringLiteral("组 %1").arg(gid);
}

// ---- Access lists ----

enum : uint16_t {
    // The values look like flags, but an entry carries exactly one of them, so they are compared
    // with == and never masked.
    AclUserObj = 0x01,
    AclUser = 0x02,
    AclGroupObj = 0x04,
    AclGroup = 0x08,
    AclMask = 0x10,
    AclOther = 0x20,
};
// The middle bit of read 4, write 2, execute 1, as in a mode's digits.
constexpr uint16_t AclWrite = 0x02;

// The access list of the open folder; present false when it has none (or the
// file system keeps none). False when it cannot be read.
bool ReadAccessList(int fd, const char *attribute, std::vector<TAccessEntry> &entries, bool &present,
                    QString &why)
{
    // Room for the 4-byte header and 64 entries, 516 bytes. On ERANGE it grows eightfold to 4128,
    // 33024 and 264192 bytes; a list that fits none of these is reported as unreadable, and Check
    // refuses the folder.
    QByteArray bytes(4 + 8 * 64, Qt::Uninitialized);
    // A folder opened only as a place (O_PATH) has its attribute read through its name in /proc.
    const QByteArray byName = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::fgetxattr(fd, attribute, bytes.data(), size_t(bytes.size()));
        // An O_PATH descriptor is answered with EBADF. The second call sets n and errno afresh, so
        // the tests below judge whichever call came last.
        if (n < 0 && errno == EBADF)
            n = ::getxattr(byName.constData(), attribute, bytes.data(), size_t(bytes.size()));
        if (n >= 0) {
            // ParseAccessList judges the list by its exact size, so the unused rest of the buffer
            // has to go first.
            bytes.truncate(n);
            present = true;
            if (!ParseAccessList(bytes, entries)) {
                why = QStringLiteral("访问控制列表无法读取");
                return false;
            }
            return true;
        }
        // No list is a normal answer, and the caller falls back on the mode bits. entries keeps
        // its earlier content here, so present must be looked at before entries.
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) {
            present = false;
            return true;
        }
        if (errno != ERANGE) {
            why = QStringLiteral("访问控制列表无法读取：%1").arg(ErrnoText(errno));
            return false;
        }
        bytes.resize(bytes.size() * 8);
    }
    why = QStringLiteral("访问控制列表太长");
    return false;
}

// Takes the highest byte first, so the result does not depend on the machine's byte order: 34 12
// gives 0x12, then 0x12 << 8 | 0x34 = 0x1234. The cast to uint8_t keeps bytes from 0x80 up from
// being sign-extended over the rest. At most 4 bytes fit.
uint32_t Little(const char *p, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = v << 8 | uint8_t(p[k]);
    return v;
}

} // namespace

bool HoldsBytesAt(int folder, const QString &name, const QByteArray &bytes)
{
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands at the name; S_ISREG
    // then refuses it.
    const int fd =
        ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // A different size settles the answer without reading. For empty bytes and an empty file the
    // loop does not run and the answer is true.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size();
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    for (qsizetype at = 0; same && at < bytes.size();) {
        const ssize_t n = ::read(fd, piece.data(), size_t(std::min(piece.size(), bytes.size() - at)));
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means the file got shorter after fstat; like a read error, it counts as
        // different and ends the loop.
        same = n > 0 && std::memcmp(piece.constData(), bytes.constData() + at, size_t(n)) == 0;
        at += n > 0 ? n : 0;
    }
    ::close(fd);
    return same;
}

QString UserText(uid_t uid)
{
    QByteArray name;
    if (FolderTrustPasswdFile.isEmpty()) {
        // Asked by id: the system answers also for users it does not list.
        std::vector<char> buffer(4096);
        passwd entry, *found = nullptr;
        // An unknown user and a record too large for the buffer both leave name empty, and the
        // text then shows the number.
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
            name = found->pw_name;
    } else {
        uid_t found = 0;
        FindUser([uid](const char *, uid_t u) { return u == uid; }, name, found);
    }
    return QStringLiteral("用户 %1").arg(name.isEmpty() ? QString::number(uid)
                                                        : QString::fromLocal8Bit(name));
}

bool ParseAccessList(const QByteArray &bytes, std::vector<TAccessEntry> &entries)
{
    entries.clear();
    // The size is tested first, so that the 4 version bytes exist before they are read. 28 bytes
    // are a header and (28 - 4) / 8 = 3 entries; 30 bytes leave a remainder of 2 and are refused.
    // A bare header passes as a list without entries.
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || Little(bytes.constData(), 4) != 2)
        return false;
    for (qsizetype at = 4; at < bytes.size(); at += 8) {
        const char *p = bytes.constData() + at;
        entries.push_back(TAccessEntry{uint16_t(Little(p, 2)), uint16_t(Little(p + 2, 2)), Little(p + 4, 4)});
    }
    return true;
}

// detail depends on the kind: the owner's text for Owner, who may write for Writable, the reason
// for Failed. The other kinds leave it unused.
QString FolderFaultText(const TFolderFault &fault)
{
    switch (fault.kind) {
    case TFolderFault::None:
        return QString();
    case TFolderFault::Missing:
        return QStringLiteral("不存在");
    case TFolderFault::Link:
        return QStringLiteral("是符号链接");
    case TFolderFault::NotFolder:
        return QStringLiteral("不是文件夹");
    case TFolderFault::Owner:
        return QStringLiteral("不属于当前用户（属于%1）").arg(fault.detail);
    case TFolderFault::Writable:
        return QStringLiteral("允许其他用户写入（%1）").arg(fault.detail);
    case TFolderFault::Failed:
        break;
    }
    return QStringLiteral("无法打开：%1").arg(fault.detail);
}

// The descriptors that Open, Make and Fd return belong to this object: callers must not close them
// or use them after it is gone.
THeldFolders::~THeldFolders()
{
    for (const Held &h : held_)
        ::close(h.fd);
}

int THeldFolders::Fd(const QString &path) const
{
    // The path is matched as a string, so it must be spelled as it was for Open: "/a/" does not
    // find "/a".
    const int entry = index_.value(path, -1);
    return entry < 0 ? -1 : held_[size_t(entry)].fd;
}

// Who else belongs to the group: empty when nobody but the user and root.
QString THeldFolders::GroupOthers(gid_t gid)
{
    // An empty string is a cached answer too (nobody else), so the test is for presence, not for
    // content. The answer stays for this object's life, whatever changes in the database.
    if (const auto known = groupOthers_.constFind(gid); known != groupOthers_.constEnd())
        return *known;
    QString who;
    QByteArray name;
    std::vector<QByteArray> members;
    // A group that cannot be looked up has unknown members, so it counts against the folder.
    if (!FindGroup(gid, name, members)) {
        who = QStringLiteral("组 %1 可以写入，而组数据库里没有这个组").arg(gid);
    } else {
        const QString shown = QStringLiteral("组 %1").arg(QString::fromLocal8Bit(name));
        for (const QByteArray &member : members) {
            QByteArray found;
            uid_t uid = 0;
            // A member name without a user entry counts as another user, since nothing shows that
            // it is this one. uid is read only after a match has set it.
            if (!FindUser([&member](const char *n, uid_t) { return member == n; }, found, uid) ||
                AnotherUser(uid)) {
                who = QStringLiteral("%1 可以写入，其成员 %2 是另一个用户")
                          .arg(shown, QString::fromLocal8Bit(member));
                break;
            }
        }
        if (who.isEmpty()) {
            // Users with the group as their primary one need not be in its member list, so the
            // whole user database is searched once the list has shown nobody.
            ForEachUser([&](const char *n, uid_t u, gid_t primary) {
                if (primary != gid || !AnotherUser(u))
                    return true;
                who =
                    QStringLiteral("%1 可以写入，用户 %2 以它为主要组").arg(shown, QString::fromLocal8Bit(n));
                return false;
            });
        }
    }
    groupOthers_.insert(gid, who);
    return who;
}

// Who else the entries let write: a named user, a named group, or the
// owning group (owner: its gid; none for a default list) with others in it.
QString THeldFolders::ListWriters(const std::vector<TAccessEntry> &entries, gid_t owner, const QString &list)
{
    // The mask bounds every entry but the owner's and others'.
    uint16_t mask = 07;
    // The mask may stand after the entries it bounds, so it is looked for in a pass of its own.
    // Without one, 07 lets everything through.
    for (const TAccessEntry &e : entries)
        if (e.tag == AclMask)
            mask = e.perm;
    for (const TAccessEntry &e : entries) {
        // With permissions 7 and mask 5, 7 & 5 & 2 is 0 and the entry cannot write; with mask 7 it
        // is 2 and it can. The owner's and others' entries may get past this line but match no tag
        // below; Check reads others' right from the mode.
        if (!(e.perm & mask & AclWrite))
            continue;
        if (e.tag == AclUser && AnotherUser(uid_t(e.id)))
            return QStringLiteral("%1允许%2 写入").arg(list, UserText(uid_t(e.id)));
        if (e.tag == AclGroup || (e.tag == AclGroupObj && owner != gid_t(-1))) {
            const gid_t gid = e.tag == AclGroup ? gid_t(e.id) : owner;
            if (const QString others = GroupOthers(gid); !others.isEmpty())
                return e.tag == AclGroup
                           ? QStringLiteral("%1允许%2 写入：%3").arg(list, GroupText(gid), others)
                           : others;
        }
    }
    return QString();
}

QString THeldFolders::Check(int fd, const struct stat &st, FolderUse use, TFolderFault &fault)
{
    // Owner comes first, because an owner can change mode and access list at will, whatever they
    // say now.
    if (AnotherUser(st.st_uid)) {
        fault.kind = TFolderFault::Owner;
        fault.detail = UserText(st.st_uid);
        return fault.detail;
    }
    // A sticky folder only passed through: nobody else may rename or remove
    // what the user has in it, whoever may write it.
    if (use == FolderUse::Passed && (st.st_mode & S_ISVTX))
        return QString();
    QString why;
    if (st.st_mode & S_IWOTH) {
        why = use == FolderUse::Passed ? QStringLiteral("所有用户都可以写入，且没有粘滞位")
                                       : QStringLiteral("所有用户都可以写入");
    } else {
        std::vector<TAccessEntry> entries;
        bool listed = false;
        // A list that cannot be read refuses the folder: its writers are unknown.
        if (!ReadAccessList(fd, "system.posix_acl_access", entries, listed, why)) {
            fault.kind = TFolderFault::Writable;
            fault.detail = why;
            return why;
        }
        // The mode's group bits mean the owning group's rights only where there is no access list.
        // With one they show the mask, so the entries are asked instead.
        if (!listed) {
            if (st.st_mode & S_IWGRP)
                why = GroupOthers(st.st_gid);
        } else {
            why = ListWriters(entries, st.st_gid, QStringLiteral("访问控制列表"));
        }
        // A folder written into hands its default list down to the folders
        // made in it.
        if (why.isEmpty() && use == FolderUse::Written &&
            ReadAccessList(fd, "system.posix_acl_default", entries, listed, why) && listed)
            why = ListWriters(entries, gid_t(-1), QStringLiteral("访问控制列表的默认项"));
    }
    // Also reached when the default list could not be read: ReadAccessList has then put its reason
    // in why, and the folder is refused.
    if (!why.isEmpty()) {
        fault.kind = TFolderFault::Writable;
        fault.detail = why;
    }
    return why;
}

int THeldFolders::Open(const QString &path, const QString &top, TFolderFault &fault)
{
    fault = TFolderFault{};
    // Held already, and checked for this use.
    if (const int known = index_.value(path, -1);
        known >= 0 && (held_[size_t(known)].use == FolderUse::Written || path.size() < top.size()))
        return held_[size_t(known)].fd;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = QStringLiteral("/");
    int entry = -1;
    // Round -1 stands for "/", which the split leaves out; for the path "/" it is the only round.
    for (qsizetype k = -1; k < parts.size(); ++k) {
        const QString next = k < 0 ? at : (at == QLatin1String("/") ? at : at + QLatin1Char('/')) + parts[k];
        // top is a prefix of path, so lengths are enough. With top "/a/b" (4), "/" (1) and "/a"
        // (2) are passed, while "/a/b" (4) and "/a/b/c" (6) are written.
        const FolderUse use = next.size() >= top.size() ? FolderUse::Written : FolderUse::Passed;
        int found = index_.value(next, -1);
        if (found >= 0) {
            Held &h = held_[size_t(found)];
            if (h.use == FolderUse::Passed && use == FolderUse::Written) {
                struct stat st;
                // Mode and owner are read again, since they may have changed after the folder was
                // opened.
                if (::fstat(h.fd, &st) != 0) {
                    fault = TFolderFault{TFolderFault::Failed, next, ErrnoText(errno)};
                    return -1;
                }
                if (checked_ && (!Check(h.fd, st, use, fault).isEmpty() || fault)) {
                    fault.folder = next;
                    return -1;
                }
                // Raised only after the check has passed, so that a refused folder is checked
                // again at the next try.
                h.use = use;
            }
            entry = found;
            at = next;
            continue;
        }
        const QByteArray name = k < 0 ? QByteArray("/") : QFile::encodeName(parts[k]);
        // In the first round there is no parent yet; the name is then "/", and an absolute name
        // makes openat ignore the folder given.
        const int parent = entry < 0 ? AT_FDCWD : held_[size_t(entry)].fd;
        int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) // a folder that may be passed through but not listed
            fd = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Saved at once, because close and fstatat below may overwrite errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            struct stat entryStat;
            // This second look only finds a reason to report; the folder is refused whatever it
            // shows. If a real folder stands there, the first error is the reason.
            if (::fstatat(parent, name.constData(), &entryStat, AT_SYMLINK_NOFOLLOW) != 0)
                fault = errno == ENOENT ? TFolderFault{TFolderFault::Missing, next, QString()}
                                        : TFolderFault{TFolderFault::Failed, next, ErrnoText(errno)};
            else if (S_ISLNK(entryStat.st_mode))
                fault = TFolderFault{TFolderFault::Link, next, QString()};
            else if (!S_ISDIR(entryStat.st_mode))
                fault = TFolderFault{TFolderFault::NotFolder, next, QString()};
            else
                fault = TFolderFault{TFolderFault::Failed, next, ErrnoText(error)};
            return -1;
        }
        if (checked_)
            Check(fd, st, use, fault);
        if (fault) {
            fault.folder = next;
            ::close(fd);
            // This descriptor is not in held_ yet, hence the close above. Folders opened earlier
            // in the walk stay held, so after Missing the parent of the folder named is ready for
            // Make.
            return -1;
        }
        // Parents are kept by index, because growing held_ moves its elements. Device and inode
        // come from the open descriptor, so Moved compares with the very folder that was checked.
        held_.push_back(Held{fd, entry, k < 0 ? QByteArray() : name, use, st.st_dev, st.st_ino, next});
        entry = int(held_.size() - 1);
        index_.insert(next, entry);
        at = next;
    }
    return held_[size_t(entry)].fd;
}

int THeldFolders::Make(const QString &path, TFolderFault &fault)
{
    fault = TFolderFault{};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const int parent = index_.value(parentPath, -1);
    // "/a/b" has its parent in "/a", and "/a" in "/". A path without a slash would also get "/",
    // which may well be held, so it is refused by its own test.
    if (parent < 0 || slash < 0) {
        fault = TFolderFault{TFolderFault::Failed, path, QStringLiteral("上级文件夹没有打开")};
        return -1;
    }
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    const int parentFd = held_[size_t(parent)].fd;
    if (::mkdirat(parentFd, name.constData(), 0755) != 0) {
        // A folder that exists already is accepted here; Open below still refuses a link, a file
        // or a folder others may write.
        if (errno != EEXIST) {
            fault = TFolderFault{TFolderFault::Failed, path, ErrnoText(errno)};
            return -1;
        }
    } else if (::fsync(parentFd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EBADF) {
        // The new entry is on the disk before anything is written in it
        // (a folder opened only as a place, O_PATH, cannot be synced).
        fault = TFolderFault{TFolderFault::Failed, path, ErrnoText(errno)};
        return -1;
    }
    // With the parent as top, the parent counts as written too: if it was held as passed, it is
    // checked again by the stricter rule.
    return Open(path, parentPath, fault);
}

QString THeldFolders::Moved() const
{
    // Parents stand before their children in held_, so on any one path the highest folder that
    // changed is reported.
    for (const Held &h : held_) {
        if (h.parent < 0)
            continue;
        struct stat st;
        // An entry that cannot be looked at counts as moved. The open descriptor keeps the
        // folder's inode in use, so a new folder cannot get the same number and pass for it.
        if (::fstatat(held_[size_t(h.parent)].fd, h.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != h.dev || st.st_ino != h.ino)
            return h.path;
    }
    return QString();
}
