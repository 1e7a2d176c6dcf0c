// Headless tests of the picture import window and the PNG export dialog: a
// fixture picture shown and imported into an archive, a selection without
// pixels refused, and an export of the viewer's list run on the dialog's worker
// to its completion message (a FIFO chosen as the palette named at once); an empty folder box, the picker's
// start and the one question before files of the folder are replaced.
#include "pictures/ui/pictureimportwindow.h"
#include "pictures/ui/pngexportdialog.h"

#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "pictures/archive.h"
#include "pictures/grpgrid.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"
#include "test_files.h"
#include "test_rawnames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Stands in for the dialogs: while one exists, each request passed to the hook has its text and
// the whole request stored in order, and is answered at once from ok and folder. The lambda holds
// this, so the object must not be copied or moved, and only one should live at a time, since a
// second takes over the hook and its destructor clears it.
struct Messages {
    QStringList texts;
    std::vector<DialogRequest> asked;
    // Returned for each request whatever its kind; false plays a user who declines.
    bool ok = true;
    QString folder; // the folder picker's answer
    Messages()
    {
        DialogAnswerHook = [this](const DialogRequest &r, QString &answer) {
            texts << r.text;
            asked.push_back(r);
            // Other kinds leave answer as the caller passed it.
            if (r.kind == DialogKind::Folder)
                answer = folder;
            return ok;
        };
    }
    ~Messages() { DialogAnswerHook = nullptr; }
};

// A file that can't be opened reads as empty, the same as an empty file, so take the "before"
// bytes only once the file is known to exist.
QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PictureImportWindowTest, ShowsAndImportsAFixturePicture)
{
    EnsureApplication();
    QTemporaryDir dir;
    const TPalette &pal = picfix::FixturePalette();
    ImportPaletteLend lend(pal.planes(), pal.count);
    const picfix::Picture tile = picfix::DrawObjectTile(2);
    const QString png = dir.filePath("t.png");
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(picfix::EncodePngItem(tile));
    // QFile buffers its writes; without the close the window could read a short PNG.
    f.close();
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(3), idx, grp).ok);

    // Declared before the form, so the form is destroyed first, while the hook is still installed.
    Messages m;
    PictureImportWindow form;
    // picdisplay() takes no path, so the global has to be set before the call.
    ImportFileName = png;
    form.picdisplay();
    EXPECT_EQ(form.findChild<QLineEdit *>("Edit4")->text(), "FFFFFF");
    EXPECT_EQ(form.findChild<QLineEdit *>("Edit6")->text(), QString::number(tile.image.width()));
    EXPECT_EQ(form.importBitmap().size(), tile.image.size());

    // No archive chosen yet.
    form.findChild<QPushButton *>("Button5")->click();
    // value() gives an empty string when no message came, so a missing dialog fails the comparison
    // instead of indexing past the end.
    EXPECT_EQ(m.texts.value(0), "GRP或IDX文件不存在！");

    form.Edit2->setText(idx);
    form.Edit3->setText(grp);
    form.findChild<QPushButton *>("Button5")->click();
    EXPECT_EQ(m.texts.value(1), "导入成功！");
    const TGrpArchive a = ReadGrpArchive(idx, grp);
    ASSERT_EQ(a.items.size(), 4u);
    // The archive began with 3 items, so the import is item 3. The expected bytes come from the
    // window's own bitmap and selection, keyed with the FFFFFF that Edit4 showed.
    EXPECT_EQ(a.items[3].data, EncodeImportItem(form.importBitmap(), form.selection(), true, 0xFFFFFF));

    // A FIFO chosen as the palette is named at once.
    const QString fifo = dir.filePath("fifo.col");
    // A plain blocking open of a FIFO for reading waits until some writer opens it, so a load that
    // just opened the path would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    m.texts.clear();
    form.LoadPaletteFile(fifo);
    ASSERT_EQ(m.texts.size(), 1);
    EXPECT_TRUE(m.texts[0].contains(fifo) && m.texts[0].contains(QStringLiteral("命名管道")))
        << m.texts[0].toStdString();
}

