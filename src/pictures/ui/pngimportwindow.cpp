/*
 * Collects PNG files with an offset, a format choice and a transparent colour for each, and
 * imports them into an idx/grp pair on a worker thread. addFiles and changeCurrent borrow the
 * single OffsetDialog, fill it with SetPreview, run it with ShowModal and copy its public fields
 * into entries_. Row i of ListBox1 stands for entries_[i], so whatever changes one must change the
 * other in the same way. startImport copies the list, palette and paths into a job and disables
 * the window; the thread's queued ImportFinished enables it again.
 */
#include "pictures/ui/pngimportwindow.h"

#include "head/globals.h"
#include "head/rdata.h"
#include "pictures/picimport.h"
#include "pictures/pngcodec.h"
#include "pictures/ui/toolfiles.h"
#include "platform/fileread.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/workerwait.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

TOffsetDialogShowHook OffsetDialogShowHook;

namespace {

OffsetDialog *TheOffsetDialog = nullptr;

} // namespace

// ---- Image1 of "修改偏移" ----

OffsetPreviewView::OffsetPreviewView(OffsetDialog *dialog, QWidget *parent) : QWidget(parent), dialog_(dialog) {}

// Painted unscaled at the origin, so a position in this widget is also a pixel of the picture and
// can serve directly as an offset.
void OffsetPreviewView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!picture.isNull())
        p.drawImage(0, 0, picture);
}

// The base class is not called, so the press counts as handled and does not travel on to the
// viewport, where the dialog's event filter would take it a second time.
void OffsetPreviewView::mousePressEvent(QMouseEvent *event)
{
    dialog_->SetOffset(int(event->position().x()), int(event->position().y()));
}

// ---- OffsetDialog ----

