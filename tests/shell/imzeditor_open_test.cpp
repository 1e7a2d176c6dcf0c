// The IMZ editor reached through the shell: ".imz" files handed over by
// extension to a new and to an open editor (which goes back to the single-file
// mode), the editor's slot flag, and an IMZ picture from another instance landing
// in the open editor's copy buffer.
#include "head/globals.h"
#include "pictures/ui/imzeditor.h"
#include "platform/ui/dialogs.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include "fixtures/imz_fixture.h"
#include "pictures/imzformat.h"
#include "test_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ImzEditorOpenTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        host = new QMdiArea;
        host->resize(1200, 800);
        SetEditorHost(host);
        RegisterBuiltInEditors(true); // whatever entry points an earlier test left
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages << request.text;
            return false;
        };
        GamePath = dir.path() + QLatin1Char('/');
        BaseDir = GamePath;
        container = MakeImzContainer(12);
        ASSERT_TRUE(WriteImzSingleFile(dir.filePath("tiles.imz"), container).ok);
        Timz small = MakeImzContainer(3);
        ASSERT_TRUE(WriteImzSingleFile(dir.filePath("other.IMZ"), small).ok);
    }
    void TearDown() override
    {
        CloseEditor(SlotImzEditor);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        SetEditorHost(nullptr);
        delete host;
        DialogAnswerHook = nullptr;
        ResetGlobals();
    }

    QTemporaryDir dir;
    QMdiArea *host = nullptr;
    QStringList messages;
    Timz container;
};

TEST_F(ImzEditorOpenTest, ImzFilesOpenInTheEditor)
{
    EXPECT_TRUE(EditorRegistered(SlotImzEditor));
    ASSERT_TRUE(OpenFileByExtension(dir.filePath("tiles.imz")));
    auto *editor = qobject_cast<ImzEditor *>(EditorWindow(SlotImzEditor));
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(EditorMayCreate[size_t(EditorFlagIndex(SlotImzEditor))]);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("PNG文件夹/压缩包编辑"));
    EXPECT_EQ(editor->Edit2->text(), dir.filePath("tiles.imz"));
    EXPECT_EQ(editor->imz.PNGnum, 12);
    EXPECT_EQ(editor->IMZeditMode, zIMZmode);

    // An open editor in another mode is used again and goes back to the single file.
    editor->SetEditMode(zZIPmode);
    ASSERT_TRUE(OpenFileByExtension(dir.filePath("other.IMZ")));
    EXPECT_EQ(EditorWindow(SlotImzEditor), editor);
    EXPECT_EQ(editor->IMZeditMode, zIMZmode);
    EXPECT_EQ(editor->imz.PNGnum, 3);
    EXPECT_TRUE(messages.isEmpty());

    CloseEditor(SlotImzEditor);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(EditorMayCreate[size_t(EditorFlagIndex(SlotImzEditor))]);
}

TEST_F(ImzEditorOpenTest, ReceivedPictureLandsInTheOpenEditor)
{
    TImzPictureMessage picture;
    const TimzPng &source = container.imzPNG[7];
    picture.len = source.len;
    picture.x = source.x;
    picture.y = source.y;
    picture.frame = source.frame;
    picture.framelen = source.framelen;
    for (const TPNGdata &f : source.framedata)
        picture.framedata.push_back(f.data);
    TCopyData message;
    message.data = EncodeImzPicture(picture);
    message.dwData = uint32_t(message.data.size());

    // No editor: nothing to do.
    EXPECT_EQ(Onmymessage(message), TMessageOutcome::Ignored);

    QWidget *form = OpenEditor(SlotImzEditor);
    auto *editor = qobject_cast<ImzEditor *>(form);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(Onmymessage(message), TMessageOutcome::Stored);
    EXPECT_TRUE(editor->IMZcanCopyPNG);
    EXPECT_EQ(editor->IMZCopyPNG.len, source.len);
    EXPECT_EQ(editor->IMZCopyPNG.x, source.x);
    EXPECT_EQ(editor->IMZCopyPNG.y, source.y);
    ASSERT_EQ(editor->IMZCopyPNG.frame, 3);
    EXPECT_EQ(editor->IMZCopyPNG.framelen, source.framelen);
    EXPECT_EQ(editor->IMZCopyPNG.framedata[2].data, source.framedata[2].data);

    // A payload that does not add up changes nothing.
    TCopyData cut = message;
    cut.data.chop(1);
    editor->IMZCopyPNG = TimzPng();
    EXPECT_EQ(Onmymessage(cut), TMessageOutcome::Dropped);
    EXPECT_EQ(editor->IMZCopyPNG.frame, 0);
}

} // namespace
