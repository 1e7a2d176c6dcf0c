/*
 * Downloads a version text, the program file, a bundle of files or a zip package from the
 * configured server, then saves or installs what came and restarts the program. An action raises
 * busy_ and starts a transfer, whose body goes piece by piece to a taker and whose end reaches the
 * action's callback as one Outcome. Digests, file checks and installs run on a worker thread,
 * which posts its results back to the GUI thread. Widgets are touched on the GUI thread only,
 * while installState_ is shared by both threads and decides whether a close can still stop an
 * install.
 */
#include "shell/updaterdialog.h"

#include "core/config.h"
#include "core/updatebundle.h"
#include "core/updateinstall.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "shell/mainwindow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString ExpectedExeMd5;
UpdaterDialog *TheUpdaterDialog = nullptr;

// The start of the new process and the opening of a folder go through replaceable functions.
// Callers test them first, so an empty one simply does nothing. A detached process keeps running
// after this one has ended.
std::function<bool(const QString &, const QStringList &)> RestartStarter = [](const QString &program,
                                                                              const QStringList &arguments) {
    return QProcess::startDetached(program, arguments);
};
std::function<void(const QString &)> OpenFolderHook = [](const QString &folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
};

namespace {

constexpr int DownloadTimeoutMs = 10000;
constexpr int CheckTimeoutMs = 5000;
// The network's buffer of a download: what came is taken from it piece by piece.
constexpr qint64 ReadBufferBytes = 256 * 1024;
// The most bytes handed to the worker and not yet taken by it: the rest
// waits in the network's buffer, which then stops reading.
constexpr qint64 WorkerWaitBytes = 1024 * 1024;

QString BaseFolder()
{
    return WithTrailingSeparator(QFileInfo(QDir::fromNativeSeparators(BaseDir)).absoluteFilePath());
}

// Gives 32 upper-case hexadecimal digits. CompareProgramDigest compares them as text with the
// first 32 characters of the server's version file, so the case is part of the result.
QString Md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString FileExistsQuestion(const QString &name)
{
    return QStringLiteral("文件\"%1\"已经存在是否覆盖？").arg(name);
}

QString NewFileQuestion(const QString &name)
{
    return QStringLiteral("文件\"%1\"不存在，是否新建？").arg(name);
}

QString ProgramNotInstalledText(const QString &programPath)
{
    // Both paths go into one call of arg, which fills the two places together. With two calls in a
    // row, a "%2" inside the first path would be taken for a place to fill.
    return QStringLiteral("未完成更新！请手动复制%1到%2！")
        .arg(Shown(programPath + QStringLiteral(".tmp")), Shown(programPath));
}

QString InstallProgressText(size_t written, size_t total)
{
    return QStringLiteral("正在写入更新的文件：%1 / %2").arg(written).arg(total);
}

QString BundleRefusedText(const QString &why)
{
    return QStringLiteral("更新包被拒绝，没有写入任何文件：") + why;
}

// From 1 MB (1 << 20 bytes) upwards the cap is shown in whole megabytes, cut down: 1572864 bytes
// give "1 MB". A smaller cap, such as 4096, is shown in bytes.
QString DownloadTooLargeText(qint64 capBytes)
{
    return QStringLiteral("下载的文件超过 %1 的上限，已停止下载。")
        .arg(capBytes >= (1 << 20) ? QStringLiteral("%1 MB").arg(capBytes >> 20)
                                   : QStringLiteral("%1 字节").arg(capBytes));
}

qint64 KiloBytesOf(qint64 bytes)
{
    const qint64 q = bytes / 1024, r = bytes % 1024;
    if (r * 2 > 1024)
        return q + 1;
    if (r * 2 == 1024)
        return q + (q & 1);
    return q;
}

QString ProgressText(qint64 done, qint64 total)
{
    return QStringLiteral("%1kB / %2kB").arg(KiloBytesOf(done)).arg(KiloBytesOf(total));
}

// Every caller treats an empty result as "no usable server", whether the setting is blank,
// malformed, without a host or neither http nor https. The closing slash is added because Get
// appends the bare file name to this text.
QString UpdateServerAddress()
{
    QString address = UpdateUrl.trimmed();
    if (address.isEmpty())
        return QString();
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QString();
    return address;
}

std::optional<TRestartRequest> &PendingRestart()
{
    static std::optional<TRestartRequest> request;
    return request;
}

// The request is stored before the main window is closed, so it is already there for whatever runs
// as a result of the close. When the window refuses to close, the program goes on and the request
// is withdrawn; otherwise a later, ordinary exit would restart the program. Without a main window
// the request just stays.
void RequestRestart(const QString &program, const QStringList &arguments)
{
    PendingRestart() = TRestartRequest{program, arguments};
    if (TheMainWindow && !TheMainWindow->close())
        PendingRestart().reset();
}

void StartPendingRestart()
{
    // Moving from an optional leaves it holding a moved-from value, so the reset on the next line
    // is what really empties it. A second call then finds nothing and starts nothing.
    std::optional<TRestartRequest> request = std::move(PendingRestart());
    PendingRestart().reset();
    if (request && RestartStarter)
        RestartStarter(request->program, request->arguments);
}

UpdaterDialog::UpdaterDialog(QWidget *parent) : QDialog(parent), net_(new QNetworkAccessManager(this))
{
    // Only the first dialog registers itself here. A second one leaves the pointer alone, and the
    // destructor clears it only when it points to the dialog being destroyed.
    if (!TheUpdaterDialog)
        TheUpdaterDialog = this;
    setObjectName(QStringLiteral("UpdaterDialog"));
    setWindowTitle(UpdaterCaption);
    setModal(true);
    auto *grid = new QGridLayout(this);
    Label1 = MakeLabel(grid, "Label1", QStringLiteral("下载完整压缩包的保存路径，只有下载压缩包需要设置"),
                       {0, 0, 1, 4});
    Edit1 = MakeEdit(grid, "Edit1", QString(), {1, 0, 1, 3});
    Edit1->setReadOnly(true);
    Edit1->setMinimumWidth(320);
    Button1 = MakeButton(grid, "Button1", QStringLiteral("保存路径"), {1, 3});
    Label2 = MakeLabel(grid, "Label2", QStringLiteral("下载进度"), {2, 0, 1, 4});
    Label2->hide();
    ProgressBar1 = Place(grid, Named(new QProgressBar(this), "ProgressBar1"), {3, 0, 1, 4});
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    Button5 = MakeButton(grid, "Button5", QStringLiteral("检查更新"), {4, 0});
    Button4 = MakeButton(grid, "Button4", QStringLiteral("更新主程序"), {4, 1});
    Button6 = MakeButton(grid, "Button6", QStringLiteral("更新全部文件"), {4, 2});
    Button2 = MakeButton(grid, "Button2", QStringLiteral("下载完整压缩包"), {4, 3});
    Label3 = MakeLabel(grid, "Label3", QString(), {5, 0, 1, 3});
    Label3->setWordWrap(false);
    Label3->hide();
    Button3 = MakeButton(grid, "Button3", QStringLiteral("关闭"), {5, 3});
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button1, &QPushButton::clicked, this, &UpdaterDialog::chooseUpdateFolder);
    connect(Button2, &QPushButton::clicked, this, &UpdaterDialog::downloadPackage);
    connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button4, &QPushButton::clicked, this, &UpdaterDialog::updateProgram);
    connect(Button5, &QPushButton::clicked, this, &UpdaterDialog::checkForUpdate);
    connect(Button6, &QPushButton::clicked, this, &UpdaterDialog::updateAllFiles);

    worker_ = new QThread(this);
    worker_->setObjectName(QStringLiteral("UpdaterWorker"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // Since the dialog therefore does not own it, the thread's finished signal arranges its
    // deletion.
    workerContext_ = new QObject;
    workerContext_->moveToThread(worker_);
    connect(worker_, &QThread::finished, workerContext_, &QObject::deleteLater);
    worker_->start();

    // FormCreate.
    Edit1->setText(UpdatePath);
    UpdateActions();
}

UpdaterDialog::~UpdaterDialog()
{
    if (reply_) {
        // abort emits finished before it returns, so EndTransfer runs inside this call. With
        // stopping_ already set it ends the transfer as Stopped instead of as a failed download,
        // and the callbacks show no message from a dialog that is going away.
        stopping_ = true;
        reply_->abort();
    }
    // An install under way ends first (before its commit: at once).
    installState_ = Stopping;
    worker_->quit();
    // Work on the worker holds a plain pointer to this dialog, so the destructor must not go on
    // until the thread has ended. The wait lasts as long as the piece of work under way.
    worker_->wait();
    if (TheUpdaterDialog == this)
        TheUpdaterDialog = nullptr;
}

// The calls are queued to one object on one thread, so they run one at a time in the order they
// were posted. EndTransfer relies on that to place the end of a transfer behind its last piece.
void UpdaterDialog::RunOnWorker(std::function<void()> work)
{
    QMetaObject::invokeMethod(workerContext_, std::move(work), Qt::QueuedConnection);
}

// The package and the version check need only a server, while the two updates also need a program
// file that can be replaced. One reason is shown, the first that holds: no address, a bad address,
// then the refusal for the program file. It runs again at each show, so changed settings are
// picked up when the dialog opens.
void UpdaterDialog::UpdateActions()
{
    const bool server = !UpdateServerAddress().isEmpty();
    const QString refusal = SelfUpdateRefusal(UpdatedProgramPath());
    const bool replaceable = refusal.isEmpty();
    Button2->setEnabled(server);
    Button5->setEnabled(server);
    Button4->setEnabled(server && replaceable);
    Button6->setEnabled(server && replaceable);
    const QString why = UpdateUrl.trimmed().isEmpty() ? NoServerText
                        : !server                     ? BadServerText
                        : !replaceable                ? NotReplaceableText + QLatin1Char('\n') + refusal
                                                      : QString();
    Label3->setText(why);
    Label3->setVisible(!why.isEmpty());
}

void UpdaterDialog::showEvent(QShowEvent *event)
{
    UpdateActions();
    QDialog::showEvent(event);
}

void UpdaterDialog::done(int result)
{
    if (busy_) {
        // An install stops only before its last moment to stop; after it, it finishes.
        int running = Running;
        // On failure the exchange puts the real state into running. Running becomes Stopping and
        // the dialog closes; Finishing keeps it open with a message; Idle means that no install
        // runs, so the code goes on to stop the transfer.
        if (!installState_.compare_exchange_strong(running, Stopping) && running == Finishing) {
            ShowMessage(InstallFinishingText, this);
            return;
        }
        Label2->setText(StoppingText);
        stopping_ = true;
        // Pieces already queued for the worker cannot be called back. This flag makes the worker
        // pass over them without taking them. busy_ stays set until the action's own callback has
        // run, so no new action starts in between.
        if (transfer_.worker)
            transfer_.worker->dropped = true;
        if (reply_)
            reply_->abort();
    }
    QDialog::done(result);
}

// One transfer runs at a time, since reply_ and transfer_ describe the current one. The take
// function gets each piece and refuses by returning false with a reason; the then function gets
// the outcome once, at the end. The timeout counts time in which no bytes move, not the whole
// download, so a slow but steady transfer is not cut.
void UpdaterDialog::Get(const QString &file, int timeoutMs, bool withProgress, qint64 cap, Taker take, Ended then)
{
    QNetworkRequest request(QUrl(UpdateServerAddress() + file));
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Connection", "close");
    // A redirect only to the same scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = net_->get(request);
    // The network holds at most this much of the body before it is taken.
    reply->setReadBufferSize(ReadBufferBytes);
    reply_ = reply;
    held_ = 0;
    // The whole record is replaced, so the count and the refusal of an earlier transfer do not
    // carry over. GetBytes and GetOnWorker add their own members just after Get returns, before
    // the event loop delivers the reply's signals.
    transfer_ = Transfer{cap, withProgress, 0, QString(), std::move(take), std::move(then), nullptr, nullptr};
    connect(reply, &QNetworkReply::metaDataChanged, this, &UpdaterDialog::CheckAnnouncedLength);
    connect(reply, &QNetworkReply::readyRead, this, &UpdaterDialog::TakeArrivedBody);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdaterDialog::FollowTransfer);
    connect(reply, &QNetworkReply::finished, this, &UpdaterDialog::EndTransfer);
}

