// The archive viewer window, headless: opening archives named by the edits and
// by the common-archive list, parts, the hover frame, dragging and the popup,
// the state after a failed open, narrow windows, the settings written to the
// configuration file, the palette, saving and closing.
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/pixeleditor.h"

#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "pictures/picimport.h"
#include "pictures/rle8.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "test_app.h"
#include "test_files.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ArchiveViewerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        ResetGrpListState();
        GamePath = dir.path() + QLatin1Char('/');
        BaseDir = GamePath;
        WriteAll(ConfigFilePath(), "[run]\r\ngamepath=.\r\n");
        DialogAnswerHook = [this](const DialogRequest &request, QString &answer) {
            messages << request.text;
            requests.push_back(request);
            return answers ? answers(request, answer) : false;
        };
        dragged.clear();
        GrpDragHook = [this](int n) { dragged.push_back(n); };
        // A common archive of 23 tiles in a sub-folder, named the way the configuration names it.
        WriteArchive(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"),
                     picfix::MakeTileArchive(23, 5));
        GrpFileCount = 1;
        GrpFileIdx = {QStringLiteral("pics\\Tiles.idx")};
        GrpFileGrp = {QStringLiteral("pics\\Tiles.grp")};
        GrpFileTitle = {QStringLiteral("地面")};
        TGRPlistSection parts;
        parts.tag = {QStringLiteral("草地"), QStringLiteral("建筑"), QStringLiteral("远方")};
        parts.beginnum = {0, 12, 40};
        parts.endnum = {10, -2, 60};
        parts.num = 3;
        GrpFileSections = {parts};
        FightFileCount = 124;
        FightTitle = QStringLiteral("战斗");
        FightIdxPattern = QStringLiteral("fight\\fight***.idx");
        FightGrpPattern = QStringLiteral("fight\\fight***.grp");
    }
    void TearDown() override
    {
        form.reset();
        DialogAnswerHook = nullptr;
        GrpDragHook = nullptr;
        GrpOpenFileHook = nullptr;
        PixelEditorShowHook = nullptr;
        SetArchivePictureSender(nullptr);
        ResetGlobals();
        ResetGrpListState();
    }

    void WriteArchive(const QString &idx, const QString &grp, const std::vector<Tgrppic> &items)
    {
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(idx)).path());
        ASSERT_TRUE(WriteGrpArchive(items, dir.filePath(idx), dir.filePath(grp)).ok);
    }

    ArchiveViewer &Viewer(int width = 1000, int height = 450)
    {
        form = std::make_unique<ArchiveViewer>();
        form->Image1->resize(width, height);
        form->gridResized(width, height);
        return *form;
    }

    void OpenFiles(const QString &idx, const QString &grp)
    {
        form->SetArchiveFiles(dir.filePath(idx), dir.filePath(grp));
        form->Button4->click();
    }

  public:
    // Answers every question the same way: Yes/OK, No ("no"), or Cancel.
    void AnswerAll(const char *how)
    {
        const QString h = QString::fromLatin1(how);
        answers = [h](const DialogRequest &r, QString &answer) {
            if (r.kind != DialogKind::YesNoCancel && r.kind != DialogKind::OkCancel && r.kind != DialogKind::YesNo)
                return false;
            if (h == QLatin1String("no")) {
                answer = h;
                return r.kind == DialogKind::OkCancel; // "no" to the pair, OK to overwriting
            }
            return h == QLatin1String("yes");
        };
    }

    // The picture commands as the popup gives them: the mouse on picture n, a right
    // click, then the item.
    void Command(int n, QAction *item)
    {
        form->gridMouseMove((n % 10) * 100 + 50, (n / 10) * 100 + 50);
        form->gridMouseUp(Qt::RightButton, QPoint(10, 10));
        form->PopupMenu1->hide();
        ASSERT_TRUE(item->isEnabled()) << item->objectName().toStdString();
        item->trigger();
    }

    std::vector<QByteArray> Saved(const QString &idx, const QString &grp)
    {
        std::vector<QByteArray> out;
        for (const Tgrppic &p : ReadGrpArchive(dir.filePath(idx), dir.filePath(grp)).items)
            out.push_back(p.data);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<ArchiveViewer> form;
    QStringList messages;
    std::vector<DialogRequest> requests;
    std::function<bool(const DialogRequest &, QString &)> answers;
    std::vector<int> dragged;
};

TEST_F(ArchiveViewerTest, ControlsAndCommonArchiveList)
{
    ArchiveViewer &v = Viewer();
    EXPECT_EQ(v.windowTitle(), QStringLiteral("grp查看"));
    for (const char *name :
         {"Panel1",    "Panel2",  "Edit1",   "Edit2",     "Edit3",     "Button1",     "Button2",
          "Button3",   "Button4", "Button5", "ComboBox1", "ComboBox2", "RadioGroup1", "GroupBox1",
          "GroupBox2", "Button6", "Button7", "Image1",    "Image2",    "Image3",      "ScrollBar2"})
        EXPECT_NE(v.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(v.Button4->text(), QStringLiteral("显示贴图"));
    EXPECT_EQ(v.ScrollBar2->pageStep(), 5);
    // The common archives, then the numbered fight archives; nothing chosen.
    ASSERT_EQ(v.ComboBox1->count(), 1 + 124);
    EXPECT_EQ(v.ComboBox1->itemText(0), QStringLiteral("地面"));
    EXPECT_EQ(v.ComboBox1->itemText(8), QStringLiteral("战斗7"));
    EXPECT_EQ(v.ComboBox1->currentIndex(), -1);
    // The picture commands of the popup are off until the popup opens on a picture.
    const QList<QAction *> items = v.PopupMenu1->actions();
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items[0]->objectName(), QStringLiteral("N1"));
    EXPECT_EQ(items[0]->text(), QStringLiteral("编辑贴图"));
    EXPECT_EQ(items[9]->objectName(), QStringLiteral("PNG1"));
    for (QAction *a : items)
        EXPECT_EQ(a->isEnabled(), a == v.N5 || a == v.PNG1) << a->objectName().toStdString();

    // A fight archive's number has three digits in both names.
    v.chooseCommonArchive(1 + 7);
    EXPECT_TRUE(v.Edit1->text().endsWith(QStringLiteral("fight/fight007.idx")))
        << v.Edit1->text().toStdString();
    EXPECT_TRUE(v.Edit2->text().endsWith(QStringLiteral("fight/fight007.grp")));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("idx或grp文件不存在！"));
    v.chooseCommonArchive(1 + 123);
    EXPECT_TRUE(v.Edit1->text().endsWith(QStringLiteral("fight123.idx")));
}

