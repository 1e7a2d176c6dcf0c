// The pixel editor: the zoomed view painted part by part, the editor's rules
// on a small picture (one table), and the import window's selection edited.
#include "pictures/ui/pictureimportwindow.h"
#include "pictures/ui/pixeleditor.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/grpgrid.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Converted once to the RGB32 form that QImage::pixel returns, so expected pixels compare
// directly, alpha byte included.
const uint32_t Trans = Rgb32FromTColor(transcolor);

// A w x h picture whose every pixel differs (colour from x and y).
QImage Distinct(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // Steps of 20 starting at 10 stay within a byte up to index 12 (10 + 12 * 20 = 250). The
    // largest picture made here is 12 x 8, so a moved, mirrored or cropped pixel can be told from
    // its neighbours.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(10 + x * 20, 10 + y * 20, 77));
    return img;
}

} // namespace

// Builds the complete view by a simple per-pixel rule, then paints random parts with PaintEditView
// and compares each part with the same area of that reference.
TEST(PixelEditView, VisiblePartEqualsTheWholeZoomedPicture)
{
    // The fixed seed gives the same parts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const QImage bitmap = Distinct(9, 7);
    const uint32_t back = 0xFF202020u;
    for (int zoom : PixelEditZooms) {
        // Three crosses: none, one inside the 9 x 7 picture, and one at column 40, row -1. No
        // picture pixel matches the last, so it must leave the view unchanged although it is
        // shown.
        for (const TOffsetCross cross :
             {TOffsetCross{}, TOffsetCross{true, 2, 5}, TOffsetCross{true, 40, -1}}) {
            // The reference: the whole view, pixel by pixel.
            QImage whole(9 * zoom + 13, 7 * zoom + 11, QImage::Format_RGB32);
            // The reference is 13 pixels wider and 11 higher than the zoomed picture, so the
            // background beyond the picture is compared too.
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    uint32_t px = back;
                    if (x < 9 * zoom && y < 7 * zoom) {
                        // Integer division maps a zoom x zoom block to one picture pixel: at zoom
                        // 4, view columns 8 to 11 give bx = 2.
                        const int bx = x / zoom, by = y / zoom;
                        px = bitmap.pixel(bx, by);
                        // The cross covers the full zoomed column and row, not a thin line: a
                        // match in either coordinate is enough.
                        if (cross.shown && (bx == cross.x || by == cross.y))
                            px = OffsetCrossPixel;
                    }
                    whole.setPixel(x, y, px);
                }
            for (int k = 0; k < 12; ++k) {
                const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
                // An origin runs from -5 to the view's size less 6, so some parts begin left of or
                // above the view and others run past its right or bottom edge. The cast to int
                // comes before the subtraction, or -5 would wrap around as an unsigned value.
                const QPoint origin(int(rng() % uint32_t(whole.width())) - 5,
                                    int(rng() % uint32_t(whole.height())) - 5);
                QImage part(w, h, QImage::Format_RGB32);
                // A new QImage has undefined contents, so PaintEditView must write each pixel of
                // the part, also where the part lies outside the view.
                PaintEditView(part, origin, bitmap, zoom, cross, back);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const QPoint v = origin + QPoint(x, y);
                        // Outside the reference the background is expected as well, so there is no
                        // visible border between the margin and the space beyond it.
                        const uint32_t want = whole.rect().contains(v) ? whole.pixel(v) : back;
                        ASSERT_EQ(part.pixel(x, y), want)
                            << "zoom " << zoom << " at " << v.x() << "," << v.y();
                    }
            }
        }
    }
}

// Runs an editor with its dialogs answered by a hook. A test sets inputAnswer before an action and
// reads from requests which dialogs the action raised, in order.
class PixelEditorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ResetGrpListState();
        // Input dialogs get inputAnswer and true; the other kinds are recorded and get false.
        // Recording comes before the branch, so the counts checked below include messages and
        // conversion errors as well as input dialogs.
        DialogAnswerHook = [this](const DialogRequest &r, QString &answer) {
            requests.push_back(r);
            if (r.kind == DialogKind::Input) {
                answer = inputAnswer;
                return true;
            }
            return false;
        };
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, which is destroyed after each test. The show
        // hook refers to a test's local variables, so it is cleared here too, even when an ASSERT
        // has left the test early.
        DialogAnswerHook = nullptr;
        PixelEditorShowHook = nullptr;
        ResetGrpListState();
    }

  public:
    // Public because the table's lambdas reach these through a PixelEditorTest reference, and a
    // derived test class may not use protected members through a reference to its base.
    std::vector<DialogRequest> requests;
    QString inputAnswer;
};

