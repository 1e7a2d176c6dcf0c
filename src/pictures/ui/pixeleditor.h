// PixelEditor, the pixel editor "贴图编辑": one picture edited pixel by pixel at
// a zoom of 1 to 16 with the palette grid of the import palette, picking and
// drawing colours, a custom colour, turning one colour transparent, resizing,
// mirrors, quarter turns, the clipboard, and the x and y offsets of archive
// pictures with their red cross. It serves two callers: the picture import
// (its selection, put back over ImportBitmap on save) and the archive viewer
// (one item of the open list, coded as RLE8 on save). Made once, shown
// modally for each edit; every close frees the picture and, as the caller
// lent the viewer's palette to the import planes for the edit's length, gives
// the import palette back. Picture work is in pictures/pixeledit.h.
#pragma once

#include "pictures/picimport.h"
#include "pictures/pixeledit.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class PixelEditor;

// Image1: the visible part of the zoomed picture; its clicks go to the editor.
class PixelEditView : public QWidget {
  public:
    PixelEditView(PixelEditor *editor, QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    PixelEditor *editor_;
};

// Image2: the 16 x 16 palette grid.
class PaletteGridView : public QWidget {
  public:
    PaletteGridView(PixelEditor *editor, QWidget *parent);
    QImage grid;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    PixelEditor *editor_;
};

class PixelEditor : public QDialog {
    Q_OBJECT
  public:
    explicit PixelEditor(QWidget *parent = nullptr);
    ~PixelEditor() override;

    // The two callers' hand-overs; each prepares the edit (Initial, Drawpallet).
    // The import window: its selection of importBitmap, written back there on save.
    void BeginSelectionEdit(QImage *importBitmap, const TImportSelection &selection);
    // The archive viewer: item `number` of grppics as `picture` with its offsets;
    // the caption gets " - " and the number, Panel2 shows the size and offsets.
    void BeginArchiveEdit(int number, const QImage &picture, int xoffset, int yoffset);
    // Shows the editor modally (through PixelEditorShowHook when set); the result
    // is 1 when "保存当前贴图" saved, 2 otherwise. EditBitmap is freed afterwards.
    int ShowModal();

    // Prepares an edit from EditBitmap and EditSource.
    void Initial();
    // The palette grid from the import palette.
    void Drawpallet();
    // The zoomed picture and, for archive items with "显示偏移", the offset cross.
    void display();
    void Drawmove();

    // Handlers (named for what they do; the controls keep their names).
    void copyToClipboard();     // Button1
    void pasteFromClipboard();  // Button2
    void saveAndClose();        // Button3
    void chooseCustomColour();  // Button4
    void confirmSize();         // Button5
    void mirrorLeftRight();     // Button6
    void mirrorTopBottom();     // Button7
    void turnAnticlockwise();   // Button8
    void turnClockwise();       // Button9
    void chooseZoom(int index); // ComboBox1
    void toggleOffsetCross();   // CheckBox1
    void toolClicked(QToolButton *button);
    void wheelZoom(bool up);
    void pictureMouseDown(Qt::MouseButton button, int x, int y); // Image1
    void paletteMouseDown(int x, int y);                         // Image2
    void setEditColor(uint32_t colour);

    // The edit's state.
    QImage EditBitmap;      // Format_RGB32
    uint8_t EditSource = 0; // 0 import selection, 1 archive item
    int32_t EditZoom = 1;
    uint32_t EditColor = 0xFFFFFF;
    static QString EditCaption() { return QStringLiteral("贴图编辑"); }
    int32_t tempindex = 0;
    int32_t editNumber() const { return editNumber_; }
    bool saved() const { return saved_; }

    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
    QPushButton *Button5 = nullptr, *Button6 = nullptr, *Button7 = nullptr, *Button8 = nullptr;
    QPushButton *Button9 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QWidget *Panel2 = nullptr;
    QWidget *Panel5 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QLabel *Label7 = nullptr, *Label8 = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton2 = nullptr, *SpeedButton3 = nullptr;
    QToolButton *SpeedButton4 = nullptr;
    QLabel *Image3 = nullptr;
    PaletteGridView *Image2 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    PixelEditView *Image1 = nullptr;

  protected:
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    friend class PixelEditView;
    void paintView(QPainter &painter, const QRect &area);
    void showNewBitmap(QImage bitmap);
    void showSizeEdits();
    TOffsetCross cross() const;

    QImage *importTarget_ = nullptr;
    TImportSelection selection_;
    int32_t editNumber_ = -1;
    bool saved_ = false;
};

// Tests only: runs in place of the modal loop with the prepared editor; it acts
// on the editor and closes it (saveAndClose or reject).
using TPixelEditorShowHook = std::function<void(PixelEditor &editor)>;
extern TPixelEditorShowHook PixelEditorShowHook;

// The editor made once (at start-up, or on first use).
PixelEditor *GetPixelEditor();
