/*
 * Writes pictures as PNG files into a folder the user picks, on a worker thread, while the dialog
 * shows the count. startExport gets a job from source_, checks it against the folder and gives it
 * to a PngExportThread, whose run passes RunPngExport callbacks that post the start, the progress
 * and the end back to the dialog. Two atomics steer a run: running_ goes to RunPngExport by
 * reference and is cleared to ask for a stop, and userStop_ decides whether that stop is
 * announced. Because the worker uses running_ inside the dialog, the destructor waits for the
 * thread before the members go.
 */
#include "pictures/ui/pngexportdialog.h"
#include "platform/ui/controls.h"

#include "pictures/grpgrid.h"
#include "pictures/imzformat.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/workerwait.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "head/globals.h"

namespace {

PngExportDialog *ThePngExportDialog = nullptr;

// A failed offsets file takes precedence, and the count of failed pictures is then left out. Each
// text starts with a line break because the callers append it to their headline; the result is
// empty when nothing failed.
QString FailureText(const SaveResult &offsets, int failed, const QString &error)
{
    if (!offsets.ok)
        return QStringLiteral("\n偏移文件未能写入：") + offsets.error;
    // The number is filled in before the error text, so a percent sign in the error cannot be
    // taken for a marker.
    if (failed > 0)
        return QStringLiteral("\n%1 个PNG图片未能写入：%2").arg(failed).arg(error);
    return QString();
}

} // namespace

QString ExportFolderMissingText()
{
    return QStringLiteral("请先填写或选择导出地址！");
}

QString OverwriteQuestionText(int existing)
{
    return QStringLiteral("导出地址中已有%1个同名文件，导出将覆盖这些文件。是否继续导出？").arg(existing);
}

// Lists the folder once and looks the names up in a set, instead of asking the disk for each
// picture. With the offsets file and 2 of 5 pictures present the result is 3; a folder that does
// not exist yet gives 0.
int ExistingExportFiles(const TPngExport &job)
{
    const QString offsets = job.OffsetsPath();
    const QDir folder(QFileInfo(offsets).absolutePath());
    if (!folder.exists())
        return 0;
    // QDir::Files alone would leave out hidden and system files, and they would be missing from
    // the overwrite question.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QSet<QString> present(names.begin(), names.end());
    int count = !offsets.isEmpty() && present.contains(QFileInfo(offsets).fileName()) ? 1 : 0;
    for (int i = 0; i < job.count(); ++i)
        if (present.contains(QFileInfo(job.PngPath(i)).fileName()))
            ++count;
    return count;
}

PngExportThread::PngExportThread(PngExportDialog *form, std::unique_ptr<TPngExport> job)
    : form_(form), job_(std::move(job))
{
}

void PngExportThread::run()
{
    // The dialog lives for the whole run of the program and waits for this thread
    // before it goes, so the worker may keep its address; every call is queued
    // with the dialog as context and dropped if the dialog has gone.
    PngExportDialog *form = form_.data();
    if (!form)
        return;
    TPngExport &job = *job_;
    TPngExportReport report;
    report.start = [form](int n) {
        QMetaObject::invokeMethod(
            form, [form, n] { form->ExportStarted(n); }, Qt::QueuedConnection);
    };
    report.progress = [form](int done, int n) {
        QMetaObject::invokeMethod(
            form, [form, done, n] { form->ExportProgress(done, n); }, Qt::QueuedConnection);
    };
    // The results are read here on the worker and travel by value. The job belongs to the thread
    // object, which deleteLater may already have destroyed when the GUI thread handles the call.
    report.stopped = [form, &job](const SaveResult &offsets) {
        const int failed = job.pngFailed();
        const QString error = job.firstError();
        QMetaObject::invokeMethod(
            form, [form, offsets, failed, error] { form->ExportStopped(offsets, failed, error); },
            Qt::QueuedConnection);
    };
    report.done = [form, &job](const SaveResult &offsets) {
        const int failed = job.pngFailed();
        const QString error = job.firstError();
        QMetaObject::invokeMethod(
            form, [form, offsets, failed, error] { form->ExportDone(offsets, failed, error); },
            Qt::QueuedConnection);
    };
    RunPngExport(job, form->runningFlag(), report);
}

