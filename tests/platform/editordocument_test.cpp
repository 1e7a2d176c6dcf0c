// Windows that hold game files: the stamps that tell another writer's file from
// the window's own, the batch of announced writes, the reload (asked first when
// the window has edits), the questions before edits go, and the game-folder
// change that no window with edits passes unasked.
#include "platform/filechanges.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/modalwait.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A window holding one file: its copy of the bytes, and an edit flag.
class TextDocument : public QWidget, public TEditorDocument {
  public:
    TextDocument(const QString &path, const QString &caption) : path_(path)
    {
        setWindowTitle(caption);
        ReloadFiles();
    }
    bool HasUnsavedEdits() const override { return edited; }
    void ReloadFiles() override
    {
        ++reloads;
        copy = FileBytes(path_);
        edited = false;
        HeldFiles().Hold({path_});
    }
    bool Save()
    {
        if (!SafeWriteFile(path_, copy))
            return false;
        HeldFiles().Restamp();
        edited = false;
        return true;
    }
    QByteArray copy;
    bool edited = false;
    int reloads = 0;

  protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (!MayDiscardEdits(this, DiscardReason::Close))
            event->ignore();
    }

  private:
    QString path_;
};

class EditorDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        a = dir.filePath(QStringLiteral("a.grp"));
        b = dir.filePath(QStringLiteral("b.grp"));
        ASSERT_TRUE(SafeWriteFile(a, "old a"));
        ASSERT_TRUE(SafeWriteFile(b, "old b"));
        Settle();
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            asked.push_back(r);
            return answers.empty() ? true : [&] {
                const bool x = answers.front();
                answers.erase(answers.begin());
                return x;
            }();
        };
    }
    void TearDown() override { DialogAnswerHook = nullptr; }
    // Lets the announced writes reach the windows.
    static void Settle()
    {
        DeliverFileAnnouncements();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    QString a, b;
    std::vector<DialogRequest> asked;
    std::vector<bool> answers; // OK / Cancel in turn; OK when none are left
};

TEST_F(EditorDocumentTest, StampsTellEveryRewriteAndTheRemoval)
{
    THeldFiles held;
    held.Hold({a, b, QString()});
    EXPECT_EQ(held.Paths(), QStringList({a, b}));
    EXPECT_TRUE(held.Changed().isEmpty());
    // The same size and bytes written again: a new file all the same.
    ASSERT_TRUE(SafeWriteFile(a, "old a"));
    EXPECT_EQ(held.Changed(), QStringList{a});
    held.Restamp();
    EXPECT_TRUE(held.Changed().isEmpty());
    QFile::remove(b);
    EXPECT_EQ(held.Changed(), QStringList{b});
    EXPECT_FALSE(TFileStamp::Of(b).exists);
    Settle();
}

TEST_F(EditorDocumentTest, WritesOfOneTurnArriveAsOneBatchFromAnyThread)
{
    std::vector<QStringList> batches;
    const QMetaObject::Connection c = QObject::connect(
        FileChangeNotifier(), &TFileChangeNotifier::filesWritten,
        [&batches](const QStringList &paths) { batches.push_back(paths); });
    std::thread worker([this] { ASSERT_TRUE(SafeWritePair(a, "1", b, "2")); });
    worker.join();
    ASSERT_TRUE(SafeWriteFile(a, "3"));
    EXPECT_TRUE(batches.empty()); // nothing before the event loop turns
    QCoreApplication::processEvents();
    QObject::disconnect(c);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], QStringList({a, b}));
}

TEST_F(EditorDocumentTest, RewrittenFilesAreReadAgainAskingOnlyWindowsWithEdits)
{
    TextDocument clean(a, QStringLiteral("清洁")), edited(a, QStringLiteral("编辑中")), other(b, QStringLiteral("别的"));
    edited.edited = true;
    edited.copy = "mine";

    // The window's own save is no rewrite for itself; the others holding the file hear of it.
    clean.copy = "saved by clean";
    ASSERT_TRUE(clean.Save());
    answers = {false}; // the window with edits keeps them
    Settle();
    EXPECT_EQ(clean.reloads, 1);
    EXPECT_EQ(other.reloads, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogKind::OkCancel);
    EXPECT_EQ(asked[0].caption, QStringLiteral("编辑中"));
    EXPECT_EQ(asked[0].text, DiscardQuestion(DiscardReason::Rewritten, QStringLiteral("编辑中"), {a}));
    EXPECT_EQ(edited.copy, QByteArray("mine"));
    EXPECT_EQ(edited.reloads, 1);

    // Kept once, asked no more until the file changes again.
    CheckHeldFiles();
    EXPECT_EQ(asked.size(), 1u);

    // Another writer (an import): the clean window reads at once, the edited one after OK.
    ASSERT_TRUE(SafeWriteFile(a, "imported"));
    Settle();
    EXPECT_EQ(clean.copy, QByteArray("imported"));
    EXPECT_EQ(edited.copy, QByteArray("imported"));
    EXPECT_FALSE(edited.edited);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(other.reloads, 1);
}

