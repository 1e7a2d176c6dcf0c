// What the window tests of the map editors share: the application, a file's
// bytes, an editor opened in a document area of its own with every question
// collected, and the mouse and undo keys as the window system delivers them.
#pragma once

#include "maps/isometric.h"
#include "maps/mapview.h"
#include "maps/ui/mapframe.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace editortest {

// What a canvas shows that paints, as the windows' canvas does, only the
// rectangles a view reports from Show (or its paint events ask for). It starts
// as none of the view's pixels, so whatever was never painted shows.
class PaintedView {
  public:
    void Paint(const TMapViewBuffers &view, const QRect &r)
    {
        if (image_.size() != view.size()) {
            image_ = QImage(view.size(), QImage::Format_RGB32);
            image_.fill(0xFF13572Au);
        }
        QPainter painter(&image_);
        view.Paint(painter, r.topLeft(), r);
    }
    void Show(TMapViewBuffers &view) { Paint(view, view.Show()); }
    const QImage &image() const { return image_; }

  private:
    QImage image_;
};

// A base drawn anew into a view, as an editor's redraw does: the pixels of
// `drawn` (of the view's size and form) become the base, and the view shows them.
inline void PutBase(TMapViewBuffers &view, const QImage &drawn)
{
    view.BaseChanged(view.rect());
    for (int y = 0; y < drawn.height() && y < view.size().height(); ++y)
        std::memcpy(view.base().scanLine(y), drawn.constScanLine(y), size_t(drawn.bytesPerLine()));
    view.Refresh();
}

// The view point at the middle of cell (x, y).
inline QPoint CellPoint(MapEditorFrame *e, int x, int y)
{
    const QPoint o = e->ViewOrigin();
    const QPoint a = CellAnchor(o.x(), o.y(), x, y, e->metrics());
    return QPoint(a.x(), a.y() - e->metrics().tilehalfh());
}
// A real button press or release on Image1 over cell (x, y).
inline void Mouse(MapEditorFrame *e, QEvent::Type type, Qt::MouseButton button, int x, int y)
{
    const QPointF p = CellPoint(e, x, y);
    QMouseEvent event(type, p, e->Image1->mapToGlobal(p), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(e->Image1, &event);
}
inline void Click(MapEditorFrame *e, Qt::MouseButton button, int x, int y)
{
    Mouse(e, QEvent::MouseButtonPress, button, x, y);
    Mouse(e, QEvent::MouseButtonRelease, button, x, y);
}
// Ctrl(+Shift)+Z as the window system delivers it to the focus widget: the
// shortcut check first, then the key press. True when the check let it through.
inline bool UndoKeys(QWidget *target, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent check(QEvent::ShortcutOverride, Qt::Key_Z, modifiers);
    check.setAccepted(false);
    QCoreApplication::sendEvent(target, &check);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, modifiers);
    QCoreApplication::sendEvent(target, &press);
    return check.isAccepted();
}

// An editor window in a document area of its own over a folder the test
// writes; every question goes to `asked` and gets `answer`. The slots given to
// StartHost are closed and unregistered after the test.
class HostedEditorTest : public ::testing::Test {
  protected:
    void StartHost(QSize area, std::vector<int> slots)
    {
        slots_ = std::move(slots);
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            asked << request.text;
            return answer;
        };
        host = new QMdiArea;
        host->resize(area);
        SetEditorHost(host);
    }
    void TearDown() override
    {
        answer = true;
        for (int slot : slots_)
            CloseEditor(slot);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetEditorHost(nullptr);
        delete host;
        host = nullptr;
        for (int slot : slots_)
            UnregisterEditor(slot);
        DialogAnswerHook = nullptr;
    }

    QTemporaryDir dir;
    QString folder;
    QStringList asked;
    bool answer = true;
    QMdiArea *host = nullptr;

  private:
    std::vector<int> slots_;
};

} // namespace editortest