TEST_F(ArchiveViewerTest, CommonArchiveOpensWithItsParts)
{
    ArchiveViewer &v = Viewer();
    v.ComboBox1->setCurrentIndex(0);
    v.chooseCommonArchive(0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(v.Edit1->text(), GameFile(QStringLiteral("pics\\Tiles.idx")));
    EXPECT_EQ(grpcount, 23);
    EXPECT_EQ(v.gridState().commonIndex(), 0);
    ASSERT_EQ(v.ComboBox2->count(), 4);
    EXPECT_EQ(v.ComboBox2->itemText(0), QStringLiteral("全部"));
    EXPECT_EQ(v.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(v.ScrollBar2->maximum(), 2); // 23 pictures: rows 0-9, 10-19, 20-22

    // A part from 12 to "end".
    v.choosePart(2);
    EXPECT_EQ(v.gridState().first(), 12);
    EXPECT_EQ(v.gridState().last(), 22);
    EXPECT_EQ(v.gridState().top(), 12);
    EXPECT_EQ(v.ScrollBar2->maximum(), 1);
    EXPECT_EQ(v.gridState().HitTest(5, 5), 12);
    // A part that lies past the archive shows nothing and gives no number.
    v.choosePart(3);
    EXPECT_EQ(v.ScrollBar2->maximum(), 0);
    EXPECT_EQ(v.gridState().HitTest(5, 5), -1);
    v.gridMouseMove(5, 5);
    EXPECT_EQ(grphover, -1);
    // "全部" again: from picture 0, bar at the top.
    v.choosePart(1);
    v.ScrollBar2->setValue(0);
    v.choosePart(0);
    EXPECT_EQ(v.gridState().first(), 0);
    EXPECT_EQ(v.ScrollBar2->value(), 0);

    // The same data file opened by its name alone also offers the parts.
    v.ClearArchiveChoice();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    EXPECT_EQ(v.ComboBox2->count(), 4);
    // Another archive has only "全部".
    WriteArchive(QStringLiteral("other.idx"), QStringLiteral("other.grp"), picfix::MakeTileArchive(3));
    OpenFiles(QStringLiteral("other.idx"), QStringLiteral("other.grp"));
    EXPECT_EQ(v.ComboBox2->count(), 1);
    EXPECT_EQ(v.gridState().commonIndex(), -1);
}

TEST_F(ArchiveViewerTest, HoverFrameDragAndPopup)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    v.gridMouseMove(250, 150);
    EXPECT_EQ(grphover, 12);
    EXPECT_TRUE(v.Image1->frameShown);
    EXPECT_EQ(v.Image1->frameOrigin, QPoint(200, 100));
    v.gridMouseMove(350, 250); // below the last picture of the short last row
    EXPECT_EQ(grphover, -1);
    EXPECT_FALSE(v.Image1->frameShown);

    v.gridMouseDown(Qt::LeftButton, 250, 150);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0], 12);
    EXPECT_EQ(grpselected, 12);
    v.gridMouseDown(Qt::LeftButton, 350, 250); // no picture: no drag
    EXPECT_EQ(dragged.size(), 1u);

    // Scrolled down a row, the same place holds picture 22.
    v.ScrollBar2->setValue(1);
    EXPECT_EQ(v.gridState().top(), 10);
    v.gridMouseDown(Qt::LeftButton, 250, 150);
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_EQ(dragged[1], 22);

    // A right click on the empty area opens the popup with the picture commands off.
    v.gridMouseMove(350, 250);
    v.gridMouseUp(Qt::RightButton, QPoint(10, 10));
    EXPECT_TRUE(v.PopupMenu1->isVisible());
    EXPECT_EQ(grpselected, -1);
    EXPECT_TRUE(v.N5->isEnabled());
    EXPECT_FALSE(v.N1->isEnabled());
    v.PopupMenu1->hide();
}

