/*
 * Shows the pictures of one pic file and edits them in memory; the opened file changes only when
 * saveFile writes the list back. The views pass mouse events to the editor, whose handlers change
 * picdatas_ or the index current_ and then redraw. Each view has a clean image and a shown one:
 * work_ is the decoded entry and gets the anchor mark on its way to Image2, strip_ holds the
 * thumbnails and gets the hover frame on its way to Image1. A handler that changes the list must
 * first make current_ and stripStart_ valid, then call drawSmallimg and showCurrentWhole. Controls
 * are filled with their signals blocked, because their handlers write into the current entry.
 */
#include "pictures/ui/piceditor.h"

#include "head/globals.h"
#include "head/rdata.h"
#include "pictures/gifframes.h"
#include "pictures/headportraits.h"
#include "pictures/palette.h"
#include "pictures/picimport.h"
#include "pictures/ui/toolfiles.h"
#include "platform/fileread.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/numberedit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The width divides evenly into the cells: 600 / 6 gives 100 pixels, so a cell is 100 by 100. The
// hit tests and the frame drawing both rely on this division.
constexpr int StripWidth = 600;
constexpr int StripHeight = 100;
constexpr int StripCells = 6;

const QString InsertFilter = QStringLiteral("PNG,JPG,BMP,GIF (*.Png *.png *.jpg *.jpeg *.bmp *.gif);;All files (*.*)");

// The entries are shown through the head portraits' decode, which draws no
// picture of more pixels than this: a larger one is refused before it goes in.
constexpr qint64 PicViewMaxPixels = HeadPortraitMaxPixels;

// The width is widened before the product is taken: 65536 by 32768 is 2147483648, one more than a
// 32-bit int holds.
bool FitsPicView(QSize size)
{
    return qint64(size.width()) * size.height() <= PicViewMaxPixels;
}

} // namespace

// ---- Image1, Image2 ----

PicEditorView::PicEditorView(PicEditor *editor, bool strip, QWidget *parent)
    : QWidget(parent), editor_(editor), strip_(strip)
{
    // Without tracking, Qt sends move events only while a button is held, and neither the hover
    // frame nor the colour sample would follow a free mouse.
    setMouseTracking(true);
}

void PicEditorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Drawn unscaled from the corner, so a position in the widget is also the pixel position in
    // the picture and the click handlers need no conversion.
    if (!picture.isNull())
        p.drawImage(0, 0, picture);
}

// The button is not looked at, so a right click selects or picks just as a left click does.
void PicEditorView::mousePressEvent(QMouseEvent *event)
{
    const int x = int(event->position().x()), y = int(event->position().y());
    if (strip_)
        editor_->stripClick(x);
    else
        editor_->pictureClick(x, y);
}

void PicEditorView::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x()), y = int(event->position().y());
    if (strip_)
        editor_->stripMove(x);
    else
        editor_->pictureMove(x, y);
}

// Only the strip has something to undo here, its hover frame. The colour sample keeps the last
// colour when the mouse leaves the picture.
void PicEditorView::leaveEvent(QEvent *)
{
    if (strip_)
        editor_->stripLeave();
}

// ---- PicEditor ----