bool UpdaterDialog::AnswerIsFile() const
{
    // A reply without an HTTP status gives 0 here and so does not count as a file either.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300; // an error page is no file
}

// Nothing more is taken from the moment of a refusal; the transfer is cut once
// the network's own handler has returned.
void UpdaterDialog::RefuseTransfer(const QString &why)
{
    // The first reason stands. The text also serves as the flag for a refusal, which is why the
    // callers put in a general text when a taker refuses without giving one.
    if (!transfer_.refused.isEmpty())
        return;
    transfer_.refused = why;
    const QPointer<QNetworkReply> reply = reply_;
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError)
                reply->abort();
        },
        Qt::QueuedConnection);
}

// Stops a download that is too large before its body is read: a length equal to the cap passes,
// one byte more is refused. The length may be missing or untrue, so TakeBody counts the real bytes
// as well. An error page's length is ignored, since its body is thrown away.
void UpdaterDialog::CheckAnnouncedLength()
{
    if (!reply_ || sender() != reply_)
        return;
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && AnswerIsFile() && length > transfer_.cap)
        RefuseTransfer(DownloadTooLargeText(transfer_.cap));
    else if (known && AnswerIsFile() && length > 0 && transfer_.announced)
        transfer_.announced(length);
}

void UpdaterDialog::TakeArrivedBody()
{
    // A call without a sender is let through, while a signal from a reply other than the current
    // one is dropped.
    if (!reply_ || (sender() && sender() != reply_))
        return;
    TakeBody(false);
}

