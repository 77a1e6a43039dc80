#pragma once

#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Session/TokenVault.h"
#include "ZorurAza/Session/Tokens.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace ZorurAza {

// The signed-in person: the tokens of the last sign-in, kept in a vault, and
// an access token renewed when 60 seconds or less are left, by one refresh
// at a time however many threads ask. Thread-safe.
//
// Failures: AuthError (refusals, nobody signed in, no organisation),
// WireError (wrong-shaped answers), Platform::HttpError (the transport, after
// the client's retries), Platform::Cancelled (a stop request while waiting),
// nlohmann::json errors (profile answers that do not parse), and the vault's
// own errors when it cannot save.
class Session {
public:
    Session(std::shared_ptr<SupabaseHTTP> http, std::shared_ptr<TokenVault> vault);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SupabaseHTTP& http() const { return *http_; }
    bool isSignedIn() const;
    std::optional<Tokens> tokens() const;

    // The access token, refreshed first when it expires within 60 seconds.
    // A stop request ends this caller's wait, not the refresh.
    std::string accessToken(std::stop_token stop = {});
    // Reads a token answer and makes its tokens the session's (saved, then
    // cached); returns them.
    Tokens adopt(const HTTPResponse& answer);
    // Local sign-out: forgets the tokens, in memory and in the vault.
    void signOut();
    // Sign-out that also tells the server (when the tokens are still valid);
    // the local state is cleared first; never fails.
    void endSession();

    // Sign-in calls. Each throws AuthError rejected (with "otp", "verify",
    // "apple" or "pkce") for a status outside 200...299.
    void requestCode(const std::string& email, std::stop_token stop = {});
    void verify(const std::string& email, const std::string& code, std::stop_token stop = {});
    void signInWithApple(const std::string& idToken, const std::string& nonce, std::stop_token stop = {});
    void exchange(const std::string& code, const std::string& verifier, std::stop_token stop = {});

    // The id of the oldest organisation the person owns; AuthError noOrg
    // when none, rejected "member" for any status but 200.
    std::string personalOrg(std::stop_token stop = {});
    // The person's "capture_language" at the server, when it is text.
    std::optional<std::string> captureLanguagePreference(std::stop_token stop = {});
    // Sets it; none clears it.
    void setCaptureLanguagePreference(const std::optional<std::string>& code, std::stop_token stop = {});

    // The server's authorize address for a web sign-in with a proof key.
    std::optional<std::string> authorizeURL(const std::string& provider, const std::string& redirect,
                                            const std::string& challenge) const;

private:
    struct Refresh;

    // Saves and caches `tokens` unless the session changed since
    // `generation` (none: whatever it is now). False when it did not keep them.
    bool keep(const Tokens& tokens, std::optional<std::uint64_t> generation);
    // Forgets the tokens, unless the session changed since `generation`.
    void forget(std::optional<std::uint64_t> generation);
    Tokens refresh(const Tokens& snapshot, std::uint64_t generation);
    void signIn(const char* subject, const std::string& path, const nlohmann::json& body, std::stop_token stop);

    std::shared_ptr<SupabaseHTTP> http_;
    std::shared_ptr<TokenVault> vault_;

    // Guards cached_, refreshing_, generation_; never held across a call to
    // the server or the vault.
    mutable std::mutex lock_;
    std::optional<Tokens> cached_;
    std::shared_ptr<Refresh> refreshing_;
    // Counts sign-ins and sign-outs, so a refresh that began before one of
    // them neither saves nor drops anything.
    std::uint64_t generation_ = 0;
    // Orders the vault's writes with the generation checks around them.
    std::mutex vaultLock_;

    // Last, so it is joined before anything it uses goes away.
    std::jthread refresher_;
};

}  // namespace ZorurAza
