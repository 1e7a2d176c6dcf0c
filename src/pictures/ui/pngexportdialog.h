// PngExportDialog, the dialog "导出PNG": chooses the export folder, starts and stops the export of
// the viewer's open archive to PNG files and shows its progress. The export runs
// on a worker thread (PngExportThread) with its own copy of the list and palette; the
// worker reports only through calls queued to the GUI thread. One export at a
// time: a start is refused while the running flag is set or a worker is still
// finishing its last picture. The dialog is made once at start-up.
#pragma once

#include "pictures/pngexport.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class PngExportDialog;

class PngExportThread : public QThread {
    Q_OBJECT
  public:
    PngExportThread(PngExportDialog *form, std::unique_ptr<TPngExport> job);

  protected:
    void run() override;

  private:
    QPointer<PngExportDialog> form_;
    std::unique_ptr<TPngExport> job_;
};

// What a dialog exports: its form's name and caption, whether it has the button
// "隐藏此窗口", and the job for a folder (made when "开始" is pressed, with its own
// copy of the pictures).
struct TPngExportSource {
    const char *formName = "Form88";
    QString caption;
    bool hideButton = true;
    std::function<std::unique_ptr<TPngExport>(const QString &folder)> makeJob;
};
// The archive viewer's export: its list and palette, numbered from 0, with "index.ka".
TPngExportSource ArchiveExportSource();

class PngExportDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PngExportDialog(QWidget *parent = nullptr);
    PngExportDialog(TPngExportSource source, QWidget *parent);
    ~PngExportDialog() override;

    void chooseExportFolder(); // "选择导出地址"
    void stopAndClose();       // "关闭"
    void startExport();        // "开始"
    void stopExport();         // "停止"
    void hideDialog();         // "隐藏此窗口"

    bool running() const { return running_.load(); }
    // A worker exists (it may be finishing after a stop).
    bool busy() const;
    // Tests: waits until the worker has ended and its queued calls have run.
    bool WaitForExport(int timeoutMs = 30000);

    // The calls the worker queues to the GUI thread.
    void ExportStarted(int count);
    void ExportProgress(int done, int count);
    void ExportStopped(const SaveResult &offsets, int failed, const QString &error);
    void ExportDone(const SaveResult &offsets, int failed, const QString &error);

    std::atomic<bool> &runningFlag() { return running_; }

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;

  private:
    void resetProgress();

    TPngExportSource source_;
    QString exportFolder_;
    std::atomic<bool> running_{false};
    std::atomic<bool> userStop_{false};
    int progress_ = 0;
    QPointer<PngExportThread> thread_;
};

// The message of a start with an empty folder box, and the one question of a run
// that would replace files already in the folder.
QString ExportFolderMissingText();
QString OverwriteQuestionText(int existing);
// How many of the files the export would write (pictures and offsets) exist already.
int ExistingExportFiles(const TPngExport &job);

// The dialog made at start-up (made on first use when start-up has not made it).
PngExportDialog *GetPngExportDialog();
