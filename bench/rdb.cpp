// The SQLite form of a save slot of the demo's size and of the real size (the
// large demo's last slot: 1,000 persons of 150 members, 500 items, 200
// scenes, 100 martial arts): its read into the slot as read before (the R
// editor reading the slot again), into an empty working copy, and into the
// slot from a database whose persons a database program stored again in
// another order (read by their numbers). Counter x_select: the time over a
// plain query of every value of every table in the same iteration.
#include "recordsbench.h"

#include "core/rdb.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

struct Database {
    QString path, reordered;
    TRFile slot; // as the database form reads it
    int64_t values = 0;
};

void Exec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_close(db);
}

// Scale 0: a slot of the demo's size; 1: the real size.
const Database &DatabaseOfScale(int scale)
{
    static std::map<int, std::unique_ptr<Database>> databases;
    std::unique_ptr<Database> &d = databases[scale];
    if (!d) {
        const QTemporaryDir &dir = FixtureLayouts();
        InstallRdbHandlers();
        d = std::make_unique<Database>();
        const TRFile made = MakeRecordsFile(scale == 0 ? DemoRecordsSize() : RecordsFixtureSize{}, 2);
        d->path = dir.path() + QStringLiteral("/slot%1.db").arg(scale);
        d->reordered = dir.path() + QStringLiteral("/reordered%1.db").arg(scale);
        if (!WriteRdb(d->path, made).ok || !ReadRdb(d->path, d->slot).ok ||
            !QFile::copy(d->path, d->reordered))
            std::abort();
        const QByteArray persons = RTypeNames.value(1).toUtf8();
        Exec(d->reordered, QByteArray("CREATE TABLE x AS SELECT * FROM \"" + persons +
                                      "\" ORDER BY random(); DROP TABLE \"" + persons +
                                      "\"; ALTER TABLE x RENAME TO \"" + persons + "\";")
                               .constData());
        for (const TRtype &type : d->slot.Rtype)
            for (const TRdata &record : type.Rdata)
                d->values += record.shape().values();
    }
    return *d;
}

// Seconds of stepping through every table, reading every value.
double SelectSeconds(const QString &path)
{
    const auto t0 = BenchClock::now();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (int t = 0; t < RTypeCount; ++t) {
        sqlite3_stmt *s = nullptr;
        const QByteArray sql = "SELECT * FROM \"" + RTypeNames.value(t).toUtf8() + "\"";
        sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                if (sqlite3_column_type(s, c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return Since(t0);
}

// Mode 0: into the slot as read before; 1: into an empty working copy; 2:
// the persons stored again in another order, into the slot.
void BM_ReadDatabase(benchmark::State &state)
{
    const Database &d = DatabaseOfScale(int(state.range(0)));
    const int mode = int(state.range(1));
    const QString &path = mode == 2 ? d.reordered : d.path;
    double seconds = 0, select = 0;
    for (auto _ : state) {
        TRFile working = mode == 1 ? TRFile() : d.slot;
        const auto t0 = BenchClock::now();
        const ReadResult read = ReadRdb(path, working);
        const double s = Since(t0);
        if (!read.ok)
            state.SkipWithError(read.problems.empty() ? "read failed"
                                                      : read.problems[0].reason.toStdString().c_str());
        seconds += s;
        select += SelectSeconds(path);
        state.SetIterationTime(s);
    }
    state.counters["values"] = double(d.values);
    if (select > 0)
        state.counters["x_select"] = seconds / select;
}
BENCHMARK(BM_ReadDatabase)->ArgsProduct({{0, 1}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
