// The IMZ editor: grid geometry, popup enabling, thumbnails decoded once, the
// re-reading of a folder's visible pictures, and the window headless on fixture
// containers in its three modes: opening, failures, mode switching, animation,
// hover, the drag payload and a received picture.
#include "pictures/ui/fightframedialog.h"
#include "pictures/ui/imzeditor.h"
#include "pictures/ui/imzpictureeditor.h"

#include "fixtures/imz_fixture.h"
#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "pictures/grpgrid.h"
#include "pictures/imzformat.h"
#include "pictures/imzzip.h"
#include "pictures/offsetbatch.h"
#include "pictures/picimport.h"
#include "platform/ini.h"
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
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ImzGridEngine, ScrollMaximumFitAndFrames)
{
    EXPECT_EQ(ImzScrollMaximum(25), 2);
    EXPECT_EQ(ImzScrollMaximum(30), 2);
    EXPECT_EQ(ImzScrollMaximum(31), 3);
    EXPECT_EQ(ImzScrollMaximum(0), 0);
    EXPECT_EQ(ImzScrollMaximum(-5), 0);

    EXPECT_EQ(ImzFitThumbnail(160, 90, 80, 90), QSize(80, 45));
    EXPECT_EQ(ImzFitThumbnail(40, 180, 80, 90), QSize(20, 90));
    EXPECT_EQ(ImzFitThumbnail(60, 60, 80, 90), QSize(60, 60));

    TimzPng three;
    three.frame = 3;
    std::vector<int> shown;
    for (uint32_t t = 0; t < 5; ++t)
        shown.push_back(ImzShownFrame(three, t));
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0, 1}));
    TimzPng one;
    one.frame = 1;
    EXPECT_EQ(ImzShownFrame(one, 7), 0);

    EXPECT_TRUE(ImzFightFramesAllowed(QStringLiteral("/g/fight03.imz")));
    EXPECT_FALSE(ImzFightFramesAllowed(QStringLiteral("/g/Fight03.imz")));
}

TEST(ImzGridEngine, PopupEnabling)
{
    using A = std::array<bool, 8>; // N1 N2 N3 N4 N5 N6 N7 N8
    EXPECT_EQ(ImzPopupEnabling(zIMZmode, false, 5, true),
              (A{false, false, false, true, true, false, false, true}));
    EXPECT_EQ(ImzPopupEnabling(zIMZmode, false, 0, true),
              (A{false, false, false, true, false, false, false, true}));
    EXPECT_EQ(ImzPopupEnabling(zIMZmode, true, 5, false),
              (A{true, true, true, true, true, true, false, true}));
    EXPECT_EQ(ImzPopupEnabling(zIMZmode, true, 5, true), (A{true, true, true, true, true, true, true, true}));
    for (TIMZEditMode m : {zPNGmode, zZIPmode})
        EXPECT_EQ(ImzPopupEnabling(m, true, 5, true),
                  (A{true, false, false, true, true, false, false, true}));
}

TEST(ImzGridEngine, LayoutAndHitTest)
{
    TImzGridState s;
    s.SetViewSize(1005, 250);
    EXPECT_EQ(s.squareW(), 100);
    int32_t ended = -1;
    // 25 pictures from 0: rows 0, 1 fit and row 2 starts at 200 < 250.
    auto cells = s.Layout(25, &ended);
    ASSERT_EQ(cells.size(), 25u);
    EXPECT_EQ(cells[24].column, 4);
    EXPECT_EQ(cells[24].row, 2);
    EXPECT_EQ(ended, 2);
    // A view of two rows stops at the row whose top reaches its height.
    s.SetViewSize(1000, 200);
    cells = s.Layout(100, &ended);
    EXPECT_EQ(cells.size(), 20u);
    EXPECT_EQ(ended, 2);
    s.firstpicnum = 90;
    cells = s.Layout(95, &ended);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0].number, 90);

    EXPECT_EQ(s.CellAt(0, 0), 0);
    EXPECT_EQ(s.CellAt(250, 150), 12);
    EXPECT_EQ(s.CellAt(1000, 10), -1); // the eleventh column
    EXPECT_EQ(s.CellAt(-1, 10), -1);
    EXPECT_EQ(s.CellOrigin(12), QPoint(200, 100));
    s.nowpic = 4;
    EXPECT_TRUE(s.OnPicture(95));
    s.nowpic = 5;
    EXPECT_FALSE(s.OnPicture(95));
    s.SetViewSize(5, 200); // too narrow for a cell
    EXPECT_EQ(s.CellAt(0, 0), -1);
}

TEST(ImzGridEngine, ThumbnailsDecodeOnceAndFollowChangedBytes)
{
    EnsureApplication();
    Timz imz = MakeImzContainer(12);
    TImzGridState s;
    s.SetViewSize(1000, 400);
    TImzThumbnails thumbs;
    QImage buf(1000, 400, QImage::Format_RGB32);
    const QFont font = ImzNumberFont();
    int frames = 0;
    for (const TimzPng &p : imz.imzPNG)
        frames += p.frame;
    ImzComposeGrid(buf, s, imz, thumbs, 0, 0xFFFFFF, 255, font);
    const qint64 first = thumbs.decodeCount();
    EXPECT_EQ(first, 12); // frame 0 of each picture
    // Every frame shown once over the ticks; then nothing is decoded again.
    for (uint32_t t = 1; t <= 6; ++t)
        EXPECT_EQ(ImzDrawAnimationTick(buf, s, imz, thumbs, t, 0xFFFFFF, 255, font), 3); // pictures 3, 7, 11
    const qint64 all = thumbs.decodeCount();
    EXPECT_EQ(all, frames);
    ImzComposeGrid(buf, s, imz, thumbs, 0, 0xFFFFFF, 255, font);
    EXPECT_EQ(thumbs.decodeCount(), all);
    // No frame is kept at full size, only its thumbnail.
    for (const TimzPng &p : imz.imzPNG)
        for (const TPNGbuf &b : p.PNG)
            EXPECT_TRUE(b.empty());

    // New bytes for a frame are decoded afresh; bytes that are no PNG draw nothing, once.
    imz.imzPNG[0].framedata[0].data = EncodeImzFixturePng(MakeImzTileImage(5, 0, 20, 10));
    EXPECT_EQ(thumbs.Thumbnail(0, 0, imz.imzPNG[0]).size(), QSize(20, 10));
    imz.imzPNG[1].framedata[0].data = QByteArray("no picture at all");
    EXPECT_TRUE(thumbs.Thumbnail(1, 0, imz.imzPNG[1]).isNull());
    const qint64 after = thumbs.decodeCount();
    EXPECT_TRUE(thumbs.Thumbnail(1, 0, imz.imzPNG[1]).isNull());
    EXPECT_EQ(thumbs.decodeCount(), after);
    // Out-of-range frames draw nothing.
    EXPECT_TRUE(thumbs.Thumbnail(0, 5, imz.imzPNG[0]).isNull());
}

// Scrolling row by row through thousands of frames keeps the thumbnails within
// their budget and no frame at full size.
TEST(ImzGridEngine, ScrollingKeepsDecodedFramesWithinTheBudget)
{
    EnsureApplication();
    std::vector<QByteArray> tiles;
    for (int k = 0; k < 4; ++k)
        tiles.push_back(EncodeImzFixturePng(MakeImzTileImage(k, 0, 32, 32)));
    Timz imz;
    imz.PNGnum = 3000;
    imz.imzPNG.resize(3000);
    for (int i = 0; i < imz.PNGnum; ++i) {
        TimzPng &p = imz.imzPNG[size_t(i)];
        p.frame = 1 + i % 2;
        for (int k = 0; k < p.frame; ++k)
            p.framedata.push_back({tiles[size_t((i + k) % 4)]});
    }
    CalImzLen(imz);
    const qsizetype budget = qsizetype(16) << 10; // less than one row of thumbnails
    TImzThumbnails thumbs(budget);
    TImzGridState s;
    s.SetViewSize(1000, 100);
    QImage buf(1000, 100, QImage::Format_RGB32);
    const QFont font = ImzNumberFont();
    qsizetype most = 0;
    for (int row = 0; row <= ImzScrollMaximum(imz.PNGnum); ++row) {
        s.firstpicnum = row * ImzLinePicNum;
        ImzComposeGrid(buf, s, imz, thumbs, uint32_t(row), 0xFFFFFF, 255, font);
        ImzDrawAnimationTick(buf, s, imz, thumbs, uint32_t(row + 1), 0xFFFFFF, 255, font);
        most = std::max(most, thumbs.heldBytes());
    }
    EXPECT_EQ(thumbs.budgetBytes(), budget);
    EXPECT_LE(most, budget);
    EXPECT_GT(most, budget / 2);
    EXPECT_GE(thumbs.decodeCount(), 4500);
    for (const TimzPng &p : imz.imzPNG)
        for (const TPNGbuf &b : p.PNG)
            ASSERT_TRUE(b.empty());
}

