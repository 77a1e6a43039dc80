#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Bytes.h"
#include "Platform/Process/ChildProcess.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAzaImport/SourceFolder.h"
#include "ZorurAzaImport/SourceNote.h"
#include "ZorurAzaOrganize/OnDeviceModel.h"
#include "tavo_helper/Core/AgentGrant.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"
#include "tavo_helper/Core/JobsReport.h"
#include "tavo_helper/Core/PrivateNotes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

// The Apple Notes records the import requests carry.
using ZorurAzaImport::SourceAttachment;
using ZorurAzaImport::SourceFolder;
using ZorurAzaImport::SourceNote;

// The helper's only road to the companion core process `tavo-helper-core`:
// it launches the process when a request needs it, writes requests as JSON
// lines to its input, matches answers and progress to requests by id, answers
// the core's calls, gives up on requests that outlive their limit, and when
// the process ends fails what waited and, a second later, launches a new
// one unless a request already has. Every new process is set up with the
// held requests before anything else is written to it.
//
// Everything here runs on the main executor; the process's reader and
// waiter threads only post to it. Made with `make` (tasks hold it weakly);
// its tasks (time-outs, the replay, answers to calls) end with it.
class HelperCore : public std::enable_shared_from_this<HelperCore> {
public:
    using Json = nlohmann::json;

    // The error of every exchange with the core.
    class Failure : public std::exception, public ExplainedFailure {
    public:
        explicit Failure(std::string description, std::optional<std::string> code = std::nullopt,
                         std::optional<std::string> explanation = std::nullopt)
            : description_(std::move(description)), code_(std::move(code)), explanation_(std::move(explanation)) {}
        const std::string& description() const { return description_; }
        std::optional<std::string> code() const override { return code_; }
        std::optional<std::string> explanation() const override { return explanation_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string description_;
        std::optional<std::string> code_;
        std::optional<std::string> explanation_;
    };

    // Why voice notes wait for the person's AI permission.
    enum class AiWait { unasked, declined, author };
    static std::optional<AiWait> aiWait(std::string_view raw);

    // The answer to "capture".
    struct Handed {
        std::string note;
        std::optional<std::string> transcript;
        std::optional<std::string> by;
        bool filled = false;
        bool audioUploaded = false;
        bool serverWritten = false;
        bool operator==(const Handed&) const = default;
    };
    struct SyncCounts {
        std::int64_t pulled = 0;
        std::int64_t pushed = 0;
        std::int64_t awaitingPermission = 0;
        std::optional<AiWait> permission;
        bool operator==(const SyncCounts&) const = default;
    };
    struct StatusCounts {
        std::int64_t notes = 0;
        std::int64_t pending = 0;
        bool operator==(const StatusCounts&) const = default;
    };
    struct MailCounts {
        std::int64_t mailRead = 0, messagesRead = 0, found = 0, dates = 0, events = 0, deadlines = 0;
        static MailCounts fromJson(const Json& object);
        bool operator==(const MailCounts&) const = default;
    };
    struct MailFound {
        std::int64_t id = 0;  // the row's position in the answer
        std::string source, kind, text, startsAt;
        bool allDay = false;
        bool operator==(const MailFound&) const = default;
    };

    using ProgressHandler = std::function<void(const Json&)>;
    using SaveAttachments = std::function<Platform::Task<std::vector<std::optional<std::string>>>(std::string noteID)>;
    using FreshAccessToken = std::function<Platform::Task<std::string>()>;

    struct Options {
        // Where the core lies; by default "tavo-helper-core" beside this
        // program's executable.
        std::optional<std::filesystem::path> executable;
        // Variables added to the environment the core inherits.
        std::vector<std::pair<std::string, std::string>> environment;
        // The on-device model that answers the core's model calls.
        std::shared_ptr<ZorurAzaOrganize::LanguageModelProvider> languageModel;
    };

    static std::shared_ptr<HelperCore> make(Platform::Executor& main, Options options = {});
    ~HelperCore();
    HelperCore(const HelperCore&) = delete;
    HelperCore& operator=(const HelperCore&) = delete;

    // Installed by the import bridge while a run lasts, and by the central
    // model when it connects; the bridge only calls them.
    SaveAttachments saveAttachments;
    FreshAccessToken freshAccessToken;

    // Launches the core unless one is held and running, and sets a new one up
    // with the held requests. Throws Failure when there is no executable,
    // std::system_error when it cannot start.
    void ensureRunning();
    // Sends one request (a JSON object without "id") and gives the answer's
    // "result" (null when it has none). `limit` is in seconds. The lines sent
    // in one turn of the executor are written together, in one write, after
    // the turn.
    Platform::Task<Json> send(Json request, std::optional<std::uint64_t> limit = std::nullopt,
                              ProgressHandler onProgress = {});
    // Bytes read from the current process's output.
    void receive(Platform::BytesView chunk);
    // The current process has ended.
    void coreEnded();

    // Set-up and session.
    Platform::Task<void> start(std::filesystem::path dir, std::string device);
    Platform::Task<void> session(std::string person, std::string url, std::string anonKey, std::string accessToken,
                                 std::optional<std::string> app);
    Platform::Task<void> key(std::string keyID, Platform::Bytes raw);
    Platform::Task<void> signOut();  // never fails
    Platform::Task<void> legacyCarry(std::filesystem::path store);

    // Notes.
    Platform::Task<Handed> capture(ZorurAza::CaptureRecord record, std::string org, std::filesystem::path audio);
    Platform::Task<std::string> create(std::string org, std::string body, std::string note);
    Platform::Task<SyncCounts> sync();
    Platform::Task<StatusCounts> status();

    // Background jobs. Switching them on is held for the replay, with the
    // organisation they work for; switching them off forgets that.
    enum class Jobs { off, on };
    Platform::Task<void> setJobs(Jobs jobs, std::optional<std::string> org);
    Platform::Task<void> jobsHold(std::optional<std::string> reason);
    Platform::Task<JobsReport> jobsPass();
    // None when the result is not an object (the caller keeps what it had).
    Platform::Task<std::optional<JobsReport>> jobsReport();

    // Local assistants.
    Platform::Task<void> agentsServe(std::string org, std::filesystem::path legacyStore);
    Platform::Task<void> agentsStop();  // never fails
    Platform::Task<std::vector<AgentGrant>> agentsList();
    Platform::Task<std::pair<AgentGrant, std::string>> agentsConnect(std::string name, std::vector<AgentScope> scopes,
                                                                     PrivateNotes privateNotes);
    Platform::Task<void> agentsRevoke(std::string agent);
    Platform::Task<void> agentsPrivate(std::string agent, PrivateNotes access);

    // Mail and Messages.
    Platform::Task<MailCounts> mailScan(std::vector<Json> records, std::string timeZone);
    Platform::Task<std::vector<MailFound>> mailFound();
    Platform::Task<void> mailClear();  // never fails

    // Apple Notes import.
    Platform::Task<std::vector<std::string>> importWhich(std::string org, std::vector<SourceFolder> folders,
                                                         std::vector<SourceNote> heads, std::string purpose);
    Platform::Task<ImportSurvey> importSurvey(std::string org, Json payload, std::uint64_t limit);
    Platform::Task<ImportReport> importRun(std::string org, Json payload, std::function<void(ImportPhase)> onPhase);

    // The held requests, kept without their ids for the replay.
    const std::optional<Json>& heldStart() const;
    const std::optional<Json>& heldSession() const;
    const std::optional<Json>& heldKey() const;
    const std::optional<Json>& heldJobs() const;
    const std::optional<Json>& heldHold() const;
    const std::optional<Json>& heldAgents() const;

    std::int64_t lastRequestID() const { return next_; }
    // The running process, if any (for diagnostics and tests).
    const Platform::ChildProcess* process() const { return process_.get(); }

private:
    struct State;  // what holds JSON values (HelperCoreState.h)
    enum class Held { start, session, key, hold, jobs, agents };
    // A set-up request (a held request given to a new process) is written
    // at once; any other waits until the process it goes to has been set up.
    enum class Role { ordinary, setUp };
    HelperCore(Platform::Executor& main, Options options);
    std::optional<std::filesystem::path> coreExecutable() const;
    Platform::Task<Json> send(Json request, std::optional<std::uint64_t> limit, ProgressHandler onProgress, Role role);
    // Launches the core unless one is running. Every new process, whoever
    // launches it, is first given the held requests in their order ("start"
    // first) when a "start" is held; nothing else is written to it before.
    // Returns the set-up's "start" to the new process, empty when no process
    // was launched or no "start" is held.
    Platform::JoinHandle<Json> launch();
    bool settingUp() const;
    void receive(std::uint64_t generation, Platform::BytesView chunk);
    void coreEnded(std::uint64_t generation);
    void handleLine(std::string_view line);
    void answer(std::int64_t id);
    // Queues a line for the flush at the end of the turn; `id` is the
    // request's, none for an answer to a call.
    void queue(std::optional<std::int64_t> id);
    void flush();
    std::optional<Json> held(Held which) const;

    static Platform::Task<void> timeOut(std::weak_ptr<HelperCore> weak, std::int64_t id, std::string op,
                                        std::uint64_t limit);
    static Platform::Task<void> replay(std::weak_ptr<HelperCore> weak, std::uint64_t serial);
    // Sends one held request to the process of `generation`; a failure is
    // logged and passed on to whoever joins it.
    static Platform::Task<Json> setUp(std::weak_ptr<HelperCore> weak, std::uint64_t generation, Json request);
    static Platform::Task<void> openSetUp(std::weak_ptr<HelperCore> weak, std::uint64_t generation);
    static Platform::Task<void> answerCall(std::weak_ptr<HelperCore> weak, std::uint64_t generation, Json number,
                                           std::string op, Json call);

    Platform::Executor& executor_;
    Options options_;
    ZorurAzaOrganize::OnDeviceModel model_;
    std::unique_ptr<Platform::ChildProcess> process_;
    std::uint64_t generation_ = 0;  // of the last launch; output and ends of older ones are told apart
    std::string buffer_;
    std::int64_t next_ = 0;
    std::uint64_t replaySerial_ = 0;       // the replay that runs is the last one scheduled
    std::uint64_t setUpGeneration_ = 0;    // the process whose set-up runs or ran last
    std::uint64_t sessionGeneration_ = 0;  // the process that last took the held session
    bool flushQueued_ = false;
    std::unique_ptr<State> state_;
    // Last, so that it goes first: its tasks end while the rest still stands.
    Platform::TaskScope tasks_;
};

// Writes one diagnostic line of the bridge ("core: ...") to standard error.
void coreLog(const std::string& text);

}  // namespace tavo_helper
