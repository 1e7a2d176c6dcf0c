// "复制当前贴图" in the archive viewer reaches every other running instance
// with the hand-over message (kind 1, size, bytes) and never this instance's own.
#include "pictures/ui/archiveviewer.h"
#include "shell/instance.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

void EnsureApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_shell";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Another instance: a live process id (a sleeping child) whose socket a thread
// of ours answers as that instance's main window would, frame by frame.
struct OtherInstance {
    QProcess child;
    std::unique_ptr<QThread> thread;
    std::vector<TCopyData> received;
    std::atomic<int> state{0}; // 1 listening, 2 could not listen

    void Start(const QString &folder, int frames)
    {
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted(5000));
        const QString path = InstanceSocketPath(folder, child.processId());
        thread.reset(QThread::create([this, path, frames] {
            QLocalServer server;
            state = server.listen(path) ? 1 : 2;
            for (int i = 0; i < frames && server.waitForNewConnection(10000); ++i) {
                std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
                QByteArray bytes;
                TCopyData frame;
                qsizetype used = 0;
                while (ParseCopyDataFrame(bytes, frame, used) == TFrameStatus::Incomplete &&
                       socket->waitForReadyRead(5000))
                    bytes += socket->readAll();
                received.push_back(frame);
                socket->write(&CopyDataAck, 1);
                socket->waitForBytesWritten(5000);
            }
        }));
        thread->start();
        while (state == 0)
            std::this_thread::yield();
        ASSERT_EQ(state, 1);
    }
    ~OtherInstance()
    {
        if (thread)
            thread->wait();
        child.kill();
        child.waitForFinished(5000);
    }
};

} // namespace

TEST(ArchivePictureCopy, ReachesEveryOtherInstanceButNotItsOwn)
{
    EnsureApplication();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = InstanceFolder();
    ASSERT_TRUE(folder.startsWith(runtime.path()));

    RegisterBuiltInEditors(); // installs the instance messages as the viewer's sender
    DialogAnswerHook = [](const DialogRequest &, QString &) { return false; };
    // This instance listens too: the copy must not come back to it.
    TInstanceServer own;
    ASSERT_TRUE(own.Listen(folder));
    int ownReceived = 0;
    own.SetHandler([&](const TCopyData &) { ++ownReceived; });

    {
        OtherInstance first, second;
        first.Start(folder, 2);
        second.Start(folder, 2);

        QByteArray big(1000, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + 1);
        QTemporaryDir dir;
        ASSERT_TRUE(WriteGrpArchive({Tgrppic{}, MakeGrppic(big), MakeGrppic(QByteArray(8, '\0'))},
                                    dir.filePath("a.idx"), dir.filePath("a.grp"))
                        .ok);
        ArchiveViewer viewer;
        viewer.Image1->resize(1000, 400);
        viewer.gridResized(1000, 400);
        viewer.SetArchiveFiles(dir.filePath("a.idx"), dir.filePath("a.grp"));
        viewer.displaygrplist();
        ASSERT_EQ(grpcount, 3);
        for (int n : {0, 1}) {
            grpselected = n;
            viewer.copyPicture();
        }
        EXPECT_EQ(grpclipsize, 1000);
        EXPECT_EQ(grpclip, big);

        first.thread->wait();
        second.thread->wait();
        for (const OtherInstance *other : {&first, &second}) {
            ASSERT_EQ(other->received.size(), 2u);
            EXPECT_EQ(other->received[0].dwData, 5u);
            EXPECT_EQ(other->received[0].data, QByteArray::fromHex("0100000000"));
            EXPECT_EQ(other->received[1].dwData, 1005u);
            ASSERT_EQ(other->received[1].data.size(), 1005);
            EXPECT_EQ(other->received[1].data.left(5), QByteArray::fromHex("01e8030000"));
            EXPECT_EQ(other->received[1].data.mid(5), big);
        }
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ownReceived, 0);

    DialogAnswerHook = nullptr;
    ResetGrpListState();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}
