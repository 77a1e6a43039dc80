#pragma once

#include "Platform/Async/Executor.h"

#include <map>
#include <memory>
#include <mutex>

class QObject;

namespace Platform {

// The app's main-thread executor: jobs and timers run on the Qt event loop
// of the thread that made it (the GUI thread). Must be made and destroyed on
// that thread; posting and cancelling are safe from any thread.
class QtExecutor final : public Executor {
public:
    QtExecutor();
    ~QtExecutor() override;
    QtExecutor(const QtExecutor&) = delete;
    QtExecutor& operator=(const QtExecutor&) = delete;

    void post(Job job) override;
    TimerId runAfter(Clock::duration delay, Job job) override;
    bool cancelTimer(TimerId timer) override;
    Clock::time_point now() const override;

private:
    void startTimer(TimerId timer, Clock::time_point due);
    void fire(TimerId timer);

    // Queued jobs and timers belong to this object and go with it.
    std::unique_ptr<QObject> context_;
    std::mutex mutex_;
    TimerId nextTimer_ = 0;
    struct Timer {
        Clock::time_point due;
        Job job;
    };
    std::map<TimerId, Timer> timers_;
};

}  // namespace Platform
