// The PNG batch import: 200 PNG files (fight frames, every fifth kept as PNG)
// coded and appended to an archive of 10,000 map tiles, against one pair write
// of the same bytes in the same iteration; `x_pairwrite` is the import's time
// over the bare pair write's, so what the coding adds shows beside the disk.
#include "pictures/pngbatch.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/archive.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Files = 200;
constexpr int ArchiveItems = 10000;

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void BM_PngBatchImport(benchmark::State &state)
{
    QTemporaryDir dir;
    QByteArray idx, grp;
    if (!EncodeGrpArchive(picfix::MakeTileArchive(ArchiveItems, 10), idx, grp)) {
        state.SkipWithError("archive");
        return;
    }
    TPngImportJob job;
    job.idxPath = dir.filePath("a.idx");
    job.grpPath = dir.filePath("a.grp");
    job.palette = picfix::FixturePalette();
    for (int i = 0; i < Files; ++i) {
        TPngImportEntry e;
        e.fileName = dir.filePath(QStringLiteral("%1.png").arg(i));
        e.keep = i % 5 == 0;
        e.x = 30;
        e.y = 80;
        QFile f(e.fileName);
        if (!f.open(QIODevice::WriteOnly) || f.write(picfix::EncodePngItem(picfix::DrawFightFrame(i % 7, i))) < 0) {
            state.SkipWithError("png");
            return;
        }
        job.entries.push_back(e);
    }
    double importNs = 0, pairNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!SafeWritePair(job.idxPath, idx, job.grpPath, grp)) {
            state.SkipWithError("reset");
            return;
        }
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        if (RunPngImport(job, {}) != TPngImportEnd::Written)
            state.SkipWithError("import");
        importNs += double(t.nsecsElapsed());
        state.PauseTiming();
        const QByteArray newIdx = ReadAll(job.idxPath), newGrp = ReadAll(job.grpPath);
        state.ResumeTiming();
        t.restart();
        // The same bytes written once more: what any import of them must cost at the least.
        if (!SafeWritePair(job.idxPath, newIdx, job.grpPath, newGrp))
            state.SkipWithError("pair write");
        pairNs += double(t.nsecsElapsed());
    }
    state.counters["x_pairwrite"] = pairNs > 0 ? importNs / pairNs : 0;
    state.SetItemsProcessed(state.iterations() * Files);
}
BENCHMARK(BM_PngBatchImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
