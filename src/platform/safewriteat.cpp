// The several-file writer through held folders: a file set (the same engine,
// steps, names, record, locks and hooks as platform/safewritefiles.cpp)
// whose places are the held folder of each file and its plain name there,
// no link followed; the record beside the first file (or beside the name
// the caller gives) names every target relative to its own folder, as a
// file set's record does.
#include "platform/safewriteat.h"

#include "platform/safewriteinternal.h"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <tuple>

using namespace safewrite;

namespace {

SaveSet HeldSet(const std::vector<SafeFileAt> &files, const SafeFileAt *recordBeside)
{
    std::vector<SaveItem> items;
    items.reserve(files.size());
    for (const SafeFileAt &f : files) {
        const Place target = Place::InFolder(f.folder, f.folderPath, f.name);
        items.push_back(FileSetItem(target.path, target));
    }
    SaveSet s = FileSet(std::move(items));
    if (recordBeside) {
        const Place at = Place::InFolder(recordBeside->folder, recordBeside->folderPath, recordBeside->name);
        s.record = Beside(at, FilesCommitRecordName);
        s.mark = Beside(at, FilesRollbackMarkName);
        PlaceLeftovers(s);
    }
    return s;
}

// Every name a plain name of its folder (nothing but the name itself is
// looked up there), none a folder, none twice in one folder.
SaveResult CheckNames(const SaveSet &s)
{
    std::set<std::tuple<dev_t, ino_t, QByteArray>> seen;
    for (const SaveItem &item : s.items) {
        const QByteArray &name = item.target.name;
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
            return Failed(WriteFailure(item.named, QStringLiteral("不是文件夹中的文件名")));
        struct stat st;
        if (::fstatat(item.target.dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return Failed(WriteFailure(item.named, QStringLiteral("该名称是一个文件夹")));
        if (::fstat(item.target.dir, &st) != 0)
            return Failed(WriteFailure(item.named, ErrnoText(errno)));
        if (!seen.insert(std::make_tuple(st.st_dev, st.st_ino, name)).second)
            return Failed(WriteFailure(item.named, QStringLiteral("同一个文件出现了两次")));
    }
    return Succeeded();
}

SaveResult WriteHeld(const std::vector<SafeFileAt> &files, const SafeFileAt *recordBeside,
                     const SafeFilesOptions &options)
{
    if (files.empty())
        return Succeeded();
    SaveSet s = HeldSet(files, recordBeside);
    if (SaveResult named = CheckNames(s); !named)
        return named;
    std::vector<QByteArrayView> bytes;
    bytes.reserve(files.size());
    for (const SafeFileAt &f : files)
        bytes.push_back(f.bytes);
    return SaveFileSet(s, bytes, options);
}

SaveResult RecoverHeld(const std::vector<SafeFileAt> &files, const SafeFileAt *recordBeside,
                       SafeReadLock *hold)
{
    if (files.empty())
        return Succeeded();
    SaveSet s = HeldSet(files, recordBeside);
    return RecoverFileSet(s, hold);
}

} // namespace

SaveResult SafeWriteFilesAt(const std::vector<SafeFileAt> &files, const SafeFilesOptions &options)
{
    return WriteHeld(files, nullptr, options);
}

SaveResult SafeWriteFilesAt(const std::vector<SafeFileAt> &files, const SafeFileAt &recordBeside,
                            const SafeFilesOptions &options)
{
    return WriteHeld(files, &recordBeside, options);
}

SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files)
{
    return RecoverHeld(files, nullptr, nullptr);
}

SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files, SafeReadLock &hold)
{
    return RecoverHeld(files, nullptr, &hold);
}

SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files, const SafeFileAt &recordBeside)
{
    return RecoverHeld(files, &recordBeside, nullptr);
}
