// Archive export to PNG: the written pictures against the decoder, the offsets
// file, items that write no picture, the stop flag, and folders that cannot be
// written.
#include "pictures/pngexport.h"

#include "fixtures/pictures_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <numeric>
#include <thread>

namespace {

// Builds an item from a header of four little-endian 16-bit numbers and rows given as segment
// bytes. The rows are not checked against h, which lets a test state a size that disagrees with
// them; each row must be at most 255 bytes to fit its length byte.
QByteArray Rle8(int w, int h, int xo, int yo, const std::vector<QByteArray> &rows)
{
    QByteArray b;
    for (int v : {w, h, xo, yo}) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }
    for (const QByteArray &r : rows) {
        b.append(char(r.size()));
        b.append(r);
    }
    return b;
}

// A 10 x 10 picture whose left five columns are transparent, the rest palette index `index`.
QByteArray HalfTransparent(uint8_t index, int xo = 3, int yo = -2)
{
    // One segment: skip 5 columns, then 5 pixels. That is 7 bytes a row, repeated ten times.
    QByteArray row;
    row.append(char(5));
    row.append(char(5));
    row.append(QByteArray(5, char(index)));
    return Rle8(10, 10, xo, yo, std::vector<QByteArray>(10, row));
}

// What the decoder gives for an RLE8 item, keyed as the export keys it.
QImage Decoded(const Tgrppic &item, const TPalette &pal)
{
    // Draws onto a ground of the key colour and then turns that colour into alpha. A drawn pixel
    // whose palette colour equals the key therefore becomes transparent, just like one that was
    // skipped.
    TRle8Header h;
    ReadRle8Header(Rle8Bytes(item), Rle8Size(item), h);
    QImage img = NewTransColorImage(h.width, h.height);
    drawgrppic(Rle8Bytes(item), Rle8Size(item), img, 0, 0, false, pal.planes());
    return KeyColourToAlpha(img);
}

// Reads one number of item i's four bytes: x for which = 0, y for which = 1. The uint8_t casts
// stop the low byte from spreading its sign: FE FF reads as 0xFFFE, which is -2. The caller has to
// check the size of the file first.
int16_t OffsetAt(const QByteArray &b, int i, int which)
{
    const int at = i * 4 + which * 2;
    return int16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

struct Calls {
    // Stays -1 when start was not called, which is different from a start with 0 items.
    int startCount = -1;
    std::vector<int> progress;
    int stopped = 0;
    int done = 0;
};

// The callbacks keep a reference to c, so c must outlive the report and any export that uses it.
TPngExportReport Recorder(Calls &c)
{
    TPngExportReport r;
    r.start = [&c](int n) { c.startCount = n; };
    r.progress = [&c](int done, int) { c.progress.push_back(done); };
    r.stopped = [&c](const SaveResult &) { ++c.stopped; };
    r.done = [&c](const SaveResult &) { ++c.done; };
    return r;
}

} // namespace

