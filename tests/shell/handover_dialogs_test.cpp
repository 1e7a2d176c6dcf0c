// A file handed over by another instance while a modal dialog of an editor is
// open: the dialog's result lands in the file it was opened on, and the handed
// file opens once the dialog has closed. One row per kind of dialog, each on
// the editor the handed file goes to; the files' bytes are compared before and
// after. Also a handed container against unsaved IMZ edits, and a damaged .pic
// reported once.
#include "head/globals.h"
#include "pictures/archive.h"
#include "pictures/archiveedit.h"
#include "pictures/imzformat.h"
#include "pictures/picfile.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "pictures/ui/imzpictureeditor.h"
#include "pictures/ui/piceditor.h"
#include "pictures/ui/pixeleditor.h"
#include "pictures/ui/toolfiles.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include "fixtures/imz_fixture.h"
#include "fixtures/pictures_fixture.h"
#include "maps/editor_test_util.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The map editors' hosted-window frame serves here too: a document area, the
// editors' slots closed after the test, every question collected.
class HandOverDuringDialogs : public editortest::HostedEditorTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        ResetGrpListState();
        GamePath = dir.path() + QLatin1Char('/');
        BaseDir = GamePath;
        StartHost(QSize(1400, 900), {SlotImzEditor, SlotPicEditor, SlotGrpViewer});
        RegisterBuiltInEditors(true);
        ImzPopupSuppressed = true;
        DialogAnswerHook = [this](const DialogRequest &request, QString &text) {
            asked << request.text;
            return reply ? reply(request, text) : false;
        };
    }
    void TearDown() override
    {
        DialogAnswerHook = [](const DialogRequest &, QString &) { return true; }; // closing drops edits
        HostedEditorTest::TearDown();
        RunWorkWaitingForModalDialogs();
        ImzFileHook = nullptr;
        PictureToolFileHook = nullptr;
        PixelEditorShowHook = nullptr;
        ImzPopupSuppressed = false;
        ResetGlobals();
        ResetGrpListState();
    }

    QString File(const QString &name) const { return dir.filePath(name); }

    // What another instance sends for a file; it must wait for the open dialog.
    void HandOver(const QString &name)
    {
        const QByteArray payload = EncodeFilePath(File(name));
        EXPECT_EQ(Onmymessage(TCopyData{uint32_t(payload.size()), payload}), TMessageOutcome::Waiting)
            << name.toStdString();
    }

    ImzEditor *Imz() const { return qobject_cast<ImzEditor *>(EditorWindow(SlotImzEditor)); }
    PicEditor *Pic() const { return qobject_cast<PicEditor *>(EditorWindow(SlotPicEditor)); }
    ArchiveViewer *Viewer() const { return qobject_cast<ArchiveViewer *>(EditorWindow(SlotGrpViewer)); }

    // A right click on picture n of the IMZ grid, then the popup's command.
    void ImzCommand(int n, QAction *ImzEditor::*command)
    {
        ImzEditor *e = Imz();
        e->gridResized(1000, 300);
        e->ScrollBar1->setValue(0);
        e->gridMouseMove((n % 10) * 100 + 50, (n / 10) * 100 + 50);
        e->gridMouseUp(Qt::RightButton, QPoint());
        ASSERT_TRUE((e->*command)->isEnabled());
        (e->*command)->trigger();
    }
    // The same on the archive viewer's grid.
    void ViewerCommand(int n, QAction *ArchiveViewer::*command)
    {
        ArchiveViewer *v = Viewer();
        v->Image1->resize(1000, 450);
        v->gridResized(1000, 450);
        v->gridMouseMove((n % 10) * 100 + 50, (n / 10) * 100 + 50);
        v->gridMouseUp(Qt::RightButton, QPoint(10, 10));
        v->PopupMenu1->hide();
        ASSERT_TRUE((v->*command)->isEnabled());
        (v->*command)->trigger();
    }

    // How the boxes are answered (none: Cancel).
    std::function<bool(const DialogRequest &, QString &)> reply;
};

