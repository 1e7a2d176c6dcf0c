// WLHeadEditor, the window "雾岭头像编辑": opens a head-portrait archive of the
// other engine (an index and data pair), steps through its portraits, replaces
// one by a PNG file, saves the pair and exports the portraits to PNG through the
// dialog "雾岭头像导出" (the archive export's dialog with its own job).
#pragma once

#include "platform/ui/editordocument.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class PngExportDialog;

class WLHeadEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit WLHeadEditor(QWidget *parent = nullptr);
    ~WLHeadEditor() override;

    void chooseIndexFile();   // "选择idx"
    void chooseDataFile();    // "选择grp"
    void openArchive();       // "打开文件"
    void saveArchive();       // "保存文件"
    void step(int by);        // "<<" ">>" "-10" "+10"
    void replacePortrait();   // "替换当前图片"
    void exportPortraits();   // "导出头像到PNG"
    void drawPNG(int num);

    int current() const { return n_; }
    bool loaded() const { return loaded_; }
    const QImage &shownPortrait() const { return shown_; }

    bool HasUnsavedEdits() const override { return modified_; }
    void ReloadFiles() override;

    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button9 = nullptr;
    QPushButton *Button10 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Image1 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void readPair(const QString &idx, const QString &grp);
    void showCurrent();

    int n_ = 0;
    bool loaded_ = false;
    bool modified_ = false;
    QString idxRead_, grpRead_;
    QImage shown_;
};

// The dialog "雾岭头像导出", made once (at start-up or on first use).
PngExportDialog *GetWLHeadExportDialog();
