// Opening files in the editor their extension calls for. The single-instance
// registry itself (OpenEditor, the slots, the factories) is the service in
// platform/ui/editorregistry.h, so that the map editors' tile pickers reach it
// too, and the entry points by which the editors take a file stand beside it
// (platform/ui/editorentrypoints.h), so that the windows register without
// reaching up to the shell. Each editor is wired in RegisterBuiltInEditors
// (editors.cpp): its factory and the entry points that it serves.
#pragma once

#include "platform/ui/editorentrypoints.h"

#include <QString>
#include <QStringList>

// Registers every editor window that is built into the program. Runs once; later
// calls do nothing. Each editor adds its own registration to editors.cpp.
// again: registers them even when an earlier call did (for tests that removed factories).
void RegisterBuiltInEditors(bool again = false);

// Opens an existing file in its editor (creating the editor or re-using the open one).
// The extension is compared without regard to case; an unknown extension opens
// nothing. For an archive the partner file (same name, the other of ".idx" / ".grp")
// is found without regard to the case of its extension. True when an editor received
// the file. Runs on the GUI thread.
bool OpenFileByExtension(const QString &path);

// The extensions OpenFileByExtension opens, with their dots, in lower case.
const QStringList &OpenedExtensions();
// What a file of a kind no window opens is answered with.
QString NoWindowForFileText(const QString &path);

// A file from outside the menus: named on the command line, dropped on the main
// window or handed over by another instance. While a modal dialog is open it
// waits and opens once the last one has closed, so that the dialog's result
// lands in what it was opened on (platform/ui/modalwait.h). A file of a kind no
// window opens is answered with NoWindowForFileText instead of nothing.
enum class THandOverResult {
    Opened,      // an editor received it
    NotOpened,   // its editor could not be made (already reported)
    UnknownKind, // no window opens it; the user was told
    Waiting,     // a dialog is open; it opens afterwards
};
THandOverResult OpenHandedOverFile(const QString &path);

// The archive partner of an index or data file: path with its extension changed to
// newExt, resolved without regard to case when that name does not exist.
QString ArchivePartner(const QString &path, const QString &newExt);
