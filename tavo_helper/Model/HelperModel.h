#pragma once

#include "Platform/Async/Completion.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Http/HttpTransport.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Power/PowerState.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Network/JSONPoster.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recording/VoiceEvent.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/SignInHandoff/HandoffStore.h"
#include "ZorurAza/SignInHandoff/MacHandoff.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/JobsReport.h"
// Apple Notes import
#include "tavo_helper/Model/ImportBridge.h"
#include "tavo_helper/Model/LoginItem.h"
#include "tavo_helper/Model/Neighbours.h"
#include "tavo_helper/Model/TypedNote.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo_helper {

// The helper's one central model: the person's sign-in, note updates, typed
// notes, the login item and the other small services, over the core bridge,
// the session, the capture store and the recorder it owns. Every window
// reads its published values and calls its operations.
//
// Main thread only: every operation runs on `main`, suspending (never
// blocking) on core requests, server calls and file work. Made with `make`;
// its repeating tasks hold it weakly and end with it.
class HelperModel : public std::enable_shared_from_this<HelperModel> {
public:
    // The person's sign-in state.
    struct SignIn {
        enum class Case { signedOut, codeSent, signedIn };
        Case state = Case::signedOut;
        std::string email;

        static SignIn signedOut() { return {}; }
        static SignIn codeSent(std::string email) { return {Case::codeSent, std::move(email)}; }
        static SignIn signedIn(std::string email) { return {Case::signedIn, std::move(email)}; }
        bool operator==(const SignIn&) const = default;
    };
    // The outcome of an update the person asked for.
    struct NotesUpdate {
        std::chrono::system_clock::time_point at;
        std::int64_t broughtIn = 0;
        std::int64_t sent = 0;
        bool operator==(const NotesUpdate&) const = default;
    };
    // Notes that wait for the person's AI permission.
    struct AiWaitState {
        std::int64_t waiting = 0;
        std::optional<HelperCore::AiWait> why;
        bool operator==(const AiWaitState&) const = default;
    };
    struct PressDrawing {
        bool running = false;
        bool pressed = false;
    };
    // Whether the person asked for an update.
    enum class Press { unpressed, pressed };
    // What the device-owner check came to: the person showed they own this
    // computer, did not (a refusal, a cancel, or no check possible here), or
    // chose a recovery phrase instead.
    enum class OwnerCheck { confirmed, refused, chosePhrase };
    // How a set-up without a phrase ended: the owner check's answer, and the
    // sentence to show (none when set up, or when the person chose the phrase).
    struct OwnerSetUp {
        OwnerCheck owner = OwnerCheck::refused;
        std::optional<std::string> problem;
        bool operator==(const OwnerSetUp&) const = default;
    };
    // Where the launch resumes after a relaunch.
    enum class ResumePlace { importWindow };

    // What the model is made over: the app gives the system's, tests their twins.
    struct Surroundings {
        nlohmann::json info = nlohmann::json::object();  // the Info keys
        std::shared_ptr<Platform::Defaults> defaults;    // the standard user defaults
        std::filesystem::path support;                   // the support folder
        std::map<std::string, std::string> environment;
        std::shared_ptr<Platform::Keychain> keychain;
        std::shared_ptr<ZorurAza::HandoffStore> handoffStore;  // none: the hand-off keychain item
        ZorurAza::JSONPoster post;                             // none: the standard JSON poster
        std::shared_ptr<Platform::HttpTransport> transport;    // none: the system's
        HelperCore::Options core;
        // None: one on-device speech leg with the preferred languages.
        std::optional<ZorurAza::TranscriptionChain::Legs> legs;
        LoginItem loginItem;
        std::shared_ptr<Platform::Workspace> workspace;
        std::shared_ptr<AppleWebSignIn> appleWeb;
        std::shared_ptr<AssistantService> agents;
        std::shared_ptr<MailReaderResults> mail;
        // Asks the person to show they own this computer, with the recovery
        // phrase as the other way; none: the system's device-owner check,
        // whose no is a refusal.
        std::function<Platform::Task<OwnerCheck>()> checkOwner;
        // None: what Linux tells (power-profiles-daemon and the thermal zones).
        std::shared_ptr<Platform::PowerState> power;
        // Makes the source of a new voice note; none: the default sound input.
        std::function<std::shared_ptr<ZorurAza::AudioSource>()> microphone;
        std::function<void()> quit;  // ends this copy of the app
    };

