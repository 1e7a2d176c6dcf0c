// Which game files were rewritten, so that a window holding one of them in
// memory reads it again instead of later saving its stale copy over the new
// content. The safe writer announces every file it commits; the announcements
// of one turn of the event loop reach the GUI thread as one batch. Another
// program's writes are seen by watching the held files and their folders (the
// safe writer replaces a file by renaming, which ends a watch of the file
// alone); a burst of changes (a save is several renames) is sent as one
// notice once it has calmed. A window remembers the stamp (size, modification
// and change time, file number, a digest of the bytes) of each file it read,
// and after a batch or a notice compares: a stamp that differs over other
// bytes is a file someone else rewrote; one that differs over the same bytes
// (a touch, the same bytes saved again) is nothing new. The stamp of a
// file read under its lock is the one the reading saw while it held the lock
// (SafeReadStamps, platform/safewrite.h), never one taken before or after.
// After its own save a window takes the new stamps at once, so its own writes
// are never mistaken for another's, also when the notice of them comes later.
#pragma once

#include "platform/filestamp.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The files one window holds in memory, with two stamps each: as the window
// read (or saved) the file, and as it last saw it. A change the window was
// told of and kept its own copy against is seen but not read: the next save
// over it still asks. While held (on the GUI thread of an application), the
// files and their folders are watched.
class THeldFiles {
  public:
    THeldFiles() = default;
    ~THeldFiles();
    THeldFiles(const THeldFiles &) = delete;
    THeldFiles &operator=(const THeldFiles &) = delete;

    // Replaces the set with these files, each with its stamp as its reading
    // saw it under its lock when asRead names it (SafeReadStamps), else with
    // its current one.
    void Hold(const QStringList &paths, const TFileStamps &asRead = {});
    // Takes the stamps of these held files (all when empty) as read and seen,
    // each as asRead gives it, else as it is now: after the window's own save
    // of them, or its reading them again.
    void Restamp(const QStringList &paths = {}, const TFileStamps &asRead = {});
    // Takes the current stamps as seen only: the window keeps its copy, and a
    // save over what changed still asks first.
    void MarkSeen();
    void Clear();
    // The held files whose stamp is no longer the one last seen.
    QStringList Changed() const;
    // Those of targets (all when empty) that are held and whose stamp is no
    // longer the one read or saved; a target is matched by its absolute path.
    QStringList ChangedSinceRead(const QStringList &targets = {}) const;
    // The stamps as read or saved of those of targets (all when empty) that are held.
    TFileStamps ReadStamps(const QStringList &targets = {}) const;
    // The user agreed to overwrite the held file as stamped: a save over that
    // content asks no more (the watch still tells of it).
    void TakeAsRead(const QString &path, const TFileStamp &stamp);
    QStringList Paths() const;
    bool IsEmpty() const { return files_.empty(); }

  private:
    struct THeld {
        QString path;
        TFileStamp read, seen;
    };
    // A stamp that changed over the same bytes is taken as the new one by the
    // looks above (const: what the window holds is the same).
    mutable std::vector<THeld> files_;
    QStringList watched_; // what this set asked the watch for
};

// Sends filesWritten on the GUI thread with the files written since the last batch,
// filesChangedOnDisk once a burst of changes to held files or their folders has
// calmed (by anyone, this program included), and gameFolderChanged after the game
// folder was changed and its core data read.
class TFileChangeNotifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  Q_SIGNALS:
    void filesWritten(const QStringList &paths);
    void filesChangedOnDisk();
    void gameFolderChanged();
};
TFileChangeNotifier *FileChangeNotifier();

// Called by the safe writer after each commit; any thread. Without an application
// object (engine tests, tools) nothing is kept.
void AnnounceFilesWritten(const QStringList &paths);
// Called once the game folder has changed (GUI thread); sent at once.
void AnnounceGameFolderChanged();
// Sends the pending batch now instead of on the next turn of the event loop (tests).
void DeliverFileAnnouncements();

// How long the watch waits for a burst of changes to calm before its notice, and
// the longest it lets a steady stream of changes hold the notice back.
inline constexpr int FileWatchQuietMs = 120;
inline constexpr int FileWatchLongestMs = 1000;
// The name a held file is matched by: its path made absolute and clean.
QString HeldFileName(const QString &path);
// The paths watched now (files and folders, absolute), for tests.
QStringList WatchedPaths();

// Tests only: called as THeldFiles::Hold and Restamp begin, before any stamp
// is taken: the moment a window that has read its files takes their stamps.
using HeldFilesStampHookFn = void (*)();
extern HeldFilesStampHookFn HeldFilesStampHook;