TPngExportSource ArchiveExportSource()
{
    TPngExportSource source;
    source.formName = "Form88";
    source.caption = QStringLiteral("导出PNG");
    source.hideButton = true;
    // Captures nothing and reads the globals when called, so the job takes the archive that is
    // open when the export starts, not the one open when the dialog was made.
    source.makeJob = [](const QString &folder) {
        return std::make_unique<TPngExport>(grppics, GrpPalettePlanes(), folder, ImzIndexName());
    };
    return source;
}

PngExportDialog::PngExportDialog(QWidget *parent) : PngExportDialog(ArchiveExportSource(), parent) {}

// The argument has been moved into source_ before the body runs, so the body must read source_ and
// not source.
PngExportDialog::PngExportDialog(TPngExportSource source, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), source_(std::move(source))
{
    setObjectName(QLatin1String(source_.formName));
    setWindowTitle(source_.caption);
    setModal(true);
    auto *grid = new QGridLayout(this);
    Label2 = Named(new QLabel(QStringLiteral("导出地址："), this), "Label2");
    Edit1 = Named(new QLineEdit(this), "Edit1");
    Button1 = Named(new QPushButton(QStringLiteral("选择导出地址"), this), "Button1");
    Label1 = Named(new QLabel(QStringLiteral("进度"), this), "Label1");
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button3 = Named(new QPushButton(QStringLiteral("开始"), this), "Button3");
    Button4 = Named(new QPushButton(QStringLiteral("停止"), this), "Button4");
    Button5 = Named(new QPushButton(QStringLiteral("隐藏此窗口"), this), "Button5");
    Button2 = Named(new QPushButton(QStringLiteral("关闭"), this), "Button2");
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(Edit1, 0, 1, 1, 3);
    grid->addWidget(Button1, 0, 4);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(ProgressBar1, 1, 1, 1, 4);
    grid->addWidget(Button3, 2, 1);
    grid->addWidget(Button4, 2, 2);
    grid->addWidget(Button5, 2, 3);
    Button5->setVisible(source_.hideButton);
    grid->addWidget(Button2, 2, 4);
    resize(560, 130);

    Edit1->setText(BaseDir);
    exportFolder_ = BaseDir;

    connect(Button1, &QPushButton::clicked, this, [this] { chooseExportFolder(); });
    connect(Button2, &QPushButton::clicked, this, [this] { stopAndClose(); });
    connect(Button3, &QPushButton::clicked, this, [this] { startExport(); });
    connect(Button4, &QPushButton::clicked, this, [this] { stopExport(); });
    connect(Button5, &QPushButton::clicked, this, [this] { hideDialog(); });
}

// Clearing running_ before the wait lets the worker end early instead of exporting the rest;
// clearing userStop_ keeps that stop silent.
PngExportDialog::~PngExportDialog()
{
    userStop_ = false;
    running_ = false;
    if (thread_)
        thread_->wait();
    // A dialog built directly with its own source is not the shared one and must leave the pointer
    // alone.
    if (ThePngExportDialog == this)
        ThePngExportDialog = nullptr;
}

// thread_ is a QPointer and turns null once deleteLater has destroyed the worker. A thread that
// was made but not yet started counts as busy too.
bool PngExportDialog::busy() const
{
    return thread_ && !thread_->isFinished();
}

bool PngExportDialog::WaitForExport(int timeoutMs)
{
    return WaitForWorker(thread_, this, timeoutMs);
}

void PngExportDialog::chooseExportFolder()
{
    QString folder;
    if (!BrowseForFolder(this, QStringLiteral("选择保存文件夹"), folder, GamePath) || folder.isEmpty())
        return;
    Edit1->setText(PngExportFolder(folder));
}