TEST(PngExport, PicturesAndOffsetsMatchTheDecoder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TPalette pal = picfix::FixturePalette();
    // Entry 7 gets the transparent colour: its opaque pixels must come out transparent too.
    pal.r[7] = 0x30;
    pal.g[7] = 0x70;
    pal.b[7] = 0x70;

    // Kept by name because its offsets are compared with the offsets file at the end.
    const picfix::Picture tile = picfix::DrawObjectTile(4);
    std::vector<Tgrppic> items;
    items.push_back(MakeGrppic(picfix::EncodeRle8Item(tile)));                     // 0 RLE8
    items.push_back(MakeGrppic(picfix::EncodePngItem(picfix::DrawGroundTile(2)))); // 1 PNG
    items.push_back(Tgrppic{});                                                    // 2 empty
    items.push_back(MakeGrppic(Rle8(1, 1, 5, 6, {QByteArray("\0\1\x09", 3)})));    // 3 one pixel
    items.push_back(MakeGrppic(HalfTransparent(20)));                              // 4 half keyed
    items.push_back(MakeGrppic(HalfTransparent(7, -4, 9)));                        // 5 keyed colour
    items.push_back(MakeGrppic(QByteArray("\x05\0\x05\0\x01\0\x02\0", 8))); // 6 header only: no offsets
    items.push_back(MakeGrppic(Rle8(0, 3, 1, 1, {QByteArray(), QByteArray(), QByteArray()}))); // 7 no width

    const QString folder = PngExportFolder(dir.path());
    TPngExport job(items, pal.planes(), folder, QStringLiteral("index.ka"));
    std::atomic<bool> running{true};
    Calls calls;
    EXPECT_EQ(RunPngExport(job, running, Recorder(calls)), TPngExportEnd::Done);
    // The export clears the flag itself when it ends, without anyone having asked it to stop.
    EXPECT_FALSE(running.load());
    EXPECT_EQ(calls.startCount, 8);
    // Progress goes up by one for each item in order, including the four that write no picture.
    EXPECT_EQ(calls.progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(calls.done, 1);
    EXPECT_EQ(calls.stopped, 0);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(QFileInfo::exists(folder + QString::number(i) + ".png"),
                  i == 0 || i == 1 || i == 4 || i == 5)
            << i;
    EXPECT_EQ(job.pngWritten(), 4);
    // An item without a picture to write counts as skipped, not as failed.
    EXPECT_EQ(job.pngFailed(), 0);
    // A PNG item goes to disk byte for byte; it is not decoded and encoded again.
    EXPECT_EQ(FileBytes(folder + "1.png"), items[1].data);

    for (int i : {0, 4, 5}) {
        QImage png;
        ASSERT_TRUE(png.loadFromData(FileBytes(folder + QString::number(i) + ".png"), "PNG")) << i;
        EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), Decoded(items[size_t(i)], pal)) << i;
    }
    QImage half(folder + "4.png");
    half = half.convertToFormat(QImage::Format_ARGB32);
    // The skipped columns 0 to 4 are transparent and the drawn ones 5 to 9 opaque.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(qAlpha(half.pixel(x, 3)), x < 5 ? 0 : 255) << x;
    QImage keyed = QImage(folder + "5.png").convertToFormat(QImage::Format_ARGB32);
    // Column 8 is in the drawn half, so its transparency comes from the colour of entry 7 and not
    // from a skip.
    EXPECT_EQ(qAlpha(keyed.pixel(8, 8)), 0);

    const QByteArray offsets = FileBytes(folder + "index.ka");
    // Two 16-bit numbers for each of the 8 items, whether or not a picture was written.
    ASSERT_EQ(offsets.size(), 32);
    // Items 3 and 7 keep their offsets although they write no picture. Item 6 gets zeros although
    // its header states 1 and 2, because nothing follows that header.
    const int16_t expected[8][2] = {{int16_t(tile.xoffset), int16_t(tile.yoffset)},
                                    {0, 0},
                                    {0, 0},
                                    {5, 6},
                                    {3, -2},
                                    {-4, 9},
                                    {0, 0},
                                    {1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(OffsetAt(offsets, i, 0), expected[i][0]) << i;
        EXPECT_EQ(OffsetAt(offsets, i, 1), expected[i][1]) << i;
    }
}

TEST(PngExport, EmptyArchiveWritesAnEmptyOffsetsFile)
{
    QTemporaryDir dir;
    const QString folder = PngExportFolder(dir.path());
    TPngExport job({}, picfix::FixturePalette().planes(), folder, QStringLiteral("offs.bin"));
    std::atomic<bool> running{true};
    Calls calls;
    EXPECT_EQ(RunPngExport(job, running, Recorder(calls)), TPngExportEnd::Done);
    EXPECT_EQ(calls.startCount, 0);
    EXPECT_EQ(calls.done, 1);
    // The file has to be there with no bytes in it; a missing file would also report size 0 below.
    EXPECT_TRUE(QFileInfo(folder + "offs.bin").isFile());
    EXPECT_EQ(QFileInfo(folder + "offs.bin").size(), 0);
}

