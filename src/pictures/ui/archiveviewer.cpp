/*
 * Shows the pictures of an idx/grp archive in a scrollable grid and edits, replaces, inserts,
 * deletes and saves them. Archive names go into Edit1 and Edit2, openArchive reads that pair into
 * grppics, state_ works out which numbers are in view, and display draws them through the
 * thumbnail cache thumbs_. The names boxes may move on while the list stays, so readIdx_ and
 * readGrp_ remember the pair the list came from, and saving and reloading go by them. A press or
 * popup fixes grpselected, which the picture commands act on, while grphover merely follows the
 * mouse. Commands that alter data end in pictureChanged or listChanged, which set modified_ and
 * redraw; modified_ then guards opening another archive and closing.
 */
#include "pictures/ui/archiveviewer.h"
#include "platform/ui/controls.h"

#include "core/filefit.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "pictures/ui/pixeleditor.h"
#include "pictures/ui/pngexportdialog.h"
#include "pictures/ui/toolfiles.h"
#include "platform/color.h"
#include "platform/fileread.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

TGrpDragHook GrpDragHook;
TGrpOpenFileHook GrpOpenFileHook;

namespace {

// Holds the one sender in a function-local static, so it is constructed at first use and does not
// depend on the initialisation order of other source files.
TArchivePictureSender &PictureSender()
{
    static TArchivePictureSender sender;
    return sender;
}

QString PairText(const QString &idx, const QString &grp)
{
    return idx + QLatin1Char('\n') + grp;
}

const QString IniSection = QStringLiteral("file");

// Two names of one file, the way the configuration and a chosen file give them.
bool SamePath(const QString &a, const QString &b)
{
    // Compares cleaned text only: "a//b/../c" equals "a/c", but case counts and links are not
    // resolved. An empty first name matches nothing, so two boxes left blank never pass as the
    // same archive.
    return !a.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

// The three-digit number of a fight archive: 7 gives "007", 123 "123".
QString FightNumberText(int m)
{
    // Longer numbers are not cut: 1234 stays "1234".
    return QString::number(m).rightJustified(3, QLatin1Char('0'));
}

// The pair of common archive k (the configured archives, then the fight archives)
// in the game folder as it is now.
void CommonArchiveFiles(int k, QString &idx, QString &grp)
{
    // k is the index in ComboBox1, whose entries are added in this same order. With 10 configured
    // archives, k = 3 takes their names at 3, and k = 17 is fight archive 17 - 10 = 7, number text
    // "007".
    if (k < GrpFileCount) {
        idx = GameFile(GrpFileIdx.value(k));
        grp = GameFile(GrpFileGrp.value(k));
    } else {
        const QString number = FightNumberText(k - GrpFileCount);
        // replace works in place, so it runs on a temporary and the pattern keeps its "***" for
        // the next archive.
        idx = GameFile(QString(FightIdxPattern).replace(QStringLiteral("***"), number));
        grp = GameFile(QString(FightGrpPattern).replace(QStringLiteral("***"), number));
    }
}

// k when the pair is common archive k (the one chosen in the list), else -1.
int CommonArchiveOf(int k, const QString &idx, const QString &grp)
{
    // Nothing chosen in the list is index -1, which would otherwise pass the k < GrpFileCount test
    // and be looked up as a configured archive.
    if (k < 0)
        return -1;
    QString commonIdx, commonGrp;
    CommonArchiveFiles(k, commonIdx, commonGrp);
    // Both halves must match. Picking an entry and then browsing to another idx file gives -1, so
    // a later reload keeps the browsed names instead of returning to the list's pair.
    return SamePath(commonIdx, idx) && SamePath(commonGrp, grp) ? k : -1;
}

} // namespace

// ---- ArchiveViewer ----

const QImage &ArchiveViewer::gridPicture() const
{
    return Image1->grid;
}

QSize ArchiveViewer::gridFrameSize() const
{
    return QSize(gridState().cellWidth(), GrpRowHeight);
}

QColor ArchiveViewer::gridFrameColour() const
{
    return colorFromTColor(GrpListTextColor); // the text colour
}

void ArchiveViewer::gridWheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the grid by rows, as the bar beside it does.
    if (ScrollBar2)
        QCoreApplication::sendEvent(ScrollBar2, event);
}

ArchiveViewer::ArchiveViewer(QWidget *parent) : PictureGridWindow(parent), numberFont_(GrpNumberFont())
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("grp查看"));
    buildControls();

    // A picture received while the window was closed is discarded.
    grpclip.clear();
    // -1 means that nothing was copied, while 0 is a copied picture without bytes; pasting tests
    // for a negative size and not for empty bytes.
    grpclipsize = -1;
    fillSwatch(Image2, GrpListBackColor);
    fillSwatch(Image3, GrpListTextColor);

    // The configured palette is optional: without a name or an existing file the box stays empty
    // and no message appears. The planes go to thumbs_ in either case.
    const QString palette = PaletteFile.isEmpty() ? QString() : GameFile(PaletteFile);
    if (!palette.isEmpty() && QFileInfo(palette).isFile()) {
        Edit3->setText(palette);
        if (ReadColFile(palette, grppalR.data(), grppalG.data(), grppalB.data(), 256) >= 0)
            grppalcount = 256;
    }
    thumbs_.SetPalette(GrpPalettePlanes());

    for (int i = 0; i < GrpFileCount; ++i)
        ComboBox1->addItem(IniTextForDisplay(GrpFileTitle.value(i)));
    // The entry shows the plain number, though the file name carries three digits: entry 7 ends in
    // "7" and opens the files numbered "007".
    for (int i = 0; i < FightFileCount; ++i)
        ComboBox1->addItem(IniTextForDisplay(FightTitle + QString::number(i)));
    // A combo box selects its first item by itself once one is added. Clearing that keeps the list
    // from naming an archive that has not been opened.
    ComboBox1->setCurrentIndex(-1);

    if (QAbstractButton *b = RadioGroup1Buttons->button(GrpPngEditMode))
        b->setChecked(true);

    state_.Reset();
    grphover = -1;
}

