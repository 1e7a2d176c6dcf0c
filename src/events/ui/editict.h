// The edit dispatch of the event editor: a double click on an instruction
// opens its guide when the configuration gives its code one, else the dialog
// of its code (for instruction 50 the sub-code picker, then the sub-code's
// dialog); codes without a dialog change nothing. It is the event editor's
// EditIctHandler from the start.
#pragma once

#include "events/eventmodel.h"

class EventEditor;

// Edits the instruction in place; returns the number of lines the editor moves its
// selection by (only a guide can move it).
int EditInstruction(EventEditor *editor, Pattrib atrb);

// Instruction 50: the sub-code picker, then the dialog of the chosen sub-code. A sub-code
// without a dialog stays chosen; Cancel in the sub-code's dialog puts the old sub-code back.
int Edit50(EventEditor *editor, Pattrib atrb);
