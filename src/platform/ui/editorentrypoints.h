// The entry points by which the editors take a file that the main window hands
// them by its extension (a file named on the command line, dropped, or handed
// over by another instance). Each editor's register function sets the entry
// points it serves beside its factory in the editor registry
// (platform/ui/editorregistry.h); the hand-over itself, which opens the
// editor and calls them, is the shell's (shell/registry.h).
#pragma once

#include "platform/ui/editorregistry.h"

#include <QString>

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
    // PicEditor, slot 4: openfile(path); then OpenDialog1's file name := path.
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

// The file OpenFileByExtension is handing to its editor right now, empty otherwise:
// an editor made for it skips what it would open by itself.
QString FileBeingOpenedByExtension();

// While it lives, FileBeingOpenedByExtension() gives path; the one it gave
// before comes back when it goes (a hand-over inside another one).
class TFileBeingOpened {
  public:
    explicit TFileBeingOpened(const QString &path);
    ~TFileBeingOpened();
    TFileBeingOpened(const TFileBeingOpened &) = delete;
    TFileBeingOpened &operator=(const TFileBeingOpened &) = delete;

  private:
    QString outer_;
};
