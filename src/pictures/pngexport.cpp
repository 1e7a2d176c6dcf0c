#include "pictures/pngexport.h"

#include "head/rdata.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>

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
    const QImage image(reinterpret_cast<const uchar *>(pixels_.data()), h.width, h.height, bpl,
                       QImage::Format_ARGB32);
    QBuffer buffer(&out.png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        out.png.clear();
    return out;
}

TPngExport::TPngExport(std::vector<Tgrppic> items, TPalettePlanes palette, QString folder,
                       QString offsetsName)
    : items_(std::move(items)), renderer_(palette), folder_(std::move(folder)),
      offsetsName_(std::move(offsetsName))
{
    offsets_.reserve(qsizetype(items_.size()) * 4);
}

QString TPngExport::PngPath(int i) const
{
    return folder_ + QString::number(i) + QStringLiteral(".png");
}

void TPngExport::Step(int i)
{
    if (i < 0 || i >= count() || i != handled_)
        return;
    const TPngExportPicture pic = renderer_.Render(items_[size_t(i)]);
    if (!pic.png.isEmpty()) {
        const SaveResult r = SafeWriteFile(PngPath(i), pic.png);
        if (r) {
            ++written_;
        } else {
            ++failed_;
            if (firstError_.isEmpty())
                firstError_ = r.error;
        }
    }
    PutInt16(offsets_, pic.x);
    PutInt16(offsets_, pic.y);
    handled_ = i + 1;
}

SaveResult TPngExport::Finish()
{
    return SafeWriteFile(OffsetsPath(), offsets_);
}

TPngExportEnd RunPngExport(TPngExport &job, std::atomic<bool> &running, const TPngExportReport &report)
{
    const int n = job.count();
    if (report.start)
        report.start(n);
    for (int i = 0; i < n; ++i) {
        job.Step(i);
        if (report.progress)
            report.progress(i + 1, n);
        if (!running.load()) {
            const SaveResult offsets = job.Finish();
            if (report.stopped)
                report.stopped(offsets);
            running.store(false);
            return TPngExportEnd::Stopped;
        }
    }
    // The offsets file is whole before the flag lets a new export start in the same folder.
    const SaveResult offsets = job.Finish();
    running.store(false);
    if (report.done)
        report.done(offsets);
    return TPngExportEnd::Done;
}
