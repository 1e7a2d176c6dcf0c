// New files written in numbers (the pictures of an export) from several threads
// at once. Each file goes to a temporary beside it and gets its name only when
// whole, without a sync of its own; one SyncFolder afterwards makes them all
// durable. A name that exists already is replaced through SafeWriteFile, which
// syncs the new content before the old one goes.
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

// Writes bytes as the file path; on failure no file of that name and no temporary is left.
SaveResult WriteNewFile(const QString &path, const QByteArray &bytes);
// Puts everything written into the file system of folder on the disk.
SaveResult SyncFolder(const QString &folder);
