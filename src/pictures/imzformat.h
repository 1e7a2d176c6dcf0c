// The one reader and writer of IMZ containers in their three storage forms:
// the single ".imz" file (an offset table of START offsets, unlike the END
// offsets of picture archives), a zip archive and a folder of PNG frames, with
// the binary index of anchor offsets, the text index beside it and the
// "fightframe.txt" frame counts. The container class and the IMZ editor both
// read and write through here, so they agree on how many pictures there are.
// Every count, offset and length read is checked against the bytes present
// before anything is allocated for it.
#pragma once

#include "core/problems.h"
#include "pictures/imztypes.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>

class TImzZip;

// Outcome of a read: the error names what was wrong, in the user's language.
// A read that succeeded may still say what of the file a save does not write
// back as it stood (problems): bytes past the last picture of a single file,
// or laid out otherwise than a save lays them; bytes of a zip archive past its
// end record; index bytes past the last whole entry.
struct ImzResult {
    bool ok = false;
    QString error;
    bool missing = false; // failed as the folder holds no index
    ConfigProblems problems;
    explicit operator bool() const { return ok; }
};

// Progress of a folder read or write that runs on a worker: total once known,
// done after each picture. Another thread may read both at any time.
struct TImzProgress {
    std::atomic<int> total{0};
    std::atomic<int> done{0};
};

// A text index may name pictures past the binary index, but not past this many:
// a line naming picture two billion must not make two billion pictures.
constexpr int32_t ImzTextIndexMaxPictures = 65536;

// [File] ImzIndexFileName of the main configuration file, read afresh; "index.ka" by default.
QString ImzIndexName();
// The index name with its extension replaced by ".txt".
QString ImzTextIndexName(const QString &indexName);

// Gives every picture its entry length 8 + 8 x frame + sum of framelen. The frame
// arrays are first brought to `frame` elements and each framelen to the length
// of its bytes, so a written file can never announce bytes it does not hold.
void CalImzLen(Timz &imz);

// Single file.
ImzResult ReadImzBytes(const QByteArray &bytes, Timz &imz);
ImzResult ReadImzSingleFile(const QString &path, Timz &imz);
// The single file laid out without gaps; false (with error) above 2 GiB.
bool ImzToBytes(Timz &imz, QByteArray &bytes, QString *error = nullptr);
SaveResult WriteImzSingleFile(const QString &path, Timz &imz);

// Indexes. Both parsers start from an empty container of pictures without frames.
void ParseImzIndex(const QByteArray &bytes, Timz &imz);
// binaryCount: pictures of the binary index beside it, which may be named too.
void ParseImzTextIndex(const QByteArray &bytes, Timz &imz, int32_t binaryCount = 0);
// The offsets of a container as the IMZ editor and the pack see them: from the
// text index when there is one (text non-null), with the picture count
// completed from the binary index, since the text index lists only non-zero
// offsets and would otherwise lose the last pictures; else the binary index.
// A last line without its line end may be cut inside: the picture it names
// keeps the binary index's offset when the binary index holds it. `problems`
// (when given) gets, under textName, every line a save does not write back
// as it stood: one that does not read, a picture out of range or named again
// by a later line, parts past x,y, an offset beyond 16 bits, a last line
// without its line end that differs from the binary index (binaryName) or
// has no entry there.
void ReadImzOffsets(const QByteArray &binary, const QByteArray *text, Timz &imz,
                    ConfigProblems *problems = nullptr, const QString &textName = QStringLiteral("index.txt"),
                    const QString &binaryName = QStringLiteral("index.ka"));
QByteArray ImzIndexBytes(const Timz &imz);
// One "n:x,y" line with CR LF per picture with a non-zero offset; empty when none.
QByteArray ImzTextIndexBytes(const Timz &imz);

// "fightframe.txt": frame counts of the action kinds 0 "医", 1 "拳", 2 "剑", 3 "刀", 4 "特".
using TFightFrames = std::array<int32_t, 5>;
// A pair whose kind is outside 0 to 4, or whose kind or count is no integer, is ignored.
TFightFrames ParseFightFrame(const QByteArray &bytes);
QByteArray FightFrameBytes(const TFightFrames &counts);

// The names of picture i: "i.png" for a picture of one frame, "i_k.png" for frame k.
QString ImzSingleFrameName(int picture);
QString ImzFrameName(int picture, int frame);

// One listing of a container folder; names inside it are matched ignoring case.
class TImzFolder {
  public:
    // path may use '\' and may lack its trailing separator; each component is
    // resolved without regard to case.
    explicit TImzFolder(const QString &path);
    bool exists() const { return present; }
    const QString &path() const { return folder; } // with a trailing '/'
    // Full path of the file equal to name ignoring case; empty when none.
    QString find(const QString &name) const;
    // Where name is written: over the file equal to it ignoring case when there
    // is one, so that no second spelling appears beside it.
    QString target(const QString &name) const;
    // The frames of picture i by the naming rules; false when a file that exists
    // cannot be read (the picture then has 0 frames).
    ImzResult readPicture(int picture, TimzPng &png) const;
    // Every file name of the listing, as on disk.
    QStringList names() const { return files.values(); }

  private:
    QString folder;
    bool present = false;
    QHash<QString, QString> files; // case-folded name -> name on disk
};

// The file whose lock guards a container folder and beside which an unpack
// keeps its plan and record (SafeWriteFolderSet): the binary index, or for an
// index name with a folder in it a file of that name in the folder.
QString ImzFolderSetOwner(const TImzFolder &folder, const QString &indexName);

// Folder form. honourTextIndex: the IMZ editor and the pack (ReadImzOffsets);
// the container class reads the binary index alone. Fails when there is no index.
ImzResult ReadImzFolderIndex(const TImzFolder &folder, const QString &indexName, bool honourTextIndex,
                             Timz &imz);
// The pictures are read on all cores. The problems are those of the indexes.
ImzResult ReadImzFolder(const QString &path, const QString &indexName, bool honourTextIndex, Timz &imz,
                        TImzProgress *progress = nullptr);
// The binary index, and the text index when an offset is not zero; a text index
// left from an earlier save is removed otherwise, as it would take precedence.
SaveResult WriteImzFolderIndexes(const QString &path, const Timz &imz, const QString &indexName);
// Indexes and pictures (the unpack), the pictures on all cores. Every frame is
// written, an empty one as a file of 0 bytes, so that a picture reads back with
// the frames it has; files of its names that would read back as frames it does
// not have are removed. All of it is one set of the folder: a kill at any
// moment leaves the old container or the new one once the next read of the
// folder has settled it, never a mix, and no temporary.
SaveResult WriteImzFolder(const QString &path, const Timz &imz, const QString &indexName,
                          TImzProgress *progress = nullptr);

// Zip form. A missing picture entry gives 0 frames, an unreadable one a frame of 0 bytes.
// The problems are the indexes' and the bytes of the archive past its end record.
ImzResult ReadImzZipIndex(TImzZip &zip, const QString &indexName, bool honourTextIndex, Timz &imz);
void ReadImzZipPicture(TImzZip &zip, int picture, TimzPng &png);
// The whole archive, read as the single file is: a killed save settled first, under the read lock.
ImzResult ReadImzZip(const QString &path, const QString &indexName, bool honourTextIndex, Timz &imz);
// Adds or replaces the index entries (the text index removed when all offsets are 0).
SaveResult WriteImzZipIndexes(const QString &path, const Timz &imz, const QString &indexName, bool create);
// A new archive holding the indexes and every picture; replaces the file whole.
SaveResult WriteImzZip(const QString &path, const Timz &imz, const QString &indexName);
