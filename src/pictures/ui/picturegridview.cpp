/*
 * Shows a host window's composed grid with a hover frame over it, passes the widget's events on to
 * that host, and builds the panels and batch command the grid windows share. The host answers
 * events by setting the view's frame fields, which the next paint reads. buildUpperPanel has to
 * run first, because the other builders use its layout and Panel1; buildGridPanel must precede
 * addPopupItem and the frame methods, which need its menu and Image1. A batch is read from the
 * edits here, but the derived window changes the pictures and returns the count that decides
 * modified_.
 */
#include "pictures/ui/picturegridview.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

PictureGridView::PictureGridView(TPictureGridHost *host, QWidget *parent) : QWidget(parent), host_(host)
{
    // Moves must arrive with no button held, or the hover frame would follow the mouse only during
    // a press.
    setMouseTracking(true);
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The grid is drawn unscaled from the top-left corner, so mouse positions in the widget are also
// pixels of the picture. The frame is painted over it and not into it, so moving the frame needs a
// repaint but no new grid.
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
        // Without a pen each rectangle covers exactly its width and height; an outline would make
        // the one-pixel lines thicker.
        painter.setPen(Qt::NoPen);
        painter.setBrush(host_->gridFrameColour());
        painter.drawRect(x, y, cell.width(), 1);
        // The bottom and right lines lie on the first pixels past the cell. An 80 by 60 cell at
        // (10, 20) has its top line in row 20, its bottom line in row 80 and its right line in
        // column 90.
        painter.drawRect(x, y + cell.height(), cell.width(), 1);
        painter.drawRect(x, y, 1, cell.height());
        painter.drawRect(x + cell.width(), y, 1, cell.height());
    }
}

// The view does no layout of its own: it reports the new size and goes on painting whatever
// gridPicture returns.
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
    // A move goes first, so that the host knows the position of the release: gridMouseUp itself
    // carries only the button and the screen position.
    host_->gridMouseMove(p.x(), p.y());
    host_->gridMouseUp(event->button(), event->globalPosition().toPoint());
}

// No move event follows once the mouse is outside, so the host needs this separate call to learn
// that nothing is hovered.
void PictureGridView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (host_)
        host_->gridMouseLeave();
}

// The event itself is handed over, so the host reads the wheel's delta and decides whether to
// accept it.
void PictureGridView::wheelEvent(QWheelEvent *event)
{
    if (host_)
        host_->gridWheelEvent(event);
}

namespace {

// Holds the upper panel: as high as the panel, as wide as the window. A window
// narrower than the panel's controls (a tile picker beside a map in a small main
// window) scrolls the panel across instead of growing past the room it has; the
// scroll bar's height is then added below the panel.
class TUpperPanelArea : public QScrollArea {
  public:
    explicit TUpperPanelArea(QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("UpperPanelArea"));
        setFrameShape(QFrame::NoFrame);
        // The panel stretches with a wide window; below its minimum width it keeps that width and
        // the area scrolls instead.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The parent layout asks heightForWidth only when the policy carries this flag; the height
        // then follows the width although it is otherwise fixed.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // With a panel 900 wide and 120 high and a scroll bar 15 high, a width of 1000 gives 120 and a
    // width of 800 gives 135.
    int heightForWidth(int width) const override
    {
        return panelHeight() + (width < panelWidth() ? horizontalScrollBar()->sizeHint().height() : 0);
    }
    QSize sizeHint() const override { return QSize(panelWidth(), heightForWidth(panelWidth())); }
    // Any width: the panel scrolls. The height keeps room for the scroll bar, so
    // that nothing of the panel is hidden under it.
    QSize minimumSizeHint() const override
    {
        // Width 0 is narrower than a panel with controls, so this call includes the bar's height.
        return QSize(horizontalScrollBar()->sizeHint().width() * 4, heightForWidth(0));
    }

  protected:
    // QScrollArea installs this filter on its widget in setWidget. updateGeometry makes the parent
    // layout ask for the height again; the base call must still follow, since the scroll area
    // resizes its contents from these same events.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The panel's controls changed their room (a font, a caption): the height follows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

  private:
    int panelWidth() const { return widget() ? widget()->minimumSizeHint().width() : 0; }
    // The larger of the two hints, because with the vertical bar off anything below the area's
    // height could not be reached. Without a widget the height is 0.
    int panelHeight() const
    {
        const QWidget *panel = widget();
        return panel ? std::max(panel->sizeHint().height(), panel->minimumSizeHint().height()) : 0;
    }
};

} // namespace

PictureGridWindow::PictureGridWindow(QWidget *parent) : QWidget(parent) {}

QGridLayout *PictureGridWindow::buildUpperPanel()
{
    frame_ = new QVBoxLayout(this);
    frame_->setContentsMargins(0, 0, 0, 0);
    frame_->setSpacing(0);
    auto *area = new TUpperPanelArea(this);
    // Made without a parent: setWidget below takes ownership of it.
    Panel1 = Named(new QWidget, "Panel1");
    auto *top = new QGridLayout(Panel1);
    top->setContentsMargins(4, 4, 4, 4);
    area->setWidget(Panel1); // which also watches it
    frame_->addWidget(area);
    return top;
}