// ---- The window ----

class ImzEditorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        GamePath = dir.path() + QLatin1Char('/');
        BaseDir = GamePath;
        WriteAll(ConfigFilePath(), "[run]\r\ngamepath=.\r\n");
        messages.clear();
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages << request.text;
            return false;
        };
        ImzPopupSuppressed = true;
        container = MakeImzContainer(25);
        ASSERT_TRUE(WriteImzSingleFile(dir.filePath("tiles.imz"), container).ok);
        ASSERT_TRUE(WriteImzSingleFile(dir.filePath("fight03.imz"), container).ok);
        ASSERT_TRUE(WriteImzFolder(dir.filePath("png"), container, QStringLiteral("index.ka")).ok);
        ASSERT_TRUE(WriteImzZip(dir.filePath("tiles.zip"), container, QStringLiteral("index.ka")).ok);
        form = std::make_unique<ImzEditor>();
        form->gridResized(1000, 300);
    }
    void TearDown() override
    {
        form.reset();
        DialogAnswerHook = nullptr;
        ImzDragHook = nullptr;
        ImzPopupSuppressed = false;
        ImzFileHook = nullptr;
        SetImzPictureSender(nullptr);
    }
    void Show(TIMZEditMode mode, const QString &name)
    {
        form->Edit2->setText(name);
        form->SetEditMode(mode);
        form->Button5->click();
    }
    int CheckedMode() const { return form->RadioGroup1Buttons->checkedId(); }

    QTemporaryDir dir;
    QStringList messages;
    Timz container;
    std::unique_ptr<ImzEditor> form;
};

TEST_F(ImzEditorTest, CreatedState)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("PNG文件夹/压缩包编辑"));
    EXPECT_EQ(form->IMZeditMode, zIMZmode);
    EXPECT_EQ(CheckedMode(), 0);
    EXPECT_FALSE(form->IMZcanCopyPNG);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_EQ(form->ScrollBar1->maximum(), 0);
    EXPECT_EQ(form->Button5->text(), QStringLiteral("显示"));
    // Every file command is on; the fight frames wait for a "fight" name, the
    // popup's commands for the popup's table.
    for (const char *name : {"Button4", "Button1", "Button2", "Button7", "Button8", "Button9", "Button10"})
        EXPECT_TRUE(form->findChild<QPushButton *>(QLatin1String(name))->isEnabled()) << name;
    EXPECT_FALSE(form->Button11->isEnabled());
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(form->CommandConnected(form->popupAction(i)));
        EXPECT_FALSE(form->popupAction(i)->isEnabled());
    }
    EXPECT_EQ(form->N7->text(), QStringLiteral("粘贴贴图"));
}

TEST_F(ImzEditorTest, OpensEachForm)
{
    struct Case {
        TIMZEditMode mode;
        QString name;
    };
    const Case cases[] = {
        {zIMZmode, dir.filePath("tiles.imz")},
        {zPNGmode, dir.filePath("png")}, // without its trailing separator
        {zPNGmode, dir.filePath("png") + QLatin1Char('/')},
        {zZIPmode, dir.filePath("tiles.zip")},
    };
    for (const Case &c : cases) {
        Show(c.mode, c.name);
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(form->IMZeditMode, c.mode);
        EXPECT_EQ(CheckedMode(), int(c.mode));
        ASSERT_EQ(form->imz.PNGnum, 25);
        EXPECT_EQ(form->ScrollBar1->maximum(), 2);
        EXPECT_EQ(form->ScrollBar1->value(), 0);
        for (int i : {0, 6, 24}) {
            EXPECT_EQ(form->imz.imzPNG[size_t(i)].x, container.imzPNG[size_t(i)].x);
            EXPECT_EQ(form->imz.imzPNG[size_t(i)].y, container.imzPNG[size_t(i)].y);
        }
        // Visible pictures of every form have their frames (read by the grid in zip and folder modes).
        EXPECT_EQ(form->imz.imzPNG[7].frame, 3);
        EXPECT_EQ(form->imz.imzPNG[7].framedata[2].data, container.imzPNG[7].framedata[2].data);
        // The grid shows something other than the background in the first cell.
        EXPECT_NE(form->imzBufbmp().pixel(18 + 2, 10 + 9), qRgb(255, 255, 255));
    }
    EXPECT_EQ(form->pngEditPath(), QDir(dir.filePath("png")).absolutePath() + QLatin1Char('/'));
}

TEST_F(ImzEditorTest, AContainerNotThereOrNotReadIsSaidAndNoSaveWritesOverItUnasked)
{
    const QByteArray whole = FileBytes(dir.filePath("tiles.imz"));
    WriteAll(dir.filePath("cut.imz"), whole.left(whole.size() - 1));
    WriteAll(dir.filePath("grown.imz"), whole + QByteArray(100, 'Z'));
    WriteAll(dir.filePath("bad.zip"), QByteArray("not an archive"));
    struct Case {
        TIMZEditMode mode;
        const char *file;
        QString said;    // the start of the one message shown
        bool asked;      // the save asks before it writes over the file
        QByteArray kept; // what the file holds after a save answered No (or not asked)
    };
    const auto path = [&](const char *f) { return QDir::toNativeSeparators(dir.filePath(f)); };
    const Case cases[] = {
        {zIMZmode, "missing.imz", path("missing.imz") + QStringLiteral("\n文件不存在"), false,
         QByteArray(4, '\0')},
        {zZIPmode, "missing.zip", path("missing.zip") + QStringLiteral("\n文件不存在"), false, {}},
        {zIMZmode, "cut.imz",
         QStringLiteral("读取失败！\n") + path("cut.imz") + QStringLiteral("：IMZ文件已损坏"), true,
         whole.left(whole.size() - 1)},
        {zZIPmode, "bad.zip", QStringLiteral("读取失败！\n无法打开压缩包 ") + path("bad.zip"), true,
         "not an archive"},
        // Read whole but for what follows the last picture: said as not written back.
        {zIMZmode, "grown.imz",
         QStringLiteral("读取IMZ文件时发现以下问题：\n") + path("grown.imz") +
             QStringLiteral("：文件长 %1 字节").arg(whole.size() + 100),
         false, whole},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        messages.clear();
        Show(c.mode, dir.filePath(c.file));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(c.said)) << messages[0].toStdString();
        if (c.mode == zIMZmode && QByteArray(c.file) != "grown.imz") {
            EXPECT_EQ(form->imz.PNGnum, 0);
        }
        messages.clear();
        form->Button4->click();
        if (c.asked) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].startsWith(path(c.file) + QStringLiteral("\n未能读取")))
                << messages[0].toStdString();
        } else if (c.mode == zIMZmode) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        }
        if (c.mode == zIMZmode || c.asked) {
            EXPECT_EQ(FileBytes(dir.filePath(c.file)), c.kept);
        }
    }
    // Agreed to, the save writes the grid over the damaged file.
    Show(zIMZmode, dir.filePath("cut.imz"));
    DialogAnswerHook = [](const DialogRequest &, QString &) { return true; };
    form->Button4->click();
    EXPECT_EQ(FileBytes(dir.filePath("cut.imz")), QByteArray(4, '\0'));

    // A folder without index goes back to the single-file mode.
    DialogAnswerHook = [this](const DialogRequest &request, QString &) {
        messages << request.text;
        return false;
    };
    messages.clear();
    QDir().mkpath(dir.filePath("empty"));
    Show(zPNGmode, dir.filePath("empty"));
    EXPECT_EQ(form->imz.PNGnum, 0);
    EXPECT_EQ(form->IMZeditMode, zIMZmode);
    EXPECT_EQ(CheckedMode(), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0],
              QStringLiteral("索引文件:") + dir.filePath("empty") + QStringLiteral("/index.ka不存在！"));
}