// The picture list and the clipboard are emptied by hand because they are kept outside this
// window's own lifetime; Image1 is detached before the data it draws from goes away.
ArchiveViewer::~ArchiveViewer()
{
    Image1->Detach();
    grpcount = 0;
    grpclipsize = -1;
    grpclip.clear();
    grppics.clear();
    grphover = -1;
}

// Creates the controls first and connects them last, so setting up texts, ranges and items here
// runs none of the handlers. The constructor fills the swatches, combo boxes and radio choice
// afterwards and therefore needs this to have run.
void ArchiveViewer::buildControls()
{
    QGridLayout *top = buildUpperPanel();

    Edit3 = Named(new QLineEdit(Panel1), "Edit3");
    Edit1 = Named(new QLineEdit(Panel1), "Edit1");
    Edit2 = Named(new QLineEdit(Panel1), "Edit2");
    for (QLineEdit *e : {Edit3, Edit1, Edit2}) {
        e->setReadOnly(true);
        e->setMinimumWidth(200);
    }
    Button3 = Named(new QPushButton(QStringLiteral("打开col"), Panel1), "Button3");
    Button1 = Named(new QPushButton(QStringLiteral("打开idx"), Panel1), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("打开grp"), Panel1), "Button2");
    Button4 = Named(new QPushButton(QStringLiteral("显示贴图"), Panel1), "Button4");
    Button5 = Named(new QPushButton(QStringLiteral("保存文件"), Panel1), "Button5");
    Label1 = Named(new QLabel(QStringLiteral("选择常用grp文件"), Panel1), "Label1");
    Label2 = Named(new QLabel(QStringLiteral("选择贴图部分"), Panel1), "Label2");
    ComboBox1 = Named(new QComboBox(Panel1), "ComboBox1");
    ComboBox2 = Named(new QComboBox(Panel1), "ComboBox2");
    ComboBox1->setMinimumWidth(160);
    ComboBox2->setMinimumWidth(160);

    top->addWidget(Edit3, 0, 0);
    top->addWidget(Button3, 0, 1);
    top->addWidget(Edit1, 1, 0);
    top->addWidget(Button1, 1, 1);
    top->addWidget(Edit2, 2, 0);
    top->addWidget(Button2, 2, 1);
    top->addWidget(Button4, 3, 0);
    top->addWidget(Button5, 3, 1);
    top->addWidget(Label1, 0, 2);
    top->addWidget(ComboBox1, 1, 2);
    top->addWidget(Label2, 2, 2);
    top->addWidget(ComboBox2, 3, 2);

    // The batch offsets: their commands come with the picture commands.
    QGridLayout *batch = buildOffsetBatch();
    batch->addWidget(Button8, 2, 0, 1, 2);
    batch->addWidget(Button10, 2, 2, 1, 2);
    batch->addWidget(Button9, 2, 4);
    top->addWidget(GroupBox2, 0, 3, 4, 1);

    RadioGroup1 = MakeRadioColumn(Panel1, "RadioGroup1", QStringLiteral("PNG图片编辑方式"),
                                  {QStringLiteral("总是询问"), QStringLiteral("总是替换PNG"),
                                   QStringLiteral("总是存为RLE8")},
                                  RadioGroup1Buttons);
    top->addWidget(RadioGroup1, 0, 4, 4, 1);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("背景和字体颜色"), Panel1), "GroupBox1");
    auto *colours = new QGridLayout(GroupBox1);
    Button6 = Named(new QPushButton(QStringLiteral("更改背景色"), GroupBox1), "Button6");
    Button7 = Named(new QPushButton(QStringLiteral("更改字体色"), GroupBox1), "Button7");
    Image2 = Named(new QLabel(GroupBox1), "Image2");
    Image3 = Named(new QLabel(GroupBox1), "Image3");
    for (QLabel *swatch : {Image2, Image3}) {
        swatch->setFixedSize(32, 24);
        swatch->setFrameShape(QFrame::Box);
        swatch->setAutoFillBackground(true);
        // A QLabel has no clicked signal, so the swatches report their mouse releases through
        // eventFilter.
        swatch->installEventFilter(this);
    }
    colours->addWidget(Button6, 0, 0);
    colours->addWidget(Image2, 0, 1);
    colours->addWidget(Button7, 1, 0);
    colours->addWidget(Image3, 1, 1);
    top->addWidget(GroupBox1, 0, 5, 4, 1);
    top->setColumnStretch(6, 1);

    ScrollBar2 = buildGridPanel("ScrollBar2");
    ScrollBar2->setPageStep(5);

    auto item = [this](const char *name, const QString &caption) { return addPopupItem(name, caption); };
    N1 = item("N1", QStringLiteral("编辑贴图"));
    PNG2 = item("PNG2", QStringLiteral("用PNG图片替换当前(保持PNG格式)"));
    PNGRLE81 = item("PNGRLE81", QStringLiteral("用PNG替换,并且直接存为RLE8格式"));
    N3 = item("N3", QStringLiteral("复制当前贴图"));
    N4 = item("N4", QStringLiteral("粘贴贴图"));
    N5 = item("N5", QStringLiteral("保存文件"));
    N7 = item("N7", QStringLiteral("插入贴图"));
    N2 = item("N2", QStringLiteral("删除贴图"));
    N6 = item("N6", QStringLiteral("添加贴图到最后"));
    PNG1 = item("PNG1", QStringLiteral("全部导出到PNG"));
    // Saving and exporting do not depend on a picture under the mouse, so they start enabled;
    // preparePopup sets the state of the others each time the menu opens.
    N5->setEnabled(true);
    PNG1->setEnabled(true);

    buildOpenDialog();
    ColorDialog1 = Named(new QColorDialog(this), "ColorDialog1");

    connect(Button1, &QPushButton::clicked, this, [this] { chooseIndexFile(); });
    connect(Button2, &QPushButton::clicked, this, [this] { chooseDataFile(); });
    connect(Button3, &QPushButton::clicked, this, [this] { choosePaletteFile(); });
    connect(Button4, &QPushButton::clicked, this, [this] { displaygrplist(); });
    connect(Button5, &QPushButton::clicked, this, [this] { saveArchive(); });
    connect(Button6, &QPushButton::clicked, this, [this] { chooseBackColor(); });
    connect(Button7, &QPushButton::clicked, this, [this] { chooseTextColor(); });
    connect(N5, &QAction::triggered, this, [this] { saveArchive(); });
    connect(N1, &QAction::triggered, this, [this] { editPicture(); });
    connect(PNG2, &QAction::triggered, this, [this] { replaceKeepingPng(); });
    connect(PNGRLE81, &QAction::triggered, this, [this] { replaceAndConvert(); });
    connect(N3, &QAction::triggered, this, [this] { copyPicture(); });
    connect(N4, &QAction::triggered, this, [this] { pastePicture(); });
    connect(N7, &QAction::triggered, this, [this] { insertPicture(); });
    connect(N2, &QAction::triggered, this, [this] { deletePicture(); });
    connect(N6, &QAction::triggered, this, [this] { appendPicture(); });
    connect(Button8, &QPushButton::clicked, this, [this] { setXOffsets(); });
    connect(Button10, &QPushButton::clicked, this, [this] { setYOffsets(); });
    connect(Button9, &QPushButton::clicked, this, [this] { setOffsets(); });
    connect(PNG1, &QAction::triggered, this, [] { GetPngExportDialog()->exec(); });
    // A choice the user makes; a selection set from code runs nothing.
    connect(ComboBox1, &QComboBox::activated, this, [this](int i) { chooseCommonArchive(i); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int i) { choosePart(i); });
    connect(RadioGroup1Buttons, &QButtonGroup::idClicked, this, [this](int id) { pngEditModeClicked(id); });
    // valueChanged also fires when code moves the bar, unlike the activated signals above. That is
    // why updateScrollBar and clearList block the bar's signals.
    connect(ScrollBar2, &QScrollBar::valueChanged, this, [this](int p) { scrollTo(p); });
}

