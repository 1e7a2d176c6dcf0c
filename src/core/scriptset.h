// The files a play script wrote that no reader knows as a set by itself (the
// event and dialogue pairs are such a set): while the import commits them,
// their names lie in the game folder, so that what a killed commit left is
// settled before any of them is read again, by the import, the event editor
// and the load of the game folder (at the start of the program and when
// another folder is chosen). The names, and the files they name, are
// written and settled through the game folder held open (platform/
// heldfolders.h), never through a link.
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class THeldFolders;

// The names' own name in the game folder, and where they lie (the folder's
// canonical path with its '/').
QString LeadInSetNamesName();
QString LeadInSetNamesPath(const QString &gameRoot);
// What the names file holds for these files of that folder.
QByteArray LeadInSetNamesBytes(const QStringList &paths, const QString &gameRoot);

// Settles the set whose names a killed commit kept in the game folder (at
// gameRoot, held in held, none of its folders followed through a link) and
// lets the names go; their lock then stays in hold (a commit keeps it until
// its set is done). What a killed save of the names themselves left goes
// too. Names that are no regular file of this user's, or whose content
// cannot be told, settle nothing: the message names the file, its owner when
// it is another user's, and says that it is to be removed (and unusable,
// when given, is set: nothing of a set is known to be left).
SaveResult SettleLeadInSetNames(THeldFolders &held, const QString &gameRoot, SafeReadLock &hold,
                                bool *unusable = nullptr);
// The same for the game folder (GamePath), without the lock kept.
SaveResult SettleLeadInSet(bool *unusable = nullptr);
