// The data service's note privacy lookup "rest/v1/note" and the transit-key
// procedure "watch_transit_issue", with the control "_control/capture/notes".
#include "standins/server/CaptureWorld.h"

#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "standins/server/SealedValue.h"

#include <algorithm>
#include <cctype>

namespace standins {
namespace {

// Answers note lookups, hands out transit keys and stores capture rows, all from one CaptureWorld
// whose lock each handler here holds while it uses the maps. The data routes pass the caller
// through refuseCaller before they touch that state; the "_control" routes skip this and let a
// test fill in notes or read back what was stored. Notes set by the control decide what the lookup
// returns and which notes are denied a transit key. Keys are made on first request and then kept.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only the lookup the pipeline makes: one "id=eq.", one "org_id=eq." and
// "select=privacy,ciphertext"; any other filter is refused as the data
// service refuses one it does not know.
Reply notePrivacy(StandinServer& server, CaptureWorld& world, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "JWT expired or missing");
    std::map<std::string, std::string> filters;
    for (const auto& [name, value] : request.query) {
        // A repeated name is refused too, so "id=eq.a&id=eq.b" gives 400 instead of one value
        // silently winning.
        if (filters.contains(name) || (name != "id" && name != "org_id" && name != "select")) {
            return Reply::error(400, "unsupported filter on " + name);
        }
        filters[name] = value;
    }
    // Three entries mean all three names are present, since the loop admits no other name and no
    // repeats.
    if (filters.size() != 3 || filters["select"] != "privacy,ciphertext" || !filters["id"].starts_with("eq.") ||
        !filters["org_id"].starts_with("eq.")) {
        return Reply::error(400, "the lookup needs id=eq., org_id=eq. and select=privacy,ciphertext");
    }
    const std::string id = filters["id"].substr(3);
    const std::string org = filters["org_id"].substr(3);
    if (auto refusal = refuseCaller(server, request.caller, org)) return *refusal;
    std::lock_guard guard(world.lock);
    nlohmann::json rows = nlohmann::json::array();
    // A note of another organisation gives the same empty array as an unknown id, so the answer
    // does not reveal that it exists.
    if (auto found = world.notes.find(id); found != world.notes.end() && found->second.org == org) {
        rows.push_back({{"privacy", found->second.privacy}, {"ciphertext", found->second.ciphertext}});
    }
    return Reply::json(200, rows);
}

// Returns a row for each note that may have a key. Entries that are private or not strings are
// left out without an error, so the answer can be shorter than "p_notes" and callers must match
// rows by "note_id", not by position. A note the world does not know still gets a key, because
// only a known private one is held back.
Reply issueTransitKeys(StandinServer& server, CaptureWorld& world, const Caller& caller, const nlohmann::json& params) {
    if (!params.contains("p_org") || !params["p_org"].is_string() || !params.contains("p_notes") ||
        !params["p_notes"].is_array()) {
        return Reply::error(400, "p_org and p_notes are required");
    }
    if (!caller.userID) return Reply::error(401, "JWT expired or missing");
    if (auto refusal = refuseCaller(server, caller, params["p_org"])) return *refusal;
    std::lock_guard guard(world.lock);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& entry : params["p_notes"]) {
        if (!entry.is_string()) continue;
        // Lower case makes "AB1" and "ab1" the same note with the same key.
        const std::string note = lower(entry.get<std::string>());
        // A private note never gets a transit key.
        if (auto found = world.notes.find(note); found != world.notes.end() && found->second.privacy == "private") {
            continue;
        }
        // `made` is true only when the note had no entry, so asking again returns the first key
        // and key id instead of replacing them.
        auto [key, made] = world.keys.try_emplace(note);
        if (made) key->second = {upper(Platform::newUuid()), Platform::base64Encode(Platform::randomBytes(32))};
        rows.push_back({{"note_id", note}, {"key_id", key->second.keyID}, {"key", key->second.key}});
    }
    return Reply::json(200, rows);
}

