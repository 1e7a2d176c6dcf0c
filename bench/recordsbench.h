// What the record benchmarks share: the fixture game's record and battle
// layouts, read once into the engine's state from a configuration file in a
// folder of their own (where the benchmarks write their files too), and the
// seconds since a start.
#pragma once

#include "core/rfile.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>

using BenchClock = std::chrono::steady_clock;

inline double Since(BenchClock::time_point t0)
{
    return std::chrono::duration<double>(BenchClock::now() - t0).count();
}

inline QTemporaryDir &FixtureLayouts()
{
    static QTemporaryDir dir;
    static const bool ready = [] {
        DataCode = 0;
        BaseDir = dir.path() + '/';
        IniFileName = QStringLiteral("Tarnix.ini");
        QFile ini(BaseDir + IniFileName);
        if (!ini.open(QIODevice::WriteOnly))
            std::abort();
        ini.write(QByteArray("\xEF\xBB\xBF") + IniText(RecordsLayoutKeys()).toUtf8());
        ini.close();
        const TIniFile file(BaseDir + IniFileName);
        ReadRini(file);
        ReadWini(file);
        return true;
    }();
    (void)ready;
    return dir;
}
