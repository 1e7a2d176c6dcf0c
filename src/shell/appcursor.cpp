/*
 * Cuts a strip image into square frames, makes a cursor of each and steps the application's
 * override cursor through them with a timer. Frames, current index and timer sit in one shared
 * state. OursOnTop recognises our cursor by the frame at the current index, so the index and the
 * override cursor have to change together.
 */
#include "shell/appcursor.h"

#include "shell/splashwindow.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>

#include <stdexcept>

namespace {

// One step of the animation, in the 1/60 s units of an animated cursor's rate chunk.
constexpr int rateJiffies = 4;

struct Installed {
    std::vector<QCursor> cursors;
    size_t index = 0;
    QTimer *timer = nullptr;
};

Installed &State()
{
    static Installed state;
    return state;
}

bool OursOnTop()
{
    const QCursor *top = QGuiApplication::overrideCursor();
    const Installed &s = State();
    // Copies of a pixmap share its cache key, so equal keys mean that the top cursor is our
    // current frame.
    return top && !s.cursors.empty() && top->pixmap().cacheKey() == s.cursors[s.index].pixmap().cacheKey();
}

} // namespace

TAnimatedCursor LoadCursorFromResource(const QString &name)
{
    const QByteArray bytes = LoadProgramResource(name);
    if (bytes.isEmpty())
        throw std::runtime_error(("The cursor resource " + name + " was not found.").toStdString());
    QImage strip;
    // The width must be a whole multiple of the height: 128 x 32 gives four frames, 100 x 32 is
    // refused.
    if (!strip.loadFromData(bytes, "PNG") || strip.isNull() || strip.height() <= 0 ||
        strip.width() % strip.height() != 0)
        throw std::runtime_error(("The cursor resource " + name + " cannot be read.").toStdString());
    TAnimatedCursor cursor;
    const int side = strip.height();
    for (int x = 0; x < strip.width(); x += side)
        cursor.frames.push_back(strip.copy(x, 0, side, side));
    cursor.hotSpot = QPoint(1, 1);
    // 4 * 1000 / 60 is cut to 66 ms in integer arithmetic.
    cursor.rateMs = rateJiffies * 1000 / 60;
    return cursor;
}

void InstallApplicationCursor(const TAnimatedCursor &cursor)
{
    Installed &s = State();
    if (cursor.frames.empty())
        return;
    // Asked before the old frames are cleared, since the comparison needs them. If our cursor is
    // on top it is exchanged; otherwise a new one is pushed on the override stack.
    const bool replace = OursOnTop();
    s.cursors.clear();
    for (const QImage &frame : cursor.frames)
        s.cursors.emplace_back(QPixmap::fromImage(frame), cursor.hotSpot.x(), cursor.hotSpot.y());
    s.index = 0;
    if (replace)
        QGuiApplication::changeOverrideCursor(s.cursors[0]);
    else
        QGuiApplication::setOverrideCursor(s.cursors[0]);
    // The timer and its connections are made once, and later installs only restart it.
    if (!s.timer) {
        s.timer = new QTimer(qApp);
        // The frames go with the application, not after it.
        QObject::connect(s.timer, &QObject::destroyed, [] {
            State().cursors.clear();
            State().index = 0;
            State().timer = nullptr;
        });
        QObject::connect(s.timer, &QTimer::timeout, [] {
            Installed &st = State();
            // Under another cursor the index stands still too, so the animation goes on from the
            // same frame afterwards.
            if (!OursOnTop())
                return;
            st.index = (st.index + 1) % st.cursors.size();
            QGuiApplication::changeOverrideCursor(st.cursors[st.index]);
        });
    }
    if (s.cursors.size() > 1 && cursor.rateMs > 0)
        s.timer->start(cursor.rateMs);
}

QCursor ApplicationCursor()
{
    const Installed &s = State();
    return s.cursors.empty() ? QCursor(Qt::ArrowCursor) : s.cursors[s.index];
}