TEST_F(ArchiveViewerTest, FailedOpenResetsTheView)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    v.choosePart(2);
    v.gridMouseMove(50, 50);
    ASSERT_EQ(grphover, 12);

    struct Case {
        QByteArray idx; // empty: the data file is missing
        const char *message;
    } cases[] = {{QByteArray(), "idx或grp文件不存在！"}, {QByteArray(6, '\0'), "idx文件错误！"}};
    for (const Case &c : cases) {
        OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
        v.gridMouseMove(250, 150);
        messages.clear();
        dragged.clear();
        if (c.idx.isEmpty()) {
            v.SetArchiveFiles(dir.filePath(QStringLiteral("pics/Tiles.idx")),
                              dir.filePath(QStringLiteral("none.grp")));
        } else {
            WriteAll(dir.filePath(QStringLiteral("bad.idx")), c.idx);
            v.SetArchiveFiles(dir.filePath(QStringLiteral("bad.idx")),
                              dir.filePath(QStringLiteral("pics/Tiles.grp")));
        }
        v.displaygrplist();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(c.message))) << messages[0].toStdString();
        EXPECT_EQ(grpcount, 0);
        EXPECT_TRUE(grppics.empty());
        EXPECT_EQ(grphover, -1);
        EXPECT_FALSE(v.gridState().loaded());
        EXPECT_EQ(v.ComboBox2->count(), 0);
        EXPECT_EQ(v.ScrollBar2->maximum(), 0);
        EXPECT_FALSE(v.Image1->frameShown);
        EXPECT_EQ(v.Image1->grid.pixel(250, 150), qRgb(255, 255, 255));
        // No old number is hovered, dragged or offered.
        v.gridMouseMove(250, 150);
        EXPECT_EQ(grphover, -1);
        v.gridMouseDown(Qt::LeftButton, 250, 150);
        EXPECT_TRUE(dragged.empty());
        v.gridMouseUp(Qt::RightButton, QPoint(10, 10));
        EXPECT_FALSE(v.PopupMenu1->isVisible());
        v.choosePart(1);
        EXPECT_EQ(v.gridState().HitTest(250, 150), -1);
        // Nothing is saved over the files that failed to open.
        const QByteArray before = FileBytes(dir.filePath(QStringLiteral("pics/Tiles.grp")));
        EXPECT_FALSE(v.saveArchive());
        EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("pics/Tiles.grp"))), before);
    }
}

// A data file cut short (a picture past its end shows blank) or grown is said
// once the archive is shown, before any edit, naming the pictures that read zeros.
TEST_F(ArchiveViewerTest, ADataFileCutShortOrGrownIsSaidWhenShown)
{
    Viewer();
    const QString grp = dir.filePath(QStringLiteral("pics/Tiles.grp"));
    const QByteArray whole = FileBytes(grp);
    const QString name = QDir::toNativeSeparators(grp);
    struct Case {
        QByteArray bytes;
        QString said;
    } cases[] = {
        {whole.left(whole.size() - 5),
         name + QStringLiteral("：文件长 %1 字节，少于应有的 %2 字节，图片 22 缺少的 5 字节按 0 读取")
                    .arg(whole.size() - 5)
                    .arg(whole.size())},
        {whole + "xyz", name + QStringLiteral("：文件长 %1 字节，多于应有的 %2 字节，多出的 3 字节在最后一个图片之后，"
                                              "未读取，保存时不写回")
                                   .arg(whole.size() + 3)
                                   .arg(whole.size())},
        {whole, QString()},
    };
    for (const Case &c : cases) {
        WriteAll(grp, c.bytes);
        messages.clear();
        OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
        EXPECT_EQ(grpcount, 23);
        EXPECT_EQ(messages, c.said.isEmpty() ? QStringList() : QStringList{GrpReadProblemsText() + '\n' + c.said});
    }
}

TEST_F(ArchiveViewerTest, EmptyArchiveAndNarrowWindow)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    // An archive of no pictures after a full one shows an empty grid, not the old pictures.
    WriteAll(dir.filePath(QStringLiteral("empty.idx")), QByteArray());
    WriteAll(dir.filePath(QStringLiteral("empty.grp")), QByteArray());
    OpenFiles(QStringLiteral("empty.idx"), QStringLiteral("empty.grp"));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(grpcount, 0);
    const QRgb back = v.Image1->grid.pixel(0, 0);
    for (int y = 0; y < 450; y += 7)
        for (int x = 0; x < 1000; x += 7)
            ASSERT_EQ(v.Image1->grid.pixel(x, y), back) << x << "," << y;
    v.gridMouseMove(5, 5);
    EXPECT_EQ(grphover, -1);

    // A window narrower than ten columns: no cell can be hit and nothing divides by zero.
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    for (int width : {0, 1, 9}) {
        v.gridResized(width, 300);
        v.display();
        v.gridMouseMove(width / 2, 5);
        EXPECT_EQ(grphover, -1) << width;
        v.gridMouseDown(Qt::LeftButton, width / 2, 5);
    }
    EXPECT_TRUE(dragged.empty());
    v.gridResized(10, 300);
    v.gridMouseMove(0, 5);
    EXPECT_EQ(grphover, 0);
}

TEST_F(ArchiveViewerTest, ListChangesKeepThePartInsideTheArchive)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    v.choosePart(1); // 0 .. 9
    v.gridMouseMove(750, 50);
    EXPECT_EQ(grphover, 7);
    // Delete down to five pictures, as the picture commands would.
    grppics.resize(5);
    grpcount = 5;
    v.ReselectPart();
    EXPECT_EQ(v.gridState().last(), 4);
    EXPECT_EQ(grphover, -1);
    v.gridMouseMove(750, 50);
    EXPECT_EQ(grphover, -1);
    // Append past the part's end: the part still ends at 9.
    grppics.resize(30, MakeGrppic(QByteArray(8, '\0')));
    grpcount = 30;
    v.ReselectPart();
    EXPECT_EQ(v.gridState().last(), 9);
    EXPECT_EQ(v.ScrollBar2->maximum(), 0);
    v.gridMouseMove(50, 150);
    EXPECT_EQ(grphover, -1);
}

