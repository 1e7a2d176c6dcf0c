/*
 * Turns a list of PNG files into archive items on several threads and appends them to an index and
 * data file pair in one write. Workers draw entry numbers from a shared counter, encode without
 * the lock, and store each result in its own slot under the mutex. The calling thread waits for
 * the slots in list order, reports progress, and stops at the first failed entry. The archive is
 * written only after the workers have been joined and every entry has succeeded, so a failed entry
 * leaves both files as they were.
 */
#include "pictures/pngbatch.h"

#include "core/filefit.h"
#include "head/codecs.h"
#include "pictures/archive.h"
#include "pictures/picimport.h"
#include "pictures/pngcodec.h"
#include "pictures/rle8.h"
#include "platform/fileread.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

QString PngImportLine(const TPngImportEntry &entry)
{
    const QString tail = entry.keep ? QStringLiteral("PNG")
                                    : QStringLiteral("RLE8  X偏移：%1 Y偏移：%2").arg(entry.x).arg(entry.y);
    return entry.fileName + QStringLiteral("  ") + IniTextForDisplay(tail);
}

void RemovePngImportEntries(std::vector<TPngImportEntry> &entries, std::vector<int> rows)
{
    // Rows are erased from the back so that the remaining numbers stay valid: {3, 1, 3} becomes 1,
    // 3 and row 3 goes first. A duplicate left in would erase the entry that moved into its place.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && size_t(*it) < entries.size())
            entries.erase(entries.begin() + *it);
}

int PngImportProgress(int i, int count)
{
    if (count < 1)
        return 0;
    const qint64 num = (qint64(i) + 1) * 100;
    qint64 q = num / count;
    const qint64 r = num % count;
    // Rounds to the nearest whole percent, with halves going to the even number. For a count of 8,
    // i = 0 gives 12.5 and shows 12, while i = 2 gives 37.5 and shows 38.
    if (2 * r > count || (2 * r == count && (q & 1)))
        ++q;
    return int(q);
}

int ReadPngImportPalette(const QString &path, TPalette &palette, QString *why)
{
    palette = TPalette{};
    // A colour takes three bytes, so the file size limits how many are asked for: 768 bytes or
    // more give 256, and a file that does not exist gives 0.
    const int entries = int(std::min<qint64>(QFileInfo(path).size() / 3, 256));
    const int read = ReadColFile(path, palette.r.data(), palette.g.data(), palette.b.data(), entries, why);
    // A negative result leaves the palette with no entries but is still returned, so the caller
    // can tell failure from an empty file.
    palette.count = std::max(read, 0);
    return read;
}

std::vector<uint8_t> PngImportMask(const QImage &picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    // One alpha byte per pixel, row after row without the padding scan lines may have, so pixel
    // (x, y) is at y * width + x.
    std::vector<uint8_t> mask(size_t(argb.width()) * size_t(argb.height()));
    uint8_t *m = mask.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto *px = reinterpret_cast<const uint32_t *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *m++ = uint8_t(px[x] >> 24);
    }
    return mask;
}

QImage PngImportOverBlack(const QImage &picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *src = reinterpret_cast<const uint32_t *>(argb.constScanLine(y));
        auto *dst = reinterpret_cast<uint32_t *>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const uint32_t p = src[x], a = p >> 24;
            // Adding 127 rounds the division to the nearest value: 200 at alpha 128 gives 25727 /
            // 255 = 100. Alpha 255 keeps the channel exactly and alpha 0 gives 0.
            auto blend = [a](uint32_t c) { return (c * a + 127) / 255; };
            dst[x] = 0xFF000000u | (blend((p >> 16) & 0xFF) << 16) | (blend((p >> 8) & 0xFF) << 8) |
                     blend(p & 0xFF);
        }
    }
    return out;
}

bool EncodePngImportEntry(const TPngImportEntry &entry, TPalettePlanes palette, QByteArray &item,
                          QString &error)
{
    item.clear();
    const QString shown = QDir::toNativeSeparators(entry.fileName);
    QByteArray bytes;
    QString why;
    const bool read = ReadFileToEnd(entry.fileName, bytes, why, PictureFileMaxBytes);
    // Kept entries leave here with the file's bytes unchanged, before the size and decode steps
    // that serve the RLE8 coding. A kept file that exists but cannot be read still falls through
    // to the error below.
    if (entry.keep && (read || !QFileInfo::exists(entry.fileName))) {
        // A kept file that has gone becomes an empty item; the run goes on.
        item = bytes;
        return true;
    }
    if (!read) {
        error = QStringLiteral("%1：无法读取文件（%2）").arg(shown, why);
        return false;
    }
    QSize claimed;
    // The size claimed in the bytes is tested before decoding, so an oversized picture is refused
    // without allocating its pixels.
    if (PngClaimsPastMaxPixels(bytes, claimed)) {
        error = shown + QStringLiteral("：") + ImportTooLargeText(claimed, PngMaxPixels);
        return false;
    }
    const QImage picture = DecodePngImage(bytes);
    if (picture.isNull()) {
        error = QStringLiteral("%1：不是可以读取的PNG图片").arg(shown);
        return false;
    }
    // A long, thin picture can pass the pixel limit and still have a side too large for the 16-bit
    // fields of the picture header.
    if (picture.width() > ImportMaxSide || picture.height() > ImportMaxSide) {
        error = QStringLiteral("%1：图片太大，宽高不能超过%2").arg(shown).arg(ImportMaxSide);
        return false;
    }
    const std::vector<uint8_t> mask = PngImportMask(picture);
    QByteArray out(Rle8EncodeBound(picture.width(), picture.height()), Qt::Uninitialized);
    int badRow = -1;
    const int n = pngmasktogrppic(PngImportOverBlack(picture), entry.x, entry.y, mask.data(),
                                  reinterpret_cast<uint8_t *>(out.data()), palette, &badRow);
    // A negative length means that a row could not be coded. badRow counts from 0 and the message
    // from 1.
    if (n < 0) {
        error = QStringLiteral("%1：第%2行的编码超过255字节，无法存为RLE8图片").arg(shown).arg(badRow + 1);
        return false;
    }
    out.truncate(n);
    item = std::move(out);
    return true;
}

