// Whose leftovers a settling may use. In a folder with the sticky bit (a
// shared folder every user may write) a user may rename over or remove only
// his own files, or any in a folder of his own; anyone may still copy a
// commit record and temporaries of his there, and a set's record may lie in
// such a folder while its other files lie in a folder he may not write at
// all. A settling that renamed them over the files of their owner would do
// for that user what he could not have done himself, and hand him the
// files. So what a killed save left is used only where its owner could have
// replaced the file it acts on, whatever folder it lies in itself: it
// belongs to root, to the owner of that file, or to the owner of that file's
// folder, or that folder has no sticky bit and its modes let him write it; a
// file not there yet is anyone's who may write the folder. Otherwise the set
// is left as it stands and the reader says why. And a save refuses, before
// it writes anything beside them, files that its user could not replace
// (in a sticky folder, another's), so that no killed save of his keeps
// their owner from settling her own.
#include "platform/safewriteinternal.h"

#include "platform/heldfolders.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace safewrite {

namespace {

// Whether the modes of the folder d let user uid write in it (enter and
// write): its owner's bits for its owner, its group's for a member of its
// group (a user the system does not know is in none), the others' else.
bool ModesLetWrite(uid_t uid, const struct stat &d)
{
    mode_t bits = S_IWOTH | S_IXOTH;
    if (uid == d.st_uid) {
        bits = S_IWUSR | S_IXUSR;
    } else {
        std::vector<char> buffer(4096);
        passwd entry, *found = nullptr;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
            int count = 64;
            std::vector<gid_t> groups(64);
            if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
                groups.resize(size_t(count));
                ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
            }
            groups.resize(size_t(std::max(count, 0)));
            if (found->pw_gid == d.st_gid ||
                std::find(groups.begin(), groups.end(), d.st_gid) != groups.end())
                bits = S_IWGRP | S_IXGRP;
        }
    }
    return (d.st_mode & bits) == bits;
}

// The folder of a place, as stat sees it (the held folder's descriptor, or
// the folder its path leads to); the last one looked at is kept, since every
// file of a set of many lies in one folder.
class Folders {
  public:
    bool at(const Place &place, struct stat &st, int &error)
    {
        const QString path = FolderPathOf(place);
        if (!looked_ || place.dir != dir_ || path != path_) {
            const bool got = place.dir != AT_FDCWD ? ::fstat(place.dir, &st_) == 0
                                                   : ::stat(Native(path).constData(), &st_) == 0;
            error_ = got ? 0 : errno;
            dir_ = place.dir;
            path_ = path;
            looked_ = true;
            asked_.clear();
        }
        st = st_;
        error = error_;
        return error_ == 0;
    }
    // ModesLetWrite for the folder last looked at, each user's answer kept
    // (the user and group look-ups read the system's lists, and a set of
    // many asks them of its few owners for each of its files).
    bool letWrite(uid_t uid)
    {
        for (const auto &[asked, lets] : asked_)
            if (asked == uid)
                return lets;
        asked_.emplace_back(uid, ModesLetWrite(uid, st_));
        return asked_.back().second;
    }

  private:
    bool looked_ = false;
    int dir_ = AT_FDCWD, error_ = 0;
    std::vector<std::pair<uid_t, bool>> asked_;
    QString path_;
    struct stat st_ {};
};

// The owner of what stands at place; false when nothing does.
bool OwnerOf(const Place &place, uid_t &owner)
{
    struct stat st;
    if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    owner = st.st_uid;
    return true;
}

// Why the owner of entry (what a save left, of owner uid) could not have
// replaced target himself; empty when he could.
QString Refused(const Place &entry, uid_t owner, const Place &target, Folders &folders)
{
    struct stat t, d;
    if (owner == 0 || ::fstatat(target.dir, target.name.constData(), &t, AT_SYMLINK_NOFOLLOW) != 0 ||
        t.st_uid == owner)
        return QString(); // root's, a file made anew, or the owner's own
    int error = 0;
    if (!folders.at(target, d, error))
        return QStringLiteral("%1 能否替换 %2 无从判断（无法读取文件夹 %3：%4）")
            .arg(QDir::toNativeSeparators(entry.path), QDir::toNativeSeparators(target.path),
                 QDir::toNativeSeparators(FolderPathOf(target)), ErrnoText(error));
    if (d.st_uid == owner || (!(d.st_mode & S_ISVTX) && folders.letWrite(owner)))
        return QString();
    if (!(d.st_mode & S_ISVTX))
        return QStringLiteral(
                   "%1 属于%2，而 %3 属于%4，所在的文件夹 %5 属于%6，%2 不能写入：%2 自己不能替换 %3")
            .arg(QDir::toNativeSeparators(entry.path), UserText(owner), QDir::toNativeSeparators(target.path),
                 UserText(t.st_uid), QDir::toNativeSeparators(FolderPathOf(target)), UserText(d.st_uid));
    return QStringLiteral("%1 属于%2，而 %3 属于%4，所在的文件夹 %5 设有粘滞位且属于%6：%2 自己不能替换 %3")
        .arg(QDir::toNativeSeparators(entry.path), UserText(owner), QDir::toNativeSeparators(target.path),
             UserText(t.st_uid), QDir::toNativeSeparators(FolderPathOf(target)), UserText(d.st_uid));
}

