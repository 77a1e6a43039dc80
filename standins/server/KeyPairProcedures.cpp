// The key-pair and note-key procedures of the data service. Per person the
// server keeps one published key pair (the public key and the private key
// sealed under the person key; it can open neither) and the note keys that
// others wrapped for the person, by note.
//
// A person has one key pair: publishing another public key while one is
// published is refused (409), since every note key wrapped for the first
// would be stranded. The same public key again is accepted and replaces the
// sealed private key.
//
// How a sharing client hands the server a wrapped note key is not part of
// this service yet; tests put them in with POST "_control/note_keys"
// {"user_id" or "email", "note", "key_id", "wrapped"}, and can replace a
// person's key pair outright (another device's history) with POST
// "_control/person_keypair" {"user_id" or "email", "public_key",
// "sealed_private"}.
#include "Platform/Crypto/P256.h"
#include "Platform/Text/Base64.h"
#include "standins/server/Accounts.h"
#include "standins/server/ProcedureChecks.h"
#include "standins/server/Procedures.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standins {

namespace {

struct KeyPairRow {
    std::string org;
    std::string publicKey;
    std::string sealedPrivate;
};

struct NoteKeyRow {
    std::string keyID;
    std::string wrapped;
};

struct KeyPairTables {
    std::mutex lock;
    std::map<std::string, KeyPairRow> pairs;                                          // by person id
    std::map<std::pair<std::string, std::string>, std::vector<NoteKeyRow>> noteKeys;  // by (person id, note id)
};

std::optional<std::string> text(const nlohmann::json& object, const char* name) {
    if (!object.contains(name) || !object.at(name).is_string()) return std::nullopt;
    auto value = object.at(name).get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

// Base64 of a 65-byte uncompressed P-256 point.
bool isPublicKey(const std::string& value) {
    auto bytes = Platform::base64Decode(value);
    if (!bytes) return false;
    try {
        Platform::P256PublicKey::fromX963(*bytes);
        return true;
    } catch (const Platform::P256Error&) {
        return false;
    }
}

// Base64 of a version-1 sealed value (the private key is never sealed with a
// note key's id).
bool isSealedPrivate(const std::string& value) {
    auto bytes = Platform::base64Decode(value);
    return bytes && bytes->size() >= 29 && bytes->front() == 0x01;
}

// The person a control body names by "user_id" or "email".
std::optional<std::string> controlPerson(StandinServer& server, const nlohmann::json& body) {
    if (auto id = text(body, "user_id")) return server.accounts().byID(*id) ? id : std::nullopt;
    if (auto email = text(body, "email")) {
        if (auto person = server.accounts().byEmail(*email)) return person->id;
    }
    return std::nullopt;
}

}  // namespace

void addKeyPairProcedures(StandinServer& server) {
    auto tables = std::make_shared<KeyPairTables>();

    server.addProcedure("get_person_keypair", [tables](const Caller& caller, const nlohmann::json&) {
        if (!caller.userID) return notSignedIn();
        std::lock_guard guard(tables->lock);
        auto found = tables->pairs.find(*caller.userID);
        if (found == tables->pairs.end()) return Reply::json(200, nlohmann::json::array());
        const auto& row = found->second;
        return Reply::json(
            200, nlohmann::json::array(
                     {{{"org_id", row.org}, {"public_key", row.publicKey}, {"sealed_private", row.sealedPrivate}}}));
    });

    server.addProcedure("set_person_keypair", [tables, &server](const Caller& caller, const nlohmann::json& params) {
        if (!caller.userID) return notSignedIn();
        auto org = text(params, "p_org");
        auto publicKey = text(params, "p_public_key");
        auto sealedPrivate = text(params, "p_sealed_private");
        if (!org) return Reply::error(400, "missing p_org");
        if (!publicKey || !isPublicKey(*publicKey)) return Reply::error(400, "p_public_key is not a public key");
        if (!sealedPrivate || !isSealedPrivate(*sealedPrivate)) {
            return Reply::error(400, "p_sealed_private is not a sealed value");
        }
        if (!belongsTo(server, *caller.userID, *org)) return Reply::error(403, "not a member of that org");
        std::lock_guard guard(tables->lock);
        auto& row = tables->pairs[*caller.userID];
        if (!row.publicKey.empty() && row.publicKey != *publicKey) {
            return Reply::error(409, "a different key pair is published");
        }
        row = KeyPairRow{*org, *publicKey, *sealedPrivate};
        server.log("set_person_keypair: published for " + *caller.userID);
        return Reply::empty();
    });

    server.addProcedure("note_keys", [tables](const Caller& caller, const nlohmann::json& params) {
        if (!caller.userID) return notSignedIn();
        auto note = text(params, "p_note");
        if (!note) return Reply::error(400, "missing p_note");
        std::lock_guard guard(tables->lock);
        auto rows = nlohmann::json::array();
        auto found = tables->noteKeys.find({*caller.userID, *note});
        if (found != tables->noteKeys.end()) {
            for (const auto& row : found->second) {
                rows.push_back({{"note_id", *note}, {"key_id", row.keyID}, {"wrapped", row.wrapped}});
            }
        }
        return Reply::json(200, rows);
    });

    server.addRoute("POST", "_control/note_keys", [tables, &server](const Request& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return Reply::error(400, "the body is not a json object");
        auto person = controlPerson(server, body);
        auto note = text(body, "note");
        auto keyID = text(body, "key_id");
        auto wrapped = text(body, "wrapped");
        if (!person || !note || !keyID || !wrapped) {
            return Reply::error(400, "needs a known user_id or email, note, key_id and wrapped");
        }
        std::lock_guard guard(tables->lock);
        auto& rows = tables->noteKeys[{*person, *note}];
        std::erase_if(rows, [&](const NoteKeyRow& row) { return row.keyID == *keyID; });
        rows.push_back(NoteKeyRow{*keyID, *wrapped});
        return Reply::empty();
    });

    server.addRoute("POST", "_control/person_keypair", [tables, &server](const Request& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return Reply::error(400, "the body is not a json object");
        auto person = controlPerson(server, body);
        auto publicKey = text(body, "public_key");
        auto sealedPrivate = text(body, "sealed_private");
        if (!person || !publicKey || !sealedPrivate) {
            return Reply::error(400, "needs a known user_id or email, public_key and sealed_private");
        }
        std::lock_guard guard(tables->lock);
        auto& row = tables->pairs[*person];
        row.publicKey = *publicKey;
        row.sealedPrivate = *sealedPrivate;
        return Reply::empty();
    });
}

}  // namespace standins
