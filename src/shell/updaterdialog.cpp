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
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <pwd.h>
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
// The network's buffer of a download: what came is taken from it piece by piece.
constexpr qint64 ReadBufferBytes = 256 * 1024;
constexpr qint64 RecordCap = 1 << 20;
const QByteArray RecordMagic = "TARNIX-UPDATE-1";

QString BaseFolder()
{
    return WithTrailingSeparator(QFileInfo(QDir::fromNativeSeparators(BaseDir)).absoluteFilePath());
}

QString Md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString Shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// lstat: what is at path itself, a link not followed. 0 when nothing is.
mode_t EntryType(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A link at path goes before a file is written there, so that the write does
// not go where the link points.
bool RemoveLinkAt(const QString &path, QString &error)
{
    if (EntryType(path) != S_IFLNK || ::unlink(Native(path).constData()) == 0)
        return true;
    error = QStringLiteral("无法删除符号链接 %1").arg(Shown(path));
    return false;
}

// The folders missing on the way to each file, parents first.
QStringList MissingFolders(const std::vector<SafeFileBytes> &files)
{
    QStringList folders;
    for (const SafeFileBytes &file : files) {
        QStringList missing;
        for (QString dir = QFileInfo(file.path).absolutePath(); EntryType(dir) == 0;
             dir = QFileInfo(dir).absolutePath()) {
            if (dir == QFileInfo(dir).absolutePath())
                break; // the root
            missing.prepend(dir);
        }
        for (const QString &dir : missing)
            if (!folders.contains(dir))
                folders << dir;
    }
    return folders;
}

bool MakeFolders(const QStringList &folders, QString &error)
{
    for (const QString &dir : folders)
        if (EntryType(dir) != S_IFDIR && !QDir().mkdir(dir)) {
            error = QStringLiteral("无法创建文件夹 %1").arg(Shown(dir));
            return false;
        }
    return true;
}

// Removes the folders an install made, children first, where they are left empty.
void RemoveEmptyFolders(const QStringList &folders)
{
    for (auto dir = folders.rbegin(); dir != folders.rend(); ++dir)
        ::rmdir(Native(*dir).constData());
}

QByteArray EncodeRecord(const std::vector<SafeFileBytes> &files, const QStringList &folders)
{
    QByteArray out = RecordMagic + '\n';
    for (const SafeFileBytes &file : files)
        out += "F " + file.path.toUtf8() + '\n';
    for (const QString &dir : folders)
        out += "D " + dir.toUtf8() + '\n';
    return out;
}

bool DecodeRecord(const QByteArray &bytes, std::vector<QString> &files, QStringList &folders)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines.takeFirst() != RecordMagic || !lines.takeLast().isEmpty())
        return false;
    for (const QByteArray &line : lines) {
        const QString path = QString::fromUtf8(line.mid(2));
        if (line.size() < 3 || line[1] != ' ' || !path.startsWith(QLatin1Char('/')))
            return false;
        if (line[0] == 'F')
            files.push_back(path);
        else if (line[0] == 'D')
            folders << path;
        else
            return false;
    }
    return !files.empty();
}

// Whether target can take a file: not an existing folder or anything but a
// file, its folders (below base) folders where they exist, its ".tmp" copy's
// name no folder either. Empty when it can; else why not.
QString TargetRefusal(const QString &base, const QString &target, const QString &shown)
{
    const mode_t type = EntryType(target);
    if (type == S_IFDIR)
        return QStringLiteral("“%1”是一个已有的文件夹").arg(shown);
    if (type != 0 && type != S_IFREG && type != S_IFLNK)
        return QStringLiteral("“%1”不是普通文件").arg(shown);
    if (EntryType(target + QStringLiteral(".tmp")) == S_IFDIR)
        return QStringLiteral("“%1.tmp”是一个已有的文件夹").arg(shown);
    for (QString dir = QFileInfo(target).absolutePath(); dir.size() + 1 > base.size();
         dir = QFileInfo(dir).absolutePath()) {
        const mode_t up = EntryType(dir);
        if (up != 0 && up != S_IFDIR)
            return QStringLiteral("“%1”的上级“%2”不是文件夹").arg(shown, Shown(dir));
        if (dir == QFileInfo(dir).absolutePath())
            break;
    }
    return QString();
}

// One file of a bundle where it goes.
struct TPlanned {
    QString target; // the path it is written to
    QString shown;  // how the questions name it
    QByteArray data;
};

