// The one way game and user files are written: a temporary beside the target,
// renamed over it only when every byte is written. A pair (index and data) is
// committed only when both are whole; on failure the old files stay as they were.
#pragma once

#include <QByteArray>
#include <QString>

struct SaveResult {
    bool ok = false;
    QString error; // what failed, for the window's message
    explicit operator bool() const { return ok; }
};

SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes);
SaveResult SafeWritePair(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                         const QByteArray &grpBytes);

// Tests only: called by SafeWritePair after the index is renamed and before the
// data file is, so that a test can make the second rename fail. Null otherwise.
using SafeWriteHookFn = void (*)(const QString &idxPath, const QString &grpPath);
extern SafeWriteHookFn SafeWriteBeforeSecondCommitHook;
