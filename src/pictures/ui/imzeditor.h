// ImzEditor, the IMZ editor "PNG文件夹/压缩包编辑": one IMZ container (a single ".imz"
// file, a PNG folder or a PNG zip archive) shown as a grid of numbered,
// animated thumbnails, the hover frame, row scrolling, the drag of a picture
// number to the map editors, and the copied picture that other instances hand
// over. The popup's picture commands and the picture editor edit the container
// in memory; the file commands save it by mode, pack a folder into a single
// file, unpack the container into a folder, set offsets in batches and edit the
// fight-frame counts. The grid logic, the readers and the thumbnails are in
// pictures/imzgrid.h, what the commands do in pictures/imzcommands.h; this
// window holds the controls and the timer.
#pragma once

#include "pictures/imzcommands.h"
#include "pictures/imzgrid.h"
#include "pictures/ui/picturegridview.h"

#include <QImage>
#include <QSet>
#include <QWidget>

#include <functional>

class QAction;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QScrollBar;
class QTimer;
struct TEditorEntryPoints;

class ImzEditor : public PictureGridWindow {
    Q_OBJECT
  public:
    explicit ImzEditor(QWidget *parent = nullptr);
    ~ImzEditor() override;

    Timz imz;
    QString indexfile = QStringLiteral("index.ka");
    TIMZEditMode IMZeditMode = zIMZmode;
    bool IMZcanCopyPNG = false;
    TimzPng IMZCopyPNG;

    TIMZEditMode GetEditMode();
    void SetEditMode(TIMZEditMode EMode);
    // Shows what Edit2 names in the current mode.
    void showContainer();
    // The same for a container named from outside (a file handed over, a map
    // editor's "选择贴图"): unsaved edits go only when the user agrees, as with
    // "显示"; when he keeps them, Edit2 and the mode name the container shown
    // again. False when the edits were kept.
    bool showNamedContainer();
    // A received picture from another instance becomes the copied picture.
    void StoreReceivedPicture(int32_t len, int16_t x, int16_t y, const std::vector<int32_t> &framelen,
                              const std::vector<QByteArray> &framedata);

    // Routines for the picture and file commands.
    static void CalImzLen(Timz &tempimz) { ::CalImzLen(tempimz); }
    bool SaveImzToFile(Timz &tempimz, const QString &Fname);
    bool ReadImzFromFile(Timz &tempimz, const QString &Fname);
    bool ReadImzFromZIPFile(Timz &tempimz, const QString &Fname);
    bool InitialImzFromPath(Timz &tempimz, const QString &Path);
    static void CopyImzPNG(TimzPng &dest, const TimzPng &ori) { ::CopyImzPNG(dest, ori); }
    // Redraws the grid into the buffer (the visible pictures of a zip or folder are read anew).
    void DrawImz();
    // DrawImz and the buffer to Image1.
    void Redraw();
    // The scroll bar's range after the picture count changed.
    void UpdateScrollRange();

    // The picture and file commands connect here: a command's control is enabled
    // (by the popup's table, or by the "fight" rule for Button11) only once it has a handler.
    void ConnectCommand(QObject *control, std::function<void()> handler);
    bool CommandConnected(QObject *control) const { return connected_.contains(control); }

    // What the choosers do once the user picked a file or a folder.
    void FileChosen(const QString &fileName);
    void FolderChosen(const QString &folder);

    // Reads the container shown last again, in the mode it was shown in; the
    // edits are gone.
    void ReloadFiles() override;
    // Before the edits go (showing another container): true when there are none
    // or the user agreed to drop them.
    bool MayDropEdits();

    // The popup's picture commands, on picture popupPicture().
    void editPicture();       // N1 "编辑贴图"
    void insertPicture();     // N2 "插入贴图"
    void deletePicture();     // N3 "删除贴图"
    void appendPicture();     // N4 "添加贴图到最后"
    void deleteLastPicture(); // N5 "删除最后贴图"
    void copyPicture();       // N6 "复制贴图"
    void pastePicture();      // N7 "粘贴贴图"
    void setPictureCount();   // N8 "设置总贴图数"

    // The file commands.
    bool saveContainer();      // Button4 "保存"; false when nothing was written
    void choosePackFolder();   // Button1 "选择文件夹"
    void packFolder();         // Button2 "打包"
    void unpackContainer();    // Button7 "解包"
    void editFightFrames();    // Button11 "战斗帧数"

    // Handlers.
    void chooseContainerFile();
    void chooseFolder();
    void toggleAnimation();
    void modeClicked();
    void scrollTo(int position);
    void animationTick();
    void preparePopup();

    // Image1's events and what it shows.
    void gridMouseMove(int x, int y) override;
    void gridMouseDown(Qt::MouseButton button, int x, int y) override;
    void gridMouseUp(Qt::MouseButton button, const QPoint &globalPos) override;
    void gridMouseLeave() override;
    void gridResized(int width, int height) override;
    void gridWheelEvent(QWheelEvent *event) override;
    void gridWheel(int steps);
    const QImage &gridPicture() const override { return buf_; }
    QSize gridFrameSize() const override;
    QColor gridFrameColour() const override;

