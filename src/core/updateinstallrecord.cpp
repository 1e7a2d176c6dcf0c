// The install's record: written through the safe writer beside the program
// before anything else of the install, its second part (the folders the
// install made) appended once they are made, read back by the settling.
#include "core/updateinstallinternal.h"

#include <QCryptographicHash>
#include <QHash>

namespace updateinstall {

namespace {

QByteArray Digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool Number(const QByteArray &text, quint64 &value)
{
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok && !text.startsWith('+') && !text.startsWith('-');
}

} // namespace

TFileId IdAt(int dir, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TFileId{};
    return TFileId{true, st.st_dev, st.st_ino};
}

// Removes name from dir when it is still the file id: a file another wrote
// at the name meanwhile stays.
void RemoveOwn(int dir, const QByteArray &name, const TFileId &id)
{
    if (id.known && IdAt(dir, name) == id)
        ::unlinkat(dir, name.constData(), 0);
}

QString RelativePath(const QString &from, const QString &to)
{
    const QString relative = QDir(from).relativeFilePath(to);
    return relative.isEmpty() ? QStringLiteral(".") : relative;
}

// A folder the record names relative to its own, from folder; empty when it
// leads nowhere a folder can be (above the root).
QString ResolvedPath(const QString &folder, const QString &relative)
{
    if (relative == QLatin1String("."))
        return folder;
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    return path.startsWith(QLatin1Char('/')) && path != QLatin1String("/..") && !path.startsWith(QLatin1String("/../"))
               ? path
               : QString();
}

// The first part of the record; empty when a name holds a line break.
QByteArray EncodeRecord(const TRecord &r)
{
    QStringList texts{r.written};
    QByteArray out = RecordMagic + '\n' + "W " + r.written.toUtf8() + '\n';
    for (const TRecordFolder &f : r.folders) {
        texts << f.relative;
        out += "V " +
               (f.known ? QByteArray::number(quint64(f.dev)) + ' ' + QByteArray::number(quint64(f.ino))
                        : QByteArray("- -")) +
               ' ' + f.relative.toUtf8() + '\n';
    }
    if (r.base >= 0)
        out += "B " + QByteArray::number(r.base) + '\n';
    for (const auto &[folder, name] : r.files) {
        texts << name;
        out += "F " + QByteArray::number(folder) + ' ' + name.toUtf8() + '\n';
    }
    for (const QString &top : r.tops) {
        texts << top;
        out += "D " + top.toUtf8() + '\n';
    }
    for (const QString &text : texts)
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            return QByteArray();
    return out;
}

// The second part for the record's first part: the folder k of the record
// is now the held one made[k].
QByteArray MadeFoldersPart(const QByteArray &first, const std::vector<std::pair<int, struct stat>> &made)
{
    QByteArray out;
    for (const auto &[k, st] : made)
        out += "M " + QByteArray::number(k) + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
               QByteArray::number(quint64(st.st_ino)) + '\n';
    return out + "S " + Digest(first + out) + '\n';
}
bool DecodeRecord(const QByteArray &bytes, TRecord &r)
{
    if (!bytes.startsWith(RecordMagic + '\n'))
        return false;
    // The second part begins at its first "M" or "S" line.
    qsizetype second = bytes.size();
    for (qsizetype at = bytes.indexOf('\n'); at >= 0 && at + 1 < bytes.size(); at = bytes.indexOf('\n', at + 1))
        if (bytes[at + 1] == 'M' || bytes[at + 1] == 'S') {
            second = at + 1;
            break;
        }
    QList<QByteArray> lines = bytes.left(second).split('\n');
    if (!lines.takeLast().isEmpty())
        return false;
    lines.removeFirst();
    quint64 a = 0, b = 0;
    for (const QByteArray &line : lines) {
        if (line.size() < 3 || line[1] != ' ')
            return false;
        const QByteArray rest = line.mid(2);
        const qsizetype space = rest.indexOf(' ');
        switch (line[0]) {
        case 'W':
            if (!r.written.isEmpty() || !rest.startsWith('/'))
                return false;
            r.written = QString::fromUtf8(rest);
            break;
        case 'V': {
            const qsizetype space2 = rest.indexOf(' ', space + 1);
            TRecordFolder f;
            f.relative = QString::fromUtf8(rest.mid(space2 + 1));
            const QByteArray dev = rest.left(space), ino = rest.mid(space + 1, space2 - space - 1);
            if (space < 0 || space2 < 0 || f.relative.isEmpty())
                return false;
            if (dev != "-" || ino != "-") {
                if (!Number(dev, a) || !Number(ino, b))
                    return false;
                f.known = true;
                f.dev = dev_t(a);
                f.ino = ino_t(b);
            }
            r.folders.push_back(f);
            break;
        }
        case 'B':
            if (!Number(rest, a) || a >= r.folders.size())
                return false;
            r.base = int(a);
            break;
        case 'F':
            if (space < 0 || !Number(rest.left(space), a) || a >= r.folders.size() ||
                rest.size() == space + 1 || rest.indexOf('/', space) >= 0)
                return false;
            r.files.emplace_back(int(a), QString::fromUtf8(rest.mid(space + 1)));
            break;
        case 'D':
            r.tops << QString::fromUtf8(rest);
            break;
        default:
            return false;
        }
    }
    if (r.written.isEmpty() || r.folders.empty() || r.folders.front().relative != QLatin1String(".") ||
        r.files.empty())
        return false;
    // The second part counts only whole: cut short, the install had not begun its set.
    const QByteArray part = bytes.mid(second);
    const qsizetype seal = part.lastIndexOf("S ");
    if (part.isEmpty() || !part.endsWith('\n') || seal < 0 || (seal > 0 && part[seal - 1] != '\n') ||
        part.mid(seal + 2).chopped(1) != Digest(QByteArrayView(bytes).first(second + seal)))
        return true;
    std::vector<std::pair<size_t, TRecordFolder>> made;
    for (const QByteArray &line : part.left(seal).split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        quint64 k = 0;
        if (fields.size() != 4 || fields[0] != "M" || !Number(fields[1], k) || k >= r.folders.size() ||
            !Number(fields[2], a) || !Number(fields[3], b))
            return true;
        TRecordFolder f = r.folders[k];
        f.known = f.made = true;
        f.dev = dev_t(a);
        f.ino = ino_t(b);
        made.emplace_back(size_t(k), f);
    }
    for (const auto &[k, f] : made)
        r.folders[k] = f;
    return true;
}

// The earlier form: "TARNIX-UPDATE-1", "B <path>" naming the base folder,
// "F <path>" for each file, "D <path>" for each top folder made, all absolute.
bool DecodeOldRecord(const QByteArray &bytes, QString &base, std::vector<QString> &files, QStringList &folders)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines.takeFirst() != OldRecordMagic || !lines.takeLast().isEmpty())
        return false;
    for (const QByteArray &line : lines) {
        const QString path = QString::fromUtf8(line.mid(2));
        if (line.size() < 3 || line[1] != ' ' || !path.startsWith(QLatin1Char('/')))
            return false;
        if (line[0] == 'F')
            files.push_back(path);
        else if (line[0] == 'D')
            folders << path;
        else if (line[0] == 'B')
            base = path;
        else
            return false;
    }
    return !files.empty();
}

