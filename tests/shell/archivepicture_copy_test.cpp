// "复制当前贴图" in the archive viewer reaches every other running instance
// with the hand-over message (kind 1, size, bytes) and never this instance's own.
#include "pictures/ui/archiveviewer.h"
#include "shell/instance.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "otherinstance.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Copies two pictures from one viewer while three listeners share a temporary runtime folder: two
// stand for other instances, the third is this process's own server. The copies run first, then
// the helpers' threads are waited for and their messages compared byte for byte. The own server's
// count is read last and must still be zero.
TEST(ArchivePictureCopy, ReachesEveryOtherInstanceButNotItsOwn)
{
    EnsureApplication();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Set before InstanceFolder() is asked, so the folder lies in the temporary directory; the
    // assertion below stops the test if it does not.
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
        TOtherInstance first, second;
        first.Start(folder, 2);
        second.Start(folder, 2);

        QByteArray big(1000, Qt::Uninitialized);
        // Seven is odd, so the byte values repeat only after 256 steps, and a shifted or shortened
        // copy would show.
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
        for (const TOtherInstance *other : {&first, &second}) {
            ASSERT_EQ(other->received.size(), 2u);
            EXPECT_EQ(other->received[0].dwData, 5u);
            EXPECT_EQ(other->received[0].data, QByteArray::fromHex("0100000000"));
            // One kind byte, four size bytes and 1000 picture bytes make 1005; 1000 is 0x3E8, sent
            // low byte first as e8 03 00 00.
            EXPECT_EQ(other->received[1].dwData, 1005u);
            ASSERT_EQ(other->received[1].data.size(), 1005);
            EXPECT_EQ(other->received[1].data.left(5), QByteArray::fromHex("01e8030000"));
            EXPECT_EQ(other->received[1].data.mid(5), big);
        }
    }
    // A message to the own server would be handled in this thread's event loop, so the loop runs
    // before the zero means anything.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ownReceived, 0);

    DialogAnswerHook = nullptr;
    ResetGrpListState();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}
