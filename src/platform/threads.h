// Worker threads for work that splits over the cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

inline int CoreCount()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Starts up to count threads that run work; fewer when the system gives no more
// (the threads started share the work then). The caller joins them.
template <class Work> std::vector<std::thread> StartThreads(int count, const Work &work)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::exception &) {
            break;
        }
    }
    return threads;
}

// Threads kept for work that is split many times a second (a view redrawn on
// every tick), where starting threads each time would cost more than the work.
// Run hands out tasks 0 .. count - 1 to the crew and the calling thread and
// returns when all are done. The tasks must not throw. One caller at a time.
class TWorkerCrew {
  public:
    // A crew of `helpers` threads beside the caller (fewer when the system
    // gives no more; none leaves all the work to the caller).
    explicit TWorkerCrew(int helpers = CoreCount() - 1);
    ~TWorkerCrew();
    TWorkerCrew(const TWorkerCrew &) = delete;
    TWorkerCrew &operator=(const TWorkerCrew &) = delete;

    int helpers() const { return int(threads_.size()); }
    void Run(int count, const std::function<void(int)> &task);

  private:
    void Serve();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)> *task_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    int busy_ = 0;
    uint64_t round_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
