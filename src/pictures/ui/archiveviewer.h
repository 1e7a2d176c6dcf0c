// ArchiveViewer, the window "grp查看": one picture archive shown as a numbered grid
// of thumbnails, ten to a row, with the hover frame, row scrolling, the common
// archives and their parts from the configuration, the grid colours and PNG edit
// mode kept in the configuration file, the palette loader, and the drag of a
// picture number to the map editors (format in pictures/grpgrid.h). The grid
// logic and the thumbnail cache live in pictures/grpgrid.h, the picture commands
// of the popup and the batch offsets in pictures/archiveedit.h; this window holds
// the controls and turns the engines' state into pixels and messages.
//
// Saving writes the list to the pair it was read from: when Edit1/Edit2 were
// pointed at other files since, the save asks which pair is meant. The viewer
// holds the pair it read with its stamps (platform/ui/editordocument.h): when
// another window (the picture import) or another program rewrites it, the
// viewer reads it again, asking first when it has edits of its own; a save that
// finds the pair changed since it was read reads it again when there are no
// edits, and otherwise asks before it overwrites. Re-opening, closing, ending
// the program and changing the game folder ask before unsaved edits go; when
// the user saves first, the pair asked for opens after the save.
#pragma once

#include "pictures/archiveedit.h"
#include "pictures/grpgrid.h"
#include "pictures/ui/picturegridview.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QAction;
class QButtonGroup;
class QColorDialog;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;
class QScrollBar;
struct TEditorEntryPoints;

class ArchiveViewer : public PictureGridWindow {
    Q_OBJECT
  public:
    explicit ArchiveViewer(QWidget *parent = nullptr);
    ~ArchiveViewer() override;

    // Opens the archive named in Edit1 (index) and Edit2 (data) and shows it.
    void displaygrplist();
    // Draws the grid again from the top-left picture to the part's last.
    void display();

    // The file hand-over of the main window and the tile pickers.
    void SetArchiveFiles(const QString &idxFile, const QString &grpFile);
    // Clears ComboBox1's choice without running its handler.
    void ClearArchiveChoice();

    // What the dialogs of the window do once the user confirmed them.
    void LoadPaletteFile(const QString &path);
    void SetBackColor(uint32_t color); // writes [file] GRPListBackGround
    void SetTextColor(uint32_t color); // writes [file] GRPlistTextCol
    void SetPngEditMode(int mode);     // writes [file] GRPselect

    // For the picture commands: after an insert, delete or append the part is
    // chosen again by the part list's own rule and the grid drawn again; after an
    // item's bytes changed in place its thumbnail is decoded again.
    void ReselectPart();
    void InvalidateThumbnail(int number);
    void InvalidateThumbnails();
    // Writes the open list to the pair it was read from (Button5, N5); see the
    // header comment for names changed since and files changed since. False when
    // nothing was written.
    bool saveArchive();
    // The list differs from the files it was read from.
    bool modified() const { return modified_; }
    // Reads the pair read last again (a common archive from the game folder as
    // it is now); the list's edits are gone.
    void ReloadFiles() override;

    // The popup's picture commands on picture grpselected (see PopupMenu1's items).
    void editPicture();       // N1
    void replaceKeepingPng(); // PNG2
    void replaceAndConvert(); // PNGRLE81
    void copyPicture();       // N3
    void pastePicture();      // N4
    void insertPicture();     // N7
    void deletePicture();     // N2
    void appendPicture();     // N6
    // The two replacements once the file is chosen; false when the item stays.
    bool ReplacePictureByPngFile(const QString &path);
    bool ConvertPictureFromPngFile(const QString &path);
    // The batch offsets: Button8 x, Button10 y, Button9 both (x first).
    void setXOffsets();
    void setYOffsets();
    void setOffsets();

    // The drag data of a picture (see PictureDragMimeType).
    static QMimeData *PictureDragData(int number);