TEST(PngExportDialogTest, ExportsTheViewersListOnItsWorker)
{
    EnsureApplication();
    QTemporaryDir dir;
    Messages m;
    // The dialog is given no list; it exports these globals, so grpcount must match the vector.
    // Both are emptied at the end so that later tests in the process don't inherit them.
    grppics = picfix::MakeTileArchive(12, 4);
    grpcount = int32_t(grppics.size());
    PngExportDialog form;
    form.Edit1->setText(dir.filePath("out")); // no trailing separator, folder missing
    form.findChild<QPushButton *>("Button3")->click();
    // The click only starts the export; the message and the files can be checked once the worker
    // is done.
    ASSERT_TRUE(form.WaitForExport());
    EXPECT_FALSE(form.running());
    EXPECT_EQ(m.texts, QStringList{"导出完成！"});
    // 12 pictures at 4 bytes each make 48; names count from 0, so the last picture is 11.png.
    EXPECT_EQ(QFileInfo(dir.filePath("out/index.ka")).size(), 48);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out/11.png")));
    grppics.clear();
    grpcount = 0;
}

TEST(PictureImportWindowTest, SelectionWithoutWidthOrHeightIsRefused)
{
    EnsureApplication();
    QTemporaryDir dir;
    const TPalette &pal = picfix::FixturePalette();
    ImportPaletteLend lend(pal.planes(), pal.count);
    const QString png = dir.filePath("t.png");
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(picfix::EncodePngItem(picfix::DrawObjectTile(2)));
    f.close();
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(3), idx, grp).ok);
    const QByteArray idx0 = ReadBytes(idx), grp0 = ReadBytes(grp);

    Messages m;
    PictureImportWindow form;
    ImportFileName = png;
    form.picdisplay();
    form.Edit2->setText(idx);
    form.Edit3->setText(grp);
    // One side is zero or negative while the other stays valid, so each case fails for a single
    // reason.
    const std::pair<const char *, const char *> sizes[] = {{"0", "5"}, {"5", "0"}, {"-3", "5"}, {"5", "-1"}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE(std::string(width) + " x " + height);
        form.findChild<QLineEdit *>("Edit6")->setText(width);
        form.findChild<QLineEdit *>("Edit5")->setText(height);
        form.findChild<QPushButton *>("Button6")->click();
        // Cleared after Button6, so the count below covers the import click alone.
        m.texts.clear();
        form.findChild<QPushButton *>("Button5")->click();
        ASSERT_EQ(m.texts.size(), 1);
        EXPECT_TRUE(m.texts[0].startsWith("导入失败！")) << m.texts[0].toStdString();
        EXPECT_EQ(ReadBytes(idx), idx0);
        EXPECT_EQ(ReadBytes(grp), grp0);
    }
}

TEST(PngExportDialogTest, EmptyFolderBoxWritesNothingAndThePickerStartsAtTheGameFolder)
{
    EnsureApplication();
    QTemporaryDir dir;
    Messages m;
    GamePath = dir.path() + '/';
    grppics = picfix::MakeTileArchive(2, 4);
    grpcount = int32_t(grppics.size());
    PngExportDialog form;
    // A box of nothing but spaces has to count as empty too.
    for (const char *text : {"", "   "}) {
        form.Edit1->setText(text);
        m.texts.clear();
        form.findChild<QPushButton *>("Button3")->click();
        EXPECT_FALSE(form.busy());
        EXPECT_EQ(m.texts, QStringList{ExportFolderMissingText()});
    }
    // An empty folder name with a separator added would be "/", which would put the index in the
    // root.
    EXPECT_FALSE(QFileInfo::exists("/index.ka"));

    m.folder = dir.filePath("chosen");
    form.findChild<QPushButton *>("Button1")->click();
    // asked is never cleared, so it still holds the earlier refusals; the picker's request is the
    // last one.
    ASSERT_EQ(m.asked.back().kind, DialogKind::Folder);
    EXPECT_EQ(m.asked.back().def, FolderPickerStart(GamePath));
    // The picker's answer had no trailing separator; the box gets one.
    EXPECT_EQ(form.Edit1->text(), dir.filePath("chosen") + '/');
    grppics.clear();
    grpcount = 0;
    GamePath.clear();
}

