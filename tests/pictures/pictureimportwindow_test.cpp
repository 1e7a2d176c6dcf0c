// Headless tests of the picture import window and the PNG export dialog: a
// fixture picture shown and imported into an archive, and an export of the
// viewer's list run on the dialog's worker to its completion message.
#include "pictures/ui/pictureimportwindow.h"
#include "pictures/ui/pngexportdialog.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/archive.h"
#include "pictures/grpgrid.h"
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

void EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_pictures";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

struct Messages {
    QStringList texts;
    Messages()
    {
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            texts << r.text;
            return true;
        };
    }
    ~Messages() { DialogAnswerHook = nullptr; }
};

} // namespace

TEST(TakeinWindow, ShowsAndImportsAFixturePicture)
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
    f.close();
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(3), idx, grp).ok);

    Messages m;
    PictureImportWindow form;
    ImportFileName = png;
    form.picdisplay();
    EXPECT_EQ(form.findChild<QLineEdit *>("Edit4")->text(), "FFFFFF");
    EXPECT_EQ(form.findChild<QLineEdit *>("Edit6")->text(), QString::number(tile.image.width()));
    EXPECT_EQ(form.importBitmap().size(), tile.image.size());

    // No archive chosen yet.
    form.findChild<QPushButton *>("Button5")->click();
    EXPECT_EQ(m.texts.value(0), "GRP或IDX文件不存在！");

    form.Edit2->setText(idx);
    form.Edit3->setText(grp);
    form.findChild<QPushButton *>("Button5")->click();
    EXPECT_EQ(m.texts.value(1), "导入成功！");
    const TGrpArchive a = ReadGrpArchive(idx, grp);
    ASSERT_EQ(a.items.size(), 4u);
    EXPECT_EQ(a.items[3].data, EncodeImportItem(form.importBitmap(), form.selection(), true, 0xFFFFFF));
}

TEST(OutputPngDialog, ExportsTheViewersListOnItsWorker)
{
    EnsureApplication();
    QTemporaryDir dir;
    Messages m;
    grppics = picfix::MakeTileArchive(12, 4);
    grpcount = int32_t(grppics.size());
    PngExportDialog form;
    form.Edit1->setText(dir.filePath("out")); // no trailing separator, folder missing
    form.findChild<QPushButton *>("Button3")->click();
    ASSERT_TRUE(form.WaitForExport());
    EXPECT_FALSE(form.running());
    EXPECT_EQ(m.texts, QStringList{"导出完成！"});
    EXPECT_EQ(QFileInfo(dir.filePath("out/index.ka")).size(), 48);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out/11.png")));
    grppics.clear();
    grpcount = 0;
}
