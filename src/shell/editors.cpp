#include "shell/registry.h"

#include "events/ui/scriptimportform.h"
#include "events/ui/eventedit.h"
#include "pictures/ui/grplist.h"
#include "pictures/ui/takein.h"
#include "pictures/ui/imagez.h"
#include "records/ui/redit.h"
#include "shell/messages.h"

// The editor windows built into the program. Each editor adds here the one call
// that registers its factory (RegisterEditor) and sets the entry points it serves
// (EditorEntryPoints()); its menu items are enabled from then on. A file of its
// own would not do: the linker drops an object of a static library that nothing
// refers to, registration and all.
void RegisterBuiltInEditors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterGrpViewer(EditorEntryPoints());
    RegisterPicImport(EditorEntryPoints());
    RegisterImzEditor(EditorEntryPoints());
    SetImzPictureStore(StoreImzPicture<TImzPictureMessage>);
    RegisterScriptImport(EditorEntryPoints());
    RegisterEditor(SlotEventEditor, QString(), [](QWidget *parent) -> QWidget * { return new TForm7(parent); });
    RegisterEditor(SlotREditor, QString(), [](QWidget *parent) -> QWidget * { return new TForm5(parent); });
}
