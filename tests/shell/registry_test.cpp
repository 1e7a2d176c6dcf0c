// The editor registry: one window per slot, freed on close, creation failures,
// and files handed to their editors by extension.
#include "head/globals.h"
#include "platform/ui/dialogs.h"
#include "shell/registry.h"
#include "test_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs queued events and then deferred deletions, which processEvents alone does not carry out
// when no event loop is running. Handling one round can post further events, such as a frame going
// after its editor, so the pair is repeated three times.
void FlushEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// An editor with the controls that the file hand-over fills by name.
struct FakeEditor : QWidget {
    QLineEdit *edit1 = new QLineEdit(this);
    QLineEdit *edit2 = new QLineEdit(this);
    QComboBox *combo = new QComboBox(this);
    QPushButton *button5 = new QPushButton(this);
    int comboSignals = 0;
    int button5Clicks = 0;

    explicit FakeEditor(QWidget *parent) : QWidget(parent)
    {
        edit1->setObjectName(QStringLiteral("Edit1"));
        edit2->setObjectName(QStringLiteral("Edit2"));
        combo->setObjectName(QStringLiteral("ComboBox1"));
        combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
        // Chosen before the signal is connected below, so comboSignals still reads 0 in a new
        // editor and later counts only changes made from outside.
        combo->setCurrentIndex(1);
        button5->setObjectName(QStringLiteral("Button5"));
        QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this] { ++comboSignals; });
        QObject::connect(button5, &QPushButton::clicked, this, [this] { ++button5Clicks; });
    }
};

class RegistryTest : public ::testing::Test {
  protected:
    // The registry, its entry points and the dialog hook are global, so each test first clears
    // what an earlier one may have left. The application has to exist before the QMdiArea, as Qt
    // allows no widget without it.
    void SetUp() override
    {
        EnsureApplication();
        host = new QMdiArea;
        host->resize(800, 600);
        SetEditorHost(host);
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            UnregisterEditor(slot);
        EditorEntryPoints() = TEditorEntryPoints{};
        ResetGlobals();
        // Records the text of each dialog and answers it at once, so that a test never waits for a
        // user. The lambda holds this, which is why TearDown has to clear the hook before the
        // fixture dies.
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages << request.text;
            return false;
        };
    }
    void TearDown() override
    {
        // The area takes its subwindows and their editors with it. The flush then finishes pending
        // deletions while the slots are still registered, and only after that are the slots
        // cleared.
        delete host;
        FlushEvents();
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            UnregisterEditor(slot);
        EditorEntryPoints() = TEditorEntryPoints{};
        DialogAnswerHook = nullptr;
    }
    // Registers a fake editor for slot that counts the windows it makes.
    void RegisterFake(int slot)
    {
        RegisterEditor(slot, QString(), [this, slot](QWidget *parent) {
            ++made[slot];
            return new FakeEditor(parent);
        });
    }
    // The cast is unchecked: it holds only for slots filled through RegisterFake. With no open
    // window the null pointer passes through, so callers can test for it.
    FakeEditor *Editor(int slot) { return static_cast<FakeEditor *>(EditorWindow(slot)); }

    QMdiArea *host = nullptr;
    int made[EditorSlotCount] = {};
    QStringList messages;
};

TEST_F(RegistryTest, OpenTwiceGivesOneWindowAndCloseFreesTheSlot)
{
    RegisterFake(SlotWarEditor);
    bool created = false;
    QWidget *first = OpenEditor(SlotWarEditor, &created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    // EditorMayCreate is indexed by flag number, not by slot, so the literal 5 is the flag of this
    // editor; EditorWindowHandles in the next check takes the slot itself.
    EXPECT_FALSE(EditorMayCreate[5]);
    EXPECT_EQ(EditorWindowHandles[SlotWarEditor], first);
    // FakeEditor sets no title of its own, so this text has to come from the registry's side.
    EXPECT_EQ(first->windowTitle(), QStringLiteral("战斗数据编辑"));

    // created is still true from the first call, so the check below also shows that re-use writes
    // false to it.
    EXPECT_EQ(OpenEditor(SlotWarEditor, &created), first);
    EXPECT_FALSE(created);
    EXPECT_EQ(made[SlotWarEditor], 1);
    EXPECT_EQ(host->subWindowList().size(), 1);
    EXPECT_EQ(host->activeSubWindow()->widget(), first);

    CloseEditor(SlotWarEditor);
    FlushEvents();
    EXPECT_TRUE(EditorMayCreate[5]);
    EXPECT_EQ(EditorWindowHandles[SlotWarEditor], nullptr);
    EXPECT_EQ(EditorWindow(SlotWarEditor), nullptr);
    EXPECT_TRUE(host->subWindowList().isEmpty());

    // Closing drops the window but keeps the factory: the same registration makes a second editor,
    // and made rises to 2.
    QWidget *again = OpenEditor(SlotWarEditor, &created);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(made[SlotWarEditor], 2);
    EXPECT_EQ(host->subWindowList().size(), 1);
}

TEST_F(RegistryTest, FlagsFollowTheClassOrderAndHandlesTheSlotOrder)
{
    // Expected flag for each slot: slots 0 to 4 map to 3, 4, 0, 1, 2, and from slot 5 on the two
    // numbers agree.
    const int flags[EditorSlotCount] = {3, 4, 0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        EXPECT_EQ(EditorFlagIndex(slot), flags[slot]) << slot;
        RegisterFake(slot);
        ASSERT_NE(OpenEditor(slot), nullptr) << slot;
        // Exactly one flag may be down while one editor is open. This relies on the close and
        // flush at the end of each pass; otherwise the previous slot's flag could still be down
        // too.
        for (int flag = 0; flag < EditorSlotCount; ++flag)
            EXPECT_EQ(EditorMayCreate[flag], flag != flags[slot]) << slot << " " << flag;
        EXPECT_EQ(EditorWindowHandles[slot], EditorWindow(slot));
        CloseEditor(slot);
        FlushEvents();
    }
    // Numbers just outside the range at either end are answered with -1 or null.
    EXPECT_EQ(EditorFlagIndex(EditorSlotCount), -1);
    EXPECT_EQ(OpenEditor(-1), nullptr);
}

TEST_F(RegistryTest, ArchiveViewerOpensMaximised)
{
    RegisterFake(SlotGrpViewer);
    QWidget *viewer = OpenEditor(SlotGrpViewer);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(host->subWindowList().first()->isMaximized());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("grp查看"));
}

