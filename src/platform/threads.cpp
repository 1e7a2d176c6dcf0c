/*
 * Shares a round of tasks between sleeping helpers and the caller. Run publishes the round under
 * the mutex and wakes them. Each thread then draws indices from next_ until they reach the count,
 * and Run returns once busy_ is zero.
 */
#include "platform/threads.h"

TWorkerCrew::TWorkerCrew(int helpers)
{
    for (int t = 0; t < helpers; ++t) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (const std::exception &) {
            break;
        }
    }
}

TWorkerCrew::~TWorkerCrew()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a helper about to sleep could miss the wake and block the join.
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void TWorkerCrew::Run(int count, const std::function<void(int)> &task)
{
    if (threads_.empty() || count <= 1) {
        for (int k = 0; k < count; ++k)
            task(k);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        // No helper still draws from next_ here: the previous Run waited for busy_ to reach zero.
        next_.store(0);
        busy_ = int(threads_.size());
        ++round_;
    }
    wake_.notify_all();
    // The caller takes tasks too.
    for (int k; (k = next_.fetch_add(1)) < count;)
        task(k);
    // Every helper checks in for every round, so none is left holding the task.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
}

void TWorkerCrew::Serve()
{
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)> *task = nullptr;
        int count = 0;
        {
            std::unique_lock lock(mutex_);
            // A helper not yet waiting at the notify still sees the changed round number and joins
            // in.
            wake_.wait(lock, [&] { return quit_ || round_ != seen; });
            if (quit_)
                return;
            seen = round_;
            task = task_;
            count = count_;
        }
        for (int k; (k = next_.fetch_add(1)) < count;)
            (*task)(k);
        std::lock_guard lock(mutex_);
        if (--busy_ == 0)
            done_.notify_one();
    }
}
