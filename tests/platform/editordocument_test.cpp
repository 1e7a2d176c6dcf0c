// Windows that hold game files: the stamps that tell another writer's file from
// the window's own, the batch of announced writes, the watch that sees another
// program's writes, the reload (asked first when the window has edits), the
// question before a save overwrites a file changed since it was read, the
// questions before edits go, and the game-folder change that no window with
// edits passes unasked.
#include "platform/filechanges.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/modalwait.h"
#include "test_app.h"
#include "test_events.h"
#include "test_files.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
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
        SaveResult saved;
        if (!SaveOverHeldFiles({path_}, [&] { saved = SafeWriteFile(path_, copy); }) || !saved)
            return false;
        HeldFiles().Restamp({}, SavedStamps());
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
    // Runs the event loop for the time the watch takes to send its notice, and longer.
    static void RunPastTheWatch() { RunEventsFor(3 * FileWatchQuietMs); }
    // Another program's save, announced to nobody: a temporary beside the file
    // renamed over it.
    static void ForeignSave(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(RenameOverAsAnotherProgram(path, bytes)) << path.toStdString();
    }
    // Another program writing the file where it stands.
    static void ForeignWriteInPlace(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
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
    // Other bytes of the same size: a new content all the same.
    ASSERT_TRUE(SafeWriteFile(a, "new a"));
    EXPECT_EQ(held.Changed(), QStringList{a});
    held.Restamp();
    EXPECT_TRUE(held.Changed().isEmpty());
    QFile::remove(b);
    EXPECT_EQ(held.Changed(), QStringList{b});
    EXPECT_FALSE(TFileStamp::Of(b).exists);
    Settle();
}

// A save over a held file that changed on disk since it was read asks first,
// whoever changed it, and even when the window was told of the change and kept
// its copy; No leaves the file as it is. Only the targets the window holds count.
TEST_F(EditorDocumentTest, ASaveOverAFileChangedSinceItWasReadAsksFirst)
{
    const QString made = dir.filePath(QStringLiteral("made.grp"));
    const struct {
        const char *what;
        std::function<void()> change;
        QString file;
    } changes[] = {
        {"rewritten with other bytes of the same size", [this] { ForeignSave(a, "new a"); }, a},
        {"removed", [this] { QFile::remove(b); }, b},
        {"made since", [made] { ForeignSave(made, "new"); }, made},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        TextDocument doc(c.file, QStringLiteral("甲"));
        doc.copy = "mine";
        doc.edited = true;
        c.change();
        const QByteArray onDisk = FileBytes(c.file);
        const bool existed = QFile::exists(c.file);
        asked.clear();
        answers = {false};
        EXPECT_FALSE(doc.Save());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, DialogKind::YesNo);
        EXPECT_EQ(asked[0].caption, QStringLiteral("甲"));
        EXPECT_EQ(asked[0].text, OverwriteQuestion({c.file}));
        EXPECT_EQ(QFile::exists(c.file), existed);
        EXPECT_EQ(FileBytes(c.file), onDisk);
        EXPECT_TRUE(doc.edited);
        answers = {true};
        EXPECT_TRUE(doc.Save());
        EXPECT_EQ(FileBytes(c.file), QByteArray("mine"));
        // The window's own save is what it holds now.
        EXPECT_TRUE(doc.Save());
        EXPECT_EQ(asked.size(), 2u);
        Settle();
    }
    EXPECT_EQ(OverwriteQuestion({a, b}), QStringLiteral("文件\n") + QDir::toNativeSeparators(a) +
                                             QLatin1Char('\n') + QDir::toNativeSeparators(b) +
                                             QStringLiteral("\n已被其他程序修改，是否覆盖？"));
    // A file no longer there is said to be gone, with where the save writes it; one
    // whose folder went too cannot be saved until the folder is back.
    const QString lost = dir.filePath(QStringLiteral("moved/away.grp"));
    const QString n = QDir::toNativeSeparators(lost);
    EXPECT_EQ(OverwriteQuestion({a, lost}),
              QStringLiteral("文件\n") + QDir::toNativeSeparators(a) + QStringLiteral("\n已被其他程序修改；\n文件\n") +
                  n + QStringLiteral("\n已不存在（已被删除或移走），保存将把它重新写到上面的原位置（其所在的文件夹 ") +
                  QDir::toNativeSeparators(dir.filePath(QStringLiteral("moved"))) +
                  QStringLiteral(" 也已不存在，须先恢复该文件夹才能保存）。是否覆盖并保存？"));
    EXPECT_FALSE(SafeWriteFile(lost, "x"));

    // Told of the change and kept: no more news of it, but the save still asks.
    TextDocument edited(a, QStringLiteral("乙"));
    edited.edited = true;
    ASSERT_TRUE(SafeWriteFile(a, "imported"));
    asked.clear();
    answers = {false, false};
    Settle();
    CheckHeldFiles();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogKind::OkCancel);
    EXPECT_FALSE(edited.Save());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text, OverwriteQuestion({a}));
    EXPECT_EQ(FileBytes(a), QByteArray("imported"));

    // One question names every changed file among the targets; a file not held,
    // and a held file not written, need none.
    THeldFiles &held = edited.HeldFiles();
    held.Hold({a, b});
    ForeignSave(a, "1");
    ForeignSave(b, "2");
    EXPECT_EQ(held.ChangedSinceRead(), QStringList({a, b}));
    EXPECT_EQ(held.ChangedSinceRead({dir.path() + QStringLiteral("/./b.grp")}), QStringList{b});
    asked.clear();
    const auto nothing = [] {};
    EXPECT_TRUE(edited.SaveOverHeldFiles({made}, nothing));
    EXPECT_TRUE(asked.empty());
    answers = {false};
    EXPECT_FALSE(edited.SaveOverHeldFiles({}, nothing));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, OverwriteQuestion({a, b}));
    // Restamping the files a save wrote leaves the other one to ask about.
    held.Restamp({b});
    EXPECT_EQ(held.ChangedSinceRead(), QStringList{a});
    held.Restamp();
    EXPECT_TRUE(held.ChangedSinceRead().isEmpty());
    Settle();
}

