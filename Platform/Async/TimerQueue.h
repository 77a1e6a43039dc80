#pragma once

#include "Platform/Async/Executor.h"

#include <map>
#include <optional>
#include <utility>

namespace Platform::detail {

// Timers ordered by due time, ties by the order they were added. Not locked:
// the executors that use it guard it with their own mutex.
class TimerQueue {
public:
    Executor::TimerId add(Executor::Clock::time_point due, Executor::Job job) {
        const auto id = ++last_;
        byId_.emplace(id, due);
        byDue_.emplace(std::make_pair(due, id), std::move(job));
        return id;
    }
    // The cancelled job, handed back so that the caller destroys it outside
    // its lock (its captures may own tasks that cancel timers themselves).
    std::optional<Executor::Job> cancel(Executor::TimerId id) {
        auto found = byId_.find(id);
        if (found == byId_.end()) return std::nullopt;
        auto entry = byDue_.find(std::make_pair(found->second, id));
        auto job = std::move(entry->second);
        byDue_.erase(entry);
        byId_.erase(found);
        return job;
    }
    std::optional<Executor::Clock::time_point> nextDue() const {
        if (byDue_.empty()) return std::nullopt;
        return byDue_.begin()->first.first;
    }
    // The earliest job due at or before `limit`, taken out of the queue.
    std::optional<std::pair<Executor::Clock::time_point, Executor::Job>> takeDue(Executor::Clock::time_point limit) {
        if (byDue_.empty() || byDue_.begin()->first.first > limit) return std::nullopt;
        auto first = byDue_.begin();
        auto result = std::make_pair(first->first.first, std::move(first->second));
        byId_.erase(first->first.second);
        byDue_.erase(first);
        return result;
    }
    std::size_t size() const { return byId_.size(); }
    void clear() {
        byDue_.clear();
        byId_.clear();
    }

private:
    Executor::TimerId last_ = 0;
    std::map<Executor::TimerId, Executor::Clock::time_point> byId_;
    std::map<std::pair<Executor::Clock::time_point, Executor::TimerId>, Executor::Job> byDue_;
};

}  // namespace Platform::detail