QGridLayout *PictureGridWindow::buildOffsetBatch()
{
    GroupBox2 = Named(new QGroupBox(QStringLiteral("批量设置偏移"), Panel1), "GroupBox2");
    QGroupBox *box = GroupBox2;
    auto *grid = new QGridLayout(box);
    Edit4 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit4");
    Edit5 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit5");
    Edit6 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit6");
    Edit7 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit7");
    ComboBox3 = Named(new QComboBox(box), "ComboBox3");
    // The order matters: batchOffsets passes the index of the chosen operator, not its text.
    ComboBox3->addItems({QStringLiteral("="), QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                         QStringLiteral("/")});
    ComboBox3->setCurrentIndex(0);
    // The three buttons belong to the box but get neither a grid cell nor a click handler here.
    Button8 = Named(new QPushButton(QStringLiteral("设置x偏移"), box), "Button8");
    Button10 = Named(new QPushButton(QStringLiteral("设置y偏移"), box), "Button10");
    Button9 = Named(new QPushButton(QStringLiteral("设置偏移"), box), "Button9");
    grid->addWidget(new QLabel(QStringLiteral("From："), box), 0, 0);
    grid->addWidget(Edit4, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("To："), box), 0, 2);
    grid->addWidget(Edit5, 0, 3);
    grid->addWidget(ComboBox3, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("X偏移"), box), 1, 0);
    grid->addWidget(Edit6, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Y偏移"), box), 1, 2);
    grid->addWidget(Edit7, 1, 3);
    return grid;
}

QScrollBar *PictureGridWindow::buildGridPanel(const char *scrollBarName)
{
    Panel2 = Named(new QWidget(this), "Panel2");
    auto *bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    // The view keeps a plain pointer to this window as its host until Detach clears it.
    Image1 = Named(new PictureGridView(this, Panel2), "Image1");
    auto *bar = Named(new QScrollBar(Qt::Vertical, Panel2), scrollBarName);
    bar->setRange(0, 0);
    bar->setSingleStep(1);
    bottom->addWidget(Image1, 1);
    bottom->addWidget(bar);
    // The stretch of 1 gives Panel2 all the height that the upper panel leaves.
    frame_->addWidget(Panel2, 1);
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    return bar;
}

QAction *PictureGridWindow::addPopupItem(const char *name, const QString &caption)
{
    return AddMenuItem(PopupMenu1, name, caption, false);
}

void PictureGridWindow::Drawsquare(int x, int y)
{
    Image1->frameOrigin = QPoint(x, y);
    Image1->frameShown = true;
    Image1->update();
}

// Repaints only when a frame was showing, so repeated calls cost nothing.
void PictureGridWindow::hideFrame()
{
    if (Image1->frameShown) {
        Image1->frameShown = false;
        Image1->update();
    }
}

void PictureGridWindow::buildOpenDialog()
{
    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

// Reads both offsets before applying either, so that an error in the second can still stop the
// first.
void PictureGridWindow::batchOffsets(bool x, bool y)
{
    if (!takesOffsetBatch())
        return;
    // An offset that was not asked for reports NotANumber, the result that no branch below acts
    // on. For setXOffsets, ey is therefore NotANumber and y is neither applied nor complained
    // about.
    const auto read = [this](bool wanted, const QLineEdit *value, TOffsetBatch &batch) {
        return wanted ? ReadOffsetBatch(Edit4->text(), Edit5->text(), ComboBox3->currentIndex(),
                                        value->text(), batch)
                      : TOffsetBatchError::NotANumber;
    };
    TOffsetBatch bx, by;
    const TOffsetBatchError ex = read(x, Edit6, bx);
    const TOffsetBatchError ey = read(y, Edit7, by);
    // A division by 0 changes nothing at all, not even the other offset.
    if (ex == TOffsetBatchError::DivideByZero || ey == TOffsetBatchError::DivideByZero) {
        ShowMessage(OffsetDivideByZeroText(), this);
        return;
    }
    // A picture changed on both axes may count twice; only whether the sum is above 0 matters.
    int changed = 0;
    if (ex == TOffsetBatchError::None)
        changed += applyOffsetBatch(bx, TOffsetAxis::X);
    if (ey == TOffsetBatchError::None)
        changed += applyOffsetBatch(by, TOffsetAxis::Y);
    // Neither grid shows offsets: nothing to draw.
    if (changed > 0)
        modified_ = true;
}

// Edit7 is not read here, so a 0 in it cannot block a division of the x offsets.
void PictureGridWindow::setXOffsets()
{
    batchOffsets(true, false);
}

void PictureGridWindow::setYOffsets()
{
    batchOffsets(false, true);
}

void PictureGridWindow::setOffsets()
{
    batchOffsets(true, true);
}
