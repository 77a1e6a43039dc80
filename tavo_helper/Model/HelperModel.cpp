/*
 * Wires the central model and guards what belongs to the signed-in person. Construction opens the
 * store and, when an address is configured, the session and the main-app hand-off; a sign-in the
 * session already holds is then published. Later operations compare the sign-out count and the
 * session's user id, so that work begun for one person is not kept for the next. Tasks run in the
 * model's own scope.
 */
#include "tavo_helper/Model/HelperModel.h"

#include "Platform/Async/Offload.h"
#include "Platform/Desktop/DeviceOwner.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Power/SystemPower.h"
#include "Platform/Speech/Locale.h"
#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Session/AuthError.h"
#include "ZorurAza/Session/KeychainVault.h"
#include "ZorurAza/SignInHandoff/HandoffKeychain.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "tavo_helper/Model/InfoAddresses.h"

namespace tavo_helper {

using Platform::Task;

namespace {

// Used only when the surroundings bring no legs; a list they bring replaces this one whole.
ZorurAza::TranscriptionChain::Legs defaultLegs() {
    return {std::make_shared<ZorurAzaSpeech::SpeechLeg>(Platform::Locale::preferredLanguages())};
}

}  // namespace

// The constructor is public so that make_shared can reach it, with the private Token type as its
// pass. Shared ownership is required: organisationID calls shared_from_this.
std::shared_ptr<HelperModel> HelperModel::make(Platform::Executor& main, Surroundings surroundings) {
    return std::make_shared<HelperModel>(Token{}, main, std::move(surroundings));
}

// Members initialise in the order the class declares them, not the order listed here. Each entry
// moves out a different field of `surroundings`, and the fields the body still needs (support,
// transport, handoffStore, post) are left untouched until then.
HelperModel::HelperModel(Token, Platform::Executor& main, Surroundings surroundings)
    : core(HelperCore::make(main, std::move(surroundings.core))),
      chain(surroundings.legs ? std::move(*surroundings.legs) : defaultLegs()),
      env(std::move(surroundings.environment)),
      appleWeb(std::move(surroundings.appleWeb)),
      agents(std::move(surroundings.agents)),
      mail(std::move(surroundings.mail)),
      loginItem(std::move(surroundings.loginItem)),
      main_(main),
      info_(std::move(surroundings.info)),
      defaults_(std::move(surroundings.defaults)),
      workspace_(std::move(surroundings.workspace)),
      checkOwner_(std::move(surroundings.checkOwner)),
      quit_(std::move(surroundings.quit)),
      keychain_(std::move(surroundings.keychain)),
      power_(std::move(surroundings.power)),
      microphone_(std::move(surroundings.microphone)) {
    // Has to come before the first read of the defaults just below; the reference accessor
    // `defaults()` also relies on the pointer being set.
    if (!defaults_) throw std::invalid_argument("the model needs user defaults");
    if (!power_) power_ = std::make_shared<Platform::SystemPower>();

    // Background jobs are on unless the person turned them off.
    runsJobs.set(defaults_->boolean("runsJobs").value_or(true));

    // The folder is made before the store opens, since store.sqlite and Audio both lie under it.
    support = std::move(surroundings.support);
    // Private: it holds the store, the recordings and the typed notes.
    Platform::bestEffort("support: not made", [&] { Platform::createPrivateFolder(support); });

    // Without an address `http` and `session` stay null, yet construction goes on: the capture
    // store and recorder are still made, and operations that need a session throw signedOut.
    if (auto endpoint = endpointFromInfo(info_)) {
        http = std::make_shared<ZorurAza::SupabaseHTTP>(*endpoint, std::move(surroundings.transport));
        session = std::make_shared<ZorurAza::Session>(
            http, std::make_shared<ZorurAza::KeychainVault>(sessionService, keychain_));
    } else {
        problem.set(std::string(missingAddressLine));
    }

    try {
        captures = std::make_shared<ZorurAza::CaptureStore>(
            ZorurAza::CaptureStore::openDatabase(support / "store.sqlite"), support / "Audio");
    } catch (const std::exception& failure) {
        // Thrown inside the handler on purpose: StoreCannotOpen takes the current exception as its
        // cause, which would be empty outside it.
        throw StoreCannotOpen(failure.what());
    }
    recorder = ZorurAza::CaptureRecorder::make(captures, ZorurAza::VoiceTiming::current(env));

    // The hand-off needs both a session and a main-app address; lacking either, `handoff` stays
    // null. Only invalid_argument is absorbed here, so another failure ends construction.
    if (session) {
        if (auto app = appAddressFromInfo(info_)) {
            auto store = surroundings.handoffStore
                             ? std::move(surroundings.handoffStore)
                             : std::make_shared<ZorurAza::HandoffKeychain>(ZorurAza::HandoffKeychain::group, keychain_);
            try {
                if (surroundings.post)
                    handoff = std::make_unique<ZorurAza::MacHandoff>(store, *app, session, defaults_,
                                                                     std::move(surroundings.post));
                else
                    handoff = std::make_unique<ZorurAza::MacHandoff>(store, *app, session, defaults_);
            } catch (const std::invalid_argument& failure) {
                // An address the hand-off cannot use counts as none.
                Platform::logFailure("handoff: no main-app address", std::current_exception());
            }
        }
        // Publishes the sign-in without starting any follow-up work. Tokens without an email still
        // count as signed in, with an empty email shown.
        if (auto tokens = session->tokens()) {
            person_ = tokens->userID;
            signIn.set(SignIn::signedIn(tokens->email ? *tokens->email : ""));
        }
    }
}

HelperModel::~HelperModel() = default;

// Hands back a handle to the task, for callers that wait on it or keep it; `schedule` gives none.
Platform::JoinHandle<void> HelperModel::start(Task<void> task) { return scope_.spawn(std::move(task)); }

void HelperModel::schedule(Task<void> task) { scope_.launch(std::move(task)); }

std::size_t HelperModel::runningTasks() { return scope_.activeCount(); }

Task<std::string> HelperModel::organisationID() {
    // Keeps the model alive while the request is suspended, since members are read again
    // afterwards.
    auto self = shared_from_this();
    if (!session) throw ZorurAza::AuthError::signedOut();
    const auto signIn = signOuts_;
    auto tokens = session->tokens();
    // The cache key carries the user id, so person "u1" is kept under "orgu1" and people sharing
    // this computer do not read each other's entry. A cached value returns without a server call.
    const std::string person = tokens ? tokens->userID : std::string();
    const std::string key = "org" + person;
    if (auto cached = defaults_->string(key)) co_return *cached;
    // The worker gets its own share of the session, so it does not touch the model's member off
    // the main thread.
    auto current = session;
    auto ask = [current] { return current->personalOrg(); };
    std::string org = co_await Platform::offload(std::move(ask));
    // Kept under the name of the person who asked, and only while they are
    // still the one signed in: the session may answer for the next person.
    const auto now = session->tokens();
    // The count catches a sign-out even when the same person came back: begun at 2, now 3, the
    // answer is dropped. The user id catches a change of tokens without a sign-out. Having no
    // tokens fails too, so nothing new is stored under the bare "org" key.
    if (signIn != signOuts_ || !now || now->userID != person) throw ZorurAza::AuthError::signedOut();
    defaults_->set(key, org);
    co_return org;
}

std::shared_ptr<ZorurAza::PersonKeys> HelperModel::personKeys() {
    // A signed-out model makes none: the session may still hold the last
    // person's tokens while its end is on its way.
    if (!session || !http || signIn.get().state != SignIn::Case::signedIn) throw ZorurAza::AuthError::signedOut();
    const auto tokens = session->tokens();
    if (!tokens) throw ZorurAza::AuthError::signedOut();
    // Reused only while the account matches the session's tokens, so repeated calls within one
    // sign-in share a single object and its state.
    if (keys && keys->account() == tokens->userID) return keys;
    // The session took another person's tokens without a sign-out here: the
    // keys of the one before are not theirs.
    dropKeys();
    auto store = std::make_shared<ZorurAza::PersonKeychain>(ZorurAza::PersonKeychain::sharedGroup(info_), keychain_);
    keys = std::make_shared<ZorurAza::PersonKeys>(session, http, std::move(store));
    return keys;
}

void HelperModel::dropKeys() {
    if (!keys) return;
    // Locked before release because callers may hold their own share; resetting this pointer alone
    // would leave their object as it was.
    keys->lockKey();
    keys.reset();
}

// For steps that resume after a wait: pass the object and the count taken at the start. Pointer
// identity notices keys replaced for another person, the count notices a sign-out, and a null
// `made` is refused even when `keys` is null as well.
bool HelperModel::keysStillServe(const std::shared_ptr<ZorurAza::PersonKeys>& made, std::uint64_t signIn) const {
    return made && made == keys && signIn == signOuts_;
}

}  // namespace tavo_helper
