#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

// Threads for blocking work (file and database work, child processes, the
// language model), so that the main thread never blocks on them. A thread is
// started when work finds none waiting, up to the pool's size: an idle
// program holds no threads (nor their stacks and allocator arenas) it never
// used.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();  // finishes queued work, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Throws std::system_error when the pool needs a thread and none can be
    // started; the work is then not queued.
    void submit(std::function<void()> work);
    // The threads started so far.
    std::size_t threadCount();

    // The process's one pool, made on first use.
    static WorkerPool& shared();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::size_t limit_;
    std::size_t waiting_ = 0;  // threads waiting for work
    std::vector<std::thread> threads_;
};

}  // namespace Platform
