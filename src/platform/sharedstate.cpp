/*
 * Sets the startup values: empty folders, every editor slot allowed to open, no window registered.
 */
#include "platform/sharedstate.h"

QString IniFileName = QStringLiteral("Tarnix.ini");
QString BaseDir;
QString GamePath;

std::array<bool, EditorSlotCount> EditorMayCreate = [] {
    std::array<bool, EditorSlotCount> a;
    a.fill(true);
    return a;
}();
std::array<QWidget *, EditorSlotCount> EditorWindowHandles{};
