#include "ZorurAza/Keys/PersonKeys.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {

const nlohmann::json noParameters = nlohmann::json::object();

bool isArrayOfObjects(const nlohmann::json& answer) {
    if (!answer.is_array()) return false;
    for (const auto& row : answer) {
        if (!row.is_object()) return false;
    }
    return true;
}

// Wipes a buffer of key bytes however the scope ends.
class WipeOnExit {
public:
    explicit WipeOnExit(Platform::Bytes& bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipeBytes(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Platform::Bytes& bytes_;
};

// Nobody signed in, or someone else than the person these keys are for: the
// server was not unreachable, the work is over.
bool endsTheWork(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AuthError& error) {
        return error.kind() == AuthError::Case::signedOut;
    } catch (...) {
        return false;  // the caller keeps the failure
    }
}

// A kept key is sound when it is a whole key whose bytes are the key its id
// names.
bool isSound(const KeptKey& kept) {
    return kept.raw.size() == PersonKey::keySize && PersonKey::id(kept.raw) == kept.keyID;
}

}  // namespace

const char* PersonKeys::SetUpFailure::what() const noexcept {
    switch (kind_) {
        case Case::alreadyHasKey:
            return "the server already knows another person key";
        case Case::notKept:
            return "the new person key could not be read back from the keychain";
    }
    return "person key set-up failed";
}

PersonKeys::PersonKeys(std::string account, std::shared_ptr<PersonKeyStore> store, RPC rpc)
    : account_(std::move(account)), store_(std::move(store)), rpc_(std::move(rpc)) {}

namespace {

std::string signedInAccount(const Session& session) {
    auto tokens = session.tokens();
    if (!tokens) throw AuthError::signedOut();
    return tokens->userID;
}

}  // namespace

PersonKeys::PersonKeys(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http,
                       std::shared_ptr<PersonKeyStore> store)
    : PersonKeys(session, http, std::move(store), signedInAccount(*session)) {}

PersonKeys::PersonKeys(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http,
                       std::shared_ptr<PersonKeyStore> store, std::string account)
    : PersonKeys(account, std::move(store), sessionRPC(std::move(session), std::move(http), account)) {}

PersonKeys::RPC PersonKeys::sessionRPC(std::shared_ptr<Session> session, std::shared_ptr<SupabaseHTTP> http,
                                       std::string account) {
    return [session = std::move(session), http = std::move(http), account = std::move(account)](
               const std::string& name, const nlohmann::json& parameters, std::stop_token stop) -> nlohmann::json {
        // The session is shared: once another person signed in, a call of
        // this person's set-up or unlock would go out under their tokens.
        const auto token = session->accessToken(stop);
        const auto now = session->tokens();
        if (!now || now->userID != account) throw AuthError::signedOut();
        const auto body = Platform::toBytes(parameters.dump());
        const auto answer = http->send("POST", "rest/v1/rpc/" + name, token, body, "application/json", {}, stop);
        if (answer.status < 200 || answer.status > 299) throw WireError::http(name, answer.status, answer.text());
        return answer.json();
    };
}

std::optional<KeptKey> PersonKeys::kept() const {
    std::lock_guard guard(lock_);
    return heldKey_;
}

std::optional<SymmetricKey> PersonKeys::key() const {
    std::lock_guard guard(lock_);
    if (!heldKey_) return std::nullopt;
    return heldKey_->key();
}

void PersonKeys::lockKey() {
    std::lock_guard guard(lock_);
    heldKey_.reset();
}

void PersonKeys::hold(const std::string& keyID, Platform::BytesView raw) {
    KeptKey held(keyID, Platform::Bytes(raw.begin(), raw.end()), true);
    std::lock_guard guard(lock_);
    heldKey_ = std::move(held);
}

void PersonKeys::removeQuietly() {
    // The next adoption finds the same fault and tries again.
    Platform::bestEffort("person key: removing the kept key", [&] { store_->remove(account_); });
}

void PersonKeys::keepQuietly(const KeptKey& key) {
    // The key is held for this run all the same; marked on a later adoption.
    Platform::bestEffort("person key: keeping the key", [&] { store_->write(account_, key); });
}

std::optional<KeptKey> PersonKeys::readQuietly() {
    try {
        return store_->read(account_);
    } catch (const std::exception&) {
        // Read as nothing kept: the server or the phrase decides instead.
        Platform::logFailure("person key: reading the kept key", std::current_exception());
        return std::nullopt;
    }
}

std::optional<std::string> PersonKeys::serverKeyID(std::stop_token stop) {
    std::optional<nlohmann::json> answer;
    try {
        answer = rpc_("get_person_key_state", noParameters, stop);
    } catch (const std::exception&) {
        if (stop.stop_requested() || endsTheWork(std::current_exception())) throw;
        // The stored record names the key as well.
        Platform::logFailure("person key: asking the key's state", std::current_exception());
        answer.reset();
    }
    if (answer && isArrayOfObjects(*answer)) {
        if (answer->empty()) return std::nullopt;
        const auto& row = answer->front();
        auto keyID = row.find("key_id");
        if (keyID == row.end() || !keyID->is_string()) return std::nullopt;
        return keyID->get<std::string>();
    }
    if (auto record = storedWrapped(stop)) return record->keyID;
    return std::nullopt;
}

