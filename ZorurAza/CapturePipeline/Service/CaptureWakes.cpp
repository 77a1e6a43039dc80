/*
 * Chains background hand-off passes and turns the result of each into an owed count, a request for
 * another wake and a log entry. Every call of woke links its pass behind the handle in last_,
 * while the blocking service calls go to the worker pool. processStarted lets its first call
 * through to the same path.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureWakes.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Offload.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

CaptureWakes::CaptureWakes(Platform::Executor& executor, CaptureService& service, Schedule schedule, Log log,
                           Platform::WorkerPool& pool)
    : service_(service), schedule_(std::move(schedule)), log_(std::move(log)), pool_(pool), scope_(executor) {}

bool CaptureWakes::owed(const CaptureItem& item) {
    const auto& capture = item.capture;
    // A capture still being recorded owes nothing yet. Past the recorded state, one with its audio
    // uploaded but no note, or an unsynced one, still counts.
    if (capture.state == CaptureState::recording) return false;
    if (capture.state == CaptureState::recorded) return true;
    return !capture.audioUploaded || !item.note || !item.note->synced;
}

Platform::Task<std::int64_t> CaptureWakes::owed() {
    co_return co_await Platform::offload(
        [this]() -> std::int64_t {
            // Stays 0 when the listing throws, and the wake then asks for no further one.
            std::int64_t count = 0;
            Platform::bestEffort("owed captures count", [&] {
                const auto items = service_.items();
                count = std::count_if(items.begin(), items.end(), [](const CaptureItem& item) { return owed(item); });
            });
            return count;
        },
        pool_);
}

Platform::Task<CaptureWakes::Outcome> CaptureWakes::woke(std::string trigger, nlohmann::json fields) {
    // Each pass waits for the one before it; a wake arriving meanwhile waits
    // for this one.
    Pass previous = last_;
    Pass pass = scope_.spawn([this, previous]() -> Platform::Task<std::optional<HandoffJobs::Report>> {
        if (previous) {
            try {
                co_await previous.join();
            } catch (const Platform::Cancelled&) {
                // Cancellation ends this pass too, whereas any other failure of the earlier pass
                // is logged and this one still runs.
                throw;
            } catch (const std::exception&) {
                Platform::logFailure("earlier hand-off pass", std::current_exception());
            }
        }
        co_return co_await Platform::offload([this] { return service_.handOff(); }, pool_);
    });
    // No suspension lies between reading last_ and setting it, so on the single executor thread
    // two wakes cannot line up behind the same pass.
    last_ = pass;

    // A failure of this wake's own pass leaves through join, so the steps below follow a pass that
    // ended normally.
    const auto report = co_await pass.join();
    const std::int64_t owedCount = co_await owed();
    const bool scheduled = owedCount > 0;
    if (scheduled && schedule_) schedule_();

    if (!fields.is_object()) fields = nlohmann::json::object();
    const auto& session = service_.session();
    // Written after the caller's fields, so the wake's own values win where names clash.
    fields["trigger"] = trigger;
    fields["signed_in"] = session != nullptr && session->isSignedIn();
    fields["started"] = report ? report->started : 0;
    fields["in_flight"] = report ? report->inFlight : 0;
    fields["owed"] = owedCount;
    fields["scheduled"] = scheduled;
    if (log_) log_("handoff_pass", fields);
    co_return Outcome{report, owedCount, scheduled};
}

Platform::Task<std::optional<CaptureWakes::Outcome>> CaptureWakes::processStarted(std::string trigger,
                                                                                  nlohmann::json fields) {
    if (started_) co_return std::nullopt;
    // Set before the first suspension, so a second call made while the first pass still runs gets
    // none.
    started_ = true;
    if (!fields.is_object()) fields = nlohmann::json::object();
    if (!fields.contains("process_start")) fields["process_start"] = true;
    co_return co_await woke(std::move(trigger), std::move(fields));
}

}  // namespace ZorurAza
