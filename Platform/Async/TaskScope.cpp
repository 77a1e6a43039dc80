/*
 * Closes a task scope in its destructor: it cancels the live tasks, resumes them on the spot until
 * none can move, then destroys the frames still suspended. Tasks are held weakly, so cancelling
 * and counting first lock those that are alive and not ended.
 */
#include "Platform/Async/TaskScope.h"

#include <algorithm>

namespace Platform {

namespace {
std::vector<std::shared_ptr<detail::RootTask>> lockAll(const std::vector<std::weak_ptr<detail::RootTask>>& tasks) {
    std::vector<std::shared_ptr<detail::RootTask>> live;
    for (const auto& weak : tasks)
        if (auto root = weak.lock(); root && !root->ended()) live.push_back(std::move(root));
    return live;
}
}  // namespace

TaskScope::~TaskScope() {
    // Set before any task runs below, so that what they spawn here never starts and `live` stays
    // complete.
    closing_ = true;
    auto live = lockAll(tasks_);
    for (const auto& root : live)
        root->cancel();
    // Run each task on until none can go further: one task's end may resume
    // another (a join), so go round until a pass moves nothing.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& root : live) {
            // A running task is further up this very stack, destroying the scope, and cannot be
            // resumed.
            if (root->ended() || !root->started() || root->running()) continue;
            if (root->waitForScheduled()) moved = root->runScheduled() || moved;
        }
    }
    for (const auto& root : live)
        if (!root->ended() && !root->running()) root->dropFrame();
}

void TaskScope::cancelAll() {
    for (const auto& root : lockAll(tasks_))
        root->cancel();
}

std::size_t TaskScope::activeCount() const { return lockAll(tasks_).size(); }

void TaskScope::keep(const std::shared_ptr<detail::RootTask>& root) {
    if (tasks_.size() >= pruneAt_) {
        std::erase_if(tasks_, [](const auto& weak) {
            auto held = weak.lock();
            return !held || held->ended();
        });
        // Doubling keeps sweeps rare: with 10 tasks left, the next comes at 20 entries.
        pruneAt_ = std::max<std::size_t>(16, tasks_.size() * 2);
    }
    tasks_.push_back(root);
}

}  // namespace Platform
