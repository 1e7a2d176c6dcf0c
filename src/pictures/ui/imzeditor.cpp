/*
 * Shows a picture container, an imz file, a folder of PNGs or a zip, as a scrolling grid of
 * animated thumbnails, and edits it. showContainer reads what Edit2 names into imz and records the
 * name, mode and file stamps of that read; drawing and the saving of a folder or zip go by this
 * record, not by later text in Edit2. Commands change imz, set modified_ and redraw. Mouse,
 * scrolling, timer and popup share state_, and a right click fixes popmenupic before a popup
 * command uses it.
 */
#include "pictures/ui/imzeditor.h"
#include "pictures/ui/fightframedialog.h"
#include "pictures/ui/imzpictureeditor.h"
#include "platform/ui/controls.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "pictures/grpgrid.h"
#include "pictures/imzzip.h"
#include "pictures/offsetbatch.h"
#include "pictures/picimport.h"
#include "platform/color.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <thread>

// When set, a press on a picture hands its drag data here and no QDrag is started, which would
// block until the drop.
TImzDragHook ImzDragHook;
// While true, a right click still prepares the popup's state, so its commands can be run without
// the menu being open.
bool ImzPopupSuppressed = false;

namespace {

// The static inside the function is built on first use, so a sender can be installed whatever the
// order in which global objects are initialised.
TImzPictureSender &PictureSender()
{
    static TImzPictureSender sender;
    return sender;
}

} // namespace

// ---- ImzEditor ----

QSize ImzEditor::gridFrameSize() const
{
    return QSize(gridState().squareW(), ImzSquareH);
}

QColor ImzEditor::gridFrameColour() const
{
    return colorFromTColor(255); // red
}

void ImzEditor::gridWheelEvent(QWheelEvent *event)
{
    // One event moves the grid by one row whatever the size of its delta; a purely horizontal turn
    // has 0 here and moves nothing.
    const int dy = event->angleDelta().y();
    if (dy != 0)
        gridWheel(dy > 0 ? -1 : 1);
    event->accept();
}

ImzEditor::ImzEditor(QWidget *parent) : PictureGridWindow(parent), numberFont_(ImzNumberFont())
{
    setObjectName(QStringLiteral("ImzForm"));
    setWindowTitle(QStringLiteral("PNG文件夹/压缩包编辑"));
    // The controls come first: SetEditMode reaches into the radio group, and applyCommandEnabling
    // into the buttons and popup actions.
    buildControls();
    IMZeditMode = zIMZmode;
    IMZcanCopyPNG = false;
    SetEditMode(zIMZmode);
    connectCommands();
    applyCommandEnabling();
    // setChecked does not emit clicked, so toggleAnimation does not run from here and the timer
    // has to be started by hand.
    CheckBox1->setChecked(true);
    Timer1->start();
}

ImzEditor::~ImzEditor()
{
    Timer1->stop();
    Image1->Detach();
    // The copied picture goes with the window.
    IMZCopyPNG = TimzPng();
    // Pasting tests this flag, not the picture, so the two are reset together.
    IMZcanCopyPNG = false;
    dragfromimz = false;
}

