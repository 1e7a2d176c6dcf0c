// What the test programs share for letting the event loop run: until a
// condition holds, or for a while (timers, the file watch's quiet wait).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Runs the event loop until done() holds, at most ms milliseconds; done() at the end.
inline bool RunEventsUntil(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Runs the event loop for ms milliseconds.
inline void RunEventsFor(int ms)
{
    RunEventsUntil([] { return false; }, ms);
}