// all: everything the reply holds, also past what may wait for the worker
// (at its end: the reply holds no more than its buffer).
void UpdaterDialog::TakeBody(bool all)
{
    while (transfer_.refused.isEmpty() && reply_->bytesAvailable() > 0) {
        const std::shared_ptr<TakenOnWorker> worker = transfer_.worker;
        // The test comes before the read, so the limit can be passed by one piece. After four
        // pieces of 256 kB exactly 1 MB is waiting, which is not more than the limit; a fifth
        // brings it to 1.25 MB, and then reading stops.
        if (worker && !all && worker->waiting > WorkerWaitBytes)
            return; // taken up again once the worker has caught up
        const QByteArray piece = reply_->read(ReadBufferBytes);
        if (piece.isEmpty())
            break;
        // The body of an error page is still read, so that the limited network buffer empties and
        // the reply can come to its end, but no taker sees it.
        if (!AnswerIsFile())
            continue;
        // Counted before the piece is handed on, so the piece that passes the cap never reaches
        // the taker.
        transfer_.received += piece.size();
        QString why;
        if (transfer_.received > transfer_.cap) {
            why = DownloadTooLargeText(transfer_.cap);
        } else if (worker) {
            worker->waiting += piece.size();
            // The taker is copied along with the piece, because transfer_ may already belong to
            // another request when the worker gets to it. After a refusal or a stop the piece is
            // skipped, but its size is still taken off waiting.
            RunOnWorker([this, worker, take = transfer_.take, piece] {
                if (worker->refused.isEmpty() && !worker->dropped) {
                    QString refused;
                    if (!take(piece, refused)) {
                        worker->refused = refused.isEmpty() ? QStringLiteral("下载的内容不能使用") : refused;
                        QMetaObject::invokeMethod(
                            this,
                            [this, worker, refused = worker->refused] {
                                // The worker's report may arrive after its transfer has ended and
                                // another has begun. Comparing the shared record keeps an old
                                // refusal from cutting the new transfer.
                                if (transfer_.worker == worker)
                                    RefuseTransfer(refused);
                            },
                            Qt::QueuedConnection);
                    }
                }
                worker->waiting -= piece.size();
                // Once reading has paused and the network buffer is full, no further readyRead can
                // be counted on. So the worker itself asks for the next read after each piece;
                // without this call a paused download would stand still until its timeout.
                QMetaObject::invokeMethod(
                    this,
                    [this, worker] {
                        if (transfer_.worker == worker && reply_)
                            TakeBody(false);
                    },
                    Qt::QueuedConnection);
            });
        } else if (!transfer_.take(piece, why) && why.isEmpty()) {
            why = QStringLiteral("下载的内容不能使用");
        }
        if (!why.isEmpty())
            RefuseTransfer(why);
    }
}

