// The rendered line of one instruction or label line, as the event list, the
// clipboard copy and the text export show it: a label line, a configured guide,
// a built-in phrase of the code (with one phrase per sub-code of instruction
// 50), or the configured note. A pure function of the line and the loaded
// tables, lists, R file and battle file; it never reads outside the words the
// line holds.
#pragma once

#include "events/eventmodel.h"

#include <QString>

QString IctText(const Tattrib &atrb);
// The phrase of instruction 50 after its "   [50]:" prefix, by the sub-code par[1].
QString Ict50Text(const Tattrib &atrb);
