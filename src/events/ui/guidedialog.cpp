/*
 * Runs one guide dialog for an instruction and, on OK, copies back its parameters and jump sense.
 */
#include "events/ui/guidedialog.h"

#include "events/guidetable.h"
#include "events/ui/paramdialog.h"
#include "platform/ui/dialogs.h"

int InstructGuide(Pattrib atrb, QWidget *owner)
{
    if (!atrb || !GuideApplies(*atrb))
        return 0;
    ParamDialog dialog(GuideTable(*atrb), owner);
    dialog.Prepare(*atrb);
    if (RunModal(dialog) != 1)
        return 0;
    // Copied before the writes, so that GuideResult gets both states.
    const Tattrib before = *atrb;
    atrb->par = dialog.Result().par;
    atrb->labelway = dialog.Result().labelway;
    return GuideResult(before, *atrb);
}
