/*
 * Turns the registry keys of one extension into freedesktop files, so that a Linux desktop opens
 * that extension with this program. WriteXdgAssociation drives it: it reads the keys, builds the
 * Exec line, then writes the MIME package (own types only), the desktop entry and last
 * mimeapps.list, stopping at the first failure. The edit of mimeapps.list is a pure function from
 * bytes to bytes, SetDefaultApplication, which works on lines held by TKeyFileLines. The order
 * matters: the list names the desktop entry by its file name, so the entry is on disk before
 * anything points to it.
 */
#include "shell/assocxdg.h"

#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/ini.h"
#include "platform/registrystore.h"
#include "platform/safewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QXmlStreamWriter>

#include <optional>

namespace {

// mimeapps.list is a short list of lines; a far larger file is not one we edit.
constexpr qint64 MaxMimeappsBytes = 4 * 1024 * 1024;

// The lines of a key file, edited in place so that lines we do not touch stay as they were.
class TKeyFileLines {
  public:
    explicit TKeyFileLines(const QByteArray &bytes)
    {
        // Splitting empty bytes would give one empty line, and a new list would then begin with a
        // blank line.
        if (bytes.isEmpty())
            return;
        lines_ = bytes.split('\n');
        // A final newline makes split give an empty last item: "a\nb\n" becomes "a", "b", "".
        // Bytes() ends every line with a newline, so keeping that item would add a blank line at
        // each rewrite. Input without a final newline gains one.
        if (bytes.endsWith('\n'))
            lines_.removeLast();
    }
    QByteArray Bytes() const
    {
        QByteArray out;
        for (const QByteArray &line : lines_)
            out += line + '\n';
        return out;
    }
    // Gives nullopt when the section or key is absent and an empty value when the key is there
    // with nothing after '='. Only the first '=' separates, so later ones belong to the value.
    std::optional<QByteArray> Value(const QByteArray &section, const QByteArray &key) const
    {
        const int at = FindKey(section, key);
        if (at < 0)
            return std::nullopt;
        const QByteArray line = lines_[at];
        return line.mid(line.indexOf('=') + 1).trimmed();
    }
    // Replaces the key's line where it stands, or adds it to its section, or adds the section at
    // the end of the file. The value is written as given, so the caller joins lists and adds their
    // semicolons beforehand.
    void Set(const QByteArray &section, const QByteArray &key, const QByteArray &value)
    {
        const QByteArray line = key + '=' + value;
        const int at = FindKey(section, key);
        if (at >= 0) {
            lines_[at] = line;
            return;
        }
        const int header = FindSection(section);
        if (header < 0) {
            // One blank line sets the new section off from the text before it; none is added in an
            // empty file or after a line that is already blank.
            if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
                lines_.append(QByteArray());
            lines_.append('[' + section + ']');
            lines_.append(line);
            return;
        }
        // After the section's last line that is not blank.
        int insertAt = header + 1;
        for (int i = header + 1; i < SectionEnd(header); ++i) {
            if (!lines_[i].trimmed().isEmpty())
                insertAt = i + 1;
        }
        lines_.insert(insertAt, line);
    }
    void Remove(const QByteArray &section, const QByteArray &key)
    {
        const int at = FindKey(section, key);
        if (at >= 0)
            lines_.removeAt(at);
    }

