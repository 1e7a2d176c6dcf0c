// Folders held open by descriptor: each opened relative to its parent, from
// the root down, without following a link, and checked on its descriptor for
// who owns it and who else may write it (its mode, the groups of its group
// and its access list). What is then made, renamed or removed relative to a
// held folder stays in that folder whatever another process renames or links
// meanwhile: a folder swapped afterwards can only move where files land
// within the folders checked, never outside them.
//
// A folder is trusted when the user or root owns it and no other user may
// write it: not through others' write bit (a sticky folder is fine, but only
// one that is passed through, never one written into), not through its group
// when another user belongs to that group (listed as a member, or having it
// as primary group; a group the database does not know counts as others'),
// not through an entry of its access list for another user or group. Root
// is no other user: root may write anything anyway.
#pragma once

#include <QHash>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

// How a folder is used: passed through on the way to another (a folder above
// the base folder or the program's folder), or written into (those folders
// themselves and every folder inside them that is touched).
enum class FolderUse { Passed, Written };

// Why a folder may not be used: the kind, the folder, and what it is about
// it (a user, a group, an access-list entry, the system's reason).
struct TFolderFault {
    enum Kind { None, Missing, Link, NotFolder, Owner, Writable, Failed };
    Kind kind = None;
    QString folder;
    QString detail;
    explicit operator bool() const { return kind != None; }
};

// The entries of a POSIX access list (what the folder checks read; open to
// the tests) in its extended-attribute form: a 4-byte version 2, then 8-byte
// entries of a 16-bit tag, 16-bit permissions and 32-bit id, little-endian.
// False when the bytes are not such a list.
struct TAccessEntry {
    uint16_t tag = 0;
    uint16_t perm = 0;
    uint32_t id = 0;
};
bool ParseAccessList(const QByteArray &bytes, std::vector<TAccessEntry> &entries);

// Tests only: the user and group databases read from these files (in the
// form of /etc/passwd and /etc/group) instead of the system's.
extern QString FolderTrustPasswdFile;
extern QString FolderTrustGroupFile;

// The folders one piece of work holds; closed when it goes.
class THeldFolders {
  public:
    THeldFolders() = default;
    // FolderCheck::None: folders held without the look at who else may
    // write them, for work that needs only that what it makes, renames or
    // removes stays in the folders it opened, whatever is swapped meanwhile
    // (each is still opened without following a link).
    enum class FolderCheck { Writers, None };
    explicit THeldFolders(FolderCheck check) : checked_(check == FolderCheck::Writers) {}
    ~THeldFolders();
    THeldFolders(const THeldFolders &) = delete;
    THeldFolders &operator=(const THeldFolders &) = delete;

    // The folder at path (absolute, without "." or ".." or a trailing '/'),
    // opened from "/" down, each folder checked: those above top (a prefix
    // of path) as passed, top and those below it as written. A folder held
    // already is not opened again (only checked again when its use is now
    // stricter). -1 with the fault otherwise; Missing names the first folder
    // on the way that does not exist.
    int Open(const QString &path, const QString &top, TFolderFault &fault);
    // Makes the folder path in its held parent (mode 0755 less the umask),
    // syncs the parent so that the new folder's entry is on the disk before
    // anything is written in it, then holds and checks it as written.
    int Make(const QString &path, TFolderFault &fault);
    // The held folder at path, -1 when it is not held.
    int Fd(const QString &path) const;
    // How many folders are held.
    size_t Count() const { return held_.size(); }
    // Why a held folder is no longer the one its parent's entry of its name
    // leads to (it was moved, removed or swapped for another or a link):
    // the folder's path; empty when every one still is.
    QString Moved() const;

  private:
    struct Held {
        int fd = -1;
        int parent = -1; // index of the parent's entry, -1 for "/"
        QByteArray name; // its name in the parent
        FolderUse use = FolderUse::Passed;
        dev_t dev = 0;
        ino_t ino = 0;
        QString path;
    };
    QString Check(int fd, const struct stat &st, FolderUse use, TFolderFault &fault);
    QString GroupOthers(gid_t gid);
    QString ListWriters(const std::vector<TAccessEntry> &entries, gid_t owner, const QString &list);

    bool checked_ = true;
    std::vector<Held> held_;
    QHash<QString, int> index_;         // path -> entry
    QHash<gid_t, QString> groupOthers_; // gid -> who else belongs to it (empty: nobody)
};

// The message part that says what is wrong with a fault's folder, after its
// name: "不存在", "是符号链接", "允许其他用户写入（…）" and so on.
QString FolderFaultText(const TFolderFault &fault);
// Whether the file at name in the held folder (a regular file, the name not
// followed as a link) holds exactly bytes, read through the folder.
bool HoldsBytesAt(int folder, const QString &name, const QByteArray &bytes);
// "用户 name" for the user uid ("用户 uid" where the database has no name).
QString UserText(uid_t uid);
