// The web service's capture endpoint "api/watch/capture" (the operations
// "aside" and "report", and the listing) and cloud transcription
// "api/transcribe", with their test controls under "_control/capture/".
// Every operation comes as application/json and, but for the upload pass's
// "audio" and "row", with the device report.
#include "standins/server/CaptureWorld.h"

#include <algorithm>

namespace standins {
namespace {

// The device report that every operation carries but the upload pass's
// "audio" and "row"; none when the body may go on.
std::optional<Reply> refuseReport(const nlohmann::json& body, const std::string& op) {
    // captureOperation has already checked that the body is an object and has read op. The lookup
    // here therefore only separates a body without a report from one that carries it.
    const auto report = body.find("report");
    if (report == body.end()) {
        // The exemption covers only a missing report. An "audio" or "row" body that does carry one
        // still goes through the shape check below.
        if (op == "audio" || op == "row") return std::nullopt;
        return Reply::json(400, {{"error", "the device report is missing"}});
    }
    const auto textAt = [&](const char* key) {
        const auto found = report->find(key);
        return found != report->end() && found->is_string() && !found->get<std::string>().empty();
    };
    // Only a JSON integer counts: 3 passes, while 3.0 and "3" are refused.
    const auto countAt = [&](const char* key) {
        const auto found = report->find(key);
        return found != report->end() && found->is_number_integer();
    };
    // The object test comes first and short-circuits, so the field checks only ever look into an
    // object. Device and kind must be non-empty text, and the two counts must be integers.
    if (!report->is_object() || !textAt("device") || !textAt("kind") || !countAt("changes") || !countAt("recordings")) {
        return Reply::json(400, {{"error", "the device report is not one"}});
    }
    return std::nullopt;
}

Reply captureOperation(StandinServer& server, CaptureWorld& world, const Request& request) {
    if (!request.caller.userID) return Reply::json(401, {{"error", "not signed in"}});
    if (!request.hasContentType("application/json")) {
        return Reply::json(415, {{"error", "an operation is sent as application/json"}});
    }
    // With exceptions turned off, malformed JSON yields a discarded value. That value is no
    // object, so it gets the same 400 as a body without an operation.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string()) {
        return Reply::json(400, {{"error", "the body is not an operation"}});
    }
    const std::string op = body["op"];
    // A bare report concerns the device and no capture, so it needs neither a capture id nor an
    // org, and membership is not checked for it.
    if (op != "report") {
        if (!body.contains("capture_id") || !body["capture_id"].is_string() || !body.contains("org") ||
            !body["org"].is_string()) {
            return Reply::json(400, {{"error", "capture_id and org are required"}});
        }
        if (auto refusal = refuseCaller(server, request.caller, body["org"])) return *refusal;
    }
    if (auto refusal = refuseReport(body, op)) return *refusal;
    // Held until the reply is built. keepDeviceReport and captureWrite touch the world without
    // locking it themselves, and std::mutex is not recursive, so neither may start taking this
    // lock.
    std::lock_guard guard(world.lock);
    // Recorded before the operation is tried, so tests also see operations that end in a 409 or in
    // the unknown-op 400. Bodies refused by the checks above never reach the list.
    world.received.push_back(body);
    keepDeviceReport(world, request.caller, body);
    if (op == "report") return Reply::json(200, {{"applied", true}});
    // An empty result means that op is not a write; only "aside" and unknown ops go past this
    // line.
    if (auto reply = captureWrite(world, body)) return *reply;
    if (op != "aside") return Reply::json(400, {{"error", "the stand-in does not take \"" + op + "\""}});
    // Three sources are applied from weakest to strongest, each overwriting the one before. With
    // "heard_nothing" true, anyVerdict false and a verdict of true for this capture id, the answer
    // goes true, false, true, and the capture is set aside.
    bool setAside = body.value("heard_nothing", false) || body.value("stock_only", false);
    if (world.anyVerdict) setAside = *world.anyVerdict;
    if (auto found = world.verdicts.find(body["capture_id"]); found != world.verdicts.end()) setAside = found->second;
    return Reply::json(200, {{"set_aside", setAside}});
}

Reply listing(CaptureWorld& world, const Request& request) {
    if (!request.caller.userID) return Reply::json(401, {{"error", "not signed in"}});
    std::size_t limit = 50;
    if (auto value = request.queryValue("limit")) limit = static_cast<std::size_t>(std::stoul(*value));
    std::lock_guard guard(world.lock);
    // Made an array explicitly, so that an empty listing or a limit of 0 answers [] and not null.
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < world.listing.size() && i < limit; ++i)
        rows.push_back(world.listing[i]);
    return Reply::json(200, rows);
}

