/*
 * Lets running copies of the program find each other through files named after process ids, pass
 * messages over local sockets, and notice when several work on one base folder. The sending side
 * lists the sockets in the private folder, connects and waits for one byte in answer. The
 * receiving side gathers bytes per connection until a frame is complete, then queues it for the
 * handler. Files of ended processes are cleared by whoever next scans for them, so names must keep
 * the form that the scans take apart.
 */
#include "shell/instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

TInstanceServer *currentServer = nullptr;

// True unless the process is known to have ended.
bool ProcessRuns(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests whether the process can be signalled. A refusal for
    // lack of permission still proves that it exists, so ESRCH is the only error taken as ended.
    // Ids of 0 and below are turned away first because kill would read them as process groups.
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

// The process id in a name of the form "<pid><suffix>", 0 when it has none.
qint64 PidFromName(const QString &name, const QString &suffix)
{
    if (!name.endsWith(suffix))
        return 0;
    bool ok = false;
    const qint64 pid = name.left(name.size() - suffix.size()).toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

const QString socketSuffix = QStringLiteral(".socket");

// The X display of a DISPLAY value: "host:number", without the screen.
QByteArray XDisplayName(QByteArray value)
{
    const qsizetype colon = value.lastIndexOf(':');
    if (colon < 0)
        return value;
    // Searching from the colon keeps dots in the host part: "my.host:0.1" is cut at its second dot
    // and becomes "my.host:0".
    const qsizetype dot = value.indexOf('.', colon);
    if (dot >= 0)
        value.truncate(dot);
    if (value.startsWith("unix:"))
        value.remove(0, 4);
    return value;
}

} // namespace

bool EnsurePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat: a symbolic link planted in the folder's place is refused, not followed.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Covers both an older folder with wider rights and a new one whose mode the umask has
    // reduced.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString InstanceFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString folder = QFile::decodeName(runtime) + QStringLiteral("/tarnix");
        if (EnsurePrivateFolder(folder))
            return folder;
    }
    // No runtime folder, or one that cannot hold ours.
    const QString fallback = QStringLiteral("/tmp/tarnix-%1").arg(::getuid());
    return EnsurePrivateFolder(fallback) ? fallback : QString();
}

QString DisplayKey(const QByteArray &waylandDisplay, const QByteArray &xDisplay, const QByteArray &runtimeDir)
{
    QByteArray display;
    if (!waylandDisplay.isEmpty())
        display = "wayland " +
                  (waylandDisplay.startsWith('/') ? waylandDisplay : runtimeDir + '/' + waylandDisplay);
    else if (!xDisplay.isEmpty())
        display = "x11 " + XDisplayName(xDisplay);
    // Twelve hex digits after the letter give a key of 13 characters with no slash in it, whatever
    // the display name held; a slash would break the socket path.
    const QByteArray digest = QCryptographicHash::hash(display, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("d") + QString::fromLatin1(digest.left(12));
}

QString DisplayKey()
{
    return DisplayKey(qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"), qgetenv("XDG_RUNTIME_DIR"));
}

QString InstanceSocketPath(const QString &folder, qint64 pid, const QString &displayKey)
{
    return folder + QLatin1Char('/') + QString::number(pid) + QLatin1Char('.') + displayKey + socketSuffix;
}

namespace {

QStringList LiveInstances(const QString &folder, bool anyDisplay)
{
    if (folder.isEmpty())
        return {};
    const qint64 self = QCoreApplication::applicationPid();
    const QString ownDisplay = QLatin1Char('.') + DisplayKey() + socketSuffix;
    struct Found {
        QString path;
        qint64 birth;
        qint64 pid;
    };
    std::vector<Found> found;
    // QDir::System is what makes Qt list sockets on Unix; with Files alone the result would lack
    // them.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*") + socketSuffix}, QDir::System | QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        // For "4242.d0a1.socket" the first dot is at 4, so the id is read from "4242.socket". The
        // remainder ".d0a1.socket" is later compared with ownDisplay, which starts with a dot for
        // that reason.
        const qint64 pid = PidFromName(name.left(dot) + socketSuffix, socketSuffix);
        if (pid == 0 || pid == self)
            continue;
        // Tested before the display, or dead sockets of other desktops would stay in the folder.
        if (!ProcessRuns(pid)) {
            // Left behind by an instance that was killed.
            QFile::remove(entry.filePath());
            continue;
        }
        if (!anyDisplay && name.mid(dot) != ownDisplay)
            continue; // an instance on another desktop
        found.push_back({entry.filePath(), entry.lastModified().toMSecsSinceEpoch(), pid});
    }
    // The socket file's modification time stands for the start of its instance. Equal times fall
    // back to the process id, so the order does not depend on how the folder was read.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.birth != b.birth ? a.birth < b.birth : a.pid < b.pid;
    });
    QStringList paths;
    for (const Found &f : found)
        paths << f.path;
    return paths;
}

} // namespace

