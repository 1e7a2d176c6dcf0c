// Demo step of the remake edition's four list files beside the R files: who
// leaves the team, effect frame counts, weapon and skill pairings with their
// bonus and the level-up experience, named in [file] and written through the
// lists' own writer.
#include "demo.h"

#include "../fixtures/records_fixture.h"
#include "platform/ini.h"
#include "records/remakelists.h"

#include <QDir>

#include <algorithm>

namespace {

bool WriteDemoRemakeLists(DemoContext &ctx, QString &error)
{
    TIniFile ini(ctx.ini);
    TRemakeListFiles files;
    const std::pair<const char *, const char *> keys[] = {{"Leave", "list\\leave.bin"},
                                                          {"Effect", "list\\effect.bin"},
                                                          {"Match", "list\\match.bin"},
                                                          {"Exp", "list\\exp.bin"}};
    for (size_t k = 0; k < std::size(keys); ++k) {
        if (!ini.WriteString(QStringLiteral("file"), QLatin1String(keys[k].first),
                             QLatin1String(keys[k].second))) {
            error = QStringLiteral("cannot write [file] %1").arg(QLatin1String(keys[k].first));
            return false;
        }
        files.path[k] =
            ctx.folder + QString::fromLatin1(keys[k].second).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    if (!QDir().mkpath(ctx.folder + QStringLiteral("list"))) {
        error = QStringLiteral("cannot create the list folder");
        return false;
    }
    const RecordsFixtureSize size = DemoRecordsSize();
    ClearRemakeLists();
    for (int i = 0; i < 20; ++i)
        LeaveList[size_t(i)] = int16_t(1 + (i * 7) % (size.persons - 1));
    for (int i = 0; i < EffectCount; ++i)
        EffectList[size_t(i)] = int16_t(4 + (i * 5) % 17);
    for (int i = 0; i < 30; ++i)
        MatchList[size_t(i)] = {int16_t((i * 3) % size.items), int16_t((i * 11) % size.arts),
                                int16_t(5 + i * 2)};
    MatchList[30] = {-1, 2, 0}; // an entry without a weapon
    for (int i = 0; i < ExpCount; ++i)
        ExpList[size_t(i)] = int16_t(std::min(32000, 50 + i * i * 3));
    const QStringList failures = SaveRemakeLists(files);
    ClearRemakeLists();
    if (!failures.isEmpty()) {
        error = failures.join(QLatin1Char(' '));
        return false;
    }
    return true;
}

} // namespace

TARNIX_DEMO_STEP(15, WriteDemoRemakeLists);
