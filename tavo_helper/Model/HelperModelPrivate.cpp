#include "Platform/Async/Offload.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/UnlockText.h"

namespace tavo_helper {

using Platform::Task;

namespace {

constexpr const char* setUpFallback = "private notes could not be set up. nothing changed; try again in a moment.";

bool alreadyHasKey(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ZorurAza::PersonKeys::SetUpFailure& error) {
        return error.kind() == ZorurAza::PersonKeys::SetUpFailure::Case::alreadyHasKey;
    } catch (...) {
        return false;  // the caller keeps the failure and explains it
    }
}

}  // namespace

Task<std::shared_ptr<ZorurAza::PersonKeys>> HelperModel::refreshPrivateNotes() {
    auto self = shared_from_this();
    if (!http || !session || !session->isSignedIn()) co_return nullptr;
    std::shared_ptr<ZorurAza::PersonKeys> made;
    if (!Platform::bestEffort("private notes: no keys", [&] { made = personKeys(); })) co_return nullptr;
    auto ask = [made] { return made->state(); };
    // A set-up, unlock or sign-out that lands while the server is asked
    // knows better than this read, which started before it.
    const auto settled = privateNotesSettled_;
    const auto signIn = signOuts_;
    std::exception_ptr failure;
    try {
        const auto state = co_await Platform::offload(std::move(ask));
        if (settled == privateNotesSettled_ && keysStillServe(made, signIn)) privateNotes.set(state);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Platform::logFailure("private notes: state not read", failure);
    co_return made;
}

Task<void> HelperModel::sendKey(std::shared_ptr<ZorurAza::PersonKeys> made, std::uint64_t signIn) {
    if (!keysStillServe(made, signIn)) {
        // A sign-out, or another person's sign-in, came while the key was on
        // its way: it must not reach the core (which would hold it for the
        // next person), and the keys object let go of may have taken it back
        // from the keychain.
        if (made != keys) made->lockKey();
        co_return;
    }
    auto held = made->kept();
    if (!held) co_return;
    std::exception_ptr failure;
    try {
        // The bridge holds it before sending, for the core's next restart.
        co_await core->key(held->keyID, held->raw);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Platform::logFailure("key: not handed", failure);
}

Task<void> HelperModel::handKey() { co_await handKey(signOuts_); }

Task<void> HelperModel::handKey(std::uint64_t signIn) {
    auto self = shared_from_this();
    auto made = co_await refreshPrivateNotes();
    if (!made) co_return;
    co_await sendKey(made, signIn);
}

Task<void> HelperModel::handKeyOnce() { co_await handKeyOnce(signOuts_); }

Task<void> HelperModel::handKeyOnce(std::uint64_t signIn) {
    auto self = shared_from_this();
    if (keyHanded) co_return;
    co_await handKey(signIn);
    stopIfSignedOut(signIn);
    keyHanded = keys && keys->kept().has_value();
}

Task<void> HelperModel::unlockPrivateNotes(std::string phrase) {
    auto self = shared_from_this();
    if (!http || !session) co_return;
    const auto signIn = signOuts_;
    std::shared_ptr<ZorurAza::PersonKeys> made;
    std::exception_ptr failure;
    try {
        made = personKeys();
        // The phrase exactly as typed.
        auto open = [made, phrase = std::move(phrase)] { made->unlock(phrase); };
        co_await Platform::offload(std::move(open));
    } catch (...) {
        failure = std::current_exception();
    }
    if (signIn != signOuts_ || (made && made != keys)) {
        // Signed out, or another person signed in, meanwhile: the opening is
        // no longer anyone's.
        if (failure) Platform::logFailure("private: unlock", failure);
        if (made && made != keys) made->lockKey();
        co_return;
    }
    if (failure) {
        logFailure("private: unlock", failure);
        problem.set(UnlockText::of(failure));
        co_return;
    }
    settlePrivateNotes(ZorurAza::PersonKeys::State::unlocked);
    problem.set(std::nullopt);
    co_await sendKey(made, signIn);
    // The pass is for the notes this person just opened: after a sign-out
    // it must not reach the core, and its report is nobody's.
    if (!keysStillServe(made, signIn) || !runsJobs.get()) co_return;
    std::optional<JobsReport> report;
    try {
        report = co_await core->jobsPass();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Platform::logFailure("jobs: no pass", failure);
    if (!keysStillServe(made, signIn)) co_return;
    lastJobs.set(report);
}

Task<std::optional<std::string>> HelperModel::tryUnlockPrivateNotes(std::string phrase) {
    auto self = shared_from_this();
    co_await unlockPrivateNotes(std::move(phrase));
    if (privateNotes.get() == ZorurAza::PersonKeys::State::unlocked) co_return std::nullopt;
    co_return problem.get().value_or(UnlockText::wrongPhrase);
}

Task<std::optional<std::string>> HelperModel::setUpPrivateNotes(std::string phrase) {
    auto self = shared_from_this();
    if (auto trouble = ZorurAza::PersonKey::passphraseProblem(phrase)) co_return trouble;
    if (!http || !session) co_return "sign in to tavo first.";
    const auto signIn = signOuts_;
    std::shared_ptr<ZorurAza::PersonKeys> made;
    std::exception_ptr failure;
    try {
        made = personKeys();
        const auto org = co_await organisationID();
        stopIfSignedOut(signIn);
        auto setUp = [made, phrase = std::move(phrase), org] { made->setUp(phrase, org); };
        co_await Platform::offload(std::move(setUp));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return explain(failure, setUpFallback, "private: set up");
    // Set up, but for a person who has signed out since: nothing to open here.
    if (keysStillServe(made, signIn)) settlePrivateNotes(ZorurAza::PersonKeys::State::unlocked);
    co_await sendKey(made, signIn);
    co_return std::nullopt;
}

Task<HelperModel::OwnerSetUp> HelperModel::setUpPrivateNotesAsOwner() {
    auto self = shared_from_this();
    if (!http || !session) co_return OwnerSetUp{OwnerCheck::refused, "sign in to tavo first."};
    const auto signIn = signOuts_;
    const auto owner = co_await checkDeviceOwner();
    // The phrase is the way on: nothing here to show about the password.
    if (owner == OwnerCheck::chosePhrase) co_return OwnerSetUp{owner, std::nullopt};
    if (owner != OwnerCheck::confirmed)
        co_return OwnerSetUp{owner, "private notes are set up once this computer knows it is you. try again."};
    std::shared_ptr<ZorurAza::PersonKeys> made;
    std::exception_ptr failure;
    try {
        stopIfSignedOut(signIn);
        made = personKeys();
        const auto org = co_await organisationID();
        stopIfSignedOut(signIn);
        auto setUp = [made, org] { made->setUpWithoutPhrase(org); };
        co_await Platform::offload(std::move(setUp));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alreadyHasKey(failure)) {
        logFailure("private: set up without a phrase", failure);
        if (keysStillServe(made, signIn)) settlePrivateNotes(ZorurAza::PersonKeys::State::locked);
        co_return OwnerSetUp{owner, "your private notes already have a key that this computer does not hold yet."};
    }
    if (failure) co_return OwnerSetUp{owner, explain(failure, setUpFallback, "private: set up without a phrase")};
    if (keysStillServe(made, signIn)) settlePrivateNotes(ZorurAza::PersonKeys::State::unlocked);
    co_await sendKey(made, signIn);
    co_return OwnerSetUp{owner, std::nullopt};
}

Task<bool> HelperModel::isPhraseSet() {
    auto self = shared_from_this();
    std::shared_ptr<ZorurAza::PersonKeys> made;
    // Signed out: as far as this computer can tell a phrase may be set.
    if (!Platform::bestEffort("private notes: no keys", [&] { made = personKeys(); })) co_return true;
    auto ask = [made] { return made->phraseSet(); };
    co_return co_await Platform::offload(std::move(ask));
}

void HelperModel::settlePrivateNotes(ZorurAza::PersonKeys::State state) {
    ++privateNotesSettled_;
    privateNotes.set(state);
}

}  // namespace tavo_helper