void UpdaterDialog::FollowTransfer(qint64 received, qint64 total)
{
    if (!transfer_.withProgress || stopping_ || sender() != reply_)
        return;
    if (!progressShown_)
        BeginProgress(total);
    ShowProgress(received);
}

void UpdaterDialog::EndTransfer()
{
    QNetworkReply *reply = reply_;
    if (!reply || sender() != reply)
        return;
    reply->deleteLater();
    if (transfer_.withProgress && progressShown_)
        EndProgress();
    // What is left in the reply is taken before the outcome is worked out, because these last
    // bytes can still pass the cap or be refused by the taker.
    if (!stopping_ && transfer_.refused.isEmpty() && reply->error() == QNetworkReply::NoError)
        TakeBody(true);
    // The order matters: a stop and a refusal both abort the reply and so leave a network error
    // behind. If the error were tested first, both would be reported as a failed download.
    const Outcome outcome = stopping_                                                     ? Outcome::Stopped
                            : !transfer_.refused.isEmpty()                                ? Outcome::Refused
                            : reply->error() != QNetworkReply::NoError || !AnswerIsFile() ? Outcome::Failed
                                                                                          : Outcome::Done;
    reply_ = nullptr;
    // The next step may start the next request.
    const Transfer ended = std::exchange(transfer_, Transfer{});
    if (!ended.worker) {
        ended.then(outcome, ended.refused);
        return;
    }
    // The end comes once the worker has taken every piece before it.
    RunOnWorker([this, ended, outcome] {
        QMetaObject::invokeMethod(
            this,
            [ended, outcome] {
                // When this runs, transfer_ has been replaced, so a refusal of one of the last
                // pieces no longer gets through to RefuseTransfer. It is read from the shared
                // record here and turns Done into Refused.
                const bool refused = outcome == Outcome::Done && !ended.worker->refused.isEmpty();
                ended.then(refused ? Outcome::Refused : outcome,
                           refused ? ended.worker->refused : ended.refused);
            },
            Qt::QueuedConnection);
    });
}

// The take function runs on the worker and then on the GUI thread. They may share an object
// without a lock, because the end is queued behind the last piece and so comes when no take can
// still be running.
void UpdaterDialog::GetOnWorker(const QString &file, int timeoutMs, bool withProgress, qint64 cap, Taker take,
                                Ended then)
{
    Get(file, timeoutMs, withProgress, cap, std::move(take), std::move(then));
    transfer_.worker = std::make_shared<TakenOnWorker>();
}