void ImzEditor::buildControls()
{
    QGridLayout *top = buildUpperPanel();

    Edit2 = Named(new QLineEdit(Panel1), "Edit2");
    Edit2->setMinimumWidth(260);
    Button3 = Named(new QPushButton(QStringLiteral("读取文件"), Panel1), "Button3");
    Button6 = Named(new QPushButton(QStringLiteral("读取目录"), Panel1), "Button6");
    Button5 = Named(new QPushButton(QStringLiteral("显示"), Panel1), "Button5");
    Button4 = Named(new QPushButton(QStringLiteral("保存"), Panel1), "Button4");
    CheckBox1 = Named(new QCheckBox(QStringLiteral("动画效果"), Panel1), "CheckBox1");
    Button11 = Named(new QPushButton(QStringLiteral("战斗帧数"), Panel1), "Button11");
    top->addWidget(new QLabel(QStringLiteral("文件名/目录名"), Panel1), 0, 0);
    top->addWidget(Edit2, 0, 1, 1, 3);
    top->addWidget(Button3, 1, 0);
    top->addWidget(Button6, 1, 1);
    top->addWidget(Button5, 1, 2);
    top->addWidget(Button4, 1, 3);
    top->addWidget(CheckBox1, 2, 0);
    top->addWidget(Button11, 2, 1);

    RadioGroup1 = MakeRadioColumn(Panel1, "RadioGroup1", QStringLiteral("当前模式"),
                                  {QStringLiteral("imz模式"), QStringLiteral("PNG文件夹"),
                                   QStringLiteral("PNG压缩包")},
                                  RadioGroup1Buttons);
    top->addWidget(RadioGroup1, 0, 4, 3, 1);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("打包与解包"), Panel1), "GroupBox1");
    auto *pack = new QGridLayout(GroupBox1);
    Edit1 = Named(new QLineEdit(GroupBox1), "Edit1");
    Button1 = Named(new QPushButton(QStringLiteral("选择文件夹"), GroupBox1), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("打包"), GroupBox1), "Button2");
    Button7 = Named(new QPushButton(QStringLiteral("解包"), GroupBox1), "Button7");
    pack->addWidget(new QLabel(QStringLiteral("打包/解包文件夹目录"), GroupBox1), 0, 0, 1, 3);
    pack->addWidget(Edit1, 1, 0, 1, 3);
    pack->addWidget(Button1, 2, 0);
    pack->addWidget(Button2, 2, 1);
    pack->addWidget(Button7, 2, 2);
    top->addWidget(GroupBox1, 0, 5, 3, 1);

    QGridLayout *batch = buildOffsetBatch();
    batch->addWidget(Button9, 2, 0);
    batch->addWidget(Button8, 2, 1, 1, 2);
    batch->addWidget(Button10, 2, 3, 1, 2);
    top->addWidget(GroupBox2, 0, 6, 3, 1);
    top->setColumnStretch(7, 1);

    ScrollBar1 = buildGridPanel("ScrollBar1");

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

    // The items are created in an order that differs from their numbering: N6 and N7 come before
    // N4.
    auto item = [this](const char *name, const QString &caption) { return addPopupItem(name, caption); };
    N1 = item("N1", QStringLiteral("编辑贴图"));
    N2 = item("N2", QStringLiteral("插入贴图"));
    N3 = item("N3", QStringLiteral("删除贴图"));
    N6 = item("N6", QStringLiteral("复制贴图"));
    N7 = item("N7", QStringLiteral("粘贴贴图"));
    N4 = item("N4", QStringLiteral("添加贴图到最后"));
    N5 = item("N5", QStringLiteral("删除最后贴图"));
    N8 = item("N8", QStringLiteral("设置总贴图数"));

    buildOpenDialog();
    OpenDialog1->setNameFilters({QStringLiteral("*.zip (*.zip)"), QStringLiteral("*.imz (*.imz)"),
                                 QStringLiteral("All files (*.*) (*)")});

    connect(Button3, &QPushButton::clicked, this, [this] { chooseContainerFile(); });
    connect(Button6, &QPushButton::clicked, this, [this] { chooseFolder(); });
    // showContainer drops edits without asking, so the question is put here first.
    connect(Button5, &QPushButton::clicked, this, [this] {
        if (MayDropEdits())
            showContainer();
    });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { toggleAnimation(); });
    // idClicked is not emitted by setChecked, so SetEditMode can check a button without coming
    // back into modeClicked.
    connect(RadioGroup1Buttons, &QButtonGroup::idClicked, this, [this](int) { modeClicked(); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int p) { scrollTo(p); });
    connect(Timer1, &QTimer::timeout, this, [this] { animationTick(); });
}

// The index follows the names, N1 at 0 up to N8 at 7, so index 3 is N4. popupAllowed_ is read with
// the same index, so the order here must match the one ImzPopupEnabling fills. An index outside 0
// to 7 gives null.
QAction *ImzEditor::popupAction(int i) const
{
    QAction *const actions[8] = {N1, N2, N3, N4, N5, N6, N7, N8};
    return i >= 0 && i < 8 ? actions[i] : nullptr;
}

// Ties a control to its command, notes it in connected_ and refreshes which controls are enabled.
// A null control or an empty handler is ignored. Connecting the same control twice would run both
// handlers at one click, because the set drops the duplicate but the signal connection does not.
void ImzEditor::ConnectCommand(QObject *control, std::function<void()> handler)
{
    if (!control || !handler)
        return;
    connected_.insert(control);
    if (auto *action = qobject_cast<QAction *>(control))
        connect(action, &QAction::triggered, this, [handler] { handler(); });
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        connect(button, &QAbstractButton::clicked, this, [handler] { handler(); });
    applyCommandEnabling();
}

void ImzEditor::applyCommandEnabling()
{
    // A command that is not built yet stays off rather than offering a click that does nothing.
    for (QPushButton *b : {Button4, Button1, Button2, Button7, Button8, Button9, Button10})
        b->setEnabled(CommandConnected(b));
    // Two conditions meet: showContainer sets fightAllowed_ from the name in Edit2, and the
    // command must be connected.
    Button11->setEnabled(fightAllowed_ && CommandConnected(Button11));
    // popupAllowed_ is worked out anew by preparePopup at a right click; between clicks the last
    // answer stands.
    for (int i = 0; i < 8; ++i)
        popupAction(i)->setEnabled(popupAllowed_[size_t(i)] && CommandConnected(popupAction(i)));
}

// Sets the mode to itself first, which brings the radio buttons back in line with it before it is
// returned.
TIMZEditMode ImzEditor::GetEditMode()
{
    SetEditMode(IMZeditMode);
    return IMZeditMode;
}

void ImzEditor::SetEditMode(TIMZEditMode EMode)
{
    // The mode is stored first and its number then serves as the button id; a mode without a
    // button is still kept, only nothing gets checked.
    IMZeditMode = EMode;
    if (QAbstractButton *b = RadioGroup1Buttons->button(int(EMode)))
        b->setChecked(true);
}

// The click has already checked another button; setting the current mode again undoes that.
void ImzEditor::modeClicked()
{
    // The group only shows the mode; the modes change through the choosers and callers.
    SetEditMode(IMZeditMode);
}

bool ImzEditor::SaveImzToFile(Timz &tempimz, const QString &Fname)
{
    return WriteImzSingleFile(Fname, tempimz).ok;
}

