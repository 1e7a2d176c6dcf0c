// The frame the map editor windows stand on (scene, battle and main map): the
// tile source with its radio group "贴图模式选择" and its [File] mode key, the
// base and overlay view bitmaps in 8 or 32 bits, the 25 ms live view that
// repaints on a redraw request and follows the cell under the mouse with the
// status text "X=…,Y=…", the tile picker "选择贴图" that points the archive
// viewer or the IMZ editor at the window's tiles, the drops of a picture
// number dragged from either, the file dialogs, the block files' import and
// export, the picture export, the message after a save, the tile previews,
// the undo stack's depth and steps, and the question before unsaved edits go
// when the window closes. An editor derives from it, lays out its own
// controls beside the frame's, and fills in the hooks: which files its tiles
// and blocks are, how its map is drawn, what follows the cursor, what a drop
// does, where its selection is kept, what its picture export holds.
#pragma once

#include "maps/mapexport.h"
#include "maps/mapundo.h"
#include "maps/mapview.h"
#include "maps/tilesource.h"
#include "pictures/grpgrid.h"
#include "platform/ui/editordocument.h"

#include <QWidget>

#include <initializer_list>
#include <utility>

class QButtonGroup;
class QFileDialog;
class QGridLayout;
class QGroupBox;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStatusBar;
class QTimer;
class MapEditorFrame;

// Image1: paints the frame's view and hands the mouse and the drops to it.
class MapCanvas : public QWidget {
    Q_OBJECT
  public:
    MapCanvas(MapEditorFrame *frame, QWidget *parent);
    // The frame is going: no more events are passed on.
    void Detach() { frame_ = nullptr; }
    // Where the shown part begins in the view bitmaps ((0, 0) unless a view
    // draws margins it never shows).
    QPoint shownOffset;

  Q_SIGNALS:
    // A mouse button went down or up at a point of the view (view coordinates).
    void pressed(Qt::MouseButton button, QPoint position);
    void released(Qt::MouseButton button, QPoint position);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    MapEditorFrame *frame_;
};

// A preview image of the map editors: a fixed-size white picture.
QLabel *MakeMapPreview(QWidget *parent, const char *name, QSize size);
// A preview in a grid from (row, column): its caption and picture number side
// by side, the image below them across both columns, at the top left.
void PlaceMapPreview(QGridLayout *grid, int row, int column, QLabel *caption, QLabel *number, QLabel *image);

// Name filters of the file dialogs from the system's "text|pattern|..." form.
QStringList DialogNameFilters(const QString &filter);

// The captions of the tile sources in the radio group, by TMapEditMode.
QString TileSourceCaption(TMapEditMode mode);