TEST_F(ArchiveViewerTest, SettingsAreWrittenUnderTheirKeys)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    v.SetBackColor(0x123456);
    v.SetTextColor(0x00FF00);
    v.RadioGroup1Buttons->button(2)->click();
    EXPECT_EQ(GrpListBackColor, 0x123456u);
    EXPECT_EQ(GrpListTextColor, 0x00FF00u);
    EXPECT_EQ(GrpPngEditMode, 2);
    EXPECT_EQ(v.Image2->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(v.Image1->grid.pixel(999, 449), qRgb(0x56, 0x34, 0x12)); // redrawn at once

    const QByteArray ini = FileBytes(ConfigFilePath());
    EXPECT_TRUE(ini.contains("GRPListBackGround=1193046")) << ini.constData();
    EXPECT_TRUE(ini.contains("GRPlistTextCol=65280")) << ini.constData();
    EXPECT_TRUE(ini.contains("GRPselect=2")) << ini.constData();
    // Read back under any spelling of section and key.
    const TIniFile reread(ConfigFilePath());
    EXPECT_EQ(reread.ReadInteger(QStringLiteral("FILE"), QStringLiteral("grplistbackground"), 0), 0x123456);
    EXPECT_EQ(reread.ReadInteger(QStringLiteral("file"), QStringLiteral("GRPListTextCol"), 0), 0x00FF00);
    EXPECT_EQ(reread.ReadInteger(QStringLiteral("File"), QStringLiteral("grpselect"), 0), 2);

    // A key already in the file under another spelling is changed where it stands,
    // so that no older duplicate shadows the new value.
    WriteAll(ConfigFilePath(), "[File]\r\ngrplisttextcol=255\r\nGRPSELECT=0\r\n");
    v.SetTextColor(0xABCDEF);
    v.SetPngEditMode(1);
    EXPECT_TRUE(v.RadioGroup1Buttons->button(1)->isChecked());
    const TIniFile changed(ConfigFilePath());
    EXPECT_EQ(changed.ReadInteger(QStringLiteral("file"), QStringLiteral("GRPListTextCol"), 0), 0xABCDEF);
    EXPECT_EQ(changed.ReadInteger(QStringLiteral("file"), QStringLiteral("GRPselect"), -1), 1);
    EXPECT_EQ(changed.ReadSection(QStringLiteral("file")).size(), 2);

    // A new window shows the stored mode and colours.
    form.reset();
    ArchiveViewer &again = Viewer();
    EXPECT_TRUE(again.RadioGroup1Buttons->button(1)->isChecked());
    EXPECT_EQ(again.Image3->palette().color(QPalette::Window), QColor(0xEF, 0xCD, 0xAB));
}

TEST_F(ArchiveViewerTest, PaletteAtCreationAndFromFile)
{
    PaletteFile = QStringLiteral("Data\\MMAP.col");
    WriteAll(dir.filePath(QStringLiteral("data/mmap.col")), picfix::FixtureColBytes());
    ArchiveViewer &v = Viewer();
    EXPECT_EQ(v.Edit3->text(), GameFile(PaletteFile));
    EXPECT_EQ(grppalcount, 256);
    const TPalette &fix = picfix::FixturePalette();
    EXPECT_EQ(grppalR[37], fix.r[37]);
    EXPECT_EQ(grppalB[200], fix.b[200]);

    // One opaque pixel of index 5 at the left of a 60-wide picture, drawn in the palette.
    QByteArray pic(8, '\0');
    pic[0] = 60;
    pic[2] = 20;
    for (int r = 0; r < 20; ++r)
        pic.append(QByteArray::fromHex("03280105"));
    WriteArchive(QStringLiteral("one.idx"), QStringLiteral("one.grp"), {MakeGrppic(pic)});
    OpenFiles(QStringLiteral("one.idx"), QStringLiteral("one.grp"));
    EXPECT_EQ(v.Image1->grid.pixel(40, 20), qRgb(fix.r[5], fix.g[5], fix.b[5]));

    // Another palette shows at the next drawing of the grid.
    TPalette red;
    red.r[5] = 252;
    WriteAll(dir.filePath(QStringLiteral("red.col")), ColBytes(red));
    v.LoadPaletteFile(dir.filePath(QStringLiteral("red.col")));
    EXPECT_EQ(v.Edit3->text(), dir.filePath(QStringLiteral("red.col")));
    v.display();
    EXPECT_EQ(v.Image1->grid.pixel(40, 20), qRgb(252, 0, 0));

    // A FIFO chosen as the palette is named at once and changes no colour.
    const QString fifo = dir.filePath(QStringLiteral("fifo.col"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    messages.clear();
    v.LoadPaletteFile(fifo);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(fifo) && messages[0].contains(QStringLiteral("命名管道")))
        << messages[0].toStdString();
    v.display();
    EXPECT_EQ(v.Image1->grid.pixel(40, 20), qRgb(252, 0, 0));
}

TEST_F(ArchiveViewerTest, SaveWritesTheOpenListAndCloseEmptiesIt)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    WriteArchive(QStringLiteral("copy.idx"), QStringLiteral("copy.grp"), {});
    v.SetArchiveFiles(dir.filePath(QStringLiteral("copy.idx")), dir.filePath(QStringLiteral("copy.grp")));
    // Saved under the new names only when the user says so, and agrees to overwrite them.
    AnswerAll("no");
    v.N5->trigger();
    EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("copy.idx"))),
              FileBytes(dir.filePath(QStringLiteral("pics/Tiles.idx"))));
    EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("copy.grp"))),
              FileBytes(dir.filePath(QStringLiteral("pics/Tiles.grp"))));

    grpclip = QByteArray("abc");
    grpclipsize = 3;
    form.reset();
    EXPECT_EQ(grpcount, 0);
    EXPECT_TRUE(grppics.empty());
    EXPECT_EQ(grpclipsize, -1);
    EXPECT_TRUE(grpclip.isEmpty());
    // A picture handed over while the viewer was closed is dropped when it opens.
    grpclip = QByteArray("abc");
    grpclipsize = 3;
    Viewer();
    EXPECT_EQ(grpclipsize, -1);
}

