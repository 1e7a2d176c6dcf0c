// The IMZ editor: grid geometry, popup enabling, thumbnails decoded once, the
// re-reading of a folder's visible pictures, and the window headless on fixture
// containers in its three modes: opening, failures, mode switching, animation,
// hover, the drag payload and a received picture.
#include "pictures/ui/imzeditor.h"

#include "fixtures/imz_fixture.h"
#include "head/globals.h"
#include "pictures/grpgrid.h"
#include "pictures/imzformat.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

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
    // The commands that are not built yet are there, switched off.
    for (const char *name :
         {"Button4", "Button11", "Button1", "Button2", "Button7", "Button8", "Button9", "Button10"})
        EXPECT_FALSE(form->findChild<QPushButton *>(QLatin1String(name))->isEnabled()) << name;
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(form->popupAction(i)->isEnabled());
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

TEST_F(ImzEditorTest, FailuresLeaveAnEmptyGrid)
{
    Show(zIMZmode, dir.filePath("tiles.imz"));
    ASSERT_EQ(form->imz.PNGnum, 25);
    // A file that is not there: empty, no message.
    Show(zIMZmode, dir.filePath("missing.imz"));
    EXPECT_EQ(form->imz.PNGnum, 0);
    EXPECT_EQ(form->ScrollBar1->maximum(), 0);
    EXPECT_TRUE(messages.isEmpty());
    Show(zZIPmode, dir.filePath("missing.zip"));
    EXPECT_EQ(form->imz.PNGnum, 0);
    EXPECT_TRUE(messages.isEmpty());
    // A damaged single file.
    WriteAll(dir.filePath("bad.imz"), QByteArray("\x05\x00\x00\x00\x10", 5));
    Show(zIMZmode, dir.filePath("bad.imz"));
    EXPECT_EQ(form->imz.PNGnum, 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("读取失败！")});
    // A folder without index goes back to the single-file mode.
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
    // Only connected commands follow the table.
    form->ConnectCommand(form->N1, [] {});
    form->preparePopup();
    EXPECT_TRUE(form->N1->isEnabled());
    EXPECT_FALSE(form->N2->isEnabled());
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

} // namespace
