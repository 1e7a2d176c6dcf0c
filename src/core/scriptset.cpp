#include "core/scriptset.h"

#include "head/globals.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The names, read only from a regular file of this user's: looked at through
// the descriptor they are read from, never through a link, so that nothing
// put at the name after a look by path is read for them. False with why.
bool ReadOwnNames(const QString &path, QByteArray &bytes, QString &why)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd < 0 && errno != ELOOP) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        why = QStringLiteral("不是本用户的普通文件");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        ::close(fd);
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        return false;
    }
    return true;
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
    if (ReadOwnNames(names, bytes, why) && !SetNamesFrom(bytes, gameRoot, paths))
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