TEST_F(ImzEditorTest, ModeSwitchingAndFightRule)
{
    form->FileChosen(dir.filePath("tiles.zip"));
    EXPECT_EQ(form->IMZeditMode, zZIPmode);
    EXPECT_EQ(form->Edit2->text(), dir.filePath("tiles.zip"));
    EXPECT_EQ(form->Edit1->text(), dir.path() + QLatin1Char('/'));
    EXPECT_EQ(form->imz.PNGnum, 25);
    form->FileChosen(dir.filePath("fight03.imz"));
    EXPECT_EQ(form->IMZeditMode, zIMZmode);
    EXPECT_TRUE(form->fightFramesAllowed());
    form->FolderChosen(dir.filePath("png"));
    EXPECT_EQ(form->IMZeditMode, zPNGmode);
    EXPECT_EQ(form->Edit2->text(), dir.filePath("png") + QLatin1Char('/'));
    EXPECT_FALSE(form->fightFramesAllowed());
    EXPECT_EQ(form->imz.PNGnum, 25);
    // The folder chooser through the dialog layer.
    DialogAnswerHook = [this](const DialogRequest &request, QString &answer) {
        if (request.kind != DialogKind::Folder)
            return false;
        answer = dir.filePath("png");
        return true;
    };
    form->SetEditMode(zIMZmode);
    form->Button6->click();
    EXPECT_EQ(form->IMZeditMode, zPNGmode);
    // The radio group only shows the mode.
    form->RadioGroup1Buttons->button(2)->click();
    EXPECT_EQ(form->IMZeditMode, zPNGmode);
    EXPECT_EQ(CheckedMode(), 1);
    EXPECT_EQ(form->GetEditMode(), zPNGmode);
    // A connected fight-frame command follows the rule.
    form->ConnectCommand(form->Button11, [] {});
    EXPECT_FALSE(form->Button11->isEnabled());
    Show(zIMZmode, dir.filePath("fight03.imz"));
    EXPECT_TRUE(form->Button11->isEnabled());

    // "读取文件" offers the filter of the files its mode reads; the filters keep their order.
    QString offered;
    QStringList order;
    ModalDialogHook = [&](QDialog &dialog) {
        auto *files = qobject_cast<QFileDialog *>(&dialog);
        offered = files ? files->selectedNameFilter() : QString();
        order = files ? files->nameFilters() : QStringList();
        return 2;
    };
    const QStringList filters{QStringLiteral("*.zip (*.zip)"), QStringLiteral("*.imz (*.imz)"),
                              QStringLiteral("All files (*.*) (*)")};
    for (const auto &[mode, filter] :
         {std::pair{zIMZmode, 1}, std::pair{zZIPmode, 0}, std::pair{zPNGmode, 0}}) {
        form->SetEditMode(mode);
        form->Button3->click();
        EXPECT_EQ(offered, filters[filter]) << int(mode);
        EXPECT_EQ(order, filters) << int(mode);
    }
    ModalDialogHook = nullptr;
}

TEST_F(ImzEditorTest, AnimationScrollingAndHover)
{
    Show(zIMZmode, dir.filePath("tiles.imz"));
    EXPECT_EQ(form->timerCount(), 0u);
    const QImage before = form->imzBufbmp().copy(700, 0, 100, 100); // picture 7, 3 frames
    form->animationTick();
    EXPECT_EQ(form->timerCount(), 1u);
    EXPECT_NE(form->imzBufbmp().copy(700, 0, 100, 100), before);
    form->animationTick();
    form->animationTick();
    EXPECT_EQ(form->imzBufbmp().copy(700, 0, 100, 100), before); // frame 0 again
    // Off: the timer stops and every picture shows frame 0.
    form->animationTick();
    form->CheckBox1->click();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->timerCount(), 0u);
    EXPECT_EQ(form->imzBufbmp().copy(700, 0, 100, 100), before);
    form->CheckBox1->click();
    EXPECT_TRUE(form->Timer1->isActive());

    form->gridMouseMove(250, 150);
    EXPECT_EQ(form->gridState().nowpic, 12);
    EXPECT_TRUE(form->Image1->frameShown);
    EXPECT_EQ(form->Image1->frameOrigin, QPoint(200, 100));
    form->gridMouseLeave();
    EXPECT_EQ(form->gridState().nowpic, -1);
    EXPECT_FALSE(form->Image1->frameShown);

    form->gridWheel(1);
    EXPECT_EQ(form->ScrollBar1->value(), 1);
    EXPECT_EQ(form->gridState().firstpicnum, 10);
    EXPECT_TRUE(form->Timer1->isActive());
    form->gridWheel(5);
    EXPECT_EQ(form->ScrollBar1->value(), 2);
    form->gridWheel(-9);
    EXPECT_EQ(form->ScrollBar1->value(), 0);
}

TEST_F(ImzEditorTest, DragPayloadAndPopup)
{
    Show(zIMZmode, dir.filePath("tiles.imz"));
    std::vector<int> dragged;
    bool duringDrag = false;
    ImzDragHook = [&](const QMimeData *mime) {
        TPictureDragSource source;
        int number = -1;
        ASSERT_TRUE(ReadPictureDrag(mime, source, number));
        EXPECT_EQ(source, TPictureDragSource::ImzEditor);
        EXPECT_EQ(mime->data(QLatin1String(PictureDragMimeType)),
                  QByteArray("imz:") + QByteArray::number(number));
        duringDrag = dragfromimz;
        dragged.push_back(number);
    };
    form->ScrollBar1->setValue(1);
    form->gridMouseDown(Qt::LeftButton, 350, 50); // cell 3 = picture 13
    EXPECT_EQ(dragged, std::vector<int>{13});
    EXPECT_TRUE(duringDrag);
    EXPECT_FALSE(dragfromimz);
    EXPECT_EQ(dragimzpic, 13);
    // Past the last picture (24 is cell 14 here): no drag.
    form->gridMouseDown(Qt::LeftButton, 550, 150);
    EXPECT_EQ(dragged.size(), 1u);
    form->gridMouseDown(Qt::RightButton, 350, 50);
    EXPECT_EQ(dragged.size(), 1u);

    // A right click on an empty cell leaves N4, N5 and N8.
    form->gridMouseMove(550, 150);
    form->gridMouseUp(Qt::RightButton, QPoint());
    using A = std::array<bool, 8>;
    EXPECT_EQ(form->popupAllowed(), (A{false, false, false, true, true, false, false, true}));
    form->gridMouseMove(350, 50);
    form->gridMouseUp(Qt::RightButton, QPoint());
    EXPECT_EQ(form->popupPicture(), 13);
    EXPECT_EQ(form->popupAllowed(), (A{true, true, true, true, true, true, false, true}));
    // The actions follow the table.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(form->popupAction(i)->isEnabled(), form->popupAllowed()[size_t(i)]) << i;
}

struct FakeMessage {
    int32_t len = 0;
    int16_t x = 0, y = 0;
    int32_t frame = 0;
    std::vector<int32_t> framelen;
    std::vector<QByteArray> framedata;
};