// A stamp that changed over the very bytes the window read is no news and
// asks nothing before a save; bytes rewritten in place under the old size and
// modification time are seen by their change time, and asked about.
TEST_F(EditorDocumentTest, ANewStampOverTheSameBytesAsksNothingAndAnInPlaceRewriteIsSeen)
{
    const struct {
        const char *what;
        std::function<void(const QString &)> change;
        bool changed;
    } rows[] = {
        {"touched",
         [](const QString &p) {
             ASSERT_TRUE(SetModificationTime(p, TFileStamp::Of(p).mtimeNs + 1000000000));
         },
         false},
        {"the same bytes renamed over it", [](const QString &p) { ForeignSave(p, "old a"); }, false},
        {"made read-only and back",
         [](const QString &p) {
             QFile::setPermissions(p, QFile::ReadOwner);
             QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
         },
         false},
        {"rewritten in place, size and time kept",
         [](const QString &p) {
             const int64_t mtime = TFileStamp::Of(p).mtimeNs;
             ForeignWriteInPlace(p, "new a");
             ASSERT_TRUE(SetModificationTime(p, mtime));
         },
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(SafeWriteFile(a, "old a"));
        TextDocument doc(a, QStringLiteral("甲"));
        doc.copy = "mine";
        doc.edited = true;
        // A change time of its own, whatever the clock's steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const TFileStamp before = TFileStamp::Of(a);
        row.change(a);
        ASSERT_FALSE(TFileStamp::Of(a) == before);
        const QByteArray onDisk = FileBytes(a);
        EXPECT_EQ(doc.HeldFiles().Changed(), row.changed ? QStringList{a} : QStringList());
        asked.clear();
        answers = {false};
        EXPECT_EQ(doc.Save(), !row.changed);
        EXPECT_EQ(asked.size(), row.changed ? 1u : 0u);
        EXPECT_EQ(FileBytes(a), row.changed ? onDisk : QByteArray("mine"));
        Settle();
    }
}

// The save through SaveOverHeldFiles, whose writer decides under the lock.
// Another program's save holds the lock while the window's save waits for it,
// then replaces the file: the window is asked once, after the writer found
// it; No leaves the other program's file, Yes writes without a second
// question. A change the window knew of is asked about once, before anything
// is written; a save with nothing changed asks nothing.
TEST_F(EditorDocumentTest, ASaveDecidedUnderTheLockAsksOncePerChange)
{
    TextDocument doc(a, QStringLiteral("甲"));
    auto save = [&doc, this] {
        bool written = false;
        const bool ran = doc.SaveOverHeldFiles({a}, [&] { written = SafeWriteFile(a, doc.copy).ok; });
        if (written)
            doc.HeldFiles().Restamp();
        return ran && written;
    };
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        doc.ReloadFiles();
        doc.copy = "mine";
        doc.edited = true;
        std::promise<void> held;
        std::thread other([&] {
            SafeReadLock hold;
            EXPECT_TRUE(RecoverFile(a, hold).ok);
            held.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ForeignSave(a, yes ? "other 2" : "other 1");
        });
        held.get_future().wait();
        asked.clear();
        answers = {yes, false};
        EXPECT_EQ(save(), yes);
        other.join();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, DialogKind::YesNo);
        EXPECT_EQ(asked[0].text, OverwriteQuestion({a}));
        EXPECT_EQ(FileBytes(a), yes ? QByteArray("mine") : QByteArray("other 1"));
        Settle();
    }
    ForeignSave(a, "known");
    asked.clear();
    answers = {true, false};
    doc.copy = "mine again";
    EXPECT_TRUE(save());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(FileBytes(a), QByteArray("mine again"));
    EXPECT_TRUE(save());
    EXPECT_EQ(asked.size(), 1u);
    Settle();
}