// Each row opens an archive edit of picture 12 (`picture`, offsets 3 and 4) in
// a fresh editor with the fixture palette lent, acts and checks.
TEST_F(PixelEditorTest, EditRules)
{
    const TPalette &pal = picfix::FixturePalette();
    // One case: the size of the Distinct picture to open and the steps to run on it. The lambda
    // gets an untouched copy as `before`, the reference for its pixel checks.
    struct Row {
        const char *name;
        QSize size;
        std::function<void(PixelEditor &, const QImage &before, PixelEditorTest &)> run;
    };
    const Row rows[] = {
        {"caption, size and offsets shown",
         {10, 10},
         [](PixelEditor &e, const QImage &, PixelEditorTest &) {
             EXPECT_EQ(e.windowTitle(), QStringLiteral("贴图编辑 - 12"));
             EXPECT_FALSE(e.Panel2->isHidden());
             EXPECT_FALSE(e.SpeedButton4->isHidden());
             EXPECT_EQ(e.Label7->text(), QStringLiteral("为与游戏调色板颜色区分，透明色仍使用墨绿色背景。"));
             EXPECT_EQ(e.Edit1->text(), "10");
             EXPECT_EQ(e.Edit3->text(), "3");
             EXPECT_EQ(e.Edit4->text(), "4");
             // At zoom 1 a view pixel is a picture pixel, so the rows that leave the zoom alone
             // can use mouse positions as picture coordinates.
             EXPECT_EQ(e.EditZoom, 1);
             EXPECT_EQ(e.Image1->size(), QSize(10, 10));
         }},
        {"palette grid: entry 255 bottom right; a cell past the count is ignored",
         {10, 10},
         [&pal](PixelEditor &e, const QImage &, PixelEditorTest &) {
             // Cells are 12 pixels wide and high, sixteen a row: 185 / 12 = 15 and 191 / 12 = 15,
             // so the entry is 15 * 16 + 15 = 255.
             e.paletteMouseDown(185, 191);
             EXPECT_EQ(e.EditColor, PaletteColour(pal.planes(), 255));
             EXPECT_EQ(e.Image2->grid.pixel(185, 191), Rgb32FromTColor(PaletteColour(pal.planes(), 255)));
             // The count is lowered behind the editor's back, so the grid has to be drawn again
             // before it shows 16 entries.
             ImportPaletteCount = 16;
             e.Drawpallet();
             e.paletteMouseDown(5, 15); // second row
             // Column 0 of row 1 is entry 16, the first one past a count of 16. The click leaves
             // the colour picked before, and the cell is white.
             EXPECT_EQ(e.EditColor, PaletteColour(pal.planes(), 255));
             EXPECT_EQ(e.Image2->grid.pixel(5, 15), 0xFFFFFFFFu);
             // 191 / 12 = 15 and 11 / 12 = 0: entry 15, the last valid one.
             e.paletteMouseDown(191, 11);
             EXPECT_EQ(e.EditColor, PaletteColour(pal.planes(), 15));
             EXPECT_EQ(e.Image3->palette().color(QPalette::Window).rgb(),
                       Rgb32FromTColor(PaletteColour(pal.planes(), 15)));
         }},
        {"zoom 4: a right click draws one pixel and its block",
         {10, 10},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             e.ComboBox1->setCurrentIndex(2);
             ASSERT_EQ(e.EditZoom, 4);
             EXPECT_EQ(e.Image1->size(), QSize(40, 40));
             e.setEditColor(0x00FF00);
             // View position (9, 14) at zoom 4 is picture pixel (9 / 4, 14 / 4) = (2, 3).
             e.pictureMouseDown(Qt::RightButton, 9, 14);
             for (int y = 0; y < 10; ++y)
                 for (int x = 0; x < 10; ++x)
                     ASSERT_EQ(e.EditBitmap.pixel(x, y), x == 2 && y == 3 ? 0xFF00FF00u : before.pixel(x, y));
             // The grab starts at view (7, 11), one pixel outside the drawn block, which covers 8
             // to 11 by 12 to 15. Grab pixels (1, 1) and (4, 4) are the block's opposite corners;
             // (0, 0) and (5, 5) belong to the diagonal neighbours (1, 2) and (3, 4) and must keep
             // their colours.
             const QImage view = e.Image1->grab(QRect(7, 11, 6, 6)).toImage();
             EXPECT_EQ(view.pixel(1, 1), 0xFF00FF00u); // (8, 12)
             EXPECT_EQ(view.pixel(4, 4), 0xFF00FF00u); // (11, 15)
             EXPECT_EQ(view.pixel(0, 0), before.pixel(1, 2));
             EXPECT_EQ(view.pixel(5, 5), before.pixel(3, 4));
             // A left click picks; the middle button does nothing.
             e.pictureMouseDown(Qt::LeftButton, 0, 0);
             EXPECT_EQ(Rgb32FromTColor(e.EditColor), before.pixel(0, 0));
             // (20, 20) at zoom 4 is picture pixel (5, 5).
             e.pictureMouseDown(Qt::MiddleButton, 20, 20);
             EXPECT_EQ(e.EditBitmap.pixel(5, 5), before.pixel(5, 5));
         }},
        {"wheel: 16 stays 16, 1 stays 1, and the wheel is taken",
         {10, 10},
         [](PixelEditor &e, const QImage &, PixelEditorTest &) {
             auto wheel = [&](int dy) {
                 // The angle delta is set and the pixel delta is empty, as with a plain mouse
                 // wheel; 120 is one notch.
                 QWheelEvent ev(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, dy), Qt::NoButton,
                                Qt::NoModifier, Qt::NoScrollPhase, false);
                 // Sent to the viewport, because a scroll area's wheel events arrive there and not
                 // at the area itself.
                 QCoreApplication::sendEvent(e.ScrollBox1->viewport(), &ev);
                 return ev.isAccepted();
             };
             for (int i = 0; i < 6; ++i)
                 wheel(120);
             EXPECT_EQ(e.EditZoom, 16);
             // The combo box must follow a zoom changed by the wheel, or the two would disagree.
             EXPECT_EQ(e.ComboBox1->currentText(), "16");
             for (int i = 0; i < 7; ++i)
                 wheel(-120);
             EXPECT_EQ(e.EditZoom, 1);
             EXPECT_EQ(e.ScrollBox1->verticalScrollBar()->value(), 0);
         }},
        {"size 10 x 10 to 12 x 11: new columns and row transparent",
         {10, 10},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             e.Edit1->setText("12");
             e.Edit2->setText("11");
             // Typing alone changes nothing here: Button5 reads the edit fields and applies them.
             e.Button5->click();
             ASSERT_EQ(e.EditBitmap.size(), QSize(12, 11));
             // The old picture stays at the top left, so x >= 10 or y >= 10 marks exactly the
             // added area.
             for (int y = 0; y < 11; ++y)
                 for (int x = 0; x < 12; ++x)
                     ASSERT_EQ(e.EditBitmap.pixel(x, y), x >= 10 || y >= 10 ? Trans : before.pixel(x, y));
             e.Edit1->setText("5");
             e.Edit2->setText("5");
             e.Button5->click();
             // Cropping also works from the top left. The added transparent strips lie outside the
             // first 5 x 5 pixels, so the result is a plain crop of the first picture.
             EXPECT_EQ(e.EditBitmap, before.copy(0, 0, 5, 5));
         }},
        {"sizes outside 1 .. 32767 refused; a bad number stops after what came before it",
         {10, 10},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &t) {
             // 0 and 32768 are the first values beyond each end of the range. Each refusal raises
             // one dialog, hence the three requests after the loop, and leaves the picture as it
             // was.
             for (const char *w : {"0", "32768", "-3"}) {
                 e.Edit1->setText(w);
                 e.Button5->click();
                 EXPECT_EQ(e.EditBitmap, before) << w;
             }
             EXPECT_EQ(t.requests.size(), 3u);
             // The width must be valid again, or the size refusal would come before the offsets
             // are reached.
             e.Edit1->setText("10");
             e.Edit3->setText("9");
             e.Edit4->setText("zz");
             e.Button5->click();
             ASSERT_EQ(t.requests.size(), 4u);
             EXPECT_EQ(t.requests.back().kind, DialogKind::ConversionError);
             // Fields are applied in turn: 9 is stored before "zz" fails to convert, and the y
             // offset keeps its old 4. Nothing is rolled back.
             EXPECT_EQ(grpxoffset, 9);
             EXPECT_EQ(grpyoffset, 4);
         }},
        {"turn 3 x 2 anticlockwise, then back clockwise; offsets exchanged",
         {3, 2},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             e.Button8->click();
             ASSERT_EQ(e.EditBitmap.size(), QSize(2, 3));
             // Anticlockwise, the new pixel (x, y) comes from the old (2 - y, x): (0, 0) from the
             // top right (2, 0), and (1, 2) from (0, 1).
             EXPECT_EQ(e.EditBitmap.pixel(0, 0), before.pixel(2, 0));
             EXPECT_EQ(e.EditBitmap.pixel(1, 2), before.pixel(0, 1));
             EXPECT_EQ(grpxoffset, 4);
             EXPECT_EQ(grpyoffset, 3);
             EXPECT_EQ(e.Edit1->text(), "2");
             EXPECT_EQ(e.Edit3->text(), "4");
             e.Button9->click();
             EXPECT_EQ(e.EditBitmap, before);
             e.Button9->click(); // clockwise: the old bottom-left pixel comes to the top left
             EXPECT_EQ(e.EditBitmap.pixel(0, 0), before.pixel(0, 1));
         }},
        {"mirrors",
         {3, 2},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             e.Button6->click();
             EXPECT_EQ(e.EditBitmap.pixel(0, 0), before.pixel(2, 0));
             e.Button7->click();
             // The mirrors add up: the left-right one brought column 2 to the left, and the
             // top-bottom one now brings row 1 to the top, so (0, 0) shows the old (2, 1).
             EXPECT_EQ(e.EditBitmap.pixel(0, 0), before.pixel(2, 1));
             // A mirror leaves the offsets alone, unlike a turn.
             EXPECT_EQ(grpxoffset, 3);
         }},
        {"custom colour: red offers FF0000; the same answer keeps it, over FFFFFF or no number refused",
         {3, 2},
         [](PixelEditor &e, const QImage &, PixelEditorTest &t) {
             // A TColor keeps red in its low byte, so 0x0000FF is red, while the dialog's text is
             // in RGB order and reads FF0000.
             e.setEditColor(0x0000FF);
             for (const char *answer : {"FF0000", "1000000", "xyz", "00ff00"}) {
                 t.inputAnswer = QString::fromLatin1(answer);
                 e.Button4->click();
             }
             // Four input dialogs and two refusals: request 0 is the first input, 1 and 2 are the
             // input and refusal for 1000000 (one more than FFFFFF), 3 and 4 those for xyz, and 5
             // is the last input.
             ASSERT_EQ(t.requests.size(), 6u);
             EXPECT_EQ(t.requests[0].def, "FF0000");
             EXPECT_EQ(t.requests[0].caption, QStringLiteral("自定义颜色"));
             EXPECT_EQ(t.requests[0].text, QStringLiteral("请以十六进制方式输入（RGB）"));
             EXPECT_EQ(t.requests[2].text, ColourTooLargeText());
             EXPECT_EQ(t.requests[4].kind, DialogKind::ConversionError);
             EXPECT_EQ(e.EditColor, 0x00FF00u);
         }},
        {"a pick on the offset cross reads the picture, not the red cross",
         {10, 10},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             e.CheckBox1->click();
             e.SpeedButton2->click();
             EXPECT_FALSE(e.SpeedButton3->isChecked());
             // The x offset is 3, so the cross covers column 3 and the view shows its red at (3,
             // 0), while EditBitmap still holds the picture's own colour.
             EXPECT_EQ(e.Image1->grab(QRect(3, 0, 1, 1)).toImage().pixel(0, 0), OffsetCrossPixel);
             e.pictureMouseDown(Qt::LeftButton, 3, 0);
             EXPECT_EQ(Rgb32FromTColor(e.EditColor), before.pixel(3, 0));
             // The transparent tool also reads the picture: only that colour goes.
             e.SpeedButton4->click();
             // Row 4 is on the cross as well, as the y offset is 4. A colour read from the view
             // would be the cross's red, which matches no pixel of this picture.
             e.pictureMouseDown(Qt::LeftButton, 7, 4);
             for (int y = 0; y < 10; ++y)
                 for (int x = 0; x < 10; ++x)
                     ASSERT_EQ(e.EditBitmap.pixel(x, y), x == 7 && y == 4 ? Trans : before.pixel(x, y));
         }},
        {"tools: one down at most, all may be up",
         {3, 2},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &) {
             EXPECT_EQ(e.Image1->toolTip(), QStringLiteral("鼠标左键拾取，右键绘图"));
             e.SpeedButton1->click();
             EXPECT_FALSE(e.SpeedButton3->isChecked());
             EXPECT_TRUE(e.Image1->toolTip().isEmpty());
             // A second click on the tool that is down raises it, leaving none down; the right
             // click below then draws nothing.
             e.SpeedButton1->click();
             for (QToolButton *b : {e.SpeedButton1, e.SpeedButton2, e.SpeedButton3, e.SpeedButton4})
                 EXPECT_FALSE(b->isChecked());
             e.pictureMouseDown(Qt::RightButton, 1, 1);
             EXPECT_EQ(e.EditBitmap, before);
             e.SpeedButton3->click();
         }},
        {"clipboard: copy and paste, Edit1 and Edit2 follow; a picture too large is refused",
         {3, 2},
         [](PixelEditor &e, const QImage &before, PixelEditorTest &t) {
             e.Button1->click();
             // The clipboard may hand the picture back in another pixel format, so it is converted
             // before the comparison.
             EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), before);
             QGuiApplication::clipboard()->setImage(Distinct(7, 5));
             e.Button2->click();
             EXPECT_EQ(e.EditBitmap.size(), QSize(7, 5));
             EXPECT_EQ(e.Edit1->text(), "7");
             EXPECT_EQ(e.Edit2->text(), "5");
             // 40000 exceeds the 32767 limit on a side. The picture pasted before must stay, with
             // one dialog raised.
             QGuiApplication::clipboard()->setImage(QImage(40000, 1, QImage::Format_RGB32));
             e.Button2->click();
             EXPECT_EQ(e.EditBitmap.size(), QSize(7, 5));
             EXPECT_EQ(t.requests.size(), 1u);
             QGuiApplication::clipboard()->clear();
             e.Button2->click(); // nothing on the clipboard: only drawn again
             EXPECT_EQ(e.EditBitmap.size(), QSize(7, 5));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows count dialogs from zero, so requests left by the row before must go.
        requests.clear();
        // Declared before the editor and so destroyed after it: the palette stays lent for the
        // editor's whole life.
        const ImportPaletteLend lend(pal.planes(), 256);
        PixelEditor editor;
        const QImage before = Distinct(row.size.width(), row.size.height());
        editor.BeginArchiveEdit(12, before, 3, 4);
        editor.show();
        // An ASSERT inside a row's lambda leaves just that lambda, so the remaining rows still
        // run.
        row.run(editor, before, *this);
    }
}