// Reads into the caller's container in imz mode whatever mode the editor is in, and leaves the
// grid and the record of the container shown alone.
bool ImzEditor::ReadImzFromFile(Timz &tempimz, const QString &Fname)
{
    const TImzShowResult r = ReadImzForEditor(zIMZmode, Fname, tempimz);
    if (!r.message.isEmpty())
        ShowMessage(r.message, this);
    return r.ok;
}

bool ImzEditor::ReadImzFromZIPFile(Timz &tempimz, const QString &Fname)
{
    const TImzShowResult r = ReadImzForEditor(zZIPmode, Fname, tempimz);
    // The index name is taken over before success is known, so a failed read changes it too.
    indexfile = r.indexfile;
    if (!r.message.isEmpty())
        ShowMessage(r.message, this);
    return r.ok;
}

bool ImzEditor::InitialImzFromPath(Timz &tempimz, const QString &Path)
{
    const TImzShowResult r = ReadImzForEditor(zPNGmode, Path, tempimz);
    indexfile = r.indexfile;
    // Success makes the folder the one being edited. After a failure PNGEditPath keeps its former
    // value and the mode becomes the one the result names.
    if (r.ok)
        PNGEditPath = r.pngEditPath;
    else
        SetEditMode(r.mode);
    if (!r.message.isEmpty())
        ShowMessage(r.message, this);
    return r.ok;
}

// Reads the container named in Edit2 in the current mode and replaces the grid with it. Edits are
// lost without a question, so callers ask through MayDropEdits first or, like ReloadFiles, mean to
// give them up.
void ImzEditor::showContainer()
{
    fightAllowed_ = ImzFightFramesAllowed(Edit2->text());
    applyCommandEnabling();
    state_.firstpicnum = 0;
    state_.nowpic = -1;
    state_.linenum = 0;
    shownName_ = Edit2->text();
    SafeReadStamps read;
    const TImzShowResult r =
        SafeReadStamped(read, [&] { return ReadImzForEditor(IMZeditMode, shownName_, imz); });
    // This test still uses the mode the read was asked for. From the next step on the mode is the
    // one the reader settled on, which may differ, and shownMode_ records that one.
    if (IMZeditMode != zIMZmode)
        indexfile = r.indexfile;
    if (r.mode != IMZeditMode)
        SetEditMode(r.mode);
    shownMode_ = IMZeditMode;
    shownUnreadable_ = r.unreadable;
    modified_ = false;
    if (IMZeditMode == zPNGmode)
        PNGEditPath = r.pngEditPath;
    // The stamps belong to the read itself rather than to a later look at the files, so a change
    // made just after the read is still noticed.
    holdShownFiles(read.Stamps());
    // The new container uses the same picture numbers, so thumbnails of the former one must not
    // stay.
    thumbs_.Clear();
    UpdateScrollRange();
    {
        // Unblocked, going back to row 0 would run scrollTo and draw the grid once more, before
        // Timercount is reset.
        const QSignalBlocker blocker(ScrollBar1);
        ScrollBar1->setValue(0);
    }
    Timercount = 0;
    Redraw();
    // The message waits until the end, so that the grid behind it already shows the outcome of the
    // read.
    if (!r.message.isEmpty())
        ShowMessage(r.message, this);
}

// Meant for callers that have already put a new name into Edit2 or changed the mode. When the user
// keeps the edits, both go back to those of the container shown, so the fields do not name
// something the grid is not.
bool ImzEditor::showNamedContainer()
{
    if (!MayDropEdits()) {
        Edit2->setText(shownName_);
        SetEditMode(shownMode_);
        return false;
    }
    showContainer();
    return true;
}

void ImzEditor::holdShownFiles(const TFileStamps &asRead)
{
    // The list of files is derived from these four members, so they must be up to date before the
    // call.
    HeldFiles().Hold(ImzHeldFiles(shownMode_, shownName_, PNGEditPath, indexfile), asRead);
}

void ImzEditor::ReloadFiles()
{
    modified_ = false;
    // Nothing was shown yet: there is nothing to read again.
    if (shownName_.isEmpty() && shownMode_ != zPNGmode)
        return;
    // Edit2 may name another file by now, and showContainer reads from it; the name and mode of
    // the container shown are put back first.
    Edit2->setText(shownName_);
    SetEditMode(shownMode_);
    showContainer();
}

