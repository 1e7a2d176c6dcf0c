// How much a piece of work raises the peak memory of a process: the work runs
// in a forked child, whose peak starts at what this process holds now, so that
// neither this process's own earlier peak nor its later growth hides it. In a
// build with AddressSanitizer, whose allocator keeps freed memory aside for a
// while (so that the resident set counts every allocation made, freed or not),
// the peak of the heap's live bytes is measured instead, sampled every
// millisecond.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARNIX_PROBE_LIVE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNIX_PROBE_LIVE_HEAP 1
#endif
#endif

#ifdef TARNIX_PROBE_LIVE_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// Kilobytes the child's peak resident set grew by while work ran; -1 when no
// child could be made or it did not report. said, when given, is a text the
// work set in the child, handed back.
inline long PeakGrowthKb(const std::function<void()> &work, QString *said = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
#ifdef TARNIX_PROBE_LIVE_HEAP
        const size_t start = __sanitizer_get_current_allocated_bytes();
        std::atomic<size_t> peak{start};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), __sanitizer_get_current_allocated_bytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        work();
        done = true;
        sampler.join();
        peak = std::max(peak.load(), __sanitizer_get_current_allocated_bytes());
        const long grown = long((peak - start) / 1024);
#else
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
#endif
        (void)!::write(fds[1], &grown, sizeof grown);
        if (said) {
            const QByteArray text = said->toUtf8();
            (void)!::write(fds[1], text.constData(), size_t(text.size()));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    long grown = -1;
    if (::read(fds[0], &grown, sizeof grown) != sizeof grown)
        grown = -1;
    if (said) {
        QByteArray text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, qsizetype(n));
        *said = QString::fromUtf8(text);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return grown;
}
