// The archive viewer's place in the editor registry and the file hand-over.
#include "pictures/ui/archiveviewer.h"

#include "platform/ui/editorentrypoints.h"

namespace {

// The cast gives null for a null form or a window of another class, and the entry points below
// then do nothing instead of calling into the wrong type.
ArchiveViewer *AsViewer(QWidget *form)
{
    return qobject_cast<ArchiveViewer *>(form);
}

} // namespace

void RegisterArchiveViewer(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotGrpViewer, QString(),
                   [](QWidget *parent) -> QWidget * { return new ArchiveViewer(parent); });
    // The handlers capture nothing and get the form at the call, so no viewer pointer is kept here
    // that could outlive its window.
    entryPoints.SetArchiveFiles = [](QWidget *form, const QString &idxFile, const QString &grpFile) {
        if (ArchiveViewer *viewer = AsViewer(form))
            viewer->SetArchiveFiles(idxFile, grpFile);
    };
    entryPoints.displaygrplist = [](QWidget *form) {
        if (ArchiveViewer *viewer = AsViewer(form))
            viewer->displaygrplist();
    };
    entryPoints.ClearArchiveChoice = [](QWidget *form) {
        if (ArchiveViewer *viewer = AsViewer(form))
            viewer->ClearArchiveChoice();
    };
}