PicEditor::PicEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("pic图片编辑"));
    auto *outer = new QVBoxLayout(this);

    // Two rows, each control as wide as it needs: the numbers' boxes fit their
    // numbers, and the room to spare stays at the right (row 0) or goes to the
    // progress bar (row 1).
    auto *top = NestedRow(outer);
    Button1 = MakeButton(top, "Button1", QStringLiteral("打开文件"));
    MakeLabel(top, "Label1", QStringLiteral("编号"));
    SpinEdit1 = Place(top, Named(new QSpinBox(this), "SpinEdit1"));
    // Until a file is opened the sole value is 0; openfile and showEntryControls raise the maximum
    // to the last index.
    SpinEdit1->setRange(0, 0);
    MakeLabel(top, "Label4", QStringLiteral("x偏移"));
    SpinEdit2 = Place(top, Named(new QSpinBox(this), "SpinEdit2"));
    MakeLabel(top, "Label5", QStringLiteral("y偏移"));
    SpinEdit3 = Place(top, Named(new QSpinBox(this), "SpinEdit3"));
    // QSpinBox clamps what it is given to this range, so the box can differ from the anchor stored
    // in an entry.
    for (QSpinBox *s : {SpinEdit2, SpinEdit3})
        s->setRange(-10000, 10000);
    for (QSpinBox *s : {SpinEdit1, SpinEdit2, SpinEdit3})
        s->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The entry number's box keeps room for five digits while the list is short.
    SpinEdit1->setMinimumWidth(SpinEdit2->sizeHint().width());
    CheckBox1 = Place(top, Named(new QCheckBox(QStringLiteral("黑色背景"), this), "CheckBox1"));
    SpeedButton1 = Place(top, Named(new QToolButton(this), "SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("选择偏移点"));
    SpeedButton2 = Place(top, Named(new QToolButton(this), "SpeedButton2"));
    SpeedButton2->setText(QStringLiteral("选择透明色"));
    for (QToolButton *b : {SpeedButton1, SpeedButton2})
        b->setCheckable(true);
    // One group in which at most one is down and both may be up.
    connect(SpeedButton1, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            SpeedButton2->setChecked(false);
    });
    // Releasing the other button emits its toggled signal with false, which its handler ignores,
    // so the two handlers cannot call each other in a loop.
    connect(SpeedButton2, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            SpeedButton1->setChecked(false);
    });
    Image4 = Place(top, Named(new QLabel(this), "Image4"));
    Image4->setFixedSize(25, 25);
    // The label carries no text or pixmap; pictureMove shows a colour by changing the palette's
    // window colour, which is painted only with this fill on.
    Image4->setAutoFillBackground(true);
    top->addStretch();

    auto *range = NestedRow(outer);
    MakeLabel(range, "Label2", QStringLiteral("From"));
    // Entry numbers of up to seven digits.
    Edit1 = Place(range, Named(new TNumberEdit(QStringLiteral("0000000"), this, true), "Edit1"));
    Edit1->setText(QStringLiteral("0"));
    MakeLabel(range, "Label3", QStringLiteral("To"));
    Edit2 = Place(range, Named(new TNumberEdit(QStringLiteral("0000000"), this, true), "Edit2"));
    Edit2->setText(QStringLiteral("0"));
    Button10 = MakeButton(range, "Button10", QStringLiteral("批量设置偏移"));
    Button11 = MakeButton(range, "Button11", QStringLiteral("选择全部"));
    ProgressBar1 = Place(range, Named(new QProgressBar(this), "ProgressBar1"), 1);
    ProgressBar1->setValue(0);

    auto *commands = NestedRow(outer);
    Button2 = MakeButton(commands, "Button2", QStringLiteral("复制到剪切板"));
    Button3 = MakeButton(commands, "Button3", QStringLiteral("从剪切板复制"));
    Button4 = MakeButton(commands, "Button4", QStringLiteral("插入图片"));
    Button5 = MakeButton(commands, "Button5", QStringLiteral("添加图片到最后"));
    Button6 = MakeButton(commands, "Button6", QStringLiteral("删除当前"));
    Button7 = MakeButton(commands, "Button7", QStringLiteral("当前图另存为"));
    Button8 = MakeButton(commands, "Button8", QStringLiteral("全部导出"));
    Button9 = MakeButton(commands, "Button9", QStringLiteral("保存文件"));
    commands->addStretch();

    auto *stripRow = NestedRow(outer);
    BitBtn1 = MakeButton(stripRow, "BitBtn1", QStringLiteral("<<"));
    Image1 = Named(new PicEditorView(this, true, this), "Image1");
    Image1->setFixedSize(StripWidth, StripHeight);
    stripRow->addWidget(Image1);
    BitBtn2 = MakeButton(stripRow, "BitBtn2", QStringLiteral(">>"));
    stripRow->addStretch();

    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    Image2 = Named(new PicEditorView(this, false, ScrollBox1), "Image2");
    // The scroll area takes ownership of the view and, not being set resizable, leaves it at the
    // size bmptoimage gives it.
    ScrollBox1->setWidget(Image2);
    outer->addWidget(ScrollBox1, 1);
    resize(900, 640);

    strip_ = QImage(StripWidth, StripHeight, QImage::Format_RGB32);
    strip_.fill(Qt::white);
    Image1->picture = strip_;

    connect(Button1, &QPushButton::clicked, this, [this] { chooseAndOpen(); });
    // valueChanged also fires when code sets the value, unlike the clicked signals. Every later
    // setValue on the three spin boxes therefore sits under a QSignalBlocker.
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this] { entryNumberChanged(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { stripStep(-1); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { stripStep(1); });
    connect(Button10, &QPushButton::clicked, this, [this] { setAnchorsOfRange(); });
    connect(Button11, &QPushButton::clicked, this, [this] { selectAll(); });
    connect(SpinEdit2, &QSpinBox::valueChanged, this, [this] { anchorChanged(); });
    connect(SpinEdit3, &QSpinBox::valueChanged, this, [this] { anchorChanged(); });
    // clicked is emitted for the user's click and not by setChecked, so showing an entry with the
    // flag set does not mark the file as modified.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { blackGroundChanged(); });
    connect(Button2, &QPushButton::clicked, this, [this] { copyToClipboard(); });
    connect(Button3, &QPushButton::clicked, this, [this] { pasteFromClipboard(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Addone(); });
    connect(Button5, &QPushButton::clicked, this, [this] { addlast(); });
    connect(Button6, &QPushButton::clicked, this, [this] { deleteCurrent(); });
    connect(Button7, &QPushButton::clicked, this, [this] { saveCurrentAs(); });
    connect(Button8, &QPushButton::clicked, this, [this] { exportAll(); });
    connect(Button9, &QPushButton::clicked, this, [this] { saveFile(); });
}

PicEditor::~PicEditor() = default;

// This is the picture as painted, anchor mark included; the unmarked pixels are in work_.
const QImage &PicEditor::shownPicture() const
{
    return Image2->picture;
}

const QImage &PicEditor::stripPicture() const
{
    return Image1->picture;
}

void PicEditor::closeEvent(QCloseEvent *event)
{
    // A refusal ignores the event, which keeps the window open with its edits.
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    event->accept();
}

void PicEditor::markModified()
{
    modified_ = true;
}

void PicEditor::chooseAndOpen()
{
    const QString file = ChoosePictureToolFile(this, QStringLiteral("Pic files (*.Pic *.pic);;All files (*.*)"),
                                               TFileChoice::Open, path_.isEmpty() ? GamePath : QFileInfo(path_).path());
    if (file.isEmpty())
        return;
    // Asked after the file is chosen, so a cancelled file dialog raises no question. openfile
    // itself does not ask and replaces the list at once.
    if (modified_ && !MayDiscardEdits(this, DiscardReason::Close))
        return;
    openfile(file);
}

void PicEditor::openfile(const QString &filename)
{
    SafeReadStamps stamps;
    // The stamps are gathered during the read and held for this name below, so they belong to the
    // bytes that were read and not to a later state of the file.
    TPicRead read = SafeReadStamped(stamps, [&] { return ReadPicFile(filename); });
    path_ = filename;
    HeldFiles().Hold({filename}, stamps.Stamps());
    modified_ = false;
    picdatas_ = std::move(read.entries);
    // The current entry is set before any control is touched: their handlers write into it.
    current_ = picdatas_.empty() ? -1 : 0;
    stripStart_ = 0;
    {
        // Lowering the maximum can change the value, and the signal would run entryNumberChanged
        // before the strip is drawn for the new list.
        const QSignalBlocker block(SpinEdit1);
        SpinEdit1->setMaximum(std::max(int(picdatas_.size()) - 1, 0));
        SpinEdit1->setValue(0);
    }
    drawSmallimg();
    if (current_ >= 0) {
        showCurrentWhole();
    } else {
        // With no entry there is nothing for showCurrentWhole to read, so the old file's picture
        // is cleared by hand.
        work_ = QImage();
        Image2->picture = QImage();
        Image2->update();
    }
    // Reported last, when the window already shows whatever entries the read returned.
    if (!read.error.isEmpty())
        ShowMessage(read.error, this);
}

void PicEditor::ReloadFiles()
{
    if (!path_.isEmpty())
        openfile(path_);
}

// Decodes the current entry into work_. An entry that does not decode gets one white pixel
// instead, so the later steps still have an image to size and mark. The message comes after the
// view is updated, and again each time such an entry is shown.
void PicEditor::Readnowpictobmp()
{
    if (!haveEntries())
        return;
    work_ = PicEntryBitmap(entry());
    const bool undecodable = work_.isNull();
    if (undecodable) {
        work_ = QImage(1, 1, QImage::Format_RGB32);
        work_.fill(Qt::white);
    }
    bmptoimage();
    // The entry stays as it is, to be replaced or deleted.
    if (undecodable)
        ShowMessage(PicUndecodableText(current_), this);
}

void PicEditor::bmptoimage()
{
    Image2->picture = work_;
    // A null work_ has size 0 by 0 and still gives a view of 1 by 1.
    Image2->setFixedSize(work_.size().expandedTo(QSize(1, 1)));
    Image2->update();
}

// Starts from work_ on each call, so a moved anchor leaves no earlier mark behind. The view's size
// is not touched, so a newly decoded work_ must go through bmptoimage first.
void PicEditor::drawpos(int x, int y)
{
    Image2->picture = DrawAnchorMark(work_, x, y);
    Image2->update();
}

void PicEditor::showEntryControls()
{
    if (!haveEntries())
        return;
    // Showing an entry never writes its anchor: a value beyond the boxes' range stays in the entry.
    const QSignalBlocker b1(SpinEdit1), b2(SpinEdit2), b3(SpinEdit3);
    // The maximum goes first, since setValue clamps to it: after a fifth entry grows to a sixth,
    // index 5 would show as 4 under the old maximum.
    SpinEdit1->setMaximum(int(picdatas_.size()) - 1);
    SpinEdit1->setValue(current_);
    // An xs of 20000 shows as 10000 here while the entry still holds 20000.
    SpinEdit2->setValue(entry().xs);
    SpinEdit3->setValue(entry().ys);
    // Only the value 1 shows as checked. Another value stays in the entry until the user clicks
    // the box.
    CheckBox1->setChecked(entry().blackground == 1);
}

// Needs a current entry, because entry() is read here without a check. Decoding comes first since
// the mark is drawn on the new work_, and the mark takes its position from the entry rather than
// from the clamped boxes.
void PicEditor::showCurrentWhole()
{
    Readnowpictobmp();
    showEntryControls();
    drawpos(entry().xs, entry().ys);
}

void PicEditor::drawSmallimg()
{
    strip_.fill(Qt::white);
    QPainter p(&strip_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int W = StripWidth / StripCells, H = StripHeight;
    for (int i = 0; i < StripCells; ++i) {
        const int e = stripStart_ + i;
        // The list may end before the strip does; the remaining cells keep the white fill.
        if (e < 0 || size_t(e) >= picdatas_.size())
            break;
        const TPicdata &d = picdatas_[size_t(e)];
        const QImage pic = PicEntryImage(d);
        // An entry that does not decode leaves its cell empty but keeps its place, so the cells
        // still match the indices stripClick works out.
        if (pic.isNull())
            continue;
        const int w = pic.width(), h = pic.height();
        int sw = w, sh = h;
        if (w > W || h > H) {
            // One whole divisor for both sides keeps the proportions and always fits the cell. A
            // picture of 250 by 120 gives max(3, 2) = 3 and is drawn as 83 by 40; one of exactly
            // 100 by 100 is not scaled.
            const int f = std::max(w / W + 1, h / H + 1);
            sw = w / f;
            sh = h / f;
        }
        // JPEG thumbnails are centred in their cell, PNG ones stand at its top-left corner.
        const QRect target = d.pictype == 1 ? QRect(i * W, 0, sw, sh)
                                            : QRect(i * W + (W - sw) / 2, (H - sh) / 2, sw, sh);
        p.drawImage(target, pic);
    }
    // Painting on strip_ must be finished before drawStripFrame copies it.
    p.end();
    drawStripFrame();
}

void PicEditor::stripStep(int by)
{
    if (picdatas_.empty())
        return;
    // The last entry may stand in the first cell with white cells after it: ten entries allow a
    // start of 0 to 9. The current entry does not change.
    const int moved = std::clamp(stripStart_ + by, 0, int(picdatas_.size()) - 1);
    if (moved == stripStart_)
        return;
    stripStart_ = moved;
    drawSmallimg();
}

void PicEditor::stripMove(int x)
{
    // While a button is held, moves arrive from outside the widget too, so the slot is clamped: x
    // = 250 gives 2, x = 650 gives 6 and becomes 5.
    const int slot = std::clamp(x / (StripWidth / StripCells), 0, StripCells - 1);
    if (slot == stripSlot_)
        return;
    stripSlot_ = slot;
    drawStripFrame();
}

// Draws on a copy so that the frame can move without decoding the thumbnails again. drawSmallimg
// ends here as well, which keeps the frame in place after a redraw.
void PicEditor::drawStripFrame()
{
    QImage shown = strip_.copy();
    if (stripSlot_ >= 0) {
        QPainter p(&shown);
        p.setPen(QColor(255, 0, 0));
        const int left = stripSlot_ * StripWidth / StripCells;
        // The right edge is the cell's last pixel: slot 2 is framed from 200 to 299, and slot 3
        // starts at 300.
        const int right = (stripSlot_ + 1) * StripWidth / StripCells - 1;
        p.drawLine(left, 0, left, StripHeight - 1);
        p.drawLine(right, 0, right, StripHeight - 1);
        p.drawLine(left, 0, right, 0);
        p.drawLine(left, StripHeight - 1, right, StripHeight - 1);
    }
    Image1->picture = shown;
    Image1->update();
}

void PicEditor::stripLeave()
{
    // Forgetting the slot lets stripMove draw the frame again when the mouse returns to the same
    // cell.
    stripSlot_ = -1;
    Image1->picture = strip_;
    Image1->update();
}

void PicEditor::stripClick(int x)
{
    if (!haveEntries())
        return;
    const int e = std::clamp(x / (StripWidth / StripCells), 0, StripCells - 1) + stripStart_;
    // Clicks on white cells past the end are dropped: with eight entries and the strip starting at
    // 5, x = 350 gives 3 + 5 = 8, which is no entry. A click on the current entry does not decode
    // it again.
    if (e == current_ || size_t(e) >= picdatas_.size())
        return;
    current_ = e;
    showCurrentWhole();
}

void PicEditor::entryNumberChanged()
{
    if (!haveEntries())
        return;
    const int wanted = std::clamp(SpinEdit1->value(), 0, int(picdatas_.size()) - 1);
    if (wanted != current_) {
        current_ = wanted;
        // An entry chosen by number moves to the strip's first cell, whereas one clicked in the
        // strip stays where it is.
        stripStart_ = current_;
        drawSmallimg();
    }
    // The anchor, the flag and the mark follow the entry shown.
    showCurrentWhole();
}

void PicEditor::setAnchorsOfRange()
{
    if (!haveEntries())
        return;
    // StrToInt throws on text that is no number, and an exception must not leave a Qt slot. Both
    // numbers are converted before an anchor is set, so a bad one changes nothing.
    try {
        const int from = StrToInt(Edit1->text());
        const int to = StrToInt(Edit2->text());
        if (SetPicAnchors(picdatas_, from, to, SpinEdit2->value(), SpinEdit3->value()) > 0)
            markModified();
    } catch (const EConvertError &error) {
        ShowConversionError(error, this);
    }
}

void PicEditor::selectAll()
{
    Edit1->setText(QStringLiteral("0"));
    // Ten entries give 0 and 9. An empty list gives -1, which setAnchorsOfRange does not get to
    // read.
    Edit2->setText(QString::number(int(picdatas_.size()) - 1));
}

// Either box stores both values, so filling them one after the other needs blocked signals. Going
// from an entry at (3, 4) to one at (10, 20), the change to 10 would otherwise write 4 into the
// new entry's ys.
void PicEditor::anchorChanged()
{
    if (!haveEntries())
        return;
    entry().xs = SpinEdit2->value();
    entry().ys = SpinEdit3->value();
    markModified();
    bmptoimage();
    drawpos(entry().xs, entry().ys);
}

void PicEditor::blackGroundChanged()
{
    if (!haveEntries())
        return;
    entry().blackground = CheckBox1->isChecked() ? 1 : 0;
    markModified();
}

void PicEditor::copyToClipboard()
{
    if (!haveEntries() || work_.isNull())
        return;
    // work_ goes out rather than the shown picture, so the anchor mark is not copied.
    QApplication::clipboard()->setImage(work_);
}

// Replaces the current entry instead of adding one. The checks and the encoding come before the
// entry is touched, so a failure leaves it as it was.
void PicEditor::pasteFromClipboard()
{
    if (!haveEntries())
        return;
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasImage())
        return;
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    // The clipboard can announce an image that does not convert to a QImage.
    if (image.isNull())
        return;
    if (!FitsPicView(image.size())) {
        ShowMessage(QStringLiteral("剪贴板中的") + ImportTooLargeText(image.size(), PicViewMaxPixels), this);
        return;
    }
    const QByteArray png = savetodata(image, false, 0);
    if (png.isEmpty())
        return;
    TPicdata &e = entry();
    // The old anchor and flag belonged to the replaced picture. The type becomes 1 because the
    // data is now a PNG, even if the entry held a JPEG.
    e.xs = e.ys = e.blackground = 0;
    e.pictype = 1;
    e.data = png;
    markModified();
    drawSmallimg();
    showCurrentWhole();
}

void PicEditor::Addone()
{
    insertPictures(false);
}

void PicEditor::addlast()
{
    insertPictures(true);
}

// New entries are collected in added and join the list only after the whole file has been
// converted, so each early return leaves the list and the modified flag unchanged.
void PicEditor::insertPictures(bool last)
{
    if (!haveEntries())
        return; // no command starts a new file
    const QString file = ChoosePictureToolFile(this, InsertFilter, TFileChoice::Open);
    if (file.isEmpty())
        return;
    const QString ext = QFileInfo(file).suffix().toLower();
    std::vector<TPicdata> added;
    const bool whole =
        ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
    if (whole || ext == QLatin1String("bmp")) {
        QByteArray bytes;
        if (QString why; !ReadFileToEnd(file, bytes, why, PictureFileMaxBytes)) {
            ShowMessage(OpenFailureText(file, why), this);
            return;
        }
        // Decoded first, as the view will decode it: what could never be shown stays out.
        QString error;
        const QImage picture = DecodeImportImage(bytes, file, error, PicViewMaxPixels);
        if (picture.isNull()) {
            ShowMessage(error, this);
            return;
        }
        // A PNG or JPEG goes in as the file's bytes, a BMP as a PNG without alpha.
        if (!whole)
            bytes = savetodata(picture, false, 0);
        if (bytes.isEmpty()) {
            ShowMessage(QStringLiteral("无法读取图片 %1").arg(file), this);
            return;
        }
        added.push_back(MakePicdata(std::move(bytes)));
    } else if (ext == QLatin1String("gif")) {
        TGifFrames gif;
        QString why;
        QByteArray bytes;
        if (!ReadFileToEnd(file, bytes, why, PictureFileMaxBytes)) {
            ShowMessage(OpenFailureText(file, why), this);
            return;
        }
        if (!gif.read(bytes, &why)) {
            ShowMessage(ImportUnreadableText(file, why), this);
            return;
        }
        // Checked once for the GIF, before its frames are turned into PNGs.
        if (!FitsPicView(gif.size())) {
            ShowMessage(ImportUnreadableText(file, ImportTooLargeText(gif.size(), PicViewMaxPixels)), this);
            return;
        }
        const int count = gif.frameCount();
        if (count > PicGifAskAbove && !AskOkCancel(this, PicGifQuestionText(), QStringLiteral("插入图片")))
            return;
        ProgressBar1->setRange(0, count);
        ProgressBar1->setValue(0);
        for (int k = 0; k < count; ++k) {
            ProgressBar1->setValue(k + 1);
            // Each frame alone over the GIF's background; the colour at (0, 0) becomes transparent.
            const QByteArray png = PicGifFramePng(gif.frameBitmap(k));
            // One failed frame drops the whole import, the frames already converted included.
            if (png.isEmpty()) {
                ShowMessage(QStringLiteral("GIF第%1帧无法存为PNG，未导入。").arg(k), this);
                ProgressBar1->setValue(0);
                return;
            }
            added.push_back(MakePicdata(png));
        }
    } else {
        // The filter also offers all files; another extension ends here without a message.
        return;
    }
    if (last) {
        for (TPicdata &d : added)
            picdatas_.push_back(std::move(d));
        // The last added picture becomes current: ten entries and three frames give index 12.
        current_ = int(picdatas_.size()) - 1;
        stripStart_ = current_;
    } else {
        // Inserted before the current entry, whose index then names the first new picture. With
        // current_ at 4 and three frames, the new ones take 4 to 6 and the old entry moves to 7.
        picdatas_.insert(picdatas_.begin() + current_, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
    }
    markModified();
    drawSmallimg();
    showCurrentWhole();
    ProgressBar1->setValue(0);
}

void PicEditor::deleteCurrent()
{
    if (!haveEntries())
        return;
    picdatas_.erase(picdatas_.begin() + current_);
    markModified();
    // showCurrentWhole needs an entry, so the emptied list is handled apart: both views are
    // cleared and the number box goes back to 0 without running its handler.
    if (picdatas_.empty()) {
        current_ = -1;
        stripStart_ = 0;
        drawSmallimg();
        work_ = QImage();
        Image2->picture = QImage();
        Image2->update();
        const QSignalBlocker block(SpinEdit1);
        SpinEdit1->setMaximum(0);
        return;
    }
    // The following entry moves into the deleted one's index and becomes current. Only after
    // deleting the last does the index step back: of five entries, deleting 4 leaves 3.
    current_ = std::min(current_, int(picdatas_.size()) - 1);
    stripStart_ = std::min(stripStart_, int(picdatas_.size()) - 1);
    drawSmallimg();
    showCurrentWhole();
}

void PicEditor::saveCurrentAs()
{
    if (!haveEntries())
        return;
    const bool png = entry().pictype == 1;
    const QString chosen = ChoosePictureToolFile(
        this, png ? QStringLiteral("*.PNG (*.Png *.png)") : QStringLiteral("*.JPG (*.JPG *.jpg)"), TFileChoice::Save);
    if (chosen.isEmpty())
        return;
    // The entry's stored bytes are written as they are, without encoding again; anchor and flag
    // are not part of them.
    const SaveResult saved = SafeWriteFile(PicSaveAsName(chosen, png), entry().data);
    if (!saved)
        ShowMessage(QStringLiteral("保存失败！\n") + saved.error, this);
}

void PicEditor::exportAll()
{
    if (!haveEntries())
        return;
    QString folder;
    if (!BrowseForFolder(this, QStringLiteral("选择保存文件夹"), folder, GamePath) || folder.isEmpty())
        return;
    const TPicExportResult r = ExportPicEntries(folder, picdatas_);
    // One message gives the number of failures and the first error, instead of a message for each
    // file.
    if (r.failed > 0)
        ShowMessage(QStringLiteral("导出失败！%1个文件未能写入：%2").arg(r.failed).arg(r.firstError), this);
}

void PicEditor::saveFile()
{
    if (!haveEntries())
        return;
    const QString chosen = ChoosePictureToolFile(this, QStringLiteral("*.pic (*.pic)"), TFileChoice::Save,
                                                 path_.isEmpty() ? GamePath : path_);
    if (chosen.isEmpty())
        return;
    // The name made from the choice is used from here on, for writing, for path_ and for the held
    // stamps alike.
    const QString name = PicFileName(chosen);
    SaveResult saved;
    // When this returns false nothing more is done: the path and the modified flag stay as they
    // were. The write's own result comes out through saved and is tested separately.
    if (!SaveOverHeldFiles({name}, [&] { saved = WritePicFile(name, picdatas_); }))
        return;
    if (!saved) {
        ShowMessage(QStringLiteral("保存失败！\n") + saved.error, this);
        return;
    }
    // Reached only after a successful write, so a failed save keeps the old path and the edits
    // still count as unsaved. The stamps held for the name are renewed to those of the save.
    path_ = name;
    HeldFiles().Hold({name}, SavedStamps());
    modified_ = false;
}

void PicEditor::pictureClick(int x, int y)
{
    if (!haveEntries())
        return;
    if (SpeedButton1->isChecked()) {
        entry().xs = x;
        entry().ys = y;
        markModified();
        {
            // Unblocked, the first setValue would run anchorChanged and overwrite the y just
            // stored with the old one from SpinEdit3.
            const QSignalBlocker b2(SpinEdit2), b3(SpinEdit3);
            SpinEdit2->setValue(x);
            SpinEdit3->setValue(y);
        }
        bmptoimage();
        drawpos(x, y);
        return;
    }
    if (SpeedButton2->isChecked()) {
        if (!PickPicTransparentColour(entry(), x, y))
            return;
        markModified();
        // The pick changed the entry itself, so the thumbnail and work_ are decoded again before
        // the mark is drawn over the new picture.
        drawSmallimg();
        Readnowpictobmp();
        drawpos(entry().xs, entry().ys);
    }
}

void PicEditor::pictureMove(int x, int y)
{
    // A drag can report positions outside the picture, where pixel() has no valid answer.
    if (!SpeedButton2->isChecked() || work_.isNull() || !work_.rect().contains(x, y))
        return;
    QPalette pal = Image4->palette();
    // Read from work_, so the anchor mark's own colour is never sampled. fromRgb ignores the alpha
    // value and gives an opaque colour.
    pal.setColor(QPalette::Window, QColor::fromRgb(work_.pixel(x, y)));
    Image4->setPalette(pal);
}