void ImzEditor::closeEvent(QCloseEvent *event)
{
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        // An ignored close event leaves the window open with its edits.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void ImzEditor::UpdateScrollRange()
{
    // A smaller range can pull the bar's value down. With the signals blocked scrollTo does not
    // run for that, so afterCountChange reads the new value back itself.
    const QSignalBlocker blocker(ScrollBar1);
    ScrollBar1->setRange(0, ImzScrollMaximum(imz.PNGnum));
}

void ImzEditor::DrawImz()
{
    // gridResized leaves the buffer null while the view has no area.
    if (buf_.isNull())
        return;
    // The pictures of a zip or folder are read anew for the visible rows; unchanged
    // frames keep their decoded thumbnails.
    std::unique_ptr<TImzStoragePass> pass;
    // A zip is opened by the name it was shown under, a folder by PNGEditPath. In imz mode pass
    // stays null and no storage is opened for the drawing.
    if (IMZeditMode == zZIPmode)
        pass = std::make_unique<TImzStoragePass>(zZIPmode, shownName_);
    else if (IMZeditMode == zPNGmode && !PNGEditPath.isEmpty())
        pass = std::make_unique<TImzStoragePass>(zPNGmode, PNGEditPath);
    state_.linenum =
        ImzComposeGrid(buf_, state_, imz, thumbs_, Timercount, backcol, squarecol, numberFont_, pass.get());
    // The number of rows comes out of the drawing, so the page step is set after it.
    ScrollBar1->setPageStep(ImzLargeChange(state_.linenum));
}

// Also takes the hover frame away. Callers that want it back draw it again from state_.nowpic, as
// scrollTo and toggleAnimation do.
void ImzEditor::Redraw()
{
    DrawImz();
    Image1->frameShown = false;
    Image1->update();
}

void ImzEditor::animationTick()
{
    // Keeps a tick from starting while another one is still drawing into the same buffer.
    if (timerdraw)
        return;
    timerdraw = true;
    // The animation's clock: at 100 ms a tick, 30 ticks are about three seconds. DrawImz passes
    // the same count, which keeps a full redraw in step with the ticks.
    ++Timercount;
    const int drawn =
        ImzDrawAnimationTick(buf_, state_, imz, thumbs_, Timercount, backcol, squarecol, numberFont_);
    if (drawn > 0)
        Image1->update();
    timerdraw = false;
}

void ImzEditor::toggleAnimation()
{
    // Both directions set the clock back to 0. Switching on leaves the drawing to the next tick;
    // switching off redraws at once, so the pictures rest at count 0, and then restores the hover
    // frame.
    Timercount = 0;
    if (CheckBox1->isChecked()) {
        Timer1->start();
        return;
    }
    Timer1->stop();
    Redraw();
    if (state_.nowpic >= 0) {
        const QPoint o = state_.CellOrigin(state_.nowpic);
        Drawsquare(o.x(), o.y());
    }
}

void ImzEditor::scrollTo(int position)
{
    // The timer resumes only if it was running, so scrolling does not start an animation that
    // CheckBox1 has switched off.
    const bool running = Timer1->isActive();
    Timer1->stop();
    // The bar counts rows, not pictures: position 3 makes picture 3 * ImzLinePicNum the first one.
    state_.firstpicnum = position * ImzLinePicNum;
    Redraw();
    if (state_.nowpic >= 0) {
        const QPoint o = state_.CellOrigin(state_.nowpic);
        Drawsquare(o.x(), o.y());
    }
    if (running)
        Timer1->start();
}

void ImzEditor::gridWheel(int steps)
{
    // The move itself happens in scrollTo through valueChanged. At the top, value 0 and step -1
    // clamp to 0, the value does not change, no signal comes and nothing is redrawn.
    const int p = std::clamp(ScrollBar1->value() + steps, 0, ScrollBar1->maximum());
    ScrollBar1->setValue(p);
}

void ImzEditor::gridMouseMove(int x, int y)
{
    const int cell = state_.CellAt(x, y);
    // Moves inside one cell end here and cost no repaint. A negative cell means the mouse is over
    // none, and then the old frame is only taken away.
    if (cell == state_.nowpic)
        return;
    state_.nowpic = cell;
    Image1->frameShown = false;
    Image1->update();
    if (cell >= 0) {
        const QPoint o = state_.CellOrigin(cell);
        Drawsquare(o.x(), o.y());
    }
}

void ImzEditor::gridMouseLeave()
{
    state_.nowpic = -1;
    Image1->frameShown = false;
    Image1->update();
}

void ImzEditor::gridMouseDown(Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton)
        return;
    // The cell under the press itself, so that no number of an older position travels.
    gridMouseMove(x, y);
    // A press on an empty cell starts no drag; the bound is the smaller of the stated count and
    // the pictures really held.
    if (!state_.OnPicture(std::min<int32_t>(imz.PNGnum, int32_t(imz.imzPNG.size()))))
        return;
    const int n = state_.PictureUnderMouse();
    dragimzpic = n;
    dragfromimz = true;
    QMimeData *mime = NewPictureDragMimeData(TPictureDragSource::ImzEditor, n);
    // A QDrag takes ownership of its data and Qt deletes both. The hook gets no drag, so the data
    // is deleted here after the call.
    if (ImzDragHook) {
        ImzDragHook(mime);
        delete mime;
    } else {
        auto *drag = new QDrag(Image1);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    }
    // exec returns after the drop, so the flag is set for the length of the drag and dragimzpic
    // has its meaning while it is.
    dragfromimz = false;
}

void ImzEditor::preparePopup()
{
    const int32_t pngnum = std::min<int32_t>(imz.PNGnum, int32_t(imz.imzPNG.size()));
    popupAllowed_ = ImzPopupEnabling(IMZeditMode, state_.OnPicture(pngnum), pngnum, IMZcanCopyPNG);
    applyCommandEnabling();
    // The number is fixed now, because nowpic changes once the mouse leaves the cell for the menu;
    // the popup commands work on this copy.
    popmenupic = state_.PictureUnderMouse();
}

