/*
 * Serves jobs and timers on the thread inside run, which sleeps on a condition variable when
 * nothing is due. Posting, adding a timer and stopping change the state under the mutex, then wake
 * that thread to look again. Jobs still queued at a stop wait for another run or are destroyed
 * with the loop.
 */
#include "Platform/Async/RunLoop.h"

namespace Platform {

RunLoop::~RunLoop() {
    std::deque<Job> ready;
    detail::TimerQueue timers;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        std::swap(timers, timers_);
    }
}

void RunLoop::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(job));
    }
    changed_.notify_all();
}

Executor::TimerId RunLoop::runAfter(Clock::duration delay, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(detail::dueAfter(Clock::now(), delay), std::move(job));
    }
    changed_.notify_all();
    return id;
}

bool RunLoop::cancelTimer(TimerId timer) {
    std::optional<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = timers_.cancel(timer);
    }
    return dropped.has_value();
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    stopping_ = false;
    while (!stopping_) {
        Job job;
        // Posted jobs go first: a due timer is taken only once this queue is empty.
        if (!ready_.empty()) {
            job = std::move(ready_.front());
            ready_.pop_front();
        } else if (auto due = timers_.takeDue(Clock::now())) {
            job = std::move(due->second);
        } else {
            auto next = timers_.nextDue();
            if (next && *next != Clock::time_point::max())
                changed_.wait_until(lock, *next);
            else
                changed_.wait(lock);
            continue;
        }
        lock.unlock();
        job();
        // Left to the end of the loop body, the job would be destroyed with the mutex held again,
        // and a capture that posts would deadlock.
        job = Job{};  // ended outside the lock
        lock.lock();
    }
}

}  // namespace Platform
