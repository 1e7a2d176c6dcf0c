// Archives handed to the archive viewer by extension: a new viewer, and an open
// one that loses its common-archive choice without loading that archive.
#include "head/globals.h"
#include "pictures/ui/archiveviewer.h"
#include "platform/ui/dialogs.h"
#include "shell/registry.h"

#include "fixtures/pictures_fixture.h"
#include "test_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ArchiveViewerOpenTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        ResetGrpListState();
        host = new QMdiArea;
        host->resize(1200, 800);
        SetEditorHost(host);
        EditorEntryPoints() = TEditorEntryPoints{};
        RegisterArchiveViewer(EditorEntryPoints());
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages << request.text;
            return false;
        };
        GamePath = dir.path() + QLatin1Char('/');
        BaseDir = GamePath;
        // Two archives of different sizes; the second is the configured common one.
        Write(QStringLiteral("hand.idx"), QStringLiteral("hand.grp"), 7);
        Write(QStringLiteral("common.idx"), QStringLiteral("common.grp"), 30);
        GrpFileCount = 2;
        GrpFileIdx = {QStringLiteral("common.idx"), QStringLiteral("hand.idx")};
        GrpFileGrp = {QStringLiteral("common.grp"), QStringLiteral("hand.grp")};
        GrpFileTitle = {QStringLiteral("常用"), QStringLiteral("手")};
        GrpFileSections = {TGRPlistSection{}, TGRPlistSection{}};
    }
    void TearDown() override
    {
        CloseEditor(SlotGrpViewer);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        SetEditorHost(nullptr);
        delete host;
        UnregisterEditor(SlotGrpViewer);
        EditorEntryPoints() = TEditorEntryPoints{};
        DialogAnswerHook = nullptr;
        ResetGlobals();
        ResetGrpListState();
    }

    void Write(const QString &idx, const QString &grp, int count)
    {
        ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(count), dir.filePath(idx), dir.filePath(grp)).ok);
    }

    QTemporaryDir dir;
    QMdiArea *host = nullptr;
    QStringList messages;
};

TEST_F(ArchiveViewerOpenTest, ArchiveOpensByEitherExtension)
{
    EXPECT_TRUE(EditorRegistered(SlotGrpViewer));
    ASSERT_TRUE(OpenFileByExtension(dir.filePath(QStringLiteral("hand.grp"))));
    auto *viewer = qobject_cast<ArchiveViewer *>(EditorWindow(SlotGrpViewer));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("grp查看"));
    // Edit1 always holds the index file, Edit2 the data file.
    EXPECT_EQ(viewer->Edit1->text(), dir.filePath(QStringLiteral("hand.idx")));
    EXPECT_EQ(viewer->Edit2->text(), dir.filePath(QStringLiteral("hand.grp")));
    EXPECT_EQ(grpcount, 7);
    EXPECT_TRUE(messages.isEmpty());

    ASSERT_TRUE(OpenFileByExtension(dir.filePath(QStringLiteral("common.idx"))));
    EXPECT_EQ(EditorWindow(SlotGrpViewer), viewer); // the open viewer is used again
    EXPECT_EQ(grpcount, 30);
}

TEST_F(ArchiveViewerOpenTest, ReopenClearsTheCommonChoiceWithoutLoadingIt)
{
    ASSERT_TRUE(OpenFileByExtension(dir.filePath(QStringLiteral("hand.idx"))));
    auto *viewer = qobject_cast<ArchiveViewer *>(EditorWindow(SlotGrpViewer));
    ASSERT_NE(viewer, nullptr);
    // The user chooses the common archive in the list.
    viewer->ComboBox1->setCurrentIndex(0);
    Q_EMIT viewer->ComboBox1->activated(0);
    ASSERT_EQ(grpcount, 30);
    const QByteArray handFirst = picfix::MakeTileArchive(1)[0].data;
    int comboSignals = 0;
    QObject::connect(viewer->ComboBox1, &QComboBox::currentIndexChanged, viewer, [&] { ++comboSignals; });

    // A file from outside: it is shown, and the list no longer claims the common archive.
    ASSERT_TRUE(OpenFileByExtension(dir.filePath(QStringLiteral("hand.grp"))));
    EXPECT_EQ(viewer->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(comboSignals, 0); // cleared without running a handler
    EXPECT_EQ(viewer->Edit2->text(), dir.filePath(QStringLiteral("hand.grp")));
    EXPECT_EQ(grpcount, 7);
    ASSERT_FALSE(grppics.empty());
    EXPECT_EQ(grppics[0].data, handFirst);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(viewer->gridState().loaded());
    EXPECT_EQ(viewer->gridState().last(), 6);
}

} // namespace
