// The PNG batch import: its encoder on small PNG files (one table), the run
// against an archive (old items kept byte for byte, progress, the refusals),
// removing entries, and the window with its offset dialog driven headless.
#include "pictures/pngbatch.h"
#include "pictures/ui/pngimportwindow.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/archive.h"
#include "pictures/pngcodec.h"
#include "pictures/rle8.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QCheckBox>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "pictures/ui/toolfiles.h"

namespace {

// A file that cannot be opened reads as empty, so callers that compare with known contents fail
// instead of passing on a missing file.
QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file. The file closes on return, so the code under test sees the complete
// bytes. A failed ASSERT leaves only this helper, not the calling test.
void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A PNG without an alpha channel (Qt writes RGB32 pictures as RGB).
QByteArray OpaquePng(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(picture.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

// The colour is plain ARGB, not premultiplied, so 0x01FF0000 keeps full red beside an alpha of 1.
QImage Filled(int w, int h, QRgb argb)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(argb);
    return img;
}

// Palette: 0 black, 1 red, 2 blue, the rest black.
TPalette SmallPalette()
{
    TPalette p;
    p.r[1] = 255;
    p.b[2] = 255;
    p.count = 3;
    return p;
}

// The expected item header: width, height, x and y as 16-bit values, low byte first. 300 becomes
// 2C 01, and -3 becomes FD FF in two's complement.
QByteArray Header(int w, int h, int x, int y)
{
    QByteArray b;
    for (int v : {w, h, x, y}) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }
    return b;
}

QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int c : v)
        b.append(char(c));
    return b;
}

// Collects what a run reports. The callbacks from report() hold a pointer to this object, so it
// must stay in place and outlive the run.
struct Recorded {
    std::vector<int> progress;
    TPngImportEnd end = TPngImportEnd::Written;
    QString message;
    TPngImportReport report()
    {
        TPngImportReport r;
        r.progress = [this](int p) { progress.push_back(p); };
        r.finished = [this](TPngImportEnd e, const QString &m) {
            end = e;
            message = m;
        };
        return r;
    }
};

} // namespace

