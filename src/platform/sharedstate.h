// The part of the program's shared state that the platform layers work from:
// where the configuration file is (BaseDir + IniFileName), the game folder that
// game file names are joined under and that file dialogs start in, and the
// editor registry's flags and windows. It stands here, below the rest of the
// shared state (head/globals.h, which includes this file and whose ResetGlobals
// puts these back too), so that the platform layers read nothing above
// themselves. Folder names end with the separator callers expect.
#pragma once

#include <QString>

#include <array>

class QWidget;

extern QString IniFileName; // initial "Tarnix.ini"
extern QString BaseDir;
extern QString GamePath;

// Editor registry: one entry per single-instance editor.
constexpr int EditorSlotCount = 14;
extern std::array<bool, EditorSlotCount> EditorMayCreate;          // initial true
extern std::array<QWidget *, EditorSlotCount> EditorWindowHandles; // open editor windows
