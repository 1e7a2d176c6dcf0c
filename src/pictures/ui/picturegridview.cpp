#include "pictures/ui/picturegridview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

PictureGridView::PictureGridView(TPictureGridHost *host, QWidget *parent) : QWidget(parent), host_(host)
{
    setMouseTracking(true);
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PictureGridView::paintEvent(QPaintEvent *)
{
    if (!host_)
        return;
    QPainter painter(this);
    const QImage &picture = host_->gridPicture();
    if (!picture.isNull())
        painter.drawImage(0, 0, picture);
    if (frameShown) {
        // One pixel wide: the top and bottom edges a cell's height apart, left and right a cell's width.
        const int x = frameOrigin.x(), y = frameOrigin.y();
        const QSize cell = host_->gridFrameSize();
        painter.setPen(Qt::NoPen);
        painter.setBrush(host_->gridFrameColour());
        painter.drawRect(x, y, cell.width(), 1);
        painter.drawRect(x, y + cell.height(), cell.width(), 1);
        painter.drawRect(x, y, 1, cell.height());
        painter.drawRect(x + cell.width(), y, 1, cell.height());
    }
}

void PictureGridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (host_)
        host_->gridResized(width(), height());
}

void PictureGridView::mouseMoveEvent(QMouseEvent *event)
{
    if (!host_)
        return;
    const QPoint p = event->position().toPoint();
    host_->gridMouseMove(p.x(), p.y());
}

void PictureGridView::mousePressEvent(QMouseEvent *event)
{
    if (!host_)
        return;
    const QPoint p = event->position().toPoint();
    host_->gridMouseDown(event->button(), p.x(), p.y());
}

void PictureGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!host_)
        return;
    const QPoint p = event->position().toPoint();
    host_->gridMouseMove(p.x(), p.y());
    host_->gridMouseUp(event->button(), event->globalPosition().toPoint());
}

void PictureGridView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (host_)
        host_->gridMouseLeave();
}

void PictureGridView::wheelEvent(QWheelEvent *event)
{
    if (host_)
        host_->gridWheelEvent(event);
}
