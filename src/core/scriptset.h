// The files a play script wrote that no reader knows as a set by itself (the
// event and dialogue pairs, one pair and one file are such sets): while the
// import commits them, their names lie in the game folder, so that what a
// killed commit left is settled before any of them is read again, by the
// import, the event editor and the load of the game folder (at the start of
// the program and when another folder is chosen).
#pragma once

#include "platform/safewritefiles.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Where the names lie in the game folder (its canonical path with its '/').
QString LeadInSetNamesPath(const QString &gameRoot);
// What the names file holds for these files of that folder.
QByteArray LeadInSetNamesBytes(const std::vector<SafeFileBytes> &set, const QString &gameRoot);

// Settles the set whose names a killed commit kept in the game folder, and lets
// the names go; with lock, their lock stays in hold even when there are none
// (a commit keeps it until its set is done). Names that are no regular file of
// this user's, or cannot be read, are another's or unknown: nothing is done.
SaveResult SettleLeadInSetNames(const QString &gameRoot, SafeReadLock &hold, bool lock);
// The same for the game folder (GamePath), without the lock kept.
SaveResult SettleLeadInSet();