void ImzEditor::gridMouseUp(Qt::MouseButton button, const QPoint &globalPos)
{
    if (button != Qt::RightButton)
        return;
    preparePopup();
    if (!ImzPopupSuppressed)
        PopupMenu1->popup(globalPos);
}

void ImzEditor::gridResized(int width, int height)
{
    state_.SetViewSize(width, height);
    // An empty size gives a null buffer, which DrawImz skips. A new QImage has undefined pixels,
    // so the redraw has to follow at once.
    buf_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_RGB32) : QImage();
    Redraw();
}

void ImzEditor::FileChosen(const QString &fileName)
{
    // The question comes before a field or the mode is touched, so a refusal leaves them matching
    // the container shown.
    if (fileName.isEmpty() || !MayDropEdits())
        return;
    const QFileInfo info(fileName);
    // The ending is compared with its case: "a.zip" selects zip mode, while "a.ZIP" is read in imz
    // mode.
    SetEditMode(fileName.endsWith(QLatin1String(".zip"), Qt::CaseSensitive) ? zZIPmode : zIMZmode);
    Edit2->setText(fileName);
    Edit1->setText(WithTrailingSeparator(info.absolutePath()));
    showContainer();
    // A file dialog can change the current folder of the process; it is set to BaseDir so that
    // relative names do not depend on the last choice.
    if (!BaseDir.isEmpty())
        QDir::setCurrent(BaseDir);
}

void ImzEditor::FolderChosen(const QString &folder)
{
    if (folder.isEmpty() || !MayDropEdits())
        return;
    const QString path = WithTrailingSeparator(folder);
    Edit2->setText(path);
    Edit1->setText(path);
    // The mode and Edit2 must both be set before showContainer, which reads the two.
    SetEditMode(zPNGmode);
    showContainer();
}

void ImzEditor::chooseContainerFile()
{
    PrepareFileDialog(OpenDialog1);
    if (!Edit2->text().isEmpty())
        OpenDialog1->selectFile(Edit2->text());
    // The filters keep their order; the one of the files the mode reads is chosen.
    const QStringList filters = OpenDialog1->nameFilters();
    // The positions follow the filter list of buildControls: 1 is imz, 0 is zip, and folder mode
    // gets zip as well.
    if (filters.size() > 1)
        OpenDialog1->selectNameFilter(filters[IMZeditMode == zIMZmode ? 1 : 0]);
    if (RunModal(*OpenDialog1) != QDialog::Accepted)
        return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty())
        FileChosen(files.first());
}

void ImzEditor::chooseFolder()
{
    QString start = QFileInfo(Edit2->text()).path();
    // For a bare name such as "a.zip" the path is ".", which would mean the current folder; such a
    // name starts at BaseDir, as an empty field does.
    if (Edit2->text().isEmpty() || start.isEmpty() || start == QLatin1String("."))
        start = WithTrailingSeparator(BaseDir);
    QString folder;
    if (!BrowseForFolder(this, QStringLiteral("读取目录"), folder, start))
        return;
    FolderChosen(folder);
}

// ---- Commands ----

void SetImzPictureSender(TImzPictureSender sender)
{
    // copyPicture tests the stored sender before it calls, so installing an empty one keeps copies
    // in this instance.
    PictureSender() = std::move(sender);
}

void ImzEditor::connectCommands()
{
    ConnectCommand(N1, [this] { editPicture(); });
    ConnectCommand(N2, [this] { insertPicture(); });
    ConnectCommand(N3, [this] { deletePicture(); });
    ConnectCommand(N4, [this] { appendPicture(); });
    ConnectCommand(N5, [this] { deleteLastPicture(); });
    ConnectCommand(N6, [this] { copyPicture(); });
    ConnectCommand(N7, [this] { pastePicture(); });
    ConnectCommand(N8, [this] { setPictureCount(); });
    ConnectCommand(Button4, [this] { saveContainer(); });
    ConnectCommand(Button1, [this] { choosePackFolder(); });
    ConnectCommand(Button2, [this] { packFolder(); });
    ConnectCommand(Button7, [this] { unpackContainer(); });
    ConnectCommand(Button9, [this] { setOffsets(); });
    ConnectCommand(Button8, [this] { setXOffsets(); });
    ConnectCommand(Button10, [this] { setYOffsets(); });
    ConnectCommand(Button11, [this] { editFightFrames(); });
}

// True means the caller may go on, because nothing was edited or the user agreed. modified_ stays
// set after a yes; showContainer clears it once the container is read.
bool ImzEditor::MayDropEdits()
{
    if (!modified_)
        return true;
    return AskOkCancel(this, QStringLiteral("「") + windowTitle() +
                                 QStringLiteral("」有尚未保存的修改，重新读取将丢弃这些修改。是否继续？"));
}

// The order matters: the new range pulls the bar back, and the first picture is then taken from
// the bar. At row 8 with a new maximum of 5 the bar goes to 5 and the grid starts at 5 *
// ImzLinePicNum.
void ImzEditor::afterCountChange()
{
    UpdateScrollRange();
    // Fewer rows than before: the grid starts at a row that still exists.
    state_.firstpicnum = ScrollBar1->value() * ImzLinePicNum;
    afterPictureChange();
}

void ImzEditor::afterPictureChange()
{
    Redraw();
    // Redraw removed the frame. With the cell forgotten, the next mouse move counts as entering a
    // new one and draws it again, even over the same cell.
    state_.nowpic = -1;
}

