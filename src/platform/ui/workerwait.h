// Waiting for a window's worker thread to finish, as the window tests do.
#pragma once

class QObject;
class QThread;

// Waits up to timeoutMs for the thread to end (none: nothing to wait for),
// then delivers what the worker queued for the owner and the worker's
// deleteLater, so that the owner shows the finished state. False when the
// thread still runs.
bool WaitForWorker(QThread *thread, QObject *owner, int timeoutMs);
