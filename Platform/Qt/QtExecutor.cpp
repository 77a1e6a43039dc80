#include "Platform/Qt/QtExecutor.h"

#include "Platform/Log/BestEffort.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <limits>

namespace Platform {

namespace {

// An escaped exception must not unwind through Qt's event loop.
void runJob(Executor::Job& job) { bestEffort("main-thread job", job); }

}  // namespace

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {}

QtExecutor::~QtExecutor() = default;

void QtExecutor::post(Job job) {
    QMetaObject::invokeMethod(
        context_.get(), [job = std::move(job)]() mutable { runJob(job); }, Qt::QueuedConnection);
}

Executor::TimerId QtExecutor::runAfter(Clock::duration delay, Job job) {
    const auto due = detail::dueAfter(now(), delay);
    TimerId timer = 0;
    {
        std::lock_guard lock(mutex_);
        timer = ++nextTimer_;
        timers_.emplace(timer, Timer{due, std::move(job)});
    }
    // A Qt timer must start on its own thread; the due time is kept so the
    // hop there does not make the timer late.
    if (due != Clock::time_point::max())
        QMetaObject::invokeMethod(
            context_.get(), [this, timer, due] { startTimer(timer, due); }, Qt::QueuedConnection);
    return timer;
}

void QtExecutor::startTimer(TimerId timer, Clock::time_point due) {
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(due - now());
    if (left.count() > std::numeric_limits<int>::max()) return;  // kept as never, like an unrepresentable delay
    const int interval = left.count() < 0 ? 0 : static_cast<int>(left.count());
    QTimer::singleShot(interval, Qt::PreciseTimer, context_.get(), [this, timer] { fire(timer); });
}

void QtExecutor::fire(TimerId timer) {
    Job job;
    {
        std::lock_guard lock(mutex_);
        const auto found = timers_.find(timer);
        if (found == timers_.end()) return;  // cancelled
        if (now() < found->second.due) {
            // Qt's timers count whole milliseconds on a clock of their own and
            // may wake a little early; never run a job before its time.
            const auto due = found->second.due;
            QMetaObject::invokeMethod(
                context_.get(), [this, timer, due] { startTimer(timer, due); }, Qt::QueuedConnection);
            return;
        }
        job = std::move(found->second.job);
        timers_.erase(found);
    }
    runJob(job);
}

bool QtExecutor::cancelTimer(TimerId timer) {
    Job job;
    {
        std::lock_guard lock(mutex_);
        const auto found = timers_.find(timer);
        if (found == timers_.end()) return false;
        job = std::move(found->second.job);
        timers_.erase(found);
    }
    return true;  // the job is destroyed here, outside the lock
}

Executor::Clock::time_point QtExecutor::now() const { return Clock::now(); }

}  // namespace Platform
