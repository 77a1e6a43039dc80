#pragma once

#include "ZorurAza/Keys/KeptKey.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Keys/PersonKeyStore.h"
#include "ZorurAza/Keys/SymmetricKey.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

class Session;
class SupabaseHTTP;

// One person's private-notes key on this device: whether private notes are
// unset, locked or unlocked here, setting the key up with or without a
// recovery phrase, opening it with the phrase, adopting the kept key, and
// holding it in memory until `lockKey`.
//
// Synchronous and thread-safe: the operations that call the server block the
// calling thread (run them off the main thread) and may run at once; the lock
// guards only the held key and is never held across a keychain or server
// call. The key is never logged or shown.
class PersonKeys {
public:
    enum class State { unset, locked, unlocked };

    // Thrown only by set-up without a phrase; the caller words it.
    class SetUpFailure : public std::exception {
    public:
        enum class Case { alreadyHasKey, notKept };
        explicit SetUpFailure(Case kind) : kind_(kind) {}
        Case kind() const { return kind_; }
        const char* what() const noexcept override;
        friend bool operator==(const SetUpFailure& a, const SetUpFailure& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
    };

    // Calls one remote procedure with a JSON object of "p_" parameters and
    // gives its answer; throws when the call fails.
    using RPC =
        std::function<nlohmann::json(const std::string& name, const nlohmann::json& parameters, std::stop_token stop)>;

    PersonKeys(std::string account, std::shared_ptr<PersonKeyStore> store, RPC rpc);
    // The signed-in person of `session`, calling the server through `http`
    // with the session's access token. Throws AuthError (signedOut) when
    // nobody is signed in.
    PersonKeys(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http,
               std::shared_ptr<PersonKeyStore> store);

    // The caller of the second form: POST "rest/v1/rpc/" + name with the
    // session's access token and the parameters as compact JSON; a status
    // outside 200...299 throws WireError http (name, status, body), and the
    // answer is read as HTTPResponse::json reads it. Only `account`'s tokens
    // are used: once the session holds another person's (or none), a call
    // throws AuthError signedOut without being sent.
    static RPC sessionRPC(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http, std::string account);

    PersonKeys(const PersonKeys&) = delete;
    PersonKeys& operator=(const PersonKeys&) = delete;

    const std::string& account() const { return account_; }
    const std::shared_ptr<PersonKeyStore>& store() const { return store_; }
    // The remote-procedure caller, shared with the code that fetches the
    // person's key pair and note keys.
    const RPC& rpc() const { return rpc_; }

    // A copy of the held key's record (registered always true), or none.
    std::optional<KeptKey> kept() const;
    // The held key, or none.
    std::optional<SymmetricKey> key() const;
    // Forgets the held key; the kept item stays.
    void lockKey();

    // Where the server cannot be reached, a sound, registered kept key of
    // this account serves; a sign-out or another person's session (AuthError
    // signedOut) or a stop is passed on as it is and adopts nothing.
    State state(std::stop_token stop = {});
    // Throws PersonKey::Failure (the phrase check among them) or the server's
    // failure; nothing is kept or held then. The phrase wraps the key with
    // `PersonKey::kdfIterations` PBKDF2 rounds, or those `setWrapRounds` gave.
    void setUp(std::string_view passphrase, const std::string& org, std::stop_token stop = {});
    // The PBKDF2 rounds of the next set-ups' wrapping. Only for tests whose
    // phrase guards nothing: a full wrapping costs seconds under the
    // sanitizers, many more on a loaded machine. An unlock uses the rounds
    // the stored record names, whatever this says.
    void setWrapRounds(std::int64_t rounds) { wrapRounds_ = rounds; }
    // Throws SetUpFailure, a store failure while writing or reading the new
    // key back, or the server's failure.
    void setUpWithoutPhrase(const std::string& org, std::stop_token stop = {});
    // Never throws: false when it cannot tell.
    bool phraseSet(std::stop_token stop = {});
    // Throws PersonKey::Failure (malformed when no phrase-wrapped copy exists)
    // or the server's failure.
    void unlock(std::string_view passphrase, std::stop_token stop = {});

private:
    PersonKeys(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http,
               std::shared_ptr<PersonKeyStore> store, std::string account);
    std::optional<std::string> serverKeyID(std::stop_token stop);
    std::optional<PersonKey::Wrapped> storedWrapped(std::stop_token stop);
    bool adoptKept(const std::optional<std::string>& serverKeyID);
    void hold(const std::string& keyID, Platform::BytesView raw);
    // The store calls whose failures never fail an operation: each is logged
    // and dropped (a read then finds nothing).
    std::optional<KeptKey> readQuietly();
    void keepQuietly(const KeptKey& key);
    void removeQuietly();

    std::string account_;
    std::shared_ptr<PersonKeyStore> store_;
    RPC rpc_;
    mutable std::mutex lock_;
    std::optional<KeptKey> heldKey_;
    std::atomic<std::int64_t> wrapRounds_{PersonKey::kdfIterations};
};

}  // namespace ZorurAza
