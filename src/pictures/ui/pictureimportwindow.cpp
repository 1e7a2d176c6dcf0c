/*
 * Loads a picture, lets the user set a selection and a transparent colour on it, and appends the
 * selected part to an archive's index and data files, one item for each frame of a GIF. picdisplay
 * loads the file named by ImportFileName and resets the selection; the mouse, arrow and edit
 * handlers then change sel_, and Drawsquare shows it on a copy of the picture. importToArchive
 * encodes with that same sel_ and writes once at the end. ImportFileName lives outside the window,
 * so that a caller can set it before asking a window to display it.
 */
#include "pictures/ui/pictureimportwindow.h"
#include "platform/ui/controls.h"

#include "core/filefit.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "pictures/archive.h"
#include "pictures/ui/pixeleditor.h"
#include "pictures/ui/toolfiles.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorentrypoints.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Opaque, with red and blue both 0x80, so the value is the same whichever of the two comes first.
constexpr QRgb FrameColour = 0xFF800080u; // $800080

// An empty reason leaves just the heading, with no blank line after it.
void ImportFailed(QWidget *owner, const QString &why)
{
    QString text = QStringLiteral("导入失败！");
    if (!why.isEmpty())
        text += QLatin1Char('\n') + why;
    ShowMessageBox(owner, text, QStringLiteral("提示！"), MessageIcon::Error);
}

} // namespace

// ---- Image1 ----

PictureImportView::PictureImportView(PictureImportWindow *form, QWidget *parent)
    : QWidget(parent), form_(form)
{
    // Moves arrive without a button too; pictureMouseMove drops them while no drag is running.
    setMouseTracking(true);
}

// Drawn unscaled at the corner, so the mouse handlers can pass widget positions on as picture
// pixels.
void PictureImportView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!picture.isNull())
        p.drawImage(0, 0, picture);
}

void PictureImportView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        form_->pictureMouseDown(int(event->position().x()), int(event->position().y()));
}

void PictureImportView::mouseMoveEvent(QMouseEvent *event)
{
    form_->pictureMouseMove(int(event->position().x()), int(event->position().y()));
}

// The release of any button ends a drag; pictureMouseUp ignores it when none is running.
void PictureImportView::mouseReleaseEvent(QMouseEvent *)
{
    form_->pictureMouseUp();
}

// ---- PictureImportWindow ----