// The check waits while a dialog is open, whether the dialog runs by exec() or is
// one of the program's own boxes (answered here without showing), and runs once
// it has closed.
TEST_F(EditorDocumentTest, RewrittenFilesWaitWhileADialogIsOpen)
{
    TextDocument clean(a, QStringLiteral("清洁"));
    ASSERT_TRUE(SafeWriteFile(a, "during a question"));
    DialogAnswerHook = [&](const DialogRequest &, QString &) {
        Settle();
        CheckHeldFiles();
        EXPECT_EQ(clean.reloads, 1);
        return true;
    };
    EXPECT_TRUE(AskOkCancel(nullptr, QStringLiteral("?")));
    EXPECT_EQ(clean.reloads, 1);
    DialogAnswerHook = nullptr;
    EXPECT_FALSE(ModalDialogOpen());
    CheckHeldFiles();
    EXPECT_EQ(clean.reloads, 2);
    EXPECT_EQ(clean.copy, QByteArray("during a question"));
}

TEST_F(EditorDocumentTest, QuestionsBeforeEditsGoStopAtTheFirstCancel)
{
    TextDocument first(a, QStringLiteral("甲")), second(b, QStringLiteral("乙")), third(b, QStringLiteral("丙"));
    EXPECT_TRUE(MayDiscardAllEdits(DiscardReason::Exit));
    EXPECT_TRUE(asked.empty());
    first.edited = second.edited = third.edited = true;
    answers = {true, false};
    EXPECT_FALSE(MayDiscardAllEdits(DiscardReason::Exit));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].caption, QStringLiteral("退出"));
    EXPECT_EQ(asked[0].text, DiscardQuestion(DiscardReason::Exit, QStringLiteral("甲")));
    EXPECT_EQ(asked[1].text, DiscardQuestion(DiscardReason::Exit, QStringLiteral("乙")));
    answers = {false};
    EXPECT_FALSE(MayDiscardEdits(&third, DiscardReason::Close));
    EXPECT_EQ(asked.back().caption, QStringLiteral("丙"));
    EXPECT_TRUE(MayDiscardEdits(&third, DiscardReason::Close));
}

TEST_F(EditorDocumentTest, GameFolderChangeAsksFirstAndEveryWindowReadsTheNewFolder)
{
    TextDocument edited(a, QStringLiteral("编辑中")), clean(b, QStringLiteral("清洁"));
    edited.edited = true;
    int changes = 0;
    const auto change = [&](bool ok) {
        return [&, ok] {
            ++changes;
            return ok;
        };
    };

    answers = {false};
    EXPECT_FALSE(ChangeGameFolderWithEditors(change(true)));
    EXPECT_EQ(changes, 0); // cancelled: the folder stays, and every edit with it
    EXPECT_TRUE(edited.edited);

    EXPECT_FALSE(ChangeGameFolderWithEditors(change(false)));
    EXPECT_EQ(changes, 1); // the change failed: the windows keep the old folder's data
    EXPECT_EQ(edited.reloads, 1);
    EXPECT_EQ(asked.back().caption, QStringLiteral("设置游戏路径"));

    EXPECT_TRUE(ChangeGameFolderWithEditors(change(true)));
    EXPECT_EQ(edited.reloads, 2);
    EXPECT_EQ(clean.reloads, 2);
    EXPECT_FALSE(edited.edited);
}

TEST_F(EditorDocumentTest, ClosingTheFrameOfAnEditorWithEditsAsksToo)
{
    QMdiArea area;
    auto *editor = new TextDocument(a, QStringLiteral("框内"));
    editor->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMdiSubWindow> frame = area.addSubWindow(editor);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    area.show();
    frame->show();
    editor->edited = true;
    answers = {false};
    EXPECT_FALSE(frame->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(frame->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
}

} // namespace
