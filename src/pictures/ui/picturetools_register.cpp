// The picture tools' places in the editor registry and the .pic file hand-over.
#include "pictures/ui/piceditor.h"
#include "pictures/ui/pngimportwindow.h"
#include "pictures/ui/wlheadeditor.h"

#include "head/globals.h"
#include "platform/paths.h"
#include "platform/ui/editorentrypoints.h"

#include <QFileInfo>

void RegisterPictureTools(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotPicEditor, QString(), [](QWidget *parent) -> QWidget * {
        auto *editor = new PicEditor(parent);
        // The game's own head pictures are a .pic file: the editor opens on them,
        // unless it is made for a file handed to it (which would replace them at once).
        const QString heads = HeadPicFile.isEmpty() ? QString() : GameFile(HeadPicFile);
        if (FileBeingOpenedByExtension().isEmpty() && !GamePath.isEmpty() && !heads.isEmpty() &&
            QFileInfo(heads).isFile())
            editor->openfile(heads);
        return editor;
    });
    RegisterEditor(SlotWLHead, QString(), [](QWidget *parent) -> QWidget * { return new WLHeadEditor(parent); });
    RegisterEditor(SlotPngImport, QString(),
                   [](QWidget *parent) -> QWidget * { return new PngImportWindow(parent); });
    entryPoints.openfile = [](QWidget *form, const QString &path) {
        auto *editor = qobject_cast<PicEditor *>(form);
        // A file handed over by another instance or a drop asks before unsaved edits go.
        if (editor && MayDiscardEdits(editor, DiscardReason::OpenOther, {path}))
            editor->openfile(path);
    };
    // The editor's open dialog is made when it is used; the path it opened is where it starts.
    entryPoints.SetPicOpenDialogFileName = [](QWidget *, const QString &) {};
}
