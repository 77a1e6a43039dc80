#include "ZorurAza/SignInHandoff/MacHandoff.h"

#include "Platform/Http/Url.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Session/ProofKey.h"
#include "ZorurAza/Session/WatchSignInError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ZorurAza {

namespace {

// Identifiers are compared lower-cased.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool samePerson(const std::string& a, const std::string& b) { return lowered(a) == lowered(b); }

}  // namespace

MacHandoff::MacHandoff(std::shared_ptr<HandoffStore> store, const std::string& app, std::shared_ptr<Session> session,
                       std::shared_ptr<Platform::Defaults> defaults, JSONPoster post)
    : store_(std::move(store)), session_(std::move(session)), defaults_(std::move(defaults)), post_(std::move(post)) {
    auto endpoint = Platform::appendingPathComponents(app, {"api", "mac", "sign-in"});
    if (!endpoint) throw std::invalid_argument("the main app's address is not an absolute address");
    endpoint_ = std::move(*endpoint);
}

MacHandoff::Outcome MacHandoff::signInFromApp(std::stop_token stop) {
    if (session_->isSignedIn()) return Outcome::noOffer;

    std::optional<HandoffOffer> offer;
    try {
        offer = store_->read();
    } catch (const HandoffStoreError& error) {
        if (error.kind() == HandoffStoreError::Case::unavailable) return Outcome::unavailable;
        throw;
    }
    if (!offer || !offer->verifier || !ProofKey::isValidVerifier(*offer->verifier)) return Outcome::noOffer;

    Platform::Bytes body = Platform::toBytes(nlohmann::json{{"verifier", *offer->verifier}}.dump());
    PostAnswer answer = post_(endpoint_, body, stop);

    // The verifier is used at most once, whatever the answer. Should the
    // write fail, the main app's service will not take it twice either.
    HandoffOffer spent = *offer;
    spent.verifier.reset();
    Platform::bestEffort("mac hand-off: spending the verifier", [&] { store_->write(spent); });

    if (answer.status == 200) {
        HTTPResponse response{200, std::move(answer.body)};
        // The tokens must be the offered person's before they become the
        // session's: tokens of anybody else are never kept, not even briefly.
        Tokens tokens = Tokens::fromAnswer(response, std::chrono::system_clock::now());
        if (!samePerson(tokens.userID, offer->person)) {
            throw WatchSignInError::refused(200, "minted for another person");
        }
        session_->adopt(response);
        defaults_->set(followKey_, offer->person);
        return Outcome::signedIn;
    }
    if (answer.status == 404) return Outcome::noOffer;
    throw WatchSignInError::refused(answer.status, HTTPResponse::lossyText(answer.body));
}

bool MacHandoff::appSignedOut() {
    std::optional<Tokens> tokens = session_->tokens();
    if (!tokens) {
        defaults_->remove(followKey_);
        return false;
    }
    const std::string& person = tokens->userID;
    std::optional<HandoffOffer> offer;
    try {
        offer = store_->read();
    } catch (const HandoffStoreError& error) {
        // Nothing changes while the keychain cannot tell; the next look may.
        // A build without the shared keychain is no failure to report.
        if (error.kind() != HandoffStoreError::Case::unavailable) {
            Platform::logFailure("mac hand-off: reading the offer", std::current_exception());
        }
        return false;
    } catch (const std::exception&) {
        Platform::logFailure("mac hand-off: reading the offer", std::current_exception());
        return false;
    }
    if (offer && samePerson(offer->person, person)) {
        defaults_->set(followKey_, person);
        return false;
    }
    std::optional<std::string> followed = defaults_->string(followKey_);
    if (!followed || !samePerson(*followed, person)) return false;
    defaults_->remove(followKey_);
    return true;
}

}  // namespace ZorurAza