namespace {

// The count and the array are checked separately, so nothing here relies on their agreeing; -1,
// for no picture, fails the first test.
bool ValidPicture(const Timz &imz, int n)
{
    return n >= 0 && n < imz.PNGnum && size_t(n) < imz.imzPNG.size();
}

} // namespace

void ImzEditor::editPicture()
{
    const int n = popmenupic;
    if (!ValidPicture(imz, n))
        return;
    // The animation reads the container; it waits while the picture is edited.
    const bool animating = Timer1->isActive();
    Timer1->stop();
    ImzPictureEditor editor(this);
    // The editor gets a pointer into imz itself, so no picture may be inserted or removed until
    // exec has returned.
    editor.imzPNG = &imz.imzPNG[size_t(n)];
    editor.Initial(IMZeditMode);
    if (editor.exec() == QDialog::Accepted)
        modified_ = true;
    if (animating)
        Timer1->start();
    Redraw();
}

void ImzEditor::insertPicture()
{
    const int n = popmenupic;
    // Insertion is for imz mode: a folder or zip shows what storage holds under each number, so
    // shifting pictures in memory would not shift them there.
    if (IMZeditMode != zIMZmode || !ValidPicture(imz, n))
        return;
    QByteArray png;
    if (!ChooseImzPng(this, png))
        return;
    InsertImzPicture(imz, n, ImzPictureFromPng(png));
    modified_ = true;
    // The pictures after it changed number; their thumbnails are made again.
    thumbs_.Clear();
    afterCountChange();
}

void ImzEditor::deletePicture()
{
    if (IMZeditMode != zIMZmode || !DeleteImzPicture(imz, popmenupic))
        return;
    modified_ = true;
    thumbs_.Clear();
    afterCountChange();
}

// Writes the new picture as a single frame under its number into the folder or archive. False
// means the user declined or the write failed, and appendPicture then leaves imz as it was.
bool ImzEditor::storeAppendedPicture(int32_t number, const QByteArray &png)
{
    const QString name = ImzSingleFrameName(number);
    // A picture the index does not count may still lie there under the number.
    const auto mayReplace = [this](const QString &what) {
        return AskOkCancel(this, what + QStringLiteral("\n已存在，是否覆盖？"));
    };
    SaveResult written;
    if (IMZeditMode == zPNGmode) {
        const QString path = ResolvePath(PNGEditPath, name);
        if (QFileInfo::exists(path) && !mayReplace(QDir::toNativeSeparators(path)))
            return false;
        written = SafeWriteFile(path, png);
    } else {
        // The archive is opened anew at each try: after the question about
        // another program's save, the picture goes into what that save left.
        bool refused = false, replacing = false;
        // This may run more than once for one command. replacing carries the user's yes over to
        // the next try, so the same question is not put twice, while refused ends the command
        // without an error message.
        const auto append = [&] {
            std::unique_ptr<TImzZip> zip = openzip(shownName_, 0);
            const QString shown = QDir::toNativeSeparators(shownName_);
            if (zip && zipfileexists(*zip, name.toUtf8()) && !replacing &&
                !(replacing = mayReplace(shown + QStringLiteral("：") + name)))
                refused = true;
            else if (!zip)
                written.error = QStringLiteral("无法打开压缩包 %1").arg(shown);
            else if (writezipfile(*zip, name.toUtf8(), png) < 0)
                written.error = QStringLiteral("无法写入压缩包 %1").arg(shown);
            else
                written = closezip(zip);
        };
        if (!SaveOverHeldFiles({shownName_}, append) || refused)
            return false;
        // The editor's own write of the archive it holds.
        if (written)
            HeldFiles().Restamp({}, SavedStamps());
    }
    if (!written)
        ShowMessage(QStringLiteral("添加贴图失败！\n") + written.error, this);
    return written.ok;
}

void ImzEditor::appendPicture()
{
    QByteArray png;
    if (!ChooseImzPng(this, png))
        return;
    // A folder or zip shows what storage holds under each number: the new picture
    // goes there first, as the one picture the command adds.
    if (IMZeditMode != zIMZmode && !storeAppendedPicture(std::max(imz.PNGnum, 0), png))
        return;
    // In folder and zip mode this is reached after the picture is stored, so imz does not count
    // one that could not be written. With 12 pictures, numbered 0 to 11, the new one has number
    // 12.
    AppendImzPicture(imz, ImzPictureFromPng(png));
    modified_ = true;
    afterCountChange();
}

// Works in the three modes, but on imz alone. In a folder or zip the picture's file stays in
// storage, which is one way storeAppendedPicture can find its number taken.
void ImzEditor::deleteLastPicture()
{
    if (!DeleteLastImzPicture(imz))
        return;
    modified_ = true;
    afterCountChange();
}

void ImzEditor::copyPicture()
{
    const int n = popmenupic;
    if (IMZeditMode != zIMZmode || !ValidPicture(imz, n))
        return;
    CopyImzPNG(IMZCopyPNG, imz.imzPNG[size_t(n)]);
    // Set after the copy is complete; without this flag pastePicture does nothing.
    IMZcanCopyPNG = true;
    if (PictureSender())
        PictureSender()(IMZCopyPNG);
}