// Another program's writes reach the windows through the watch of the held
// files and their folders: one check after a burst, also after the file was
// replaced (its watch is taken up again), and the writer's own temporaries or
// the window's own save make no question.
TEST_F(EditorDocumentTest, AnotherProgramsWritesAreNoticedOnceABurstHasCalmed)
{
    int notices = 0;
    const QMetaObject::Connection c = QObject::connect(
        FileChangeNotifier(), &TFileChangeNotifier::filesChangedOnDisk, [&notices] { ++notices; });
    {
        TextDocument clean(a, QStringLiteral("清洁")), edited(b, QStringLiteral("编辑中"));
        edited.edited = true;
        edited.copy = "mine";
        EXPECT_TRUE(WatchedPaths().contains(QDir::cleanPath(a)));
        EXPECT_TRUE(WatchedPaths().contains(QDir::cleanPath(dir.path())));

        // A save of several renames, one after another: one notice, and the clean window reads it.
        for (int i = 0; i < 4; ++i)
            ForeignSave(a, "other program " + QByteArray::number(i));
        ASSERT_TRUE(RunEventsUntil([&] { return clean.reloads == 2; }));
        RunPastTheWatch();
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(clean.copy, QByteArray("other program 3"));
        EXPECT_TRUE(asked.empty());

        // The replaced file is watched again: a write in place is seen too.
        ForeignWriteInPlace(a, "in place");
        ASSERT_TRUE(RunEventsUntil([&] { return clean.reloads == 3; }));
        EXPECT_EQ(clean.copy, QByteArray("in place"));

        // A file that did not exist when read: only its folder can tell when it comes.
        TextDocument waiting(dir.filePath(QStringLiteral("later.grp")), QStringLiteral("等待"));
        ForeignSave(dir.filePath(QStringLiteral("later.grp")), "made by another");
        ASSERT_TRUE(RunEventsUntil([&] { return waiting.reloads == 2; }));
        EXPECT_EQ(waiting.copy, QByteArray("made by another"));

        // Temporaries and locks in the folder: a notice, nothing read, nothing asked.
        for (const char *name : {"a.grp.~tmp", "a.grp.~lock"}) {
            ForeignSave(dir.filePath(QLatin1String(name)), "x");
            QFile::remove(dir.filePath(QLatin1String(name)));
        }
        const int before = notices;
        ASSERT_TRUE(RunEventsUntil([&] { return notices > before; }));
        EXPECT_EQ(clean.reloads, 3);
        EXPECT_EQ(waiting.reloads, 2);
        EXPECT_TRUE(asked.empty());

        // The window with edits is asked; Cancel keeps them.
        answers = {false};
        ForeignSave(b, "other b");
        ASSERT_TRUE(RunEventsUntil([&] { return !asked.empty(); }));
        EXPECT_EQ(asked[0].text, DiscardQuestion(DiscardReason::Rewritten, QStringLiteral("编辑中"), {b}));
        EXPECT_EQ(edited.copy, QByteArray("mine"));

        // The window's own save, heard of by the watch after it restamped: no question, no reload.
        clean.copy = "own";
        ASSERT_TRUE(clean.Save());
        asked.clear();
        Settle();
        RunPastTheWatch();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(clean.reloads, 3);
    }
    // Windows gone: their files are no longer watched.
    EXPECT_FALSE(WatchedPaths().contains(QDir::cleanPath(a)));
    EXPECT_FALSE(WatchedPaths().contains(QDir::cleanPath(dir.path())));
    QObject::disconnect(c);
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
    EXPECT_EQ(asked[0].button, TDefaultButton::Reject); // Enter keeps the edits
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

    // A file deleted under the window: Enter keeps the edits there too.
    edited.edited = true;
    answers = {false};
    ASSERT_TRUE(QFile::remove(a));
    CheckHeldFiles();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].text.contains(QStringLiteral("已不存在"))) << asked[2].text.toStdString();
    EXPECT_EQ(asked[2].button, TDefaultButton::Reject);
    EXPECT_TRUE(edited.edited);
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
    EXPECT_EQ(asked[0].button, TDefaultButton::Accept); // the user asked for it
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