class MapEditorFrame : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    ~MapEditorFrame() override;

    // The opening: the window's files, a tile source, its map drawn. False,
    // after the message that says why, when the editor cannot open.
    virtual bool Open() = 0;

    // ---- Tile source ----
    // The tile source shown in the radio group: the loaded one, or the stored
    // one while none loaded.
    TMapEditMode EditMode() const { return mode_; }
    // Loads a tile source (the radio group's click). When it cannot be read:
    // its message, the radio group back on the previous source, the old tiles
    // and input kept, the mode key unchanged; the result is false. On success
    // the view is made for the mode, the mode key written and a redraw asked.
    bool SetEditMode(TMapEditMode mode);
    const TMapTileSource &tileSource() const { return source_; }
    const TMapTiles &tiles() const { return source_.tiles(); }
    // The container of the IMZ and PNG sources (empty in RLEMode).
    const TImzFile &ImzFile() const { return source_.container(); }
    // The window has opened and a tile source is loaded: the view takes input.
    bool MapInitial() const { return opened_ && source_.loaded(); }
    bool opened() const { return opened_; }

    // ---- View ----
    TMapViewBuffers &view() { return view_; }
    const TMapViewBuffers &view() const { return view_; }
    const TTileMetrics &metrics() const { return metrics_; }
    // The last mouse position over the view and the cell the live view saw there last.
    QPoint mousePosition() const { return mouse_; }
    QPoint cursorCell() const { return cell_; }
    // Asks the live view to draw the map again at its next tick.
    void RequestRedraw() { redraw_ = true; }
    bool redrawRequested() const { return redraw_; }
    // Asks the live view to take the overlays away at its next tick, as a
    // redraw does, where nothing of the map changed: the map stays as drawn.
    void RequestRefresh() { refresh_ = true; }
    // The input lock: the live view and the view's mouse do nothing while it is set.
    void SetBusy(bool on) { busy_ = on; }
    bool busy() const { return busy_; }
    // Draws the map at once (the request cleared first), refreshes the overlay and shows it.
    void RedrawNow();
    // Show: the canvas repaints what changed on the overlay.
    void ShowView();
    // The live view (Timer1, every 25 ms): on a redraw request the map is drawn
    // and the overlay refreshed; when the cell under the mouse changed, the
    // status text, a fresh overlay, the editor's previews and cursor overlays.
    void liveViewTick();
    // The mouse moved over the view.
    void SetMousePosition(QPoint viewPoint) { mouse_ = viewPoint; }
    // The origin of the view and the cell under a view point (the battle and
    // scene views: the editors' origin and the hit test).
    virtual QPoint ViewOrigin() const;
    virtual QPoint CellAt(QPoint viewPoint) const;

    // ---- Tile picker and drops ----
    // "选择贴图": the archive viewer (RLEMode) or the IMZ editor shows the
    // window's tiles; the user drags a picture from it onto the view.
    void chooseTiles();
    // A drop on the view. The picture is taken only when it comes from the
    // viewer in RLEMode or from the IMZ editor in the other modes, and only
    // when a cell can hold its number (else the message says so); either way
    // the editor is told (AfterDrop) and comes to the front. Nothing before the
    // view takes input or while the editor refuses drops.
    void DropPicture(TPictureDragSource source, int number);
    void DropPicture(const QMimeData *mime);
    // Brings this editor to the front of the main window's area.
    void BringToFront();

    // ---- Blocks ----
    // "导入图块": the open dialog with the window's block filter; a chosen file
    // that exists is read (ImportModuleFrom). The selection ends either way.
    void importModule();
    // The block of a file becomes the held block (ReadModule). The selection ends.
    bool ImportModuleFrom(const QString &fileName);
    // "导出图块": on the operation layer "全部" the save dialog with the
    // window's block filter, the block's extension added when the name lacks
    // it; on any other layer the message MapModuleLayerText. The selection
    // ends either way.
    void exportModule();
    // The held block into a file (WriteModule). The selection ends.
    bool ExportModuleTo(const QString &fileName);
    // The selection being dragged ends: no drag, its start forgotten.
    void endSelection();

    // ---- Picture export (the scene and battle editors) ----
    // "导出图片": once a map is shown, with no layer ticked the message
    // MapExportNoLayerText, else the save dialog with the picture filters and
    // the chosen file written (ExportPictureTo).
    void exportPicture();
    // The shown map with its ticked layers into a picture; `filterIndex` 2 is
    // the PNG filter. The message tells it is done, or why it failed.
    bool ExportPictureTo(const QString &fileName, int filterIndex);

    // The previews of a cell (the cell under the mouse, after an edit or a step of undo).
    virtual void updatePreviews(QPoint cell) { Q_UNUSED(cell); }

    // Controls of the frame; the editor places them in its layout.
    MapCanvas *Image1 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusText = nullptr; // "X=…,Y=…" in StatusBar1
    QGroupBox *RadioGroup1 = nullptr;
    QButtonGroup *RadioGroup1Buttons = nullptr;
    QPushButton *Button1 = nullptr; // "选择贴图"
    QTimer *Timer1 = nullptr;
    QFileDialog *OpenDialog1 = nullptr; // made when first needed
    QFileDialog *SaveDialog1 = nullptr;

  protected:
    // `modeKey` is the [File] key of the tile source; `viewSize` the fixed size
    // of the view (shown in ScrollBox1), or empty for a view that follows the
    // window (ViewResized tells its size).
    MapEditorFrame(const QString &modeKey, QSize viewSize, QWidget *parent);

    // The editor's controls on the left (scrolling when taller than the
    // window), `mapArea` (ScrollBox1 when none is given) filling the rest, the
    // status bar below.
    void LayOutFrame(QWidget *controls, QWidget *mapArea = nullptr);
    // The opening: the tile scale and the stored mode are read, and the stored
    // source is loaded, else the first other one that loads (the key stays as
    // stored); the view is made. One message tells what failed. False when no
    // source loaded: the window shows its map without tiles and takes no input.
    // A game-folder change runs it again on an opened window.
    bool OpenTileSource();
    // The window has opened: the live view starts.
    void FinishOpening();
    // The view's size changed (views without a fixed size); the view is made
    // anew and a redraw asked.
    virtual void ViewResized(QSize size);
    // The size the view bitmaps are made in: the fixed view size, or Image1's
    // (a view that draws margins it never shows makes them bigger).
    virtual QSize ViewBitmapSize() const;

    // Ctrl+Z and Ctrl+Shift+Z for the whole window, also while one of its edits
    // has the focus (call once its controls are made): UndoStep(false) and
    // UndoStep(true) once the view takes input.
    void InstallUndoKeys();
    virtual void UndoStep(bool redo) { Q_UNUSED(redo); }

    // ---- The undo stack of the scene and battle editors ----
    // SpinEdit1: the depth of `undo` - 1, from MinUndoAmount - 1 to
    // MaxUndoAmount - 1; a change gives the stack its new depth and keeps it
    // in [Run] undoAmount.
    QSpinBox *MakeUndoDepthBox(QWidget *parent, TMapUndoStack &undo);
    // The opening: the depth from [Run] undoAmount into the box and the stack.
    void ReadUndoDepth(QSpinBox *depthBox, TMapUndoStack &undo);
    // One step back or forward on the shown map (and its events), once the
    // view takes input: a step taken sets `modified`; the map is drawn again
    // and the previews of `cell` shown.
    void StepUndoStack(TMapUndoStack &undo, Tmap *map, Tmapevent *events, bool &modified, bool redo,
                       QPoint cell);

    // A save of the window's files has ended: on success the held files take
    // their new stamps, `modified` (where given) is cleared and `savedText`
    // shown, else MapSaveFailedText with the reason. True on success.
    bool ShowSaveResult(const SaveResult &saved, bool *modified = nullptr,
                        const QString &savedText = MapSavedText());

    // The tile previews: each image shows its picture from the window's tiles
    // (-1 leaves it white).
    void ShowTilePreviews(std::initializer_list<std::pair<QLabel *, int>> images);

    // The window closes once unsaved edits may go (the question): the live view stops.
    void closeEvent(QCloseEvent *event) override;

    // The file dialogs with filters in the system's "text|pattern|..." form: the
    // chosen name, or an empty one on Cancel; the input waits meanwhile. They
    // run as every modal dialog does (RunModal), so tests answer them.
    // `filterIndex` tells the chosen filter (1 for the first).
    QString chooseFile(bool save, const QString &filter, int *filterIndex = nullptr);
    QString chooseOpenFile(const QString &filter) { return chooseFile(false, filter); }
    QString chooseSaveFile(const QString &filter, int *filterIndex = nullptr)
    {
        return chooseFile(true, filter, filterIndex);
    }

    // ---- Hooks ----
    // The window's three tile sources.
    virtual TTileSourceFiles TileFiles() const = 0;
    // Draws the whole map into view().base() (ClearBase first); `stop` is the
    // redraw request, which ends a drawing that became stale. False when stopped.
    virtual bool DrawBase(const bool *stop) = 0;
    // After a redraw's refresh, before it is shown.
    virtual void AfterRedraw() {}
    // The cell under the mouse changed (after the overlay's refresh): the
    // previews, then the cursor overlays.
    virtual void CursorCellChanged(QPoint cell) { updatePreviews(cell); }
    virtual void DrawCursorOverlays(QPoint cell) { Q_UNUSED(cell); }
    // Whether a drop is looked at now (the scene and battle editors refuse
    // drops on "全部"; the main map also says why).
    virtual bool TakesDrops() { return true; }
    // A dropped picture fits the tile source and a cell: it becomes the current picture.
    virtual void PictureTaken(int number) { Q_UNUSED(number); }
    // After every drop that was looked at (a held block is dropped).
    virtual void AfterDrop() {}
    // A tile source loaded (at opening or by the radio group).
    virtual void TileSourceLoaded() {}
    // The window's block files: the filters of the open and save dialogs and the extension.
    struct TModuleFiles {
        QString openFilter, saveFilter, extension;
    };
    virtual TModuleFiles ModuleFiles() const = 0;
    // Whether the operation layer is "全部", the layer blocks are exported from.
    virtual bool ModuleLayerChosen() const = 0;
    // Reads a block file into the held block on the layer "全部", or says why
    // it cannot; writes the held block with its previews. True on success.
    virtual bool ReadModule(const QString &fileName) = 0;
    virtual bool WriteModule(const QString &fileName) = 0;
    // Where the window's state keeps the selection being dragged: whether one
    // is, and its start (the row too where the window forgets it).
    struct TCellSelection {
        bool &on;
        int &startx;
        int *starty = nullptr;
    };
    virtual TCellSelection Selection() = 0;
    // What "导出图片" writes: the shown map (null while none), the layers
    // ticked, and whether it is a scene, whose event layer shows `events` (a
    // scene without events shows none).
    struct TPictureExport {
        const Tmap *map = nullptr;
        TMapExportLayers ticked;
        bool scene = false;
        const Tmapevent *events = nullptr;
    };
    virtual TPictureExport PictureExport() { return {}; }

  private:
    void showModeInRadio(TMapEditMode mode);
    void useSource(TMapEditMode mode);
    void openImzPicker(const TTileSourceFiles &files);
    void openArchivePicker(const TTileSourceFiles &files);

    QString modeKey_;
    QSize viewSize_;
    TMapTileSource source_;
    TMapViewBuffers view_;
    TTileMetrics metrics_;
    TMapEditMode mode_ = RLEMode;
    bool opened_ = false;
    bool busy_ = true;
    bool redraw_ = false;
    bool refresh_ = false;
    QPoint mouse_{0, 0};
    QPoint cell_{-1, -1};
};

// Registers a map editor in its slot: the window `make` gives opens (Open),
// or is gone again when it cannot.
void RegisterMapEditor(int slot, MapEditorFrame *(*make)(QWidget *parent));
