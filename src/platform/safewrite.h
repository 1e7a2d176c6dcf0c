// The one way game and user files are written: a temporary beside the target,
// renamed over it only when every byte is written. A pair (index and data) is
// all or nothing even across a kill or a power loss: both temporaries are
// written and synced, then a small commit record beside the index is synced,
// then both are renamed, then the record is removed. The next open or save of
// the pair (RecoverPair) finishes a save that passed its commit record and
// rolls back one that did not, so no reader ever sees an index of one save
// beside a data file of another, and nothing the save made is left behind.
// Every committed file is announced (platform/filechanges.h), so that windows
// holding it read it again.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QIODevice;

struct SaveResult {
    bool ok = false;
    QString error; // what failed, for the window's message
    explicit operator bool() const { return ok; }
};

SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes);
SaveResult SafeWritePair(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                         const QByteArray &grpBytes);

// Where a streamed pair save's data file goes: put() appends bytes through a
// buffer of a fixed size, so that a data file of any size is never built
// whole in memory, and the bytes go on to the disk while later ones are
// still coming, so that a large file costs the same per byte as a small one. After the first failure nothing more is written and every
// put() returns false.
class PairDataSink {
public:
    bool put(QByteArrayView bytes);
    bool ok() const { return error_ == 0; }

private:
    friend struct PairSinkAccess;
    explicit PairDataSink(int fd);
    bool flush();
    bool writeOut(const char *bytes, qsizetype n);
    void writeBehind();
    int fd_;
    int error_ = 0;
    qsizetype used_ = 0;
    qint64 written_ = 0, started_ = 0, waited_ = 0; // file offsets
    QByteArray buffer_;
};

// The same all-or-nothing pair save, the data file written by writeData piece
// by piece. writeData returns false to give the save up (the old pair stays
// as it was; error, when set, says why); a failed put() gives it up too.
using PairDataWriter = std::function<bool(PairDataSink &sink, QString &error)>;
SaveResult SafeWritePairStreamed(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                                 const PairDataWriter &writeData);

// Every reader of a pair calls this before it reads: an earlier save of the
// pair that was interrupted is finished (it had passed its commit record) or
// rolled back (it had not), and its temporaries, backup and record are
// removed. Costs a few file look-ups when nothing was interrupted. False with
// a message when an interrupted save cannot be settled (the folder refuses
// the renames); the pair may then be mixed and must not be read. An empty
// name names no pair: nothing to do.
SaveResult RecoverPair(const QString &idxPath, const QString &grpPath);

// The files a pair save makes beside the files it replaces (a link's target,
// not the link): the temporary of each file, and beside the index the kept
// old index, the commit record and the mark of a save being rolled back.
QString PairTemporaryName(const QString &target);
QString PairBackupName(const QString &idxTarget);
QString PairCommitRecordName(const QString &idxTarget);
QString PairRollbackMarkName(const QString &idxTarget);

// Tests only: called by SafeWritePair after each step. Returning false stops
// the save right there, leaving the files as a kill at that moment would.
enum class SafePairStep {
    TemporariesWritten, // both temporaries whole and synced
    BackupKept,         // the old index has a second name
    Committed,          // the commit record is synced: from here the new pair wins
    IndexRenamed,
    DataRenamed,
};
using SafePairHookFn = bool (*)(SafePairStep step, const QString &idxPath, const QString &grpPath);
extern SafePairHookFn SafePairHook;

// A file too large to hold twice, written piece by piece: `write` gets the
// temporary and returns false with a reason to abandon it. The temporary
// replaces the file only when every piece was written; until then the old
// file stays as it was.
using SafeStreamFn = std::function<bool(QIODevice &out, QString &reason)>;
SaveResult SafeWriteStreamed(const QString &path, const SafeStreamFn &write);
