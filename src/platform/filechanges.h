// Which game files the program has rewritten, so that a window holding one of
// them in memory reads it again instead of later saving its stale copy over
// the new content. The safe writer announces every file it commits; the
// announcements of one turn of the event loop reach the GUI thread as one
// batch. A window remembers the stamp (size, modification time, file number)
// of each file it read, and after a batch compares: a stamp that differs is a
// file someone else rewrote. After its own save a window takes the new stamps
// at once, so its own writes are never mistaken for another's.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What identifies one content of a file. A file replaced by the safe writer gets a
// new file number even when its size and time happen to stay the same.
struct TFileStamp {
    bool exists = false;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    static TFileStamp Of(const QString &path);
    bool operator==(const TFileStamp &other) const = default;
};

// The files one window holds in memory, with their stamps as read (or as saved).
class THeldFiles {
  public:
    // Replaces the set with these files and their current stamps.
    void Hold(const QStringList &paths);
    // Takes the current stamps of the files held (after the window's own save, or
    // when the user chose to keep the window's copy).
    void Restamp();
    void Clear();
    // The held files whose stamp is no longer the one taken.
    QStringList Changed() const;
    QStringList Paths() const;
    bool IsEmpty() const { return files_.empty(); }

  private:
    std::vector<std::pair<QString, TFileStamp>> files_;
};

// Sends filesWritten on the GUI thread with the files written since the last batch,
// and gameFolderChanged after the game folder was changed and its core data read.
class TFileChangeNotifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  Q_SIGNALS:
    void filesWritten(const QStringList &paths);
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