// Collects the body in memory and hands it on only when the outcome is Done; otherwise the
// callback gets an empty array, never a partial file.
void UpdaterDialog::GetBytes(const QString &file, int timeoutMs, bool withProgress, qint64 cap,
                             std::function<void(Outcome, const QString &, const QByteArray &)> then)
{
    auto bytes = std::make_shared<QByteArray>();
    Get(
        file, timeoutMs, withProgress, cap,
        [this, bytes](QByteArrayView piece, QString &) {
            bytes->append(piece);
            held_ = std::max<qint64>(held_.load(), bytes->size());
            return true;
        },
        [bytes, then](Outcome outcome, const QString &why) {
            then(outcome, why, outcome == Outcome::Done ? *bytes : QByteArray());
        });
    // Room for the announced length at once: a large file is never copied as it grows.
    transfer_.announced = [bytes](qint64 length) { bytes->reserve(length); };
}

// A server that gives no length is reported by Qt as a total of -1. The range is then 0 to 0,
// which Qt draws as a busy bar, and the text shows 0kB as the total. A total beyond the range of
// int is cut to INT32_MAX for the bar, while totalBytes_ keeps the full number.
void UpdaterDialog::BeginProgress(qint64 total)
{
    progressShown_ = true;
    ProgressBar1->setRange(0, int(std::clamp<qint64>(total, 0, INT32_MAX)));
    ProgressBar1->setValue(0);
    totalBytes_ = std::max<qint64>(total, 0);
    Label2->setText(ProgressText(0, totalBytes_));
    Label2->show();
}

void UpdaterDialog::ShowProgress(qint64 done)
{
    ProgressBar1->setValue(int(std::clamp<qint64>(done, 0, ProgressBar1->maximum())));
    Label2->setText(ProgressText(done, totalBytes_));
}

// The bar is filled whatever the outcome, as the outcome is not known yet; actions that fail set
// it back to 0 afterwards.
void UpdaterDialog::EndProgress()
{
    progressShown_ = false;
    ProgressBar1->setValue(ProgressBar1->maximum());
    Label2->hide();
}

void UpdaterDialog::ResetProgress()
{
    ProgressBar1->setValue(0);
}

// busy_ is cleared before the message is shown, so whatever runs while the box is open already
// finds the action ended. An empty message ends the action without a word, as after a stop.
void UpdaterDialog::EndAction(const QString &message, bool resetProgress)
{
    busy_ = false;
    if (!message.isEmpty())
        ShowMessage(message, this);
    if (resetProgress)
        ResetProgress();
}

// The start of every action: refused while another runs.
bool UpdaterDialog::StartAction()
{
    if (busy_) {
        ShowMessage(DownloadBusyText, this);
        return false;
    }
    if (UpdateServerAddress().isEmpty())
        return false;
    busy_ = true;
    stopping_ = false;
    return true;
}

// The choice changes the field and the setting in memory; downloadPackage is what writes it to the
// configuration file. A cancelled choice changes nothing.
void UpdaterDialog::chooseUpdateFolder()
{
    QString folder;
    if (!BrowseForFolder(this, UpdateFolderTitle, folder, Edit1->text()))
        return;
    folder = WithTrailingSeparator(folder);
    Edit1->setText(folder);
    UpdatePath = folder;
}

void UpdaterDialog::downloadPackage()
{
    if (busy_) {
        ShowMessage(DownloadBusyText, this);
        return;
    }
    if (Edit1->text().trimmed().isEmpty()) {
        ShowMessage(NoUpdateFolderText, this);
        return;
    }
    if (!StartAction())
        return;
    UpdatePath = WithTrailingSeparator(Edit1->text());
    Edit1->setText(UpdatePath);
    const QString config = ConfigFilePath();
    // A configuration that cannot be written is reported, but the download goes on, since the
    // chosen folder is already known in memory.
    if (!TIniFile(config).WriteString(QStringLiteral("run"), QStringLiteral("updatapath"), UpdatePath))
        ShowMessage(QStringLiteral("无法写入文件 %1").arg(QDir::toNativeSeparators(config)), this);
    const QString package = ResolvePath(UpdatePath, QStringLiteral("tarnix.zip"));
    // The package goes to a file of its own beside the one it becomes as it comes;
    // the file goes when the download ends, whatever the end.
    auto spool = std::make_shared<QTemporaryFile>(package + QStringLiteral(".XXXXXX"));
    if (!spool->open()) {
        // StartAction has raised busy_ and no transfer will follow to clear it, so this early
        // return has to do so.
        busy_ = false;
        ShowMessage(QStringLiteral("无法写入文件 %1：%2").arg(Shown(package), spool->errorString()), this);
        return;
    }
    Get(
        PackageFileName, DownloadTimeoutMs, true, UpdatePackageCap,
        [spool](QByteArrayView piece, QString &why) {
            if (spool->write(piece.data(), piece.size()) == piece.size())
                return true;
            why = QStringLiteral("无法写入文件 %1：%2").arg(Shown(spool->fileName()), spool->errorString());
            return false;
        },
        [this, spool, package](Outcome outcome, const QString &why) {
            busy_ = false;
            const auto removeSpool = qScopeGuard([spool] { spool->remove(); });
            if (outcome == Outcome::Stopped)
                return;
            if (outcome != Outcome::Done) {
                ShowMessage(outcome == Outcome::Refused ? why : DownloadFailedText, this);
                return;
            }
            // A package cut short (no length given, the connection closed early) has no end record.
            if (!spool->flush() || !ZipArchiveComplete(*spool)) {
                ShowMessage(PackageIncompleteText, this);
                return;
            }
            // The package's final name is handed on for writing only here, after the download has
            // ended and its archive has been found complete. Every earlier return leaves an older
            // package in place.
            const SaveResult saved = SaveUpdatePackage(package, *spool);
            if (!saved) {
                ShowMessage(saved.error, this);
                return;
            }
            if (AskOkCancel(this, PackageDoneQuestion, PackageDoneCaption) && OpenFolderHook)
                OpenFolderHook(QFileInfo(package).absolutePath());
        });
}