std::optional<PersonKey::Wrapped> PersonKeys::storedWrapped(std::stop_token stop) {
    const auto answer = rpc_("get_person_key", noParameters, stop);
    if (!isArrayOfObjects(answer)) throw WireError::shape("get_person_key result");
    if (answer.empty()) return std::nullopt;
    return PersonKey::Wrapped::fromJSON(answer.front());
}

bool PersonKeys::adoptKept(const std::optional<std::string>& serverKeyID) {
    const std::optional<KeptKey> kept = readQuietly();
    if (!kept) return false;
    if (!isSound(*kept)) {
        removeQuietly();
        return false;
    }
    if (serverKeyID) {
        if (*serverKeyID != kept->keyID) {
            // The kept key is not the one the server knows for this person.
            removeQuietly();
            return false;
        }
        if (kept->registered != true) keepQuietly(KeptKey(kept->keyID, kept->raw, true));
        hold(kept->keyID, kept->raw);
        return true;
    }
    if (kept->registered == true) {
        hold(kept->keyID, kept->raw);
        return true;
    }
    return false;
}

PersonKeys::State PersonKeys::state(std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (heldKey_) return State::unlocked;
    }
    std::optional<std::string> server;
    try {
        server = serverKeyID(stop);
    } catch (const std::exception&) {
        // Only a server that cannot be reached lets the kept key serve: a
        // sign-out, another person's session or a cancelled wait ends here.
        if (stop.stop_requested() || endsTheWork(std::current_exception())) throw;
        if (!adoptKept(std::nullopt)) throw;
        // A registered kept key serves while the server cannot be asked.
        Platform::logFailure("person key: asking the server's key id", std::current_exception());
        return State::unlocked;
    }
    if (!server) return State::unset;
    return adoptKept(server) ? State::unlocked : State::locked;
}

void PersonKeys::setUp(std::string_view passphrase, const std::string& org, std::stop_token stop) {
    const auto key = PersonKey::generate();
    const auto record = PersonKey::wrap(key, passphrase, wrapRounds_.load());
    rpc_("set_person_key",
         {{"p_org", org},
          {"p_key_id", record.keyID},
          {"p_kdf", record.kdf},
          {"p_iterations", record.iterations},
          {"p_salt", record.salt},
          {"p_wrapped", record.wrapped}},
         stop);
    // The server has the key under the phrase.
    keepQuietly(KeptKey(record.keyID, PersonKey::raw(key), true));
    hold(record.keyID, key.bytes());
}

void PersonKeys::setUpWithoutPhrase(const std::string& org, std::stop_token stop) {
    const auto server = serverKeyID(stop);
    if (server) {
        if (adoptKept(server)) return;
        throw SetUpFailure(SetUpFailure::Case::alreadyHasKey);
    }

    const std::optional<KeptKey> existing = readQuietly();
    Platform::Bytes raw;
    WipeOnExit wipeRaw(raw);
    if (existing && isSound(*existing)) {
        // A key left by an earlier set-up whose registration did not finish.
        raw = existing->raw;
    } else {
        raw = PersonKey::raw(PersonKey::generate());
        const auto keyID = PersonKey::id(raw);
        store_->write(account_, KeptKey(keyID, raw, false));
        const auto readBack = store_->read(account_);
        if (!readBack || readBack->keyID != keyID || readBack->raw != raw) {
            throw SetUpFailure(SetUpFailure::Case::notKept);
        }
    }
    const auto keyID = PersonKey::id(raw);
    try {
        rpc_("register_person_key", {{"p_org", org}, {"p_key_id", keyID}}, stop);
    } catch (const std::exception&) {
        // The registration's own failure is the one to report.
        Platform::bestEffort("person key: asking who registered first", [&] {
            const auto now = serverKeyID(stop);
            if (now && *now != keyID) removeQuietly();  // another device registered first
        });
        throw;
    }
    // Registered.
    keepQuietly(KeptKey(keyID, raw, true));
    hold(keyID, raw);
}

bool PersonKeys::phraseSet(std::stop_token stop) {
    try {
        const auto answer = rpc_("get_person_key_state", noParameters, stop);
        if (isArrayOfObjects(answer)) {
            if (answer.empty()) return false;
            const auto& row = answer.front();
            auto wrapped = row.find("wrapped");
            return wrapped != row.end() && !wrapped->is_null();
        }
    } catch (const std::exception&) {
        // Asked the other way below.
        Platform::logFailure("person key: asking the key's state", std::current_exception());
    }
    try {
        return storedWrapped(stop).has_value();
    } catch (const std::exception&) {
        // Cannot tell: no phrase as far as this device knows.
        Platform::logFailure("person key: asking for the phrase-wrapped key", std::current_exception());
        return false;
    }
}

void PersonKeys::unlock(std::string_view passphrase, std::stop_token stop) {
    const auto record = storedWrapped(stop);
    if (!record) throw PersonKey::Failure::malformed();
    // Opens only a 32-byte key whose id is the record's key id.
    const auto key = PersonKey::unwrap(*record, passphrase);
    keepQuietly(KeptKey(record->keyID, PersonKey::raw(key), true));
    hold(record->keyID, key.bytes());
}

}  // namespace ZorurAza