TEST_F(ArchiveViewerTest, SaveAfterAnImportKeepsTheImportedPicture)
{
    ArchiveViewer &v = Viewer();
    WriteArchive(QStringLiteral("a.idx"), QStringLiteral("a.grp"), picfix::MakeTileArchive(2));
    OpenFiles(QStringLiteral("a.idx"), QStringLiteral("a.grp"));
    const QString idx = dir.filePath(QStringLiteral("a.idx")), grp = dir.filePath(QStringLiteral("a.grp"));
    auto import = [&](int n) {
        ASSERT_TRUE(AppendToArchive(idx, grp, {picfix::EncodeRle8Item(picfix::DrawGroundTile(n))}).ok);
    };
    // The picture import appends to the same files while the viewer shows them.
    import(7);
    // No edits here: the viewer reads the files again and writes nothing over them.
    EXPECT_FALSE(v.saveArchive());
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 3u);
    EXPECT_EQ(grpcount, 3);
    EXPECT_FALSE(v.modified());

    // Edits of its own: the viewer asks before it overwrites. No keeps the import and the edits.
    import(8);
    grpselected = 0;
    v.deletePicture();
    ASSERT_TRUE(v.modified());
    EXPECT_FALSE(v.saveArchive());
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 4u);
    EXPECT_EQ(grpcount, 2);
    EXPECT_TRUE(v.modified());
    EXPECT_EQ(requests.back().kind, DialogKind::YesNo);
    EXPECT_EQ(requests.back().text, OverwriteQuestion({idx, grp}));
    // Reading the pair again, the edits let go, takes the import in.
    AnswerAll("no");
    v.displaygrplist();
    EXPECT_EQ(grpcount, 4);
    EXPECT_FALSE(v.modified());
    // Once read, the viewer's own saves go through without a question.
    v.appendPicture();
    const size_t asked = requests.size();
    EXPECT_TRUE(v.saveArchive());
    EXPECT_EQ(requests.size(), asked);
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 5u);
    // Overwriting what was imported happens only when the user says so.
    import(9);
    v.appendPicture();
    AnswerAll("yes");
    EXPECT_TRUE(v.saveArchive());
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 6u);
}

TEST_F(ArchiveViewerTest, SaveGoesToThePairReadNotToNamesChosenSince)
{
    ArchiveViewer &v = Viewer();
    WriteArchive(QStringLiteral("a.idx"), QStringLiteral("a.grp"), picfix::MakeTileArchive(3));
    WriteArchive(QStringLiteral("other.idx"), QStringLiteral("other.grp"), picfix::MakeTileArchive(1));
    const QByteArray otherIdx = FileBytes(dir.filePath(QStringLiteral("other.idx")));
    const QByteArray otherGrp = FileBytes(dir.filePath(QStringLiteral("other.grp")));
    OpenFiles(QStringLiteral("a.idx"), QStringLiteral("a.grp"));
    grpselected = 0;
    v.deletePicture();
    // "打开idx" changes only Edit1.
    GrpOpenFileHook = [&](const QString &) { return dir.filePath(QStringLiteral("other.idx")); };
    v.Button1->click();
    ASSERT_EQ(v.Edit1->text(), dir.filePath(QStringLiteral("other.idx")));

    EXPECT_FALSE(v.saveArchive()); // Cancel
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 3u);
    AnswerAll("yes"); // the pair read
    EXPECT_TRUE(v.saveArchive());
    EXPECT_EQ(Saved("a.idx", "a.grp").size(), 2u);
    EXPECT_EQ(v.Edit1->text(), dir.filePath(QStringLiteral("a.idx")));
    EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("other.idx"))), otherIdx);
    EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("other.grp"))), otherGrp);
    EXPECT_FALSE(v.modified());

    // Re-opening with unsaved edits asks first; Cancel keeps the list and its names.
    answers = nullptr;
    v.appendPicture();
    v.SetArchiveFiles(dir.filePath(QStringLiteral("other.idx")), dir.filePath(QStringLiteral("other.grp")));
    v.displaygrplist();
    EXPECT_EQ(grpcount, 3);
    EXPECT_EQ(v.Edit2->text(), dir.filePath(QStringLiteral("a.grp")));
    // So does closing; "no" lets the edits go.
    EXPECT_FALSE(v.close());
    AnswerAll("no");
    EXPECT_TRUE(v.close());
}