    // The failure of a store that cannot open; the app cannot run without it.
    // Made while the store's own failure is being handled, it keeps that
    // failure as its cause, so that the app can say what happened.
    class StoreCannotOpen : public std::exception {
    public:
        explicit StoreCannotOpen(const std::string& reason)
            : text_("the capture store cannot open: " + reason), cause_(std::current_exception()) {}
        const char* what() const noexcept override { return text_.c_str(); }
        const std::exception_ptr& cause() const { return cause_; }

    private:
        std::string text_;
        std::exception_ptr cause_;
    };

    static constexpr const char* missingAddressLine =
        "this build has no store address. run cmake with -DTAVO_SUPABASE_URL and -DTAVO_ANON_KEY and build again.";
    static constexpr const char* sessionService = "com.quillmere.notes.helper.session";
    static constexpr const char* mainAppID = "com.quillmere.notes";
    static constexpr const char* aiServicesAddress = "tavo://ai-services";
    // Seconds before the next retry, by failed updates in a row.
    static constexpr std::int64_t retrySchedule[] = {30, 60, 120, 300, 600};

    // Makes and wires the model; starts nothing. Throws StoreCannotOpen.
    static std::shared_ptr<HelperModel> make(Platform::Executor& main, Surroundings surroundings);
    ~HelperModel();
    HelperModel(const HelperModel&) = delete;
    HelperModel& operator=(const HelperModel&) = delete;

    // Published state.
    Platform::Observable<SignIn> signIn;
    Platform::Observable<bool> syncing{false};
    Platform::Observable<bool> pressedSync{false};
    Platform::Observable<std::optional<NotesUpdate>> lastUpdate;
    Platform::Observable<std::optional<std::int64_t>> notesHere;
    Platform::Observable<std::optional<std::string>> problem;
    Platform::Observable<bool> waitingForTavo{false};
    Platform::Observable<std::optional<AiWaitState>> aiWait;
    Platform::Observable<bool> recording{false};
    // Why the last voice note ended on its own (its file could take no
    // more), in the person's words; none again once another starts.
    Platform::Observable<std::optional<std::string>> voiceEnded;
    Platform::Observable<bool> opensAtLogin{false};
    Platform::Observable<bool> runsJobs{true};
    Platform::Observable<ZorurAza::PersonKeys::State> privateNotes{ZorurAza::PersonKeys::State::unset};
    Platform::Observable<std::optional<JobsReport>> lastJobs;

    // Plain state.
    PressDrawing drawing;
    std::int64_t importsRunning = 0;
    std::shared_ptr<HelperCore> core;
    std::shared_ptr<ZorurAza::SupabaseHTTP> http;
    std::shared_ptr<ZorurAza::Session> session;
    std::shared_ptr<ZorurAza::CaptureStore> captures;
    std::shared_ptr<ZorurAza::CaptureRecorder> recorder;
    ZorurAza::TranscriptionChain chain;
    std::filesystem::path support;
    std::unique_ptr<ZorurAza::MacHandoff> handoff;
    std::map<std::string, std::string> env;
    std::shared_ptr<AppleWebSignIn> appleWeb;
    std::shared_ptr<AssistantService> agents;
    std::shared_ptr<MailReaderResults> mail;
    Platform::JoinHandle<void> following;
    Platform::JoinHandle<void> typedPass;
    bool coreStarted = false;
    bool keyHanded = false;
    bool legacyCarried = false;
    std::int64_t askedFor = 0;
    std::optional<std::string> updateLine;
    Platform::JoinHandle<void> retryUpdate;
    std::int64_t updateTries = 0;
    bool voiceWanted = false;
    Platform::JoinHandle<void> transcribing;
    LoginItem loginItem;
    std::shared_ptr<ZorurAza::PersonKeys> keys;
    Platform::JoinHandle<void> reportLoop;
    std::vector<std::unique_ptr<Platform::PowerState::Observation>> holdWatch;
    // Apple Notes import: the bridge between the reader and the core's import
    // requests; it installs the core's attachment saver while a run lasts.
    ImportBridge importBridge{*this};

    const nlohmann::json& info() const { return info_; }
    Platform::Defaults& defaults() const { return *defaults_; }
    Platform::Executor& executor() const { return main_; }

    // The signed-in person's organisation id, cached per person in the
    // defaults; throws AuthError (signedOut, noOrg) or the server's failure.
    Platform::Task<std::string> organisationID();
    // The signed-in person's keys object, made on first use in each sign-in
    // and only for the person whose tokens the session holds; throws
    // AuthError signedOut while the model is signed out.
    std::shared_ptr<ZorurAza::PersonKeys> personKeys();

