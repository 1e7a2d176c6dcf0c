// Several files written all or nothing, as SafeWriteFiles writes them and by
// the same engine (platform/safewritefiles.h: the same steps, names, record,
// modes, locks, settling and hooks), but through folders held open
// (platform/heldfolders.h): every lock file, temporary, second name, record
// and mark is made, renamed and removed relative to the held folder of its
// file, never through a path, and no link is followed anywhere. A folder
// renamed or swapped for a link after it was opened changes nothing outside
// it. For the program's own update.
#pragma once

#include "platform/safewritefiles.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One file of such a set: the held folder it lies in (its descriptor, and
// the path it was opened at, which the record and the messages name) and its
// name there (a plain name: no '/').
struct SafeFileAt {
    int folder = -1;
    QString folderPath;
    QString name;
    QByteArray bytes;
};
// Writes the set (an interrupted save of the same files is settled first).
// asNamed in the options is implied: a link at a target is replaced.
SaveResult SafeWriteFilesAt(const std::vector<SafeFileAt> &files, const SafeFilesOptions &options = {});
// What a kill left of a save of these files, in the same order, settled under
// their locks (the bytes are not used); lock files left by the kill go too.
SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files);
// The same, then the files' locks stay in hold until the reader is done.
SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files, SafeReadLock &hold);
// The same two with the set's record and roll-back mark beside recordBeside
// (a plain name in a held folder, no file of the set) instead of beside the
// first file: a set whose folders may be removed keeps its record in one
// that stays (a play script's set, in the game folder). Whoever writes such
// a set settles it with the same recordBeside.
SaveResult SafeWriteFilesAt(const std::vector<SafeFileAt> &files, const SafeFileAt &recordBeside,
                            const SafeFilesOptions &options = {});
SaveResult RecoverFilesAt(const std::vector<SafeFileAt> &files, const SafeFileAt &recordBeside);
