// PngImportWindow, the window "PNG批量导入": a list of PNG files, each with its
// own settings, appended in one run to a picture archive; and OffsetDialog,
// the dialog "修改偏移" (made once) that shows a file with a cross at the
// chosen offset. The run codes the files on a worker thread (PngImportThread)
// while the window is disabled; the worker reports only through calls queued to
// the GUI thread, as the PNG export does.
#pragma once

#include "pictures/palette.h"
#include "pictures/pngbatch.h"

#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QColorDialog;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class PngImportWindow;
class OffsetDialog;

class OffsetPreviewView : public QWidget {
    Q_OBJECT
  public:
    explicit OffsetPreviewView(OffsetDialog *dialog, QWidget *parent = nullptr);
    QImage picture;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    OffsetDialog *dialog_;
};

class OffsetDialog : public QDialog {
    Q_OBJECT
  public:
    explicit OffsetDialog(QWidget *parent = nullptr);

    // The PNG drawn on white (an empty preview, after a message naming it, for a file that cannot be
    // read), the cross at the offsets.
    void SetPreview(const QString &pngPath, int x, int y);
    void ClearPreview();
    void DrawOffset();
    void SetOffset(int x, int y); // a click: the edits and the cross follow
    // Shows the dialog modally (through OffsetDialogShowHook when set); 1 OK, 2 Cancel.
    int ShowModal();
    // A click in the scroll box beside the picture, in scroll-box coordinates.
    void scrollBoxMouseDown(int x, int y);

    int xoffset = 0;
    int yoffset = 0;
    uint32_t transColor = 0; // the colour of ColorDialog1 (red low)

    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    OffsetPreviewView *Image1 = nullptr;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void editChanged(QLineEdit *edit, int &value);
    void chooseTransColor();

    QImage preview_;
    bool previewOn_ = false;
};

// Tests: runs in place of the modal loop and returns the result (1 OK, 2 Cancel).
using TOffsetDialogShowHook = std::function<int(OffsetDialog &dialog)>;
extern TOffsetDialogShowHook OffsetDialogShowHook;
// The dialog made at start-up (made on first use when start-up has not made it).
OffsetDialog *GetOffsetDialog();

class PngImportThread : public QThread {
    Q_OBJECT
  public:
    PngImportThread(PngImportWindow *form, TPngImportJob job);

  protected:
    void run() override;

  private:
    QPointer<PngImportWindow> form_;
    TPngImportJob job_;
};

class PngImportWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PngImportWindow(QWidget *parent = nullptr);
    ~PngImportWindow() override;

    void choosePaletteFile(); // "读取col文件"
    void chooseIndexFile();   // "读取idx文件"
    void chooseDataFile();    // "读取grp文件"
    void chooseCommonArchive(int k);
    void addFiles();          // "添加新文件", "添加文件"
    void changeCurrent();     // "修改当前选择", "修改偏移", double click
    void removeSelected();    // "删除当前选择", "删除所选"
    void startImport();       // "开始导入"
    void LoadPaletteFile(const QString &path);

    const std::vector<TPngImportEntry> &entries() const { return entries_; }
    const TPalette &palette() const { return palette_; }
    bool busy() const;
    // Tests: waits until the worker has ended and its queued calls have run.
    bool WaitForImport(int timeoutMs = 30000);

    // The calls the worker queues to the GUI thread.
    void ImportStarted();
    void ImportProgress(int percent);
    void ImportFinished(TPngImportEnd end, const QString &message);

    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QPushButton *Button8 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QMenu *PopupMenu1 = nullptr;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    std::vector<TPngImportEntry> entries_;
    TPalette palette_;
    QPointer<PngImportThread> thread_;
};
