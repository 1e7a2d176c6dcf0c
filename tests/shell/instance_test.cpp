// The instance layer: the private folder, the listing of live instances,
// delivery with acknowledgement and the base-folder locks.
#include "shell/instance.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the event loop until done is true or ms have passed.
void SpinUntil(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // Returns without a word when the time runs out, so callers check their condition again
    // afterwards. The loop also serves any server living on this thread.
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives the permission bits alone, without the file type. lstat looks at a link itself and not at
// its target.
int Mode(const QString &path)
{
    // Zeroed first, so a path that can't be read gives mode 0 and fails a comparison with 0700.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

// A process id that surely runs (a sleeping child) or surely has ended.
struct Child {
    QProcess process;
    qint64 Start()
    {
        // The 30 seconds outlast the checks, yet the child ends by itself should the test process
        // die before the destructor runs.
        process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        process.waitForStarted(5000);
        return process.processId();
    }
    // Waiting after the kill reaps the child, so no process is left behind and QProcess isn't
    // destroyed while it still runs.
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

qint64 EndedPid()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForStarted(5000);
    // The id must be read before the wait, because QProcess gives 0 once the process has finished.
    // The wait then reaps the child; an unreaped one would still hold its id and could pass for a
    // live process.
    const qint64 pid = p.processId();
    p.waitForFinished(5000);
    return pid;
}

} // namespace

TEST(InstanceFolder, PrivateFolderUnderRuntimeDirOrTmp)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // decides how the variable is put back.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QString folder = InstanceFolder();
    EXPECT_EQ(folder, dir.path() + QStringLiteral("/tarnix"));
    EXPECT_EQ(Mode(folder), 0700);

    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = InstanceFolder();
    // The user id in the name keeps the folders of several users apart in the shared /tmp.
    EXPECT_EQ(fallback, QStringLiteral("/tmp/tarnix-%1").arg(::getuid()));
    EXPECT_EQ(Mode(fallback), 0700);

    // A runtime folder that does not exist falls back too.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("missing/deeper"))));
    // The missing path isn't used or reported as an error: the result is the same /tmp folder as
    // with the variable unset.
    EXPECT_EQ(InstanceFolder(), fallback);

    if (had)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceFolder, NarrowsModeAndRefusesALinkInItsPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString open = dir.filePath(QStringLiteral("open"));
    // The mode mkdir gives depends on the umask, so the test sets 0777 itself to have something to
    // narrow.
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_TRUE(EnsurePrivateFolder(open));
    EXPECT_EQ(Mode(open), 0700);

    const QString link = dir.filePath(QStringLiteral("link"));
    // The link leads to the folder that was accepted just above, so the refusal can only come from
    // the link itself.
    ASSERT_TRUE(QFile::link(open, link));
    EXPECT_FALSE(EnsurePrivateFolder(link));

    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(EnsurePrivateFolder(file));
}

TEST(InstanceList, LiveProcessesOnlyAndDeadSocketsRemoved)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Child live;
    const qint64 livePid = live.Start();
    ASSERT_GT(livePid, 0);
    const qint64 deadPid = EndedPid();
    const QString self = InstanceSocketPath(dir.path(), QCoreApplication::applicationPid());
    const QString liveSocket = InstanceSocketPath(dir.path(), livePid);
    const QString deadSocket = InstanceSocketPath(dir.path(), deadPid);
    // Plain empty files are enough here, since the listing doesn't need anything to answer behind
    // a path. The last name carries no process id and must not be listed.
    for (const QString &path : {self, liveSocket, deadSocket, dir.filePath(QStringLiteral("x.socket"))}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList found = ListLiveInstances(dir.path());
    EXPECT_EQ(found, QStringList{liveSocket});
    EXPECT_FALSE(QFileInfo::exists(deadSocket));
    // The own socket is left out of the list but stays on disk: skipping an entry and removing it
    // are separate decisions.
    EXPECT_TRUE(QFileInfo::exists(self));
    // An empty folder name, meaning no private folder is at hand, gives an empty list.
    EXPECT_TRUE(ListLiveInstances(QString()).isEmpty());
}