TEST_F(HandOverDuringDialogs, TheResultLandsInTheFileTheDialogWasOpenedOnAndTheHandedFileOpensAfterwards)
{
    Timz twelve = MakeImzContainer(12), small = MakeImzContainer(3);
    ASSERT_TRUE(WriteImzSingleFile(File("a.imz"), twelve).ok);
    ASSERT_TRUE(WriteImzSingleFile(File("c.imz"), twelve).ok);
    ASSERT_TRUE(WriteImzSingleFile(File("b.imz"), small).ok);
    const QByteArray png = picfix::SolidPng(20, 10, qRgb(200, 10, 10));
    {
        QFile f(File("new.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    std::vector<TPicdata> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(MakePicdata(picfix::SolidPng(8 + i, 8, qRgb(10 * i, 40, 90))));
    ASSERT_TRUE(WritePicFile(File("a.pic"), three).ok);
    ASSERT_TRUE(WritePicFile(File("c.pic"), three).ok);
    ASSERT_TRUE(WritePicFile(File("b.pic"), {}).ok); // an empty file: no entry to insert at
    const std::vector<Tgrppic> tiles = picfix::MakeTileArchive(12, 4);
    ASSERT_TRUE(WriteGrpArchive(tiles, File("a.idx"), File("a.grp")).ok);
    ASSERT_TRUE(WriteGrpArchive(tiles, File("c.idx"), File("c.grp")).ok);
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(5), File("b.idx"), File("b.grp")).ok);
    int pngItem = -1;
    for (size_t i = 0; i < tiles.size() && pngItem < 0; ++i)
        if (IsPngItem(tiles[i]))
            pngItem = int(i);
    ASSERT_GE(pngItem, 0);

    struct Row {
        const char *dialog;
        QString a, b;                 // the file worked on, the file handed over
        std::function<void()> run;    // the command, handing b over while its dialog is up
        std::function<void()> save;   // the editor's save of a (none: the command wrote)
        std::function<void()> check;  // a holds the dialog's result
        std::function<bool()> showsB; // the editor shows b
    };
    const Row rows[] = {
        {"IMZ picture editor (a dialog run by exec)", "a.imz", "b.imz",
         [&] {
             QTimer::singleShot(0, [&] {
                 auto *editor = qobject_cast<ImzPictureEditor *>(QApplication::activeModalWidget());
                 ASSERT_NE(editor, nullptr);
                 HandOver("b.imz");
                 editor->Edit1->setText(QStringLiteral("40"));
                 editor->Edit2->setText(QStringLiteral("-7"));
                 editor->Button2->click();
                 editor->Button1->click(); // "保存"
             });
             ImzCommand(7, &ImzEditor::N1);
         },
         [&] { EXPECT_TRUE(Imz()->saveContainer()); },
         [&] {
             Timz saved;
             ASSERT_TRUE(ReadImzSingleFile(File("a.imz"), saved).ok);
             ASSERT_EQ(saved.PNGnum, 12);
             EXPECT_EQ(saved.imzPNG[7].x, 40);
             EXPECT_EQ(saved.imzPNG[7].y, -7);
             EXPECT_EQ(saved.imzPNG[6].x, twelve.imzPNG[6].x);
         },
         [&] { return Imz()->imz.PNGnum == 3; }},
        {"input box", "c.imz", "b.imz",
         [&] {
             reply = [&](const DialogRequest &request, QString &text) {
                 if (request.kind != DialogKind::Input)
                     return false;
                 HandOver("b.imz");
                 text = QStringLiteral("5");
                 return true;
             };
             ImzCommand(2, &ImzEditor::N8); // "设置总贴图数"
         },
         [&] { EXPECT_TRUE(Imz()->saveContainer()); },
         [&] {
             Timz saved;
             ASSERT_TRUE(ReadImzSingleFile(File("c.imz"), saved).ok);
             EXPECT_EQ(saved.PNGnum, 5);
         },
         [&] { return Imz()->imz.PNGnum == 3; }},
        {"file dialog", "a.pic", "b.pic",
         [&] {
             PictureToolFileHook = [&](const QString &, TFileChoice kind) {
                 if (kind == TFileChoice::Save)
                     return QStringList{File("a.pic")};
                 HandOver("b.pic");
                 return QStringList{File("new.png")};
             };
             Pic()->Button4->click(); // "插入图片"
         },
         [&] { Pic()->Button9->click(); }, // "保存文件"
         [&] {
             const TPicRead saved = ReadPicFile(File("a.pic"));
             ASSERT_EQ(saved.entries.size(), 4u);
             EXPECT_EQ(saved.entries[0].data, png);
             EXPECT_EQ(saved.entries[1].data, three[0].data);
         },
         [&] { return Pic()->entries().empty(); }},
        {"folder picker",
         "c.pic",
         "b.pic",
         [&] {
             reply = [&](const DialogRequest &request, QString &text) {
                 if (request.kind != DialogKind::Folder)
                     return false;
                 HandOver("b.pic");
                 QDir(dir.path()).mkpath(QStringLiteral("out"));
                 text = File("out");
                 return true;
             };
             Pic()->Button8->click(); // "全部导出"
         },
         {},
         [&] {
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(FileBytes(File(QStringLiteral("out/%1.png").arg(i))), three[size_t(i)].data) << i;
         },
         [&] { return Pic()->entries().empty(); }},
        {"question", "a.grp", "b.grp",
         [&] {
             reply = [&](const DialogRequest &request, QString &) {
                 if (request.kind != DialogKind::YesNoCancel)
                     return false;
                 HandOver("b.grp");
                 return true; // "是": edit it as RLE8
             };
             PixelEditorShowHook = [](PixelEditor &e) {
                 e.pictureMouseDown(Qt::RightButton, 0, 0);
                 e.saveAndClose();
             };
             ViewerCommand(pngItem, &ArchiveViewer::N1);
         },
         [&] { EXPECT_TRUE(Viewer()->saveArchive()); },
         [&] {
             const TGrpArchive saved = ReadGrpArchive(File("a.idx"), File("a.grp"));
             ASSERT_EQ(saved.items.size(), tiles.size());
             EXPECT_FALSE(IsPngItem(saved.items[size_t(pngItem)]));
             EXPECT_EQ(saved.items[size_t(pngItem) + 1].data, tiles[size_t(pngItem) + 1].data);
         },
         [&] { return grppics.size() == 5; }},
        {"pixel editor", "c.grp", "b.grp",
         [&] {
             PixelEditorShowHook = [&](PixelEditor &e) {
                 HandOver("b.grp");
                 e.pictureMouseDown(Qt::RightButton, 0, 0);
                 e.saveAndClose(); // "保存当前贴图"
             };
             ViewerCommand(2, &ArchiveViewer::N1);
         },
         [&] { EXPECT_TRUE(Viewer()->saveArchive()); },
         [&] {
             const TGrpArchive saved = ReadGrpArchive(File("c.idx"), File("c.grp"));
             ASSERT_EQ(saved.items.size(), tiles.size());
             EXPECT_NE(saved.items[2].data, tiles[2].data);
             EXPECT_EQ(saved.items[3].data, tiles[3].data);
         },
         [&] { return grppics.size() == 5; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dialog);
        ASSERT_EQ(OpenHandedOverFile(File(row.a)), THandOverResult::Opened);
        const QString bIdx = row.b.endsWith(QLatin1String(".grp")) ? QStringLiteral("b.idx") : row.b;
        const QByteArray bBefore = FileBytes(File(row.b)), bIdxBefore = FileBytes(File(bIdx));
        row.run();
        reply = nullptr;
        PixelEditorShowHook = nullptr;
        // The dialog has closed, its command has returned: the file waits for the event loop.
        EXPECT_EQ(WorkWaitingForModalDialogs(), 1);
        EXPECT_FALSE(row.showsB());
        if (row.save)
            row.save();
        asked.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RunWorkWaitingForModalDialogs();
        EXPECT_EQ(WorkWaitingForModalDialogs(), 0);
        EXPECT_TRUE(row.showsB());
        row.check();
        EXPECT_EQ(FileBytes(File(row.b)), bBefore);
        EXPECT_EQ(FileBytes(File(bIdx)), bIdxBefore);
        EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
        PictureToolFileHook = nullptr;
    }
}

// A handed-over container replaces unsaved IMZ edits only when the user agrees,
// as "显示" does; kept, the editor still names the container it shows.
TEST_F(HandOverDuringDialogs, AHandedContainerAsksBeforeUnsavedImzEditsGo)
{
    Timz twelve = MakeImzContainer(12), small = MakeImzContainer(3);
    ASSERT_TRUE(WriteImzSingleFile(File("a.imz"), twelve).ok);
    ASSERT_TRUE(WriteImzSingleFile(File("b.imz"), small).ok);
    ASSERT_EQ(OpenHandedOverFile(File("a.imz")), THandOverResult::Opened);
    ImzCommand(0, &ImzEditor::N5); // "删除最后贴图"
    ASSERT_TRUE(Imz()->HasUnsavedEdits());
    Imz()->SetEditMode(zZIPmode);

    asked.clear();
    reply = [](const DialogRequest &, QString &) { return false; };
    ASSERT_EQ(OpenHandedOverFile(File("b.imz")), THandOverResult::Opened);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QStringLiteral("有尚未保存的修改"))) << asked[0].toStdString();
    EXPECT_EQ(Imz()->imz.PNGnum, 11);
    EXPECT_EQ(Imz()->Edit2->text(), File("a.imz"));
    EXPECT_EQ(Imz()->IMZeditMode, zIMZmode);
    EXPECT_TRUE(Imz()->HasUnsavedEdits());

    asked.clear();
    reply = [](const DialogRequest &, QString &) { return true; };
    ASSERT_EQ(OpenHandedOverFile(File("b.imz")), THandOverResult::Opened);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(Imz()->imz.PNGnum, 3);
    EXPECT_FALSE(Imz()->HasUnsavedEdits());
}

