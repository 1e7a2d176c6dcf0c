/*
 * Turns names written with '\' and in any letter case into paths that fit a file system where case
 * matters. ResolvePath joins folder and name, and ResolveCaseInsensitive then walks the result
 * part by part, asking the disk at each step. Nothing is cached, so an answer holds only for the
 * moment of the call. The game folder comes from the shared GamePath and BaseDir.
 */
#include "platform/paths.h"

#include "platform/sharedstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The first entry of folder whose name equals name without regard to case, in
// name order so that the choice does not depend on the file system's order.
QString FindEntryIgnoringCase(const QString &folder, const QString &name)
{
    // For the first part of a relative path nothing has been resolved yet, so folder is empty and
    // the current folder is searched.
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

} // namespace

QString ResolveCaseInsensitive(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QStringList parts = path.split(QLatin1Char('/'));
    QString result;
    int first = 0;
    // "/data/x" splits into "", "data" and "x"; the empty first part stands for the root, so the
    // loop starts at 1.
    if (path.startsWith(QLatin1Char('/'))) {
        result = QStringLiteral("/");
        first = 1;
    }
    bool missing = false;
    for (int i = first; i < parts.size(); ++i) {
        const QString &part = parts[i];
        const bool last = i == parts.size() - 1;
        // In "a//b" the empty middle part adds the second '/'; in "a/" the empty last part adds
        // nothing, as the result already ends in one.
        if (part.isEmpty()) {
            // Doubled or trailing separators stay as they were given.
            if (!last || !result.endsWith(QLatin1Char('/')))
                result += QLatin1Char('/');
            continue;
        }
        QString chosen = part;
        if (!missing && part != QLatin1String(".") && part != QLatin1String("..")) {
            const QString candidate = result + part;
            // The exact name wins, and the folder is listed only without it: r0.grp becomes R0.GRP
            // only when no r0.grp exists.
            if (!QFileInfo::exists(candidate)) {
                const QString found = FindEntryIgnoringCase(result, part);
                if (found.isEmpty())
                    missing = true; // nothing below a missing folder can exist
                else
                    chosen = found;
            }
        }
        result += chosen;
        if (!last)
            result += QLatin1Char('/');
    }
    return result;
}

QString ResolvePath(const QString &folder, const QString &name)
{
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Tested after the replacement, so a name starting with '\' counts as absolute too.
    if (relative.startsWith(QLatin1Char('/')) || folder.isEmpty())
        return ResolveCaseInsensitive(relative);
    QString base = folder;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ResolveCaseInsensitive(WithTrailingSeparator(base) + relative);
}

QString GameFile(const QString &name)
{
    // An empty game folder is the configuration file's folder, as the original's
    // current folder was when it was started from its icon.
    return ResolvePath(GamePath.isEmpty() ? BaseDir : GamePath, name);
}

bool GameFolderSet()
{
    // An empty GamePath counts as set, because GameFile then uses BaseDir.
    return GamePath != NoGameFolder;
}

QString NoGameFolderText()
{
    return QStringLiteral(
        "没有设置游戏文件夹（配置文件中没有 [run] gamepath），不读取游戏的文件。请先设置游戏文件夹。");
}

QString HeldSpelling(const QString &path, const QStringList &held)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    // Both sides are made absolute and clean, so a relative name in held can match. The whole path
    // is compared without case, folders included, and the first match is returned as held spells
    // it.
    const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString &name : held)
        if (!name.isEmpty() &&
            QDir::cleanPath(QFileInfo(name).absoluteFilePath()).compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    return path;
}

QString WithTrailingSeparator(const QString &folder)
{
    // An empty folder stays empty; a '/' added here would turn a relative name into one under the
    // root.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    if (folder.endsWith(QLatin1Char('\\')))
        return folder.left(folder.size() - 1) + QLatin1Char('/');
    return folder + QLatin1Char('/');
}

bool FileNameFromBytes(const QByteArray &bytes, QString &name)
{
    name = QFile::decodeName(bytes);
    // Decoding replaces bytes that are not valid, so encoding cannot give them back: in UTF-8 a
    // lone FF byte comes back as EF BF BD.
    return QFile::encodeName(name) == bytes;
}

QString UnusableFileNameText(const QString &name)
{
    return QStringLiteral("无法打开文件“%1”：文件名不是UTF-8编码。").arg(QDir::toNativeSeparators(name));
}

QString CanonicalFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    const QString c = QFileInfo(folder).canonicalFilePath();
    if (c.isEmpty())
        return QString();
    // The root is "/" already and must not become "//".
    return c.endsWith(QLatin1Char('/')) ? c : c + QLatin1Char('/');
}