  private:
    // Finds the first header of that name, ignoring blanks around it, or gives -1. Should a
    // section occur twice, lookups and edits all work on the first.
    int FindSection(const QByteArray &section) const
    {
        for (int i = 0; i < lines_.size(); ++i) {
            if (lines_[i].trimmed() == '[' + section + ']')
                return i;
        }
        return -1;
    }
    // Index one past the section's last line: the next line that begins with '[', or the number of
    // lines for the last section.
    int SectionEnd(int header) const
    {
        for (int i = header + 1; i < lines_.size(); ++i) {
            if (lines_[i].trimmed().startsWith('['))
                return i;
        }
        return int(lines_.size());
    }
    int FindKey(const QByteArray &section, const QByteArray &key) const
    {
        const int header = FindSection(section);
        if (header < 0)
            return -1;
        for (int i = header + 1; i < SectionEnd(header); ++i) {
            const QByteArray line = lines_[i].trimmed();
            const int eq = line.indexOf('=');
            // Blanks around the key are ignored, so "text/plain = a.desktop" matches "text/plain".
            // Comment lines and lines with no key before the '=' are passed over, and the first
            // match wins.
            if (!line.startsWith('#') && eq > 0 && line.left(eq).trimmed() == key)
                return i;
        }
        return -1;
    }
    QList<QByteArray> lines_;
};

// Splits a semicolon list and drops empty items, so the usual closing semicolon gives no extra
// one: "a.desktop;b.desktop;" yields two items.
QList<QByteArray> ListItems(const QByteArray &value)
{
    QList<QByteArray> items;
    for (const QByteArray &item : value.split(';')) {
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    }
    return items;
}

// Counterpart of ListItems: each item gets a semicolon after it, the last one too, and an empty
// list gives an empty value.
QByteArray ListValue(const QList<QByteArray> &items)
{
    QByteArray value;
    for (const QByteArray &item : items)
        value += item + ';';
    return value;
}

bool HasControlCharacter(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A string value of a desktop entry: backslashes escaped, line breaks and other
// control characters (which only a damaged store could hold) given as blanks.
QString DesktopString(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QLatin1Char(' ');
        else
            out += c;
    }
    return out;
}

// Creates the folder first, since a fresh user account may lack applications or mime/packages;
// mkpath also succeeds when the folder exists. The error text is set only on failure.
bool WriteFile(const QString &path, const QByteArray &bytes, QString &error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const SaveResult saved = SafeWriteFile(path, bytes);
    if (!saved)
        error = saved.error;
    return saved.ok;
}

// Builds the shared-mime-info XML that teaches the desktop an extension it doesn't know. For "grp"
// it holds the type application/x-tarnix-grp with the glob "*.grp". The XML writer escapes the
// comment text, so a description with '&' or '<' is passed in as it is.
QByteArray MimePackage(const QString &mimeType, const QString &ext, const QString &comment, int iconIndex)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("mime-info"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    xml.writeStartElement(QStringLiteral("mime-type"));
    xml.writeAttribute(QStringLiteral("type"), mimeType);
    xml.writeTextElement(QStringLiteral("comment"), comment);
    // The program file carries no icons here; the document icons of the theme stand
    // in for them: the play script (icon 4) as text, every other kind as a picture.
    xml.writeEmptyElement(QStringLiteral("generic-icon"));
    xml.writeAttribute(QStringLiteral("name"),
                       iconIndex == 4 ? QStringLiteral("text-x-generic") : QStringLiteral("image-x-generic"));
    xml.writeEmptyElement(QStringLiteral("glob"));
    xml.writeAttribute(QStringLiteral("pattern"), QStringLiteral("*.") + ext);
    // Above the weight of a type another package may give the same extension.
    xml.writeAttribute(QStringLiteral("weight"), QStringLiteral("60"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace

// The lookup ignores case: "PNG" gives image/png. An extension outside the table gets a type of
// our own, so "jpeg", which isn't listed, becomes application/x-tarnix-jpeg and not image/jpeg.
QString MimeTypeOfExtension(const QString &ext)
{
    const QString lower = ext.toLower();
    static const std::pair<const char *, const char *> common[] = {
        {"txt", "text/plain"}, {"bmp", "image/bmp"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"gif", "image/gif"},
    };
    for (const auto &[e, type] : common) {
        if (lower == QLatin1String(e))
            return QLatin1String(type);
    }
    return QStringLiteral("application/x-tarnix-") + lower;
}

// Tests the same prefix that MimeTypeOfExtension puts before unlisted extensions; the two must
// change together, or WriteXdgAssociation would no longer write packages for those types.
bool IsOwnMimeType(const QString &mimeType)
{
    return mimeType.startsWith(QLatin1String("application/x-tarnix-"));
}

QString DesktopFileId(const QString &progId)
{
    return QStringLiteral("tarnix-") + progId + QStringLiteral(".desktop");
}

// Escapes in two layers: first by the Exec rules for each word, then by the string rules for the
// whole value. The word /x/50%$.ini becomes /x/50%%$.ini, then "/x/50%%\$.ini" in quotes, and
// finally "/x/50%%\\$.ini". On false exec is left untouched, also when there is no program word or
// it is empty.
bool DesktopExecOf(const QStringList &words, QString &exec)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`=");
    QStringList out;
    if (words.isEmpty() || words.first().isEmpty())
        return false;
    for (const QString &word : words) {
        // Refused here because DesktopString would turn the character into a blank further down,
        // and the entry would then name another path.
        if (HasControlCharacter(word))
            return false;
        QString arg = word;
        arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
        // An empty word after the program must be written as "" or the launcher would lose that
        // argument.
        bool needsQuotes = arg.isEmpty();
        for (QChar c : arg)
            needsQuotes = needsQuotes || reserved.contains(c);
        if (needsQuotes) {
            QString quoted = QStringLiteral("\"");
            for (QChar c : arg) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                    c == QLatin1Char('\\'))
                    quoted += QLatin1Char('\\');
                quoted += c;
            }
            arg = quoted + QLatin1Char('"');
        }
        out << arg;
    }
    // Added after the loop so that its percent sign isn't doubled; "%%f" would reach the program
    // as the plain text "%f".
    out << QStringLiteral("%f");
    // The value itself is a desktop-entry string, whose backslashes are escaped once more.
    exec = DesktopString(out.join(QLatin1Char(' ')));
    return true;
}

// Makes desktopId the handler of mimeType in three sections. With "a.desktop;b.desktop;" among the
// added associations and b.desktop as the id, the line becomes "b.desktop;a.desktop;". Running it
// again on its own result changes nothing. Empty input gives a new list with the first two
// sections.
QByteArray SetDefaultApplication(const QByteArray &mimeapps, const QString &mimeType,
                                 const QString &desktopId)
{
    TKeyFileLines lines(mimeapps);
    const QByteArray type = mimeType.toUtf8();
    const QByteArray id = desktopId.toUtf8();
    // Our entry replaces the user's earlier default for the type.
    lines.Set("Default Applications", type, id + ';');

    // The id goes in first and is skipped in the old list, so it leads and occurs once.
    QList<QByteArray> added{id};
    for (const QByteArray &item : ListItems(lines.Value("Added Associations", type).value_or(QByteArray()))) {
        if (item != id)
            added << item;
    }
    lines.Set("Added Associations", type, ListValue(added));

    // An id left among the removed associations would contradict the default just set. When it was
    // the only item the whole line goes, and a type without such a line gets none.
    if (const auto removedValue = lines.Value("Removed Associations", type)) {
        QList<QByteArray> removed = ListItems(*removedValue);
        removed.removeAll(id);
        if (removed.isEmpty())
            lines.Remove("Removed Associations", type);
        else
            lines.Set("Removed Associations", type, ListValue(removed));
    }
    return lines.Bytes();
}

// Everything that depends on the store and the paths is checked before the first write, so a
// missing key or an unusable path leaves no file behind. A later write failure keeps the files
// already written.
bool WriteXdgAssociation(const TRegistryStore &store, const QString &ext, const QString &programPath,
                         QString &error)
{
    const TRootKey user = TRootKey::HKEY_CURRENT_USER;
    const QString classes = QStringLiteral("Software\\Classes\\");
    const QString progId = store.Value(user, classes + QLatin1Char('.') + ext);
    const QString command = store.Value(user, classes + progId + QStringLiteral("\\shell\\open\\command"));
    if (progId.isEmpty() || command.isEmpty()) {
        error = QStringLiteral("注册表项不存在：%1")
                    .arg(RootKeyName(user) + QLatin1Char('\\') + classes + progId);
        return false;
    }
    const QString description = store.Value(user, classes + progId);
    const QString verb = store.Value(user, classes + progId + QStringLiteral("\\shell\\open"));
    const QString icon = store.Value(user, classes + progId + QStringLiteral("\\DefaultIcon"));
    const int comma = icon.lastIndexOf(QLatin1Char(','));
    // The index follows the last comma, as the path before it may hold commas: "/a,b/app,4" gives
    // 4. Without a comma it is -1, which MimePackage treats as a picture.
    const int iconIndex = comma >= 0 ? icon.mid(comma + 1).toInt() : -1;

    // A file opened from the desktop starts the program in whatever folder the launcher
    // has; the configuration in use now, named first, keeps the base folder this one.
    QStringList words{programPath};
    if (!BaseDir.isEmpty())
        words << ConfigFilePath();
    QString exec;
    if (!DesktopExecOf(words, exec)) {
        error = QStringLiteral("程序路径无法写入桌面文件：%1").arg(words.join(QLatin1Char(' ')));
        return false;
    }
    const QString mimeType = MimeTypeOfExtension(ext);
    const QString dataHome = XdgDataHome();
    // The common types are already described by the desktop's own MIME database, so only our types
    // need a package.
    if (IsOwnMimeType(mimeType)) {
        // Lower case in the file name keeps "GRP" and "grp" from leaving two packages on a file
        // system that tells them apart.
        const QString package =
            dataHome + QStringLiteral("/mime/packages/tarnix-") + ext.toLower() + QStringLiteral(".xml");
        if (!WriteFile(package, MimePackage(mimeType, ext.toLower(), description, iconIndex), error))
            return false;
    }

    const QString desktopId = DesktopFileId(progId);
    // The values go in through one call of arg with all of them, which replaces the markers in a
    // single pass. Chained calls would search the inserted text again, and a path with "%%4" in
    // Exec could be taken for a marker. %5 is either a whole Path line with its newline or
    // nothing; a base folder with control characters gets no Path line, since DesktopString would
    // change it into another folder.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Comment=%2\n"
                                         "Exec=%3\n"
                                         "%5"
                                         "MimeType=%4;\n"
                                         "NoDisplay=true\n"
                                         "Terminal=false\n")
                              .arg(DesktopString(ProgramTitle), DesktopString(verb), exec, mimeType,
                                   BaseDir.isEmpty() || HasControlCharacter(BaseDir)
                                       ? QString()
                                       : QStringLiteral("Path=%1\n").arg(DesktopString(BaseDir)));
    if (!WriteFile(dataHome + QStringLiteral("/applications/") + desktopId, entry.toUtf8(), error))
        return false;

    const QString mimeapps = XdgConfigHome() + QStringLiteral("/mimeapps.list");
    // Stays empty when there is no list yet, and SetDefaultApplication then starts a new one.
    QByteArray before;
    if (QFileInfo::exists(mimeapps)) {
        // A list we cannot read whole is left alone rather than replaced by our lines.
        if (QString why; !ReadFileToEnd(mimeapps, before, why, MaxMimeappsBytes)) {
            error = QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(mimeapps), why);
            return false;
        }
    }
    return WriteFile(mimeapps, SetDefaultApplication(before, mimeType, desktopId), error);
}