TEST(InstanceList, OnlyInstancesOnTheSameDisplayAreFound)
{
    struct Case {
        QByteArray wayland, x11, runtime;
        const char *sameAs; // the case whose key it shares, or "" for a key of its own
        const char *name;
    };
    // A row may name only a row above it, as keys fills up while the loop runs. The rows pin down
    // that the X screen number doesn't count (":0.1" equals ":0"), that a Wayland display outranks
    // the X one, and that a bare Wayland name equals its full path under the runtime folder.
    const Case cases[] = {
        {"", ":0", "/run/user/7", "", "x0"},
        {"", ":0.1", "/run/user/7", "x0", "x0 screen 1"},
        {"", "unix:0", "/run/user/7", "x0", "x0 as unix"},
        {"", ":1", "/run/user/7", "", "x1"},
        {"", "localhost:10.0", "/run/user/7", "", "ssh"},
        {"wayland-0", ":0", "/run/user/7", "", "w0"},
        {"wayland-0", ":1", "/run/user/7", "w0", "w0 under another X"},
        {"/run/user/7/wayland-0", "", "", "w0", "w0 by path"},
        {"wayland-1", ":0", "/run/user/7", "", "w1"},
        {"", "", "/run/user/7", "", "none"},
    };
    QHash<QString, QString> keys;
    for (const Case &c : cases) {
        const QString key = DisplayKey(c.wayland, c.x11, c.runtime);
        // The key becomes part of a socket's file name, where a slash would lead into another
        // folder.
        EXPECT_FALSE(key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('.')) || key.isEmpty())
            << c.name;
        // A name not yet in keys would give an empty string, which the check above rules out as a
        // key, so a misspelt reference fails.
        if (*c.sameAs)
            EXPECT_EQ(key, keys.value(QString::fromLatin1(c.sameAs))) << c.name;
        else
            EXPECT_FALSE(keys.values().contains(key)) << c.name;
        keys.insert(QString::fromLatin1(c.name), key);
    }

    // The list holds the live instances of this process's display only; a dead
    // socket of any display is removed.
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Child here, elsewhere;
    const qint64 herePid = here.Start(), elsewherePid = elsewhere.Start();
    // The foreign key must differ from the one this test runs under: on X display :1 it takes the
    // key of :0, anywhere else that of :1.
    const QString own = DisplayKey(), other = own == keys["x1"] ? keys["x0"] : keys["x1"];
    const QString hereSocket = InstanceSocketPath(dir.path(), herePid);
    const QString elsewhereSocket = InstanceSocketPath(dir.path(), elsewherePid, other);
    const QString deadSocket = InstanceSocketPath(dir.path(), EndedPid(), other);
    // Leaving out the key means this process's own display.
    EXPECT_EQ(hereSocket, InstanceSocketPath(dir.path(), herePid, own));
    for (const QString &path : {hereSocket, elsewhereSocket, deadSocket}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(ListLiveInstances(dir.path()), QStringList{hereSocket});
    // A live process on another display is left out of the list, but its socket has to survive, as
    // that display's instances still need it.
    EXPECT_TRUE(QFileInfo::exists(elsewhereSocket));
    EXPECT_FALSE(QFileInfo::exists(deadSocket));
    // Every display: what start-up counts before it settles an interrupted update.
    QStringList all = ListLiveInstancesOnAnyDisplay(dir.path());
    // Both sides are sorted, so the order of the listing isn't part of what is checked.
    all.sort();
    QStringList both{hereSocket, elsewhereSocket};
    both.sort();
    EXPECT_EQ(all, both);
}

