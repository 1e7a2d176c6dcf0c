// PictureImportWindow, the picture import window "图片导入": shows a JPEG, PNG, BMP or GIF at its own
// size with a selection frame, lets the user move and size the selection, set
// the offsets and the transparent colour, and appends the selection (every frame
// of a GIF) as RLE8 pictures to a chosen archive. It owns the import palette that
// the RLE8 encoder maps colours to. Loading, selection rules, coding and the
// append are in pictures/picimport.h.
#pragma once

#include "pictures/picimport.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QToolButton;
struct TEditorEntryPoints;
class PictureImportWindow;

// Image1: the work picture with the frame; its mouse events go to the form.
class PictureImportView : public QWidget {
  public:
    PictureImportView(PictureImportWindow *form, QWidget *parent);
    QImage picture;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    PictureImportWindow *form_;
};

class PictureImportWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PictureImportWindow(QWidget *parent = nullptr);
    ~PictureImportWindow() override;

    // Loads and shows ImportFileName; the selection becomes the whole picture.
    void picdisplay();
    // ImportBitmap onto Image1 with the selection frame.
    void Drawsquare();

    void choosePaletteFile();
    void chooseIndexFile();
    void chooseDataFile();
    void openPicture();
    void confirmSelection();
    void editSelection();
    void chooseCommonArchive(int index);
    void toggleTransparency();
    void stepSelectionLeft(bool next);
    void stepSelectionTop(bool next);
    void dragTick();
    void pictureMouseDown(int x, int y);
    void pictureMouseMove(int x, int y);
    void pictureMouseUp();

    // Reads a palette file into the import planes (all 256 entries).
    void LoadPaletteFile(const QString &path);
    // Appends the selection (every frame of a GIF) to the archive in Edit2/Edit3.
    // True when written; the window's messages report the outcome.
    bool importToArchive();

    const QImage &importBitmap() const { return ImportBitmap; }
    const TImportSelection &selection() const { return sel_; }
    uint32_t importTransColor() const { return ImportTransColor; }
    bool importIsGif() const { return ImportIsGif; }

    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
    QLineEdit *Edit5 = nullptr, *Edit6 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr;
    QLineEdit *Edit9 = nullptr, *Edit10 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
    QPushButton *Button5 = nullptr, *Button6 = nullptr, *Button7 = nullptr;
    QToolButton *UpDown1Up = nullptr, *UpDown1Down = nullptr, *UpDown2Up = nullptr, *UpDown2Down = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    PictureImportView *Image1 = nullptr;
    QTimer *Timer1 = nullptr;
    QFileDialog *OpenDialog1 = nullptr;

  private:
    QString chooseFile(const QString &filter);
    void showSelectionEdits();
    void pickColour(int x, int y);

    QImage ImportBitmap;
    uint32_t ImportTransColor = 0;
    bool ImportIsGif = false;
    std::vector<QImage> gifFrames_;
    std::vector<uint32_t> FrameTransColors;
    TImportSelection sel_;
    int upDown1Max_ = 0, upDown2Max_ = 0;
    bool SelDragging = false;
    QPoint dragAnchor_;
};

// Registers the window in the editor registry (slot 2, "图片导入") and sets the
// file hand-over's entry points (ImportFileName, picdisplay). Calling it again does no harm.
void RegisterPictureImport(TEditorEntryPoints &entryPoints);