OffsetDialog::OffsetDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form95"));
    setWindowTitle(QStringLiteral("修改偏移"));
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    auto *grid = NestedGrid(outer);
    MakeLabel(grid, "Label1", QStringLiteral("X偏移"), {0, 0});
    Edit1 = MakeEdit(grid, "Edit1", QStringLiteral("0"), {0, 1});
    MakeLabel(grid, "Label2", QStringLiteral("y偏移"), {0, 2});
    Edit2 = MakeEdit(grid, "Edit2", QStringLiteral("0"), {0, 3});
    CheckBox2 = Place(grid, Named(new QCheckBox(QStringLiteral("是否设置透明色"), this), "CheckBox2"), {1, 0, 1, 2});
    Button3 = MakeButton(grid, "Button3", QStringLiteral("选择透明色"), {1, 2, 1, 2});
    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    Image1 = Named(new OffsetPreviewView(this, ScrollBox1), "Image1");
    // The scroll area is not set to resize its widget, so Image1 keeps the size SetPreview gives
    // it and the rest of the viewport stays free for clicks beside it.
    ScrollBox1->setWidget(Image1);
    ScrollBox1->viewport()->installEventFilter(this);
    outer->addWidget(ScrollBox1, 1);
    CheckBox3 = Named(new QCheckBox(QStringLiteral("是否保留原PNG格式(若保留则偏移信息无效)"), this), "CheckBox3");
    CheckBox1 = Named(new QCheckBox(QStringLiteral("后面的选项全部应用此偏移设置与图像格式设置"), this), "CheckBox1");
    outer->addWidget(CheckBox3);
    outer->addWidget(CheckBox1);
    outer->addLayout(MakeOkCancelRow(this, Button1, Button2));
    resize(520, 480);

    // textEdited fires for typing but not for setText. With textChanged, the setText calls in
    // SetOffset and SetPreview would come back into editChanged.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { editChanged(Edit1, xoffset); });
    connect(Edit2, &QLineEdit::textEdited, this, [this] { editChanged(Edit2, yoffset); });
    connect(Button3, &QPushButton::clicked, this, [this] { chooseTransColor(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

bool OffsetDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        scrollBoxMouseDown(int(mouse->position().x()), int(mouse->position().y()));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Image1's position is relative to the viewport and turns negative when scrolled. With a picture
// 20 pixels wide at (0, -50), a click at (30, 200) gives the offset (30, 250), to the right of the
// picture.
void OffsetDialog::scrollBoxMouseDown(int x, int y)
{
    // Beside the picture: the offset may lie beyond it.
    const QPoint at = Image1->pos();
    SetOffset(x - at.x(), y - at.y());
}

// The offsets are stored before DrawOffset, which reads them from the fields and not from the
// edits.
void OffsetDialog::SetOffset(int x, int y)
{
    xoffset = x;
    yoffset = y;
    Edit1->setText(QString::number(x));
    Edit2->setText(QString::number(y));
    DrawOffset();
}

// value is a reference to xoffset or yoffset, so one method serves both edits. While "-5" is being
// typed, the lone "-" leaves the old offset and cross in place, and the next key sets -5. The
// callers read the field, not the text, after OK.
void OffsetDialog::editChanged(QLineEdit *edit, int &value)
{
    int32_t v = 0;
    if (!TryStrToInt(edit->text(), v))
        return; // not a number: the field keeps its value
    value = v;
    DrawOffset();
}

void OffsetDialog::chooseTransColor()
{
    const QColor start = QColor::fromRgb(Rgb32FromTColor(transColor));
    QColor chosen;
    // getColor blocks until somebody answers it, and these platforms show no window that could be
    // answered.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    chosen = QColorDialog::getColor(start, this, QStringLiteral("选择透明色"));
    // Cancelling yields an invalid colour, which leaves transColor as it was. The conversion is
    // needed because transColor has red in its low byte: pure red is 255 there, while a QRgb keeps
    // red in bits 16 to 23.
    if (chosen.isValid())
        transColor = TColorFromRgb32(chosen.rgb());
}

// A file that was read but does not decode gives the same 1 by 1 white picture as one that cannot
// be read, but without a message.
void OffsetDialog::SetPreview(const QString &pngPath, int x, int y)
{
    QImage png;
    QByteArray bytes;
    if (QString why; ReadFileToEnd(pngPath, bytes, why, PictureFileMaxBytes))
        png = DecodePngImage(bytes);
    else
        ShowMessage(OpenFailureText(pngPath, why), this);
    // Format_RGB32 has 32 bits per pixel, which DrawOffset relies on when it writes whole uint32_t
    // values into the scan lines. The white fill shows through where the PNG is transparent.
    preview_ = QImage(png.isNull() ? QSize(1, 1) : png.size(), QImage::Format_RGB32);
    preview_.fill(Qt::white);
    if (!png.isNull()) {
        QPainter p(&preview_);
        p.drawImage(0, 0, png);
    }
    Image1->setFixedSize(preview_.size());
    xoffset = x;
    yoffset = y;
    Edit1->setText(QString::number(x));
    Edit2->setText(QString::number(y));
    // Must come before the call below, since DrawOffset does nothing while the flag is off.
    previewOn_ = true;
    DrawOffset();
}

// Drops the images but keeps the offsets, so changeCurrent can still read them afterwards. The
// dialog outlives each use and would otherwise hold the last picture.
void OffsetDialog::ClearPreview()
{
    previewOn_ = false;
    preview_ = QImage();
    Image1->picture = QImage();
}

// Starts from a fresh copy of preview_ each time, so the previous cross disappears. The two lines
// are tested separately: on a 100 by 50 picture the offset (-5, 10) draws row 10 and no column,
// and (200, 90) draws nothing.
void OffsetDialog::DrawOffset()
{
    if (!previewOn_)
        return;
    QImage shown = preview_.copy();
    if (yoffset >= 0 && yoffset < shown.height())
        std::fill_n(reinterpret_cast<uint32_t *>(shown.scanLine(yoffset)), shown.width(), 0xFFFF0000u);
    if (xoffset >= 0 && xoffset < shown.width())
        for (int y = 0; y < shown.height(); ++y)
            reinterpret_cast<uint32_t *>(shown.scanLine(y))[xoffset] = 0xFFFF0000u;
    Image1->picture = shown;
    Image1->update();
}

int OffsetDialog::ShowModal()
{
    if (OffsetDialogShowHook)
        return OffsetDialogShowHook(*this);
    return RunModal(*this);
}

// The dialog has no parent and is reused, so check boxes and colour keep their last state unless a
// caller sets them. The destroyed signal resets the pointer, and a later call then makes a new
// dialog.
OffsetDialog *GetOffsetDialog()
{
    if (!TheOffsetDialog) {
        TheOffsetDialog = new OffsetDialog;
        QObject::connect(TheOffsetDialog, &QObject::destroyed, [] { TheOffsetDialog = nullptr; });
    }
    return TheOffsetDialog;
}

// ---- PngImportThread ----

PngImportThread::PngImportThread(PngImportWindow *form, TPngImportJob job) : form_(form), job_(std::move(job)) {}

// The callbacks carry their values by copy, so the GUI thread never reaches into job_.
// RunPngImport runs to its end inside this call, while report is still alive.
void PngImportThread::run()
{
    // The window waits for this thread before it goes; every call is queued with the
    // window as context and dropped if the window has gone.
    PngImportWindow *form = form_.data();
    if (!form)
        return;
    TPngImportReport report;
    report.start = [form] {
        QMetaObject::invokeMethod(form, [form] { form->ImportStarted(); }, Qt::QueuedConnection);
    };
    report.progress = [form](int percent) {
        QMetaObject::invokeMethod(form, [form, percent] { form->ImportProgress(percent); }, Qt::QueuedConnection);
    };
    report.finished = [form](TPngImportEnd end, const QString &message) {
        QMetaObject::invokeMethod(
            form, [form, end, message] { form->ImportFinished(end, message); }, Qt::QueuedConnection);
    };
    RunPngImport(job_, report);
}

// ---- PngImportWindow ----

PngImportWindow::PngImportWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form94"));
    setWindowTitle(QStringLiteral("PNG批量导入"));
    auto *outer = new QVBoxLayout(this);
    auto *grid = NestedGrid(outer);
    // The paths are changed through the buttons and the list of common archives, not by typing.
    auto readOnly = [](QLineEdit *e) {
        e->setReadOnly(true);
        return e;
    };
    Edit1 = readOnly(MakeEdit(grid, "Edit1", QString(), {0, 0}));
    Button1 = MakeButton(grid, "Button1", QStringLiteral("读取col文件"), {0, 1});
    Edit2 = readOnly(MakeEdit(grid, "Edit2", QString(), {1, 0}));
    Button2 = MakeButton(grid, "Button2", QStringLiteral("读取idx文件"), {1, 1});
    Edit3 = readOnly(MakeEdit(grid, "Edit3", QString(), {2, 0}));
    Button3 = MakeButton(grid, "Button3", QStringLiteral("读取grp文件"), {2, 1});
    MakeLabel(grid, "Label1", QStringLiteral("选择常用grp文件"), {0, 2});
    ComboBox1 = MakeList(grid, "ComboBox1", {0, 3});
    MakeLabel(grid, "Label2", QStringLiteral("进度条"), {1, 2});
    ProgressBar1 = Place(grid, Named(new QProgressBar(this), "ProgressBar1"), {1, 3});
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    grid->setColumnStretch(0, 1);

    auto *buttons = NestedRow(outer);
    Button4 = MakeButton(buttons, "Button4", QStringLiteral("添加新文件"));
    Button5 = MakeButton(buttons, "Button5", QStringLiteral("修改当前选择"));
    Button6 = MakeButton(buttons, "Button6", QStringLiteral("删除当前选择"));
    buttons->addStretch();
    Button8 = MakeButton(buttons, "Button8", QStringLiteral("开始导入"));
    Button7 = MakeButton(buttons, "Button7", QStringLiteral("关闭窗口"));

    ListBox1 = Named(new QListWidget(this), "ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    outer->addWidget(ListBox1, 1);
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    QAction *n3 = AddMenuItem(PopupMenu1, "N3", QStringLiteral("添加文件"));
    QAction *n1 = AddMenuItem(PopupMenu1, "N1", QStringLiteral("修改偏移"));
    QAction *n2 = AddMenuItem(PopupMenu1, "N2", QStringLiteral("删除所选"));
    resize(760, 520);

    connect(Button1, &QPushButton::clicked, this, [this] { choosePaletteFile(); });
    connect(Button2, &QPushButton::clicked, this, [this] { chooseIndexFile(); });
    connect(Button3, &QPushButton::clicked, this, [this] { chooseDataFile(); });
    connect(Button4, &QPushButton::clicked, this, [this] { addFiles(); });
    connect(Button5, &QPushButton::clicked, this, [this] { changeCurrent(); });
    connect(Button6, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(Button7, &QPushButton::clicked, this, [this] { close(); });
    connect(Button8, &QPushButton::clicked, this, [this] { startImport(); });
    connect(n3, &QAction::triggered, this, [this] { addFiles(); });
    connect(n1, &QAction::triggered, this, [this] { changeCurrent(); });
    connect(n2, &QAction::triggered, this, [this] { removeSelected(); });
    // activated is sent for a user's choice but not for changes made by code, so filling the list
    // below loads no archive.
    connect(ComboBox1, &QComboBox::activated, this, [this](int k) { chooseCommonArchive(k); });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { changeCurrent(); });
    // For a scroll area the position of this signal is in viewport coordinates, hence the mapping
    // through the viewport.
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at)); });

    // FormCreate: the game folder's palette and the common archives.
    const QString palette = PaletteFile.isEmpty() ? QString() : GameFile(PaletteFile);
    // A missing palette file is passed over silently here; LoadPaletteFile would put up a message
    // while the window is being built.
    if (!palette.isEmpty() && QFileInfo(palette).isFile())
        LoadPaletteFile(palette);
    ComboBox1->addItems(CommonArchiveTitles());
    // addItems on an empty box selects its first entry; -1 shows that no archive has been chosen
    // yet.
    ComboBox1->setCurrentIndex(-1);
}

