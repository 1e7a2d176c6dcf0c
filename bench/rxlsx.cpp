// The spreadsheet form of a save slot: the export of a slot of the demo's
// size and of one of the real size (the large demo's last slot: 1,000 persons
// of 150 members, 500 items, 200 scenes, 100 martial arts), and the import of
// the export back into the slot (the unchanged round trip), of pandas' round
// trip of it with one value edited (16-digit values as number cells) into the
// slot, and of the export into an empty working copy. Counters: cells, and
// x_openpyxl, the time over openpyxl's for the same workbook: its
// load_workbook(read_only=True, data_only=True) of every value (as pandas
// reads), or its write of the same cells; only where python3 with openpyxl is
// installed.
#include "recordsbench.h"

#include "core/rfile.h"
#include "fixtures/records_fixture.h"
#include "fixtures/xlsx_fixture.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/safewrite.h"
#include "records/rxlsx.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using Clock = BenchClock;

struct Book {
    TRFile slot;
    QString exported, pandas; // the export, and pandas' round trip of it with 生命 of person 0 edited
    int64_t cells = 0;
    double openpyxlRead = 0, openpyxlWrite = 0; // seconds, 0 when openpyxl is missing
};

// Seconds openpyxl takes to read every value of the workbook and to write the
// same cells again; zeros without python3 and openpyxl.
std::pair<double, double> OpenpyxlSeconds(const QString &path)
{
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {0, 0};
    // The best of three runs, as the benchmark's own time is the mean of many.
    const QString script =
        QStringLiteral("import sys, time, openpyxl\n"
                       "reads, writes = [], []\n"
                       "for k in range(3):\n"
                       "    t0 = time.perf_counter()\n"
                       "    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)\n"
                       "    sheets = [(ws.title, [list(r) for r in ws.iter_rows(values_only=True)]) for ws "
                       "in wb.worksheets]\n"
                       "    t1 = time.perf_counter()\n"
                       "    out = openpyxl.Workbook()\n"
                       "    out.remove(out.active)\n"
                       "    for title, rows in sheets:\n"
                       "        ws = out.create_sheet(title)\n"
                       "        for r in rows:\n"
                       "            ws.append(r)\n"
                       "    out.save(sys.argv[1] + '.openpyxl.xlsx')\n"
                       "    reads.append(t1 - t0)\n"
                       "    writes.append(time.perf_counter() - t1)\n"
                       "print(min(reads), min(writes))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return {0, 0};
    const QStringList times = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
    return {times.value(0).toDouble(), times.value(1).trimmed().toDouble()};
}

// Scale 0: a slot of the demo's size; 1: the real size.
const Book &BookOfScale(int scale)
{
    static std::map<int, std::unique_ptr<Book>> books;
    std::unique_ptr<Book> &book = books[scale];
    if (!book) {
        const QTemporaryDir &dir = FixtureLayouts();
        book = std::make_unique<Book>();
        RecordsFixtureSize size = scale == 0 ? DemoRecordsSize() : RecordsFixtureSize{};
        book->slot = MakeRecordsFile(size, 2);
        for (const TRtype &type : book->slot.Rtype)
            for (const TRdata &record : type.Rdata)
                book->cells += record.shape().values();
        book->exported = dir.path() + QStringLiteral("/slot%1.xlsx").arg(scale);
        book->pandas = dir.path() + QStringLiteral("/pandas%1.xlsx").arg(scale);
        if (!ExportRXlsx(book->exported, book->slot).ok)
            std::abort();
        QFile in(book->exported);
        if (!in.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray edited = xlsxfix::ReplaceCells(xlsxfix::PandasRoundTrip(in.readAll()), 2,
                                                        {{"J2", R"(<c r="J2" t="n"><v>999</v></c>)"}});
        if (edited.isEmpty() || !SafeWriteFile(book->pandas, edited).ok)
            std::abort();
        std::tie(book->openpyxlRead, book->openpyxlWrite) = OpenpyxlSeconds(book->exported);
    }
    return *book;
}

void Report(benchmark::State &state, const Book &book, double seconds, double openpyxl)
{
    state.counters["cells"] = double(book.cells);
    if (openpyxl > 0 && seconds > 0)
        state.counters["x_openpyxl"] = seconds / double(state.iterations()) / openpyxl;
}

void BM_ExportSlot(benchmark::State &state)
{
    const Book &book = BookOfScale(int(state.range(0)));
    const QString path = book.exported + QStringLiteral(".again.xlsx");
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!ExportRXlsx(path, book.slot).ok)
            state.SkipWithError("export failed");
        const double s = Since(t0);
        seconds += s;
        state.SetIterationTime(s);
    }
    Report(state, book, seconds, book.openpyxlWrite);
}
BENCHMARK(BM_ExportSlot)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Mode 0: the export back into the slot; 1: pandas' round trip with an edit
// into the slot; 2: the export into an empty working copy.
void BM_ImportSlot(benchmark::State &state)
{
    const Book &book = BookOfScale(int(state.range(0)));
    const int mode = int(state.range(1));
    double seconds = 0;
    for (auto _ : state) {
        TRFile working = mode == 2 ? TRFile() : book.slot;
        const auto t0 = Clock::now();
        const TRXlsxImport imported = ImportRXlsx(mode == 1 ? book.pandas : book.exported, working);
        const double s = Since(t0);
        if (!imported.ok)
            state.SkipWithError(imported.error.toStdString().c_str());
        seconds += s;
        state.SetIterationTime(s);
    }
    Report(state, book, seconds, book.openpyxlRead);
}
BENCHMARK(BM_ImportSlot)->ArgsProduct({{0, 1}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