// Makes a click on a colour swatch do the same as the button beside it. Returning true ends the
// handling of that release; other events go on to the base class.
bool ArchiveViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Image2) {
            chooseBackColor();
            return true;
        }
        if (watched == Image3) {
            chooseTextColor();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ArchiveViewer::SetArchiveFiles(const QString &idxFile, const QString &grpFile)
{
    Edit1->setText(idxFile);
    Edit2->setText(grpFile);
}

// Takes back the choice in the list without touching the names or the opened pictures. An open
// after this finds no common archive, so readCommon_ becomes -1.
void ArchiveViewer::ClearArchiveChoice()
{
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->setCurrentIndex(-1);
}

// Leaves the window in the state of no archive loaded. The pictures, count, hover and view state
// are dropped together before the message is shown, because the message box runs an event loop in
// which the grid can still be painted and receive mouse events.
void ArchiveViewer::clearList(const QString &message)
{
    // Nothing of the old list may be hovered, dragged or offered in the popup.
    grppics.clear();
    grpcount = 0;
    grphover = -1;
    state_.Reset();
    thumbs_.Clear();
    {
        const QSignalBlocker blocker(ComboBox2);
        ComboBox2->clear();
    }
    if (!Image1->grid.isNull())
        Image1->grid.fill(Qt::white);
    hideFrame();
    Image1->update();
    {
        const QSignalBlocker blocker(ScrollBar2);
        ScrollBar2->setRange(0, 0);
    }
    ShowMessage(message, this);
}

// Opens the pair named in the boxes, once unsaved edits are settled. The names are taken before
// the question because writeList puts the saved pair into the boxes. For example, with A read and
// B typed, answering Yes saves A, leaves A in the boxes, and B is then put back and opened.
void ArchiveViewer::displaygrplist()
{
    // Saving first puts the boxes on the pair saved; what opens is the pair asked for.
    const QString idx = Edit1->text(), grp = Edit2->text();
    if (!confirmDiscardEdits()) {
        // The list stays, and so do the names it belongs to.
        SetArchiveFiles(readIdx_, readGrp_);
        return;
    }
    SetArchiveFiles(idx, grp);
    openArchive();
}

// Returns true when the current list may be dropped. Yes counts only if the write succeeded, so a
// failed save keeps the edits. No leaves modified_ set; openArchive clears it when the list is
// really replaced.
bool ArchiveViewer::confirmDiscardEdits()
{
    if (!modified_)
        return true;
    switch (AskYesNoCancel(this, QStringLiteral("贴图已修改，是否先保存到") + QLatin1Char('\n') +
                                     PairText(readIdx_, readGrp_) + QStringLiteral("？"))) {
    case TAnswer::Yes:
        return writeList(readIdx_, readGrp_);
    case TAnswer::No:
        return true;
    case TAnswer::Cancel:
        break;
    }
    return false;
}

void ArchiveViewer::openArchive()
{
    SafeReadStamps read;
    // The stamps are taken together with the read and handed to Hold below, so a later change
    // check compares with the state this list came from and not with the files as they are after
    // the messages.
    TGrpArchive archive = SafeReadStamped(read, [&] { return ReadGrpArchive(Edit1->text(), Edit2->text()); });
    // The pair is held also when it cannot be read: once another window writes
    // it, the viewer reads it again.
    readIdx_ = Edit1->text();
    readGrp_ = Edit2->text();
    // Must follow the two names above, since it compares the chosen entry with them. The result
    // lets ReloadFiles find the same archive again in a changed game folder.
    readCommon_ = CommonArchiveOf(ComboBox1->currentIndex(), readIdx_, readGrp_);
    HeldFiles().Hold({readIdx_, readGrp_}, read.Stamps());
    modified_ = false;
    if (!archive.ok()) {
        clearList(archive.error);
        return;
    }
    // The old list survives up to here and is replaced in one move, after the error branch.
    // grpcount has to follow at once, as the mouse handlers and the popup check against it.
    grppics = std::move(archive.items);
    grpcount = int32_t(grppics.size());
    grphover = -1;
    // Thumbnails are cached by picture number, so number 5 of the previous archive would otherwise
    // be shown for number 5 of this one.
    thumbs_.Clear();

    TGRPlistSection section;
    int common = -1;
    {
        const QSignalBlocker blocker(ComboBox2);
        ComboBox2->clear();
        // Entry 0 stands for the whole list and the section tags follow from 1, which is the
        // numbering choosePart passes to SelectPart.
        ComboBox2->addItem(QStringLiteral("全部"));
        ComboBox2->setCurrentIndex(0);
        // Only the first configured archive with this data file is looked at.
        for (int i = 0; i < GrpFileCount && i < GrpFileGrp.size(); ++i) {
            if (!SamePath(GameFile(GrpFileGrp[i]), Edit2->text()))
                continue;
            // A configured archive without usable parts leaves common at -1 and the section empty,
            // so only the entry for the whole list is offered.
            if (size_t(i) < GrpFileSections.size() && GrpFileSections[size_t(i)].num > 0 &&
                !GrpFileSections[size_t(i)].tag.isEmpty()) {
                common = i;
                section = GrpFileSections[size_t(i)];
                ComboBox2->addItems(section.tag);
            }
            break;
        }
    }
    // The view state comes first: the scroll bar takes its range from it, and display takes the
    // visible numbers from it.
    state_.Open(grpcount, section, common);
    updateScrollBar();
    display();
    // A data file cut short or grown by another tool is said before any edit.
    if (const QString found = FileProblemsText(GrpReadProblemsText(), archive.problems); !found.isEmpty())
        ShowMessage(found, this);
}

// Copies the scroll range and position from state_ to the bar. Signals are blocked because
// valueChanged would run scrollTo and draw in the middle of an update. The range is set before the
// value, since a scroll bar clamps a value to the range it has at that moment.
void ArchiveViewer::updateScrollBar()
{
    const QSignalBlocker blocker(ScrollBar2);
    ScrollBar2->setRange(0, state_.ScrollMaximum());
    ScrollBar2->setValue(state_.scrollPosition());
}

// Draws the visible part of grppics into the grid image and asks for a repaint. The image is
// allocated again only when the view size changed, and a view without width or height gives a null
// image and no drawing.
void ArchiveViewer::display()
{
    if (Image1->grid.size() != QSize(state_.viewWidth(), state_.viewHeight())) {
        Image1->grid = state_.viewWidth() > 0 && state_.viewHeight() > 0
                           ? QImage(state_.viewWidth(), state_.viewHeight(), QImage::Format_RGB32)
                           : QImage();
    }
    if (Image1->grid.isNull())
        return;
    // Has to come before composing, so that the thumbnails are made for the width of the cells
    // they are put into.
    thumbs_.SetCellWidth(state_.cellWidth());
    // An empty archive shows an empty grid, not the pictures of the one before.
    const int rows = GrpComposeGrid(Image1->grid, state_, grppics, thumbs_, GrpListBackColor,
                                    GrpListTextColor, numberFont_);
    // The page step follows the number of rows just drawn, so a page of the scroll bar matches the
    // current window height.
    if (state_.loaded())
        ScrollBar2->setPageStep(TGrpGridState::LargeChange(rows));
    // The frame stays on its cell; the mouse moving on draws it anew.
    Image1->update();
}

// Moves the frame to the cell under the mouse. It is also where bytes changed elsewhere become
// visible: grpdirty is looked at here, so such a change is drawn at the next mouse move.
void ArchiveViewer::gridMouseMove(int x, int y)
{
    if (grpdirty) {
        // The pixel editor changed an item's bytes in place.
        thumbs_.Clear();
        display();
        grpdirty = false;
        grphover = -1;
    }
    if (!state_.loaded())
        return;
    QPoint origin;
    const int n = state_.HitTest(x, y, &origin);
    // Nothing is redrawn while the mouse stays in one cell. The frameShown test matters after the
    // mouse left and came back to the same cell: the number is unchanged, but the frame was hidden
    // and has to be drawn again.
    if (n == grphover && (n < 0 || Image1->frameShown))
        return;
    hideFrame();
    grphover = n;
    if (n >= 0)
        Drawsquare(origin.x(), origin.y());
}

void ArchiveViewer::gridMouseDown(Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton || !state_.loaded())
        return;
    // The picture under the press itself, so that no number of an older view travels.
    const int n = state_.HitTest(x, y);
    grphover = n;
    if (n < 0)
        return;
    // Kept apart from grphover because the commands run later, when the mouse has moved on.
    grpselected = n;
    // An installed hook takes the picture number in place of the real drag, which would run its
    // own event loop until the drop.
    if (GrpDragHook) {
        GrpDragHook(n);
        return;
    }
    auto *drag = new QDrag(Image1);
    drag->setMimeData(PictureDragData(n));
    // A picture that yields no thumbnail is still dragged, just without an image at the cursor.
    const QImage thumb = size_t(n) < grppics.size() ? thumbs_.Thumbnail(n, grppics[size_t(n)]) : QImage();
    if (!thumb.isNull())
        drag->setPixmap(QPixmap::fromImage(thumb));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// Opens the popup for the hovered cell. On an empty spot grphover is -1, which passes the check
// below; the menu still opens, with the picture commands disabled and saving, appending and
// exporting available.
void ArchiveViewer::gridMouseUp(Qt::MouseButton button, const QPoint &globalPos)
{
    if (button != Qt::RightButton || !state_.loaded())
        return;
    if (grphover >= grpcount)
        return;
    grpselected = grphover;
    preparePopup();
    PopupMenu1->popup(globalPos);
}

void ArchiveViewer::preparePopup()
{
    const bool onPicture = grphover >= 0 && grphover < grpcount;
    for (QAction *a : {N1, PNG2, PNGRLE81, N3, N7, N2})
        a->setEnabled(onPicture);
    // Pasting overwrites an existing picture, so it needs a target as well as something copied; a
    // copied picture of size 0 is enough.
    N4->setEnabled(onPicture && grpclipsize >= 0);
    N5->setEnabled(true);
    N6->setEnabled(true);
    PNG1->setEnabled(true);
}

void ArchiveViewer::gridMouseLeave()
{
    hideFrame();
}

// Fits the view to a new size. With a list the whole grid is composed again; without one a blank
// image in the background colour is made, which SetBackColor also relies on to recolour an empty
// grid.
void ArchiveViewer::gridResized(int width, int height)
{
    state_.SetViewSize(width, height);
    thumbs_.SetCellWidth(state_.cellWidth());
    if (state_.loaded()) {
        hideFrame();
        display();
    } else {
        Image1->grid = width > 0 && height > 0 ? QImage(width, height, QImage::Format_RGB32) : QImage();
        if (!Image1->grid.isNull())
            Image1->grid.fill(colorFromTColor(GrpListBackColor));
    }
}

// Runs for moves of the bar by the user and for wheel events sent on to it. The frame is hidden
// first because its cell will hold another picture.
void ArchiveViewer::scrollTo(int position)
{
    state_.SetScrollPosition(position);
    hideFrame();
    display();
    // The mouse may now stand on another picture.
    if (Image1->underMouse()) {
        const QPoint p = Image1->mapFromGlobal(QCursor::pos());
        // Forgetting the old number makes gridMouseMove treat the cell as new, even when the
        // number found happens to be the same.
        grphover = -1;
        gridMouseMove(p.x(), p.y());
    }
}

void ArchiveViewer::chooseCommonArchive(int k)
{
    if (k < 0)
        return;
    QString idx, grp;
    CommonArchiveFiles(k, idx, grp);
    SetArchiveFiles(idx, grp);
    displaygrplist();
}

// Shows one part of the archive, k being the index in ComboBox2. The range of the bar depends on
// the part, so the bar is updated between selecting and drawing.
void ArchiveViewer::choosePart(int k)
{
    if (k < 0 || !state_.loaded())
        return;
    state_.SelectPart(k);
    grphover = -1;
    hideFrame();
    updateScrollBar();
    display();
}

// Brings the view in line after grppics changed length, keeping the choice of part with state_.
// All thumbnails go, since an insertion or deletion shifts the numbers behind it: after deleting
// picture 4, the old 5 is the new 4.
void ArchiveViewer::ReselectPart()
{
    grpcount = int32_t(grppics.size());
    state_.ListChanged(grpcount);
    if (grphover > state_.last())
        grphover = -1;
    thumbs_.Clear();
    hideFrame();
    updateScrollBar();
    display();
}

// Drops one cached thumbnail without drawing; the new picture appears when the grid is next
// composed.
void ArchiveViewer::InvalidateThumbnail(int number)
{
    thumbs_.Invalidate(number);
}

void ArchiveViewer::InvalidateThumbnails()
{
    thumbs_.Clear();
}

// Saves to the pair the list was read from, or to changed names if the user says so. Returns true
// only when the files were written; every refusal, cancellation, failure or reload gives false,
// which closeEvent takes as a reason to stay open.
bool ArchiveViewer::saveArchive()
{
    // Without a list read from the named files there is nothing to save, and writing
    // an empty list would wipe the archive that failed to open.
    if (!state_.loaded()) {
        ShowMessage(
            QStringLiteral("没有读取的贴图，不能保存到\n") +
                PairText(QDir::toNativeSeparators(Edit1->text()), QDir::toNativeSeparators(Edit2->text())),
            this);
        return false;
    }
    QString idx = readIdx_, grp = readGrp_;
    if (!SamePath(Edit1->text(), idx) || !SamePath(Edit2->text(), grp)) {
        // The names were changed after the list was read: saving the old list under
        // them would overwrite another archive, so the user says which pair is meant.
        const QString question = QStringLiteral("当前贴图读自") + QLatin1Char('\n') + PairText(idx, grp) +
                                 QLatin1Char('\n') + QStringLiteral("文件名已改为") + QLatin1Char('\n') +
                                 PairText(Edit1->text(), Edit2->text()) + QLatin1Char('\n') +
                                 QStringLiteral("选择“是”保存到读取的文件；选择“否”另存为新的文件名；"
                                                "选择“取消”不保存。");
        switch (AskYesNoCancel(this, question, QStringLiteral("提示"))) {
        case TAnswer::Yes:
            SetArchiveFiles(idx, grp);
            break;
        case TAnswer::No: {
            const QString newIdx = Edit1->text(), newGrp = Edit2->text();
            // One existing file of the two is enough to ask, because writing the pair would
            // replace it.
            if ((QFileInfo::exists(newIdx) || QFileInfo::exists(newGrp)) &&
                !AskOkCancel(this, PairText(newIdx, newGrp) + QLatin1Char('\n') +
                                       QStringLiteral("已存在，是否覆盖？")))
                return false;
            return writeList(newIdx, newGrp);
        }
        case TAnswer::Cancel:
            return false;
        }
    }
    // Reached only when the target is the pair that was read. With edits pending the reload is
    // skipped, as it would throw them away. closeEvent calls this method only with modified_ set,
    // so closing does not end up here.
    if (!modified_ && !HeldFiles().ChangedSinceRead({idx, grp}).isEmpty()) {
        // Another writer (the picture import appends to archives, another program)
        // changed the files since they were read and the viewer has not read them
        // again yet: without edits of its own there is nothing to save over them.
        reloadReadPair();
        ShowMessage(QStringLiteral("文件在读取后已被改动，已重新读取，无需保存。"), this);
        return false;
    }
    return writeList(idx, grp);
}

// Writes grppics to the given pair and, on success, makes that pair the one the list belongs to.
// All bookkeeping waits until the write has succeeded: after a failure modified_ and the old names
// stand, so the user can try again.
bool ArchiveViewer::writeList(const QString &idx, const QString &grp)
{
    SaveResult result;
    if (!SaveOverHeldFiles({idx, grp}, [&] { result = WriteGrpArchive(grppics, idx, grp); }))
        return false;
    if (!result) {
        ShowMessage(result.error, this);
        return false;
    }
    // Stamped at once: the viewer's own save is no other writer's.
    readIdx_ = idx;
    readGrp_ = grp;
    // Worked out anew because saving under other names may leave the common archive, and a later
    // reload must then use the new names.
    readCommon_ = CommonArchiveOf(ComboBox1->currentIndex(), idx, grp);
    HeldFiles().Hold({idx, grp}, SavedStamps());
    modified_ = false;
    SetArchiveFiles(idx, grp);
    return true;
}

// Reads the archive again from disk and drops unsaved edits without asking, so a caller that wants
// them kept has to settle that first. A pair typed or browsed, with readCommon_ at -1, is read
// under the names it had.
void ArchiveViewer::ReloadFiles()
{
    modified_ = false;
    // A common archive is named from the game folder as it is now.
    QString idx = readIdx_, grp = readGrp_;
    if (readCommon_ >= 0)
        CommonArchiveFiles(readCommon_, idx, grp);
    SetArchiveFiles(idx, grp);
    openArchive();
}

// Differs from ReloadFiles in taking the remembered names as they are: the caller has just
// compared these very files, so they are not looked up again in the game folder.
void ArchiveViewer::reloadReadPair()
{
    SetArchiveFiles(readIdx_, readGrp_);
    modified_ = false;
    openArchive();
}

// Asks about unsaved edits before closing. Cancel, or a save that did not happen, ignores the
// event and keeps the window with its edits; No closes and drops them.
void ArchiveViewer::closeEvent(QCloseEvent *event)
{
    if (modified_) {
        switch (AskYesNoCancel(this, QStringLiteral("贴图已修改，是否保存？"))) {
        case TAnswer::Yes:
            if (!saveArchive()) {
                event->ignore();
                return;
            }
            break;
        case TAnswer::No:
            break;
        case TAnswer::Cancel:
            event->ignore();
            return;
        }
    }
    modified_ = false;
    QWidget::closeEvent(event);
}

QMimeData *ArchiveViewer::PictureDragData(int number)
{
    return NewPictureDragMimeData(TPictureDragSource::GrpViewer, number);
}

// Returns the chosen path, or an empty string when the user cancels, which callers must take as no
// change. The modal scope covers the hook as well as the dialog, until the method returns.
QString ArchiveViewer::chooseFile(const QString &filter)
{
    const TModalScope modal;
    if (GrpOpenFileHook)
        return GrpOpenFileHook(filter);
    OpenDialog1->setNameFilter(filter);
    PrepareFileDialog(OpenDialog1);
    if (OpenDialog1->exec() != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// Only names the file. Nothing is read until the display button is pressed, so idx and grp can be
// chosen one after the other without opening a mismatched pair in between.
void ArchiveViewer::chooseIndexFile()
{
    const QString file = chooseFile(IdxFileFilter());
    if (!file.isEmpty())
        Edit1->setText(file);
}

void ArchiveViewer::chooseDataFile()
{
    const QString file = chooseFile(GrpFileFilter());
    if (!file.isEmpty())
        Edit2->setText(file);
}

void ArchiveViewer::choosePaletteFile()
{
    grppalcount = 256;
    const QString file = chooseFile(QStringLiteral("Col files (*.Col);;All files (*.*)"));
    if (!file.isEmpty())
        LoadPaletteFile(file);
}

void ArchiveViewer::LoadPaletteFile(const QString &path)
{
    Edit3->setText(path);
    if (QString why; ReadColFile(path, grppalR.data(), grppalG.data(), grppalB.data(), 256, &why) < 0)
        ShowMessage(why, this);
    grppalcount = 256;
    // Not drawn now; the next drawing of the grid shows the new colours.
    thumbs_.SetPalette(GrpPalettePlanes());
}

// color is both the colour the dialog starts with and the result; on cancel it stays untouched and
// false is returned.
bool ArchiveViewer::chooseColor(uint32_t &color)
{
    ColorDialog1->setCurrentColor(colorFromTColor(color));
    if (ColorDialog1->exec() != QDialog::Accepted)
        return false;
    color = tcolorFromColor(ColorDialog1->currentColor());
    return true;
}

void ArchiveViewer::fillSwatch(QLabel *swatch, uint32_t color)
{
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, colorFromTColor(color));
    swatch->setPalette(p);
}

void ArchiveViewer::chooseBackColor()
{
    uint32_t color = GrpListBackColor;
    if (chooseColor(color))
        SetBackColor(color);
}

void ArchiveViewer::chooseTextColor()
{
    uint32_t color = GrpListTextColor;
    if (chooseColor(color))
        SetTextColor(color);
}

void ArchiveViewer::SetBackColor(uint32_t color)
{
    // Keeps the low 24 bits, so 0xFF102030 becomes 0x102030. This also keeps the value
    // non-negative when it is written to the configuration as a signed integer.
    GrpListBackColor = color & 0xFFFFFFu;
    fillSwatch(Image2, GrpListBackColor);
    if (state_.loaded())
        display();
    else
        gridResized(state_.viewWidth(), state_.viewHeight());
    TIniFile(ConfigFilePath())
        .WriteInteger(IniSection, QStringLiteral("GRPListBackGround"), int32_t(GrpListBackColor));
}

void ArchiveViewer::SetTextColor(uint32_t color)
{
    GrpListTextColor = color & 0xFFFFFFu;
    fillSwatch(Image3, GrpListTextColor);
    // Without a list the grid holds no text to recolour, so the swatch and the stored setting are
    // enough.
    if (state_.loaded())
        display();
    TIniFile(ConfigFilePath())
        .WriteInteger(IniSection, QStringLiteral("GRPlistTextCol"), int32_t(GrpListTextColor));
}

// Sets the mode from code or from a click and stores it at once. Mode 1 replaces a PNG by another
// PNG, 2 goes on to the RLE8 route, and editPicture asks for any other value.
void ArchiveViewer::SetPngEditMode(int mode)
{
    GrpPngEditMode = mode;
    if (QAbstractButton *b = RadioGroup1Buttons->button(mode)) {
        const QSignalBlocker blocker(RadioGroup1Buttons);
        b->setChecked(true);
    }
    TIniFile(ConfigFilePath()).WriteInteger(IniSection, QStringLiteral("GRPselect"), mode);
}

void ArchiveViewer::pngEditModeClicked(int index)
{
    if (index >= 0 && index <= 2)
        SetPngEditMode(index);
}

// ---- Picture commands ----

void SetArchivePictureSender(TArchivePictureSender sender)
{
    PictureSender() = std::move(sender);
}

// Gives the picture a command acts on, or -1. The range is checked at each use because the list
// may have shrunk since the selection: with 10 pictures, selected number 9 is no longer valid once
// one has been deleted.
int ArchiveViewer::commandNumber() const
{
    return grpselected >= 0 && grpselected < int(grppics.size()) ? grpselected : -1;
}

// For a change inside one picture: numbers and count stand, so one thumbnail is renewed. Clearing
// grpdirty spares the next mouse move from dropping the whole cache for a change that is drawn
// here.
void ArchiveViewer::pictureChanged(int number)
{
    modified_ = true;
    thumbs_.Invalidate(number);
    grpdirty = false;
    display();
}

// For insertions, deletions and appends, where numbers or the count change. The hover is forgotten
// because its number may now mean another picture.
void ArchiveViewer::listChanged()
{
    modified_ = true;
    grphover = -1;
    ReselectPart();
    grphover = -1;
}

QString ArchiveViewer::choosePngFile()
{
    // The dialog's own title comes back afterwards.
    const QString title = OpenDialog1->windowTitle();
    OpenDialog1->setWindowTitle(QStringLiteral("选择一个PNG图片替换当前"));
    const QString file = chooseFile(QStringLiteral("PNG files (*.Png);;All files (*.*)"));
    OpenDialog1->setWindowTitle(title);
    return file;
}

// Opens the selected picture in the pixel editor, unless it is a PNG that the user wants to
// replace by a file. A PNG in mode 0 asks first: Yes becomes mode 2 and goes on to the editor, No
// becomes mode 1 and picks a file, Cancel leaves the picture alone.
void ArchiveViewer::editPicture()
{
    const int n = commandNumber();
    if (n < 0)
        return;
    grphover = n;
    const Tgrppic &item = grppics[size_t(n)];
    TEditPicture picture;
    QString why;
    if (IsPngItem(item)) {
        int mode = GrpPngEditMode;
        if (mode != 1 && mode != 2) {
            switch (
                AskYesNoCancel(this,
                               QStringLiteral("此图片为PNG格式，是否想存为RLE8格式？选择“是”保存为RLE8格式；"
                                              "选择“否”用一个PNG替换；选择“取消”结束当前操作。"),
                               QStringLiteral("提示"))) {
            case TAnswer::Yes:
                mode = 2;
                break;
            case TAnswer::No:
                mode = 1;
                break;
            case TAnswer::Cancel:
                return;
            }
        }
        if (mode == 1) {
            // The replacement finds the same picture again through commandNumber, as grpselected
            // has not changed.
            replaceKeepingPng();
            return;
        }
        if (!PngItemForEdit(item, picture, &why)) {
            ShowMessage(why, this);
            return;
        }
    } else if (!RleItemForEdit(item, GrpPalettePlanes(), picture, &why)) {
        ShowMessage(why, this);
        return;
    }

    PixelEditor *editor = GetPixelEditor();
    // Only 1 means that the edit was accepted; any other result just redraws the grid and leaves
    // modified_ as it was.
    int result = 2;
    {
        // The grid and the encoder use the archive's palette while the editor is
        // open; the import window's palette, with its own count, comes back
        // however the editor closes.
        const ImportPaletteLend lend(GrpPalettePlanes(), 256);
        editor->BeginArchiveEdit(n, picture.bitmap, picture.xoffset, picture.yoffset);
        result = editor->ShowModal();
    }
    if (result == 1)
        pictureChanged(n);
    else
        display();
    // The mouse moved over the editor meanwhile, so the next move over the grid has to find its
    // cell afresh.
    grphover = -1;
}

void ArchiveViewer::replaceKeepingPng()
{
    // Checked before the dialog so that no file is asked for without a target; takePngFile checks
    // again, since it can also be reached with a path and no dialog.
    if (commandNumber() < 0)
        return;
    const QString file = choosePngFile();
    if (!file.isEmpty())
        ReplacePictureByPngFile(file);
    else
        display();
}

bool ArchiveViewer::ReplacePictureByPngFile(const QString &path)
{
    return takePngFile(path, false);
}

void ArchiveViewer::replaceAndConvert()
{
    if (commandNumber() < 0)
        return;
    const QString file = choosePngFile();
    if (!file.isEmpty())
        ConvertPictureFromPngFile(file);
}

bool ArchiveViewer::ConvertPictureFromPngFile(const QString &path)
{
    return takePngFile(path, true);
}

// Common path of both PNG commands: convert false keeps the bytes as PNG, true encodes them with
// the archive's palette. It reads at most PictureFileMaxBytes, and only a successful change
// reaches pictureChanged, so a refused file does not mark the archive as modified.
bool ArchiveViewer::takePngFile(const QString &path, bool convert)
{
    const int n = commandNumber();
    if (n < 0)
        return false;
    QByteArray bytes;
    QString why;
    if (!ReadFileToEnd(path, bytes, why, PictureFileMaxBytes)) {
        ShowMessage(QStringLiteral("读取文件失败！") + QLatin1Char('\n') + OpenFailureText(path, why), this);
        return false;
    }
    grphover = n;
    // Decoded first: a file that is no PNG the grid draws (kept as PNG) or the
    // encoder takes (converted) leaves the item as it was.
    Tgrppic &item = grppics[size_t(n)];
    const bool taken = convert ? ConvertGrpItemFromPng(item, bytes, GrpPalettePlanes(), grppalcount, &why)
                               : ReplaceGrpItemByPng(item, bytes, path, &why);
    if (!taken) {
        ShowMessage(why, this);
        return false;
    }
    pictureChanged(n);
    return true;
}

// Copies the selected picture into grpclip and passes it to the sender when one is set. The
// archive itself is unchanged, so there is no redraw and no modified mark.
void ArchiveViewer::copyPicture()
{
    const int n = commandNumber();
    if (n < 0)
        return;
    grphover = n;
    grpclip = CopyGrpItem(grppics[size_t(n)]);
    grpclipsize = int32_t(grpclip.size());
    if (PictureSender())
        PictureSender()(grpclip);
}

void ArchiveViewer::pastePicture()
{
    const int n = commandNumber();
    if (n < 0 || grpclipsize < 0)
        return;
    QString why;
    // The size travels separately from the bytes, and left limits the paste to it; a size beyond
    // the bytes held simply gives all of them.
    const bool taken = PasteGrpItem(grppics[size_t(n)], grpclip.left(grpclipsize), &why);
    grphover = -1;
    if (!taken) {
        ShowMessage(why, this);
        return;
    }
    pictureChanged(n);
}

// The numbers after the insertion shift, so this ends in listChanged and not in pictureChanged.
void ArchiveViewer::insertPicture()
{
    const int n = commandNumber();
    if (n < 0)
        return;
    InsertGrpItem(grppics, n);
    listChanged();
}

void ArchiveViewer::deletePicture()
{
    const int n = commandNumber();
    if (n < 0)
        return;
    // A refusal is reported before listChanged is reached, so it does not count as an edit.
    if (!DeleteGrpItem(grppics, n)) {
        grphover = -1;
        ShowMessage(GrpLastPictureText(), this);
        return;
    }
    listChanged();
}

// Needs a loaded list but no selected picture, which is why the popup offers it on an empty spot
// too.
void ArchiveViewer::appendPicture()
{
    if (!state_.loaded())
        return;
    AppendGrpItem(grppics);
    listChanged();
}

bool ArchiveViewer::takesOffsetBatch() const
{
    return state_.loaded();
}

// Changes the offsets in grppics and hands back the result of the batch; it neither sets modified_
// nor redraws by itself.
int ArchiveViewer::applyOffsetBatch(const TOffsetBatch &batch, TOffsetAxis axis)
{
    return BatchGrpOffsets(grppics, batch, axis);
}
