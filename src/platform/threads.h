// Worker threads for work that splits over the cores.
#pragma once

#include <algorithm>
#include <exception>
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