QStringList ListLiveInstances(const QString &folder)
{
    return LiveInstances(folder, false);
}

QStringList ListLiveInstancesOnAnyDisplay(const QString &folder)
{
    return LiveInstances(folder, true);
}

qint64 PeerUid(qintptr socketDescriptor)
{
#ifdef SO_PEERCRED
    if (socketDescriptor < 0)
        return -1;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return -1;
    return qint64(cred.uid);
#else
    Q_UNUSED(socketDescriptor);
    return -1;
#endif
}

TSendResult SendCopyData(const QString &socketPath, uint32_t dwData, QByteArrayView data, int ackTimeoutMs)
{
    if (data.size() > qsizetype(MaxCopyDataBytes))
        return TSendResult::NotReached;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(2000))
        return TSendResult::NotReached;
    const qint64 uid = PeerUid(socket.socketDescriptor());
    if (uid != -1 && uid != qint64(::getuid())) {
        socket.abort();
        return TSendResult::NotReached;
    }
    const QByteArray frame = EncodeCopyDataFrame(dwData, data);
    // write places the bytes in Qt's buffer and the loop below drives them out, since no event
    // loop need run here. Each round may take up to 5 seconds, so the limit is on standstill, not
    // on the whole transfer.
    if (socket.write(frame) != frame.size()) {
        socket.abort();
        return TSendResult::NotReached;
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(5000)) {
            socket.abort();
            return TSendResult::NotReached;
        }
    }
    // The answer may already have arrived while the frame was being written, and waitForReadyRead
    // would then wait for further bytes.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ackTimeoutMs)) {
        // Closed without an answer: the receiver refused the frame.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return TSendResult::NotReached;
        socket.abort();
        return TSendResult::Written;
    }
    char answer = 0;
    const bool acked = socket.read(&answer, 1) == 1 && answer == CopyDataAck;
    socket.abort();
    return acked ? TSendResult::Acknowledged : TSendResult::NotReached;
}

int SendCopyDataToOthers(uint32_t dwData, QByteArrayView data, int ackTimeoutMs)
{
    const QString own = TInstanceServer::Current() ? TInstanceServer::Current()->SocketPath() : QString();
    int reached = 0;
    for (const QString &path : ListLiveInstances(InstanceFolder())) {
        if (path == own)
            continue;
        // Written counts as reached too: the frame went out and only the answer is late. One
        // Acknowledged, one Written and one NotReached give 2.
        if (SendCopyData(path, dwData, data, ackTimeoutMs) != TSendResult::NotReached)
            ++reached;
    }
    return reached;
}

TInstanceServer::TInstanceServer(QObject *parent) : QObject(parent) {}

TInstanceServer::~TInstanceServer()
{
    if (currentServer == this)
        currentServer = nullptr;
    // The connections go first, while the buffers they use still exist.
    delete server_;
    server_ = nullptr;
}

TInstanceServer *TInstanceServer::Current()
{
    return currentServer;
}

bool TInstanceServer::Listen(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString path = InstanceSocketPath(folder, QCoreApplication::applicationPid());
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A file of this name can only be left by an ended process that had our id.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &TInstanceServer::OnNewConnection);
    currentServer = this;
    return true;
}

QString TInstanceServer::SocketPath() const
{
    return server_ ? server_->fullServerName() : QString();
}

void TInstanceServer::SetHandler(Handler handler)
{
    handler_ = std::move(handler);
}

void TInstanceServer::SetStallTimeout(int ms)
{
    stallMs_ = ms;
}