QString PngImportNothingText()
{
    return QStringLiteral("没有可以导入的PNG文件！");
}
QString PngImportErrorText()
{
    return QStringLiteral("出现错误！");
}
QString PngImportMissingText()
{
    return QStringLiteral("原IDX或GRP文件不存在！无法保存！");
}
QString PngImportSuccessText()
{
    return QStringLiteral("成功！");
}

TPngImportEnd RunPngImport(const TPngImportJob &job, const TPngImportReport &report)
{
    // Each way out passes through here, so `finished` is called once with the same end that is
    // returned.
    auto finish = [&](TPngImportEnd end, const QString &message) {
        if (report.finished)
            report.finished(end, message);
        return end;
    };
    if (report.start)
        report.start();
    // Both files are checked before any work is done.
    if (!QFileInfo(job.idxPath).isFile() || !QFileInfo(job.grpPath).isFile())
        return finish(TPngImportEnd::Missing, PngImportMissingText());

    const int n = int(job.entries.size());
    // All slots exist before the threads start, so the vectors never move while workers use them.
    std::vector<QByteArray> items(static_cast<size_t>(n));
    std::vector<QString> errors(static_cast<size_t>(n));
    std::vector<uint8_t> done(static_cast<size_t>(n), 0), ok(static_cast<size_t>(n), 0);
    std::mutex m;
    std::condition_variable doneChanged;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    const TPalettePlanes palette = job.palette.planes();
    auto work = [&] {
        for (;;) {
            // The atomic increment gives each index to one worker. An index drawn after `stop` is
            // set is dropped and its slot never marked done, which is harmless because the waiting
            // loop has ended by then.
            const int i = next++;
            if (i >= n || stop)
                return;
            QByteArray item;
            QString error;
            bool good = false;
            // An exception leaving a thread's function would end the program, so it is turned into
            // an error of this entry.
            try {
                good = EncodePngImportEntry(job.entries[size_t(i)], palette, item, error);
            } catch (const std::exception &) {
                error = QStringLiteral("%1：内存不足").arg(job.entries[size_t(i)].fileName);
            }
            const std::lock_guard<std::mutex> lock(m);
            items[size_t(i)] = std::move(item);
            errors[size_t(i)] = std::move(error);
            ok[size_t(i)] = good;
            done[size_t(i)] = 1;
            doneChanged.notify_all();
        }
    };
    std::vector<std::thread> threads = StartThreads(std::min(CoreCount(), n), work);
    // Without at least one worker the wait below would never end, so one thread is started
    // directly.
    if (threads.empty() && n > 0)
        threads.emplace_back(work);
    QString failure;
    bool failed = false;
    {
        std::unique_lock<std::mutex> lock(m);
        for (int i = 0; i < n; ++i) {
            // Waiting in list order makes the reported failure the earliest in the list, even if a
            // later entry failed sooner.
            doneChanged.wait(lock, [&] { return done[size_t(i)] != 0; });
            if (!ok[size_t(i)]) {
                failure = errors[size_t(i)];
                failed = true;
                stop = true;
                break;
            }
            // The lock is released during the callback so that workers can go on storing results.
            lock.unlock();
            if (report.progress)
                report.progress(PngImportProgress(i, n));
            lock.lock();
        }
    }
    // The workers use this function's locals by reference, so all must be joined before any
    // return. `stop` keeps them from starting further entries, but those in progress are finished.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    if (failed)
        return finish(TPngImportEnd::EntryFailed, PngImportErrorText() + QLatin1Char('\n') + failure);

    ConfigProblems found;
    // Items are appended in list order, whatever order the threads finished in.
    const SaveResult saved = AppendToArchive(job.idxPath, job.grpPath, items, &found);
    if (!saved)
        return finish(TPngImportEnd::WriteFailed, QStringLiteral("导入失败！\n") + saved.error);
    QString said = PngImportSuccessText();
    // Mismatches found in the old pair do not undo the success; they are added to its message.
    if (const QString problems = FileProblemsText(GrpReadProblemsText(), found); !problems.isEmpty())
        said += QLatin1Char('\n') + problems;
    return finish(TPngImportEnd::Written, said);
}