void ImzEditor::pastePicture()
{
    const int n = popmenupic;
    if (IMZeditMode != zIMZmode || !IMZcanCopyPNG || !ValidPicture(imz, n))
        return;
    // The copy may have come from another instance: a frame no view could draw
    // stays out, as from a file. An empty frame is the container's frame without a picture.
    for (size_t k = 0; k < IMZCopyPNG.framedata.size(); ++k) {
        const QByteArray &frame = IMZCopyPNG.framedata[k].data;
        const QString name = QStringLiteral("复制的贴图第%1帧").arg(k + 1);
        QString error;
        if (!frame.isEmpty() && DecodeImportImage(frame, name, error, PngMaxPixels).isNull()) {
            ShowMessage(error, this);
            return;
        }
    }
    // Reached when the loop has passed all the frames, so a bad third frame leaves the target
    // picture untouched. The count stays the same, hence afterPictureChange and not
    // afterCountChange.
    CopyImzPNG(imz.imzPNG[size_t(n)], IMZCopyPNG);
    modified_ = true;
    afterPictureChange();
}

void ImzEditor::setPictureCount()
{
    const QString caption = QStringLiteral("设置总贴图数");
    const QString text = InputBox(caption, caption, QString::number(std::max(imz.PNGnum, 0)), this);
    // SetImzPictureCount reads the text and changes imz itself. The window follows only for
    // Changed; the other two results leave modified_ and the grid alone.
    switch (SetImzPictureCount(imz, text)) {
    case TImzCountResult::Unchanged:
        return;
    case TImzCountResult::TooMany:
        ShowMessage(ImzTooManyPicturesText(), this);
        return;
    case TImzCountResult::Changed:
        modified_ = true;
        afterCountChange();
        return;
    }
}

// ---- File commands ----

bool ImzEditor::saveContainer()
{
    QString target;
    QString error;
    switch (IMZeditMode) {
    case zIMZmode:
        target = ImzSaveTarget(Edit2->text(), BaseDir, error);
        if (target.isEmpty()) {
            ShowMessage(error, this);
            return false;
        }
        // The field shows the name as ImzSaveTarget made it before a question about that file is
        // put. The comparison uses absolute, cleaned paths, so "a.imz" and "./a.imz" in one folder
        // count as the same file.
        Edit2->setText(target);
        // Another file named in Edit2 since is saved over only when the user agrees.
        if (QDir::cleanPath(QFileInfo(target).absoluteFilePath()) !=
                QDir::cleanPath(QFileInfo(shownName_).absoluteFilePath()) &&
            QFileInfo(target).isFile() &&
            !AskOkCancel(this, QDir::toNativeSeparators(target) + QStringLiteral("\n已存在，是否覆盖？")))
            return false;
        break;
    case zPNGmode:
        // A folder is written back to where it was read from, whatever Edit2 says now.
        target = PNGEditPath;
        break;
    case zZIPmode:
        // The offsets belong to the archive shown, whatever Edit2 names since.
        target = shownName_;
        break;
    }
    if (target.isEmpty()) {
        ShowMessage(ImzSaveNameInvalidText(), this);
        return false;
    }
    // The grid of a container that could not be read is not what the file
    // holds: it is written over that file only when the user agrees.
    if (shownUnreadable_ &&
        QDir::cleanPath(QFileInfo(target).absoluteFilePath()) ==
            QDir::cleanPath(QFileInfo(shownName_).absoluteFilePath()) &&
        !AskYesNo(
            this,
            QDir::toNativeSeparators(target) +
                QStringLiteral("\n未能读取，保存将以当前的 %1 张贴图取代其中原有的内容，原有的内容将丢失。"
                               "是否仍要保存？")
                    .arg(std::max(imz.PNGnum, 0)),
            QString(), TDefaultButton::Reject))
        return false;
    SaveResult saved;
    // Two outcomes are kept apart: false here ends the save with no message from this method,
    // while an error in saved means the write was tried and failed. Both leave modified_ set, so
    // the edits still count as unsaved.
    if (!SaveOverHeldFiles(ImzHeldFiles(IMZeditMode, target, PNGEditPath, indexfile),
                           [&] { saved = SaveImzByMode(IMZeditMode, imz, target, indexfile); }))
        return false;
    if (!saved) {
        ShowMessage(QStringLiteral("保存失败！\n") + saved.error, this);
        return false;
    }
    // The container is now what the target holds; its stamps are taken at once,
    // so that this save is not taken for another writer's.
    if (IMZeditMode == zIMZmode)
        shownName_ = target;
    // The target now holds the grid, so the next save needs no warning about content that could
    // not be read.
    shownUnreadable_ = false;
    holdShownFiles(SavedStamps());
    modified_ = false;
    return true;
}

void ImzEditor::choosePackFolder()
{
    QString folder;
    if (!BrowseForFolder(this, QStringLiteral("设置打包目录"), folder))
        return;
    Edit1->setText(WithTrailingSeparator(folder));
}