TEST_F(ImzEditorTest, ReceivedPictureLandsInTheCopyBuffer)
{
    FakeMessage m;
    m.len = 8 + 16 + 7;
    m.x = -3;
    m.y = 40;
    m.frame = 2;
    m.framelen = {3, 4};
    m.framedata = {QByteArray("abc"), QByteArray("defg")};
    StoreImzPicture(form.get(), m);
    EXPECT_TRUE(form->IMZcanCopyPNG);
    EXPECT_EQ(form->IMZCopyPNG.len, m.len);
    EXPECT_EQ(form->IMZCopyPNG.x, -3);
    EXPECT_EQ(form->IMZCopyPNG.y, 40);
    ASSERT_EQ(form->IMZCopyPNG.frame, 2);
    EXPECT_EQ(form->IMZCopyPNG.framelen, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(form->IMZCopyPNG.framedata[1].data, QByteArray("defg"));
    // Anything that is not the editor is left alone.
    QWidget other;
    StoreImzPicture(&other, m);
    // Paste is offered on a picture once a picture arrived.
    Show(zIMZmode, dir.filePath("tiles.imz"));
    form->gridMouseMove(50, 50);
    form->preparePopup();
    EXPECT_TRUE(form->popupAllowed()[6]);
}

TEST_F(ImzEditorTest, FolderRedrawReadsChangedPicturesOnly)
{
    Show(zPNGmode, dir.filePath("png"));
    const qint64 decoded = form->thumbnails().decodeCount();
    EXPECT_GT(decoded, 0);
    form->Redraw();
    EXPECT_EQ(form->thumbnails().decodeCount(), decoded);
    // A picture replaced on disk shows its new bytes at the next redraw.
    const QByteArray fresh = EncodeImzFixturePng(MakeImzTileImage(99, 0, 10, 10));
    WriteAll(dir.filePath("png/0.png"), fresh);
    form->Redraw();
    EXPECT_EQ(form->imz.imzPNG[0].framedata[0].data, fresh);
    EXPECT_EQ(form->thumbnails().decodeCount(), decoded + 1);
    // CopyImzPNG copies the picture without its decode cache.
    TimzPng copy;
    ImzEditor::CopyImzPNG(copy, form->imz.imzPNG[7]);
    EXPECT_EQ(copy.frame, 3);
    EXPECT_EQ(copy.framedata[1].data, form->imz.imzPNG[7].framedata[1].data);
    EXPECT_TRUE(copy.PNG.empty());
}

// ---- The commands ----

// Runs act on the modal dialog that the next command opens, once it is up.
void OnNextModal(std::function<void(QWidget *)> act)
{
    QTimer::singleShot(0, [act] {
        QWidget *modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        act(modal);
    });
}

// The first bytes of every picture's first frame, "-" for a picture without frames.
std::vector<QByteArray> FirstFrames(const Timz &imz)
{
    std::vector<QByteArray> out;
    for (const TimzPng &p : imz.imzPNG)
        out.push_back(p.frame > 0 ? p.framedata[0].data : QByteArray("-"));
    return out;
}

class ImzEditorCommands : public ImzEditorTest {
  protected:
    void SetUp() override
    {
        ImzEditorTest::SetUp();
        png = EncodeImzFixturePng(MakeImzTileImage(77, 0, 30, 20));
        WriteAll(dir.filePath("new.png"), png);
        WriteAll(dir.filePath("fake.png"), "not a picture at all");
        DialogAnswerHook = [this](const DialogRequest &request, QString &reply) {
            if (request.kind == DialogKind::Input) {
                reply = answer;
                return !answer.isEmpty();
            }
            messages << request.text;
            return agree;
        };
        ImzFileHook = [this](const QString &title, const QString &, bool save) {
            chosenTitles << title;
            if (save)
                return saveAs;
            return chosen.isEmpty() ? QString() : dir.filePath(chosen);
        };
    }
    // Shows the container afresh, whatever edits the last command left.
    void Reload(TIMZEditMode mode, const QString &name)
    {
        form->Edit2->setText(name);
        form->SetEditMode(mode);
        form->showContainer();
    }
    // Right click on picture n (of the first rows) and run the popup command.
    void Popup(int n, QAction *command)
    {
        form->ScrollBar1->setValue(0);
        form->gridMouseMove((n % 10) * 100 + 50, (n / 10) * 100 + 50);
        form->gridMouseUp(Qt::RightButton, QPoint());
        if (command->isEnabled())
            command->trigger();
    }
    QByteArray png;
    QString chosen = QStringLiteral("new.png");
    QString saveAs;
    QString answer; // what the input box is answered
    bool agree = false; // how the other boxes are answered
    QStringList chosenTitles;
};

// The popup commands on a single file, with the edge cases of each, one table.
TEST_F(ImzEditorCommands, PopupCommands)
{
    struct Case {
        const char *name;
        std::function<void()> run;
        int pictures;    // afterwards
        int scrollMax;   // afterwards
        bool modified;
        QStringList messages;
        std::function<void(const Timz &, const Timz &)> check; // (after, before)
    };
    const QByteArray fresh = png;
    const Case cases[] = {
        {"insert before 3", [this] { Popup(3, form->N2); }, 26, 2, true, {},
         [&](const Timz &a, const Timz &b) {
             EXPECT_EQ(a.imzPNG[3].framedata[0].data, fresh);
             EXPECT_EQ(a.imzPNG[3].x, 0);
             EXPECT_EQ(a.imzPNG[3].len, 16 + fresh.size());
             EXPECT_EQ(a.imzPNG[4].framedata[0].data, b.imzPNG[3].framedata[0].data);
             EXPECT_EQ(a.imzPNG[4].x, b.imzPNG[3].x);
         }},
        {"insert a file that is no PNG",
         [this] {
             chosen = QStringLiteral("fake.png");
             Popup(3, form->N2);
         },
         25, 2, false, {ImzNotPngText(dir.filePath("fake.png"))}, nullptr},
        {"insert cancelled",
         [this] {
             chosen.clear();
             Popup(3, form->N2);
         },
         25, 2, false, {}, nullptr},
        {"insert a name that does not exist",
         [this] {
             chosen = QStringLiteral("gone.png");
             Popup(3, form->N2);
         },
         25, 2, false, {}, nullptr},
        {"delete 0", [this] { Popup(0, form->N3); }, 24, 2, true, {},
         [](const Timz &a, const Timz &b) { EXPECT_EQ(a.imzPNG[0].framedata[0].data, b.imzPNG[1].framedata[0].data); }},
        {"append", [this] { Popup(29, form->N4); }, 26, 2, true, {},
         [&](const Timz &a, const Timz &) { EXPECT_EQ(a.imzPNG[25].framedata[0].data, fresh); }},
        {"delete the last", [this] { Popup(29, form->N5); }, 24, 2, true, {},
         nullptr},
        {"copy changes nothing", [this] { Popup(7, form->N6); }, 25, 2, false, {},
         nullptr},
        {"copy and paste",
         [this] {
             Popup(7, form->N6);
             Popup(2, form->N7);
         },
         25, 2, true, {},
         [](const Timz &a, const Timz &b) {
             EXPECT_EQ(a.imzPNG[2].frame, 3);
             EXPECT_EQ(a.imzPNG[2].framedata[2].data, b.imzPNG[7].framedata[2].data);
             EXPECT_EQ(a.imzPNG[2].x, b.imzPNG[7].x);
         }},
        {"count 31", [this] { answer = QStringLiteral("31"); Popup(0, form->N8); }, 31, 3,
         true, {}, [](const Timz &a, const Timz &) { EXPECT_EQ(a.imzPNG[30].len, 8); }},
        {"count 0", [this] { answer = QStringLiteral("0"); Popup(0, form->N8); }, 0, 0,
         true, {}, nullptr},
        {"count unchanged", [this] { answer = QStringLiteral("25"); Popup(0, form->N8); },
         25, 2, false, {}, nullptr},
        {"count above the limit",
         [this] {
             answer = QStringLiteral("65537");
             Popup(0, form->N8);
         },
         25, 2, false, {ImzTooManyPicturesText()}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chosen = QStringLiteral("new.png");
        answer.clear();
        Reload(zIMZmode, dir.filePath("tiles.imz"));
        ASSERT_EQ(form->imz.PNGnum, 25);
        const Timz before = form->imz;
        messages.clear();
        c.run();
        EXPECT_EQ(form->imz.PNGnum, c.pictures);
        EXPECT_EQ(form->imz.imzPNG.size(), size_t(c.pictures));
        EXPECT_EQ(form->ScrollBar1->maximum(), c.scrollMax);
        EXPECT_EQ(form->HasUnsavedEdits(), c.modified);
        EXPECT_EQ(messages, c.messages);
        if (c.check) {
            c.check(form->imz, before);
        } else if (c.pictures == 25) {
            EXPECT_EQ(FirstFrames(form->imz), FirstFrames(before));
        }
    }
    // The copy buffer is a copy of its own: editing the pasted picture leaves it.
    ASSERT_TRUE(form->IMZcanCopyPNG);
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    Popup(7, form->N6);
    Popup(2, form->N7);
    form->imz.imzPNG[2].framedata[0].data[0] = 'Q';
    form->imz.imzPNG[2].x = 99;
    EXPECT_EQ(form->IMZCopyPNG.framedata[0].data, container.imzPNG[7].framedata[0].data);
    EXPECT_EQ(form->IMZCopyPNG.x, container.imzPNG[7].x);
    EXPECT_EQ(form->imz.imzPNG[7].framedata[0].data, container.imzPNG[7].framedata[0].data);
}

// "复制贴图" hands the copy to the sender; the payload is built in the shell.
TEST_F(ImzEditorCommands, CopyGoesToTheSender)
{
    std::vector<TimzPng> sent;
    SetImzPictureSender([&](const TimzPng &p) {
        sent.push_back(p);
        return 2;
    });
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    Popup(7, form->N6);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame, 3);
    EXPECT_EQ(sent[0].framedata[1].data, container.imzPNG[7].framedata[1].data);
    // Not in the folder and zip modes.
    Reload(zPNGmode, dir.filePath("png"));
    Popup(7, form->N6);
    EXPECT_EQ(sent.size(), 1u);
}

// In a folder or zip the grid shows what storage holds under each number: an
// appended picture is written there, once, and survives the redraw and the save.
TEST_F(ImzEditorCommands, AppendInFolderAndZipWritesThePicture)
{
    struct Case {
        TIMZEditMode mode;
        QString name;
    };
    for (const Case &c : {Case{zPNGmode, dir.filePath("png")}, Case{zZIPmode, dir.filePath("tiles.zip")}}) {
        SCOPED_TRACE(c.name.toStdString());
        Reload(c.mode, c.name);
        chosen = QStringLiteral("new.png");
        Popup(0, form->N4);
        ASSERT_EQ(form->imz.PNGnum, 26);
        form->ScrollBar1->setValue(2);
        EXPECT_EQ(form->imz.imzPNG[25].frame, 1);
        EXPECT_EQ(form->imz.imzPNG[25].framedata[0].data, png);
        // Cancelling adds nothing.
        chosen.clear();
        Popup(0, form->N4);
        EXPECT_EQ(form->imz.PNGnum, 26);
        ASSERT_TRUE(form->saveContainer());
        Timz back;
        ASSERT_TRUE(c.mode == zPNGmode ? ReadImzFolder(c.name, "index.ka", true, back)
                                       : ReadImzZip(c.name, "index.ka", true, back));
        ASSERT_EQ(back.PNGnum, 26);
        EXPECT_EQ(back.imzPNG[25].framedata[0].data, png);
        EXPECT_EQ(back.imzPNG[24].framedata[0].data, container.imzPNG[24].framedata[0].data);
    }
    EXPECT_TRUE(messages.isEmpty());
}

// A picture that lies in the folder or zip beyond the pictures the index counts
// is replaced by an appended one only when the user agrees.
TEST_F(ImzEditorCommands, AppendInFolderAndZipAsksBeforeAStoredPictureGoes)
{
    Timz fewer = container;
    fewer.PNGnum = 24;
    fewer.imzPNG.resize(24);
    ASSERT_TRUE(WriteImzFolderIndexes(dir.filePath("png"), fewer, QStringLiteral("index.ka")).ok);
    ASSERT_TRUE(WriteImzZip(dir.filePath("tiles.zip"), container, QStringLiteral("index.ka")).ok);
    {
        std::unique_ptr<TImzZip> zip = openzip(dir.filePath("tiles.zip"), 0);
        ASSERT_TRUE(zip);
        const QByteArray index = readzipfile(*zip, "index.ka");
        writezipfile(*zip, "index.ka", index.left(24 * 4));
        deletezipfile(*zip, "index.txt");
        ASSERT_TRUE(closezip(zip));
    }
    const QByteArray stored = container.imzPNG[24].framedata[0].data; // "24.png", no longer counted
    struct Case {
        TIMZEditMode mode;
        QString name;
        std::function<QByteArray()> picture24;
    };
    const Case cases[] = {
        {zPNGmode, dir.filePath("png"), [&] { return FileBytes(dir.filePath("png/24.png")); }},
        {zZIPmode, dir.filePath("tiles.zip"),
         [this] {
             std::unique_ptr<TImzZip> zip = openzip(dir.filePath("tiles.zip"), ZIP_RDONLY);
             QByteArray out = zip ? readzipfile(*zip, "24.png") : QByteArray();
             closezip(zip);
             return out;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Reload(c.mode, c.name);
        ASSERT_EQ(form->imz.PNGnum, 24);
        ASSERT_EQ(c.picture24(), stored);
        messages.clear();
        Popup(0, form->N4); // cancelled
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].endsWith(QStringLiteral("24.png\n已存在，是否覆盖？")))
            << messages[0].toStdString();
        EXPECT_EQ(form->imz.PNGnum, 24);
        EXPECT_FALSE(form->HasUnsavedEdits());
        EXPECT_EQ(c.picture24(), stored);
        agree = true;
        Popup(0, form->N4);
        agree = false;
        EXPECT_EQ(form->imz.PNGnum, 25);
        EXPECT_EQ(c.picture24(), png);
    }
}

TEST_F(ImzEditorCommands, PictureEditorWritesBackOnSaveOnly)
{
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    // Cancelled: nothing changes.
    OnNextModal([](QWidget *modal) {
        auto *editor = qobject_cast<ImzPictureEditor *>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->windowTitle(), QStringLiteral("图片编辑"));
        EXPECT_EQ(editor->SpinEdit1->maximum(), 3);
        editor->Edit1->setText(QStringLiteral("5"));
        editor->Button2->click();
        editor->reject();
    });
    Popup(7, form->N1);
    EXPECT_EQ(form->imz.imzPNG[7].x, container.imzPNG[7].x);
    EXPECT_FALSE(form->HasUnsavedEdits());
    // Saved: the anchor and a new last frame.
    OnNextModal([](QWidget *modal) {
        auto *editor = qobject_cast<ImzPictureEditor *>(modal);
        ASSERT_NE(editor, nullptr);
        editor->Edit1->setText(QStringLiteral("40000"));
        editor->Edit2->setText(QStringLiteral("-7"));
        editor->Button2->click();
        editor->Button6->click(); // "添加帧到最后"
        EXPECT_EQ(editor->SpinEdit1->value(), 4);
        editor->Button1->click();
    });
    Popup(7, form->N1);
    const TimzPng &p = form->imz.imzPNG[7];
    EXPECT_EQ(p.x, -25536);
    EXPECT_EQ(p.y, -7);
    ASSERT_EQ(p.frame, 4);
    EXPECT_EQ(p.framedata[3].data, png);
    EXPECT_EQ(p.len, 8 + 32 + p.framelen[0] + p.framelen[1] + p.framelen[2] + png.size());
    EXPECT_TRUE(form->HasUnsavedEdits());

    // A first frame that does not decode is said in a message, and the editor
    // still opens, so it can be replaced; moving the anchor over it says nothing again.
    form->imz.imzPNG[0].framedata[0].data = "garbage";
    messages.clear();
    OnNextModal([this](QWidget *modal) {
        auto *editor = qobject_cast<ImzPictureEditor *>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(messages, QStringList{ImzFrameUndecodableText(1)});
        EXPECT_TRUE(editor->frameUndecodable());
        EXPECT_EQ(editor->Image2->picture().size(), QSize(200, 200));
        editor->anchorClicked(QPoint(3, 4));
        EXPECT_EQ(messages.size(), 1);
        editor->Button8->click(); // "替换当前帧"
        EXPECT_FALSE(editor->frameUndecodable());
        editor->Button1->click();
    });
    Popup(0, form->N1);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(form->imz.imzPNG[0].framedata[0].data, png);

    // Folder and zip modes edit the anchor only.
    for (const auto &[mode, name] :
         {std::pair{zPNGmode, dir.filePath("png")}, std::pair{zZIPmode, dir.filePath("tiles.zip")}}) {
        Reload(mode, name);
        OnNextModal([](QWidget *modal) {
            auto *editor = qobject_cast<ImzPictureEditor *>(modal);
            ASSERT_NE(editor, nullptr);
            for (QPushButton *b : {editor->Button5, editor->Button6, editor->Button7, editor->Button8})
                EXPECT_FALSE(b->isEnabled());
            EXPECT_TRUE(editor->Button2->isEnabled());
            editor->reject();
        });
        Popup(3, form->N1);
    }
}