PictureImportWindow::PictureImportWindow(QWidget *parent) : QWidget(parent)
{
    // Controls come first, then their signals, then the palette and the archive list, since the
    // last steps fill controls made earlier.
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("图片导入"));
    auto *outer = new QVBoxLayout(this);
    auto *top = new QGridLayout;
    outer->addLayout(top);

    auto edit = [this](const char *name, bool readOnly) {
        QLineEdit *e = Named(new QLineEdit(this), name);
        e->setReadOnly(readOnly);
        return e;
    };
    auto button = [this](const char *name, const QString &caption) {
        return Named(new QPushButton(caption, this), name);
    };
    Edit1 = edit("Edit1", true);
    Edit2 = edit("Edit2", true);
    Edit3 = edit("Edit3", true);
    Button1 = button("Button1", QStringLiteral("读取col文件"));
    Button2 = button("Button2", QStringLiteral("读取idx文件"));
    Button3 = button("Button3", QStringLiteral("读取grp文件"));
    top->addWidget(Edit1, 0, 0);
    top->addWidget(Button1, 0, 1);
    top->addWidget(Edit2, 1, 0);
    top->addWidget(Button2, 1, 1);
    top->addWidget(Edit3, 2, 0);
    top->addWidget(Button3, 2, 1);
    top->addWidget(new QLabel(QStringLiteral("选择常用grp文件"), this), 0, 2);
    ComboBox1 = Named(new QComboBox(this), "ComboBox1");
    top->addWidget(ComboBox1, 0, 3);
    top->addWidget(new QLabel(QStringLiteral("进度条"), this), 1, 2);
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    top->addWidget(ProgressBar1, 1, 3);
    Button4 = button("Button4", QStringLiteral("打开图片"));
    Button5 = button("Button5", QStringLiteral("导入GRP"));
    top->addWidget(Button4, 2, 2);
    top->addWidget(Button5, 2, 3);

    auto *sel = new QGridLayout;
    top->addLayout(sel, 0, 4, 3, 1);
    sel->addWidget(new QLabel(QStringLiteral("选择框在图片中的位置:"), this), 0, 0, 1, 2);
    // Takes the two button members by reference and fills them, so one call makes the pair and the
    // box that holds it. Their object names come from the box's, as in "UpDown1Up".
    auto updown = [this](const char *name, QToolButton *&up, QToolButton *&down) {
        auto *box = Named(new QWidget(this), name);
        auto *l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        up = new QToolButton(box);
        up->setArrowType(Qt::UpArrow);
        up->setObjectName(QLatin1String(name) + QStringLiteral("Up"));
        down = new QToolButton(box);
        down->setArrowType(Qt::DownArrow);
        down->setObjectName(QLatin1String(name) + QStringLiteral("Down"));
        l->addWidget(up);
        l->addWidget(down);
        return box;
    };
    // Read-only, because the position comes from dragging, the arrows or loading a picture, not
    // from typing.
    Edit9 = edit("Edit9", true);
    Edit10 = edit("Edit10", true);
    sel->addWidget(new QLabel(QStringLiteral("左上角点x"), this), 1, 0);
    sel->addWidget(Edit9, 1, 1);
    sel->addWidget(updown("UpDown1", UpDown1Up, UpDown1Down), 1, 2);
    sel->addWidget(new QLabel(QStringLiteral("左上角点y"), this), 2, 0);
    sel->addWidget(Edit10, 2, 1);
    sel->addWidget(updown("UpDown2", UpDown2Up, UpDown2Down), 2, 2);
    sel->addWidget(new QLabel(QStringLiteral("选取部分图片时选择框的宽高"), this), 0, 3, 1, 2);
    // Height comes before width here; confirmSelection, picdisplay and the labels all keep Edit5
    // as the height and Edit6 as the width.
    Edit5 = edit("Edit5", false);
    Edit6 = edit("Edit6", false);
    Edit7 = edit("Edit7", false);
    Edit8 = edit("Edit8", false);
    sel->addWidget(new QLabel(QStringLiteral("高度"), this), 1, 3);
    sel->addWidget(Edit5, 1, 4);
    sel->addWidget(new QLabel(QStringLiteral("宽度"), this), 2, 3);
    sel->addWidget(Edit6, 2, 4);
    sel->addWidget(new QLabel(QStringLiteral("x偏移"), this), 1, 5);
    sel->addWidget(Edit7, 1, 6);
    sel->addWidget(new QLabel(QStringLiteral("y偏移"), this), 2, 5);
    sel->addWidget(Edit8, 2, 6);
    Button6 = button("Button6", QStringLiteral("确认宽高和偏移"));
    Button7 = button("Button7", QStringLiteral("编辑当前区域"));
    sel->addWidget(Button6, 3, 3, 1, 2);
    sel->addWidget(Button7, 3, 5, 1, 2);

    CheckBox1 = Named(new QCheckBox(QStringLiteral("是否有透明色"), this), "CheckBox1");
    top->addWidget(CheckBox1, 3, 0);
    GroupBox1 = Named(new QGroupBox(QStringLiteral("透明色选择"), this), "GroupBox1");
    auto *g = new QHBoxLayout(GroupBox1);
    Label1 = Named(new QLabel(QStringLiteral("透明色"), GroupBox1), "Label1");
    Edit4 = Named(new QLineEdit(GroupBox1), "Edit4");
    Edit4->setReadOnly(true);
    SpeedButton1 = Named(new QToolButton(GroupBox1), "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("拾取颜色"));
    SpeedButton1->setCheckable(true);
    g->addWidget(Label1);
    g->addWidget(Edit4);
    g->addWidget(SpeedButton1);
    top->addWidget(GroupBox1, 3, 1, 1, 3);
    // Hidden until CheckBox1 is ticked, by the user or by picdisplay.
    GroupBox1->hide();

    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    Image1 = Named(new PictureImportView(this, ScrollBox1), "Image1");
    // The scroll area leaves its widget's size alone by default, so the fixed size that picdisplay
    // sets decides how far it scrolls.
    ScrollBox1->setWidget(Image1);
    outer->addWidget(ScrollBox1, 1);

    Timer1 = Named(new QTimer(this), "Timer1");
    // In milliseconds: a drag redraws about 20 times a second, however many moves arrive.
    Timer1->setInterval(50);
    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    connect(Button1, &QPushButton::clicked, this, [this] { choosePaletteFile(); });
    connect(Button2, &QPushButton::clicked, this, [this] { chooseIndexFile(); });
    connect(Button3, &QPushButton::clicked, this, [this] { chooseDataFile(); });
    connect(Button4, &QPushButton::clicked, this, [this] { openPicture(); });
    connect(Button5, &QPushButton::clicked, this, [this] { importToArchive(); });
    connect(Button6, &QPushButton::clicked, this, [this] { confirmSelection(); });
    connect(Button7, &QPushButton::clicked, this, [this] { editSelection(); });
    // activated comes only from a choice by the user, so setting the index in code does not touch
    // the paths.
    connect(ComboBox1, &QComboBox::activated, this, [this](int k) { chooseCommonArchive(k); });
    // clicked is not sent by setChecked, which is why picdisplay shows GroupBox1 itself after
    // ticking the box.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { toggleTransparency(); });
    connect(UpDown1Up, &QToolButton::clicked, this, [this] { stepSelectionLeft(true); });
    connect(UpDown1Down, &QToolButton::clicked, this, [this] { stepSelectionLeft(false); });
    connect(UpDown2Up, &QToolButton::clicked, this, [this] { stepSelectionTop(true); });
    connect(UpDown2Down, &QToolButton::clicked, this, [this] { stepSelectionTop(false); });
    connect(Timer1, &QTimer::timeout, this, [this] { dragTick(); });

    // FormCreate: the palette of the game folder and the common archives.
    resize(800, 600);
    const QString palette = PaletteFile.isEmpty() ? QString() : GameFile(PaletteFile);
    if (!palette.isEmpty() && QFileInfo(palette).isFile()) {
        Edit1->setText(palette);
        // Each colour takes three bytes: a file of 768 bytes gives 256 entries, one of 300 bytes
        // gives 100, and a longer file is cut at 256.
        const int entries = int(std::min<qint64>(QFileInfo(palette).size() / 3, 256));
        // A failed read stays silent here and leaves ImportPaletteCount as it was.
        const int read = ReadColFile(palette, ImportPaletteR.data(), ImportPaletteG.data(),
                                     ImportPaletteB.data(), entries);
        if (read >= 0)
            ImportPaletteCount = read;
    }
    ComboBox1->addItems(CommonArchiveTitles());
    // Nothing is preselected, so the list does not name an archive while the path edits are still
    // empty.
    ComboBox1->setCurrentIndex(-1);
}