// A successful check shows no message. It keeps the first 32 characters of the answer as the
// expected digest, which ProgramKept then uses without asking the server again.
void UpdaterDialog::checkForUpdate()
{
    if (!StartAction())
        return;
    GetBytes(VersionFileName, CheckTimeoutMs, false, UpdateVersionCap,
             [this](Outcome outcome, const QString &, const QByteArray &data) {
                 busy_ = false;
                 if (outcome == Outcome::Stopped)
                     return;
                 if (outcome != Outcome::Done) {
                     ShowMessage(CheckUpdateFailedText, this);
                     return;
                 }
                 ExpectedExeMd5 = QString::fromLatin1(data.left(32));
             });
}

void UpdaterDialog::updateProgram()
{
    // While another action runs the check is skipped on purpose, so that StartAction is reached
    // and tells the user that a download is under way.
    if (!busy_ && !SelfUpdateAllowed(UpdatedProgramPath()))
        return;
    if (!StartAction())
        return;
    GetBytes(ProgramFileName, DownloadTimeoutMs, true, UpdateProgramCap,
             [this](Outcome outcome, const QString &why, const QByteArray &program) {
                 ProgramDownloaded(outcome, why, program);
             });
}

// The new program file has come: it is kept beside the program, then its
// digest is compared, fetched first when it is not known yet.
void UpdaterDialog::ProgramDownloaded(Outcome outcome, const QString &why, const QByteArray &program)
{
    if (outcome != Outcome::Done) {
        EndAction(outcome == Outcome::Stopped   ? QString()
                  : outcome == Outcome::Refused ? why
                                                : DownloadFailedText,
                  outcome != Outcome::Stopped);
        return;
    }
    // The download stays beside the program until it is installed; the copy
    // and the digest are made on the worker.
    Label2->setText(CheckingText);
    Label2->show();
    // The byte array is shared and not copied when it is captured, so passing a large program to
    // the worker and back costs no second copy of it in memory.
    RunOnWorker([this, program] {
        const SaveResult kept = KeepProgramCopy(UpdatedProgramPath(), program);
        const QString digest = Md5Hex(program);
        QMetaObject::invokeMethod(
            this, [this, kept, digest, program] { ProgramKept(kept, digest, program); },
            Qt::QueuedConnection);
    });
}

void UpdaterDialog::ProgramKept(const SaveResult &kept, const QString &digest, const QByteArray &program)
{
    Label2->hide();
    // A close during the worker's step cannot interrupt it; it only sets stopping_. The flag is
    // therefore looked at again here, before any further request or question.
    if (stopping_) {
        EndAction(QString(), false);
        return;
    }
    if (!kept) {
        EndAction(kept.error);
        return;
    }
    if (!ExpectedExeMd5.isEmpty()) {
        CompareProgramDigest(digest, program);
        return;
    }
    // When this fetch fails, the expected digest stays empty, and CompareProgramDigest then
    // reports a mismatch instead of installing an unchecked file.
    GetBytes(VersionFileName, DownloadTimeoutMs, false, UpdateVersionCap,
             [this, digest, program](Outcome fetched, const QString &, const QByteArray &text) {
                 if (fetched == Outcome::Stopped) {
                     EndAction(QString(), false);
                     return;
                 }
                 if (fetched == Outcome::Done)
                     ExpectedExeMd5 = QString::fromLatin1(text.left(32));
                 CompareProgramDigest(digest, program);
             });
}

