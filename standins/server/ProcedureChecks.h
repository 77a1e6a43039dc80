#pragma once

// Checks the key procedures share: who is signed in, and whether a person
// belongs to an organisation.

#include "standins/server/Accounts.h"
#include "standins/server/StandinServer.h"

#include <string>

namespace standins {

// The answer to a procedure called without a signed-in person.
inline Reply notSignedIn() { return Reply::error(401, "JWT expired or missing"); }

// True when `userID` is a known person with a membership of `org`.
inline bool belongsTo(StandinServer& server, const std::string& userID, const std::string& org) {
    auto person = server.accounts().byID(userID);
    if (!person) return false;
    for (const auto& membership : person->memberships) {
        if (membership.value("org_id", "") == org) return true;
    }
    return false;
}

}  // namespace standins