// The picture editor's views and its keys, without the editor window.
TEST_F(ImzEditorCommands, PictureEditorViews)
{
    TimzPng picture;
    picture.frame = 7;
    for (const QSize &size : {QSize(50, 30), QSize(300, 120), QSize(100, 100), QSize(40, 40), QSize(8, 8),
                              QSize(8, 8), QSize(8, 8)})
        picture.framedata.push_back({EncodeImzFixturePng(MakeImzTileImage(1, 0, size.width(), size.height()))});
    ImzPictureEditor editor;
    editor.imzPNG = &picture;
    editor.Initial(zIMZmode);
    EXPECT_EQ(editor.Image2->picture().size(), QSize(200, 200));
    editor.SpinEdit1->setValue(2);
    EXPECT_EQ(editor.working().framenum(), 2);
    EXPECT_EQ(editor.Image2->picture().size(), QSize(300, 200));
    editor.SpinEdit1->setValue(9); // clamped to the last frame
    EXPECT_EQ(editor.working().framenum(), 7);
    EXPECT_EQ(ImzStripFrameSize(QSize(100, 100), QSize(83, 72)), QSize(83, 72));
    EXPECT_EQ(ImzStripFrameSize(QSize(40, 40), QSize(83, 72)), QSize(40, 40));
    EXPECT_EQ(editor.Image1->picture().size(), QSize(419, 72));

    // The strip: a click on cell 3 selects frame preindex + 3; ">>" moves the strip on.
    editor.stripReleased(Qt::LeftButton, QPoint(3 * 83 + 5, 10));
    EXPECT_EQ(editor.working().framenum(), 4);
    EXPECT_EQ(editor.SpinEdit1->value(), 4);
    editor.Button4->click();
    editor.stripReleased(Qt::LeftButton, QPoint(5, 10));
    EXPECT_EQ(editor.working().framenum(), 2);
    editor.stripReleased(Qt::LeftButton, QPoint(400, 10)); // cell 4: frame 6
    EXPECT_EQ(editor.working().framenum(), 6);
    editor.stripReleased(Qt::LeftButton, QPoint(416, 10)); // past the fifth cell: nothing
    EXPECT_EQ(editor.working().framenum(), 6);

    // A click in the view sets the anchor; Enter in a box confirms and closes nothing.
    editor.show();
    editor.anchorClicked(QPoint(12, 34));
    EXPECT_EQ(editor.Edit1->text(), QStringLiteral("12"));
    EXPECT_EQ(editor.working().picture().y, 34);
    editor.Edit1->setText(QStringLiteral("40000"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor.Edit1, &enter);
    EXPECT_EQ(editor.working().picture().x, -25536);
    EXPECT_EQ(editor.Edit1->text(), QStringLiteral("-25536"));
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(picture.x, 0); // nothing written back before "保存"

    // "删除当前帧" down to the last frame.
    for (int i = 0; i < 6; ++i)
        editor.Button7->click();
    EXPECT_EQ(editor.working().picture().frame, 1);
    messages.clear();
    editor.Button7->click();
    EXPECT_EQ(messages, QStringList{QStringLiteral("最后一帧了")});
    editor.hide();
}

// PNG files that no view could draw: a header that claims 100000 x 100000 over
// a body of 10 bytes, a real 20000 x 20000 of zeros, 8000 x 6000 (past what the
// views' decoder takes) and one whose body is damaged. Every command that takes
// a PNG in refuses each with the picture import's message, and nothing changes:
// not the container, not the folder, not the picture being edited.
TEST_F(ImzEditorCommands, PicturesNoViewCanDrawStayOut)
{
    const std::vector<picfix::PictureBomb> bombs = picfix::PngBombs();
    // The one message said: the import's text of the size, or its start and the reader's reason.
    const auto refused = [this](const QString &name, QSize size) {
        if (messages.size() != 1)
            return false;
        if (size.isValid())
            return messages[0] == ImportUnreadableText(name, ImportTooLargeText(size, PngMaxPixels));
        const QString start = ImportUnreadableText(name, QString());
        return messages[0].startsWith(start) && messages[0].size() > start.size();
    };
    struct Command {
        const char *name;
        TIMZEditMode mode;
        QString container;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"insert", zIMZmode, dir.filePath("tiles.imz"), [this] { Popup(3, form->N2); }},
        {"append", zIMZmode, dir.filePath("tiles.imz"), [this] { Popup(29, form->N4); }},
        {"append to a folder", zPNGmode, dir.filePath("png"), [this] { Popup(29, form->N4); }},
    };
    for (const picfix::PictureBomb &b : bombs)
        WriteAll(dir.filePath(b.file), b.bytes);
    // Nothing changes, so each container is shown once for all of them.
    for (const Command &c : commands) {
        SCOPED_TRACE(c.name);
        Reload(c.mode, c.container);
        const Timz before = form->imz;
        for (const picfix::PictureBomb &b : bombs) {
            SCOPED_TRACE(b.file);
            chosen = QString::fromLatin1(b.file);
            messages.clear();
            c.run();
            EXPECT_TRUE(refused(dir.filePath(b.file), b.size)) << messages.join('|').toStdString();
            EXPECT_EQ(form->imz.PNGnum, 25);
            EXPECT_EQ(FirstFrames(form->imz), FirstFrames(before));
            EXPECT_FALSE(form->HasUnsavedEdits());
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("png/25.png")));
        }
    }
    // The picture editor's frame commands: replace, insert, append.
    TimzPng picture = container.imzPNG[7];
    ImzPictureEditor editor;
    editor.imzPNG = &picture;
    editor.Initial(zIMZmode);
    for (QPushButton *command : {editor.Button8, editor.Button5, editor.Button6})
        for (const picfix::PictureBomb &b : bombs) {
            SCOPED_TRACE(command->text().toStdString() + " " + b.file);
            chosen = QString::fromLatin1(b.file);
            messages.clear();
            command->click();
            EXPECT_TRUE(refused(dir.filePath(b.file), b.size)) << messages.join('|').toStdString();
            EXPECT_EQ(editor.working().picture().frame, 3);
            EXPECT_EQ(editor.working().picture().framedata[0].data, picture.framedata[0].data);
        }
    // A picture handed over by another instance with such a frame is not pasted.
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    const Timz before = form->imz;
    for (const picfix::PictureBomb &b : bombs) {
        SCOPED_TRACE(b.file);
        FakeMessage m;
        m.frame = 2;
        m.framelen = {int32_t(png.size()), int32_t(b.bytes.size())};
        m.framedata = {png, b.bytes};
        StoreImzPicture(form.get(), m);
        messages.clear();
        Popup(2, form->N7);
        EXPECT_TRUE(refused(QStringLiteral("复制的贴图第2帧"), b.size)) << messages.join('|').toStdString();
        EXPECT_EQ(FirstFrames(form->imz), FirstFrames(before));
        EXPECT_FALSE(form->HasUnsavedEdits());
    }
    // One that decodes is pasted, with an empty frame beside it (a frame without a picture).
    FakeMessage m;
    m.frame = 2;
    m.framelen = {int32_t(png.size()), 0};
    m.framedata = {png, QByteArray()};
    StoreImzPicture(form.get(), m);
    messages.clear();
    Popup(2, form->N7);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(form->imz.imzPNG[2].frame, 2);
    EXPECT_EQ(form->imz.imzPNG[2].framedata[0].data, png);
    EXPECT_TRUE(form->HasUnsavedEdits());
}