// The worker posts its calls through the window's address, so it has to end before the window
// does.
PngImportWindow::~PngImportWindow()
{
    if (thread_)
        thread_->wait();
}

void PngImportWindow::closeEvent(QCloseEvent *event)
{
    // A run holds the window until its pair is written.
    if (busy()) {
        event->ignore();
        return;
    }
    event->accept();
}

bool PngImportWindow::busy() const
{
    return thread_ && !thread_->isFinished();
}

bool PngImportWindow::WaitForImport(int timeoutMs)
{
    return WaitForWorker(thread_, this, timeoutMs);
}

// The path appears after a successful read, with 0 or more counting as success. Edit1 is just a
// display: the import uses palette_, whereas the texts of Edit2 and Edit3 are themselves the job's
// paths.
void PngImportWindow::LoadPaletteFile(const QString &path)
{
    if (QString why; ReadPngImportPalette(path, palette_, &why) >= 0)
        Edit1->setText(path);
    else
        ShowMessage(why, this);
}

void PngImportWindow::choosePaletteFile()
{
    const QString file =
        ChoosePictureToolFile(this, QStringLiteral("Col files (*.Col);;All files (*.*)"), TFileChoice::Open, GamePath);
    if (!file.isEmpty())
        LoadPaletteFile(file);
}

