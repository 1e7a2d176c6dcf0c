/*
 * Waits for the thread, then delivers posted events by hand; on a timeout nothing is delivered.
 */
#include "platform/ui/workerwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

bool WaitForWorker(QThread *thread, QObject *owner, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    if (thread && !thread->wait(deadline))
        return false;
    // The worker's queued calls and its deleteLater.
    QCoreApplication::sendPostedEvents(owner);
    // Deferred deletes need this explicit call, as processEvents alone may leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return true;
}
