#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standins {

// The people the stand-in server knows and the tokens it has minted; every
// member takes the one lock.
class Accounts {
public:
    struct Person {
        std::string id;
        std::string email;
        nlohmann::json userMetadata = nlohmann::json::object();
        // Rows of "rest/v1/member": {"org_id", "role", "created_at"}.
        std::vector<nlohmann::json> memberships;
    };

    // The person with `email`; made (with one owned organisation) when new.
    Person ensure(const std::string& email);
    // Makes or changes a person from a control body: "email" (required),
    // optional "id", "user_metadata", "memberships".
    Person put(const nlohmann::json& description);
    std::optional<Person> byID(const std::string& id) const;
    std::optional<Person> byEmail(const std::string& email) const;
    // Merges `data` into the person's metadata; none when unknown.
    std::optional<Person> updateMetadata(const std::string& id, const nlohmann::json& data);

    // A token answer for the person (new access and refresh tokens).
    nlohmann::json mint(const std::string& userID);
    // The person of a live access token.
    std::optional<std::string> userForAccess(const std::string& access) const;
    // Uses up a refresh token; its person when it was live.
    std::optional<std::string> takeRefresh(const std::string& refresh);
    // Ends the session that `access` belongs to (both of its tokens).
    void revoke(const std::string& access);

    // Lifetime of the access tokens minted from now on.
    void setExpiresIn(double seconds);

    // The user object of token answers and "auth/v1/user".
    static nlohmann::json userJSON(const Person& person);

private:
    // Keeps people and live tokens in a file between runs.
    friend class AccountsFile;

    struct Minted {
        std::string userID;
        std::string refresh;
        std::chrono::system_clock::time_point expiresAt;
    };

    mutable std::mutex lock_;
    std::map<std::string, Person> people_;          // by id
    std::map<std::string, Minted> accessTokens_;    // by access token
    std::map<std::string, std::string> refreshes_;  // refresh token -> access token
    double expiresIn_ = 3600;
};

}  // namespace standins
