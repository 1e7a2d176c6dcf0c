// The pixel editor's zoomed view: one screen-sized part of a 2000 x 2000
// picture painted at zoom 16, timed against the same part at zoom 1 in the
// same iteration. The view paints only what is visible, so the ratio (x_zoom1)
// stays near 1 however far the picture is zoomed.
#include "pictures/pixeledit.h"
#include "fixtures/pictures_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Side = 2000;
constexpr int ViewWidth = 1280;
constexpr int ViewHeight = 800;

const QImage &Picture()
{
    static const QImage picture = ToEditBitmap(picfix::MakeEncodePictures(1, Side, Side).front());
    return picture;
}

double Paint(QImage &target, int zoom, const TOffsetCross &cross)
{
    // The middle of the zoomed picture, where the scroll box would stand.
    const QPoint origin((Side * zoom - ViewWidth) / 2, (Side * zoom - ViewHeight) / 2);
    const auto t0 = Clock::now();
    PaintEditView(target, origin, Picture(), zoom, cross, 0xFF404040u);
    benchmark::DoNotOptimize(target.constBits());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_PixelEditViewportZoom16(benchmark::State &state)
{
    QImage target(ViewWidth, ViewHeight, QImage::Format_RGB32);
    const TOffsetCross cross{true, Side / 2, Side / 2};
    Picture(); // made before the timing: only the painting is measured
    double zoom16 = 0, zoom1 = 0;
    for (auto _ : state) {
        const double s = Paint(target, 16, cross);
        zoom16 += s;
        zoom1 += Paint(target, 1, cross);
        state.SetIterationTime(s);
    }
    state.counters["x_zoom1"] = zoom1 > 0 ? zoom16 / zoom1 : 0;
    state.counters["Mpixel_per_s"] = benchmark::Counter(
        double(ViewWidth) * ViewHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixelEditViewportZoom16)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
