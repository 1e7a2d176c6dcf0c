// The dialogs of instruction 50, the extended instruction: the picker of the
// sub-code (word 1) and one dialog table per sub-code, with the dispatch from
// a sub-code to its dialog. Most sub-codes keep a flag word in word 2, one
// "变量" bit per operand that names a script variable; the tables follow the
// instruction's rendered text, which is how stored scripts are read.
#pragma once

#include "events/plaindialogs.h"

#include <vector>

// The picker: the sub-code list, the current sub-code selected (the list reaches it even
// when the configuration names fewer sub-codes); OK without a choice keeps the sub-code.
const DialogTable &SubCodePickerTable();
// Every sub-code dialog, in the order of the sub-codes.
const std::vector<DialogTable> &SubCodeDialogTables();
// Which sub-codes open which dialog.
const std::vector<DialogRoute> &SubCodeRoutes();
// The dialog of a sub-code; nullptr for one without (5, 6, 7, 13 to 15, 49 and above, negative).
const DialogTable *DialogForSubCode(int subCode);
// The sub-code dialog of that name, nullptr when there is none.
const DialogTable *SubCodeTableNamed(const QString &name);

// Index of the field of R type t whose bytes hold offset, -1 when no field does.
int FieldHolding(int t, int offset);
