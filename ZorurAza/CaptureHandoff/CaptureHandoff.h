#pragma once

#include "Platform/Bytes.h"
#include "Platform/Http/HttpTransport.h"
#include "ZorurAza/BackgroundUploads/HandoffTransport.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/HandoffJobs/HandoffJobs.h"
#include "ZorurAza/Network/Endpoint.h"
#include "ZorurAza/ServerNotes/Aside.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

class ServerNotes;
class SupabaseHTTP;

// Carries stored captures to the server while the app may be suspended: for
// each capture it works out the server jobs still owed (the transit-sealed
// recording whole or in parts, its admission, the aside question, the
// note's creation and filling), stages each job's request body as a file
// under `staging` and starts it on the background transport. The
// transport's completions come back through complete(), which applies the
// answer to the capture store and removes the staged file.
//
// Thread-safe: a pass and completions may run at once on different threads;
// the shared state lives in the capture store, whose database serialises
// statements. Neither handOff nor complete throws.
class CaptureHandoff : public HandoffJobs {
public:
    // An event name and its fields (a JSON object).
    using Log = std::function<void(const std::string& event, const nlohmann::json& fields)>;
    using Clock = std::function<CaptureTime()>;

    static constexpr std::string_view sessionIdentifier = "com.quillmere.notes.captures";
    static constexpr std::int64_t defaultPartBytes = 8388608;

    // Stores the values; no log, 8 MiB parts, the system clock. Creates no
    // folder. Only the server's endpoint is read from `http`. `captures` and
    // `notes` must outlive the hand-off. Throws std::invalid_argument without
    // a transport.
    CaptureHandoff(CaptureStore& captures, ServerNotes& notes, const SupabaseHTTP& http,
                   std::shared_ptr<HandoffTransport> transport, std::filesystem::path staging);
    CaptureHandoff(const CaptureHandoff&) = delete;
    CaptureHandoff& operator=(const CaptureHandoff&) = delete;

    // One pass: starts every owed job that is not already in flight, and
    // restarts the in-flight jobs of a capture gone stale. `token` is the
    // bearer of the requests it starts.
    Report handOff(const std::string& token);

    // A finished background task: the transport's completion callback.
    // Descriptions that are not one of our jobs are ignored.
    void complete(const std::string& description, std::optional<std::int64_t> status, const Platform::Bytes& body,
                  std::exception_ptr error);

    Log log() const;
    void setLog(Log log);
    std::int64_t partBytes() const;
    // A positive number of bytes, else std::invalid_argument.
    void setPartBytes(std::int64_t bytes);
    Clock now() const;
    void setNow(Clock now);

    const std::filesystem::path& staging() const { return staging_; }
    const std::shared_ptr<HandoffTransport>& transport() const { return transport_; }

    // --- The steps of a pass, public for their tests.
    bool isEligible(const CaptureRecord& record);
    // The kinds owed by the capture, transit (or admit) first, then at most
    // one of fill, aside and create. Stages the transit files on the way.
    std::vector<Kind> jobsFor(const CaptureRecord& record, const std::set<std::string>& inFlight);
    // The sealed transit files of the capture's recording, staged once per
    // transit key; returns the plan's kinds.
    std::vector<Kind> stageTransit(const CaptureRecord& record, const TransitKey& key);

    struct Prepared {
        Platform::HttpRequest request;
        std::filesystem::path file;
    };
    // The request of one job and the file its body is sent from.
    Prepared perform(const CaptureRecord& record, const Kind& kind, const std::string& token);
    Platform::HttpRequest storageRequest(const std::string& objectName, const std::string& token) const;
    // Writes `body` (with the device report) as "<kind>.json" in the capture's
    // staging folder.
    std::filesystem::path stageBody(const CaptureRecord& record, const Kind& kind, nlohmann::json body);

    // "<staging>/<capture id>"; throws CaptureFileNameError for an id that
    // is not one plain file name, as the id names a folder.
    std::filesystem::path folder(const std::string& captureID) const;

private:
    void emit(const std::string& event, const nlohmann::json& fields) const;
    CaptureTime currentTime() const;
    std::optional<CaptureTime> restartMark(const std::string& captureID);
    void writeRestartMark(const std::string& captureID, CaptureTime at);
    // The capture-endpoint request of a staged body.
    Platform::HttpRequest endpointRequest(const std::string& token) const;
    // The completion's effect on the store and the staging area of a job
    // that succeeded; throws the first failing statement's error.
    void applyDone(const Job& job, std::optional<Aside> verdict, const Platform::Bytes& body);
    // Removes what a crash left in the capture's staging folder: bodies of
    // jobs neither owed nor in flight, the transit files of an uploaded
    // recording, unfinished temporary files, and the folder once empty.
    void sweep(const CaptureRecord& record, const std::vector<Kind>& jobs, const std::set<std::string>& inFlight);
    void applyRefused(const Job& job, std::int64_t status, const Platform::Bytes& body, bool transportFailed);

    CaptureStore& captures_;
    ServerNotes& notes_;
    const Endpoint endpoint_;
    const std::shared_ptr<HandoffTransport> transport_;
    const std::filesystem::path staging_;

    // Guards the three settable values only.
    mutable std::mutex settingsLock_;
    Log log_;
    std::int64_t partBytes_ = defaultPartBytes;
    Clock now_;
};

}  // namespace ZorurAza