TEST_F(ImzEditorCommands, SaveByMode)
{
    // A bare name goes to the base folder and Edit2 shows where it went.
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    form->imz.imzPNG[1].x = 42;
    form->Edit2->setText(QStringLiteral("copy.imz"));
    ASSERT_TRUE(form->saveContainer());
    EXPECT_EQ(form->Edit2->text(), dir.filePath("copy.imz"));
    EXPECT_FALSE(form->HasUnsavedEdits());
    Timz back;
    ASSERT_TRUE(ReadImzSingleFile(dir.filePath("copy.imz"), back));
    EXPECT_EQ(back.imzPNG[1].x, 42);
    EXPECT_EQ(back.imzPNG[7].framedata[2].data, container.imzPNG[7].framedata[2].data);
    // Nothing to write to, and a write that fails, are reported; the edits stay.
    form->Edit2->clear();
    messages.clear();
    EXPECT_FALSE(form->saveContainer());
    EXPECT_EQ(messages, QStringList{QStringLiteral("保存的文件名无效！")});
    QDir().mkpath(dir.filePath("adir.imz"));
    form->Edit2->setText(dir.filePath("adir.imz"));
    form->Button4->click();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("保存失败！")));

    // Zip: the index entries are replaced in any letter case, never duplicated,
    // and the pictures stay as they are.
    const QString zipPath = dir.filePath("case.zip");
    {
        std::unique_ptr<TImzZip> zip = openzip(zipPath, ZIP_CREATE);
        ASSERT_TRUE(zip);
        writezipfile(*zip, "INDEX.KA", QByteArray(8, '\0'));
        writezipfile(*zip, "Index.Txt", "1:4,4\r\n");
        writezipfile(*zip, "0.png", container.imzPNG[0].framedata[0].data);
        writezipfile(*zip, "1.PNG", container.imzPNG[1].framedata[0].data);
        ASSERT_TRUE(closezip(zip));
    }
    Reload(zZIPmode, zipPath);
    ASSERT_EQ(form->imz.PNGnum, 2);
    EXPECT_EQ(form->imz.imzPNG[1].x, 4);
    form->imz.imzPNG[0].y = -9;
    messages.clear();
    form->Button4->click();
    EXPECT_TRUE(messages.isEmpty());
    std::unique_ptr<TImzZip> zip = openzip(zipPath, ZIP_RDONLY);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->count(), 4);
    EXPECT_EQ(readzipfile(*zip, "index.ka"), QByteArray::fromHex("0000f7ff04000400"));
    EXPECT_EQ(readzipfile(*zip, "index.txt"), QByteArray("0:0,-9\r\n1:4,4\r\n"));
    EXPECT_EQ(readzipfile(*zip, "1.png"), container.imzPNG[1].framedata[0].data);
    closezip(zip);

    // Folder: the indexes only.
    Reload(zPNGmode, dir.filePath("png"));
    const QDateTime pictureTime = QFileInfo(dir.filePath("png/3_1.png")).lastModified();
    form->imz.imzPNG[3].x = 5;
    ASSERT_TRUE(form->saveContainer());
    Timz folder;
    ASSERT_TRUE(ReadImzFolder(dir.filePath("png"), "index.ka", true, folder));
    EXPECT_EQ(folder.imzPNG[3].x, 5);
    EXPECT_EQ(QFileInfo(dir.filePath("png/3_1.png")).lastModified(), pictureTime);
}

