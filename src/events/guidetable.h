// The generated guide dialog as a dialog table: one panel per parameter word,
// four to a line, each a list or a number field by the word's quote kind, and
// the jump condition for jump codes. The guide dialog window runs it through
// the same binding layer as the fixed dialogs; GuideResult tells the caller
// whether the jump changed direction.
#pragma once

#include "events/paramtable.h"

// Panels per line of the guide dialog.
constexpr int GuideColumns = 4;

// The code has a guide and the instruction has at least one parameter word.
bool GuideApplies(const Tattrib &atrb);

// The guide of the instruction's code as a table. Parameter k (word k + 1) is the row
// "GuideComboBox<k>" or "GuideEdit<k>"; the jump condition is "RadioGroup1". The offset
// words of a jump are always number fields, whatever their kind, so no offset is lost.
DialogTable GuideTable(const Tattrib &atrb, const TKDEFini &kdef = KDEFini);

// 1 when an edit made a forward jump go backward, -1 for the other way, else 0.
int GuideResult(const Tattrib &before, const Tattrib &after, const TKDEFini &kdef = KDEFini);