Reply transcribe(StandinServer& server, CaptureWorld& world, const Request& request) {
    if (!request.caller.userID) return Reply::json(401, {{"error", "not signed in"}});
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("audio_path") || !body["audio_path"].is_string()) {
        return Reply::json(400, {{"error", "audio_path is required"}});
    }
    const std::string path = body["audio_path"];
    // The org is the part of the path before the first slash: "org1/note/c.wav" is checked against
    // "org1". Without a slash, find gives npos and the whole path is taken as the org.
    if (auto refusal = refuseCaller(server, request.caller, path.substr(0, path.find('/')))) return *refusal;
    std::lock_guard guard(world.lock);
    // The request has no "op" of its own to rely on, so a copy is labelled before it joins the
    // other operations in the received list. This happens before the refusals below, which are
    // therefore recorded too.
    nlohmann::json seen = body;
    seen["op"] = "transcribe";
    world.received.push_back(seen);
    // Tested ahead of the object lookup, so a missing permission answers 403 even for a path that
    // does not exist.
    if (world.aiPermissionRequired) return Reply::json(403, {{"error", "ai_permission_required"}});
    // The "audio" op puts its opened recording into this map under the ".wav" path, so that op has
    // to be applied before its recording can be transcribed.
    if (!world.objects.contains(path)) return Reply::json(404, {{"error", "no such object"}});
    if (auto found = world.transcripts.find(path); found != world.transcripts.end()) {
        return Reply::json(200, {{"text", found->second}});
    }
    // With no transcript set for the path or for the others, the reply is still a 200, with empty
    // text.
    return Reply::json(200, {{"text", world.anyTranscript.value_or("")}});
}

}  // namespace

void addCaptureRoutes(StandinServer& server, CaptureWorld& world) {
    // The handlers copy these raw pointers and use them on later requests, so both the server and
    // the world must outlive the routes.
    StandinServer* s = &server;
    CaptureWorld* w = &world;
    server.addRoute("POST", "api/watch/capture", [s, w](const Request& r) { return captureOperation(*s, *w, r); });
    server.addRoute("GET", "api/watch/capture", [w](const Request& r) { return listing(*w, r); });
    server.addRoute("POST", "api/transcribe", [s, w](const Request& r) { return transcribe(*s, *w, r); });

    // {"rows": [...]}: the listing, newest first.
    server.addRoute("POST", "_control/capture/listing", [w](const Request& r) {
        // Unlike the service's own endpoints, the controls parse with exceptions on. Parsing and
        // conversion finish before the assignment, so a malformed body leaves the old listing in
        // place.
        auto body = nlohmann::json::parse(r.body);
        std::lock_guard guard(w->lock);
        w->listing = body.at("rows").get<std::vector<nlohmann::json>>();
        return Reply::empty();
    });
    // {"capture_id": id, "set_aside": bool}, or without "capture_id" for
    // every capture; {"set_aside": null} goes back to the body's word.
    server.addRoute("POST", "_control/capture/verdict", [w](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        std::lock_guard guard(w->lock);
        const auto& verdict = body.at("set_aside");
        if (body.contains("capture_id")) {
            w->verdicts[body["capture_id"]] = verdict.get<bool>();
        } else if (verdict.is_null()) {
            // Clears only the general verdict. Verdicts stored by capture id stay and still win in
            // captureOperation.
            w->anyVerdict.reset();
        } else {
            w->anyVerdict = verdict.get<bool>();
        }
        return Reply::empty();
    });
    // {"audio_path": path, "text": text}, or without "audio_path" for every
    // object; {"ai_permission_required": bool}.
    server.addRoute("POST", "_control/capture/transcript", [w](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        std::lock_guard guard(w->lock);
        // The permission flag and the text are handled independently, so one body may set both,
        // and a body with only one of them leaves the other as it was.
        if (body.contains("ai_permission_required")) w->aiPermissionRequired = body["ai_permission_required"];
        if (body.contains("text")) {
            if (body.contains("audio_path")) {
                w->transcripts[body["audio_path"]] = body["text"];
            } else {
                w->anyTranscript = body["text"].get<std::string>();
            }
        }
        return Reply::empty();
    });
    // The transcripts written into notes: {"<note id>": [text...]}.
    server.addRoute("POST", "_control/capture/texts", [w](const Request&) {
        std::lock_guard guard(w->lock);
        return Reply::json(200, w->texts);
    });
    // The ciphertexts of "seal" ops: {"<capture id>": [{"sealed_op", "note_id", "ciphertext"}]}.
    server.addRoute("POST", "_control/capture/sealed", [w](const Request&) {
        std::lock_guard guard(w->lock);
        return Reply::json(200, w->sealed);
    });
    // {"note_id": id, "private": bool} and/or {"rekey": true}: makes a note
    // private or standard, or issues it a new transit key id.
    server.addRoute("POST", "_control/capture/note", [w](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        const std::string note = body.at("note_id");
        std::lock_guard guard(w->lock);
        // Indexing creates the note when it is absent, with an empty org, so a test can fix a
        // note's privacy before any operation has named it.
        if (body.contains("private")) w->notes[note].privacy = body["private"].get<bool>() ? "private" : "standard";
        if (body.value("rekey", false)) {
            // Keys are stored under the lower-cased note id while notes use the id as sent, so
            // only the key lookup needs the lowered form.
            std::string lowered = note;
            for (char& c : lowered)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // Appending a character is enough to make the id differ: "AB-12" becomes "AB-120".
            // Operations that still send the old key_id then get the 409 "rekey" answer. The key
            // bytes stay the same, and a note without an issued key is left alone.
            if (auto key = w->keys.find(lowered); key != w->keys.end()) key->second.keyID += "0";
        }
        return Reply::empty();
    });
    // The operations received so far, oldest first.
    server.addRoute("POST", "_control/capture/received", [w](const Request&) {
        std::lock_guard guard(w->lock);
        return Reply::json(200, w->received);
    });
}

}  // namespace standins
