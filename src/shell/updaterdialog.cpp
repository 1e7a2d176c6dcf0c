#include "shell/updaterdialog.h"

#include "core/config.h"
#include "core/updatebundle.h"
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
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

QString ExpectedExeMd5;
QString UpdaterProgramPath;
UpdaterDialog *TheUpdaterDialog = nullptr;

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

QString BaseFolder()
{
    return WithTrailingSeparator(QDir::fromNativeSeparators(BaseDir));
}

QString Md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

bool MakeParentFolder(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

} // namespace

QString FileExistsQuestion(const QString &name)
{
    return QStringLiteral("文件\"%1\"已经存在是否覆盖？").arg(name);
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

bool SelfUpdateAllowed(const QString &programPath)
{
    const QString path = QFileInfo(programPath).absoluteFilePath();
    if (programPath.isEmpty() || !qEnvironmentVariableIsEmpty("APPIMAGE"))
        return false;
    // What a package manager installed stays its own.
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib", "/opt/", "/snap/", "/nix/", "/gnu/"}) {
        if (path.startsWith(QLatin1String(prefix)) && !path.startsWith(QLatin1String("/usr/local/")))
            return false;
    }
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR))
        return false;
    return ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK | X_OK) == 0;
}

QString UpdatedProgramPath()
{
    return UpdaterProgramPath.isEmpty() ? ProgramFilePath() : UpdaterProgramPath;
}

std::optional<TRestartRequest> &PendingRestart()
{
    static std::optional<TRestartRequest> request;
    return request;
}

void RequestRestart(const QString &program, const QStringList &arguments)
{
    PendingRestart() = TRestartRequest{program, arguments};
    if (TheMainWindow && !TheMainWindow->close())
        PendingRestart().reset();
}

void StartPendingRestart()
{
    std::optional<TRestartRequest> request = std::move(PendingRestart());
    PendingRestart().reset();
    if (request && RestartStarter)
        RestartStarter(request->program, request->arguments);
}

UpdaterDialog::UpdaterDialog(QWidget *parent) : QDialog(parent), net_(new QNetworkAccessManager(this))
{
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
    Button3 = MakeButton(grid, "Button3", QStringLiteral("关闭"), {5, 3});
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button1, &QPushButton::clicked, this, &UpdaterDialog::chooseUpdateFolder);
    connect(Button2, &QPushButton::clicked, this, &UpdaterDialog::downloadPackage);
    connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button4, &QPushButton::clicked, this, &UpdaterDialog::updateProgram);
    connect(Button5, &QPushButton::clicked, this, &UpdaterDialog::checkForUpdate);
    connect(Button6, &QPushButton::clicked, this, &UpdaterDialog::updateAllFiles);

    // FormCreate.
    Edit1->setText(UpdatePath);
    UpdateActions();
}

UpdaterDialog::~UpdaterDialog()
{
    if (reply_) {
        stopping_ = true;
        reply_->abort();
    }
    if (TheUpdaterDialog == this)
        TheUpdaterDialog = nullptr;
}

void UpdaterDialog::UpdateActions()
{
    const bool server = !UpdateServerAddress().isEmpty();
    const bool replaceable = SelfUpdateAllowed(UpdatedProgramPath());
    Button2->setEnabled(server);
    Button5->setEnabled(server);
    Button4->setEnabled(server && replaceable);
    Button6->setEnabled(server && replaceable);
}

void UpdaterDialog::showEvent(QShowEvent *event)
{
    UpdateActions();
    QDialog::showEvent(event);
}

void UpdaterDialog::done(int result)
{
    if (busy_) {
        Label2->setText(StoppingText);
        stopping_ = true;
        if (reply_)
            reply_->abort();
    }
    QDialog::done(result);
}

void UpdaterDialog::Get(const QString &file, int timeoutMs, bool withProgress, Finished then)
{
    QNetworkRequest request(QUrl(UpdateServerAddress() + file));
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Connection", "close");
    QNetworkReply *reply = net_->get(request);
    reply_ = reply;
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, withProgress, tooLarge](qint64 received, qint64 total) {
                if (received > UpdateBundleSizeCap || total > UpdateBundleSizeCap) {
                    *tooLarge = true;
                    reply->abort();
                    return;
                }
                if (!withProgress || stopping_)
                    return;
                if (!progressShown_)
                    BeginProgress(total);
                ShowProgress(received);
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, withProgress, tooLarge, then] {
        reply->deleteLater();
        if (reply_ == reply)
            reply_ = nullptr;
        if (withProgress && progressShown_)
            EndProgress();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = !stopping_ && !*tooLarge && reply->error() == QNetworkReply::NoError &&
                        status >= 200 && status < 300;
        then(ok, ok ? reply->readAll() : QByteArray());
    });
}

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
    if (!TIniFile(config).WriteString(QStringLiteral("run"), QStringLiteral("updatapath"), UpdatePath))
        ShowMessage(QStringLiteral("无法写入文件 %1").arg(QDir::toNativeSeparators(config)), this);
    Get(PackageFileName, DownloadTimeoutMs, true, [this](bool ok, const QByteArray &data) {
        busy_ = false;
        if (stopping_)
            return;
        if (!ok) {
            ShowMessage(DownloadFailedText, this);
            return;
        }
        const QString package = ResolvePath(UpdatePath, QStringLiteral("tarnix.zip"));
        const SaveResult saved = SafeWriteFile(package, data);
        if (!saved) {
            ShowMessage(saved.error, this);
            return;
        }
        if (AskOkCancel(this, PackageDoneQuestion, PackageDoneCaption) && OpenFolderHook)
            OpenFolderHook(QFileInfo(package).absolutePath());
    });
}

