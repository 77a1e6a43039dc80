#pragma once

#include "Platform/Async/Spawn.h"

#include <memory>
#include <vector>

namespace Platform {

// The tasks of one owner (a model, a bridge, a window), all on one
// executor's thread. When the scope goes (with its owner: declare it last,
// so that it goes first), it cancels its tasks and finishes them before the
// owner's other members go: each cancelled wait ends at once and the task
// runs on right there, inside the destructor, to its end or to a wait that
// cancellation cannot end; offloaded work is waited for (it may use the
// task's frame). A task still suspended after that, and one that never
// started, has its frame destroyed: it never runs again and its joiners are
// let go. The executor's thread only; the executor must outlive the scope.
class TaskScope {
public:
    explicit TaskScope(Executor& executor) : executor_(executor) {}
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    Executor& executor() const { return executor_; }

    // Runs `task` as a task of the scope; its start is posted, never run
    // inline. Spawning into a closing scope gives a task that never starts.
    template <class T>
    [[nodiscard]] JoinHandle<T> spawn(Task<T> task) {
        auto started = detail::makeRoot(executor_, std::move(task));
        if (closing_) {
            started.root->cancel();
            return std::move(started.handle);  // the root goes here: abandoned
        }
        auto* root = static_cast<detail::SpawnedTask<T>*>(started.root.get());
        const auto handle = root->handle();
        keep(started.root);
        detail::RootTask::schedule(std::move(started.root), handle);
        return std::move(started.handle);
    }
    // Runs the task that `makeTask` gives, keeping `makeTask` (a lambda with
    // its captures) alive for as long as the task runs.
    template <class F, class T = typename detail::TaskResultOf<std::invoke_result_t<F&>>::type>
    [[nodiscard]] JoinHandle<T> spawn(F makeTask) {
        return spawn(detail::keeping(std::move(makeTask)));
    }
    // As spawn, for a task whose end nobody awaits: the scope alone keeps it.
    template <class Work>
    void launch(Work work) {
        [[maybe_unused]] auto handle = spawn(std::move(work));
    }

    // Asks every task of the scope to stop; they end on their own turns.
    void cancelAll();
    // Tasks of the scope that have not ended (nor been abandoned).
    std::size_t activeCount() const;

private:
    void keep(const std::shared_ptr<detail::RootTask>& root);

    Executor& executor_;
    // Weakly: a task whose wait was dropped is let go as without a scope.
    std::vector<std::weak_ptr<detail::RootTask>> tasks_;
    std::size_t pruneAt_ = 16;
    bool closing_ = false;
};

}  // namespace Platform