void UpdaterDialog::CompareProgramDigest(const QString &digest, const QByteArray &program)
{
    busy_ = false;
    // Exactly the digest text the server gives: a lower-case one does not match.
    if (ExpectedExeMd5.isEmpty() || digest != ExpectedExeMd5) {
        ShowMessage(DigestMismatchText, this);
        ResetProgress();
        return;
    }
    // With Cancel nothing is installed. The message names the copy kept beside the program, its
    // path with ".tmp" added, and where to copy it by hand.
    if (!AskOkCancel(this, ExeRestartQuestion, DownloadDoneCaption)) {
        ShowMessage(ProgramNotInstalledText(UpdatedProgramPath()), this);
        ResetProgress();
        return;
    }
    InstallProgram(program);
}

void UpdaterDialog::InstallProgram(const QByteArray &program)
{
    TUpdatePlan plan = PlanProgramInstall(program, UpdatedProgramPath());
    if (!plan.refusal.isEmpty()) {
        EndAction(plan.refusal);
        return;
    }
    // CompareProgramDigest cleared busy_ before its question, so it is raised again for the
    // install and stays up until InstallEnded.
    busy_ = true;
    StartInstall(std::move(plan), Install::Program);
}

void UpdaterDialog::updateAllFiles()
{
    if (busy_) {
        ShowMessage(DownloadBusyText, this);
        return;
    }
    if (!SelfUpdateAllowed(UpdatedProgramPath()))
        return;
    if (!AskOkCancel(this, AllFilesQuestion, AllFilesQuestionCaption))
        return;
    if (!StartAction())
        return;
    // The bundle is inflated and read as it comes; what it holds is bounded by its cap.
    auto stream = std::make_shared<TBundleStream>();
    GetOnWorker(
        BundleFileName, DownloadTimeoutMs, true, UpdateBundleDownloadCap,
        [this, stream](QByteArrayView piece, QString &why) {
            const bool ok = stream->Feed(piece);
            held_ = std::max<qint64>(held_.load(), stream->Held());
            why = stream->Error();
            return ok;
        },
        [this, stream](Outcome outcome, const QString &why) {
            busy_ = false;
            if (outcome == Outcome::Stopped) {
                ResetProgress();
                return;
            }
            if (outcome != Outcome::Done) {
                ShowMessage(outcome == Outcome::Refused ? BundleRefusedText(why) : DownloadFailedText, this);
                ResetProgress();
                return;
            }
            TBundleRead read = stream->Finish();
            if (!read.ok) {
                ShowMessage(BundleRefusedText(read.error), this);
                ResetProgress();
                return;
            }
            InstallBundle(read);
        });
}

void UpdaterDialog::InstallBundle(TBundleRead &read)
{
    // Checked whole on the worker, before any question.
    Label2->setText(CheckingText);
    Label2->show();
    ProgressBar1->setRange(0, int(std::min<size_t>(read.files.size(), INT32_MAX)));
    ProgressBar1->setValue(0);
    busy_ = true;
    // The files are moved out of read, which is left without them. A std::function must be
    // copyable, so they travel in a shared pointer and are not copied along with the work.
    auto files = std::make_shared<std::vector<TBundleFile>>(std::move(read.files));
    // The base folder and the program path are worked out here, on the GUI thread, and passed by
    // value, so the worker does not read the settings itself.
    RunOnWorker([this, files, base = BaseFolder(), program = UpdatedProgramPath()] {
        auto plan = std::make_shared<TUpdatePlan>(
            PlanBundleInstall(*files, base, program,
                              [this](size_t checked, size_t total) { PostProgress(checked, total, true); }));
        QMetaObject::invokeMethod(
            this, [this, plan] { BundlePlanned(*plan); }, Qt::QueuedConnection);
    });
}

void UpdaterDialog::BundlePlanned(TUpdatePlan &plan)
{
    busy_ = false;
    Label2->hide();
    if (stopping_) {
        ResetProgress();
        return;
    }
    // A bundle that is not sound in every part writes nothing.
    if (!plan.refusal.isEmpty()) {
        EndAction(BundleRefusedText(plan.refusal));
        return;
    }
    ProgressBar1->setValue(ProgressBar1->maximum());
    // Cancel here does not discard the download: the same plan goes to StartInstall as Copies,
    // which keeps the new files without replacing any. After OK, each file is asked about
    // separately, and only those agreed to stay in the plan.
    if (!AskOkCancel(this, AllFilesRestartQuestion, DownloadDoneCaption)) {
        // The downloaded files stay beside the ones they would replace, for the user.
        busy_ = true;
        StartInstall(std::move(plan), Install::Copies);
        return;
    }
    std::vector<TUpdateFile> chosen;
    for (TUpdateFile &file : plan.files) {
        const bool exists = UpdateTargetExists(file);
        if (AskOkCancel(this, exists ? FileExistsQuestion(file.shown) : NewFileQuestion(file.shown),
                        exists ? FileExistsCaption : NewFileCaption))
            chosen.push_back(std::move(file));
        // else the user keeps this one, or does without it
    }
    plan.files = std::move(chosen);
    busy_ = true;
    StartInstall(std::move(plan), Install::Bundle);
}

