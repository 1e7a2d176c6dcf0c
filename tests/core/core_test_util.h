// Helpers of the core tests: configuration files in a temporary folder and
// whole-model comparison of record files.
#pragma once

#include "core/rfile.h"
#include "head/globals.h"
#include "platform/ini.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace coretest {

// Replaces the file's content; its folder must exist. The file is closed when f goes out of scope,
// so callers can read it at once.
inline void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Writes text as the configuration file of folder (UTF-8 with its mark) and points BaseDir at it.
inline void UseIni(const QTemporaryDir &dir, const QString &text)
{
    BaseDir = dir.path() + '/';
    // A test that wants another name sets it after this call.
    IniFileName = QStringLiteral("Tarnix.ini");
    WriteBytes(BaseDir + IniFileName, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
}

// Gives four bytes per value, lowest first, on any machine: 258 becomes 02 01 00 00 and -1 becomes
// FF four times.
inline QByteArray Int32s(std::initializer_list<int32_t> values)
{
    QByteArray b;
    for (int32_t v : values) {
        const uint32_t u = uint32_t(v);
        for (int i = 0; i < 4; ++i)
            b.append(char((u >> (8 * i)) & 0xFF));
    }
    return b;
}

inline bool SameRecord(const TRdata &a, const TRdata &b)
{
    // The sizes must be compared first: std::equal reads as many bytes from b as a has.
    return a.shape() == b.shape() && a.size() == b.size() &&
           std::equal(a.bytes(), a.bytes() + a.size(), b.bytes());
}

inline bool SameType(const TRtype &a, const TRtype &b)
{
    // Equal record counts are settled here because the loop indexes both lists with a's count.
    if (a.datanum != b.datanum || a.namepos != b.namepos || a.mappos != b.mappos ||
        a.Rdata.size() != b.Rdata.size())
        return false;
    for (size_t i = 0; i < a.Rdata.size(); ++i)
        if (!SameRecord(a.Rdata[i], b.Rdata[i]))
            return false;
    return true;
}

inline bool SameFile(const TRFile &a, const TRFile &b)
{
    if (a.typenumber != b.typenumber || a.Rtype.size() != b.Rtype.size())
        return false;
    for (size_t t = 0; t < a.Rtype.size(); ++t)
        if (!SameType(a.Rtype[t], b.Rtype[t]))
            return false;
    return true;
}

// Compares whole keys, with case.
inline bool HasProblemKey(const ConfigProblems &problems, const QString &key)
{
    for (const ConfigProblem &p : problems)
        if (p.key == key)
            return true;
    return false;
}

} // namespace coretest
