// The instance layer: how running copies of the program find and reach each
// other. Each instance listens on a local socket in a private per-user folder
// ($XDG_RUNTIME_DIR/tarnix, else /tmp/tarnix-<uid>, both mode 0700), one socket
// per instance named after its process id and its display; listing the live
// sockets of one's own display is how the other instances are found. A message is one frame
// (platform/instancemessages.h), answered by one acknowledgement byte once
// the receiver has handled it. Only processes of the same user get through:
// the folder is private and both ends check the peer's uid. Instances that
// work on the same base folder see each other through one lock file each,
// named after a digest of that base folder and the holder's process id.
#pragma once

#include "platform/instancemessages.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QLocalServer;

// The private folder of this user's instances, created when missing:
// $XDG_RUNTIME_DIR/tarnix, else (unset or unusable) /tmp/tarnix-<uid>; empty
// when no folder can be made safe (then no instance is reachable and none is found).
QString InstanceFolder();
// Creates folder with mode 0700, or checks that an existing one is a real
// folder of this user and narrows its mode to 0700. False when it is not safe.
bool EnsurePrivateFolder(const QString &folder);

// The display a process shows its windows on, as it enters the names of the
// sockets: the Wayland socket when WAYLAND_DISPLAY is set (a relative name is
// taken under XDG_RUNTIME_DIR), else the X display of DISPLAY without its
// screen number ("host:0.1" and "host:0" are one desktop; "unix:0" is ":0"),
// given as a short digest that any display name makes a file name of.
QString DisplayKey(const QByteArray &waylandDisplay, const QByteArray &xDisplay,
                   const QByteArray &runtimeDir);
// The same from this process's environment.
QString DisplayKey();

// The socket of the instance with process id pid in folder, on the display of
// this process unless another key is given ("<pid>.<display key>.socket").
QString InstanceSocketPath(const QString &folder, qint64 pid, const QString &displayKey = DisplayKey());
// The sockets of the running instances in folder on this process's display,
// oldest process first, without this process's own: a file is handed over, and
// a copied picture sent, only to windows on the same desktop. Sockets left
// behind by ended processes are removed, whatever their display.
QStringList ListLiveInstances(const QString &folder);
// The same on every display: all running instances of this user.
QStringList ListLiveInstancesOnAnyDisplay(const QString &folder);

enum class TSendResult {
    NotReached,   // no connection, wrong peer, or the frame could not be written
    Written,      // the whole frame went out, no acknowledgement came in time
    Acknowledged, // the receiver has handled it
};
TSendResult SendCopyData(const QString &socketPath, uint32_t dwData, QByteArrayView data,
                         int ackTimeoutMs = 30000);
// Sends to every other running instance of this user, one after the other
// (the senders of copied pictures use it). Returns how many were reached.
int SendCopyDataToOthers(uint32_t dwData, QByteArrayView data, int ackTimeoutMs = 5000);

// The uid of the process at the other end of a connected local socket, -1
// where the platform cannot tell.
qint64 PeerUid(qintptr socketDescriptor);

// The listening end of this instance. Frames are handed to the handler one
// at a time on the GUI thread; a connection carries one frame, is answered
// with CopyDataAck after the handler returns, and is closed. Connections of
// other users, over-long frames and senders that stall are dropped unread.
class TInstanceServer : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(const TCopyData &message)>;

    explicit TInstanceServer(QObject *parent = nullptr);
    ~TInstanceServer() override;

    // Listens on this process's socket in folder; false when that fails.
    bool Listen(const QString &folder);
    QString SocketPath() const;
    void SetHandler(Handler handler);
    // Time a sender may take to deliver its frame.
    void SetStallTimeout(int ms);

    // The server of this process, if one listens (used to skip ourselves).
    static TInstanceServer *Current();

  private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket *socket);

    QLocalServer *server_ = nullptr;
    Handler handler_;
    QHash<QLocalSocket *, QByteArray> buffers_; // frames still arriving
    std::deque<std::pair<QPointer<QLocalSocket>, TCopyData>> waiting_;
    int stallMs_ = 10000;
    bool handling_ = false;
};

// Lock of one instance on one base folder. Acquire takes this process's own
// lock file and tells whether a live instance holds another one on the same
// folder; locks of ended processes are removed on the way and never count.
class TBaseFolderLock {
  public:
    TBaseFolderLock() = default;
    ~TBaseFolderLock();
    TBaseFolderLock(const TBaseFolderLock &) = delete;
    TBaseFolderLock &operator=(const TBaseFolderLock &) = delete;

    // False when the lock cannot be taken (no private folder); others is set
    // either way from the locks found.
    bool Acquire(const QString &instanceFolder, const QString &baseDir, bool &others);
    void Release();
    // The lock-file prefix of a base folder: a digest, so that any path of
    // any length gives one safe file name.
    static QString FolderKey(const QString &baseDir);

  private:
    std::unique_ptr<QLockFile> lock_;
};
