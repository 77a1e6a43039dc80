// The person-key procedures of the data service. Per person the server keeps
// the key id of the registered person key and, once a recovery phrase was
// set, the phrase-wrapped record; it never sees the key itself.
//
// A person has one key: setting or registering another key id while one is
// registered is refused (409), since it would strand every note sealed
// under the first. The same key id again is accepted, and "set_person_key"
// then replaces the wrapped record (a changed phrase).
#include "standins/server/Accounts.h"
#include "standins/server/ProcedureChecks.h"
#include "standins/server/Procedures.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace standins {

namespace {

// Keeps one row per person in a table that all the procedures share through a shared_ptr, so it
// lives as long as their handlers do. The writing procedures check sign-in, parameters and
// membership first, and only then lock the table, so those refusals change nothing. A row starts
// either with a bare registration or with a full "set_person_key"; the latter can also add the
// wrapped record to a registered key later. The two reading procedures answer with an array of at
// most one row.
struct PersonKeyRow {
    std::string keyID;
    std::string org;
    // Empty after a bare registration, until "set_person_key" fills it.
    std::optional<nlohmann::json> wrapped;  // {"kdf", "iterations", "salt", "wrapped"}
};

struct PersonKeyTable {
    // Held from the first look at `rows` until the handler returns, so the check for another key
    // id and the write that follows act as one step.
    std::mutex lock;
    std::map<std::string, PersonKeyRow> rows;  // by person id
};

// Accepts exactly 32 lower-case hexadecimal digits. Upper case is refused, so one key has one
// spelling and the plain string comparisons of key ids below are enough. It also means that a
// stored id is never empty, which "set_person_key" relies on.
bool isKeyID(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool isNonEmptyText(const nlohmann::json& params, const char* name) {
    // The order matters: `at` throws on a missing name and `get_ref` on a value that is not a
    // string, so each test guards the next.
    return params.contains(name) && params.at(name).is_string() &&
           !params.at(name).get_ref<const std::string&>().empty();
}

// Shows only the wrapped text, without its salt or iterations; null tells a registered key that
// has no recovery phrase yet.
nlohmann::json stateRow(const PersonKeyRow& row) {
    return {{"key_id", row.keyID},
            {"org_id", row.org},
            {"wrapped", row.wrapped ? row.wrapped->at("wrapped") : nlohmann::json(nullptr)}};
}

nlohmann::json wrappedRow(const PersonKeyRow& row) {
    // The caller must have checked that `wrapped` is set. The ids are added to a copy, so the
    // stored record keeps just its four fields.
    auto out = *row.wrapped;
    out["key_id"] = row.keyID;
    out["org_id"] = row.org;
    return out;
}

}  // namespace

void addPersonKeyProcedures(StandinServer& server) {
    auto table = std::make_shared<PersonKeyTable>();

    server.addProcedure("get_person_key_state", [table](const Caller& caller, const nlohmann::json&) {
        if (!caller.userID) return notSignedIn();
        std::lock_guard guard(table->lock);
        auto found = table->rows.find(*caller.userID);
        if (found == table->rows.end()) return Reply::json(200, nlohmann::json::array());
        return Reply::json(200, nlohmann::json::array({stateRow(found->second)}));
    });

    server.addProcedure("get_person_key", [table](const Caller& caller, const nlohmann::json&) {
        if (!caller.userID) return notSignedIn();
        std::lock_guard guard(table->lock);
        auto found = table->rows.find(*caller.userID);
        // A key without a phrase answers like no key at all; "get_person_key_state" tells the two
        // apart.
        if (found == table->rows.end() || !found->second.wrapped) return Reply::json(200, nlohmann::json::array());
        return Reply::json(200, nlohmann::json::array({wrappedRow(found->second)}));
    });

    server.addProcedure("set_person_key", [table, &server](const Caller& caller, const nlohmann::json& params) {
        if (!caller.userID) return notSignedIn();
        for (const char* name : {"p_org", "p_kdf", "p_salt", "p_wrapped"}) {
            if (!isNonEmptyText(params, name)) return Reply::error(400, std::string("missing ") + name);
        }
        if (!params.contains("p_key_id") || !isKeyID(params.at("p_key_id"))) {
            return Reply::error(400, "p_key_id is not a key id");
        }
        // The type is tested before the value is read: 1.5 and "1000" fail as not integers, 0
        // fails as less than 1.
        if (!params.contains("p_iterations") || !params.at("p_iterations").is_number_integer() ||
            params.at("p_iterations").get<std::int64_t>() < 1) {
            return Reply::error(400, "p_iterations is not a positive integer");
        }
        const auto org = params.at("p_org").get<std::string>();
        if (!belongsTo(server, *caller.userID, org)) return Reply::error(403, "not a member of that org");
        const auto keyID = params.at("p_key_id").get<std::string>();
        std::lock_guard guard(table->lock);
        // For a first call this creates a row with an empty key id, which the next line takes as
        // "nothing registered". Only a row that already existed can be refused there, so a 409
        // leaves no blank row behind.
        auto& row = table->rows[*caller.userID];
        if (!row.keyID.empty() && row.keyID != keyID) return Reply::error(409, "a different person key is set");
        row.keyID = keyID;
        row.org = org;
        // Replaces the whole record, so no salt or iteration count of an earlier phrase stays
        // beside the new wrapped text.
        row.wrapped = nlohmann::json{{"kdf", params.at("p_kdf")},
                                     {"iterations", params.at("p_iterations")},
                                     {"salt", params.at("p_salt")},
                                     {"wrapped", params.at("p_wrapped")}};
        server.log("set_person_key: key " + keyID + " with a recovery phrase for " + *caller.userID);
        return Reply::empty();
    });

    server.addProcedure("register_person_key", [table, &server](const Caller& caller, const nlohmann::json& params) {
        if (!caller.userID) return notSignedIn();
        if (!isNonEmptyText(params, "p_org")) return Reply::error(400, "missing p_org");
        if (!params.contains("p_key_id") || !isKeyID(params.at("p_key_id"))) {
            return Reply::error(400, "p_key_id is not a key id");
        }
        const auto org = params.at("p_org").get<std::string>();
        if (!belongsTo(server, *caller.userID, org)) return Reply::error(403, "not a member of that org");
        const auto keyID = params.at("p_key_id").get<std::string>();
        std::lock_guard guard(table->lock);
        auto found = table->rows.find(*caller.userID);
        if (found != table->rows.end()) {
            if (found->second.keyID != keyID) return Reply::error(409, "a different person key is set");
            // Repeating a registration changes nothing: the organisation and any wrapped record
            // stay as they were.
            return Reply::empty();
        }
        table->rows[*caller.userID] = PersonKeyRow{keyID, org, std::nullopt};
        server.log("register_person_key: key " + keyID + " for " + *caller.userID);
        return Reply::empty();
    });
}

}  // namespace standins
