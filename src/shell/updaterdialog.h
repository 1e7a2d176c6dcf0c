// UpdaterDialog "下载更新": updates the program from the update server named by
// [run] updateurl. It downloads the full package (a zip) into a folder of the
// user's choice, replaces the program file by a download whose MD5 digest
// matches the one the server publishes, fetches that digest in advance
// ("检查更新"), and installs the files of one compressed bundle. Every request
// runs on one network manager on the GUI thread, one at a time, follows
// redirects only on the same scheme, host and port, and takes its body piece
// by piece: the package goes to a file as it comes, the program file and the
// version text are held under a small cap, and the bundle is inflated and read
// as it comes (core/updatebundle.h), so a bomb is refused before memory grows.
// The bundle's inflation, the checks of a plan, the kept copies, the digest
// and the install run on one worker thread (the window stays responsive) and
// show what they do and how far they are. Closing the dialog stops a
// transfer, and an install until its last moment before the commit; after
// that the dialog says that the install will finish, and stays until it has.
//
// Every file of an update is asked for, new or replaced, once the bundle is
// checked whole (core/updateinstall.h: what an update may write, the install
// and its record, the start-up's recovery).
// A finished update closes the main window the normal way and then starts the
// program again.
#pragma once

#include "core/updateinstall.h"

#include <QByteArrayView>
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QThread;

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
// "未完成更新！请手动复制" + the kept copy + "到" + the program + "！", both full paths.
QString ProgramNotInstalledText(const QString &programPath);
inline const QString AllFilesNotInstalledText =
    QStringLiteral("未完成更新！请手动去掉所有文件的.tmp扩展名！");
inline const QString UnpackingText = QStringLiteral("正在解压已下载文件");
// While a plan is checked, a copy kept or a digest computed on the worker.
inline const QString CheckingText = QStringLiteral("正在检查…");
// "关闭" once the install is past its last moment to stop.
inline const QString InstallFinishingText =
    QStringLiteral("更新已经开始替换文件，无法停止，将完成安装后关闭，请稍候。");
inline const QString ExeRestartQuestion =
    QStringLiteral("文件下载完成！现在程序需要自动重启才能完成更新！是否马上重启？");
inline const QString AllFilesRestartQuestion =
    QStringLiteral("文件下载完成！是否马上完成更新(程序会在选择要替换的文件之后自动重启)？");
inline const QString DownloadDoneCaption = QStringLiteral("下载完成");
inline const QString FileExistsCaption = QStringLiteral("文件已存在");
// "文件" + the name in double quotes + "已经存在是否覆盖？"
QString FileExistsQuestion(const QString &name);
// Asked before a file of a bundle that does not exist yet.
inline const QString NewFileCaption = QStringLiteral("新文件");
// "文件" + the name in double quotes + "不存在，是否新建？"
QString NewFileQuestion(const QString &name);
// A bundle refused whole: "更新包被拒绝，没有写入任何文件：" + why.
QString BundleRefusedText(const QString &why);
// The progress of an install: "正在写入更新的文件：" + files written + " / " + all.
QString InstallProgressText(size_t written, size_t total);
// A download larger than its cap: refused before more of it is taken.
QString DownloadTooLargeText(qint64 capBytes);
// The full package ended without its zip end record (cut short).
inline const QString PackageIncompleteText =
    QStringLiteral("压缩包下载不完整（没有压缩包的结束记录），没有保存。");
// The line beside the disabled buttons.
inline const QString NoServerText =
    QStringLiteral("没有更新地址（Tarnix.ini 的 [run] updateurl 为空），不能更新。");
inline const QString BadServerText =
    QStringLiteral("更新地址（Tarnix.ini 的 [run] updateurl）不是 http 或 https 地址，不能更新。");
inline const QString NotReplaceableText =
    QStringLiteral("主程序不是当前用户可以替换的文件，只能下载完整压缩包。");
// Said when "下载完整压缩包" has no folder to save into.
inline const QString NoUpdateFolderText = QStringLiteral("请先选择下载完整压缩包的保存路径！");

// The names of the server's files.
inline const QString VersionFileName = QStringLiteral("qvversion.txt");
inline const QString ProgramFileName = QStringLiteral("tarnix.txt");
inline const QString PackageFileName = QStringLiteral("tarnix_zip.txt");
inline const QString BundleFileName = QStringLiteral("tarnix_allfile.txt");