TEST(PngExport, ClearedFlagStopsAfterThePicturesInHand)
{
    QTemporaryDir dir;
    const QString folder = PngExportFolder(dir.path());
    // Far more than the workers can have in hand when the flag is cleared, so that the export
    // really ends early.
    const int count = 400;
    TPngExport job(picfix::MakeTileArchive(count, 3), picfix::FixturePalette().planes(), folder,
                   QStringLiteral("index.ka"));
    std::atomic<bool> running{true};
    Calls calls;
    TPngExportReport report = Recorder(calls);
    report.progress = [&](int done, int) {
        calls.progress.push_back(done);
        if (done == 5)
            running = false; // the user pressed stop when picture 4 was shown done
    };
    EXPECT_EQ(RunPngExport(job, running, report), TPngExportEnd::Stopped);
    EXPECT_EQ(calls.stopped, 1);
    EXPECT_EQ(calls.done, 0);
    // The workers finish what they hold, and hold at most four pictures each beyond the one shown.
    const int handled = job.handled();
    // hardware_concurrency may return 0 when it cannot tell, hence the lower bound. With 8 cores
    // the limit below is 5 + 4 * 8 = 37 pictures.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_GE(handled, 5);
    EXPECT_LE(handled, 5 + 4 * cores);
    // Pictures finished after the stop are still reported, in order and without gaps, so progress
    // must read 1, 2, ... up to handled.
    std::vector<int> expected(static_cast<size_t>(handled));
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(calls.progress, expected);
    // The offsets file covers the handled items and no others, at 4 bytes each, so it matches the
    // pictures on disk.
    EXPECT_EQ(QFileInfo(folder + "index.ka").size(), 4 * handled);
    // The written pictures are an unbroken run from 0; no later picture may appear beyond one that
    // was left out.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(QFileInfo::exists(folder + QString::number(i) + ".png"), i < handled) << i;
    EXPECT_EQ(job.pngWritten(), handled);
}

TEST(PngExport, APictureThatCannotBeWrittenIsNamedAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString folder = PngExportFolder(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir("2.png")); // a folder holds the name of picture 2
    // An older export's picture 1 is replaced.
    QFile old(folder + "1.png");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    TPngExport job(picfix::MakeTileArchive(6, 3), picfix::FixturePalette().planes(), folder,
                   QStringLiteral("index.ka"));
    std::atomic<bool> running{true};
    SaveResult end;
    TPngExportReport report;
    // The other callbacks stay empty, so the export must cope with a report that is only partly
    // filled in.
    report.done = [&](const SaveResult &r) { end = r; };
    EXPECT_EQ(RunPngExport(job, running, report), TPngExportEnd::Done);
    // One failed picture does not make the end result a failure; it shows in failedPaths and
    // firstError instead.
    EXPECT_TRUE(end.ok) << end.error.toStdString();
    EXPECT_EQ(job.pngWritten(), 5);
    EXPECT_EQ(job.failedPaths(), QStringList({folder + "2.png"}));
    EXPECT_TRUE(job.firstError().contains("2.png"));
    EXPECT_NE(FileBytes(folder + "1.png"), QByteArray("old"));
    EXPECT_FALSE(QImage(folder + "1.png").isNull());
    // The filter leaves out folders, so the blocking 2.png is not listed. Any temporary file left
    // from the failed write would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({"0.png", "1.png", "3.png", "4.png", "5.png", "index.ka"}));
}

TEST(PngExport, UnwritableFolderIsCountedAndTheOffsetsFail)
{
    QTemporaryDir dir;
    // A file where the folder should be: nothing below it can be created.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TPngExport job(picfix::MakeTileArchive(3), picfix::FixturePalette().planes(),
                   PngExportFolder(dir.filePath("blocked")), QStringLiteral("index.ka"));
    std::atomic<bool> running{true};
    SaveResult end;
    TPngExportReport report;
    report.done = [&](const SaveResult &r) { end = r; };
    RunPngExport(job, running, report);
    EXPECT_EQ(job.pngWritten(), 0);
    // The export goes on after the first failure, and each of the three pictures is counted and
    // named.
    EXPECT_EQ(job.pngFailed(), 3);
    EXPECT_EQ(job.failedPaths().size(), 3);
    // Here the offsets file could not be written either, and that is what the end result reports.
    EXPECT_FALSE(end.ok);
    EXPECT_FALSE(end.error.isEmpty());
}

TEST(PngExport, FolderGetsOneTrailingSeparator)
{
    EXPECT_EQ(PngExportFolder("/tmp/out"), "/tmp/out/");
    EXPECT_EQ(PngExportFolder("/tmp/out/"), "/tmp/out/");
    // A backslash at the end also counts as a separator, so no slash is added after it.
    EXPECT_EQ(PngExportFolder("C:\\out\\"), "C:\\out\\");
}
