// A normal play-script import from pressing "导入" to the files written: the
// demo's lua.txt on the demo's play text of 7 lines and on one of 2,100 lines
// (900 dialogue lines) into a game of real size (3,000 events, 10,000
// dialogues, 1,000 persons whose names each dialogue line looks up), the
// event and dialogue pairs restored before each run. The first argument is
// how many times the demo's play stands in the text; the second whether the
// process the script runs in was started ahead (1, as the window has it
// ready: started when the window opened, or after the last run, and long
// since ready) or is started by the run (0). Counter lines_per_s: play-text
// lines imported a second.
#include "core/rfile.h"
#include "core/wfile.h"
#include "events/eventfile.h"
#include "events/scriptimport.h"
#include "fixtures/events_fixture.h"
#include "fixtures/leadin_fixture.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "platform/childprocess.h"
#include "platform/ini.h"
#include "platform/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <poll.h>
#include <random>

namespace {

void WriteOrDie(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

struct Game {
    QTemporaryDir dir;
    QByteArray kdefIdx, kdefGrp, talkIdx, talkGrp;

    Game()
    {
        DataCode = 0;
        BaseDir = dir.path() + '/';
        GamePath = BaseDir;
        IniFileName = QStringLiteral("Tarnix.ini");
        KdefIdxFile = QStringLiteral("kdef.idx");
        KdefGrpFile = QStringLiteral("kdef.grp");
        TalkIdxFile = QStringLiteral("talk.idx");
        TalkGrpFile = QStringLiteral("talk.grp");
        WriteOrDie(BaseDir + IniFileName, QByteArray("\xEF\xBB\xBF") + IniText(RecordsLayoutKeys()).toUtf8());
        const TIniFile ini(BaseDir + IniFileName);
        ReadRini(ini);
        ReadWini(ini);
        const RecordsFixtureSize size;
        BaseRFile = MakeRecordsFile(size, 7);
        BaseWFile = MakeBattleFile(size, 7);

        EventPairBytes(MakeEventList(3000, 42, DemoKdefTable()), kdefIdx, kdefGrp);
        std::mt19937 rng(5);
        int32_t end = 0;
        for (int i = 0; i < 10000; ++i) {
            const int n = 20 + int(rng() % 60);
            for (int k = 0; k < n; ++k)
                talkGrp.append(char(0xB0 + rng() % 0x40));
            end += n;
            char word[4];
            qToLittleEndian<int32_t>(end, word);
            talkIdx.append(word, 4);
        }
        WriteOrDie(BaseDir + QStringLiteral("lua.txt"), Utf16WithMark(QString::fromUtf8(DemoLeadInScript())));
    }
    // The play text of repeats demo plays; its line count.
    int play(int repeats) const
    {
        QString text;
        for (int i = 0; i < repeats; ++i)
            text += QString::fromUtf8(DemoPlayText());
        leadintxtname = BaseDir + QStringLiteral("play.txt");
        WriteOrDie(leadintxtname, Utf16WithMark(text));
        return int(text.count(QLatin1Char('\n')));
    }
    void restore() const
    {
        WriteOrDie(GameFile(KdefIdxFile), kdefIdx);
        WriteOrDie(GameFile(KdefGrpFile), kdefGrp);
        WriteOrDie(GameFile(TalkIdxFile), talkIdx);
        WriteOrDie(GameFile(TalkGrpFile), talkGrp);
    }
};

void BM_ImportDemoPlay(benchmark::State &state)
{
    static Game game;
    const int lines = game.play(int(state.range(0)));
    LeadInHooks hooks;
    QStringList shown;
    hooks.showMessage = [&shown](const QString &text) { shown << text; };
    TChildProcess ready;
    for (auto _ : state) {
        state.PauseTiming();
        game.restore();
        shown.clear();
        if (state.range(1)) {
            // Started and ready: it has said which build it is.
            QString why;
            if (!ready.Start(LeadInChildProgram(), why)) {
                state.SkipWithError(qPrintable(why));
                break;
            }
            pollfd p{ready.Channel(), POLLIN, 0};
            ::poll(&p, 1, 10000);
            hooks.readyChild = &ready;
        }
        state.ResumeTiming();
        const LeadInOutcome outcome = RunLeadInScript(BaseDir + QStringLiteral("lua.txt"), hooks);
        if (outcome.status != LeadInStatus::Ok || shown.size() != 1) {
            state.SkipWithError(qPrintable(outcome.message + shown.join(QLatin1Char('|'))));
            break;
        }
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportDemoPlay)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({300, 1})
    ->Args({300, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
