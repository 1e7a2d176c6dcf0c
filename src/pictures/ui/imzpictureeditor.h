// ImzPictureEditor, the dialog "图片编辑" of the IMZ editor: one picture's anchor
// offset and animation frames edited on a working copy (TImzPictureEdit) and
// written back by "保存". The anchor is set by a click in the frame view or by
// the two boxes; a strip of five cells shows the frames around the current one.
// The editor makes the dialog for one edit, shows it modally and frees it.
#pragma once

#include "pictures/imzcommands.h"
#include "pictures/imzgrid.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class ImzPictureEditor;

// The file dialogs of the IMZ editor and its picture editor. Tests set the hook:
// it gets the title and the filter and returns the chosen name (empty: cancelled).
using TImzFileHook = std::function<QString(const QString &title, const QString &filter, bool save)>;
extern TImzFileHook ImzFileHook;
QString ChooseImzFile(QWidget *owner, const QString &title, const QString &filter, bool save);
// A PNG file for a new picture or frame ("*.png|*.png|All files (*.*)|*.*"): false
// when the dialog was cancelled or the name does not exist (silently), or when the
// file cannot be read, is no PNG or does not decode as the picture import decodes
// (reported to the user; bytes untouched).
bool ChooseImzPng(QWidget *owner, QByteArray &bytes);

// Image1 (the strip) and Image2 (the frame view): a fixed-size picture whose
// clicks go to the dialog.
class ImzPictureCanvas : public QWidget {
  public:
    using Click = std::function<void(Qt::MouseButton button, QPoint at)>;
    ImzPictureCanvas(QWidget *parent, Click onRelease, Click onPress);
    void SetPicture(const QImage &picture);
    const QImage &picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    QImage picture_;
    Click onRelease_, onPress_;
};

class ImzPictureEditor : public QDialog {
    Q_OBJECT
  public:
    static constexpr int StripWidth = 419;
    static constexpr int StripHeight = 72;

    explicit ImzPictureEditor(QWidget *parent = nullptr);

    // The picture being edited, inside the IMZ editor's container; set before Initial.
    PimzPNG imzPNG = nullptr;
    // Copies the picture into the working copy and shows its first frame. The
    // frame commands are off in the folder and zip modes, whose frames the next
    // redraw reads from storage again.
    void Initial(TIMZEditMode EMode);
    const TImzPictureEdit &working() const { return edit_; }

    // The views: frame count (from 0) with the anchor lines, a frame that cannot
    // be decoded said in a message; the anchor lines moved over the current
    // frame (no message again); the strip.
    void DrawPNG(int count);
    void DrawMove();
    void DrawprePNG();
    // The last frame view could not be decoded (it shows white with the lines).
    bool frameUndecodable() const { return !decoded_; }

    // Handlers.
    void confirmAnchor();                      // "确认偏移", Enter in Edit1 or Edit2
    void anchorClicked(QPoint at);             // a click in Image2
    void stripReleased(Qt::MouseButton button, QPoint at); // a click in Image1
    void stripBack();                          // "<<"
    void stripForward();                       // ">>"
    void frameChosen(int value);               // SpinEdit1
    void replaceFrame();                       // "替换当前帧"
    void insertFrame();                        // "插入帧"
    void appendFrame();                        // "添加帧到最后"
    void deleteFrame();                        // "删除当前帧"
    void savePicture();                        // "保存"

    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button2 = nullptr;
    ImzPictureCanvas *Image1 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QSpinBox *SpinEdit1 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    ImzPictureCanvas *Image2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showFrame(int count);
    void showAnchor();
    void afterFrameChange();
    void setFrameRange();

    TImzPictureEdit edit_;
    bool decoded_ = true;
};