void UpdaterDialog::checkForUpdate()
{
    if (!StartAction())
        return;
    Get(VersionFileName, CheckTimeoutMs, false, [this](bool ok, const QByteArray &data) {
        busy_ = false;
        if (stopping_)
            return;
        if (!ok) {
            ShowMessage(CheckUpdateFailedText, this);
            return;
        }
        ExpectedExeMd5 = QString::fromLatin1(data.left(32));
    });
}

void UpdaterDialog::updateProgram()
{
    if (!busy_ && !SelfUpdateAllowed(UpdatedProgramPath()))
        return;
    if (!StartAction())
        return;
    Get(ProgramFileName, DownloadTimeoutMs, true, [this](bool ok, const QByteArray &program) {
        if (stopping_) {
            busy_ = false;
            return;
        }
        if (!ok) {
            busy_ = false;
            ShowMessage(DownloadFailedText, this);
            ResetProgress();
            return;
        }
        // The download stays beside the program until it is installed.
        const SaveResult kept = SafeWriteFile(UpdatedProgramPath() + QStringLiteral(".tmp"), program);
        if (!kept) {
            busy_ = false;
            ShowMessage(kept.error, this);
            ResetProgress();
            return;
        }
        if (!ExpectedExeMd5.isEmpty()) {
            CompareProgramDigest(program);
            return;
        }
        Get(VersionFileName, DownloadTimeoutMs, false, [this, program](bool fetched, const QByteArray &text) {
            if (stopping_) {
                busy_ = false;
                return;
            }
            if (fetched)
                ExpectedExeMd5 = QString::fromLatin1(text.left(32));
            CompareProgramDigest(program);
        });
    });
}

void UpdaterDialog::CompareProgramDigest(const QByteArray &program)
{
    busy_ = false;
    // Exactly the digest text the server gives: a lower-case one does not match.
    if (ExpectedExeMd5.isEmpty() || Md5Hex(program) != ExpectedExeMd5) {
        ShowMessage(DigestMismatchText, this);
        ResetProgress();
        return;
    }
    if (!AskOkCancel(this, ExeRestartQuestion, DownloadDoneCaption)) {
        ShowMessage(ExeNotInstalledText, this);
        ResetProgress();
        return;
    }
    InstallProgram(program);
}

void UpdaterDialog::InstallProgram(const QByteArray &program)
{
    const QString path = UpdatedProgramPath();
    const SaveResult installed = SafeWriteFiles({{path, program}});
    if (!installed) {
        ShowMessage(installed.error, this);
        ResetProgress();
        return;
    }
    QFile::remove(path + QStringLiteral(".tmp"));
    accept();
    RequestRestart(path, QCoreApplication::arguments().mid(1));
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
    Get(BundleFileName, DownloadTimeoutMs, true, [this](bool ok, const QByteArray &bundle) {
        busy_ = false;
        if (stopping_) {
            ResetProgress();
            return;
        }
        if (!ok) {
            ShowMessage(DownloadFailedText, this);
            ResetProgress();
            return;
        }
        InstallBundle(bundle);
    });
}

void UpdaterDialog::InstallBundle(const QByteArray &bundle)
{
    Label2->setText(UnpackingText);
    Label2->show();
    const TBundleRead read = ReadUpdateBundle(bundle);
    const QString base = BaseFolder();
    bool whole = read.ok;
    for (const TBundleFile &file : read.files)
        whole = whole && !BundlePathCrossesLink(base, file.name);
    Label2->hide();
    // A bundle that is not sound in every part installs nothing.
    if (!whole) {
        ShowMessage(DownloadFailedText, this);
        ResetProgress();
        return;
    }
    if (!AskOkCancel(this, AllFilesRestartQuestion, DownloadDoneCaption)) {
        // The downloaded files stay beside the ones they would replace, for the user.
        for (const TBundleFile &file : read.files) {
            const QString path = base + file.name + QStringLiteral(".tmp");
            if (MakeParentFolder(path))
                SafeWriteFile(path, file.data);
        }
        ShowMessage(AllFilesNotInstalledText, this);
        ResetProgress();
        return;
    }
    std::vector<SafeFileBytes> chosen;
    for (const TBundleFile &file : read.files) {
        const QString path = base + file.name;
        if (QFileInfo::exists(path) && !AskOkCancel(this, FileExistsQuestion(file.name), FileExistsCaption))
            continue; // the user keeps this one
        chosen.push_back({path, file.data});
    }
    for (const SafeFileBytes &file : chosen)
        MakeParentFolder(file.path);
    const SaveResult installed = SafeWriteFiles(chosen);
    if (!installed) {
        ShowMessage(installed.error, this);
        ResetProgress();
        return;
    }
    accept();
    RequestRestart(UpdatedProgramPath(), QCoreApplication::arguments().mid(1));
}

UpdaterDialog *CreateUpdaterDialog()
{
    if (!TheUpdaterDialog)
        new UpdaterDialog;
    MainFormDialogs().Updater = TheUpdaterDialog;
    return TheUpdaterDialog;
}