    const TImzGridState &gridState() const { return state_; }
    TImzThumbnails &thumbnails() { return thumbs_; }
    const QImage &imzBufbmp() const { return buf_; }
    uint32_t timerCount() const { return Timercount; }
    int popupPicture() const { return popmenupic; }
    const QString &pngEditPath() const { return PNGEditPath; }
    // The popup's enabling table of the last opening (N1 to N8).
    const std::array<bool, 8> &popupAllowed() const { return popupAllowed_; }
    bool fightFramesAllowed() const { return fightAllowed_; }
    QAction *popupAction(int i) const; // 0 for N1

  protected:
    void closeEvent(QCloseEvent *event) override;
    int applyOffsetBatch(const TOffsetBatch &batch, TOffsetAxis axis) override;

  private:
    void buildControls();
    // The files of the container shown, with their stamps as their reading saw
    // them (asRead), else as they are now (after a save).
    void holdShownFiles(const TFileStamps &asRead = {});
    void connectCommands();
    void applyCommandEnabling();
    // After a command changed the picture count: the scroll range, the first row
    // shown when the rows shrank, and the grid.
    void afterCountChange();
    // After a command changed the pictures: redraw, no cell under the mouse.
    void afterPictureChange();
    // Writes a PNG chosen for a new last picture into the folder or zip under its
    // number, so that the grid, which reads pictures from there, shows it. A
    // picture already stored under that number is replaced only when the user
    // agrees; false when nothing was written.
    bool storeAppendedPicture(int32_t number, const QByteArray &png);
    // Runs work on a worker thread while a progress window follows progress.
    SaveResult runWithProgress(const QString &label, TImzProgress &progress,
                               const std::function<SaveResult()> &work);

    TImzGridState state_;
    TImzThumbnails thumbs_;
    QFont numberFont_;
    QImage buf_;
    uint32_t backcol = 0xFFFFFF;
    uint32_t squarecol = 255;
    uint32_t Timercount = 0;
    bool timerdraw = false;
    int popmenupic = -1;
    QString PNGEditPath;
    QString shownName_;
    TIMZEditMode shownMode_ = zIMZmode;
    bool shownUnreadable_ = false; // shownName_ is there but could not be read
    bool fightAllowed_ = false;
    std::array<bool, 8> popupAllowed_{};
    QSet<QObject *> connected_;

  public:
    // Controls, named as the window's handlers know them (the shared ones are
    // PictureGridWindow's).
    QLineEdit *Edit2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button4 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QButtonGroup *RadioGroup1Buttons = nullptr;
    QPushButton *Button11 = nullptr;
    QGroupBox *GroupBox1 = nullptr; // "打包与解包"
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button7 = nullptr;
    QScrollBar *ScrollBar1 = nullptr;
    QTimer *Timer1 = nullptr;
    QAction *N1 = nullptr; // "编辑贴图"
    QAction *N2 = nullptr; // "插入贴图"
    QAction *N3 = nullptr; // "删除贴图"
    QAction *N4 = nullptr; // "添加贴图到最后"
    QAction *N5 = nullptr; // "删除最后贴图"
    QAction *N6 = nullptr; // "复制贴图"
    QAction *N7 = nullptr; // "粘贴贴图"
    QAction *N8 = nullptr; // "设置总贴图数"
};

// Tests only: called in place of running the drag, while dragfromimz is true,
// with the drag's mime data.
using TImzDragHook = std::function<void(const QMimeData *mime)>;
extern TImzDragHook ImzDragHook;
// Tests only: the popup menu is not shown when set (its table is still computed).
extern bool ImzPopupSuppressed;

// How "复制贴图" reaches the other running instances: the start-up sets the
// instance messages' sender (it returns how many were reached). Without one the
// copy stays in this instance.
using TImzPictureSender = std::function<int(const TimzPng &picture)>;
void SetImzPictureSender(TImzPictureSender sender);

// The received-picture store of the instance messages (SetImzPictureStore with
// TImzPictureMessage of platform/instancemessages.h): the open editor's
// IMZCopyPNG. A template, so that any message of those fields will do.
template <class TMessage> void StoreImzPicture(QWidget *editor, const TMessage &picture)
{
    if (auto *form = qobject_cast<ImzEditor *>(editor))
        form->StoreReceivedPicture(picture.len, picture.x, picture.y, picture.framelen, picture.framedata);
}

// Registers the editor (slot 13, "PNG文件夹/压缩包编辑") and sets the file
// hand-over's entry points for it. Start-up calls it once with EditorEntryPoints().
void RegisterImzEditor(TEditorEntryPoints &entryPoints);
