#include "pictures/pngexport.h"

#include "head/rdata.h"
#include "pictures/pngcodec.h"
#include "platform/newfiles.h"
#include "platform/threads.h"

#include <QDir>

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace {

// The transparent colour as a pixel word of Format_ARGB32 with alpha 0.
constexpr uint32_t TransparentPixel = Rgb32FromTColor(transcolor) & 0x00FFFFFFu;

void PutInt16(QByteArray &out, int16_t v)
{
    out.append(char(uint16_t(v) & 0xFF));
    out.append(char(uint16_t(v) >> 8));
}

} // namespace

QString PngExportFolder(const QString &text)
{
    if (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))
        return text;
    return text + QLatin1Char('/');
}

TPngRenderer::TPngRenderer(TPalettePlanes palette)
{
    colours_ = Rle8Rgb32Colours(palette);
    // An opaque pixel whose palette colour is the transparent colour is keyed out
    // as well, so the colours can go straight into the ARGB buffer.
    for (uint32_t &c : colours_) {
        if ((c & 0x00FFFFFFu) == TransparentPixel)
            c = TransparentPixel;
    }
}

TPngExportPicture TPngRenderer::Render(const Tgrppic &item)
{
    TPngExportPicture out;
    const uint8_t *data = Rle8Bytes(item);
    const int size = Rle8Size(item);
    if (size <= 8)
        return out;
    if (IsPngSignature(reinterpret_cast<const char *>(data))) {
        out.png = item.data.left(size);
        return out;
    }
    TRle8Header h;
    ReadRle8Header(data, size, h);
    out.x = h.xoffset;
    out.y = h.yoffset;
    const qint64 pixels = qint64(h.width) * qint64(h.height);
    if (h.width <= 0 || h.height <= 0 || pixels <= 1 || pixels > PngExportMaxPixels)
        return out;
    if (pixels_.size() < size_t(pixels))
        pixels_.resize(size_t(pixels));
    std::fill_n(pixels_.begin(), size_t(pixels), TransparentPixel);
    const qsizetype bpl = qsizetype(h.width) * 4;
    Rle8DrawRgb32(data, size, pixels_.data(), bpl, h.width, h.height, 0, 0, false, colours_, Rle8CanvasRules);
    out.png = EncodePngArgb32(pixels_.data(), h.width, h.height, bpl);
    return out;
}

TPngExport::TPngExport(std::vector<Tgrppic> items, TPalettePlanes palette, QString folder,
                       QString offsetsName, TPngExportNames names)
    : items_(std::move(items)), folder_(std::move(folder)), offsetsName_(std::move(offsetsName)),
      names_(std::move(names)), offsets_(items_.size())
{
    // The worker keeps its own palette: the game palette may be read again meanwhile.
    std::copy_n(palette.r, 256, paletteCopy_.r.begin());
    std::copy_n(palette.g, 256, paletteCopy_.g.begin());
    std::copy_n(palette.b, 256, paletteCopy_.b.begin());
    paletteCopy_.count = 256;
    palette_ = paletteCopy_.planes();
}

QString TPngExport::PngPath(int i) const
{
    return folder_ + names_.prefix + QString::number(qint64(i) + names_.first) + QStringLiteral(".png");
}

void TPngExport::Handle(int i, TPngRenderer &renderer)
{
    const QString path = PngPath(i);
    SaveResult r;
    TPngExportPicture pic;
    try {
        pic = renderer.Render(items_[size_t(i)]);
        if (pic.png.isEmpty())
            r.ok = true; // this item writes no file
        else
            r = WriteNewFile(path, pic.png);
    } catch (const std::exception &) {
        // Out of memory for one picture: that picture is not written, the others go on.
        r.error = QStringLiteral("无法写入文件 %1：内存不足").arg(QDir::toNativeSeparators(path));
    }
    offsets_[size_t(i)] = {pic.x, pic.y};
    if (r.ok) {
        if (!pic.png.isEmpty())
            ++written_;
        return;
    }
    const std::lock_guard<std::mutex> lock(failures_);
    failedPaths_.append(path);
    if (firstError_.isEmpty())
        firstError_ = r.error;
}

QByteArray TPngExport::offsets() const
{
    QByteArray out;
    out.reserve(qsizetype(handled_) * 4);
    for (int i = 0; i < handled_; ++i) {
        PutInt16(out, offsets_[size_t(i)][0]);
        PutInt16(out, offsets_[size_t(i)][1]);
    }
    return out;
}

SaveResult TPngExport::Finish()
{
    // The files are new: one sync of their folder makes them durable together.
    const SaveResult synced = written_ > 0 ? SyncFolder(folder_) : SaveResult{true, QString()};
    const SaveResult written =
        offsetsName_.isEmpty() ? SaveResult{true, QString()} : SafeWriteFile(OffsetsPath(), offsets());
    return synced.ok ? written : synced;
}

TPngExportEnd RunPngExport(TPngExport &job, std::atomic<bool> &running, const TPngExportReport &report)
{
    const int n = job.count();
    if (report.start)
        report.start(n);

    // Workers take the pictures in order, at most `window` ahead of the last one
    // reported, so that a stop leaves little beyond the picture the user saw.
    const int workers = std::min(CoreCount(), n);
    const int window = 4 * std::max(workers, 1);
    std::mutex m;
    std::condition_variable doneChanged, windowMoved;
    std::vector<uint8_t> done(size_t(n), 0);
    int next = 0, reported = 0;
    bool stop = false;
    auto work = [&] {
        TPngRenderer renderer(job.palette_);
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            windowMoved.wait(lock, [&] { return stop || next >= n || next < reported + window; });
            if (stop || next >= n)
                return;
            const int i = next++;
            lock.unlock();
            job.Handle(i, renderer);
            lock.lock();
            done[size_t(i)] = 1;
            if (i == reported)
                doneChanged.notify_one();
        }
    };
    std::vector<std::thread> threads = StartThreads(workers, work);
    if (threads.empty() && n > 0)
        threads.emplace_back(work); // one worker at the least; without it the export cannot run

    bool stopped = false;
    {
        std::unique_lock<std::mutex> lock(m);
        while (reported < n && !stopped) {
            doneChanged.wait(lock, [&] { return done[size_t(reported)] != 0; });
            while (reported < n && done[size_t(reported)]) {
                const int shown = ++reported;
                lock.unlock();
                if (report.progress)
                    report.progress(shown, n);
                stopped = !running.load();
                lock.lock();
                if (stopped)
                    break;
            }
            if (stopped)
                stop = true;
            windowMoved.notify_all();
        }
    }
    for (std::thread &t : threads)
        t.join();
    // Every picture a worker took is done: they form the run 0 .. next - 1.
    job.handled_ = next;
    for (int shown = reported + 1; shown <= next; ++shown)
        if (report.progress)
            report.progress(shown, n);

    // The offsets file is whole before the flag lets a new export start in the same folder.
    const SaveResult offsets = job.Finish();
    running.store(false);
    if (stopped) {
        if (report.stopped)
            report.stopped(offsets);
        return TPngExportEnd::Stopped;
    }
    if (report.done)
        report.done(offsets);
    return TPngExportEnd::Done;
}
