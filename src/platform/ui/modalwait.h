// Whether the user is inside a modal dialog, and work that waits until he is
// out of every one. A dialog's result belongs to what it was opened on: a file
// handed over by another instance or a drop, and the re-read of files another
// window rewrote, must not replace that while the dialog is up.
//
// A modal dialog is open while Qt has an active modal widget (a QDialog, a
// message box or a file dialog run by exec(), the native ones included, or an
// application-modal progress window) or while a TModalScope lives. Every
// chooser of the program's own (the boxes of platform/ui/dialogs.h, the file
// choosers of the editors) opens one around its dialog, so that its place
// counts also where tests answer it without showing anything, and where a
// window runs a loop of its own while it waits for a worker.
#pragma once

#include <functional>

class TModalScope {
  public:
    TModalScope();
    ~TModalScope();
    TModalScope(const TModalScope &) = delete;
    TModalScope &operator=(const TModalScope &) = delete;
};

// True while a modal dialog is open (see above). GUI thread.
bool ModalDialogOpen();

// Runs work at once when no modal dialog is open and nothing is waiting;
// otherwise it waits, behind what already waits, and runs on the GUI thread's
// event loop once the last dialog has closed (never inside the command that
// opened the dialog). Each piece runs alone: one that opens a dialog of its
// own holds the rest until that one closes too.
void RunWhenNoModalDialog(std::function<void()> work);

// How many pieces of work wait (tests).
int WorkWaitingForModalDialogs();
// Runs what waits now if no modal dialog is open, as the event loop would (tests).
void RunWorkWaitingForModalDialogs();
