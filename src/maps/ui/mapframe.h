// The frame the map editor windows stand on (scene, battle and main map): the
// tile source with its radio group "贴图模式选择" and its [File] mode key, the
// base and overlay view bitmaps in 8 or 32 bits, the 25 ms live view that
// repaints on a redraw request and follows the cell under the mouse with the
// status text "X=…,Y=…", the tile picker "选择贴图" that points the archive
// viewer or the IMZ editor at the window's tiles, and the drops of a picture
// number dragged from either. An editor derives from it, lays out its own
// controls beside the frame's, and fills in the hooks: which files its tiles
// are, how its map is drawn, what follows the cursor, what a drop does.
#pragma once

#include "maps/mapview.h"
#include "maps/tilesource.h"
#include "pictures/grpgrid.h"

#include <QWidget>

class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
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

// Name filters of the file dialogs from the system's "text|pattern|..." form.
QStringList DialogNameFilters(const QString &filter);

// The captions of the tile sources in the radio group, by TMapEditMode.
QString TileSourceCaption(TMapEditMode mode);

// The editors' file dialog for opening or saving (made on first use in
// `dialog`, which keeps it), Qt's own dialog so that tests can drive it.
QFileDialog *MapFileDialog(QWidget *owner, QFileDialog *&dialog, bool save);

class MapEditorFrame : public QWidget {
    Q_OBJECT
  public:
    ~MapEditorFrame() override;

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
    // viewer in RLEMode or from the IMZ editor in the other modes; either way
    // the editor is told (AfterDrop) and comes to the front. Nothing before the
    // view takes input or while the editor refuses drops.
    void DropPicture(TPictureDragSource source, int number);
    void DropPicture(const QMimeData *mime);
    // Brings this editor to the front of the main window's area.
    void BringToFront();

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

    // The file dialogs with filters in the system's "text|pattern|..." form: the
    // chosen name, or an empty one on Cancel; the input waits meanwhile.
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
    virtual void CursorCellChanged(QPoint cell) { Q_UNUSED(cell); }
    virtual void DrawCursorOverlays(QPoint cell) { Q_UNUSED(cell); }
    // Whether a drop is looked at now (the scene and battle editors refuse
    // drops on "全部"; the main map also says why).
    virtual bool TakesDrops() { return true; }
    // A dropped picture fits the tile source: it becomes the current picture.
    virtual void PictureTaken(int number) { Q_UNUSED(number); }
    // After every drop that was looked at (a held block is dropped).
    virtual void AfterDrop() {}
    // A tile source loaded (at opening or by the radio group).
    virtual void TileSourceLoaded() {}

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
