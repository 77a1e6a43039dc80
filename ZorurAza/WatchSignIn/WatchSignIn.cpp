/*
 * Runs the watch's half of the sign-in: it keeps a verifier in a file, derives the challenge from
 * it and posts the verifier to the endpoint. ask and isOurs both go through challenge, which
 * fetches the verifier afresh, so they agree as long as the file keeps the same one. After a 200
 * answer redeem removes the file, and the next challenge starts from a new verifier.
 */
#include "ZorurAza/WatchSignIn/WatchSignIn.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Session/WatchSignInError.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

namespace {
// A verifier is at most 128 characters; a larger file is no verifier.
constexpr std::size_t largestVerifierFile = 4096;
}  // namespace

WatchSignIn::WatchSignIn(std::filesystem::path directory, std::string_view app, Session& session, Poster post)
    : file_(directory / "verifier"), session_(session), post_(std::move(post)) {
    Platform::bestEffort("watch sign-in folder", [&] { Platform::createPrivateFolder(directory); });
    endpoint_ = std::string(app);
    // An app address with or without a final slash gives the same endpoint. The emptiness test
    // comes first because back() on an empty string is undefined.
    if (endpoint_.empty() || endpoint_.back() != '/') endpoint_ += '/';
    endpoint_ += "api/watch/sign-in";
}

bool WatchSignIn::isChallenge(std::string_view text) {
    // Explicit ranges keep the test independent of the locale, unlike std::isalnum.
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
           });
}

// Both callers hold lock_ here. Without it two threads could each make a verifier, and the later
// write would leave the other's challenge without its match.
std::string WatchSignIn::currentVerifier() {
    if (auto text = Platform::readWholeFile(file_, Platform::FollowLinks::no, largestVerifierFile);
        text && isValidVerifier(*text))
        return *text;
    std::string verifier = newVerifier();
    // A verifier that cannot be kept serves this call only.
    Platform::bestEffort("watch sign-in verifier", [&] { Platform::replaceFileAtomically(file_, verifier); });
    return verifier;
}

std::string WatchSignIn::challenge() {
    std::lock_guard guard(lock_);
    return challenge(currentVerifier());
}

SignInMessage WatchSignIn::ask() { return SignInMessage::ask(challenge()); }

bool WatchSignIn::isOurs(const SignInMessage& message) {
    // The kind is tested first, so other messages neither read nor create a verifier.
    return message.kind() == SignInMessage::Kind::vouched && message.challenge() == challenge();
}

bool WatchSignIn::redeem(std::stop_token stop) {
    std::string verifier;
    {
        // The lock ends with this block, so challenge() is not held up while post_ runs.
        std::lock_guard guard(lock_);
        verifier = currentVerifier();
    }
    auto body = nlohmann::json{{"verifier", verifier}}.dump();
    PostAnswer answer = post_(endpoint_, Platform::toBytes(body), stop);
    if (answer.status == 200) {
        (void)session_.adopt(HTTPResponse{200, answer.body});
        std::lock_guard guard(lock_);
        // Left behind, the spent verifier only costs a new ask later.
        Platform::bestEffort("watch sign-in verifier removal", [&] { std::filesystem::remove(file_); });
        return true;
    }
    // The verifier file stays on this path and on the throw below, so the same challenge can be
    // redeemed by a later call.
    if (answer.status == 404) return false;
    throw WatchSignInError::refused(answer.status, HTTPResponse::lossyText(answer.body));
}

}  // namespace ZorurAza