// An export folder under one whose name is not UTF-8 (a GBK name, read back
// with U+FFFD) is refused with a message saying so before any folder is made:
// the export would make its missing parents beside the real folder.
TEST(PngExportDialogTest, AFolderUnderOneNamedInAnotherEncodingIsRefusedBeforeAnythingIsMade)
{
    EnsureApplication();
    QTemporaryDir dir;
    const RemovedByBytes removed{dir};
    // Kept as bytes and passed straight to mkdir, because a QString made from this name would not
    // encode back to the same bytes.
    const QByteArray raw = QFile::encodeName(dir.path()) + '/' + GbkFolderName;
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    Messages m;
    grppics = picfix::MakeTileArchive(2, 4);
    grpcount = int32_t(grppics.size());
    PngExportDialog form;
    form.Edit1->setText(QFile::decodeName(raw) + "/out/");
    form.findChild<QPushButton *>("Button3")->click();
    EXPECT_FALSE(form.busy());
    ASSERT_EQ(m.texts.size(), 1);
    EXPECT_TRUE(m.texts[0].contains(QStringLiteral("不是 UTF-8 编码"))) << m.texts[0].toStdString();
    // Nothing was made beside the real folder, and the next check shows nothing was made inside
    // it.
    EXPECT_EQ(RawEntries(QFile::encodeName(dir.path())), std::vector<QByteArray>{GbkFolderName});
    EXPECT_TRUE(RawEntries(raw).empty());
    grppics.clear();
    grpcount = 0;
}

TEST(PngExportDialogTest, FilesOfTheFolderAreReplacedOnlyAfterOneQuestion)
{
    EnsureApplication();
    QTemporaryDir dir;
    Messages m;
    grppics = picfix::MakeTileArchive(12, 4);
    grpcount = int32_t(grppics.size());
    PngExportDialog form;
    const QString out = dir.filePath("out/");
    form.Edit1->setText(out);
    form.findChild<QPushButton *>("Button3")->click();
    ASSERT_TRUE(form.WaitForExport());
    ASSERT_EQ(m.texts, QStringList{"导出完成！"});
    // Built from the same list, folder and index name as the dialog's export, so it counts the
    // files that a second run would replace.
    const int existing = ExistingExportFiles(TPngExport(grppics, GrpPalettePlanes(), out, "index.ka"));
    EXPECT_EQ(existing, int(QDir(out).entryList(QDir::Files).size()));
    // With a single file, one question in all could not be told from one question per file.
    ASSERT_GT(existing, 1);
    // A file of the user's own under one of the names.
    QFile mine(out + "0.png");
    // Opening with WriteOnly truncates the exported 0.png, leaving just the marker. The name was
    // already counted, so existing still holds.
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();

    m.texts.clear();
    m.ok = false;
    form.findChild<QPushButton *>("Button3")->click();
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(m.texts, QStringList{OverwriteQuestionText(existing)});
    EXPECT_EQ(ReadBytes(out + "0.png"), "mine");

    m.texts.clear();
    m.ok = true;
    form.findChild<QPushButton *>("Button3")->click();
    ASSERT_TRUE(form.WaitForExport());
    // The exact list proves the order and the number: one question for all the files, then one
    // completion message.
    EXPECT_EQ(m.texts, (QStringList{OverwriteQuestionText(existing), "导出完成！"}));
    EXPECT_NE(ReadBytes(out + "0.png"), "mine");
    grppics.clear();
    grpcount = 0;
}
