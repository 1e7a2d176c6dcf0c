// The desktop's form of one file association, written from the store's keys
// under HKEY_CURRENT_USER\Software\Classes: a desktop entry per programmatic
// identifier in XdgDataHome()/applications, a shared-mime-info type for the
// game's own extensions in XdgDataHome()/mime/packages, and the default
// application of the type in XdgConfigHome()/mimeapps.list, which replaces the
// user's earlier choice for it. Every file goes through the safe writer; the
// user's other lines in mimeapps.list stay byte for byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TRegistryStore;

// The MIME type that stands for an extension: the common type for txt, bmp,
// png, jpg and gif, "application/x-tarnix-" + ext for the game's own files.
QString MimeTypeOfExtension(const QString &ext);
// True when the type is ours and needs a shared-mime-info package.
bool IsOwnMimeType(const QString &mimeType);
// "tarnix-" + progId + ".desktop".
QString DesktopFileId(const QString &progId);

// The Exec value of a desktop entry that runs words (the program first) with
// the opened file (%f) after them. Every word is escaped and, where the
// launcher would change it, quoted by the desktop entry rules, so that it
// reaches the program as it stands ('%' as "%%", a quoted word's '"', '`', '$'
// and '\' behind a backslash, and the value's backslashes doubled once
// more). False when a word holds a control character, which an Exec line
// cannot carry.
bool DesktopExecOf(const QStringList &words, QString &exec);

// The desktop entry, MIME package and mimeapps.list line of ext from the store.
// The entry starts programPath (taken as it is, not from the store's command,
// whose form cannot hold every path) on the configuration in use (BaseDir +
// IniFileName, named before the file) in the base folder, so that a file opened
// from the desktop finds the configuration the user set up.
// False with the reason when a key is missing or a file cannot be written.
bool WriteXdgAssociation(const TRegistryStore &store, const QString &ext, const QString &programPath,
                         QString &error);

// Sets in the key file bytes (mimeapps.list form) the default application of
// mimeType to desktopId, puts it first among the added associations and takes
// it off the removed ones; every other line is kept as it was.
QByteArray SetDefaultApplication(const QByteArray &mimeapps, const QString &mimeType,
                                 const QString &desktopId);
