// Names from the configuration use '\'; they are joined under a folder with
// '/' and each component is resolved without regard to case when the exact
// name is missing.
#pragma once

#include <QString>

// folder + name with '\' turned into '/', resolved component by component
// (exact name first, else the first entry equal without regard to case).
// A name that is already absolute is resolved alone.
QString ResolvePath(const QString &folder, const QString &name);
// ResolvePath(GamePath, name).
QString GameFile(const QString &name);
// A folder name with its trailing separator.
QString WithTrailingSeparator(const QString &folder);
// Resolves an existing path without regard to case; the path unchanged when nothing matches.
QString ResolveCaseInsensitive(const QString &path);