TEST_F(RegistryTest, FailedCreationLeavesTheSlotFree)
{
    // An exception from the factory must not leave OpenEditor: it becomes a null result and one
    // dialog with the exception's text, caught by the hook from SetUp.
    RegisterEditor(SlotImzEditor, QString(),
                   [](QWidget *) -> QWidget * { throw std::runtime_error("no memory for the view"); });
    EXPECT_EQ(OpenEditor(SlotImzEditor), nullptr);
    EXPECT_TRUE(EditorMayCreate[13]);
    EXPECT_EQ(EditorWindowHandles[SlotImzEditor], nullptr);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("no memory for the view"));

    // Registering again without unregistering replaces the factory. A factory that returns null
    // must leave the flag up just as a throwing one does.
    RegisterEditor(SlotImzEditor, QString(), [](QWidget *) -> QWidget * { return nullptr; });
    EXPECT_EQ(OpenEditor(SlotImzEditor), nullptr);
    EXPECT_TRUE(EditorMayCreate[13]);

    RegisterFake(SlotImzEditor);
    EXPECT_NE(OpenEditor(SlotImzEditor), nullptr);
    EXPECT_FALSE(EditorMayCreate[13]);
}

// CloseEditor is not called here, so the registry has to learn from the widget's own closing that
// the slot is free and the frame must go.
TEST_F(RegistryTest, EditorThatClosesItselfFreesSlotAndFrame)
{
    RegisterFake(SlotSceneMapEditor);
    QWidget *editor = OpenEditor(SlotSceneMapEditor);
    ASSERT_NE(editor, nullptr);
    editor->close(); // the editor's own close, not its frame's
    FlushEvents();
    EXPECT_TRUE(EditorMayCreate[7]);
    EXPECT_TRUE(host->subWindowList().isEmpty());
}

TEST_F(RegistryTest, SlotWithoutFactoryOpensNothing)
{
    // Starts as true so that the check below proves a failed open writes false.
    bool created = true;
    EXPECT_EQ(OpenEditor(SlotREditor, &created), nullptr);
    EXPECT_FALSE(created);
    EXPECT_TRUE(EditorMayCreate[3]);
    EXPECT_TRUE(host->subWindowList().isEmpty());
    EXPECT_FALSE(EditorRegistered(SlotREditor));
    RegisterFake(SlotREditor);
    // Being registered means having a factory; no window has been opened at this point.
    EXPECT_TRUE(EditorRegistered(SlotREditor));
}

