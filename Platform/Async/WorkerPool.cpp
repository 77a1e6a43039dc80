/*
 * Runs queued work on threads started as needed. `submit` queues under the lock and wakes one
 * thread; each thread loops in `serve`, taking work from the front. The destructor raises
 * `stopping_`, wakes them all and joins.
 */
#include "Platform/Async/WorkerPool.h"

#include <algorithm>

namespace Platform {

WorkerPool::WorkerPool(unsigned threads) : limit_(std::max(threads, 1u)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void WorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // Each queued piece of work needs a waiting thread of its own.
        if (queue_.size() + 1 > waiting_ && threads_.size() < limit_) threads_.emplace_back([this] { serve(); });
        queue_.push_back(std::move(work));
    }
    changed_.notify_one();
}

std::size_t WorkerPool::threadCount() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::serve() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --waiting_;
            // Stopping alone ends no thread: it leaves only when the queue is empty, so work
            // queued earlier still runs.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so that other threads can take work and this work may itself
        // submit more.
        work();
    }
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace Platform
