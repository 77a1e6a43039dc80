/*
 * Mirrors an Accounts object into a JSON file by comparing whole texts: snapshot turns the
 * accounts into a string, and save writes it only when it differs from the last one written. The
 * constructor loads the file, then starts a thread that calls save at each interval; the
 * destructor ends that thread and saves once more. The Accounts object is held by reference and
 * must outlive this one. save takes its own lock first and the accounts' lock inside it, so
 * nothing may take them in the opposite order.
 */
#include "standins/server/AccountsFile.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "standins/server/Accounts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <stdexcept>

namespace standins {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// The few people and tokens a test makes: kilobytes.
constexpr std::size_t largestAccountsFile = 64 << 20;

// How often the watcher looks for a change.
constexpr auto interval = std::chrono::milliseconds(200);

// Parts of a millisecond are dropped, so a token read back may expire that much earlier. Whole
// milliseconds survive the round trip, so loading alone does not make the text differ.
std::int64_t millisecondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::time_point timeOf(std::int64_t milliseconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds)));
}

}  // namespace

AccountsFile::AccountsFile(Accounts& accounts, std::filesystem::path path)
    : accounts_(accounts), path_(std::move(path)) {
    // The order matters: the loaded state becomes the text to compare with before the thread
    // starts, so an unchanged run writes nothing.
    load();
    written_ = snapshot();
    watcher_ = std::jthread([this](std::stop_token stop) {
        std::mutex idle;
        std::condition_variable_any wake;
        std::unique_lock guard(idle);
        while (!stop.stop_requested()) {
            // The predicate is never true, so this sleeps the full interval unless a stop request
            // wakes it early.
            wake.wait_for(guard, stop, interval, [] { return false; });
            if (!stop.stop_requested()) save();
        }
    });
}

AccountsFile::~AccountsFile() {
    // The thread is joined first, so the last save runs with no watcher beside it.
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
    save();
}

std::string AccountsFile::snapshot() const {
    Json people = Json::array();
    Json tokens = Json::array();
    {
        // The lock covers only the copying; formatting and disk work happen after it is released.
        std::lock_guard guard(accounts_.lock_);
        for (const auto& [id, person] : accounts_.people_) {
            people.push_back({{"id", person.id},
                              {"email", person.email},
                              {"user_metadata", person.userMetadata},
                              {"memberships", person.memberships}});
        }
        for (const auto& [access, minted] : accounts_.accessTokens_) {
            tokens.push_back({{"access", access},
                              {"user", minted.userID},
                              {"refresh", minted.refresh},
                              {"expires_at_ms", millisecondsOf(minted.expiresAt)}});
        }
    }
    return Json{{"people", std::move(people)}, {"tokens", std::move(tokens)}}.dump(2) + "\n";
}

void AccountsFile::load() {
    const auto text = Platform::readWholeFile(path_, Platform::FollowLinks::no, largestAccountsFile);
    if (!text) {
        // A file that exists but gives no text must not pass for an empty one, or a later save
        // would replace it.
        if (std::filesystem::exists(path_)) throw std::runtime_error("cannot read " + path_.string());
        return;
    }
    const Json kept = Json::parse(*text);
    std::lock_guard guard(accounts_.lock_);
    for (const auto& entry : kept.at("people")) {
        Accounts::Person person;
        person.id = entry.at("id").get<std::string>();
        person.email = entry.at("email").get<std::string>();
        person.userMetadata = entry.value("user_metadata", Json::object());
        person.memberships = entry.value("memberships", std::vector<Json>{});
        accounts_.people_[person.id] = std::move(person);
    }
    for (const auto& entry : kept.at("tokens")) {
        const std::string access = entry.at("access").get<std::string>();
        const std::string refresh = entry.at("refresh").get<std::string>();
        accounts_.accessTokens_[access] = {entry.at("user").get<std::string>(), refresh,
                                           timeOf(entry.at("expires_at_ms").get<std::int64_t>())};
        // The refresh map is not in the file; it is rebuilt from the token rows. Rows past their
        // expiry are loaded too, since their refresh tokens can still be used.
        accounts_.refreshes_[refresh] = access;
    }
}

void AccountsFile::save() {
    std::lock_guard guard(lock_);
    std::string now = snapshot();
    if (now == written_) return;
    try {
        Platform::replaceFileAtomically(path_, now);
        // Updated only after the write succeeds, so a failed write still differs at the next call
        // and is tried again.
        written_ = std::move(now);
    } catch (const std::exception& error) {
        std::cerr << "tavo-notes-server: cannot keep the accounts in " << path_.string() << ": " << error.what()
                  << "\n";
    }
}

}  // namespace standins