// The column type bytea as the data service reads it: "\x" and hexadecimal,
// here of a sealed value of version 1 (no key id) or 2.
bool isSealedBytea(const std::string& text) {
    // The prefix is two characters, a backslash and an x. After it, version 1 needs at least 1 +
    // 12 + 16 = 29 bytes, or 58 digits, and version 2 at least 45 bytes, or 90 digits. Text that
    // does not decode is refused before its shape is looked at.
    if (!text.starts_with("\\x")) return false;
    const auto bytes = Platform::hexDecode(std::string_view(text).substr(2));
    return bytes && isSealedValue(*bytes, true);
}

}  // namespace

void addRestNoteRoutes(StandinServer& server, CaptureWorld& world) {
    // The handlers keep plain pointers, so the server and the world must outlive the routes.
    StandinServer* s = &server;
    CaptureWorld* w = &world;
    server.addRoute("GET", "rest/v1/note", [s, w](const Request& r) { return notePrivacy(*s, *w, r); });
    addDeviceReportRoutes(server, world);
    server.addProcedure("watch_transit_issue", [s, w](const Caller& caller, const nlohmann::json& params) {
        return issueTransitKeys(*s, *w, caller, params);
    });

    // The transcript rows of note-key captures: 201, or 409 for a taken id.
    server.addRoute("POST", "rest/v1/capture", [s, w](const Request& r) {
        if (!r.hasContentType("application/json")) {
            return Reply::json(415, {{"message", "a row is sent as application/json"}});
        }
        // With exceptions off, malformed JSON gives a discarded value, which fails is_object and
        // ends in a 400.
        const auto row = nlohmann::json::parse(r.body, nullptr, false);
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string() || !row.contains("org_id") ||
            !row["org_id"].is_string()) {
            return Reply::json(400, {{"message", "id and org_id are required"}});
        }
        if (!row.contains("ciphertext") || !row["ciphertext"].is_string() || !isSealedBytea(row["ciphertext"])) {
            return Reply::json(400, {{"message", "ciphertext must be the sealed transcript as a byte array"}});
        }
        if (auto refusal = refuseCaller(*s, r.caller, row["org_id"])) return *refusal;
        std::lock_guard guard(w->lock);
        // Check and insert share one lock, so of two posts with the same id only one gets 201; the
        // other leaves the stored row untouched.
        if (w->captureRows.contains(row["id"])) return Reply::json(409, {{"message", "duplicate key"}});
        w->captureRows[row["id"]] = row;
        return Reply::empty(201);
    });
    // The REST capture rows: {"<id>": row}.
    server.addRoute("POST", "_control/capture/rows", [w](const Request&) {
        std::lock_guard guard(w->lock);
        return Reply::json(200, w->captureRows);
    });
    // {"notes": [{"id", "org", "privacy", "ciphertext"}]}: adds or replaces notes.
    server.addRoute("POST", "_control/capture/notes", [w](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        std::lock_guard guard(w->lock);
        for (const auto& note : body.at("notes")) {
            // "id" and "org" must be present, or `at` throws; notes earlier in the list then stay
            // stored. A missing privacy becomes "standard" and a missing ciphertext null.
            w->notes[note.at("id").get<std::string>()] = {note.at("org").get<std::string>(),
                                                          note.value("privacy", "standard"),
                                                          note.value("ciphertext", nlohmann::json())};
        }
        return Reply::empty();
    });
    // The transit keys issued so far: {"<note id>": {"key_id", "key"}}.
    server.addRoute("POST", "_control/capture/keys", [w](const Request&) {
        std::lock_guard guard(w->lock);
        // Starts as an object so that no keys answers {} and not null.
        nlohmann::json keys = nlohmann::json::object();
        for (const auto& [note, key] : w->keys)
            keys[note] = {{"key_id", key.keyID}, {"key", key.key}};
        return Reply::json(200, keys);
    });
}

}  // namespace standins
