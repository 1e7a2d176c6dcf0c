// ScriptImportWindow, the play-script import window "剧本导入": the user picks a play-script text and
// presses "导入", which runs lua.txt of the base folder on it. The window holds
// only the controls and the help text; the run itself is the engine in
// events/scriptimport.h. A long run keeps the window painted and, after a
// moment, offers a box with "停止". The process the script runs in is started
// ahead of need, when the window opens and again after each run, so that
// pressing "导入" does not wait for it; it ends with the window.
#pragma once

#include <QWidget>

#include <memory>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TChildProcess;
struct TEditorEntryPoints;

class ScriptImportWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ScriptImportWindow(QWidget *parent = nullptr);
    ~ScriptImportWindow() override;

    // The main window's hand-over of a .txt file: Edit1 and OpenDialog1's file name.
    void SetScriptFile(const QString &path);

    void chooseScriptFile();
    void runImport();

    // How long a run goes before the window offers "停止" (milliseconds).
    static int StopOfferDelayMs;

    QWidget *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QFileDialog *OpenDialog1 = nullptr;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void startReadyChild();
    bool running_ = false;
    std::unique_ptr<TChildProcess> readyChild_;
};

// Registers the window in the editor registry (slot 11) and sets the hand-over's
// entry point for .txt files. Calling it again does no harm.
void RegisterScriptImport(TEditorEntryPoints &entryPoints);
