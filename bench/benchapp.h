// What the drawing benchmarks share: the GUI application they need (fonts,
// images), made once on the offscreen platform unless another one is asked
// for, and the yardsticks of the view benchmarks.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

inline void EnsureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarnix_bench";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// The yardsticks a view frame is measured against, so that its figures hold on
// any machine: each iteration times the frame (the benchmark's manual time),
// the paint of what it changed where the benchmark paints, and a memcpy of the
// bytes the view shows. Counters: of25ms the frame as a part of the live
// view's 25 ms tick, x_memcpy the frame as a multiple of the memcpy,
// memcpy_of25ms the memcpy itself, cpu_of25ms the processor time the frame
// took on all threads together (beside the wall time it tells how much a
// loaded machine held the threads back); paint_x_memcpy and paint_of25ms the
// frame's figures for the paint.
class TFrameYardstick {
  public:
    explicit TFrameYardstick(size_t shownBytes) : from_(shownBytes, 0x5A), to_(shownBytes, 0) {}

    template <class F> void Frame(benchmark::State &state, F &&frame)
    {
        const double cpu0 = ProcessCpuSeconds();
        const double s = Time(frame);
        cpu_ += ProcessCpuSeconds() - cpu0;
        frame_ += s;
        state.SetIterationTime(s);
    }
    template <class P> void Paint(P &&paint) { paint_ += Time(paint); }
    void Memcpy()
    {
        memcpy_ += Time([this] {
            std::memcpy(to_.data(), from_.data(), from_.size());
            benchmark::DoNotOptimize(to_.data());
            benchmark::ClobberMemory();
        });
    }
    void Report(benchmark::State &state) const
    {
        const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["of25ms"] = frame_ / n / 0.025;
        state.counters["x_memcpy"] = memcpy_ > 0 ? frame_ / memcpy_ : 0;
        state.counters["memcpy_of25ms"] = memcpy_ / n / 0.025;
        state.counters["cpu_of25ms"] = cpu_ / n / 0.025;
        if (paint_ > 0) {
            state.counters["paint_x_memcpy"] = memcpy_ > 0 ? paint_ / memcpy_ : 0;
            state.counters["paint_of25ms"] = paint_ / n / 0.025;
        }
    }

  private:
    static double ProcessCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    template <class Work> static double Time(Work &&work)
    {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    std::vector<unsigned char> from_, to_;
    double frame_ = 0, paint_ = 0, memcpy_ = 0, cpu_ = 0;
};