// With userStop_ cleared, ExportStopped resets the progress without a message over the closed
// dialog.
void PngExportDialog::stopAndClose()
{
    userStop_ = false;
    running_ = false;
    close();
}

void PngExportDialog::startExport()
{
    // A stopped worker may still be writing its last picture and the offsets file.
    if (running_ || busy()) {
        ShowMessage(QStringLiteral("正在导出PNG图片中！请耐心等待，稍后再进行操作！"), this);
        return;
    }
    // An empty box would make every name a name under the root folder.
    if (Edit1->text().trimmed().isEmpty()) {
        ShowMessage(ExportFolderMissingText(), this);
        return;
    }
    const QString folder = PngExportFolder(Edit1->text());
    // The folder and its missing parents are made below: a name the system
    // cannot spell would make them beside the real folder.
    if (const QString refused = FileNameRefusal(folder); !refused.isEmpty()) {
        ShowMessage(refused, this);
        return;
    }
    // The worker gets its own copy: the viewer may edit or close its list meanwhile.
    auto job = source_.makeJob(folder);
    // One question for the whole run before any file of the folder is replaced.
    const int existing = ExistingExportFiles(*job);
    // Asked before running_ is set and the folder is made, so a refusal leaves nothing to undo.
    if (existing > 0 && !AskOkCancel(this, OverwriteQuestionText(existing), windowTitle()))
        return;
    // Must be set before the thread starts, as the worker is handed this flag and a cleared one
    // means stop. It is set after the last early return, or a refused start would block later
    // ones.
    running_ = true;
    exportFolder_ = folder;
    QDir().mkpath(exportFolder_);
    auto *thread = new PngExportThread(this, std::move(job));
    // The thread has no parent and deletes itself through the event loop after it has finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    thread->start();
}

// Returns at once without waiting; busy() stays true until the worker has ended, and startExport
// refuses a new run until then.
void PngExportDialog::stopExport()
{
    if (running_) {
        userStop_ = true;
        running_ = false;
    }
}

// Leaves running_ alone, so the export goes on behind the hidden dialog.
void PngExportDialog::hideDialog()
{
    close();
}

// The range has to be set before progress arrives, because QProgressBar ignores values outside it:
// 250 of 300 would be dropped with the initial range of 0 to 100.
void PngExportDialog::ExportStarted(int count)
{
    ProgressBar1->setRange(0, count);
    ProgressBar1->setValue(0);
    Label1->setText(QStringLiteral("进度0/") + QString::number(count));
    progress_ = 0;
}

void PngExportDialog::ExportProgress(int done, int count)
{
    progress_ = done;
    ProgressBar1->setValue(done);
    Label1->setText(QStringLiteral("进度") + QString::number(done) + QLatin1Char('/') +
                    QString::number(count));
}

void PngExportDialog::resetProgress()
{
    ProgressBar1->setValue(0);
    Label1->setText(QStringLiteral("进度"));
}

void PngExportDialog::ExportStopped(const SaveResult &offsets, int failed, const QString &error)
{
    resetProgress();
    if (userStop_)
        ShowMessage(QStringLiteral("终止导出！") + FailureText(offsets, failed, error), this);
}

// The bar is cleared before the message, but the label keeps its last count until the message is
// closed.
void PngExportDialog::ExportDone(const SaveResult &offsets, int failed, const QString &error)
{
    ProgressBar1->setValue(0);
    // A run in which any file could not be written is never reported as complete.
    ShowMessage((offsets.ok && failed == 0 ? QStringLiteral("导出完成！") : QStringLiteral("导出失败！")) +
                    FailureText(offsets, failed, error),
                this);
    Label1->setText(QStringLiteral("进度"));
}

// The destructor clears the pointer, so a call after the dialog was deleted makes a new one.
PngExportDialog *GetPngExportDialog()
{
    if (!ThePngExportDialog)
        ThePngExportDialog = new PngExportDialog;
    return ThePngExportDialog;
}
