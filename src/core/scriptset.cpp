#include "core/scriptset.h"

#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr QByteArrayView SetNamesMagic = "TarnixLeadInSet 1\n";

// The set the names kept there name, each in the folder the names lie in;
// false when they cannot be told.
bool SetNamesFrom(const QByteArray &bytes, const QString &gameRoot, std::vector<QString> &paths)
{
    if (!bytes.startsWith(SetNamesMagic) || !bytes.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = bytes.mid(SetNamesMagic.size()).chopped(1).split('\n');
    for (const QByteArray &line : lines) {
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(line));
        if (name.isEmpty() || QDir::isAbsolutePath(name) || QDir::cleanPath(name) != name ||
            name.startsWith(QStringLiteral("../")))
            return false;
        paths.push_back(gameRoot + name);
    }
    return !paths.empty();
}

} // namespace

QString LeadInSetNamesPath(const QString &gameRoot)
{
    return gameRoot + QStringLiteral(".~leadin-set");
}

QByteArray LeadInSetNamesBytes(const std::vector<SafeFileBytes> &set, const QString &gameRoot)
{
    QByteArray bytes(SetNamesMagic.data(), SetNamesMagic.size());
    for (const SafeFileBytes &file : set)
        bytes += file.path.mid(gameRoot.size()).toUtf8().toPercentEncoding() + '\n';
    return bytes;
}

SaveResult SettleLeadInSetNames(const QString &gameRoot, SafeReadLock &hold, bool lock)
{
    const QString names = LeadInSetNamesPath(gameRoot);
    if (!lock && !QFileInfo::exists(names) && !QFileInfo(names).isSymLink())
        return SaveResult{true, QString()};
    if (SaveResult settled = RecoverFile(names, hold); !settled)
        return settled;
    const QFileInfo info(names);
    if (!info.exists() && !info.isSymLink())
        return SaveResult{true, QString()};
    QByteArray bytes;
    QString why;
    std::vector<QString> paths;
    if (info.isSymLink() || !info.isFile() || info.ownerId() != ::geteuid())
        why = QStringLiteral("不是本用户的普通文件");
    else if (ReadFileToEnd(names, bytes, why) && !SetNamesFrom(bytes, gameRoot, paths))
        why = QStringLiteral("内容无法识别");
    if (!why.isEmpty())
        return SaveResult{false, QStringLiteral("无法读取上次剧本导入所写文件的名单 %1：%2")
                                     .arg(QDir::toNativeSeparators(names), why)};
    if (SaveResult settled = RecoverFiles(paths); !settled)
        return settled;
    if (!QFile::remove(names))
        return SaveResult{false, QStringLiteral("无法删除文件 %1").arg(QDir::toNativeSeparators(names))};
    return SaveResult{true, QString()};
}

SaveResult SettleLeadInSet()
{
    const QString gameRoot = CanonicalFolder(GamePath);
    if (gameRoot.isEmpty())
        return SaveResult{true, QString()};
    SafeReadLock hold;
    return SettleLeadInSetNames(gameRoot, hold, false);
}