// Encodes each small PNG and compares the item byte for byte. A coded row is its byte count, then
// runs of a skip, a pixel count and that many palette indexes.
TEST(PngBatchEncoder, Cases)
{
    QTemporaryDir dir;
    // Row 0 of 300: opaque at both ends, 298 transparent between.
    QImage gap = Filled(300, 1, 0);
    // Expected row: 8 bytes follow, being skip 0, one pixel, index 1; then 255 skipped with no
    // pixels; then 43 more skipped, one pixel, index 1. 255 + 43 = 298, the transparent gap.
    gap.setPixel(0, 0, 0xFFFF0000u);
    gap.setPixel(299, 0, 0xFFFF0000u);
    QImage halfClear = Filled(2, 2, 0xFFFF0000u);
    // The lower row keeps its red but has alpha 0, so the single 0 byte expected for it must come
    // from the alpha and not from the colour.
    halfClear.setPixel(0, 1, 0x00FF0000u);
    halfClear.setPixel(1, 1, 0x00FF0000u);
    struct Case {
        const char *name;
        QByteArray png;
        bool palette;
        QByteArray expected; // empty: refused
        QString error;       // part of the refusal
    };
    // For {5, 0, 3, 1, 1, 1}, 5 bytes follow: skip 0, three pixels, index 1 three times. Alpha 1
    // over black leaves red at about 1 of 255, nearest to black, index 0. A row of 300 opaque
    // pixels needs at least 300 index bytes, more than a one-byte length can hold. The last case
    // has 6000 * 6000 = 36000000 pixels, over the 33554432 limit.
    const Case cases[] = {
        {"no alpha: one full-width run a row", OpaquePng(Filled(3, 2, 0xFFFF0000u)), true,
         Header(3, 2, 7, -3) + Bytes({5, 0, 3, 1, 1, 1}) + Bytes({5, 0, 3, 1, 1, 1}), {}},
        {"a transparent row is the single byte 0", EncodePngImage(halfClear), true,
         Header(2, 2, 7, -3) + Bytes({4, 0, 2, 1, 1}) + Bytes({0}), {}},
        {"alpha 1 is opaque, blended with black", EncodePngImage(Filled(1, 1, 0x01FF0000u)), true,
         Header(1, 1, 7, -3) + Bytes({3, 0, 1, 0}), {}},
        {"a skip over 255 is split", EncodePngImage(gap), true,
         Header(300, 1, 7, -3) + Bytes({8, 0, 1, 1, 255, 0, 43, 1, 1}), {}},
        {"a row over 255 bytes refuses the file", EncodePngImage(Filled(300, 2, 0xFFFF0000u)), true, {},
         QStringLiteral("第1行")},
        {"no palette: index 0", EncodePngImage(Filled(2, 1, 0xFF0000FFu)), false,
         Header(2, 1, 7, -3) + Bytes({4, 0, 2, 0, 0}), {}},
        {"not a PNG", QByteArray("GIF89a"), true, {}, QStringLiteral("不是可以读取的PNG图片")},
        {"a valid PNG past the decoder's pixels: its size", picfix::ZeroPng(6000, 6000), true, {},
         QStringLiteral("：图片为 6000 x 6000 像素，超过此处能显示的 33554432 像素")},
    };
    // Numbers the files in table order, so p0.png holds the first case's PNG, which the kept entry
    // below reads again.
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPngImportEntry entry;
        entry.fileName = dir.filePath(QStringLiteral("p%1.png").arg(k++));
        entry.x = 7;
        entry.y = -3;
        WriteBytes(entry.fileName, c.png);
        // Without a palette the planes come from a default TPalette, and the blue pixels are then
        // expected as index 0.
        const TPalette pal = c.palette ? SmallPalette() : TPalette{};
        QByteArray item;
        QString error;
        const bool ok = EncodePngImportEntry(entry, pal.planes(), item, error);
        // An empty expectation means refusal. The message must hold the case's own text and the
        // file's name, so the user can tell which file of a batch failed.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            EXPECT_TRUE(error.contains(QFileInfo(entry.fileName).fileName())) << error.toStdString();
        } else {
            ASSERT_TRUE(ok) << error.toStdString();
            // Compared as hex text, so that a mismatch prints readable bytes.
            EXPECT_EQ(item.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
            // What the encoder wrote decodes as the archive's pictures do.
            TRle8Header h;
            EXPECT_TRUE(ReadRle8Header(reinterpret_cast<const uint8_t *>(item.constData()), int(item.size()), h));
        }
    }
    // A kept PNG is its bytes; one that has gone is an empty item.
    TPngImportEntry kept;
    kept.keep = true;
    kept.fileName = dir.filePath("p0.png");
    QByteArray item;
    QString error;
    EXPECT_TRUE(EncodePngImportEntry(kept, SmallPalette().planes(), item, error));
    EXPECT_EQ(item, cases[0].png);
    kept.fileName = dir.filePath("gone.png");
    EXPECT_TRUE(EncodePngImportEntry(kept, SmallPalette().planes(), item, error));
    // The item still held the first PNG's bytes from the call above, so this also shows that the
    // encoder clears its output. A kept file that has gone counts as success, unlike one that has
    // to be coded.
    EXPECT_TRUE(item.isEmpty());
}

