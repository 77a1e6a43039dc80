/*
 * Matches the core's jobs to `runsJobs`, holds them while the computer is low on power or hot, and
 * fetches a report every minute. Each change goes through applyJobs, which replaces the report
 * loop and schedules switchJobs under a new serial. Switching on needs its order: connect, hand
 * over the key, apply the hold, then turn jobs on. The sign-out count and the serial are compared
 * again after waits, since either may have moved meanwhile.
 */
#include "Platform/Async/Sleep.h"
#include "Platform/Log/BestEffort.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;
using namespace std::chrono_literals;

namespace {

// An empty reason is sent too: it tells the core that nothing holds the jobs now. Failures end
// here in the log, because the scheduled task has no caller to catch them.
Task<void> sendHold(std::shared_ptr<HelperCore> core, std::optional<std::string> reason) {
    std::exception_ptr failure;
    try {
        co_await core->jobsHold(std::move(reason));
    } catch (const Platform::Cancelled&) {
        co_return;  // the model is going: no hold to keep
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Platform::logFailure("jobs: hold not sent", failure);
}

}  // namespace

void HelperModel::applyJobs() {
    if (reportLoop) {
        reportLoop.cancel();
        reportLoop = {};
    }
    // Each switch reads `runsJobs` when it runs; only the latest may turn
    // jobs on, so a quick on-then-off never ends with jobs on.
    const auto serial = ++jobsSwitches_;
    // The lambda captures nothing: it is gone once this statement ends, while its parameters live
    // on in the coroutine. The weak pointer lets the model go before the switch has run.
    schedule([](std::weak_ptr<HelperModel> weak, std::uint64_t serial) -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->switchJobs(serial);
    }(weak_from_this(), serial));
    if (runsJobs.get()) reportLoop = start(reportJobs(weak_from_this()));
}

void HelperModel::setRunsJobs(bool on) {
    // Set before applyJobs, which reads it at once to decide whether a report loop starts.
    runsJobs.set(on);
    defaults_->set("runsJobs", on);
    applyJobs();
}

Task<void> HelperModel::switchJobs() { co_await switchJobs(jobsSwitches_); }

Task<void> HelperModel::switchJobs(std::uint64_t serial) {
    auto self = shared_from_this();
    // Taken before the first wait, so every later check compares with the person who was signed in
    // at the start.
    const auto signIn = signOuts_;
    std::exception_ptr failure;
    try {
        if (runsJobs.get()) {
            co_await connectCore(signIn);
            co_await handKey(signIn);
            // The hold is this person's core's: a sign-out cleared it.
            stopIfSignedOut(signIn);
            watchHold();
            const auto org = co_await organisationID();
            // Held for the core's restarts: never the organisation of a
            // person who has signed out since.
            stopIfSignedOut(signIn);
            if (serial != jobsSwitches_) co_return;  // a later switch decides
            co_await core->setJobs(HelperCore::Jobs::on, org);
        } else {
            co_await core->setJobs(HelperCore::Jobs::off, std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (auto text = userExplanation(failure, "jobs")) problem.set(text);
    }
}

void HelperModel::watchHold() {
    if (holdWatch.empty() && power_) {
        // Registered once, however often jobs are switched on. The callback carries no readings:
        // applyHold asks for the current ones when it runs on main.
        auto arrived = [weak = weak_from_this(), &main = main_] {
            main.post([weak] {
                if (auto self = weak.lock()) self->applyHold();
            });
        };
        holdWatch.push_back(power_->observeLowPower(arrived));
        holdWatch.push_back(power_->observeThermal(arrived));
    }
    applyHold();
}

void HelperModel::applyHold() {
    std::optional<std::string> reason;
    if (power_) {
        const bool low = power_->lowPowerMode();
        // Low power decides alone, so the thermal state is not read then and nominal merely fills
        // the argument.
        reason = holdReason(low, low ? Platform::ThermalState::nominal : power_->thermalState());
    }
    schedule(sendHold(core, std::move(reason)));
}

// Low power wins over heat: (true, critical) gives "low-power", (false, critical) gives "thermal",
// (false, nominal) gives no hold.
std::optional<std::string> HelperModel::holdReason(bool lowPowerMode, Platform::ThermalState thermal) {
    if (lowPowerMode) return "low-power";
    if (thermal == Platform::ThermalState::serious || thermal == Platform::ThermalState::critical) return "thermal";
    return std::nullopt;
}

// Holds the model only while asking for a report, not during the 60 seconds of sleep, so the loop
// cannot keep it alive between rounds. A failed report is logged, the previous one stays, and the
// loop goes on.
Task<void> HelperModel::reportJobs(std::weak_ptr<HelperModel> weak) {
    for (;;) {
        try {
            co_await Platform::sleepFor(60s);
        } catch (const Platform::Cancelled&) {
            co_return;  // jobs were switched again or off
        }
        auto self = weak.lock();
        if (!self) co_return;
        auto core = self->core;
        std::optional<JobsReport> report;
        std::exception_ptr failure;
        try {
            report = co_await core->jobsReport();
        } catch (const Platform::Cancelled&) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) Platform::logFailure("jobs: no report", failure);
        // A cancel may land while the report is on its way without being thrown; a replaced loop
        // must not write its late answer.
        if ((co_await Platform::currentStopToken()).stop_requested()) co_return;
        if (report) self->lastJobs.set(report);
    }
}

}  // namespace tavo_helper