void TInstanceServer::OnNewConnection()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const qint64 uid = PeerUid(socket->socketDescriptor());
        if (uid != -1 && uid != qint64(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        buffers_.insert(socket, QByteArray());
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // A sender that never completes its frame does not keep the connection.
        QTimer::singleShot(stallMs_, socket, [this, socket] {
            // The entry is erased as soon as the frame is whole, so a message that waits or is
            // being handled for longer than the limit is not cut off.
            if (buffers_.contains(socket))
                socket->abort();
        });
        // Data that came before readyRead was connected raises no new signal, so it is taken here.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void TInstanceServer::OnReadyRead(QLocalSocket *socket)
{
    const auto held = buffers_.find(socket);
    if (held == buffers_.end())
        return; // its frame is already taken
    held->append(socket->readAll());
    TCopyData message;
    qsizetype consumed = 0;
    const TFrameStatus status = ParseCopyDataFrame(*held, message, consumed);
    if (status == TFrameStatus::Incomplete)
        return;
    // Taken out before the handler can run: a nested event loop that delivers more events for this
    // socket finds no entry and returns above. The iterator held is invalid from here on.
    buffers_.erase(held);
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (status == TFrameStatus::Malformed) {
        socket->abort();
        return;
    }
    // One frame at a time: a handler that runs a nested event loop (a message
    // box) must not see the next frame before it returns.
    waiting_.emplace_back(socket, std::move(message));
    // A call from inside a running handler only queues its message; the outer loop below picks it
    // up after that handler returns. With frame A in its handler and B arriving, the order stays
    // A, answer to A, then B.
    if (handling_)
        return;
    handling_ = true;
    while (!waiting_.empty()) {
        // Moved out and popped before the handler runs, because a nested call may append to the
        // queue meanwhile.
        auto [peer, frame] = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            if (handler_)
                handler_(frame);
        } catch (...) {
            // A failing handler loses this message only.
        }
        // The QPointer is null once the socket was deleted, and a sender that gave up waiting is
        // no longer connected. Its message has still been passed on; only the answer is dropped.
        if (peer && peer->state() == QLocalSocket::ConnectedState) {
            peer->write(&CopyDataAck, 1);
            peer->flush();
            peer->disconnectFromServer();
        }
    }
    handling_ = false;
}

TBaseFolderLock::~TBaseFolderLock()
{
    Release();
}

QString TBaseFolderLock::FolderKey(const QString &baseDir)
{
    const QFileInfo info(baseDir);
    // The canonical path resolves symbolic links, so two routes to one folder give one key. It
    // exists only for an existing folder; otherwise the absolute path is merely tidied, and
    // "/a/../b" becomes "/b".
    QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    if (path.isEmpty())
        path = baseDir;
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("base-") + QString::fromLatin1(digest.left(32));
}

bool TBaseFolderLock::Acquire(const QString &instanceFolder, const QString &baseDir, bool &others)
{
    others = false;
    Release();
    if (instanceFolder.isEmpty())
        return false;
    const QString key = FolderKey(baseDir);
    const qint64 self = QCoreApplication::applicationPid();
    const QString own = instanceFolder + QLatin1Char('/') + key + QLatin1Char('.') + QString::number(self) +
                        QStringLiteral(".lock");
    // Only an ended process that had our id can have left this name behind.
    QFile::remove(own);
    auto lock = std::make_unique<QLockFile>(own);
    lock->setStaleLockTime(0);
    // Taken before the folder is scanned. Of two instances starting together, the one that scans
    // last is then sure to find the other's file; scanning first could leave both seeing nobody.
    const bool locked = lock->tryLock(0);
    const QString suffix = QStringLiteral(".lock");
    const QString prefix = key + QLatin1Char('.');
    const QFileInfoList entries =
        QDir(instanceFolder)
            .entryInfoList({prefix + QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // With the prefix cut off, "<key>.4242.lock" leaves "4242.lock" and so 4242.
        const qint64 pid = PidFromName(entry.fileName().mid(prefix.size()), suffix);
        if (pid == 0 || pid == self)
            continue;
        if (ProcessRuns(pid))
            others = true;
        else
            QFile::remove(entry.filePath()); // left by an instance that was killed
    }
    if (locked)
        lock_ = std::move(lock);
    return locked;
}

void TBaseFolderLock::Release()
{
    if (lock_)
        lock_->unlock();
    lock_.reset();
}
