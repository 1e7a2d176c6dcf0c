// Opening files in the editor their extension calls for, and the entry points by
// which the editors take a file from the main window. The single-instance
// registry itself (OpenEditor, the slots, the factories) is the service in
// platform/ui/editorregistry.h, so that the map editors' tile pickers reach it
// too. Each editor is wired in RegisterBuiltInEditors (editors.cpp): its factory
// and the entry points below that it serves.
#pragma once

#include "platform/ui/editorregistry.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What OpenFileByExtension does to an editor window. An empty entry whose step acts
// on a named control falls back to that control: Edit1 / Edit2 (QLineEdit) get the
// text, ComboBox1 (QComboBox) loses its selection without running a handler, Button5
// (QAbstractButton) is clicked, OpenDialog1 (QFileDialog) has the file selected.
// An empty entry without such a control does nothing.
struct TEditorEntryPoints {
    // PictureImportWindow, slot 2: ImportFileName := path; then picdisplay.
    std::function<void(const QString &path)> SetImportFileName;
    std::function<void(QWidget *form)> picdisplay;
    // ArchiveViewer, slot 3: Edit1 := index file, Edit2 := data file; then
    // displaygrplist; an open viewer also loses its ComboBox1 selection.
    std::function<void(QWidget *form, const QString &idxFile, const QString &grpFile)> SetArchiveFiles;
    std::function<void(QWidget *form)> displaygrplist;
    std::function<void(QWidget *form)> ClearArchiveChoice;
    // The .pic editor, slot 4: openfile(path); then OpenDialog1's file name := path.
    std::function<void(QWidget *form, const QString &path)> openfile;
    std::function<void(QWidget *form, const QString &path)> SetPicOpenDialogFileName;
    // ScriptImportWindow, slot 11: Edit1 and OpenDialog1's file name := path.
    std::function<void(QWidget *form, const QString &path)> SetScriptFile;
    // ImzEditor, slot 13: Edit2 := path; an open editor goes to zIMZmode
    // (SetEditMode); then it shows the container (showContainer, Button5 "显示").
    std::function<void(QWidget *form, const QString &path)> SetImzPath;
    std::function<void(QWidget *form)> SetEditModeIMZ;
    std::function<void(QWidget *form)> ShowImzContainer;
};
TEditorEntryPoints &EditorEntryPoints();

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
// The same, queued to the GUI thread; callable from any thread.
void OpenFileByExtensionQueued(const QString &path);

// The file OpenFileByExtension is handing to its editor right now, empty otherwise:
// an editor made for it skips what it would open by itself.
QString FileBeingOpenedByExtension();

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