// The latest count is shown: one call waits on the GUI thread at a time.
void UpdaterDialog::PostProgress(size_t done, size_t total, bool checking)
{
    // The count is stored before the flag is tested. If the worker reports 1, 2 and 3 while one
    // call is still waiting, that single call shows 3, and the GUI thread's queue does not fill up
    // with old counts.
    writtenFiles_ = done;
    if (progressPosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, total, checking] {
            // Cleared before the count is read. The other way round, a count stored between the
            // two steps would find the flag still set, post no call and not be shown.
            progressPosted_ = false;
            if (checking) {
                if (!stopping_)
                    ProgressBar1->setValue(
                        int(std::min<size_t>(writtenFiles_, size_t(ProgressBar1->maximum()))));
                return;
            }
            ShowInstallProgress(writtenFiles_, total);
        },
        Qt::QueuedConnection);
}

void UpdaterDialog::StartInstall(TUpdatePlan plan, Install kind)
{
    // Set before the work is queued, so that a close right after this already finds a running
    // install and can stop it before it writes.
    installState_ = Running;
    const size_t total = plan.files.size();
    ProgressBar1->setRange(0, int(std::min<size_t>(total, INT32_MAX)));
    ProgressBar1->setValue(0);
    Label2->setText(InstallProgressText(0, total));
    Label2->show();
    RunOnWorker([this, plan = std::move(plan), kind] {
        // Called as files are written. Besides passing on the count it answers whether to go on:
        // false once the dialog has been closed.
        const auto progress = [this](size_t written, size_t all) {
            PostProgress(written, all, false);
            return installState_ != Stopping;
        };
        // The last moment to stop: from here the install finishes, and a close says so.
        const auto mayCommit = [this] {
            int running = Running;
            // done() tries to change Running to Stopping, while this tries to change it to
            // Finishing, and only one of them can succeed. If the close comes first, the commit is
            // refused; if the commit comes first, the close is answered with a message and the
            // dialog stays open.
            return installState_.compare_exchange_strong(running, Finishing);
        };
        TInstallResult result;
        if (kind == Install::Copies) {
            const SaveResult kept = KeepUpdateCopies(plan, progress, mayCommit);
            // KeepUpdateCopies reports only success or an error. The state tells an error caused
            // by the user's stop from a real failure, so that InstallEnded keeps quiet about the
            // first.
            result.end = kept                        ? TInstallEnd::Installed
                         : installState_ == Stopping ? TInstallEnd::Stopped
                                                     : TInstallEnd::Failed;
            result.error = kept.error;
        } else {
            result = InstallUpdate(plan, progress, mayCommit);
        }
        QMetaObject::invokeMethod(
            this, [this, result, kind] { InstallEnded(result, kind); }, Qt::QueuedConnection);
    });
}

void UpdaterDialog::ShowInstallProgress(size_t written, size_t total)
{
    // A count posted before the stop may arrive after it and would overwrite the text that says
    // the install is stopping.
    if (installState_ == Stopping)
        return;
    ProgressBar1->setValue(int(std::min<size_t>(written, size_t(ProgressBar1->maximum()))));
    Label2->setText(InstallProgressText(written, total));
}

void UpdaterDialog::InstallEnded(const TInstallResult &result, Install kind)
{
    busy_ = false;
    installState_ = Idle;
    Label2->hide();
    if (result.end != TInstallEnd::Installed) {
        // A stop the user asked for says nothing more.
        EndAction(result.end == TInstallEnd::Stopped ? QString() : result.error);
        return;
    }
    if (kind == Install::Copies) {
        EndAction(AllFilesNotInstalledText);
        return;
    }
    ProgressBar1->setValue(ProgressBar1->maximum());
    // busy_ is already false, so done() lets the dialog close at once. The modal dialog goes
    // first, and then RequestRestart asks the main window to close. The first argument is left out
    // because it is the program's own path, which is passed separately.
    accept();
    RequestRestart(UpdatedProgramPath(), QCoreApplication::arguments().mid(1));
}

UpdaterDialog *CreateUpdaterDialog()
{
    // The constructor enters the new dialog in TheUpdaterDialog, so the result of new is not
    // needed. Later calls return that same dialog and only enter it again among the main form's
    // dialogs.
    if (!TheUpdaterDialog)
        new UpdaterDialog;
    MainFormDialogs().Updater = TheUpdaterDialog;
    return TheUpdaterDialog;
}
