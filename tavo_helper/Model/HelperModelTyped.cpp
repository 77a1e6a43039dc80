#include "Platform/Crypto/Uuid.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Unicode/UnicodeText.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/Passing.h"

#include <algorithm>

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
    struct Entry {
        std::filesystem::path file;
        TypedNote::Time created;
    };
    removeTypedLeftovers(folder);
    std::vector<Entry> entries;
    std::error_code error;
    // A folder that cannot be listed (not made yet) holds no notes.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") entries.push_back({it->path(), creationDate(it->path())});
    }
    if (entries.empty()) co_return;
    // Oldest first; the name only settles equal times the same way each pass.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.created != b.created ? a.created < b.created : a.file < b.file;
    });

    co_await connectCore(signIn);
    const std::string org = co_await organisationID();
    stopIfSignedOut(signIn);
    for (const auto& entry : entries) {
        TypedNote note;
        try {
            note = TypedNote::read(entry.file);
        } catch (const TypedNote::Unreadable&) {
            // Left where it is for a person to rescue; the others go on.
            Platform::logFailure("typed: skipped " + entry.file.filename().string(), std::current_exception());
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
        std::filesystem::remove(entry.file);
    }
}

}  // namespace tavo_helper
