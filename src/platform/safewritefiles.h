// Several files written all or nothing by the shared safe writer
// (platform/safewrite.h), for an update of the program's own files.
#pragma once

#include "platform/safewrite.h"

#include <vector>

// Every temporary is written and synced beside its target with the old file's
// permissions, then each is renamed over its target. A failed write or rename
// puts back every file already replaced, removes the files that did not exist
// before and every temporary, and reports the failure; on success the old
// files are gone. Unlike the pair writer this does not survive a kill midway.
struct SafeFileBytes {
    QString path;
    QByteArray bytes;
};
SaveResult SafeWriteFiles(const std::vector<SafeFileBytes> &files);

// Tests only: called before SafeWriteFiles renames file index over its target;
// returning false makes that rename fail.
using SafeFilesRenameHookFn = bool (*)(size_t index, const QString &target);
extern SafeFilesRenameHookFn SafeFilesRenameHook;
