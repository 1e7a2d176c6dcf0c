// The dialog tables of the instruction codes other than 50, and the dispatch
// from an instruction code to its dialog. Several codes whose words have the
// same shape share one dialog; where the list of a shared dialog depends on
// the code, the table says so with an override.
#pragma once

#include "events/paramtable.h"

#include <vector>

struct DialogRoute {
    std::vector<int> codes;
    const DialogTable *table;
};

// Every dialog of the plain codes, in the order of the codes that name them.
const std::vector<DialogTable> &PlainDialogTables();
// The dispatch: which codes open which dialog.
const std::vector<DialogRoute> &DialogRoutes();
// The dialog of a code; nullptr for a code without one (negative words included).
const DialogTable *DialogForCode(int code);
// The table of that name (the dialog's objectName), nullptr when there is none.
const DialogTable *DialogTableNamed(const QString &name);