// Follows a selection out of the import window into the editor and back, first closed without
// saving, then saved.
TEST_F(PixelEditorTest, ImportSelectionEditedAndPutBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.bmp");
    ASSERT_TRUE(Distinct(12, 8).save(path, "BMP"));
    PictureImportWindow form;
    ImportFileName = path;
    form.picdisplay();
    form.Edit5->setText("3"); // height
    form.Edit6->setText("4"); // width
    form.confirmSelection();
    form.stepSelectionLeft(true);
    form.stepSelectionLeft(true);
    form.stepSelectionTop(true);
    // Two steps right and one down place the 4 x 3 selection at (2, 1), the origin used in the
    // pixel checks below.
    ASSERT_EQ(form.selection().SelLeft, 2);
    const QImage before = form.importBitmap();
    ASSERT_TRUE(form.Button7->isEnabled());

    int shown = 0;
    // Runs each time Button7 opens the editor. Both runs draw the same red pixel, but only the
    // second saves, so the difference in the result comes from saving alone.
    PixelEditorShowHook = [&](PixelEditor &e) {
        ++shown;
        EXPECT_EQ(e.windowTitle(), QStringLiteral("贴图编辑"));
        EXPECT_EQ(e.EditSource, 0);
        EXPECT_TRUE(e.SpeedButton4->isHidden());
        EXPECT_TRUE(e.Label7->text().isEmpty());
        // Checked on both openings: the second must again see the original pixels, not the red one
        // dropped with the first editor.
        EXPECT_EQ(e.EditBitmap, before.copy(2, 1, 4, 3).convertToFormat(QImage::Format_RGB32));
        e.setEditColor(0x0000FF);
        e.pictureMouseDown(Qt::RightButton, 0, 0);
        if (shown == 2)
            e.saveAndClose();
    };
    form.Button7->click(); // closed without saving
    EXPECT_EQ(form.importBitmap(), before);
    form.Button7->click();
    EXPECT_EQ(shown, 2);
    // Editor pixel (0, 0) lands at the selection's origin (2, 1). Red as a TColor, 0x0000FF, is
    // 0xFFFF0000 as a QImage pixel.
    EXPECT_EQ(form.importBitmap().pixel(2, 1), 0xFFFF0000u);
    EXPECT_EQ(form.importBitmap().pixel(3, 1), before.pixel(3, 1));
    EXPECT_EQ(form.Image1->picture.pixel(4, 4), form.importBitmap().pixel(4, 4)); // the view follows
}
