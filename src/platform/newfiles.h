// New files written in numbers (the pictures of an export) from several threads
// at once. Each file goes to a temporary beside it and gets its name only when
// whole, without a sync of its own; one SyncFolder afterwards makes them all
// durable. A name that exists already is replaced through SafeWriteFile, which
// syncs the new content before the old one goes.
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

// Writes bytes as the file path; on failure no file of that name and no temporary is left.
SaveResult WriteNewFile(const QString &path, const QByteArray &bytes);
// Puts everything written into the file system of folder on the disk.
SaveResult SyncFolder(const QString &folder);

// Replacements of many files of one folder, staged from several threads: each
// new content goes to a temporary beside its file without a sync of its own.
// Commit makes them all durable with one sync and only then renames each over
// its file, so every old file stays as it was until its new content is on the
// disk; a sync after the renames makes those durable. Discard (and the
// destructor, for what was not committed) removes the temporaries.
class TStagedFiles {
  public:
    TStagedFiles() = default;
    ~TStagedFiles();
    TStagedFiles(const TStagedFiles &) = delete;
    TStagedFiles &operator=(const TStagedFiles &) = delete;

    SaveResult Stage(const QString &path, const QByteArray &bytes);
    SaveResult Commit(const QString &folder);
    void Discard();
    bool empty() const { return staged_.empty(); }

  private:
    std::mutex lock_;
    std::vector<std::pair<QByteArray, QString>> staged_; // temporary, target
};