TEST_F(ArchiveViewerTest, CommandsOnThreePicturesAndTheBytesSaved)
{
    const std::vector<Tgrppic> three = picfix::MakeTileArchive(3);
    const QByteArray P0 = three[0].data, P1 = three[1].data, P2 = three[2].data, E, Z(8, '\0');
    struct Row {
        const char *name;
        std::function<void(ArchiveViewerTest &, ArchiveViewer &)> run;
        std::vector<QByteArray> saved;
        int messages;
    };
    const Row rows[] = {
        {"insert before 0",
         [](ArchiveViewerTest &t, ArchiveViewer &v) { t.Command(0, v.N7); },
         {E, P0, P1, P2},
         0},
        {"delete the last", [](ArchiveViewerTest &t, ArchiveViewer &v) { t.Command(2, v.N2); }, {P0, P1}, 0},
        {"delete 0 moves 1 and 2 down",
         [](ArchiveViewerTest &t, ArchiveViewer &v) { t.Command(0, v.N2); },
         {P1, P2},
         0},
        {"delete refused with one left",
         [](ArchiveViewerTest &t, ArchiveViewer &v) {
             for (int i = 0; i < 3; ++i)
                 t.Command(0, v.N2);
         },
         {P2},
         1},
        {"append: 8 zero bytes",
         [](ArchiveViewerTest &t, ArchiveViewer &v) { t.Command(1, v.N6); },
         {P0, P1, P2, Z},
         0},
        {"copy and paste",
         [](ArchiveViewerTest &t, ArchiveViewer &v) {
             t.Command(1, v.N3);
             t.Command(0, v.N4);
         },
         {P1, P1, P2},
         0},
        {"an empty item copied empties the picture it is pasted on",
         [](ArchiveViewerTest &t, ArchiveViewer &v) {
             t.Command(0, v.N7);
             t.Command(0, v.N3);
             t.Command(3, v.N4);
         },
         {E, P0, P1, E},
         0},
    };
    ArchiveViewer &v = Viewer();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WriteArchive(QStringLiteral("t.idx"), QStringLiteral("t.grp"), three);
        OpenFiles(QStringLiteral("t.idx"), QStringLiteral("t.grp"));
        grpclipsize = -1;
        messages.clear();
        row.run(*this, v);
        EXPECT_EQ(messages.size(), row.messages);
        if (row.messages) {
            EXPECT_EQ(messages.value(0), GrpLastPictureText());
        }
        EXPECT_EQ(grphover, -1);
        EXPECT_EQ(grpcount, int(row.saved.size()));
        EXPECT_EQ(v.ScrollBar2->maximum(), (int(row.saved.size()) - 1) / 10);
        ASSERT_TRUE(v.saveArchive());
        EXPECT_EQ(Saved("t.idx", "t.grp"), row.saved);
        EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("t.idx"))).size(), qsizetype(4 * row.saved.size()));
    }
    // Paste is offered only with something on the clipboard.
    grpclipsize = -1;
    v.gridMouseMove(50, 50);
    v.gridMouseUp(Qt::RightButton, QPoint(10, 10));
    v.PopupMenu1->hide();
    EXPECT_TRUE(v.N1->isEnabled());
    EXPECT_FALSE(v.N4->isEnabled());
    EXPECT_TRUE(v.N6->isEnabled());
}

TEST_F(ArchiveViewerTest, CopyGoesToTheClipboardAndTheSender)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    std::vector<QByteArray> sent;
    SetArchivePictureSender([&](QByteArrayView bytes) {
        sent.emplace_back(bytes.data(), bytes.size());
        return 1;
    });
    Command(4, v.N3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], grppics[4].data);
    EXPECT_EQ(grpclipsize, grppics[4].size);
    EXPECT_FALSE(v.modified());
}

