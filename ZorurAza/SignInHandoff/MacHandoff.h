#pragma once

#include "Platform/Defaults/Defaults.h"
#include "ZorurAza/Network/JSONPoster.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/SignInHandoff/HandoffStore.h"

#include <memory>
#include <stop_token>
#include <string>

namespace ZorurAza {

// The sign-in handed over by the main app: takes the main app's offer while
// signed out, and tells when the main app has signed the followed person out.
// Driven one call at a time by its owner.
class MacHandoff {
public:
    enum class Outcome { signedIn, noOffer, unavailable };

    // `app` is the main app's address; the exchange goes to "api/mac/sign-in"
    // below it. Nothing is read or sent here. Throws std::invalid_argument
    // when `app` is not an absolute address.
    MacHandoff(
        std::shared_ptr<HandoffStore> store, const std::string& app, std::shared_ptr<Session> session,
        std::shared_ptr<Platform::Defaults> defaults,
        JSONPoster post = [](const std::string& url, const Platform::Bytes& body, std::stop_token stop) {
            return postJSON(url, body, stop);
        });

    const std::string& endpoint() const { return endpoint_; }
    const std::string& followKey() const { return followKey_; }

    // Takes the main app's offer when signed out. Throws HandoffStoreError
    // (but unavailable, which is an outcome), the poster's transport failure
    // (the offer then keeps its verifier), WatchSignInError refused for a
    // refusal or for tokens minted for another person, and WireError shape
    // for a token answer of the wrong shape. Spending the verifier after an
    // answer is best effort: a failure to write the offer back is logged.
    Outcome signInFromApp(std::stop_token stop = {});

    // True exactly when the main app has taken back the offer of the person
    // this helper follows: the helper must sign out now. Never fails.
    bool appSignedOut();

private:
    std::shared_ptr<HandoffStore> store_;
    std::string endpoint_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<Platform::Defaults> defaults_;
    JSONPoster post_;
    std::string followKey_ = "notes.handoff.follows";
};

}  // namespace ZorurAza
