// Image1 of the picture grids (the archive viewer, the IMZ editor): paints the
// window's composed grid and the hover frame over it, and hands its mouse,
// wheel and size events to the window.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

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