// The target is the file the save's temporary was, as its record says.
bool OwnNew(const SaveSet &s, const SaveItem &item)
{
    FileId now;
    return s.identified && !s.copied && item.written.known() && IdOf(item.target, now) && now == item.written;
}

// What a reader says of a set it leaves as it stands for that.
SaveResult RefusedSet(const SaveSet &s, const QString &why)
{
    return Failed(
        QStringLiteral("上次中断的保存留下的 %1，不能用它完成或撤销 %2 的那次保存，它们在那里，"
                       "这组文件就无法整理（须由它们的主人或 root 处理）；为免破坏这些文件，未做任何处理")
            .arg(why, QDir::toNativeSeparators(s.named)));
}

} // namespace

SaveResult MayUseLeft(const SaveSet &s, SettleUse use)
{
    // What speaks for the whole set: the plan whose files are settled, and
    // the record and mark that say which way; also when only what the save
    // made goes, since they go with it: a record of another's that names
    // other files is not his to have removed by the owner's open either.
    std::vector<std::pair<const Place *, uid_t>> whole;
    for (const Place *made : {&s.plan, &s.record, &s.mark}) {
        uid_t owner = 0;
        if (!made->empty() && OwnerOf(*made, owner))
            whole.emplace_back(made, owner);
    }
    if (use == SettleUse::Discard && whole.empty())
        return Succeeded();
    Folders folders;
    for (size_t k = 0; k < s.items.size() + s.removals.size(); ++k) {
        const SaveItem &item = k < s.items.size() ? s.items[k] : s.removals[k - s.items.size()];
        for (const auto &[made, owner] : whole)
            if (const QString why = Refused(*made, owner, item.target, folders); !why.isEmpty())
                return RefusedSet(s, why);
        // The file renamed over the target: its temporary, or its second
        // name. A second name put back over the save's own new file (the
        // record tells which file that is) is the one that save made of the
        // old file, which in a sticky folder nobody else could replace.
        const Place *renamed = nullptr;
        if (use == SettleUse::Finish)
            renamed = &item.temp;
        else if (use == SettleUse::RollBack && item.existed && !OwnNew(s, item))
            renamed = &item.backup;
        if (uid_t owner = 0; renamed && !renamed->empty() && OwnerOf(*renamed, owner))
            if (const QString why = Refused(*renamed, owner, item.target, folders); !why.isEmpty())
                return RefusedSet(s, why);
    }
    return Succeeded();
}

SaveResult MayReplace(const SaveSet &s)
{
    const uid_t saver = uid_t(::setfsuid(uid_t(-1))); // the user the system writes as, on this thread
    if (saver == 0)
        return Succeeded();
    Folders folders;
    for (size_t k = 0; k < s.items.size() + s.removals.size(); ++k) {
        const SaveItem &item = k < s.items.size() ? s.items[k] : s.removals[k - s.items.size()];
        struct stat t, d;
        int error = 0;
        if (::fstatat(item.target.dir, item.target.name.constData(), &t, AT_SYMLINK_NOFOLLOW) != 0 ||
            t.st_uid == saver || !folders.at(item.target, d, error) || !(d.st_mode & S_ISVTX) ||
            d.st_uid == saver)
            continue;
        return Failed(WriteFailure(
            item.named,
            QStringLiteral("它属于%1，所在的文件夹 %2 设有粘滞位且属于%3，%4不能替换它；未写入任何文件")
                .arg(UserText(t.st_uid), QDir::toNativeSeparators(FolderPathOf(item.target)),
                     UserText(d.st_uid), UserText(saver))));
    }
    return Succeeded();
}

namespace {

// The owner of what stands at place, where that is another user than the
// one the system writes as (on this thread); false else.
bool AnotherOwner(const Place &place, uid_t &owner)
{
    return OwnerOf(place, owner) && owner != uid_t(::setfsuid(uid_t(-1)));
}

} // namespace

QString AnotherOwnerShown(const Place &place)
{
    uid_t owner = 0;
    return AnotherOwner(place, owner) ? UserText(owner) : QString();
}

QString OwnedByAnotherText(const Place &place)
{
    const QString owner = AnotherOwnerShown(place);
    return owner.isEmpty() ? QString() : QStringLiteral("（它属于%1）").arg(owner);
}

QString RemovedByText(const Place &place)
{
    uid_t owner = 0;
    if (!AnotherOwner(place, owner))
        return QStringLiteral("须删除它");
    if (owner == 0)
        return QStringLiteral("须由 root 删除它");
    return QStringLiteral("须由%1 或 root 删除它").arg(UserText(owner));
}

SaveResult MayRenameOver(const QString &named, const Place &temp, const Place &target)
{
    Folders folders;
    uid_t owner = 0;
    if (!OwnerOf(temp, owner))
        return Succeeded();
    const QString why = Refused(temp, owner, target, folders);
    if (why.isEmpty())
        return Succeeded();
    return Failed(WriteFailure(named, QStringLiteral("保存中的临时文件 %1，未保存").arg(why)));
}

} // namespace safewrite
