// What every editor window that reads game files and holds edits of them
// shares, so that no command loses an edit or a file the user did not ask to
// lose: the question before unsaved edits go (closing the window, ending the
// program, changing the game folder), and reading the files again when another
// window, an import or a game-folder change rewrote them.
//
// An editor window derives from TEditorDocument beside QWidget, says whether it
// has unsaved edits, knows how to read its files again, and keeps HeldFiles()
// up to date: Hold(files) after every read, and right after each of its own
// saves Restamp (or Hold, for files saved under new names) with SavedStamps(),
// before any message box, since a box runs the event loop and with it the
// check. Every open document is checked after each batch of writes
// announced by the safe writer and after each calmed burst of changes on disk
// (another program's saves); a document whose files changed reads them again,
// and when it has unsaved edits it asks first (Cancel keeps its copy). Every
// save over held files runs through SaveOverHeldFiles: a file changed on disk
// since the window read it is overwritten only when the user says so, and
// whether it changed is decided by the writer while it holds the file's lock.
#pragma once

#include "platform/filechanges.h"
#include "platform/ui/dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

class TEditorDocument {
  public:
    TEditorDocument();
    virtual ~TEditorDocument();
    TEditorDocument(const TEditorDocument &) = delete;
    TEditorDocument &operator=(const TEditorDocument &) = delete;

    // True while the window holds edits that no save has written.
    virtual bool HasUnsavedEdits() const = 0;
    // Reads the window's files again from where the settings now name them (the
    // game folder may have changed). Unsaved edits are gone. A file that cannot be
    // read says so and leaves the window with nothing it could save.
    virtual void ReloadFiles() = 0;
    // Some held files were rewritten by another window or an import. By default the
    // window asks when it has unsaved edits, then reads its files again (ReloadFiles);
    // on Cancel it keeps its copy. A window may handle some files on its own (e.g. a
    // list it only shows) and leave the rest to this.
    virtual void FilesRewritten(const QStringList &changed);

    // Runs save, which writes targets (all held files when empty), so that it
    // replaces a held target only as the window read it: the safe writer
    // compares the stamps once it holds the files' locks (SafeExpectedFiles)
    // and writes nothing when one differs. The window then asks, outside the
    // lock, whether to overwrite (one question naming every changed file), and
    // Yes runs save again with what was found taken as known; a change the
    // window knew of before is asked about first, before anything is written.
    // A file made or removed since counts as changed; targets the window does
    // not hold (a "save as" elsewhere) need no question. No question is asked
    // twice for one change. False when the user said No:
    // nothing more was written, the window keeps its edits and need show
    // nothing. True once save ran to its end; its own result says how it went.
    // save may hand the expectation to a worker thread that does the writing
    // (SafeExpectedScope::Current).
    bool SaveOverHeldFiles(const QStringList &targets, const std::function<void()> &save);
    // The stamps of the files the last SaveOverHeldFiles expected or wrote, as
    // its saves left them while they still held the files' locks: what the
    // window holds as its own save. A stamp taken once those locks are let go
    // could already be another program's save, which the window's next save
    // would then overwrite unasked.
    const TFileStamps &SavedStamps() const { return saved_; }

    THeldFiles &HeldFiles() { return held_; }
    const THeldFiles &HeldFiles() const { return held_; }

    // The window that is this document (its caption names it in the questions).
    QWidget *DocumentWindow() const;

  private:
    THeldFiles held_;
    TFileStamps saved_;
};

// Why edits would go; each reason has its own question.
enum class DiscardReason {
    Close,      // the window is closed
    Exit,       // the program ends
    GameFolder, // the game folder changes
    Rewritten,  // another window or an import rewrote the document's files
    OpenOther,  // another file is to be opened in the window (files: that file)
};
// The question and its caption for a document of that caption (files: the rewritten ones).
QString DiscardQuestion(DiscardReason reason, const QString &caption, const QStringList &files = {});
QString DiscardQuestionCaption(DiscardReason reason, const QString &caption);
// What Enter presses in the question: Cancel (keep the edits) when the files
// changed under the window, which the user did not ask about; else OK.
TDefaultButton DiscardQuestionDefault(DiscardReason reason);
// The question before a save overwrites files changed on disk since they were read.
QString OverwriteQuestion(const QStringList &files);

// True when the action may go on: the document has no unsaved edits, or the user
// answered OK to the question. Cancel keeps the edits.
bool MayDiscardEdits(TEditorDocument *document, DiscardReason reason, const QStringList &files = {});
// The same for every open document, in the order they were opened; stops at the first Cancel.
bool MayDiscardAllEdits(DiscardReason reason);

// The game-folder change as the editors see it: every document with unsaved edits
// is asked first (any Cancel: false, change is not run); then change runs, and when
// it reports success every open document reads its files from the new folder, so
// none keeps (and could later save) data of the old folder. False when cancelled or
// when change failed.
bool ChangeGameFolderWithEditors(const std::function<bool()> &change);

// The open documents, in the order they were made.
std::vector<TEditorDocument *> OpenDocuments();
// Runs the check of every document's files now (tests; normally it follows each
// batch of announced writes).
void CheckHeldFiles();
