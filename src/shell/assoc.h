// File associations: RegisterFileAssociation writes the classic keys of one
// extension into the registry store, under HKEY_CLASSES_ROOT and again under
// HKEY_CURRENT_USER\Software\Classes, drops the user's own Explorer choice for
// it, writes the desktop's form of the association from those keys and tells
// the desktop that associations changed. Widget-free; the dialog FileAssociationDialog calls it.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// ext + "QVfile", the programmatic identifier of an extension.
QString AssocProgId(const QString &ext);

// Writes the keys of ext (without the dot, letters and digits only) for the
// program file programPath with the document icon iconIndex into the store at
// RegistryStorePath(). Stops at the first write that fails and gives false with
// the reason; keys written before it stay, and nobody is told of a change.
bool RegisterFileAssociation(const QString &ext, const QString &programPath, int32_t iconIndex,
                             QString *error = nullptr);

// Tells the desktop that associations changed: rebuilds the MIME and desktop-entry
// caches of the user's data folder with update-mime-database and
// update-desktop-database where they are installed (missing ones are skipped).
void NotifyAssociationsChanged();
// What RegisterFileAssociation calls after a complete registration; tests replace it.
extern std::function<void()> AssociationsChangedHook;