TEST_F(ImzEditorCommands, PackAndUnpack)
{
    // Unpack only from a single file, with its messages.
    Reload(zZIPmode, dir.filePath("tiles.zip"));
    form->Button7->click();
    EXPECT_EQ(messages, QStringList{ImzUnpackModeText()});
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    form->Edit1->setText(dir.filePath("out"));
    messages.clear();
    form->Button7->click();
    EXPECT_EQ(messages, QStringList{ImzUnpackedText()});
    EXPECT_TRUE(QFile::exists(dir.filePath("out/7_2.png")));
    // Into a name that is a file: the failure, no success.
    WriteAll(dir.filePath("afile"), "x");
    form->Edit1->setText(dir.filePath("afile"));
    messages.clear();
    form->Button7->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("解包失败！")));

    // Pack what was unpacked; a target without ".imz" gets it.
    form->Edit1->setText(dir.filePath("out"));
    saveAs = dir.filePath("packed");
    messages.clear();
    form->Button2->click();
    EXPECT_EQ(messages, QStringList{ImzPackedText()});
    EXPECT_EQ(chosenTitles.last(), QStringLiteral("保存imz文件名"));
    Timz packed;
    ASSERT_TRUE(ReadImzSingleFile(dir.filePath("packed.imz"), packed));
    ASSERT_EQ(packed.PNGnum, 25);
    EXPECT_EQ(packed.imzPNG[7].framedata[2].data, container.imzPNG[7].framedata[2].data);
    EXPECT_EQ(packed.imzPNG[24].x, container.imzPNG[24].x);

    // Its failures.
    messages.clear();
    form->Edit1->setText(dir.filePath("nowhere"));
    form->Button2->click();
    QDir().mkpath(dir.filePath("noindex"));
    form->Edit1->setText(dir.filePath("noindex"));
    form->Button2->click();
    saveAs.clear(); // cancelled: nothing, no message
    form->Edit1->setText(dir.filePath("out"));
    form->Button2->click();
    EXPECT_EQ(messages, (QStringList{ImzFolderMissingText(), ImzOffsetsMissingText()}));
}

