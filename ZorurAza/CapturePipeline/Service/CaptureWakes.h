#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/WorkerPool.h"
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"
#include "ZorurAza/HandoffJobs/HandoffJobs.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ZorurAza {

class CaptureService;

// Runs one hand-off pass of the capture service at each background wake of
// a phone or watch app, counts what is still owed, asks the host for another
// wake while anything is, and logs the wake. Passes of successive wakes run
// one after another, in the order of the wakes.
//
// The main executor's thread only; the pass and the store reads run on the
// worker pool. The service must outlive the wakes.
class CaptureWakes {
public:
    struct Outcome {
        // None when no pass could run.
        std::optional<HandoffJobs::Report> report;
        std::int64_t owed = 0;
        bool scheduled = false;

        bool operator==(const Outcome&) const = default;
    };

    // Asks the host for another background wake.
    using Schedule = std::function<void()>;
    // An event name and its fields (a JSON object).
    using Log = std::function<void(const std::string& event, const nlohmann::json& fields)>;

    CaptureWakes(Platform::Executor& executor, CaptureService& service, Schedule schedule, Log log,
                 Platform::WorkerPool& pool = Platform::WorkerPool::shared());
    CaptureWakes(const CaptureWakes&) = delete;
    CaptureWakes& operator=(const CaptureWakes&) = delete;

    // One wake: a pass after the previous one, the owed count, another wake
    // asked for when anything is owed, and "handoff_pass" logged with the
    // caller's `fields` (a JSON object) and the wake's own.
    Platform::Task<Outcome> woke(std::string trigger, nlohmann::json fields);
    // The first wake of the process as `woke`, with "process_start" true
    // unless the caller set it; none, and nothing run, after the first.
    Platform::Task<std::optional<Outcome>> processStarted(std::string trigger, nlohmann::json fields);

    // Whether an item still owes the server work.
    static bool owed(const CaptureItem& item);
    // How many of the service's items owe work; 0 when they cannot be listed.
    Platform::Task<std::int64_t> owed();

private:
    using Pass = Platform::JoinHandle<std::optional<HandoffJobs::Report>>;

    CaptureService& service_;
    Schedule schedule_;
    Log log_;
    Platform::WorkerPool& pool_;
    bool started_ = false;
    Pass last_;
    // Last, so its tasks end before the rest goes.
    Platform::TaskScope scope_;
};

}  // namespace ZorurAza
