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

// Splits a command in the form the store keeps ("C:\path" "%1": blanks separate,
// double quotes group) into its words.
QStringList SplitStoredCommand(const QString &command);
// The Exec value of a desktop entry for those words: the stored "%1" becomes the
// file argument %f, every other word is quoted and escaped so that the launcher
// hands it over unchanged. False when a word holds a control character, which
// an Exec line cannot carry.
bool DesktopExecOfCommand(const QString &command, QString &exec);
// The same for words already split.
bool DesktopExecOfWords(const QStringList &words, QString &exec);

// The desktop entry, MIME package and mimeapps.list line of ext from the store.
// The entry starts the program on the configuration in use (BaseDir +
// IniFileName, named before the file) in the base folder, so that a file opened
// from the desktop finds the configuration the user set up.
// False with the reason when a key is missing or a file cannot be written.
bool WriteXdgAssociation(const TRegistryStore &store, const QString &ext, QString &error);

// Sets in the key file bytes (mimeapps.list form) the default application of
// mimeType to desktopId, puts it first among the added associations and takes
// it off the removed ones; every other line is kept as it was.
QByteArray SetDefaultApplication(const QByteArray &mimeapps, const QString &mimeType,
                                 const QString &desktopId);
