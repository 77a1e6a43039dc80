/*
 * Keeps posted jobs and timers under one mutex and runs them only on the thread that calls
 * runReady, advance or runUntil. Each job is moved out under the lock and called after its
 * release, so it may itself post, set timers or cancel them. Virtual time starts at the clock's
 * epoch and moves only in advance.
 */
#include "Platform/Async/ManualExecutor.h"

namespace Platform {

ManualExecutor::~ManualExecutor() {
    // Destroy unrun jobs outside the lock: their captures may post.
    std::deque<Job> ready;
    detail::TimerQueue timers;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        std::swap(timers, timers_);
    }
    ready.clear();
    timers.clear();
    std::lock_guard lock(mutex_);
    ready_.clear();
    timers_.clear();
}

void ManualExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(job));
    }
    posted_.notify_all();
}

Executor::TimerId ManualExecutor::runAfter(Clock::duration delay, Job job) {
    std::lock_guard lock(mutex_);
    return timers_.add(detail::dueAfter(now_, delay), std::move(job));
}

bool ManualExecutor::cancelTimer(TimerId timer) {
    // Declared outside the locked block so that the cancelled job is destroyed after the mutex is
    // free: its captures may call the executor.
    std::optional<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = timers_.cancel(timer);
    }
    return dropped.has_value();
}

Executor::Clock::time_point ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::optional<Executor::Job> ManualExecutor::takeReady() {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return std::nullopt;
    auto job = std::move(ready_.front());
    ready_.pop_front();
    return job;
}

std::size_t ManualExecutor::runReady() {
    std::size_t count = 0;
    while (auto job = takeReady()) {
        (*job)();
        ++count;
    }
    return count;
}

void ManualExecutor::advance(Clock::duration delay) {
    const auto target = detail::dueAfter(now(), delay);
    runReady();
    for (;;) {
        std::optional<std::pair<Clock::time_point, Job>> due;
        {
            std::lock_guard lock(mutex_);
            due = timers_.takeDue(target);
            // Set before the job runs: when advancing 10 s from 0 with a timer at 3 s, its job
            // sees 3 s, and a 2 s timer it sets falls due at 5 s, within the same call.
            if (due) now_ = due->first;
        }
        if (!due) break;
        due->second();
        runReady();
    }
    {
        std::lock_guard lock(mutex_);
        now_ = target;
    }
    runReady();
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds wallLimit) {
    const auto deadline = std::chrono::steady_clock::now() + wallLimit;
    for (;;) {
        runReady();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return !ready_.empty(); })) {
            // takeReady locks this mutex again, so it must be free for the last round.
            lock.unlock();
            runReady();
            return done();
        }
    }
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace Platform
