#include "Platform/Async/WorkerPool.h"

#include <algorithm>

namespace Platform {

WorkerPool::WorkerPool(unsigned threads) {
    threads = std::max(threads, 1u);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { serve(); });
}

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
        queue_.push_back(std::move(work));
    }
    changed_.notify_one();
}

void WorkerPool::serve() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace Platform
