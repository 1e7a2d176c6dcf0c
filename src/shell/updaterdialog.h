// UpdaterDialog "下载更新": updates the program from the update server named by
// [run] updateurl. It downloads the full package (a zip) into a folder of the
// user's choice, replaces the program file by a download whose MD5 digest
// matches the one the server publishes, fetches that digest in advance
// ("检查更新"), and replaces files of the base folder from one compressed
// bundle. Every request runs on one network manager on the GUI thread, one at
// a time; closing the dialog stops a transfer. Nothing is installed before
// it is checked whole, an install replaces all its files or none, and a
// program installed by a package (not the user's to write) is never replaced.
// A finished update closes the main window the normal way and then starts the
// program again.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;

// The texts of the dialog's questions and messages.
inline const QString UpdaterCaption = QStringLiteral("下载更新");
inline const QString UpdateFolderTitle = QStringLiteral("选择更新保存地址");
inline const QString DownloadBusyText = QStringLiteral("程序正在下载中！请耐心等待，稍后再进行操作！");
inline const QString AllFilesQuestion =
    QStringLiteral("即将更新全部文件，这可能会使现在的配置文件(Tarnix.ini)变成与Orin复刻原版配套的配置文件("
                   "如果不需要更新配置文件，"
                   "也可以在下载全部更新文件之后，选择不替换配置文件)"
                   "，如果无特殊需要请只更新主程序！是否继续更新全部文件？");
inline const QString AllFilesQuestionCaption = QStringLiteral("Tarnix提示");
inline const QString CheckUpdateFailedText = QStringLiteral("检测更新失败！");
inline const QString StoppingText = QStringLiteral("正在停止...");
inline const QString DownloadFailedText = QStringLiteral("下载地址暂时失效，请手动到网站下载。");
inline const QString PackageDoneQuestion = QStringLiteral("压缩包下载完成！是否打开文件存储的目录？");
inline const QString PackageDoneCaption = QStringLiteral("完成");
inline const QString DigestMismatchText = QStringLiteral("下载校验失败。");
inline const QString ExeNotInstalledText =
    QStringLiteral("未完成更新！请手动复制Tarnix.exe.tmp到Tarnix.exe！");
inline const QString AllFilesNotInstalledText =
    QStringLiteral("未完成更新！请手动去掉所有文件的.tmp扩展名！");
inline const QString UnpackingText = QStringLiteral("正在解压已下载文件");
inline const QString ExeRestartQuestion =
    QStringLiteral("文件下载完成！现在程序需要自动重启才能完成更新！是否马上重启？");
inline const QString AllFilesRestartQuestion =
    QStringLiteral("文件下载完成！是否马上完成更新(程序会在选择要替换的文件之后自动重启)？");
inline const QString DownloadDoneCaption = QStringLiteral("下载完成");
inline const QString FileExistsCaption = QStringLiteral("文件已存在");
// "文件" + the name in double quotes + "已经存在是否覆盖？"
QString FileExistsQuestion(const QString &name);
// Said when "下载完整压缩包" has no folder to save into.
inline const QString NoUpdateFolderText = QStringLiteral("请先选择下载完整压缩包的保存路径！");

// The names of the server's files.
inline const QString VersionFileName = QStringLiteral("qvversion.txt");
inline const QString ProgramFileName = QStringLiteral("tarnix.txt");
inline const QString PackageFileName = QStringLiteral("tarnix_zip.txt");
inline const QString BundleFileName = QStringLiteral("tarnix_allfile.txt");

// The expected digest of the new program file (32 upper-case hexadecimal digits),
// empty until fetched; fetched once for the program's run.
extern QString ExpectedExeMd5;

// Bytes as kB: divided by 1024, halves rounded to the even neighbour.
qint64 KiloBytesOf(qint64 bytes);
// The progress text: "12kB / 345kB".
QString ProgressText(qint64 done, qint64 total);

// The server's base address from [run] updateurl, ending with a slash; empty when
// the key is empty or is no http or https address.
QString UpdateServerAddress();

// True when the program file at path is the user's own to replace: a file
// outside the system's package folders, owned by this user, writable by its
// owner, in a folder this user may write.
bool SelfUpdateAllowed(const QString &programPath);

// The program file the updates replace and restart; tests point it elsewhere.
// Empty: the running program's own file.
extern QString UpdaterProgramPath;
QString UpdatedProgramPath();

// A restart asked for by a finished update: started once the main window has closed
// and the program has let go of its base-folder lock.
struct TRestartRequest {
    QString program;
    QStringList arguments;
};
std::optional<TRestartRequest> &PendingRestart();
// Asks for the restart and closes the main window the normal way; when it stays
// open (the user kept unsaved edits) the restart is dropped.
void RequestRestart(const QString &program, const QStringList &arguments);
// Starts the program of a pending restart (no shell) and clears the request.
void StartPendingRestart();
// How the restart is started; tests replace it.
extern std::function<bool(const QString &program, const QStringList &arguments)> RestartStarter;
// How the full package's folder is opened when the user wants it; tests replace it.
extern std::function<void(const QString &folder)> OpenFolderHook;

class UpdaterDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UpdaterDialog(QWidget *parent = nullptr);
    ~UpdaterDialog() override;

    QLabel *Label1;
    QLineEdit *Edit1; // the update folder
    QPushButton *Button1, *Button5;
    QLabel *Label2; // progress text
    QProgressBar *ProgressBar1;
    QPushButton *Button4, *Button6, *Button2, *Button3;

    // A request runs.
    bool Busy() const { return busy_; }
    // Enables the actions: all need the server address; the program and all-files
    // updates also a program the user may replace.
    void UpdateActions();

    void chooseUpdateFolder(); // "保存路径"
    void downloadPackage();    // "下载完整压缩包"
    void updateProgram();      // "更新主程序"
    void checkForUpdate();     // "检查更新"
    void updateAllFiles();     // "更新全部文件"

    void done(int result) override; // closing stops a transfer

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    using Finished = std::function<void(bool ok, const QByteArray &data)>;
    // GET address + file; then runs on the GUI thread with what came. withProgress: the
    // progress bar and text follow the transfer.
    void Get(const QString &file, int timeoutMs, bool withProgress, Finished then);
    void BeginProgress(qint64 total);
    void ShowProgress(qint64 done);
    void EndProgress();
    void ResetProgress();
    bool StartAction();
    void CompareProgramDigest(const QByteArray &program);
    void InstallProgram(const QByteArray &program);
    void InstallBundle(const QByteArray &bundle);

    QNetworkAccessManager *net_;
    QPointer<QNetworkReply> reply_;
    bool busy_ = false;
    bool stopping_ = false;
    bool progressShown_ = false;
    qint64 totalBytes_ = 0;
};

extern UpdaterDialog *TheUpdaterDialog;
// The dialog created at start-up (also entered in the main window's table).
UpdaterDialog *CreateUpdaterDialog();
