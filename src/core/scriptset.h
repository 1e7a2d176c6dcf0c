// The files a play script wrote that no reader knows as a set by itself (the
// event and dialogue pairs are such a set): while the import commits them,
// their names lie in the game folder, so that what a killed commit left is
// settled before any of them is read again, by the import, the event editor
// and the load of the game folder (at the start of the program and when
// another folder is chosen). The set's record lies in the game folder too,
// not beside its first file: a folder of the set that the user removes after
// a kill takes none of the record with it, and holds nothing of the set (the
// rest settles without it). The names, and the files they name, are written
// and settled through the game folder held open (platform/heldfolders.h),
// never through a link.
#pragma once

#include "platform/safewrite.h"
#include "platform/safewriteat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class THeldFolders;
struct TFolderFault;

// The names' own name in the game folder, and where they lie (the folder's
// canonical path with its '/').
QString LeadInSetNamesName();
QString LeadInSetNamesPath(const QString &gameRoot);
// What the names file holds for these files of that folder.
QByteArray LeadInSetNamesBytes(const QStringList &paths, const QString &gameRoot);

// The file at path (beneath the game folder) as the held-folder writer takes
// it, its folder held in held; false with the fault when that folder cannot
// be held.
bool HoldLeadInFile(THeldFolders &held, const QString &path, SafeFileAt &file, TFolderFault &fault);

// Writes files (each held in held, beneath the game folder at gameRoot) as
// one set, their names kept in the game folder from before the first
// temporary until the set is done; options as for SafeWriteFilesAt (its
// beforeCommit has the last word). A set whose save failed on the way keeps
// its names for the next settling.
SaveResult CommitLeadInSet(THeldFolders &held, const QString &gameRoot, const std::vector<SafeFileAt> &files,
                           const SafeFilesOptions &options);

// Settles the set whose names a killed commit kept in the game folder
// (GamePath; none of its folders followed through a link) and lets the names
// go. What a killed save of the names themselves left goes too. A named file
// whose folder is no longer there is settled as gone. Names that are no
// regular file of this user's, or whose content cannot be told, settle
// nothing: the message names the file, its owner when it is another user's,
// and says that it is to be removed (and unusable, when given, is set:
// nothing of a set is known to be left). A folder of the set that cannot be
// held (a link or a file at its name, one that cannot be opened) settles
// nothing either: the message names it and says what to do.
SaveResult SettleLeadInSet(bool *unusable = nullptr);