TEST_F(ArchiveViewerTest, EditHandsThePictureOverAndGivesThePaletteBack)
{
    const TPalette &fix = picfix::FixturePalette();
    WriteAll(dir.filePath(QStringLiteral("fix.col")), picfix::FixtureColBytes());
    std::vector<Tgrppic> items = picfix::MakeTileArchive(3);
    const picfix::Picture tile = picfix::DrawGroundTile(4);
    items[2] = MakeGrppic(picfix::EncodePngItem(tile));
    WriteArchive(QStringLiteral("e.idx"), QStringLiteral("e.grp"), items);
    ArchiveViewer &v = Viewer();
    v.LoadPaletteFile(dir.filePath(QStringLiteral("fix.col")));
    OpenFiles(QStringLiteral("e.idx"), QStringLiteral("e.grp"));
    // The import window's own palette: 16 entries of its own.
    TPalette own;
    own.r.fill(7);
    own.count = 16;
    const ImportPaletteLend importPalette(own.planes(), own.count);
    auto importPaletteIsOwn = [&] {
        EXPECT_EQ(ImportPaletteCount, 16);
        EXPECT_EQ(ImportPaletteR, own.r);
        EXPECT_EQ(ImportPaletteG, own.g);
    };

    TEditPicture original;
    ASSERT_TRUE(RleItemForEdit(grppics[1], fix.planes(), original));
    int shown = 0;
    bool save = false;
    PixelEditorShowHook = [&](PixelEditor &e) {
        ++shown;
        EXPECT_EQ(e.windowTitle(), QStringLiteral("贴图编辑 - 1"));
        EXPECT_EQ(e.EditBitmap, original.bitmap);
        EXPECT_EQ(e.Edit1->text(), QString::number(original.bitmap.width()));
        EXPECT_EQ(e.Edit3->text(), QString::number(original.xoffset));
        EXPECT_EQ(ImportPaletteCount, 256);
        EXPECT_EQ(ImportPaletteR, grppalR);
        e.setEditColor(PaletteColour(fix.planes(), 200));
        e.pictureMouseDown(Qt::RightButton, 0, 0);
        if (save)
            e.saveAndClose();
    };
    const QByteArray before = grppics[1].data;
    Command(1, v.N1); // closed without saving
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(grppics[1].data, before);
    EXPECT_FALSE(v.modified());
    importPaletteIsOwn();

    save = true;
    Command(1, v.N1);
    EXPECT_EQ(shown, 2);
    importPaletteIsOwn();
    EXPECT_TRUE(v.modified());
    EXPECT_EQ(grphover, -1);
    TEditPicture edited;
    ASSERT_TRUE(RleItemForEdit(grppics[1], fix.planes(), edited));
    EXPECT_EQ(edited.xoffset, original.xoffset);
    EXPECT_EQ(edited.yoffset, original.yoffset);
    EXPECT_EQ(edited.bitmap.pixel(0, 0), Rgb32FromTColor(PaletteColour(fix.planes(), 200)));
    EXPECT_EQ(edited.bitmap.pixel(5, 8), original.bitmap.pixel(5, 8));

    // A PNG item: "总是替换PNG" never opens the editor; the chosen file must be a PNG.
    save = false;
    const QString png = dir.filePath(QStringLiteral("r.png")), text = dir.filePath(QStringLiteral("r.txt"));
    const picfix::Picture other = picfix::DrawObjectTile(3);
    WriteAll(png, picfix::EncodePngItem(other));
    WriteAll(text, "no picture");
    QString chosen = text;
    GrpOpenFileHook = [&](const QString &filter) {
        EXPECT_TRUE(filter.startsWith(QStringLiteral("PNG files"))) << filter.toStdString();
        return chosen;
    };
    v.SetPngEditMode(1);
    messages.clear();
    Command(2, v.N1);
    EXPECT_EQ(messages, QStringList{GrpNotPngText()});
    EXPECT_EQ(grppics[2].data, items[2].data);
    chosen = png;
    Command(2, v.N1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(grppics[2].data, FileBytes(png));
    // "总是询问", answered Cancel: nothing at all.
    v.SetPngEditMode(0);
    Command(2, v.N1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(requests.back().caption, QStringLiteral("提示"));
    // "总是存为RLE8": the PNG's pixels over the transparent colour, offsets 0.
    v.SetPngEditMode(2);
    PixelEditorShowHook = [&](PixelEditor &e) {
        ++shown;
        EXPECT_EQ(e.EditBitmap, other.image.convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(e.Edit3->text(), "0");
        e.saveAndClose();
    };
    Command(2, v.N1);
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(IsPngItem(grppics[2]));
    importPaletteIsOwn();
}

TEST_F(ArchiveViewerTest, ReplaceAndConvertChangeTheItemOnlyOnSuccess)
{
    WriteAll(dir.filePath(QStringLiteral("fix.col")), picfix::FixtureColBytes());
    ArchiveViewer &v = Viewer();
    v.LoadPaletteFile(dir.filePath(QStringLiteral("fix.col")));
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    const picfix::Picture tile = picfix::DrawObjectTile(5);
    const QByteArray png = picfix::EncodePngItem(tile);
    QByteArray broken = png;
    broken.truncate(60);
    WriteAll(dir.filePath(QStringLiteral("ok.png")), png);
    WriteAll(dir.filePath(QStringLiteral("broken.png")), broken);
    WriteAll(dir.filePath(QStringLiteral("text.png")), "hello");
    const QString fifo = dir.filePath(QStringLiteral("fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    const QByteArray before = grppics[3].data;
    grpselected = 3;
    for (const char *bad : {"broken.png", "text.png", "missing.png", "fifo.png"}) {
        messages.clear();
        EXPECT_FALSE(v.ConvertPictureFromPngFile(dir.filePath(QString::fromLatin1(bad)))) << bad;
        EXPECT_EQ(messages.size(), 1) << bad;
        EXPECT_EQ(grppics[3].data, before) << bad;
    }
    EXPECT_TRUE(messages.value(0).contains(fifo) && messages.value(0).contains(QStringLiteral("命名管道")))
        << messages.value(0).toStdString();
    EXPECT_FALSE(v.ReplacePictureByPngFile(dir.filePath(QStringLiteral("text.png"))));
    EXPECT_EQ(grppics[3].data, before);
    EXPECT_FALSE(v.modified());
    // A PNG the grid cannot draw, from a file or from the clipboard, stays out
    // with the picture import's message: nothing goes in, nothing is marked.
    const QString large = dir.filePath(QStringLiteral("large.png"));
    WriteAll(large, picfix::ZeroPng(6000, 6000));
    messages.clear();
    EXPECT_FALSE(v.ReplacePictureByPngFile(large));
    grpclip = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(50, '\0');
    grpclipsize = int32_t(grpclip.size());
    Command(3, v.N4);
    const QStringList refusals{
        ImportUnreadableText(large, ImportTooLargeText({6000, 6000}, GrpMaxThumbnailSourcePixels)),
        ImportUnreadableText(GrpClipPictureName(), QString())};
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], refusals[0]);
    EXPECT_TRUE(messages[1].startsWith(refusals[1]) && messages[1] != refusals[1]) << messages[1].toStdString();
    EXPECT_EQ(grppics[3].data, before);
    EXPECT_FALSE(v.modified());
    ASSERT_TRUE(v.ConvertPictureFromPngFile(dir.filePath(QStringLiteral("ok.png"))));
    const TPalette &fix = picfix::FixturePalette();
    EXPECT_EQ(grppics[3].data, Rle8EncodeBytes(tile.image.width(), tile.image.height(), 0, 0, tile.image,
                                               {0, 0, tile.image.width(), tile.image.height()}, true,
                                               transcolor, fix.planes(), fix.count));
    EXPECT_TRUE(v.modified());
}

TEST_F(ArchiveViewerTest, BatchOffsetButtons)
{
    ArchiveViewer &v = Viewer();
    OpenFiles(QStringLiteral("pics/Tiles.idx"), QStringLiteral("pics/Tiles.grp"));
    const std::vector<Tgrppic> before = grppics;
    ASSERT_TRUE(v.GroupBox2->isEnabled());
    auto field = [](int n, int at) {
        const QByteArray &d = grppics[size_t(n)].data;
        return int16_t(uint16_t(uint8_t(d[at])) | uint16_t(uint8_t(d[at + 1])) << 8);
    };
    auto fieldBefore = [&](int n, int at) {
        const QByteArray &d = before[size_t(n)].data;
        return int16_t(uint16_t(uint8_t(d[at])) | uint16_t(uint8_t(d[at + 1])) << 8);
    };
    v.Edit4->setText("2");
    v.Edit5->setText("1");
    // "/" by 0 is refused with a message, and the other offset is not changed either.
    v.ComboBox3->setCurrentIndex(4);
    v.Edit6->setText("2");
    v.Edit7->setText("0");
    v.Button9->click();
    EXPECT_EQ(messages, QStringList{OffsetDivideByZeroText()});
    // A text that is no number: nothing, no message.
    v.Edit6->setText("zwei");
    v.Button8->click();
    EXPECT_EQ(messages.size(), 1);
    for (size_t n = 0; n < grppics.size(); ++n)
        EXPECT_EQ(grppics[n].data, before[n].data);
    EXPECT_FALSE(v.modified());
    // Both, x first: pictures 1 and 2.
    v.ComboBox3->setCurrentIndex(1);
    v.Edit6->setText("5");
    v.Edit7->setText("-3");
    v.Button9->click();
    for (int n : {1, 2}) {
        EXPECT_EQ(field(n, 4), int16_t(fieldBefore(n, 4) + 5));
        EXPECT_EQ(field(n, 6), int16_t(fieldBefore(n, 6) - 3));
    }
    EXPECT_EQ(grppics[0].data, before[0].data);
    EXPECT_EQ(grppics[3].data, before[3].data);
    EXPECT_TRUE(v.modified());
    v.Button10->click(); // y only
    EXPECT_EQ(field(1, 4), int16_t(fieldBefore(1, 4) + 5));
    EXPECT_EQ(field(1, 6), int16_t(fieldBefore(1, 6) - 6));
}

// The viewer holds the pair it read: another window's write is read again at
// once (after a question when the viewer has edits), its own saves are not
// taken for another's, a common archive follows the game folder, and ending the
// program asks before the edits go.
TEST_F(ArchiveViewerTest, HeldPairFollowsOtherWritersAndTheGameFolder)
{
    ArchiveViewer &v = Viewer();
    WriteArchive(QStringLiteral("a.idx"), QStringLiteral("a.grp"), picfix::MakeTileArchive(2));
    OpenFiles(QStringLiteral("a.idx"), QStringLiteral("a.grp"));
    const QString idx = dir.filePath(QStringLiteral("a.idx")), grp = dir.filePath(QStringLiteral("a.grp"));
    auto import = [&](int n) {
        ASSERT_TRUE(AppendToArchive(idx, grp, {picfix::EncodeRle8Item(picfix::DrawGroundTile(n))}).ok);
        DeliverFileAnnouncements();
        QCoreApplication::processEvents();
    };
    // No edits: read again without a question.
    import(7);
    EXPECT_EQ(grpcount, 3);
    EXPECT_TRUE(requests.empty());
    // Edits: asked; Cancel keeps them, OK reads the files again.
    grpselected = 0;
    v.deletePicture();
    import(8);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().kind, DialogKind::OkCancel);
    EXPECT_EQ(grpcount, 2);
    EXPECT_TRUE(v.HasUnsavedEdits());
    AnswerAll("yes");
    import(9);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(grpcount, 5);
    EXPECT_FALSE(v.HasUnsavedEdits());
    // The viewer's own save is no other writer's.
    v.appendPicture();
    ASSERT_TRUE(v.saveArchive());
    DeliverFileAnnouncements();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(grpcount, 6);

    // A common archive is read from the new game folder; with edits the change is asked about first.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QDir(other.path()).mkpath(QStringLiteral("pics"));
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(4), other.filePath(QStringLiteral("pics/Tiles.idx")),
                                other.filePath(QStringLiteral("pics/Tiles.grp")))
                    .ok);
    v.ComboBox1->setCurrentIndex(0);
    v.chooseCommonArchive(0);
    ASSERT_EQ(grpcount, 23);
    v.appendPicture();
    answers = nullptr;
    const QString oldGame = GamePath;
    auto changeFolder = [&] {
        GamePath = other.path() + QLatin1Char('/');
        return true;
    };
    EXPECT_FALSE(ChangeGameFolderWithEditors(changeFolder));
    EXPECT_EQ(GamePath, oldGame);
    EXPECT_EQ(grpcount, 24);
    EXPECT_FALSE(MayDiscardAllEdits(DiscardReason::Exit));
    AnswerAll("yes");
    EXPECT_TRUE(ChangeGameFolderWithEditors(changeFolder));
    EXPECT_EQ(grpcount, 4);
    EXPECT_EQ(v.Edit2->text(), GameFile(QStringLiteral("pics\\Tiles.grp")));
    EXPECT_TRUE(v.Edit2->text().startsWith(other.path()));
    EXPECT_FALSE(v.HasUnsavedEdits());
}

} // namespace