// A handed-over .pic replaces unsaved edits of the .pic editor only when the
// user agrees, asked about the file that would open (not about a closing window).
TEST_F(HandOverDuringDialogs, AHandedPicAsksAboutTheFileBeforeUnsavedEditsGo)
{
    std::vector<TPicdata> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(MakePicdata(picfix::SolidPng(8 + i, 8, qRgb(10 * i, 40, 90))));
    ASSERT_TRUE(WritePicFile(File("a.pic"), three).ok);
    ASSERT_TRUE(WritePicFile(File("b.pic"), {three[0]}).ok);
    ASSERT_EQ(OpenHandedOverFile(File("a.pic")), THandOverResult::Opened);
    Pic()->deleteCurrent();
    ASSERT_TRUE(Pic()->HasUnsavedEdits());

    asked.clear();
    reply = [](const DialogRequest &, QString &) { return false; };
    ASSERT_EQ(OpenHandedOverFile(File("b.pic")), THandOverResult::Opened);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], DiscardQuestion(DiscardReason::OpenOther, Pic()->windowTitle(), {File("b.pic")}));
    EXPECT_TRUE(asked[0].contains(QDir::toNativeSeparators(File("b.pic"))));
    EXPECT_TRUE(Pic()->HasUnsavedEdits());

    asked.clear();
    reply = [](const DialogRequest &, QString &) { return true; };
    ASSERT_EQ(OpenHandedOverFile(File("b.pic")), THandOverResult::Opened);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(Pic()->HasUnsavedEdits());
}

// A damaged .pic named on the command line is reported once: the editor made
// for it does not first open the game's head pictures (here the same file).
TEST_F(HandOverDuringDialogs, ADamagedPicIsReportedOnce)
{
    QFile bad(File("head.pic"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("\x05\x00\x00\x00\xff\xff\xff", 7));
    bad.close();
    HeadPicFile = QStringLiteral("head.pic");
    asked.clear();
    ASSERT_EQ(OpenHandedOverFile(File("head.pic")), THandOverResult::Opened);
    ASSERT_EQ(asked.size(), 1) << asked.join('\n').toStdString();
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("pic文件错误"))) << asked[0].toStdString();
    // From the menu the editor still opens on the head pictures.
    CloseEditor(SlotPicEditor);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    asked.clear();
    ASSERT_NE(OpenEditor(SlotPicEditor), nullptr);
    EXPECT_EQ(asked.size(), 1);
}

} // namespace
