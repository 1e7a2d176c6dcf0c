// TinctGuide "通用指令指导": the guide dialog of instructions whose code the
// configuration describes with a guide. Built for each call from the guide
// (events/guidetable.h), freed at its end.
#pragma once

#include "events/eventmodel.h"

class QWidget;

// Builds, shows and frees the guide dialog of the instruction and writes its words back
// on OK. Returns 1 when the jump now goes backward and went forward, -1 for the other
// way, else 0 (also for Cancel and for a code without a guide or without parameters).
int InstructGuide(Pattrib atrb, QWidget *owner = nullptr);