class OpenByExtensionTest : public RegistryTest {
  protected:
    // The base SetUp has to run first, since it would wipe the registrations and entry points made
    // here.
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Empty files, enough because only names matter to the fakes. The mixed case tests
        // matching of extensions and partners; lone.grp has no index, and the last two have no
        // known extension.
        for (const char *name : {"a.GRP", "a.idx", "b.IDX", "b.Grp", "lone.grp", "x.PIC", "play.TXT", "p.png",
                                 "p.JPG", "p.jpeg", "p.Bmp", "p.gif", "w.IMZ", "data.dat", "noext"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        for (int slot : {SlotPicImport, SlotGrpViewer, SlotPicEditor, SlotScriptImport, SlotImzEditor})
            RegisterFake(slot);
        TEditorEntryPoints &ep = EditorEntryPoints();
        // Reads Edit1 at the moment of the call, so the recorded text also proves that the field
        // was filled before the list was displayed.
        ep.displaygrplist = [this](QWidget *w) {
            calls << QStringLiteral("displaygrplist ") + Text(w, "Edit1");
        };
        ep.SetImportFileName = [this](const QString &p) { calls << QStringLiteral("ImportFileName ") + p; };
        ep.picdisplay = [this](QWidget *) { calls << QStringLiteral("picdisplay"); };
        ep.openfile = [this](QWidget *, const QString &p) { calls << QStringLiteral("openfile ") + p; };
        ep.SetPicOpenDialogFileName = [this](QWidget *, const QString &p) {
            calls << QStringLiteral("OpenDialog1 ") + p;
        };
        ep.SetEditModeIMZ = [this](QWidget *) { calls << QStringLiteral("SetEditMode"); };
    }
    static QString Text(QWidget *w, const char *name)
    {
        // The control must exist under that name, as the result of findChild is used without a
        // check.
        return w->findChild<QLineEdit *>(QLatin1String(name))->text();
    }
    QString Path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
    QStringList calls;
};

TEST_F(OpenByExtensionTest, ArchiveGetsIndexAndDataWhicheverWasOpened)
{
    // A data file opened first creates the viewer; its partner is found whatever its case.
    ASSERT_TRUE(OpenFileByExtension(Path("a.GRP")));
    FakeEditor *viewer = Editor(SlotGrpViewer);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->edit1->text(), Path("a.idx"));
    EXPECT_EQ(viewer->edit2->text(), Path("a.GRP"));
    EXPECT_EQ(viewer->combo->currentIndex(), 1); // a new viewer keeps its choice
    EXPECT_EQ(calls, QStringList{QStringLiteral("displaygrplist ") + Path("a.idx")});

    // The open viewer is re-used and loses its archive choice without running a handler.
    ASSERT_TRUE(OpenFileByExtension(Path("b.IDX")));
    EXPECT_EQ(Editor(SlotGrpViewer), viewer);
    EXPECT_EQ(made[SlotGrpViewer], 1);
    EXPECT_EQ(viewer->edit1->text(), Path("b.IDX"));
    EXPECT_EQ(viewer->edit2->text(), Path("b.Grp"));
    // Going from 1 to -1 would normally emit currentIndexChanged, so the zero count below shows
    // that the signal was held back.
    EXPECT_EQ(viewer->combo->currentIndex(), -1);
    EXPECT_EQ(viewer->comboSignals, 0);

    // Without a partner the name is the path with the other extension.
    ASSERT_TRUE(OpenFileByExtension(Path("lone.grp")));
    EXPECT_EQ(viewer->edit1->text(), Path("lone.idx"));
    // One displaygrplist call for each of the three opens, whether the viewer was new or re-used.
    EXPECT_EQ(calls.size(), 3);
}

TEST_F(OpenByExtensionTest, PicturesGoToTheImportWindow)
{
    for (const char *name : {"p.png", "p.JPG", "p.jpeg", "p.Bmp", "p.gif"}) {
        // Cleared on each pass so that the comparison covers one file and its order: the name is
        // handed over before the picture is displayed.
        calls.clear();
        ASSERT_TRUE(OpenFileByExtension(Path(name))) << name;
        EXPECT_EQ(calls,
                  (QStringList{QStringLiteral("ImportFileName ") + Path(name), QStringLiteral("picdisplay")}))
            << name;
    }
    EXPECT_EQ(made[SlotPicImport], 1);
}

TEST_F(OpenByExtensionTest, PicTxtAndImz)
{
    ASSERT_TRUE(OpenFileByExtension(Path("x.PIC")));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("openfile ") + Path("x.PIC"),
                                  QStringLiteral("OpenDialog1 ") + Path("x.PIC")}));

    ASSERT_TRUE(OpenFileByExtension(Path("play.TXT")));
    EXPECT_EQ(Editor(SlotScriptImport)->edit1->text(), Path("play.TXT"));

    // A new IMZ editor starts in its IMZ mode; an open one is set to it before the click.
    calls.clear();
    ASSERT_TRUE(OpenFileByExtension(Path("w.IMZ")));
    FakeEditor *imz = Editor(SlotImzEditor);
    EXPECT_EQ(imz->edit2->text(), Path("w.IMZ"));
    EXPECT_EQ(imz->button5Clicks, 1);
    // The click on Button5 reached the editor, but no mode change was asked for, since this window
    // was just created.
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(OpenFileByExtension(Path("w.IMZ")));
    EXPECT_EQ(calls, QStringList{QStringLiteral("SetEditMode")});
    EXPECT_EQ(imz->button5Clicks, 2);
    EXPECT_EQ(made[SlotImzEditor], 1);
}

TEST_F(OpenByExtensionTest, UnknownExtensionOrMissingEditorOpensNothing)
{
    EXPECT_FALSE(OpenFileByExtension(Path("data.dat")));
    EXPECT_FALSE(OpenFileByExtension(Path("noext")));
    // The extension is still known but its slot has no factory now, so the open must fail without
    // creating a window or calling an entry point.
    UnregisterEditor(SlotPicEditor);
    EXPECT_FALSE(OpenFileByExtension(Path("x.PIC")));
    EXPECT_TRUE(host->subWindowList().isEmpty());
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace
