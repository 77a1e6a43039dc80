#pragma once

#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Capture/Privacy.h"
#include "ZorurAza/Capture/SystemLocale.h"
#include "ZorurAza/HandoffJobs/HandoffJobs.h"
#include "ZorurAza/Network/Endpoint.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/ServerNotes/CaptureNotes.h"
#include "ZorurAza/ServerNotes/SyncOutcome.h"
#include "ZorurAza/ServerNotes/TokenSource.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
class Keychain;
}

namespace ZorurAza {

class CaptureHandoff;
class HandoffTransport;
class NoteKeyring;
class Session;
class SupabaseHTTP;
class TokenVault;
struct CaptureItem;

// The capture pipeline of the phone and watch clients over one capture
// store: records voice captures, lets one work task at a time transcribe
// them and write them into notes through the server side, lists them with
// the notes they became, and drives the background hand-off.
//
// Synchronous and thread-safe: `process`, `sync` and `handOff` block the
// calling thread while they work (run them off the main thread). Nothing
// starts until the host calls the service.
class CaptureService {
public:
    using SyncOutcome = ZorurAza::SyncOutcome;

    // What the last sync-and-report pass gave: exactly one of the two.
    struct SyncReport {
        std::optional<SyncOutcome> outcome;
        std::optional<std::string> error;

        bool operator==(const SyncReport&) const = default;
    };

    // The host's expiring background activity: called with a reason and a
    // block; the host calls the block with whether the activity expired,
    // on a thread where the block may wait for the work to end.
    using ActivityBlock = std::function<void(bool expired)>;
    using ExpiringActivity = std::function<void(const std::string& reason, ActivityBlock block)>;
    // An event name and its fields (a JSON object); called from the thread
    // of whatever pass logs.
    using Log = std::function<void(const std::string& event, const nlohmann::json& fields)>;

    // What the host gives besides the arguments of `open`.
    struct Host {
        // The keychain group of the person key; the build's shared group by
        // default.
        std::optional<std::string> keychainGroup;
        // Where the person key is kept; none: the Secret Service.
        std::shared_ptr<Platform::Keychain> keychain;
        // Travels in the device report.
        std::optional<std::string> appVersion;

        // The group and version the build's info keys name.
        static Host ofBuild();
    };

    // How long a request of the service's own client may stand still.
    static constexpr std::chrono::seconds captureRequestTimeout{30};

    // The folder holds "notes.sqlite", the recordings under "audio" and the
    // hand-off's staging folder "Handoff". Without an endpoint there is no
    // client, session or hand-off, whatever vault or transport is given; a
    // session needs a vault too, a hand-off a transport. Throws the failures
    // of the folder, the database, the store and the earlier store's
    // adoption.
    static std::unique_ptr<CaptureService> open(const std::filesystem::path& directory, TranscriptionChain chain,
                                                const std::optional<Endpoint>& endpoint,
                                                std::shared_ptr<TokenVault> vault, std::optional<std::string> app,
                                                std::shared_ptr<HandoffTransport> uploads, Host host = Host::ofBuild());

    CaptureService(std::unique_ptr<CaptureNotes> notes, std::shared_ptr<CaptureStore> captures,
                   TranscriptionChain chain, std::shared_ptr<SupabaseHTTP> http, std::shared_ptr<Session> session,
                   Host host = {});
    ~CaptureService();
    CaptureService(const CaptureService&) = delete;
    CaptureService& operator=(const CaptureService&) = delete;

    CaptureNotes& notes() const { return *notes_; }
    CaptureStore& captures() const { return *captures_; }
    CaptureRecorder& recorder() const { return *recorder_; }
    const std::shared_ptr<Session>& session() const { return session_; }
    const std::shared_ptr<SupabaseHTTP>& http() const { return http_; }
    const TranscriptionChain& chain() const { return chain_; }
    // The access token of the session, refreshed when about to expire.
    TokenSource tokenProvider() const;

    std::shared_ptr<CaptureHandoff> handoff() const;
    // Keeps the hand-off; a ServerNotes side then reads its jobs in flight.
    // A hand-off over this service's store and server side must not outlive
    // the service (the host's completion callback holds it only meanwhile).
    void attach(std::shared_ptr<CaptureHandoff> handoff);

    SystemLocale locale() const;
    void setLocale(SystemLocale locale);
    ExpiringActivity expiringActivity() const;
    void setExpiringActivity(ExpiringActivity hook);
    Log log() const;
    void setLog(Log hook);
    std::shared_ptr<NoteKeyring> keys() const;
    void setKeys(std::shared_ptr<NoteKeyring> keys);

    // The stored capture language, else the device's of `locale`.
    CaptureLanguage language() const;

    // Starts recording a capture, named by an ahead-issued transit note id
    // when one is left; while a recording runs, gives its id and starts
    // nothing. Throws the recorder's failures.
    std::string start(std::shared_ptr<AudioSource> source);
    // The stopped capture as stored after its note was given, or none when
    // nothing was recording.
    std::optional<CaptureRecord> stop();
    bool isRecording() const;
    // Every capture, newest first, with the note it became; captures the
    // server set aside are left out.
    std::vector<CaptureItem> items();

    // Starts the work task, or asks the running one for one more cycle, and
    // returns when that task has ended. Never fails.
    void process();
    // Callers waiting on the running work task (for diagnostics and tests).
    std::size_t joinedCallers() const;
    // One background hand-off pass; none without a hand-off, a signed-in
    // session or any token. Never fails. Not serialised with `process`.
    std::optional<HandoffJobs::Report> handOff();

    // --- Passes.
    // One sync run of the server side. Throws AuthError signedOut without a
    // signed-in session and client, and the failures of the organisation
    // look-up and of the run.
    SyncOutcome sync();
    std::optional<SyncReport> lastSync() const;
    // The log fields of a report (a JSON object).
    static nlohmann::json fields(const SyncReport& report);
    // The server's copy of this device's report (a JSON object); none when
    // it cannot be had.
    std::optional<nlohmann::json> readDeviceReport();
    // Stores the account's capture language; false when it was not read.
    bool refreshLanguage();
    bool languageRead() const;

    // The transcription pass over recorded captures; never fails.
    void transcribePending();
    // The sync pass kept as the last report and logged; none after a failure.
    std::optional<SyncOutcome> syncAndReport();

private:
    struct WorkTask;

    void logEvent(const std::string& event, const nlohmann::json& fields) const;
    void held(const std::function<void()>& body);
    void pump();
    void materializeQuietly();
    void transcribe(const CaptureRecord& capture, bool& privacyRefreshed);
    Privacy privacyFor(const CaptureRecord& capture, bool& privacyRefreshed);
    void countAttempt(const std::string& id, const std::string& lastError);
    bool chainHasCloud() const;
    std::shared_ptr<NoteKeyring> loadKeys();
    std::optional<std::string> storedLanguage() const;
    bool oweSyncFirst();

    // Declared before the server side, which keeps a reference to it.
    std::shared_ptr<CaptureStore> captures_;
    std::unique_ptr<CaptureNotes> notes_;
    std::shared_ptr<CaptureRecorder> recorder_;
    std::shared_ptr<SupabaseHTTP> http_;
    std::shared_ptr<Session> session_;
    TranscriptionChain chain_;
    Host host_;

    // Guards working_, again_ and lastReport_.
    mutable std::mutex workLock_;
    std::condition_variable workEnded_;
    std::shared_ptr<WorkTask> working_;
    bool again_ = false;
    std::size_t joined_ = 0;
    std::optional<SyncReport> lastReport_;

    // Guards the settable hooks and values below.
    mutable std::mutex settingsLock_;
    std::shared_ptr<CaptureHandoff> handoff_;
    SystemLocale locale_;
    ExpiringActivity expiringActivity_;
    Log log_;
    std::shared_ptr<NoteKeyring> keys_;

    // One keyring is made at a time, so two syncs never make two.
    std::mutex keysMaking_;
};

}  // namespace ZorurAza