// The most bytes taken of each download: the version text and the program file
// are held in memory, the bundle's compressed bytes are read as they come (and
// inflate to at most UpdateBundleSizeCap), the package goes to a file.
constexpr qint64 UpdateVersionCap = 4096;
constexpr qint64 UpdateProgramCap = qint64(64) << 20;
constexpr qint64 UpdateBundleDownloadCap = qint64(65) << 20; // a stored stream is a little longer than its bytes
constexpr qint64 UpdatePackageCap = qint64(4) << 30;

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
    QLabel *Label3; // one line beside the buttons when some are disabled: why

    // A request runs.
    bool Busy() const { return busy_; }
    // The most bytes the last download held in memory at once (its body or
    // what the bundle read of it), for the tests of the caps.
    qint64 HeldBytes() const { return held_; }
    // Runs work on the dialog's worker thread, after what was given it before.
    void RunOnWorker(std::function<void()> work);
    // Enables the actions: all need the server address; the program and all-files
    // updates also a program the user may replace. Label3 says what is missing.
    void UpdateActions();

    void chooseUpdateFolder(); // "保存路径"
    void downloadPackage();    // "下载完整压缩包"
    void updateProgram();      // "更新主程序"
    void checkForUpdate();     // "检查更新"
    void updateAllFiles();     // "更新全部文件"

    void done(int result) override; // closing stops a transfer, and an install before its commit

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    // How a request ended: its whole body taken, a network failure or an error
    // status, stopped by closing the dialog, or refused (too large, or the taker
    // said no) before the rest of it came.
    enum class Outcome { Done, Failed, Stopped, Refused };
    // Takes each piece of the body as it comes; false refuses the download (why says it).
    using Taker = std::function<bool(QByteArrayView piece, QString &why)>;
    using Ended = std::function<void(Outcome outcome, const QString &why)>;
    // GET address + file, at most cap bytes; then runs on the GUI thread. withProgress: the
    // progress bar and text follow the transfer.
    void Get(const QString &file, int timeoutMs, bool withProgress, qint64 cap, Taker take, Ended then);
    // Get into memory, at most cap bytes.
    void GetBytes(const QString &file, int timeoutMs, bool withProgress, qint64 cap,
                  std::function<void(Outcome outcome, const QString &why, const QByteArray &bytes)> then);
    // The steps of a request, on the signals of its reply.
    bool AnswerIsFile() const;
    void RefuseTransfer(const QString &why);
    void CheckAnnouncedLength();
    void TakeArrivedBody();
    void TakeBody(bool all);
    void FollowTransfer(qint64 received, qint64 total);
    void EndTransfer();
    void BeginProgress(qint64 total);
    void ShowProgress(qint64 done);
    void EndProgress();
    void ResetProgress();
    bool StartAction();
    // The end of an action: no longer busy, the message when there is one, the
    // progress bar back at 0 unless told otherwise.
    void EndAction(const QString &message, bool resetProgress = true);
    void ProgramDownloaded(Outcome outcome, const QString &why, const QByteArray &program);
    void DigestFetched(Outcome outcome, const QByteArray &text, const QByteArray &program);
    void ProgramKept(const SaveResult &kept, const QString &digest, const QByteArray &program);
    void CompareProgramDigest(const QString &digest, const QByteArray &program);
    void InstallProgram(const QByteArray &program);
    void InstallBundle(TBundleRead &read);
    void BundlePlanned(TUpdatePlan &plan);
    // What the worker does to the files: the install, or the copies kept.
    enum class Install { Program, Bundle, Copies };
    // The install on the worker thread, its progress and its end (on the GUI thread).
    void StartInstall(TUpdatePlan plan, Install kind);
    void PostProgress(size_t done, size_t total, bool checking);
    void ShowInstallProgress(size_t written, size_t total);
    void InstallEnded(const TInstallResult &result, Install kind);

    // The request under way: its cap, whether the progress follows it, what
    // has come of it, why it was refused, and its steps.
    // A body taken on the worker: what it refused, and how many bytes wait for it.
    struct TakenOnWorker {
        QString refused;
        std::atomic<qint64> waiting{0};
        std::atomic<bool> dropped{false};
    };
    struct Transfer {
        qint64 cap = 0;
        bool withProgress = false;
        qint64 received = 0;
        QString refused;
        Taker take;
        Ended then;
        std::shared_ptr<TakenOnWorker> worker; // set: take runs on the worker
        std::function<void(qint64 length)>
            announced; // hears the length the answer announces (within the cap)
    };
    // Get with take on the worker: the pieces are handed over as they come.
    void GetOnWorker(const QString &file, int timeoutMs, bool withProgress, qint64 cap, Taker take,
                     Ended then);
    // An install's moment: running, asked to stop, or past its last stop.
    enum InstallState { Idle, Running, Stopping, Finishing };

    QNetworkAccessManager *net_;
    QPointer<QNetworkReply> reply_;
    Transfer transfer_;
    bool busy_ = false;
    bool stopping_ = false;
    bool progressShown_ = false;
    qint64 totalBytes_ = 0;
    std::atomic<qint64> held_{0};
    QThread *worker_ = nullptr;
    QObject *workerContext_ = nullptr; // lives in worker_
    std::atomic<int> installState_{Idle};
    std::atomic<size_t> writtenFiles_{0};
    std::atomic<bool> progressPosted_{false};
};

extern UpdaterDialog *TheUpdaterDialog;
// The dialog created at start-up (also entered in the main window's table).
UpdaterDialog *CreateUpdaterDialog();
