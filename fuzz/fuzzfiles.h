// A scratch folder for the fuzz targets whose readers take a file name: one
// folder per process, in memory where the system has /dev/shm, removed at exit.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <unistd.h>

inline const QString &FuzzScratchFolder()
{
    // Never destroyed: the clean-up at exit runs after static objects are gone.
    static const QString *folder = [] {
        const QString root =
            QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto *path = new QString(root + QStringLiteral("/tarnix-fuzz-%1/").arg(::getpid()));
        QDir().mkpath(*path);
        std::atexit([] { QDir(FuzzScratchFolder()).removeRecursively(); });
        return path;
    }();
    return *folder;
}

// Writes bytes to name in the scratch folder and gives the file's path.
inline QString WriteScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = FuzzScratchFolder() + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}