void PngImportWindow::chooseIndexFile()
{
    const QString file =
        ChoosePictureToolFile(this, IdxFileFilter(), TFileChoice::Open, GamePath);
    if (!file.isEmpty())
        Edit2->setText(file);
}

void PngImportWindow::chooseDataFile()
{
    const QString file =
        ChoosePictureToolFile(this, GrpFileFilter(), TFileChoice::Open, GamePath);
    if (!file.isEmpty())
        Edit3->setText(file);
}

// Both paths are fetched into locals first, so a failed lookup leaves the two edits unchanged and
// still belonging together.
void PngImportWindow::chooseCommonArchive(int k)
{
    QString idx, grp;
    if (!CommonArchivePaths(k, idx, grp))
        return;
    Edit2->setText(idx);
    Edit3->setText(grp);
}

// Asks for each file until one is confirmed with CheckBox1 ticked; the remaining files then take
// those settings unasked. With five files and the box ticked at the second, files three to five
// copy the second. Cancelling does not skip a file: it is added with the default settings of
// TPngImportEntry, and the next file is asked about again.
void PngImportWindow::addFiles()
{
    const QStringList files = ChoosePictureToolFiles(
        this, QStringLiteral("PNG图片 (*.png);;所有文件 (*.*)"), TFileChoice::OpenMany, GameFile(QStringLiteral("png")));
    if (files.isEmpty())
        return;
    OffsetDialog *dialog = GetOffsetDialog();
    // changeCurrent hides this box in the shared dialog, so it has to be shown again here. Both
    // boxes are cleared once per call, and CheckBox3 therefore carries over from one file to the
    // next.
    dialog->CheckBox1->show();
    dialog->CheckBox1->setChecked(false);
    dialog->CheckBox3->setChecked(false);
    bool asking = true;
    TPngImportEntry remembered;
    for (const QString &file : files) {
        TPngImportEntry entry;
        if (asking) {
            dialog->SetPreview(file, 0, 0);
            const int result = dialog->ShowModal();
            if (result == 1) {
                // The cast keeps offsets from -32768 to 32767 unchanged.
                entry.x = int16_t(dialog->xoffset);
                entry.y = int16_t(dialog->yoffset);
                entry.keep = dialog->CheckBox3->isChecked();
                entry.transFlag = dialog->CheckBox2->isChecked();
                entry.transColor = dialog->transColor;
                if (dialog->CheckBox1->isChecked()) {
                    remembered = entry;
                    asking = false;
                }
            }
            dialog->ClearPreview();
        } else {
            entry = remembered;
        }
        // Set after the branches, because a remembered entry still has no file name of its own.
        entry.fileName = file;
        entries_.push_back(entry);
        ListBox1->addItem(PngImportLine(entry));
    }
}