// Writes the copies kept for the user when the restart is declined: each as
// target + ".tmp", a link there removed first. All or none.
bool KeepCopies(const std::vector<TPlanned> &plan, QString &error)
{
    std::vector<SafeFileBytes> copies;
    for (const TPlanned &file : plan)
        copies.push_back({file.target + QStringLiteral(".tmp"), QByteArray()});
    const QStringList folders = MissingFolders(copies);
    QStringList written;
    bool ok = MakeFolders(folders, error);
    for (size_t k = 0; ok && k < plan.size(); ++k) {
        const QString &copy = copies[k].path;
        ok = RemoveLinkAt(copy, error);
        if (ok) {
            const SaveResult saved = SafeWriteFile(copy, plan[k].data);
            ok = saved.ok;
            if (ok)
                written << copy;
            else
                error = saved.error;
        }
    }
    if (!ok) {
        for (const QString &copy : written)
            QFile::remove(copy);
        RemoveEmptyFolders(folders);
    }
    return ok;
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
    return QStringLiteral("未完成更新！请手动复制%1到%2！")
        .arg(Shown(programPath + QStringLiteral(".tmp")), Shown(programPath));
}

QString BundleRefusedText(const QString &why)
{
    return QStringLiteral("更新包被拒绝，没有写入任何文件：") + why;
}

QString DownloadTooLargeText(qint64 capBytes)
{
    return QStringLiteral("下载的文件超过 %1 的上限，已停止下载。")
        .arg(capBytes >= (1 << 20) ? QStringLiteral("%1 MB").arg(capBytes >> 20)
                                   : QStringLiteral("%1 字节").arg(capBytes));
}

QString InterruptedUpdateText(const QString &error)
{
    return QStringLiteral("上次更新的安装被中断，未能整理好：") + error;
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

QString UpdateBaseFolderRefusal(const QString &base)
{
    const QString folder = QFileInfo(base).canonicalFilePath();
    struct stat st;
    if (folder.isEmpty() || ::stat(Native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("基础文件夹 %1 不存在").arg(Shown(base));
    QStringList homes{QDir::homePath()};
    if (const passwd *user = ::getpwuid(::geteuid()); user && user->pw_dir)
        homes << QFile::decodeName(user->pw_dir);
    for (const QString &home : homes) {
        if (!home.isEmpty() && QFileInfo(home).canonicalFilePath() == folder)
            return QStringLiteral("基础文件夹 %1 是用户的主文件夹，更新包只能写入程序自己的文件夹")
                .arg(Shown(folder));
    }
    if (folder == QLatin1String("/"))
        return QStringLiteral("基础文件夹是根文件夹");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("基础文件夹 %1 不属于当前用户").arg(Shown(folder));
    return QString();
}

QString UpdateRecordPath()
{
    const QString program = UpdatedProgramPath();
    return program.isEmpty() ? QString() : QFileInfo(program).absoluteFilePath() + QStringLiteral(".~update");
}

bool InstallUpdateFiles(const std::vector<SafeFileBytes> &files, QString &error)
{
    const QString record = UpdateRecordPath();
    for (const SafeFileBytes &file : files)
        if (file.path.contains(QLatin1Char('\n')) || file.path.contains(QLatin1Char('\r')) ||
            !file.path.startsWith(QLatin1Char('/'))) {
            error = QStringLiteral("无法更新 %1：路径不能使用").arg(Shown(file.path));
            return false;
        }
    // An earlier install that was cut short is settled first: its record is not lost.
    if (const SaveResult earlier = RecoverInterruptedUpdate(); !earlier) {
        error = InterruptedUpdateText(earlier.error);
        return false;
    }
    const QStringList folders = MissingFolders(files);
    if (!RemoveLinkAt(record, error))
        return false;
    // The record first: from here start-up finds the set, whatever stops the install.
    const SaveResult noted = SafeWriteFiles({{record, EncodeRecord(files, folders)}});
    bool ok = noted.ok;
    if (!ok)
        error = noted.error;
    ok = ok && MakeFolders(folders, error);
    if (ok) {
        const SaveResult installed = SafeWriteFiles(files);
        ok = installed.ok;
        if (!ok)
            error = installed.error;
    }
    if (ok) {
        QFile::remove(record);
        return true;
    }
    if (error.isEmpty())
        error = InstallStoppedText;
    if (const SaveResult settled = RecoverInterruptedUpdate(); !settled)
        error += QStringLiteral("；") + settled.error;
    return false;
}

SaveResult RecoverInterruptedUpdate()
{
    SaveResult result{true, QString()};
    const QString record = UpdateRecordPath();
    if (record.isEmpty())
        return result;
    // The record is itself written through the safe writer: its own save first.
    if (result = RecoverFiles({record}); !result)
        return result;
    const mode_t type = EntryType(record);
    if (type == 0)
        return result;
    std::vector<QString> files;
    QStringList folders;
    QByteArray bytes;
    if (type == S_IFREG) {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(RecordCap + 1);
    }
    if (bytes.size() > RecordCap || !DecodeRecord(bytes, files, folders)) {
        ::unlink(Native(record).constData()); // not a record of ours
        return result;
    }
    if (result = RecoverFiles(files); !result)
        return result; // the record stays: the next start tries again
    RemoveEmptyFolders(folders);
    ::unlink(Native(record).constData());
    return result;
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
    const QString why = UpdateUrl.trimmed().isEmpty() ? NoServerText
                        : !server                     ? BadServerText
                        : !replaceable                ? NotReplaceableText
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
        Label2->setText(StoppingText);
        stopping_ = true;
        if (reply_)
            reply_->abort();
    }
    QDialog::done(result);
}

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
    struct Transfer {
        qint64 received = 0;
        QString refused;
    };
    auto transfer = std::make_shared<Transfer>();
    const auto sound = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    };
    // Nothing more is taken from the moment of a refusal; the transfer is cut
    // once the network's own handler has returned.
    const auto refuse = [reply, transfer](const QString &why) {
        if (!transfer->refused.isEmpty())
            return;
        transfer->refused = why;
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
                    reply->abort();
            },
            Qt::QueuedConnection);
    };
    const auto takeWaiting = [reply, transfer, sound, refuse, take, cap] {
        while (transfer->refused.isEmpty() && reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(ReadBufferBytes);
            if (piece.isEmpty())
                break;
            if (!sound())
                continue; // an error page is no file
            transfer->received += piece.size();
            QString why;
            if (transfer->received > cap)
                why = DownloadTooLargeText(cap);
            else if (!take(piece, why) && why.isEmpty())
                why = QStringLiteral("下载的内容不能使用");
            if (!why.isEmpty())
                refuse(why);
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, sound, refuse, cap] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && sound() && length > cap)
            refuse(DownloadTooLargeText(cap));
    });
    connect(reply, &QNetworkReply::readyRead, this, takeWaiting);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, withProgress](qint64 received, qint64 total) {
        if (!withProgress || stopping_)
            return;
        if (!progressShown_)
            BeginProgress(total);
        ShowProgress(received);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, withProgress, transfer, sound, takeWaiting, then] {
        reply->deleteLater();
        if (reply_ == reply)
            reply_ = nullptr;
        if (withProgress && progressShown_)
            EndProgress();
        if (!stopping_ && transfer->refused.isEmpty() && reply->error() == QNetworkReply::NoError)
            takeWaiting();
        const Outcome outcome = stopping_                                                ? Outcome::Stopped
                                : !transfer->refused.isEmpty()                           ? Outcome::Refused
                                : reply->error() != QNetworkReply::NoError || !sound() ? Outcome::Failed
                                                                                         : Outcome::Done;
        then(outcome, transfer->refused);
    });
}

