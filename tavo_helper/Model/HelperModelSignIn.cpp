/*
 * Signs a person in and out: by an emailed code, through Apple's web flow, or by taking over the
 * main app's sign-in. The three routes meet in didSignIn, which records who is there and starts an
 * update. Departures meet in leavePerson, which raises signOuts_ so that work begun for the
 * earlier person stops at its next check. Meanwhile follow repeats checkHandoff, so that a sign-in
 * or sign-out in the main app is mirrored here.
 */
#include "Platform/Async/Offload.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Unicode/UnicodeText.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"

namespace tavo_helper {

using Platform::Task;
using namespace std::chrono_literals;

namespace {

// While this is true, checkHandoff takes no sign-in from the main app unless waitingForTavo is
// set; any completed sign-in clears it.
constexpr const char* pausedKey = "signInPaused";

// The pointer comes by value, so the coroutine itself keeps the core alive until the scheduled
// call has ended.
Task<void> tellCoreSignedOut(std::shared_ptr<HelperCore> core) { co_await core->signOut(); }

Task<void> endServerSession(std::shared_ptr<ZorurAza::Session> session) {
    auto end = [session] { session->endSession(); };
    co_await Platform::offload(std::move(end));
}

}  // namespace

Task<void> HelperModel::sendCode(std::string email) {
    auto self = shared_from_this();
    if (!session) co_return;
    const auto address = Platform::trimWhitespaceAndNewlinesLeniently(email);
    auto current = session;
    auto request = [current, address] { current->requestCode(address); };
    std::exception_ptr failure;
    try {
        co_await Platform::offload(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        problem.set(explain(failure, "the code could not be sent. check the email address, then try again.",
                            "sign-in: code not sent"));
        co_return;
    }
    // The trimmed address is kept in the state because verifyCode reads it back from there: the
    // code must be checked against the same address it was sent to.
    signIn.set(SignIn::codeSent(address));
    problem.set(std::nullopt);
}

Task<void> HelperModel::verifyCode(std::string code) {
    auto self = shared_from_this();
    if (!session || signIn.get().state != SignIn::Case::codeSent) co_return;
    // Copied before the wait, since signIn may change while the check is running.
    const auto email = signIn.get().email;
    const auto typed = Platform::trimWhitespaceAndNewlinesLeniently(code);
    auto current = session;
    auto verify = [current, email, typed] { current->verify(email, typed); };
    std::exception_ptr failure;
    try {
        co_await Platform::offload(std::move(verify));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        problem.set(explain(failure, "that code did not work. check it, or send a new one.", "sign-in: code refused"));
        // The state stays codeSent, so another code can be typed without asking for a new one.
        co_return;
    }
    co_await didSignIn();
}

Task<void> HelperModel::signInWithApple() {
    auto self = shared_from_this();
    if (!session || !appleWeb) co_return;
    std::exception_ptr failure;
    bool signedIn = false;
    try {
        signedIn = co_await appleWeb->run(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        problem.set(explain(failure, "sign in with Apple did not finish. try again.", "sign-in: Apple"));
        co_return;
    }
    // False without an exception means the flow ended with nobody signed in: nothing changes and
    // no problem is shown.
    if (signedIn) co_await didSignIn();
}

Task<void> HelperModel::didSignIn() {
    auto self = shared_from_this();
    auto tokens = session ? session->tokens() : std::nullopt;
    // The session took another person's tokens while the last one had not
    // signed out here (their tokens ended underneath): that person leaves
    // first, so that nothing of theirs (their key above all) serves this one.
    if (person_ && (!tokens || tokens->userID != *person_)) leavePerson();
    // Must follow leavePerson, which resets person_.
    person_ = tokens ? std::optional(tokens->userID) : std::nullopt;
    // Without tokens or an email the state is still signedIn, with an empty address.
    signIn.set(SignIn::signedIn(tokens && tokens->email ? *tokens->email : ""));
    problem.set(std::nullopt);
    defaults_->set(pausedKey, false);
    waitingForTavo.set(false);
    co_await updateNotes(Press::unpressed);
    // Sign-out made the core forget jobs: tell it the setting again.
    applyJobs();
    if (agents) co_await agents->serve();
}

void HelperModel::signInWithTavo() {
    defaults_->set(pausedKey, false);
    waitingForTavo.set(true);
    // The model is passed as a parameter, not captured: parameters live in the coroutine's frame,
    // while captures would die with this temporary lambda at the first suspension.
    schedule([](std::weak_ptr<HelperModel> weak) -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        const bool signedIn = co_await self->checkHandoff();
        // With an offer already taken there is no need to open the main app. Otherwise
        // waitingForTavo stays set, and a later round of follow can finish the sign-in.
        if (signedIn || !self->workspace_) co_return;
        auto workspace = self->workspace_;
        // Whether the main app opened is not looked at: the next check tells.
        auto open = [workspace] {
            if (auto app = workspace->application(mainAppID)) workspace->openApplication(*app);
        };
        co_await Platform::offload(std::move(open));
    }(weak_from_this()));
}

// True only when this very call signed someone in; a session that was signed in already gives
// false.
Task<bool> HelperModel::checkHandoff() {
    auto self = shared_from_this();
    if (!handoff || !session) co_return false;
    // The launch check, the follow loop and a sign-in through the main app
    // may ask at once; the hand-off takes one call at a time.
    auto* mac = handoff.get();
    auto lock = handoffLock_;
    if (session->isSignedIn()) {
        // The lock is taken inside the offloaded work, so a caller waiting for its turn does not
        // hold up the coroutine's own thread.
        auto ask = [mac, lock] {
            std::lock_guard turn(*lock);
            return mac->appSignedOut();
        };
        const bool appSignedOut = co_await Platform::offload(std::move(ask));
        // Asked again because the session may have ended during the wait.
        if (appSignedOut && session->isSignedIn()) {
            Platform::log(Platform::LogLevel::info, "handoff: tavo signed out, so tavo helper signs out");
            // Not signOutByChoice: the pause stays off, so the next sign-in in the main app is
            // followed here too.
            signOut();
        }
        co_return false;
    }
    if (defaults_->boolean(pausedKey).value_or(false) && !waitingForTavo.get()) co_return false;

    auto take = [mac, lock] {
        std::lock_guard turn(*lock);
        return mac->signInFromApp();
    };
    std::exception_ptr failure;
    auto outcome = ZorurAza::MacHandoff::Outcome::noOffer;
    try {
        outcome = co_await Platform::offload(std::move(take));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged only, without a line for the person; the follow loop asks again after its next
        // sleep.
        Platform::log(Platform::LogLevel::error, "handoff: " + Platform::describe(failure));
        co_return false;
    }
    if (outcome != ZorurAza::MacHandoff::Outcome::signedIn) co_return false;
    Platform::log(Platform::LogLevel::info, "handoff: signed in from tavo");
    co_await didSignIn();
    co_return true;
}

void HelperModel::startFollowing() {
    if (following || !handoff) return;
    following = start(follow(weak_from_this()));
}

Task<void> HelperModel::follow(std::weak_ptr<HelperModel> weak) {
    for (;;) {
        if ((co_await Platform::currentStopToken()).stop_requested()) co_return;
        {
            // The strong reference lives only in this block. Held across the sleep, it would keep
            // the model alive for as long as the loop runs.
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->checkHandoff();
        }
        try {
            co_await Platform::sleepFor(3s);
        } catch (const Platform::Cancelled&) {
            co_return;  // a cut-short sleep is the loop's end, not a failure
        }
    }
}

void HelperModel::signOut() {
    leavePerson();
    if (session) schedule(endServerSession(session));
    signIn.set(SignIn::signedOut());
}

// Leaves the session and signIn alone, because didSignIn calls this when the session already holds
// the next person's tokens; ending it here would sign that person out.
void HelperModel::leavePerson() {
    if (agents) agents->stop();
    notesHere.set(std::nullopt);
    keyHanded = false;
    if (mail) mail->clearResults();
    // Updates remember the count they began with: one begun at 4 finds 5 here and stops through
    // stopIfSignedOut.
    ++signOuts_;
    person_.reset();
    schedule(tellCoreSignedOut(core));
    dropKeys();
    settlePrivateNotes(ZorurAza::PersonKeys::State::unset);
}

void HelperModel::signOutByChoice() {
    // Before the sign-out: whatever it sets off must already see the pause.
    defaults_->set(pausedKey, true);
    signOut();
}

}  // namespace tavo_helper
