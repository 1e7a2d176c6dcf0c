/*
 * Routes an instruction to its guide, its parameter dialog or the two dialogs of code 50, with a
 * guide taking precedence. Dialogs work on the instruction in place, and the result is 0 unless a
 * guide supplies it.
 */
#include "events/ui/editict.h"

#include "events/dialogs50.h"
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
    if (code == 50)
        return Edit50(editor, atrb);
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

int Edit50(EventEditor *editor, Pattrib atrb)
{
    if (!atrb || atrb->par.size() < 2 || atrb->parcount < 2)
        return 0;
    // The picker puts its choice into par[1], so the old word is kept: if 33 becomes 36 and the
    // second dialog is cancelled, par[1] is 33 again.
    const int16_t old = atrb->par[1];
    if (RunParamDialog(SubCodePickerTable(), atrb, editor) != 1)
        return 0;
    const int sub = atrb->par[1];
    const DialogTable *table = DialogForSubCode(sub);
    if (table && RunParamDialog(*table, atrb, editor) != 1)
        atrb->par[1] = old;
    return 0;
}