// Runs work on a second thread while a nested event loop keeps the windows responsive, and returns
// its result once the thread has ended. Work must not touch widgets; it reports through the
// counters in progress, which a timer here reads.
SaveResult ImzEditor::runWithProgress(const QString &label, TImzProgress &progress,
                                      const std::function<SaveResult()> &work)
{
    // Files handed over meanwhile wait for the work, also before the window shows.
    const TModalScope modal;
    // The empty button text leaves out a cancel button, and the range 0 to 0 shows a busy bar
    // until the first timer tick.
    QProgressDialog dialog(label, QString(), 0, 0, this);
    dialog.setWindowTitle(windowTitle());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(400);
    // With closing and resetting off, the dialog stays while the work finishes after its counter
    // has reached the total.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    SaveResult result;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    // A save over the files the window read holds the worker to what it read.
    SafeExpectedFiles *const expected = SafeExpectedScope::Current();
    std::thread worker([&] {
        const SafeExpectedScope scope(expected);
        try {
            result = work();
        } catch (const std::exception &e) {
            // An exception that left the thread function would end the program, so it is turned
            // into a failed result with its text.
            result.ok = false;
            result.error = QString::fromLocal8Bit(e.what());
        }
        finished = true;
        // Posted as an event, the quit waits until the loop runs. If the worker ends between the
        // test of finished and exec, the loop still receives it and does not hang.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer follow;
    follow.setInterval(50);
    connect(&follow, &QTimer::timeout, &dialog, [&] {
        // The total can still be 0 before the work has counted its items; the bar then stands at 0
        // of 1. The maximum is set first because the value is limited to it.
        dialog.setMaximum(std::max(progress.total.load(), 1));
        dialog.setValue(std::min(progress.done.load(), dialog.maximum()));
    });
    follow.start();
    if (!finished)
        loop.exec();
    // Joining comes before result is read and before the locals the worker refers to go out of
    // scope.
    worker.join();
    return result;
}

// Packs the folder named in Edit1 from disk. imz takes no part, so unsaved edits in the grid are
// not in the packed file.
void ImzEditor::packFolder()
{
    const QString folder = ImzPackFolder(Edit1->text(), BaseDir);
    if (!TImzFolder(folder).exists()) {
        ShowMessage(ImzFolderMissingText(), this);
        return;
    }
    const QString chosen =
        ChooseImzFile(this, QStringLiteral("保存imz文件名"), QStringLiteral("*.imz (*.imz)"), true);
    if (chosen.isEmpty())
        return;
    const QString target = ImzPackTargetName(chosen);
    indexfile = ImzIndexName();
    // The worker gets its own copy of the name and does not read the member while the event loop
    // is running.
    const QString indexName = indexfile;
    // Packing over the container shown is a save over it.
    SaveResult packed;
    ConfigProblems found;
    // The progress counters are made inside the callback, so a repeated try starts from zero.
    if (!SaveOverHeldFiles({target}, [&] {
            TImzProgress progress;
            packed = runWithProgress(QStringLiteral("正在打包……"), progress, [&] {
                return PackImzFolder(folder, indexName, target, &progress, &found);
            });
        }))
        return;
    // What of the folder's indexes the packed file lacks is said with it.
    const QString said = FileProblemsText(ImzReadProblemsText(), found);
    ShowMessage(!packed          ? packed.error
                : said.isEmpty() ? ImzPackedText()
                                 : ImzPackedText() + '\n' + said,
                this);
}

// The opposite way to packFolder: it writes the pictures held in memory, unsaved edits included,
// into the folder named in Edit1. With no pictures it returns without a message.
void ImzEditor::unpackContainer()
{
    if (IMZeditMode != zIMZmode) {
        ShowMessage(ImzUnpackModeText(), this);
        return;
    }
    if (imz.PNGnum <= 0)
        return;
    const QString folder = ImzPackFolder(Edit1->text(), BaseDir);
    indexfile = ImzIndexName();
    const QString indexName = indexfile;
    const Timz copy = imz; // the worker writes what the container held when asked
    TImzProgress progress;
    const SaveResult unpacked = runWithProgress(QStringLiteral("正在解包……"), progress, [&] {
        return WriteImzFolder(folder, copy, indexName, &progress);
    });
    ShowMessage(unpacked ? ImzUnpackedText() : QStringLiteral("解包失败！\n") + unpacked.error, this);
}

int ImzEditor::applyOffsetBatch(const TOffsetBatch &batch, TOffsetAxis axis)
{
    // The axis becomes a pointer to the member to change, so one routine serves both offsets.
    return BatchImzOffsets(imz, batch, axis == TOffsetAxis::X ? &TimzPng::x : &TimzPng::y);
}

void ImzEditor::editFightFrames()
{
    FightFrameDialog *dialog = GetFightFrameDialog();
    // The text is read from and written to the container shown, even when Edit2 names another one
    // by now.
    dialog->content = ReadFightFrameText(shownName_);
    if (dialog->exec() != QDialog::Accepted)
        return;
    // Into an archive shown, the text is a save over it.
    SaveResult written;
    // False ends the command without a message from here, as in saveContainer; a write that was
    // tried and failed is reported below.
    if (!SaveOverHeldFiles({shownName_}, [&] { written = WriteFightFrameText(shownName_, dialog->content); }))
        return;
    if (written && shownMode_ == zZIPmode)
        HeldFiles().Restamp({}, SavedStamps()); // the archive held, rewritten by this window
    if (!written)
        ShowMessage(QStringLiteral("战斗帧数保存失败！\n") + written.error, this);
}
