// Rendering of guided instructions: codes that the configuration describes by
// a sentence with "[Quote_Param_<i>]" placeholders and a quote kind per word.
// Reads the guide tables (kdef.h) and the dialogue and name lists (talkfile.h).
#pragma once

#include "events/eventmodel.h"

#include <QString>

// 0 <= attribnum < Amount and the code's NeedGuide is not 0.
bool HasGuide(const Tattrib &atrb);
// Word i of the instruction, bracketed, by its quote kind; "[]" when it cannot be shown.
QString GuideParamText(const Tattrib &atrb, int i);
// The guide sentence with its placeholders filled, then the jump part; empty when not guided.
QString GuideIctText(const Tattrib &atrb);