TEST(InstanceServer, DeliversWholeFramesAndAcknowledgesAfterHandling)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TInstanceServer server;
    ASSERT_TRUE(server.Listen(dir.path()));
    EXPECT_EQ(server.SocketPath(), InstanceSocketPath(dir.path(), QCoreApplication::applicationPid()));
    EXPECT_EQ(TInstanceServer::Current(), &server);

    std::vector<TCopyData> received;
    // The handler runs on this thread, from within SpinUntil, so received needs no lock.
    server.SetHandler([&](const TCopyData &m) { received.push_back(m); });

    // Large enough to arrive in many pieces.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The byte changes with its position (7, 138, then 269 cut to 13), so a piece put in at a
    // shifted place shows up in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 + 7);
    // The first payload has a zero byte inside its counted length of 6, which would be lost if it
    // were treated as a C string; the empty one must still be delivered and acknowledged.
    for (const QByteArray &payload : {QByteArray("hello\0", 6), QByteArray(), big}) {
        // -1 marks a send still under way. It is atomic because the sender thread writes it while
        // this thread polls it.
        std::atomic<int> result{-1};
        // Sending waits for the acknowledgement, which the server can give only while this
        // thread's event loop runs. Sent from here, the call would wait for itself until its
        // timeout.
        std::thread sender([&] {
            result = int(SendCopyData(server.SocketPath(), uint32_t(payload.size()), payload, 10000));
        });
        SpinUntil([&] { return result.load() != -1; });
        sender.join();
        EXPECT_EQ(result.load(), int(TSendResult::Acknowledged));
        // The acknowledgement comes after handling, so the message must be in the list by now.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().dwData, uint32_t(payload.size()));
        EXPECT_EQ(received.back().data, payload);
    }
    EXPECT_EQ(received.size(), 3u);
    // With no socket at the path the result is NotReached, told apart from a message that arrived.
    EXPECT_EQ(SendCopyData(dir.filePath(QStringLiteral("none.socket")), 0, QByteArray("x")),
              TSendResult::NotReached);
}

TEST(InstanceServer, DropsStalledOverLongAndCutFramesAndKeepsServing)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TInstanceServer server;
    // 300 ms lets the stall show well within the 5 seconds the test waits for the server to hang
    // up.
    server.SetStallTimeout(300);
    ASSERT_TRUE(server.Listen(dir.path()));
    int handled = 0;
    server.SetHandler([&](const TCopyData &) { ++handled; });

    // A frame that announces 100 bytes and stalls after 10 of them.
    QLocalSocket stalled;
    stalled.connectToServer(server.SocketPath());
    ASSERT_TRUE(stalled.waitForConnected(2000));
    // 18 bytes are the 8 of the header and the first 10 of the payload.
    QByteArray part = EncodeCopyDataFrame(100, QByteArray(100, 'a')).left(18);
    stalled.write(part);
    stalled.flush();
    SpinUntil([&] { return stalled.state() == QLocalSocket::UnconnectedState; }, 5000);
    EXPECT_EQ(stalled.state(), QLocalSocket::UnconnectedState);

    // A frame that announces more than is ever taken.
    QLocalSocket greedy;
    greedy.connectToServer(server.SocketPath());
    ASSERT_TRUE(greedy.waitForConnected(2000));
    // With all eight header bytes at 0xFF the announced length is the largest its field can hold,
    // and no payload follows.
    QByteArray header(8, '\xFF');
    greedy.write(header);
    greedy.flush();
    SpinUntil([&] { return greedy.state() == QLocalSocket::UnconnectedState; }, 5000);
    EXPECT_EQ(greedy.state(), QLocalSocket::UnconnectedState);

    // A sender that goes away in the middle of its frame.
    {
        QLocalSocket cut;
        cut.connectToServer(server.SocketPath());
        ASSERT_TRUE(cut.waitForConnected(2000));
        // 30 bytes are the header and 22 of the 50 payload bytes; abort then closes the connection
        // without finishing the frame.
        cut.write(EncodeCopyDataFrame(1, QByteArray(50, 'b')).left(30));
        cut.waitForBytesWritten(1000);
        cut.abort();
    }
    // The condition is never true, so this runs the full 200 ms and gives the server time to
    // notice the cut connection before the count is checked.
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(handled, 0);

    std::atomic<int> result{-1};
    // A complete frame after the three broken ones shows that none of them left the server stuck.
    std::thread sender([&] { result = int(SendCopyData(server.SocketPath(), 5, QByteArray("after"))); });
    SpinUntil([&] { return result.load() != -1; });
    sender.join();
    EXPECT_EQ(result.load(), int(TSendResult::Acknowledged));
    EXPECT_EQ(handled, 1);
}

