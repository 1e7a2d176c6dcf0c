// The archive viewer's place in the editor registry and the file hand-over.
#include "pictures/ui/grplist.h"

#include "shell/registry.h"

namespace {

// Null comes back for a form that is no TForm3, and the handlers below test for it before they
// call.
TForm3 *AsViewer(QWidget *form)
{
    return qobject_cast<TForm3 *>(form);
}

} // namespace

// Assigns the same three entry points as RegisterArchiveViewer, so when both are run on one table,
// the later call supplies the handlers.
void RegisterGrpViewer(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotGrpViewer, QString(), [](QWidget *parent) -> QWidget * { return new TForm3(parent); });
    entryPoints.SetArchiveFiles = [](QWidget *form, const QString &idxFile, const QString &grpFile) {
        if (TForm3 *viewer = AsViewer(form))
            viewer->SetArchiveFiles(idxFile, grpFile);
    };
    entryPoints.displaygrplist = [](QWidget *form) {
        if (TForm3 *viewer = AsViewer(form))
            viewer->displaygrplist();
    };
    entryPoints.ClearArchiveChoice = [](QWidget *form) {
        if (TForm3 *viewer = AsViewer(form))
            viewer->ClearArchiveChoice();
    };
}
