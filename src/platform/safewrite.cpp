#include "platform/safewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

SafeWriteHookFn SafeWriteBeforeSecondCommitHook = nullptr;

namespace {

QString WriteFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), reason);
}

// Opens the temporary beside the target and writes every byte into it; the
// target itself is not touched until commit().
bool WriteTemporary(QSaveFile &file, const QByteArray &bytes, QString &error)
{
    const QFileInfo info(file.fileName());
    if (info.isDir()) {
        error = WriteFailure(file.fileName(), QStringLiteral("该名称是一个文件夹"));
        return false;
    }
    if (!file.open(QIODevice::WriteOnly)) {
        error = WriteFailure(file.fileName(), file.errorString());
        return false;
    }
    const qint64 written = bytes.isEmpty() ? 0 : file.write(bytes);
    if (written != bytes.size() || file.error() != QFileDevice::NoError) {
        error = WriteFailure(file.fileName(), file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// A second name for the old content of path, so that it can be put back after
// its replacement was renamed over it. A hard link costs nothing; a copy is the
// fallback on file systems without links. Empty when path did not exist.
bool KeepBackup(const QString &path, QString &backup, QString &error)
{
    backup.clear();
    if (!QFileInfo::exists(path))
        return true;
    const QByteArray target = QFile::encodeName(path);
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = path + QStringLiteral(".~bak%1").arg(n);
        if (QFileInfo::exists(candidate))
            continue;
        if (::link(target.constData(), QFile::encodeName(candidate).constData()) == 0) {
            backup = candidate;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (QFile::copy(path, candidate)) {
            backup = candidate;
            return true;
        }
        break;
    }
    error = WriteFailure(path, QStringLiteral("无法保留原文件的备份"));
    return false;
}

} // namespace

SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes)
{
    SaveResult result;
    QSaveFile file(path);
    if (!WriteTemporary(file, bytes, result.error))
        return result;
    if (!file.commit()) {
        result.error = WriteFailure(path, file.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

SaveResult SafeWritePair(const QString &idxPath, const QByteArray &idxBytes, const QString &grpPath,
                         const QByteArray &grpBytes)
{
    SaveResult result;
    QSaveFile idx(idxPath);
    QSaveFile grp(grpPath);
    if (!WriteTemporary(idx, idxBytes, result.error))
        return result;
    if (!WriteTemporary(grp, grpBytes, result.error)) {
        idx.cancelWriting();
        return result;
    }
    // Both temporaries are whole; only the two renames remain. The old index
    // stays reachable until the data file is in place too. QSaveFile replaces
    // the file a link points to, so that file is the one to keep.
    const QFileInfo idxInfo(idxPath);
    QString idxTarget = idxInfo.isSymLink() ? idxInfo.canonicalFilePath() : idxPath;
    if (idxTarget.isEmpty())
        idxTarget = idxPath;
    QString backup;
    if (!KeepBackup(idxTarget, backup, result.error)) {
        idx.cancelWriting();
        grp.cancelWriting();
        return result;
    }
    const bool idxExisted = !backup.isEmpty();
    if (!idx.commit()) {
        result.error = WriteFailure(idxPath, idx.errorString());
        grp.cancelWriting();
        if (idxExisted)
            QFile::remove(backup);
        return result;
    }
    if (SafeWriteBeforeSecondCommitHook)
        SafeWriteBeforeSecondCommitHook(idxPath, grpPath);
    if (!grp.commit()) {
        result.error = WriteFailure(grpPath, grp.errorString());
        bool restored;
        if (idxExisted)
            restored = std::rename(QFile::encodeName(backup).constData(),
                                   QFile::encodeName(idxTarget).constData()) == 0;
        else
            restored = QFile::remove(idxTarget);
        if (!restored && idxExisted)
            result.error += QStringLiteral("；原文件 %1 未能复原，旧内容保存在 %2")
                                .arg(QDir::toNativeSeparators(idxPath), QDir::toNativeSeparators(backup));
        else if (!restored)
            result.error += QStringLiteral("；新写入的 %1 未能删除").arg(QDir::toNativeSeparators(idxPath));
        return result;
    }
    if (idxExisted)
        QFile::remove(backup);
    result.ok = true;
    return result;
}
