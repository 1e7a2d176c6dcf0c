#include "platform/ui/modalwait.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace {

int scopes = 0;
bool running = false;

std::deque<std::function<void()>> &Waiting()
{
    static std::deque<std::function<void()>> waiting;
    return waiting;
}

// Looks again every little while: a dialog run by exec() says nothing when it closes.
QTimer *Poll()
{
    static QPointer<QTimer> timer;
    if (!timer && QCoreApplication::instance()) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, [] { RunWorkWaitingForModalDialogs(); });
    }
    return timer;
}

} // namespace

TModalScope::TModalScope()
{
    ++scopes;
}

TModalScope::~TModalScope()
{
    --scopes;
    // Not here and now: the command that opened the dialog still works on its result.
    if (scopes == 0 && !Waiting().empty())
        if (QTimer *timer = Poll())
            QTimer::singleShot(0, timer, [] { RunWorkWaitingForModalDialogs(); });
}

bool ModalDialogOpen()
{
    return scopes > 0 || QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

void RunWhenNoModalDialog(std::function<void()> work)
{
    if (!work)
        return;
    if (!ModalDialogOpen() && Waiting().empty() && !running) {
        work();
        return;
    }
    Waiting().push_back(std::move(work));
    if (QTimer *timer = Poll(); timer && !timer->isActive())
        timer->start();
}

int WorkWaitingForModalDialogs()
{
    return int(Waiting().size());
}

void RunWorkWaitingForModalDialogs()
{
    if (running)
        return;
    running = true;
    while (!Waiting().empty() && !ModalDialogOpen()) {
        const std::function<void()> work = std::move(Waiting().front());
        Waiting().pop_front();
        try {
            work();
        } catch (...) {
            // A failing piece loses itself only.
        }
    }
    running = false;
    if (Waiting().empty())
        if (QTimer *timer = Poll())
            timer->stop();
}