// Runs a batch against a real archive on disk, then twice more on the grown archive, once for the
// rounding of the progress and once with extra bytes in the data file.
TEST(PngBatchRun, AppendsKeepingOldItemsAndReportsProgress)
{
    QTemporaryDir dir;
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(3, 2), idx, grp).ok);
    const QByteArray oldIdx = ReadBytes(idx), oldGrp = ReadBytes(grp);
    TPngImportJob job;
    job.idxPath = idx;
    job.grpPath = grp;
    job.palette = SmallPalette();
    const QByteArray png = EncodePngImage(Filled(2, 1, 0xFFFF0000u));
    for (int i = 0; i < 4; ++i) {
        TPngImportEntry e;
        e.fileName = dir.filePath(QStringLiteral("n%1.png").arg(i));
        // The second entry is kept as PNG and the others are coded. Each x offset is the entry's
        // index, so the items read back show that order and settings stay together.
        e.keep = i == 1;
        e.x = int16_t(i);
        WriteBytes(e.fileName, png);
        job.entries.push_back(e);
    }
    job.entries[3].fileName = dir.filePath("gone.png"); // a kept file that has gone: empty item
    job.entries[3].keep = true;
    Recorded r;
    EXPECT_EQ(RunPngImport(job, r.report()), TPngImportEnd::Written);
    // One report for each entry, including the kept ones: 100 / 4 = 25 a step.
    EXPECT_EQ(r.progress, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(r.message, PngImportSuccessText());
    const QByteArray newIdx = ReadBytes(idx), newGrp = ReadBytes(grp);
    // New index entries and data go after the old bytes, so the old files must be exact prefixes
    // of the new ones.
    EXPECT_EQ(newIdx.left(oldIdx.size()), oldIdx);
    EXPECT_EQ(newGrp.left(oldGrp.size()), oldGrp);
    const TGrpArchive back = ReadGrpArchive(idx, grp);
    ASSERT_TRUE(back.ok());
    // Three old items and four new ones; the first new item is number 3.
    ASSERT_EQ(back.items.size(), 7u);
    // Size 2 x 1 with offsets 0, 0, then one row of 4 bytes: skip 0, two pixels, index 1 twice, as
    // red is entry 1 of the palette.
    EXPECT_EQ(back.items[3].data, Header(2, 1, 0, 0) + Bytes({4, 0, 2, 1, 1}));
    EXPECT_EQ(back.items[4].data, png);
    EXPECT_EQ(back.items[5].data, Header(2, 1, 2, 0) + Bytes({4, 0, 2, 1, 1}));
    // The entry whose file has gone still takes its place as an empty item, so the numbering of
    // the items stays that of the list.
    EXPECT_EQ(back.items[6].size, 0);

    // Eight entries: the first step shows 12 (12.5, halves to the even neighbour).
    job.entries.assign(8, job.entries[0]);
    Recorded eight;
    RunPngImport(job, eight.report());
    ASSERT_EQ(eight.progress.size(), 8u);
    EXPECT_EQ(eight.progress[0], 12);
    // The third step is 37.5, which goes up to the even 38, while 12.5 went down to the even 12.
    // Plain rounding up would have given 13 for the first step.
    EXPECT_EQ(eight.progress[2], 38);

    // A data file grown past its last item: the success says what was not written back.
    WriteBytes(grp, ReadBytes(grp) + QByteArray("tail"));
    Recorded grown;
    EXPECT_EQ(RunPngImport(job, grown.report()), TPngImportEnd::Written);
    // The run still counts as written, but the success text is followed by a new line and the
    // problems found on reading, here the 4 extra bytes.
    EXPECT_TRUE(grown.message.startsWith(PngImportSuccessText() + QLatin1Char('\n') + GrpReadProblemsText()));
    EXPECT_TRUE(grown.message.contains(QStringLiteral("多出的 4 字节"))) << grown.message.toStdString();
}

// Each case must end with its own result and message and leave both archive files byte for byte as
// they were.
TEST(PngBatchRun, RefusalsWriteNothing)
{
    QTemporaryDir dir;
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(2), idx, grp).ok);
    const QByteArray oldIdx = ReadBytes(idx), oldGrp = ReadBytes(grp);
    TPngImportEntry good;
    good.fileName = dir.filePath("g.png");
    WriteBytes(good.fileName, EncodePngImage(Filled(2, 2, 0xFFFF0000u)));
    TPngImportEntry bad;
    bad.fileName = dir.filePath("b.png");
    WriteBytes(bad.fileName, "no png");

    struct Case {
        const char *name;
        QString idx, grp;
        std::vector<TPngImportEntry> entries;
        QByteArray damagedIdx; // written over the index first when set
        TPngImportEnd end;
        QString message;
    };
    // The first case pairs a missing index with an entry that cannot be coded: getting Missing and
    // not EntryFailed shows that the paths are checked before any coding. In the third case the
    // good entry comes first, so the failure arrives after one entry has been coded, and still
    // nothing may be written.
    const Case cases[] = {
        {"index missing, checked before coding", dir.filePath("none.idx"), grp, {bad}, {},
         TPngImportEnd::Missing, PngImportMissingText()},
        {"data missing", idx, dir.filePath("none.grp"), {good}, {}, TPngImportEnd::Missing,
         PngImportMissingText()},
        {"an entry that cannot be coded", idx, grp, {good, bad}, {}, TPngImportEnd::EntryFailed,
         PngImportErrorText()},
        {"the old archive cannot be read", idx, grp, {good}, oldIdx.left(6), TPngImportEnd::WriteFailed,
         GrpIdxErrorText()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged index is not restored afterwards, so this case has to stay last in the
        // table.
        if (!c.damagedIdx.isEmpty())
            WriteBytes(idx, c.damagedIdx);
        TPngImportJob job;
        job.idxPath = c.idx;
        job.grpPath = c.grp;
        job.entries = c.entries;
        Recorded r;
        EXPECT_EQ(RunPngImport(job, r.report()), c.end);
        // The end is both returned and reported through the callback, and the two must agree.
        // Recorded starts at Written, so a callback that never ran would show here.
        EXPECT_EQ(r.end, c.end);
        EXPECT_TRUE(r.message.contains(c.message)) << r.message.toStdString();
        // For the damaged case the reference is the cut index: the run may neither repair nor
        // extend it.
        EXPECT_EQ(ReadBytes(idx), c.damagedIdx.isEmpty() ? oldIdx : c.damagedIdx);
        EXPECT_EQ(ReadBytes(grp), oldGrp);
    }
}

