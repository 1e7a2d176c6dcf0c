// Folders and files named by the system's bytes, as archives made on Chinese
// Windows unpack them (GBK names, which are not UTF-8): what the tests of
// such names use to make, list and remove them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <vector>

// "游戏" in GBK: a folder name the system's spelling reads back with U+FFFD.
inline const QByteArray GbkFolderName("\xd3\xce\xcf\xb7");

// The bytes as printf(1) escapes them, so that a shell passes a name that is
// not UTF-8 to a program as it is.
inline QString PrintfEscapes(const QByteArray &bytes)
{
    QString escaped;
    for (const char c : bytes)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return escaped;
}

// The names in a folder, as the system has them, sorted.
inline std::vector<QByteArray> RawEntries(const QByteArray &folder)
{
    std::vector<QByteArray> names;
    if (DIR *d = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Empties a test's folder by the system's names, which QTemporaryDir cannot
// spell when they are not UTF-8.
struct RemovedByBytes {
    const QTemporaryDir &dir;
    ~RemovedByBytes()
    {
        const QByteArray folder = QFile::encodeName(dir.path());
        for (const QByteArray &name : RawEntries(folder))
            std::filesystem::remove_all((folder + '/' + name).toStdString());
    }
};