    // Sign-in and sign-out. None of them throws.
    Platform::Task<void> sendCode(std::string email);
    Platform::Task<void> verifyCode(std::string code);
    Platform::Task<void> signInWithApple();
    void signInWithTavo();
    Platform::Task<bool> checkHandoff();
    void startFollowing();
    Platform::Task<void> didSignIn();
    void signOut();
    // The person signs out themselves (the menu's "sign out", the welcome
    // window's "use another email"): the hand-off is paused first, so that
    // nothing that follows the sign-out takes the main app's offer again.
    void signOutByChoice();

    // Note updates.
    Platform::Task<void> updateNotes(Press press);
    Platform::Task<void> connectCore();
    void noteAiWait(std::int64_t waiting, std::optional<HelperCore::AiWait> why);
    Platform::Task<void> refreshCaptureLanguage();
    std::string captureLanguageKey() const;

    // Background jobs. `applyJobs` returns at once; the work follows in tasks.
    void applyJobs();
    // The menu's jobs row: publishes `runsJobs`, keeps it under "runsJobs"
    // in the defaults and applies it.
    void setRunsJobs(bool on);
    Platform::Task<void> switchJobs();
    void watchHold();
    void applyHold();
    // The hold reason of a power state: "low-power" before "thermal".
    static std::optional<std::string> holdReason(bool lowPowerMode, Platform::ThermalState thermal);

    // Private notes and the key for the core. None of them throws; the
    // optional texts are none on success, else the text to show.
    Platform::Task<std::shared_ptr<ZorurAza::PersonKeys>> refreshPrivateNotes();
    // Hands the key to the core; a sign-out while it waits keeps the key
    // from the core.
    Platform::Task<void> handKey();
    // Unless it was handed since the last sign-out, hands the key and notes
    // whether one is now held. Throws a "signedOut" HelperCore::Failure when
    // a sign-out came meanwhile.
    Platform::Task<void> handKeyOnce();
    Platform::Task<void> unlockPrivateNotes(std::string phrase);
    Platform::Task<std::optional<std::string>> tryUnlockPrivateNotes(std::string phrase);
    Platform::Task<std::optional<std::string>> setUpPrivateNotes(std::string phrase);
    // Set-up without a phrase once the device owner confirmed.
    Platform::Task<OwnerSetUp> setUpPrivateNotesAsOwner();
    Platform::Task<bool> isPhraseSet();

    // Voice notes. `startRecording` returns at once (the start is queued);
    // `stopRecording` returns once the recorder stopped, its follow-up queued.
    void startRecording();
    void stopRecording();
    // The transcription pass, or the one already running; never fails.
    Platform::Task<void> transcribePending();
    ZorurAza::CaptureLanguage captureLanguage() const;
    // The recorder's event callback; called on the recorder's threads.
    void handleVoiceEvent(const std::string& capture, ZorurAza::VoiceEvent event);
    // What the person is told when a voice note's file failed to take more
    // after `keptMs` of it were written: the disk is full (ENOSPC, EDQUOT),
    // or the file could not be written; either way the note keeps the
    // audio up to there.
    static std::string recordingCutLine(const std::exception_ptr& failure, std::int64_t keptMs);
    Platform::Task<void> afterVoiceNote();

    // Typed notes.
    void keepTyped(const std::string& text);
    Platform::Task<void> passTypedNotes();
    std::filesystem::path typedFolder() const { return support / "Typed"; }

    // Login item, relaunch, device id, main app.
    void offerOpenAtLogin();
    void setOpensAtLogin(bool on);
    Platform::Task<void> relaunchForImport();
    static std::optional<ResumePlace> takeResumeAfterRelaunch(Platform::Defaults& defaults);
    std::string deviceID();
    Platform::Task<bool> tavoInstalled();
    void openAIServices();
    Platform::Task<OwnerCheck> checkDeviceOwner();