TEST_F(ImzEditorCommands, BatchOffsets)
{
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    form->Edit4->setText(QStringLiteral("30"));
    form->Edit5->setText(QStringLiteral("23"));
    form->Edit6->setText(QStringLiteral("5"));
    form->Edit7->setText(QStringLiteral("-2"));
    form->ComboBox3->setCurrentIndex(1); // "+"
    form->Button9->click();
    for (int i : {22, 23, 24}) {
        EXPECT_EQ(form->imz.imzPNG[size_t(i)].x, int16_t(container.imzPNG[size_t(i)].x + (i >= 23 ? 5 : 0)));
        EXPECT_EQ(form->imz.imzPNG[size_t(i)].y, int16_t(container.imzPNG[size_t(i)].y - (i >= 23 ? 2 : 0)));
    }
    EXPECT_TRUE(form->HasUnsavedEdits());
    form->ComboBox3->setCurrentIndex(0);
    form->Button10->click(); // y only
    EXPECT_EQ(form->imz.imzPNG[23].y, -2);
    EXPECT_EQ(form->imz.imzPNG[23].x, 5);
    // "/" by 0 is refused and changes nothing; a text that is no number changes nothing silently.
    form->ComboBox3->setCurrentIndex(4);
    form->Edit6->setText(QStringLiteral("0"));
    form->Button9->click();
    EXPECT_EQ(messages, QStringList{OffsetDivideByZeroText()});
    form->Edit4->setText(QStringLiteral("x"));
    form->Edit6->setText(QStringLiteral("2"));
    form->Button8->click();
    EXPECT_EQ(form->imz.imzPNG[23].x, 5);
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(ImzEditorCommands, FightFrames)
{
    QDir().mkpath(dir.filePath("fight01"));
    WriteAll(dir.filePath("fight01/index.ka"), QByteArray(4, '\0'));
    Reload(zPNGmode, dir.filePath("fight01"));
    ASSERT_TRUE(form->Button11->isEnabled());
    FightFrameDialog *dialog = GetFightFrameDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("FightFrame"));
    auto run = [&](std::function<void(FightFrameDialog *)> act) {
        OnNextModal([act](QWidget *modal) {
            auto *d = qobject_cast<FightFrameDialog *>(modal);
            ASSERT_NE(d, nullptr);
            act(d);
        });
        form->Button11->click();
    };
    // A missing file starts at 0 and is created by "确定".
    run([](FightFrameDialog *d) {
        for (QLineEdit *e : d->Edits)
            EXPECT_EQ(e->text(), QStringLiteral("0"));
        d->Edits[1]->setText(QStringLiteral("6"));
        d->Edits[4]->setText(QStringLiteral("2"));
        d->Button1->click();
    });
    const QString file = dir.filePath("fight01/fightframe.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1, 6\n4, 2\n"));
    f.close();
    // It shows what is stored; "取消" writes nothing; a count that is no number stays open.
    run([this](FightFrameDialog *d) {
        EXPECT_EQ(d->Edits[1]->text(), QStringLiteral("6"));
        d->Edits[0]->setText(QStringLiteral("x"));
        d->Button1->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(messages.size(), 1);
        d->Button2->click();
    });
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1, 6\n4, 2\n"));
    f.close();
    // All counts 0 write an empty text.
    run([](FightFrameDialog *d) {
        for (QLineEdit *e : d->Edits)
            e->setText(QStringLiteral("0"));
        d->Button1->click();
    });
    EXPECT_EQ(QFileInfo(file).size(), 0);
    // A single file has no folder to hold the counts: reported.
    messages.clear();
    Reload(zIMZmode, dir.filePath("fight03.imz"));
    run([](FightFrameDialog *d) { d->Button1->click(); });
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("战斗帧数保存失败！")));
}

TEST_F(ImzEditorCommands, UnsavedEditsAskBeforeTheyGo)
{
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    Popup(0, form->N5);
    ASSERT_EQ(form->imz.PNGnum, 24);
    // Cancel keeps the edits and the name shown.
    messages.clear();
    form->Button5->click();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(form->imz.PNGnum, 24);
    form->FileChosen(dir.filePath("tiles.zip"));
    EXPECT_EQ(form->IMZeditMode, zIMZmode);
    EXPECT_EQ(form->imz.PNGnum, 24);
    // OK reads again.
    DialogAnswerHook = [](const DialogRequest &, QString &) { return true; };
    form->Button5->click();
    EXPECT_EQ(form->imz.PNGnum, 25);
    EXPECT_FALSE(form->HasUnsavedEdits());
}

// The container shown is held with its stamps, in each mode: another writer's
// rewrite is read again at once (after a question when there are edits), the
// editor's own saves are not taken for another's, and closing asks before the
// edits go.
TEST_F(ImzEditorCommands, HeldContainerFollowsOtherWriters)
{
    bool agree = false;
    int asked = 0;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        ++asked;
        messages << request.text;
        return agree;
    };
    auto deliver = [] {
        DeliverFileAnnouncements();
        QCoreApplication::processEvents();
    };
    auto edit = [&] { // "=" 7 on x of picture 0
        form->Edit4->setText("0");
        form->Edit5->setText("0");
        form->Edit6->setText("7");
        form->ComboBox3->setCurrentIndex(0);
        form->Button8->click();
        ASSERT_TRUE(form->HasUnsavedEdits());
    };
    const Timz three = MakeImzContainer(3);
    struct Case {
        TIMZEditMode mode;
        QString name;
        std::function<SaveResult(const Timz &)> rewrite;
    };
    const Case cases[] = {
        {zIMZmode, dir.filePath("tiles.imz"), [&](const Timz &t) {
             Timz copy = t;
             return WriteImzSingleFile(dir.filePath("tiles.imz"), copy);
         }},
        {zZIPmode, dir.filePath("tiles.zip"), [&](const Timz &t) { return WriteImzZip(dir.filePath("tiles.zip"), t, "index.ka"); }},
        {zPNGmode, dir.filePath("png"), [&](const Timz &t) { return WriteImzFolderIndexes(dir.filePath("png"), t, "index.ka"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Reload(c.mode, c.name);
        ASSERT_EQ(form->imz.PNGnum, 25);
        asked = 0;
        // Its own save: no question, nothing read again.
        edit();
        ASSERT_TRUE(form->saveContainer());
        deliver();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(form->imz.imzPNG[0].x, 7);
        // Another writer, no edits: read again without a question.
        ASSERT_TRUE(c.rewrite(three));
        deliver();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(form->imz.PNGnum, 3);
        // With edits: asked; Cancel keeps them, OK reads again.
        edit();
        agree = false;
        ASSERT_TRUE(c.rewrite(container));
        deliver();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(form->imz.PNGnum, 3);
        EXPECT_TRUE(form->HasUnsavedEdits());
        // A save over the rewrite it was kept against asks first; No writes nothing.
        std::vector<QByteArray> held;
        for (const QString &path : form->HeldFiles().Paths())
            held.push_back(FileBytes(path));
        EXPECT_FALSE(form->saveContainer());
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(messages.last(), OverwriteQuestion(form->HeldFiles().ChangedSinceRead()));
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ(FileBytes(form->HeldFiles().Paths()[qsizetype(i)]), held[i]);
        EXPECT_TRUE(form->HasUnsavedEdits());
        // A rewrite of other bytes is news again (the same bytes would be none).
        agree = true;
        Timz moved = container;
        moved.imzPNG[1].x = int16_t(moved.imzPNG[1].x + 1);
        ASSERT_TRUE(c.rewrite(moved));
        deliver();
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(form->imz.PNGnum, 25);
        EXPECT_FALSE(form->HasUnsavedEdits());
        // Closing with edits asks; Cancel keeps the window.
        edit();
        agree = false;
        form->show();
        EXPECT_FALSE(form->close());
        EXPECT_EQ(asked, 4);
        agree = true;
        EXPECT_TRUE(form->close());
    }
}

// A save writes over no other container unasked: a single file named in Edit2
// since it was shown only after OK, a zip's offsets always into the archive shown.
TEST_F(ImzEditorCommands, SaveWritesOverNoOtherContainerUnasked)
{
    Reload(zIMZmode, dir.filePath("tiles.imz"));
    Popup(0, form->N5);
    const QByteArray other = FileBytes(dir.filePath("fight03.imz"));
    form->Edit2->setText(dir.filePath("fight03.imz"));
    EXPECT_FALSE(form->saveContainer());
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(FileBytes(dir.filePath("fight03.imz")), other);
    EXPECT_TRUE(form->HasUnsavedEdits());
    agree = true;
    EXPECT_TRUE(form->saveContainer());
    Timz back;
    ASSERT_TRUE(ReadImzSingleFile(dir.filePath("fight03.imz"), back));
    EXPECT_EQ(back.PNGnum, 24);
    // Saved there, the file is the one shown: the next save asks nothing.
    messages.clear();
    EXPECT_TRUE(form->saveContainer());
    EXPECT_TRUE(messages.isEmpty());

    ASSERT_TRUE(WriteImzZip(dir.filePath("other.zip"), MakeImzContainer(2), QStringLiteral("index.ka")).ok);
    const QByteArray otherZip = FileBytes(dir.filePath("other.zip"));
    Reload(zZIPmode, dir.filePath("tiles.zip"));
    form->imz.imzPNG[0].x = 3;
    form->Edit2->setText(dir.filePath("other.zip"));
    ASSERT_TRUE(form->saveContainer());
    EXPECT_EQ(FileBytes(dir.filePath("other.zip")), otherZip);
    ASSERT_TRUE(ReadImzZip(dir.filePath("tiles.zip"), "index.ka", true, back));
    EXPECT_EQ(back.imzPNG[0].x, 3);
}

} // namespace
