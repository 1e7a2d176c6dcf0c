#include "events/ui/editict.h"

#include "events/guidetext.h"
#include "events/plaindialogs.h"
#include "events/ui/eventeditor.h"
#include "events/ui/guidedialog.h"
#include "events/ui/paramdialog.h"

TEditIctHandler EditIctHandler = EditInstruction;

int EditInstruction(EventEditor *editor, Pattrib atrb)
{
    if (!atrb)
        return 0;
    if (HasGuide(*atrb))
        return InstructGuide(atrb, editor);
    const int code = atrb->attribnum;
    if (EditsInPlainWordBox(code))
        return editor ? editor->PlainWordEditor(atrb) : 0;
    const DialogTable *table = DialogForCode(code);
    if (!table)
        return 0;
    // The dialogue dialogs change the dialogue list while they are open, and Cancel does
    // not undo that.
    RunParamDialog(*table, atrb, editor);
    if (table->refreshesDialogues && editor)
        editor->arrangetalktocombobox();
    return 0;
}