    // The tasks the model started and has not yet seen end (for tests).
    std::size_t runningTasks();

private:
    struct Token {};

public:
    HelperModel(Token, Platform::Executor& main, Surroundings surroundings);

private:
    // Runs `task` as a task of the model, ended with it.
    Platform::JoinHandle<void> start(Platform::Task<void> task);
    void schedule(Platform::Task<void> task);
    // The sign-in an operation begins under is the number of sign-outs before
    // it (`signOuts_`). Throws a "signedOut" HelperCore::Failure without a
    // sentence when a sign-out came since `signIn` began.
    void stopIfSignedOut(std::uint64_t signIn) const;
    // The steps of one update and of a key hand-over, each tied to the sign-in
    // it began under.
    Platform::Task<void> connectCore(std::uint64_t signIn);
    Platform::Task<std::pair<std::int64_t, std::int64_t>> runUpdate(std::uint64_t signIn);
    Platform::Task<void> handCaptures(std::string org, std::uint64_t signIn);
    Platform::Task<void> handKey(std::uint64_t signIn);
    Platform::Task<void> handKeyOnce(std::uint64_t signIn);
    Platform::Task<void> passTypedNotes(std::uint64_t signIn);
    Platform::Task<void> handTypedNotes(std::uint64_t signIn);
    // Keeps the explanation of an item the core refused and a pass skipped;
    // the update shows it as its line.
    void noteRefusal(const std::exception_ptr& failure, const std::string& label);
    // Publishes a private-notes state the person's own step decided; a
    // server read begun before it no longer overwrites it.
    void settlePrivateNotes(ZorurAza::PersonKeys::State state);
    // What a sign-out forgets here of the person signed in, with the core
    // told; the server's session is the caller's.
    void leavePerson();
    // Locks and lets go of the keys object, if any.
    void dropKeys();
    // `made` is still the keys object of the sign-in `signIn`: no sign-out
    // came and the session's person did not change since.
    bool keysStillServe(const std::shared_ptr<ZorurAza::PersonKeys>& made, std::uint64_t signIn) const;
    std::shared_ptr<Platform::Workspace> workspace() const { return workspace_; }

    static Platform::Task<void> follow(std::weak_ptr<HelperModel> weak);
    static Platform::Task<void> retryLater(std::weak_ptr<HelperModel> weak, std::chrono::seconds delay);
    static Platform::Task<void> typedPassAfter(std::weak_ptr<HelperModel> weak, Platform::JoinHandle<void> previous,
                                               std::uint64_t signIn);
    static Platform::Task<void> afterTyped(std::weak_ptr<HelperModel> weak);
    static Platform::Task<std::string> freshToken(std::weak_ptr<HelperModel> weak);
    static Platform::Task<void> reportJobs(std::weak_ptr<HelperModel> weak);
    static Platform::Task<void> transcriptionPass(std::weak_ptr<HelperModel> weak);
    // The switch `serial` of applyJobs; it turns jobs on only while no later
    // switch came.
    Platform::Task<void> switchJobs(std::uint64_t serial);
    // Stores and sends the key request of the key `made` holds, if any,
    // unless a sign-out came since `signIn` began.
    Platform::Task<void> sendKey(std::shared_ptr<ZorurAza::PersonKeys> made, std::uint64_t signIn);
    // The queued part of startRecording.
    Platform::Task<void> beginRecording();
    // Ends the voice note `capture` whose file could take no more, keeping
    // what was written, and says so.
    void endCutRecording(const std::string& capture);

    Platform::Executor& main_;
    nlohmann::json info_;
    std::shared_ptr<Platform::Defaults> defaults_;
    std::shared_ptr<Platform::Workspace> workspace_;
    std::function<Platform::Task<OwnerCheck>()> checkOwner_;
    std::function<void()> quit_;
    std::shared_ptr<Platform::Keychain> keychain_;
    std::shared_ptr<Platform::PowerState> power_;
    std::function<std::shared_ptr<ZorurAza::AudioSource>()> microphone_;
    std::uint64_t signOuts_ = 0;         // sign-outs so far, so a suspended step can tell one came
    std::optional<std::string> person_;  // the user id of the person signed in here, if any
    std::uint64_t updateSignIn_ = 0;     // the sign-in the running update began under
    // Settled when the running update ends: an update of a later sign-in
    // waits for it rather than joining it.
    std::optional<Platform::Completion<bool>> updateEnded_;
    // The explanation of the last item a pass of the running update skipped.
    std::optional<std::string> refusedLine_;
    std::uint64_t jobsSwitches_ = 0;         // applyJobs calls so far
    std::uint64_t privateNotesSettled_ = 0;  // states set by the person's own steps so far
    std::optional<int> startedCore_;         // the pid of the core that answered "start"
    std::shared_ptr<std::mutex> handoffLock_ = std::make_shared<std::mutex>();
    // Last, so it goes first: the model's tasks end before what they use.
    Platform::TaskScope scope_{main_};
};

}  // namespace tavo_helper
