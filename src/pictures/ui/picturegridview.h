// The picture-grid windows (the archive viewer, the IMZ editor): Image1, which
// paints the window's composed grid and the hover frame over it and hands its
// mouse, wheel and size events to the window, and the frame both windows are
// built on (PictureGridWindow).
#pragma once

#include "pictures/offsetbatch.h"
#include "platform/ui/editordocument.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

class QAction;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class QVBoxLayout;
class QWheelEvent;

// What a window holding a picture grid does with the grid's events and shows in it.
class TPictureGridHost {
  public:
    virtual void gridResized(int width, int height) = 0;
    virtual void gridMouseMove(int x, int y) = 0;
    virtual void gridMouseDown(Qt::MouseButton button, int x, int y) = 0;
    virtual void gridMouseUp(Qt::MouseButton button, const QPoint &globalPos) = 0;
    virtual void gridMouseLeave() = 0;
    virtual void gridWheelEvent(QWheelEvent *event) = 0;
    // The composed grid, and the hover frame's cell size and colour.
    virtual const QImage &gridPicture() const = 0;
    virtual QSize gridFrameSize() const = 0;
    virtual QColor gridFrameColour() const = 0;

  protected:
    ~TPictureGridHost() = default;
};

class PictureGridView : public QWidget {
  public:
    PictureGridView(TPictureGridHost *host, QWidget *parent);
    // The window is going: no more events are passed on.
    void Detach() { host_ = nullptr; }

    QImage grid;        // a grid the window keeps here (the archive viewer's)
    QPoint frameOrigin; // the hover frame's top-left corner
    bool frameShown = false;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

  private:
    TPictureGridHost *host_;
};

// What the picture-grid windows share: an upper panel (Panel1) for each
// window's own controls, which scrolls across in a window narrower than they
// need, among them the "批量设置偏移" group (From/To, the
// operator, the two offsets and Button8-10), the grid (Image1) with its
// vertical scroll bar in the lower panel (Panel2), the grid's popup menu and
// the open dialog, and the batch offsets that group runs. Each window lays out
// its own controls, places the three batch buttons in its own order, adds its
// popup items, names its scroll bar and says how a batch reaches its pictures.
class PictureGridWindow : public QWidget, public TEditorDocument, public TPictureGridHost {
    Q_OBJECT
  public:
    // True while the window holds edits that no save has written.
    bool HasUnsavedEdits() const override { return modified_; }
    // The hover frame of the cell whose top-left corner is (x, y).
    void Drawsquare(int x, int y);

    // The batch offsets of the group's range, operation and values: Button8 x,
    // Button10 y, Button9 both (x first). A value that is no number leaves its
    // offset as it is; a division by 0 changes nothing at all, after its message.
    void setXOffsets();
    void setYOffsets();
    void setOffsets();

    // Controls, named as the windows' handlers know them.
    QWidget *Panel1 = nullptr;
    QWidget *Panel2 = nullptr;
    QGroupBox *GroupBox2 = nullptr;  // "批量设置偏移"
    QLineEdit *Edit4 = nullptr;      // From
    QLineEdit *Edit5 = nullptr;      // To
    QLineEdit *Edit6 = nullptr;      // x offset
    QLineEdit *Edit7 = nullptr;      // y offset
    QComboBox *ComboBox3 = nullptr;  // "=", "+", "-", "*", "/"
    QPushButton *Button8 = nullptr;  // "设置x偏移"
    QPushButton *Button9 = nullptr;  // "设置偏移"
    QPushButton *Button10 = nullptr; // "设置y偏移"
    PictureGridView *Image1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QFileDialog *OpenDialog1 = nullptr;

  protected:
    explicit PictureGridWindow(QWidget *parent);
    // The window's layout and Panel1 at its top (in its scroll area); the grid
    // Panel1's controls go in.
    QGridLayout *buildUpperPanel();
    // The batch-offset group in Panel1 (the window places it); the grid whose
    // third row takes Button8, Button9 and Button10.
    QGridLayout *buildOffsetBatch();
    // Panel2 under Panel1 with Image1 and the scroll bar of that name beside it
    // (range 0 to 0, one row a step), and the grid's popup menu.
    QScrollBar *buildGridPanel(const char *scrollBarName);
    // An item of PopupMenu1, off until the window's popup rule enables it.
    QAction *addPopupItem(const char *name, const QString &caption);
    // OpenDialog1 for one existing file; our own dialog, which matches the
    // filters without regard to case, as game files need.
    void buildOpenDialog();
    // The hover frame off, when it is shown.
    void hideFrame();
    // Whether the window holds pictures that a batch may change.
    virtual bool takesOffsetBatch() const { return true; }
    // The batch applied to one offset of the window's pictures: how many changed.
    virtual int applyOffsetBatch(const TOffsetBatch &batch, TOffsetAxis axis) = 0;

    bool modified_ = false;

  private:
    void batchOffsets(bool x, bool y);

    QVBoxLayout *frame_ = nullptr; // Panel1 over Panel2
};