void UpdaterDialog::GetBytes(const QString &file, int timeoutMs, bool withProgress, qint64 cap,
                             std::function<void(Outcome, const QString &, const QByteArray &)> then)
{
    auto bytes = std::make_shared<QByteArray>();
    Get(
        file, timeoutMs, withProgress, cap,
        [this, bytes](QByteArrayView piece, QString &) {
            bytes->append(piece);
            held_ = std::max<qint64>(held_, bytes->size());
            return true;
        },
        [bytes, then](Outcome outcome, const QString &why) {
            then(outcome, why, outcome == Outcome::Done ? *bytes : QByteArray());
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
    const QString package = ResolvePath(UpdatePath, QStringLiteral("tarnix.zip"));
    // The package goes to a file of its own beside the one it becomes as it comes;
    // the file goes when the download ends, whatever the end.
    auto spool = std::make_shared<QTemporaryFile>(package + QStringLiteral(".XXXXXX"));
    if (!spool->open()) {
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
            spool->seek(0);
            const SaveResult saved = SafeWriteStreamed(package, [spool](QIODevice &out, QString &reason) {
                QByteArray piece;
                while (!(piece = spool->read(1 << 20)).isEmpty())
                    if (out.write(piece) != piece.size()) {
                        reason = out.errorString();
                        return false;
                    }
                return spool->error() == QFileDevice::NoError;
            });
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
    if (!busy_ && !SelfUpdateAllowed(UpdatedProgramPath()))
        return;
    if (!StartAction())
        return;
    GetBytes(ProgramFileName, DownloadTimeoutMs, true, UpdateProgramCap,
             [this](Outcome outcome, const QString &why, const QByteArray &program) {
                 if (outcome == Outcome::Stopped) {
                     busy_ = false;
                     return;
                 }
                 if (outcome != Outcome::Done) {
                     busy_ = false;
                     ShowMessage(outcome == Outcome::Refused ? why : DownloadFailedText, this);
                     ResetProgress();
                     return;
                 }
                 // The download stays beside the program until it is installed; a
                 // link in its place is not followed.
                 const QString copy = UpdatedProgramPath() + QStringLiteral(".tmp");
                 QString error;
                 SaveResult kept{RemoveLinkAt(copy, error), error};
                 if (kept)
                     kept = SafeWriteFile(copy, program);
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
                 GetBytes(VersionFileName, DownloadTimeoutMs, false, UpdateVersionCap,
                          [this, program](Outcome fetched, const QString &, const QByteArray &text) {
                              if (fetched == Outcome::Stopped) {
                                  busy_ = false;
                                  return;
                              }
                              if (fetched == Outcome::Done)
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
        ShowMessage(ProgramNotInstalledText(UpdatedProgramPath()), this);
        ResetProgress();
        return;
    }
    InstallProgram(program);
}

void UpdaterDialog::InstallProgram(const QByteArray &program)
{
    const QString path = UpdatedProgramPath();
    QString error;
    if (!InstallUpdateFiles({{path, program}}, error)) {
        ShowMessage(error, this);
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
    // The bundle is inflated and read as it comes; what it holds is bounded by its cap.
    auto stream = std::make_shared<TBundleStream>();
    Get(
        BundleFileName, DownloadTimeoutMs, true, UpdateBundleDownloadCap,
        [this, stream](QByteArrayView piece, QString &why) {
            const bool ok = stream->Feed(piece);
            held_ = std::max<qint64>(held_, stream->Held());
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
    Label2->setText(UnpackingText);
    Label2->show();
    const QString base = BaseFolder();
    const QString program = QFileInfo(UpdatedProgramPath()).absoluteFilePath();
    const QString programName = QFileInfo(program).fileName();
    const QString baseRefusal = UpdateBaseFolderRefusal(base);
    // Where each file goes, and the first reason to refuse the bundle: before any question.
    std::vector<TPlanned> plan;
    QString refusal;
    for (TBundleFile &file : read.files) {
        TPlanned planned;
        if (file.name.compare(programName, Qt::CaseInsensitive) == 0) {
            // The program file goes to the program's own path, as the program update puts it.
            planned.target = program;
            planned.shown = Shown(program);
            if (!SelfUpdateAllowed(program))
                refusal = QStringLiteral("主程序 %1 不是当前用户可以替换的文件").arg(planned.shown);
            else
                refusal = TargetRefusal(QFileInfo(program).absolutePath() + QLatin1Char('/'), program, planned.shown);
        } else {
            planned.target = base + file.name;
            planned.shown = file.name;
            if (!baseRefusal.isEmpty())
                refusal = baseRefusal;
            else if (BundlePathCrossesLink(base, file.name))
                refusal = QStringLiteral("“%1”的路径经过符号链接").arg(file.name);
            else
                refusal = TargetRefusal(base, planned.target, planned.shown);
        }
        if (!refusal.isEmpty())
            break;
        planned.data = std::move(file.data);
        plan.push_back(std::move(planned));
    }
    read.files.clear();
    Label2->hide();
    // A bundle that is not sound in every part writes nothing.
    if (!refusal.isEmpty()) {
        ShowMessage(BundleRefusedText(refusal), this);
        ResetProgress();
        return;
    }
    if (!AskOkCancel(this, AllFilesRestartQuestion, DownloadDoneCaption)) {
        // The downloaded files stay beside the ones they would replace, for the user.
        QString error;
        ShowMessage(KeepCopies(plan, error) ? AllFilesNotInstalledText : error, this);
        ResetProgress();
        return;
    }
    std::vector<SafeFileBytes> chosen;
    for (TPlanned &file : plan) {
        const bool exists = EntryType(file.target) != 0;
        if (!AskOkCancel(this, exists ? FileExistsQuestion(file.shown) : NewFileQuestion(file.shown),
                         exists ? FileExistsCaption : NewFileCaption))
            continue; // the user keeps this one, or does without it
        chosen.push_back({file.target, std::move(file.data)});
    }
    QString error;
    if (!chosen.empty() && !InstallUpdateFiles(chosen, error)) {
        ShowMessage(error, this);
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