TEST(InstanceServer, PeerIsThisUser)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QLocalServer server;
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("peer.socket"))));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    ASSERT_TRUE(client.waitForConnected(2000));
    // No event loop runs here, so the server has to be told to wait for the connection.
    ASSERT_TRUE(server.waitForNewConnection(2000));
    QLocalSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    // Both ends are asked, as either side of a connection can look up its peer. The comparison is
    // made in 64 bits, where a user id can't be mistaken for the -1 of a failed lookup.
    EXPECT_EQ(PeerUid(client.socketDescriptor()), qint64(::getuid()));
    EXPECT_EQ(PeerUid(accepted->socketDescriptor()), qint64(::getuid()));
    EXPECT_EQ(PeerUid(-1), -1);
}

TEST(BaseFolderLock, SeesLiveHoldersOfTheSameFolderOnly)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    const QString base = QDir::tempPath() + QStringLiteral("/game one/");
    const QString other = QDir::tempPath() + QStringLiteral("/game two/");
    const QString key = TBaseFolderLock::FolderKey(base);
    EXPECT_NE(key, TBaseFolderLock::FolderKey(other));
    EXPECT_EQ(key, TBaseFolderLock::FolderKey(base));
    // Any length of path gives a short name.
    EXPECT_LE(TBaseFolderLock::FolderKey(QString(4000, QLatin1Char('x'))).size(), 40);

    // Starts as true, so the check below proves that Acquire itself writes the answer.
    bool others = true;
    TBaseFolderLock alone;
    ASSERT_TRUE(alone.Acquire(folder, base, others));
    EXPECT_FALSE(others);
    // A lock is named by folder key and process id: instances on the same base folder share the
    // first part and differ in the second.
    const QString own =
        folder + QLatin1Char('/') + key + QStringLiteral(".%1.lock").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(QFileInfo::exists(own));
    alone.Release();
    EXPECT_FALSE(QFileInfo::exists(own));

    // Another live process on the same folder, a killed one, one on another folder.
    Child live;
    const qint64 livePid = live.Start();
    const QString liveLock = folder + QLatin1Char('/') + key + QStringLiteral(".%1.lock").arg(livePid);
    const QString deadLock = folder + QLatin1Char('/') + key + QStringLiteral(".%1.lock").arg(EndedPid());
    const QString otherLock = folder + QLatin1Char('/') + TBaseFolderLock::FolderKey(other) +
                              QStringLiteral(".%1.lock").arg(livePid);
    // The first file has the right key but an ended process, the second a live process but another
    // folder's key. Neither counts as another holder, and only the first is cleared away.
    for (const QString &path : {deadLock, otherLock}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TBaseFolderLock again;
    ASSERT_TRUE(again.Acquire(folder, base, others));
    EXPECT_FALSE(others);
    EXPECT_FALSE(QFileInfo::exists(deadLock));
    EXPECT_TRUE(QFileInfo::exists(otherLock));

    {
        QFile f(liveLock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Acquire is called again on a lock already held: it succeeds and looks afresh, now finding
    // the live child's file that wasn't there the first time.
    ASSERT_TRUE(again.Acquire(folder, base, others));
    EXPECT_TRUE(others);

    again.Release();
    // One Release is enough after two calls of Acquire.
    EXPECT_FALSE(QFileInfo::exists(own));
    TBaseFolderLock none;
    // Without a private folder no lock can be taken, and others, still true from the step before,
    // is set back to false.
    EXPECT_FALSE(none.Acquire(QString(), base, others));
    EXPECT_FALSE(others);
}
