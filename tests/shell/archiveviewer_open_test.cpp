// Archives handed to the archive viewer by extension: a new viewer, and an open
// one that loses its common-archive choice without loading that archive; with
// unsaved edits, "save first" saves them and then opens what was asked for.
#include "head/globals.h"
#include "pictures/archive.h"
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
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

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
            return answer;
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
    bool answer = false;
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

// Edits of the open archive, and another archive asked for by each way there
// is: "是" to "save first" writes the edits to the pair read, then the asked-for
// pair opens and the boxes name it.
TEST_F(ArchiveViewerOpenTest, SavingFirstOpensTheArchiveAskedFor)
{
    const QString handIdx = dir.filePath(QStringLiteral("hand.idx")),
                  handGrp = dir.filePath(QStringLiteral("hand.grp"));
    const QString commonIdx = dir.filePath(QStringLiteral("common.idx"));
    const QString commonGrp = dir.filePath(QStringLiteral("common.grp"));
    const struct {
        const char *how;
        std::function<void(ArchiveViewer &)> ask;
    } ways[] = {
        {"handed over", [&](ArchiveViewer &) { ASSERT_TRUE(OpenFileByExtension(commonGrp)); }},
        {"typed, then 显示",
         [&](ArchiveViewer &v) {
             v.Edit1->setText(commonIdx);
             v.Edit2->setText(commonGrp);
             v.Button4->click();
         }},
        {"chosen from the common archives",
         [](ArchiveViewer &v) {
             v.ComboBox1->setCurrentIndex(0);
             Q_EMIT v.ComboBox1->activated(0);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        Write(QStringLiteral("hand.idx"), QStringLiteral("hand.grp"), 7);
        answer = false;
        ASSERT_TRUE(OpenFileByExtension(handIdx));
        auto *viewer = qobject_cast<ArchiveViewer *>(EditorWindow(SlotGrpViewer));
        ASSERT_NE(viewer, nullptr);
        ASSERT_EQ(grpcount, 7);
        viewer->appendPicture();
        ASSERT_TRUE(viewer->modified());
        messages.clear();
        answer = true;
        way.ask(*viewer);
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_TRUE(messages.front().startsWith(QStringLiteral("贴图已修改，是否先保存到")))
            << messages.front().toStdString();
        EXPECT_EQ(ReadGrpArchive(handIdx, handGrp).items.size(), 8u);
        EXPECT_EQ(viewer->Edit1->text(), commonIdx);
        EXPECT_EQ(viewer->Edit2->text(), commonGrp);
        EXPECT_EQ(grpcount, 30);
        EXPECT_FALSE(viewer->modified());
    }
}

} // namespace
