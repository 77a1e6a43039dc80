#include "standins/server/Accounts.h"

#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Text/Hex.h"
#include "Platform/Text/Iso8601.h"

namespace standins {

namespace {

// 24 random bytes give 48 hex digits after the prefix.
std::string newToken(const char* prefix) { return prefix + Platform::hexEncode(Platform::randomBytes(24)); }

}  // namespace

Accounts::Person Accounts::ensure(const std::string& email) {
    std::lock_guard guard(lock_);
    for (const auto& [id, person] : people_) {
        if (person.email == email) return person;
    }
    Person person;
    person.id = Platform::newUuid();
    person.email = email;
    person.memberships.push_back({{"org_id", Platform::newUuid()},
                                  {"role", "owner"},
                                  {"created_at", Platform::formatIso8601(std::chrono::system_clock::now())}});
    people_[person.id] = person;
    return person;
}

Accounts::Person Accounts::put(const nlohmann::json& description) {
    std::lock_guard guard(lock_);
    std::string email = description.at("email").get<std::string>();
    Person* found = nullptr;
    for (auto& [id, person] : people_) {
        if (person.email == email) found = &person;
    }
    // The id in the body wins, then the id this e-mail already has, then a new one.
    std::string id = description.value("id", found ? found->id : Platform::newUuid());
    // People are stored under their id, so a changed id means dropping the old entry, or two
    // entries would share the e-mail. Nothing is carried over from the dropped one.
    if (found && found->id != id) people_.erase(found->id);
    Person& person = people_[id];
    person.id = id;
    person.email = email;
    if (description.contains("user_metadata")) person.userMetadata = description.at("user_metadata");
    if (description.contains("memberships")) {
        person.memberships = description.at("memberships").get<std::vector<nlohmann::json>>();
    }
    return person;
}

std::optional<Accounts::Person> Accounts::byID(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto found = people_.find(id);
    if (found == people_.end()) return std::nullopt;
    return found->second;
}

std::optional<Accounts::Person> Accounts::byEmail(const std::string& email) const {
    std::lock_guard guard(lock_);
    for (const auto& [id, person] : people_) {
        if (person.email == email) return person;
    }
    return std::nullopt;
}

std::optional<Accounts::Person> Accounts::updateMetadata(const std::string& id, const nlohmann::json& data) {
    std::lock_guard guard(lock_);
    auto found = people_.find(id);
    if (found == people_.end()) return std::nullopt;
    if (data.is_object()) {
        // Merges the top level only: {"a":1,"b":2} with {"b":3} becomes {"a":1,"b":3}, and a
        // nested object is replaced whole.
        for (const auto& [key, value] : data.items())
            found->second.userMetadata[key] = value;
    }
    return found->second;
}

nlohmann::json Accounts::mint(const std::string& userID) {
    std::lock_guard guard(lock_);
    // An unknown id throws std::out_of_range here, before any token is stored.
    const Person& person = people_.at(userID);
    std::string access = newToken("access-");
    std::string refresh = newToken("refresh-");
    auto now = std::chrono::system_clock::now();
    // The lifetime may be a fraction such as 0.5 seconds. Zero or less mints a token that has
    // already run out, as userForAccess counts the moment of expiry itself as too late.
    auto lifetime =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(expiresIn_));
    accessTokens_[access] = {userID, refresh, now + lifetime};
    refreshes_[refresh] = access;
    auto expiresAt = std::chrono::duration_cast<std::chrono::seconds>((now + lifetime).time_since_epoch()).count();
    return {{"access_token", access},  {"token_type", "bearer"},   {"expires_in", expiresIn_},
            {"expires_at", expiresAt}, {"refresh_token", refresh}, {"user", userJSON(person)}};
}

std::optional<std::string> Accounts::userForAccess(const std::string& access) const {
    std::lock_guard guard(lock_);
    auto found = accessTokens_.find(access);
    if (found == accessTokens_.end() || found->second.expiresAt <= std::chrono::system_clock::now()) {
        return std::nullopt;
    }
    return found->second.userID;
}

std::optional<std::string> Accounts::takeRefresh(const std::string& refresh) {
    std::lock_guard guard(lock_);
    auto found = refreshes_.find(refresh);
    if (found == refreshes_.end()) return std::nullopt;
    std::string access = found->second;
    refreshes_.erase(found);
    // The expiry is not looked at, so a refresh token still works after its access token has run
    // out.
    auto minted = accessTokens_.find(access);
    if (minted == accessTokens_.end()) return std::nullopt;
    std::string userID = minted->second.userID;
    accessTokens_.erase(minted);
    return userID;
}

void Accounts::revoke(const std::string& access) {
    std::lock_guard guard(lock_);
    auto found = accessTokens_.find(access);
    if (found == accessTokens_.end()) return;
    refreshes_.erase(found->second.refresh);
    accessTokens_.erase(found);
}

void Accounts::setExpiresIn(double seconds) {
    std::lock_guard guard(lock_);
    expiresIn_ = seconds;
}

// Takes no lock, because mint calls it with the lock held. Memberships are left out of the object.
nlohmann::json Accounts::userJSON(const Person& person) {
    return {
        {"id", person.id}, {"aud", "authenticated"}, {"email", person.email}, {"user_metadata", person.userMetadata}};
}

}  // namespace standins
