// Names from the configuration use '\'; they are joined under a folder with
// '/' and each component is resolved without regard to case when the exact
// name is missing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// folder + name with '\' turned into '/', resolved component by component
// (exact name first, else the first entry equal without regard to case).
// A name that is already absolute is resolved alone.
QString ResolvePath(const QString &folder, const QString &name);
// ResolvePath(GamePath, name); with GamePath empty, ResolvePath(BaseDir, name).
QString GameFile(const QString &name);
// What GamePath is while no game folder is set (a configuration without
// [run] gamepath): the windows that read the game's files as they open do not
// open then, and say NoGameFolderText().
inline const QString NoGameFolder = QStringLiteral("\\");
bool GameFolderSet();
QString NoGameFolderText();
// The name a save writes for path: path itself, unless nothing stands at that
// exact name and one of held (the files the window read) is the same name in
// another letter case. A file the user had as r0.grp, deleted or moved away
// since, is then made anew as r0.grp, not in the configuration's R0.GRP.
QString HeldSpelling(const QString &path, const QStringList &held);
// A folder name with its trailing separator.
QString WithTrailingSeparator(const QString &folder);
// A folder's canonical path ending in '/'; empty when it is not there.
QString CanonicalFolder(const QString &folder);
// Resolves an existing path without regard to case; the path unchanged when nothing matches.
QString ResolveCaseInsensitive(const QString &path);

// A file name as the file system holds it (the bytes of a command-line
// argument, of a dropped file's address or of a path another instance sent) as
// the text the file functions take, by QFile::decodeName. False when that text
// does not give the same bytes back through QFile::encodeName: the name is not
// in the file system's encoding (UTF-8) and no file function of this program
// can reach the file; name is then the nearest text, for messages only.
bool FileNameFromBytes(const QByteArray &bytes, QString &name);
// What the user is told when such a name was given.
QString UnusableFileNameText(const QString &name);
