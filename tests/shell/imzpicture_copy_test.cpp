// "复制贴图" in the IMZ editor reaches every other running instance with the IMZ
// picture message ("IMZ" 0xFF, len, x, y, frame count, each frame's length and
// bytes) and never this instance's own.
#include "pictures/ui/imzeditor.h"
#include "shell/instance.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include "head/globals.h"
#include "otherinstance.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The sending side and the receivers share one private folder, so this process has its own server
// listening right beside two other instances. A copy must arrive once at each of the two and leave
// the count of the own server at zero.
TEST(ImzPictureCopy, ReachesEveryOtherInstanceButNotItsOwn)
{
    EnsureApplication();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Pointing the runtime folder at a temporary one keeps the message away from programs the user
    // really has running.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = InstanceFolder();
    ASSERT_TRUE(folder.startsWith(runtime.path()));

    RegisterBuiltInEditors(true); // installs the instance messages as the editor's sender
    DialogAnswerHook = [](const DialogRequest &, QString &) { return false; };
    TInstanceServer own;
    ASSERT_TRUE(own.Listen(folder));
    int ownReceived = 0;
    own.SetHandler([&](const TCopyData &) { ++ownReceived; });

    {
        TOtherInstance first, second;
        first.Start(folder, 1);
        second.Start(folder, 1);

        Timz imz;
        TimzPng picture;
        picture.x = -3;
        picture.y = 7;
        picture.frame = 2;
        picture.framedata = {{QByteArray(100, 'a')}, {QByteArray(200, 'b')}};
        imz.PNGnum = 1;
        imz.imzPNG = {picture};
        CalImzLen(imz);
        QTemporaryDir dir;
        ASSERT_TRUE(WriteImzSingleFile(dir.filePath("two.imz"), imz));
        ImzEditor editor;
        // The editor isn't shown, so these calls stand in for the user's steps and keep their
        // order: grid size, container, mouse over a picture, popup, copy.
        editor.gridResized(1000, 300);
        editor.Edit2->setText(dir.filePath("two.imz"));
        editor.showContainer();
        editor.gridMouseMove(50, 50);
        editor.preparePopup();
        editor.copyPicture();
        EXPECT_TRUE(editor.IMZcanCopyPNG);

        // Once both threads have ended, their received lists can be read here without a lock.
        first.thread->wait();
        second.thread->wait();
        for (const TOtherInstance *other : {&first, &second}) {
            ASSERT_EQ(other->received.size(), 1u);
            const TCopyData &m = other->received[0];
            // The two frames hold 100 + 200 = 300 bytes; the other 24 are the signature, len, x,
            // y, the frame count and the two frame lengths.
            EXPECT_EQ(m.dwData, 324u);
            ASSERT_EQ(m.data.size(), 324);
            TImzPictureMessage back;
            ASSERT_TRUE(ParseImzPicture(m.data, back));
            EXPECT_EQ(back.len, 8 + 16 + 300);
            EXPECT_EQ(back.x, -3);
            EXPECT_EQ(back.y, 7);
            ASSERT_EQ(back.frame, 2);
            // The second frame comes out right only if the first one's length was read correctly.
            EXPECT_EQ(back.framedata[1], QByteArray(200, 'b'));
        }
    }
    // The own server's handler needs this thread's event loop, so a stray message would be counted
    // only after some passes.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ownReceived, 0);

    DialogAnswerHook = nullptr;
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}
