// The edit dispatch of the event editor: a double click on an instruction
// opens its guide when the configuration gives its code one, else the dialog
// of its code; codes without a dialog change nothing. It is the event editor's
// EditIctHandler from the start.
#pragma once

#include "events/eventmodel.h"

class EventEditor;

// Edits the instruction in place; returns the number of lines the editor moves its
// selection by (only a guide can move it).
int EditInstruction(EventEditor *editor, Pattrib atrb);