PictureImportWindow::~PictureImportWindow() = default;

// Returns an empty string when the dialog is cancelled; the callers take that as "change nothing".
QString PictureImportWindow::chooseFile(const QString &filter)
{
    OpenDialog1->setNameFilter(filter);
    PrepareFileDialog(OpenDialog1);
    if (OpenDialog1->exec() != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// Asks for 256 entries whatever the file's size, unlike the constructor, and shows the reason when
// reading fails.
void PictureImportWindow::LoadPaletteFile(const QString &path)
{
    Edit1->setText(path);
    // Entries past the end of a short file keep what they held.
    if (QString why;
        ReadColFile(path, ImportPaletteR.data(), ImportPaletteG.data(), ImportPaletteB.data(), 256, &why) < 0)
        ShowMessage(why, this);
    ImportPaletteCount = 256;
}

void PictureImportWindow::choosePaletteFile()
{
    const QString file = chooseFile(QStringLiteral("Col files (*.Col);;All files (*.*)"));
    if (!file.isEmpty())
        LoadPaletteFile(file);
}

void PictureImportWindow::chooseIndexFile()
{
    const QString file = chooseFile(IdxFileFilter());
    if (!file.isEmpty())
        Edit2->setText(file);
}

void PictureImportWindow::chooseDataFile()
{
    const QString file = chooseFile(GrpFileFilter());
    if (!file.isEmpty())
        Edit3->setText(file);
}

void PictureImportWindow::openPicture()
{
    const QString file =
        chooseFile(QStringLiteral("JPG,PNG,BMP,GIF (*.Jpeg *.Jpg *.bmp *.PNG *.gif);;All files (*.*)"));
    if (file.isEmpty())
        return;
    // The name travels through ImportFileName because picdisplay takes no argument; a caller
    // outside the window uses the same route.
    ImportFileName = file;
    picdisplay();
}

// When no paths are found for the index, both edits keep their text, so index and data file stay a
// pair.
void PictureImportWindow::chooseCommonArchive(int k)
{
    QString idx, grp;
    if (!CommonArchivePaths(k, idx, grp))
        return;
    Edit2->setText(idx);
    Edit3->setText(grp);
}

// Changes only what is visible. The colour stays as it is, and importToArchive reads the box
// itself.
void PictureImportWindow::toggleTransparency()
{
    GroupBox1->setVisible(CheckBox1->isChecked());
}

// Loads the file and starts over with the whole picture selected. When loading fails the former
// picture stays, but the selection, the edits and the frame are still reset to fit it.
void PictureImportWindow::picdisplay()
{
    TImportPicture pic = LoadImportPicture(ImportFileName, ImportTransColor);
    // The message and the loaded flag are tested separately, so a picture that loads with a
    // complaint is still shown.
    if (!pic.error.isEmpty())
        ShowMessage(pic.error, this);
    if (pic.loaded) {
        ImportBitmap = pic.bitmap;
        ImportTransColor = pic.transColor;
        ImportIsGif = pic.kind == TImportKind::Gif;
        gifFrames_ = std::move(pic.frames);
        FrameTransColors = std::move(pic.frameTransColors);
        // JPEG and BMP leave the box as the user had it; the other kinds switch transparency on
        // and show the colour group.
        if (pic.kind != TImportKind::JpegOrBmp) {
            CheckBox1->setChecked(true);
            GroupBox1->show();
        }
    }
    Edit4->setText(ImportColourText(ImportTransColor));
    // An empty bitmap measures 0 by 0; the widget then gets 1 by 1.
    Image1->setFixedSize(ImportBitmap.size().expandedTo(QSize(1, 1)));
    sel_ = WholePicture(ImportBitmap.width(), ImportBitmap.height());
    Edit5->setText(QString::number(sel_.SelHeight));
    Edit6->setText(QString::number(sel_.SelWidth));
    for (QLineEdit *e : {Edit7, Edit8, Edit9, Edit10})
        e->setText(QStringLiteral("0"));
    Drawsquare();
    upDown1Max_ = ImportBitmap.width() - sel_.SelWidth;
    upDown2Max_ = ImportBitmap.height() - sel_.SelHeight;
    if (pic.loaded && ImportIsGif && gifFrames_.size() >= 2)
        ShowMessage(QStringLiteral("GIF图片只显示第一帧，所有帧设置同第一帧，都可导入！"), this);
}

// Paints the frame on a converted copy, because ImportBitmap is what gets encoded and frame pixels
// in it would end up in the archive.
void PictureImportWindow::Drawsquare()
{
    QImage shown = ImportBitmap.isNull() ? QImage() : ImportBitmap.convertToFormat(QImage::Format_RGB32);
    if (!shown.isNull()) {
        const QRect area = shown.rect();
        // The loops clip along their own direction only; this test drops an edge that lies outside
        // the picture, where setPixel is not valid.
        auto put = [&](int x, int y) {
            if (area.contains(x, y))
                shown.setPixel(x, y, FrameColour);
        };
        // Both ends are inclusive, hence the -1: left 10 with width 5 gives right 14.
        const int l = sel_.SelLeft, t = sel_.SelTop, r = l + sel_.SelWidth - 1, b = t + sel_.SelHeight - 1;
        for (int x = std::max(l, 0); x <= std::min(r, shown.width() - 1); ++x) {
            put(x, t);
            put(x, b);
        }
        for (int y = std::max(t, 0); y <= std::min(b, shown.height() - 1); ++y) {
            put(l, y);
            put(r, y);
        }
    }
    Image1->picture = shown;
    Image1->update();
}

// Position only: a drag leaves the size edits alone.
void PictureImportWindow::showSelectionEdits()
{
    Edit9->setText(QString::number(sel_.SelLeft));
    Edit10->setText(QString::number(sel_.SelTop));
}

void PictureImportWindow::confirmSelection()
{
    try {
        // All six numbers are converted before sel_ is touched, so text that is no number throws
        // and leaves the old selection in force.
        const int h = StrToInt(Edit5->text()), w = StrToInt(Edit6->text());
        const int xo = StrToInt(Edit7->text()), yo = StrToInt(Edit8->text());
        const int left = StrToInt(Edit9->text()), top = StrToInt(Edit10->text());
        ConfirmSelection(sel_, h, w, xo, yo, left, top, ImportBitmap.width(), ImportBitmap.height());
        upDown1Max_ = ImportBitmap.width() - w;
        upDown2Max_ = ImportBitmap.height() - h;
        // Shows the size that sel_ holds after the call, in case it differs from what was typed.
        Edit5->setText(QString::number(sel_.SelHeight));
        Edit6->setText(QString::number(sel_.SelWidth));
        Drawsquare();
    } catch (const EConvertError &e) {
        ShowConversionError(e, this);
    }
}

void PictureImportWindow::editSelection()
{
    // The editor works on a copy of the selection and, when saved, puts it back
    // over the work picture; the palette grid shows the import palette itself.
    PixelEditor *editor = GetPixelEditor();
    // The editor gets a pointer to the work picture itself, so ImportBitmap must stay in place
    // until ShowModal returns. The redraw afterwards picks up what the editor put back.
    editor->BeginSelectionEdit(&ImportBitmap, sel_);
    editor->ShowModal();
    Drawsquare();
}

void PictureImportWindow::stepSelectionLeft(bool next)
{
    // The step starts from the number in Edit9, or from sel_ if that text is no number. Image1 is
    // as wide as the loaded picture, so its width serves as the bound.
    sel_.SelLeft = ArrowStep(StrToIntDef(Edit9->text(), sel_.SelLeft), next, Image1->width());
    Edit9->setText(QString::number(sel_.SelLeft));
    Drawsquare();
}

void PictureImportWindow::stepSelectionTop(bool next)
{
    sel_.SelTop = ArrowStep(StrToIntDef(Edit10->text(), sel_.SelTop), next, ImportBitmap.height());
    Edit10->setText(QString::number(sel_.SelTop));
    Drawsquare();
}

// Moves only update sel_; the redraw, which copies the whole picture, is left to this tick.
void PictureImportWindow::dragTick()
{
    if (SelDragging)
        Drawsquare();
}

// The colour goes into Edit4 as text, and importToArchive reads it from there for a single
// picture. A click outside the picture picks nothing.
void PictureImportWindow::pickColour(int x, int y)
{
    if (!ImportBitmap.rect().contains(x, y))
        return;
    const uint32_t c = TColorFromRgb32(ImportBitmap.pixel(x, y));
    Edit4->setText(ImportColourText(c));
    // A GIF import takes its keys from this list and not from Edit4, so the picked colour replaces
    // that of every frame. The list keeps its length.
    if (ImportIsGif)
        FrameTransColors.assign(FrameTransColors.size(), c);
}

// With transparency on and the pick button down, a click takes a colour and starts no drag;
// otherwise it begins moving the selection.
void PictureImportWindow::pictureMouseDown(int x, int y)
{
    if (CheckBox1->isChecked() && SpeedButton1->isChecked()) {
        pickColour(x, y);
        return;
    }
    SelDragging = true;
    dragAnchor_ = QPoint(x, y);
    Timer1->start();
}

void PictureImportWindow::pictureMouseMove(int x, int y)
{
    if (!SelDragging)
        return;
    // The distance is measured from the last move, not from the press. Pressed at (100, 50), moves
    // to (103, 50) and (107, 52) shift by (3, 0) and then (4, 2); without the new anchor below,
    // the first 3 would count twice.
    DragSelection(sel_, x - dragAnchor_.x(), y - dragAnchor_.y(), ImportBitmap.width(),
                  ImportBitmap.height());
    dragAnchor_ = QPoint(x, y);
    showSelectionEdits();
}

// The last move may have come after the last tick, so a final redraw shows where the selection
// ended.
void PictureImportWindow::pictureMouseUp()
{
    if (!SelDragging)
        return;
    SelDragging = false;
    Timer1->stop();
    Drawsquare();
}

// Encodes everything in memory first and writes only when each item succeeded. Returns true only
// after the append went through.
bool PictureImportWindow::importToArchive()
{
    const QString idx = Edit2->text(), grp = Edit3->text();
    // Both files must already exist: this adds to an archive and does not start one.
    if (idx.isEmpty() || grp.isEmpty() || !QFileInfo(idx).isFile() || !QFileInfo(grp).isFile()) {
        ShowMessage(QStringLiteral("GRP或IDX文件不存在！"), this);
        return false;
    }
    std::vector<QByteArray> items;
    QString why;
    if (!ImportIsGif) {
        uint32_t key = 0;
        // The colour text must be readable even when CheckBox1 is off; if it is not, the import
        // stops with the bare failure message.
        if (!ParseImportColour(Edit4->text(), key)) {
            ImportFailed(this, QString());
            return false;
        }
        ImportTransColor = key;
        items.push_back(EncodeImportItem(ImportBitmap, sel_, CheckBox1->isChecked(), ImportTransColor, &why));
    } else {
        ProgressBar1->setRange(0, int(gifFrames_.size()));
        ProgressBar1->setValue(0);
        // The first frame that fails to encode fills why and ends the loop.
        for (size_t f = 0; f < gifFrames_.size() && why.isEmpty(); ++f) {
            ProgressBar1->setValue(int(f) + 1);
            // The loop does not return to the event loop, so the window is painted directly to let
            // the progress show.
            repaint();
            // A frame beyond the end of the colour list gets ImportNoColour.
            const uint32_t key = f < FrameTransColors.size() ? FrameTransColors[f] : ImportNoColour;
            // Each frame in turn becomes the work picture and is cut with the one selection made
            // on the first. The last frame encoded stays in ImportBitmap afterwards.
            ImportBitmap = ImportFrameBitmap(gifFrames_[f], key);
            ImportTransColor = key;
            items.push_back(EncodeImportItem(ImportBitmap, sel_, CheckBox1->isChecked(), key, &why));
        }
    }
    // Nothing has been written at this point, so both archive files are unchanged.
    if (!why.isEmpty()) {
        ProgressBar1->setValue(0);
        ImportFailed(this, why);
        return false;
    }
    // All frames go in one write: the archive never holds half a GIF.
    ConfigProblems found;
    const SaveResult r = AppendToArchive(idx, grp, items, &found);
    ProgressBar1->setValue(0);
    if (!r) {
        ImportFailed(this, r.error);
        return false;
    }
    QString done = QStringLiteral("导入成功！");
    // Problems found in the files are added to the success message, not treated as a failure,
    // because the items are already appended.
    if (const QString said = FileProblemsText(GrpReadProblemsText(), found); !said.isEmpty())
        done += QLatin1Char('\n') + said;
    ShowMessageBox(this, done, QStringLiteral("成功！"), MessageIcon::Information);
    return true;
}

// Callers set the file name first and then call picdisplay with the window, which reads that name.
void RegisterPictureImport(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotPicImport, QString(),
                   [](QWidget *parent) -> QWidget * { return new PictureImportWindow(parent); });
    entryPoints.SetImportFileName = [](const QString &path) { ImportFileName = path; };
    // The cast gives null for a widget of another type, and the call then does nothing.
    entryPoints.picdisplay = [](QWidget *form) {
        if (auto *f = qobject_cast<PictureImportWindow *>(form))
            f->picdisplay();
    };
}