    const TGrpGridState &gridState() const { return state_; }
    TGrpThumbnails &thumbnails() { return thumbs_; }
    QMenu *popupMenu() const { return PopupMenu1; }

    // Handlers of the controls (Button4 runs displaygrplist, Button5 and N5 saveArchive).
    void chooseIndexFile();
    void chooseDataFile();
    void choosePaletteFile();
    void chooseBackColor();
    void chooseTextColor();
    void chooseCommonArchive(int index);
    void choosePart(int index);
    void pngEditModeClicked(int index);
    void scrollTo(int position);
    void preparePopup();

    // Image1's events and what it shows.
    void gridMouseMove(int x, int y) override;
    void gridMouseDown(Qt::MouseButton button, int x, int y) override;
    void gridMouseUp(Qt::MouseButton button, const QPoint &globalPos) override;
    void gridMouseLeave() override;
    void gridResized(int width, int height) override;
    void gridWheelEvent(QWheelEvent *event) override;
    const QImage &gridPicture() const override;
    QSize gridFrameSize() const override;
    QColor gridFrameColour() const override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void buildControls();
    void openArchive();
    bool confirmDiscardEdits();
    bool writeList(const QString &idx, const QString &grp);
    void reloadReadPair();
    int commandNumber() const;
    void pictureChanged(int number);
    void listChanged();
    QString choosePngFile();
    bool takePngFile(const QString &path, bool convert);
    void batchOffsets(bool x, bool y);
    void clearList(const QString &message);
    void updateScrollBar();
    void fillSwatch(QLabel *swatch, uint32_t color);
    bool chooseColor(uint32_t &color);
    QString chooseFile(const QString &filter);

    TGrpGridState state_;
    TGrpThumbnails thumbs_;
    // The pair the open list was read from (or last saved to), and the common
    // archive it is (-1: named by hand).
    QString readIdx_, readGrp_;
    int readCommon_ = -1;
    QFont numberFont_;

  public:
    // Controls, named as the window's handlers know them (the shared ones are
    // PictureGridWindow's).
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QButtonGroup *RadioGroup1Buttons = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QLabel *Image2 = nullptr;
    QLabel *Image3 = nullptr;
    QScrollBar *ScrollBar2 = nullptr;
    QAction *N1 = nullptr;       // "编辑贴图"
    QAction *PNG2 = nullptr;     // "用PNG图片替换当前(保持PNG格式)"
    QAction *PNGRLE81 = nullptr; // "用PNG替换,并且直接存为RLE8格式"
    QAction *N3 = nullptr;       // "复制当前贴图"
    QAction *N4 = nullptr;       // "粘贴贴图"
    QAction *N5 = nullptr;       // "保存文件"
    QAction *N7 = nullptr;       // "插入贴图"
    QAction *N2 = nullptr;       // "删除贴图"
    QAction *N6 = nullptr;       // "添加贴图到最后"
    QAction *PNG1 = nullptr;     // "全部导出到PNG"
    QColorDialog *ColorDialog1 = nullptr;
};

// Tests only: called with the picture number in place of running the drag.
using TGrpDragHook = std::function<void(int number)>;
extern TGrpDragHook GrpDragHook;
// Tests only: answers the viewer's open dialogs with a path (empty: cancelled).
using TGrpOpenFileHook = std::function<QString(const QString &filter)>;
extern TGrpOpenFileHook GrpOpenFileHook;

// How "复制当前贴图" reaches the other running instances: the instance messages
// install SendArchivePictureToOthers here at start-up (this window needs
// nothing of their sockets). Without one, the copy stays in this instance.
using TArchivePictureSender = std::function<int(QByteArrayView picture)>;
void SetArchivePictureSender(TArchivePictureSender sender);

// Registers the viewer in the editor registry (slot 3, "grp查看") and sets the
// file hand-over's entry points for it. Start-up calls it once with
// EditorEntryPoints(); calling it again does no harm.
void RegisterArchiveViewer(TEditorEntryPoints &entryPoints);
