#include "Platform/Crypto/Uuid.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Unicode/UnicodeText.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/Passing.h"

#include <system_error>
#include <vector>

namespace tavo_helper {

using Platform::Task;

void HelperModel::keepTyped(const std::string& text) {
    if (Platform::trimWhitespaceAndNewlinesLeniently(text).empty()) return;
    const TypedNote note{Platform::newUuid(), std::nullopt, text};
    try {
        writeTyped(note, typedFolder());
    } catch (const std::exception&) {
        problem.set(explain(std::current_exception(),
                            "this computer could not keep the note. copy it somewhere safe, then try again.",
                            "typed: not kept"));
        return;
    }
    schedule(afterTyped(weak_from_this()));
}

Task<void> HelperModel::afterTyped(std::weak_ptr<HelperModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    std::exception_ptr failure;
    try {
        co_await self->passTypedNotes();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (auto text = userExplanation(failure, "typed: not handed")) self->problem.set(text);
    }
    // A note the core refused stays; the update's own pass meets it again and
    // shows why.
    co_await self->updateNotes(Press::unpressed);
}

Task<void> HelperModel::passTypedNotes() { co_await passTypedNotes(signOuts_); }

Task<void> HelperModel::passTypedNotes(std::uint64_t signIn) {
    auto self = shared_from_this();
    auto previous = typedPass;
    auto pass = start(typedPassAfter(weak_from_this(), previous, signIn));
    typedPass = pass;
    co_await pass.join();
}

Task<void> HelperModel::typedPassAfter(std::weak_ptr<HelperModel> weak, Platform::JoinHandle<void> previous,
                                       std::uint64_t signIn) {
    if (previous) {
        std::exception_ptr failure;
        try {
            co_await previous.join();
        } catch (...) {
            failure = std::current_exception();  // reported to that pass's own caller
        }
        if (failure) Platform::log(Platform::LogLevel::debug, "typed: the pass before failed");
    }
    if ((co_await Platform::currentStopToken()).stop_requested()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->handTypedNotes(signIn);
}

Task<void> HelperModel::handTypedNotes(std::uint64_t signIn) {
    auto self = shared_from_this();
    stopIfSignedOut(signIn);
    const auto folder = typedFolder();
    std::optional<TypedFolder> typed;
    std::vector<TypedFolder::Entry> entries;
    try {
        typed = TypedFolder::open(folder);
        if (typed) {
            typed->removeLeftovers();
            entries = typed->notes();
        }
    } catch (const TypedFolder::NotOurs&) {
        // Whatever it leads to is not the person's notes: nothing is read,
        // handed or removed there, and the update goes on without it.
        Platform::logFailure("typed: not handed", std::current_exception());
        co_return;
    } catch (const std::system_error&) {
        // A folder that cannot be listed holds no notes this pass can hand.
        Platform::logFailure("typed: not listed", std::current_exception());
        co_return;
    }
    if (entries.empty()) co_return;

    co_await connectCore(signIn);
    const std::string org = co_await organisationID();
    stopIfSignedOut(signIn);
    for (const auto& entry : entries) {
        TypedNote note;
        try {
            note = typed->read(entry.name);
        } catch (const TypedNote::Unreadable&) {
            // Left where it is for a person to rescue; the others go on.
            Platform::logFailure("typed: skipped " + entry.name, std::current_exception());
            continue;
        }
        if (!note.org) {
            note.org = org;
            writeTyped(note, folder, entry.created);
        }
        std::exception_ptr refused;
        try {
            co_await core->create(*note.org, note.body, note.id);
        } catch (const HelperCore::Failure&) {
            if (isPassing(std::current_exception())) throw;
            refused = std::current_exception();
        }
        stopIfSignedOut(signIn);
        if (refused) {
            // This note only: it stays for the next pass, the others still go.
            noteRefusal(refused, "typed: " + note.id + " refused");
            continue;
        }
        typed->remove(entry.name);
    }
}

}  // namespace tavo_helper