// Works on the current row, even when several rows are selected; the row is -1 when there is none.
void PngImportWindow::changeCurrent()
{
    const int i = ListBox1->currentRow();
    if (i < 0 || size_t(i) >= entries_.size())
        return;
    // This reference is held while the dialog is open, so entries_ must not grow or shrink
    // meanwhile; the dialog being modal keeps the list out of the user's reach.
    TPngImportEntry &entry = entries_[size_t(i)];
    OffsetDialog *dialog = GetOffsetDialog();
    dialog->CheckBox3->setChecked(entry.keep);
    dialog->CheckBox1->hide();
    dialog->SetPreview(entry.fileName, entry.x, entry.y);
    const int result = dialog->ShowModal();
    dialog->ClearPreview();
    if (result != 1)
        return;
    entry.x = int16_t(dialog->xoffset);
    entry.y = int16_t(dialog->yoffset);
    entry.keep = dialog->CheckBox3->isChecked();
    ListBox1->item(i)->setText(PngImportLine(entry));
}

// The row numbers are collected before either list changes, as both removals need the original
// numbering.
void PngImportWindow::removeSelected()
{
    std::vector<int> rows;
    for (int i = 0; i < ListBox1->count(); ++i)
        if (ListBox1->item(i)->isSelected())
            rows.push_back(i);
    RemovePngImportEntries(entries_, rows);
    // Goes from the last row to the first so that the remaining numbers stay valid: with rows 1
    // and 3, taking 1 first would move row 3 to 2. takeItem hands over ownership, hence the
    // delete.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        delete ListBox1->takeItem(*it);
}

// The busy test also covers the short time after ImportFinished has enabled the window but the
// thread has not quite ended; a click then does nothing.
void PngImportWindow::startImport()
{
    if (busy())
        return;
    if (entries_.empty()) {
        ShowMessage(PngImportNothingText(), this);
        return;
    }
    TPngImportJob job;
    job.entries = entries_;
    job.palette = palette_;
    job.idxPath = Edit2->text();
    job.grpPath = Edit3->text();
    // The worker has its own copy of the list, but the list stays as it is for the run.
    setEnabled(false);
    auto *thread = new PngImportThread(this, std::move(job));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    thread->start();
}

void PngImportWindow::ImportStarted()
{
    setEnabled(false);
    ProgressBar1->setValue(0);
}

// The worker sends a percentage that fits the fixed range of 0 to 100, so the range is not set for
// each run.
void PngImportWindow::ImportProgress(int percent)
{
    ProgressBar1->setValue(percent);
}

// The kind of end is not looked at; what the user learns is in the message, and an empty one ends
// the run silently. The window stays disabled until the message has been closed.
void PngImportWindow::ImportFinished(TPngImportEnd, const QString &message)
{
    if (!message.isEmpty())
        ShowMessage(message, this);
    ProgressBar1->setValue(0);
    setEnabled(true);
}