// The record's own set: one file beside the program.
std::vector<SafeFileAt> RecordSet(int folder, const QString &record, const QByteArray &bytes)
{
    return {SafeFileAt{folder, FolderOf(record), NameOf(record), bytes}};
}

// The record of a plan's set: its folders as held now, relative to the
// record's folder (a folder the install makes is not identified yet), and
// the paths of those folders.
TRecord RecordOf(const QString &recordFolderPath, int recordFolder, const THeldFolders &held,
                 const std::vector<SafeFileAt> &files, const QString &base, const QStringList &tops,
                 std::vector<QString> &paths)
{
    TRecord r;
    r.written = recordFolderPath;
    QHash<QString, int> index;
    const auto add = [&](const QString &path, int fd) {
        if (const auto known = index.constFind(path); known != index.constEnd())
            return *known;
        TRecordFolder f;
        f.relative = RelativePath(recordFolderPath, path);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            f.known = true;
            f.dev = st.st_dev;
            f.ino = st.st_ino;
        }
        r.folders.push_back(f);
        paths.push_back(path);
        index.insert(path, int(r.folders.size() - 1));
        return int(r.folders.size() - 1);
    };
    add(recordFolderPath, recordFolder);
    if (!base.isEmpty())
        r.base = add(base, held.Fd(base));
    for (const SafeFileAt &file : files)
        r.files.emplace_back(add(file.folderPath, file.folder), file.name);
    for (const QString &top : tops)
        r.tops << RelativePath(recordFolderPath, top);
    return r;
}

} // namespace updateinstall