// Checks the text of a list line and that removal keeps each entry's settings with its file.
TEST(PngBatchList, LinesAndRemoval)
{
    TPngImportEntry a{"/p/a.png", false, 3, -4, false, 0};
    TPngImportEntry b{"/p/b.png", true, 0, 0, true, 0xFF};
    EXPECT_EQ(PngImportLine(a), QStringLiteral("/p/a.png  RLE8  X偏移：3 Y偏移：-4"));
    // A kept PNG shows no offsets, as its bytes go into the archive unchanged.
    EXPECT_EQ(PngImportLine(b), QStringLiteral("/p/b.png  PNG"));
    // Removing lines 1 and 3 of four keeps 2 and 4 with their own settings.
    std::vector<TPngImportEntry> list{a, b, a, b};
    list[3].x = 9;
    // Indexes count from 0. Taking out 2 and 0 leaves the old 1 and 3; erasing 0 first without
    // adjusting would make 2 point at the old entry 3.
    RemovePngImportEntries(list, {2, 0});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].keep);
    EXPECT_TRUE(list[0].transFlag);
    // Only the old entry 3 had x set to 9, which tells it from the otherwise equal entry 1.
    EXPECT_EQ(list[1].x, 9);
}

// Drives the window through one session: add, cancel, change, remove, run, then an empty list and
// a FIFO. The steps build on each other, so the expected counts depend on their order.
TEST(PngImportWindow, AddChangeRemoveAndRun)
{
    EnsureApplication();
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << dir.filePath(QStringLiteral("f%1.png").arg(i));
        WriteBytes(files.back(), EncodePngImage(Filled(4, 3, 0xFF0000FFu)));
    }
    QStringList chosen;
    // The hook reads `chosen` at call time, so each step picks its files by assigning to that
    // variable.
    PictureToolFileHook = [&](const QString &, TFileChoice) { return chosen; };
    int shown = 0;
    std::function<int(OffsetDialog &)> answer;
    // Forwards to `answer`, which must be set before a step that may open the dialog: calling an
    // empty std::function throws.
    OffsetDialogShowHook = [&](OffsetDialog &d) {
        ++shown;
        return answer(d);
    };
    QStringList messages;
    DialogAnswerHook = [&](const DialogRequest &r, QString &) {
        messages << r.text;
        return true;
    };

    PngImportWindow form;
    // Three files, "apply to the rest" checked in the first dialog: asked once.
    chosen = files;
    // The return value is the dialog's result: 1 accepts and 2, used further down, cancels.
    // CheckBox3 decides whether the file is kept as PNG, and CheckBox1 applies the answer to the
    // remaining files.
    answer = [](OffsetDialog &d) {
        d.SetOffset(5, 6);
        d.CheckBox3->setChecked(false);
        d.CheckBox1->setChecked(true);
        return 1;
    };
    form.addFiles();
    // One dialog served three files; the loop below checks that each of them got the offsets.
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(form.ListBox1->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form.entries()[size_t(i)].x, 5);
        EXPECT_EQ(form.ListBox1->item(i)->text(), files[i] + QStringLiteral("  RLE8  X偏移：5 Y偏移：6"));
    }
    // Cancel still adds the file, with offsets 0.
    chosen = {files[0]};
    answer = [](OffsetDialog &) { return 2; };
    form.addFiles();
    ASSERT_EQ(form.ListBox1->count(), 4);
    EXPECT_TRUE(form.ListBox1->item(3)->text().endsWith(QStringLiteral("RLE8  X偏移：0 Y偏移：0")));
    // Changing the second entry rebuilds its line in place.
    form.ListBox1->setCurrentRow(1);
    answer = [](OffsetDialog &d) {
        // Applying to the rest makes no sense when a single entry is changed, so the box is
        // hidden. isVisibleTo asks about the box relative to its dialog, so the answer does not
        // depend on whether the dialog itself is on screen.
        EXPECT_FALSE(d.CheckBox1->isVisibleTo(&d));
        // The dialog opens with the entry's present offset, the 5 given when it was added.
        EXPECT_EQ(d.Edit1->text(), QStringLiteral("5"));
        d.CheckBox3->setChecked(true);
        return 1;
    };
    form.changeCurrent();
    EXPECT_EQ(form.ListBox1->count(), 4);
    EXPECT_EQ(form.ListBox1->item(1)->text(), files[1] + QStringLiteral("  PNG"));
    // Remove the last line, then run into an archive.
    form.ListBox1->clearSelection();
    form.ListBox1->item(3)->setSelected(true);
    form.removeSelected();
    EXPECT_EQ(form.ListBox1->count(), 3);
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    ASSERT_TRUE(WriteGrpArchive(picfix::MakeTileArchive(2), idx, grp).ok);
    form.Edit2->setText(idx);
    form.Edit3->setText(grp);
    form.startImport();
    // startImport returns while the import is still under way. The window stays disabled until
    // WaitForImport has seen the end, so the list and paths cannot be changed during a run.
    EXPECT_FALSE(form.isEnabled());
    ASSERT_TRUE(form.WaitForImport());
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    // Exactly one message for the whole session so far: the cancelled dialog and the removal
    // raised none.
    EXPECT_EQ(messages, QStringList{PngImportSuccessText()});
    const TGrpArchive back = ReadGrpArchive(idx, grp);
    // Two old items plus three new ones. Item 3 is the second list entry, changed to be kept as
    // PNG above, so it holds that file's exact bytes.
    ASSERT_EQ(back.items.size(), 5u);
    EXPECT_EQ(back.items[3].data, ReadBytes(files[1]));

    // Nothing in the list: the message and no run.
    messages.clear();
    form.ListBox1->selectAll();
    form.removeSelected();
    form.startImport();
    // Compared as a whole list, so a success message from a run would fail here too.
    EXPECT_EQ(messages, QStringList{PngImportNothingText()});

    // A FIFO added, or chosen as the palette: named at once; the palette stays.
    const QString fifo = dir.filePath(QStringLiteral("fifo.png"));
    // Opening a FIFO for reading waits until a writer appears, and none does here, so a plain open
    // would hang the window.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    const QString palette = form.Edit1->text();
    chosen = {fifo};
    answer = [](OffsetDialog &) { return 2; };
    // The first pass adds the FIFO as a picture, the second loads it as the palette; both must
    // give one message with its path.
    for (const bool asPalette : {false, true}) {
        messages.clear();
        asPalette ? form.LoadPaletteFile(fifo) : form.addFiles();
        // An ASSERT, because the next check reads messages[0], which must exist.
        ASSERT_EQ(messages.size(), 1) << asPalette;
        EXPECT_TRUE(messages[0].contains(fifo) && messages[0].contains(QStringLiteral("命名管道")))
            << messages[0].toStdString();
    }
    // The refused palette must not replace the path shown before.
    EXPECT_EQ(form.Edit1->text(), palette);
    // The hooks are global and refer to this test's local variables, so they must not outlive it.
    PictureToolFileHook = nullptr;
    OffsetDialogShowHook = nullptr;
    DialogAnswerHook = nullptr;
}
