// What the test programs share for reading files back (a file's bytes) and
// for writing as another program does.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

// The whole file; empty when it cannot be read.
inline QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another program's save, announced to nobody and taking no lock: a temporary
// beside the file renamed over it. False when it could not be written.
inline bool RenameOverAsAnotherProgram(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".other");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}
