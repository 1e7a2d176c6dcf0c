// PicEditor, the window "pic图片编辑": opens a `.pic` file, shows a strip of
// thumbnails and the current picture with its anchor diamond, edits anchors and
// flags, inserts, appends and deletes pictures (PNG, JPEG, BMP as PNG, every
// frame of a GIF), makes one colour of a picture transparent, exports pictures
// and saves the file.
#pragma once

#include "pictures/picfile.h"
#include "platform/ui/editordocument.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QToolButton;
class PicEditor;
struct TEditorEntryPoints;

// Image1 (the strip) and Image2 (the current picture): a picture and the mouse.
class PicEditorView : public QWidget {
    Q_OBJECT
  public:
    PicEditorView(PicEditor *editor, bool strip, QWidget *parent = nullptr);
    QImage picture;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *) override;

  private:
    PicEditor *editor_;
    bool strip_;
};

class PicEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit PicEditor(QWidget *parent = nullptr);
    ~PicEditor() override;

    void openfile(const QString &filename);
    void Readnowpictobmp();
    void bmptoimage();
    void drawSmallimg();
    void drawpos(int x, int y);
    void addlast();
    void Addone();

    void chooseAndOpen();            // "打开文件"
    void entryNumberChanged();       // SpinEdit1
    void stripStep(int by);          // "<<" ">>"
    void stripMove(int x);           // hover over the strip
    void stripLeave();
    void stripClick(int x);          // a click selects the entry
    void setAnchorsOfRange();        // "批量设置偏移"
    void selectAll();                // "选择全部"
    void anchorChanged();            // SpinEdit2, SpinEdit3
    void blackGroundChanged();       // CheckBox1
    void copyToClipboard();          // "复制到剪切板"
    void pasteFromClipboard();       // "从剪切板复制"
    void deleteCurrent();            // "删除当前"
    void saveCurrentAs();            // "当前图另存为"
    void exportAll();                // "全部导出"
    void saveFile();                 // "保存文件"
    void pictureClick(int x, int y); // Image2
    void pictureMove(int x, int y);

    const std::vector<TPicdata> &entries() const { return picdatas_; }
    int current() const { return current_; }
    int stripStart() const { return stripStart_; }
    const QImage &workBitmap() const { return work_; }
    const QImage &shownPicture() const;
    const QImage &stripPicture() const;

    bool HasUnsavedEdits() const override { return modified_; }
    void ReloadFiles() override;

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
    QPushButton *Button11 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QSpinBox *SpinEdit1 = nullptr;
    QSpinBox *SpinEdit2 = nullptr;
    QSpinBox *SpinEdit3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    PicEditorView *Image1 = nullptr;
    PicEditorView *Image2 = nullptr;
    QLabel *Image4 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    bool haveEntries() const { return !picdatas_.empty() && current_ >= 0; }
    TPicdata &entry() { return picdatas_[size_t(current_)]; }
    void showEntryControls(); // SpinEdit1..3 and CheckBox1 from the entry, nothing written back
    void showCurrentWhole();  // Image2 cleared, Readnowpictobmp, controls, drawpos
    void insertPictures(bool last);
    void markModified();
    void drawStripFrame();

    std::vector<TPicdata> picdatas_;
    int current_ = -1;
    int stripStart_ = 0;
    int stripSlot_ = -1;
    QImage work_;
    QImage strip_;
    QString path_;
    bool modified_ = false;
};

// Registers the .pic editor (with its file hand-over), the head-portrait editor
// and the PNG batch import.
void RegisterPictureTools(TEditorEntryPoints &entryPoints);
