// The typed requests of the core protocol: what each op sends, what is held
// for the replay, and how its answer is read.
#include "Platform/Log/BestEffort.h"
#include "Platform/Text/Iso8601.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/HelperCoreState.h"
#include "tavo_helper/Core/LenientJson.h"

#include "Platform/Text/Base64.h"

namespace tavo_helper {

using Platform::Task;
using Json = HelperCore::Json;

namespace {

// Leading and trailing slashes go and those between stay: "//a/b/" has its first other character
// at 2 and its last at 4, so three characters are kept, "a/b".
std::string trimSlashes(const std::string& text) {
    const auto first = text.find_first_not_of('/');
    // An empty text, or one of slashes alone, ends here; substr with npos as its start would throw
    // std::out_of_range.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// An empty array passes. One element that is not an object fails the whole list, which foundFrom
// and grantsFrom then read as no entries.
bool isListOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

// Returns a copy, and null for a missing key or a value that is no object, so a nested read such
// as the one in sync needs no check of its own. The contains test must come first: operator[] on a
// const object requires the key to exist.
Json member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return nullptr;
    return object[key];
}

// Request objects are built by these plain functions, not inside the
// coroutines: braced JSON initialisers in coroutine bodies trip the compiler.
Json request(const char* op) {
    // The recursion of the template below ends here, so "op" is in the object before any pair is
    // added.
    Json object = Json::object();
    object["op"] = op;
    return object;
}

// Takes one key and value off the front per call and lets the shorter call build the object first.
// Pairs are therefore assigned from last to first, and a key given twice would keep its leftmost
// value. A key without a value does not compile.
template <class... Rest>
Json request(const char* op, const char* key, Json value, Rest&&... rest) {
    Json object = request(op, std::forward<Rest>(rest)...);
    object[key] = std::move(value);
    return object;
}

// The first five fields are sent for every capture; the optional ones are left out when unset
// rather than sent as null.
Json captureRequest(const ZorurAza::CaptureRecord& record, const std::string& org, const std::filesystem::path& audio) {
    // Seconds become milliseconds as a floating-point number: 12.5 s is sent as 12500.0.
    Json object = request("capture", "capture", record.id, "org", org, "audio", audio.string(), "startedAt",
                          ZorurAza::secondsSince1970(record.startedAt) * 1000.0, "attempts", record.attempts);
    if (record.durationMs) object["durationMs"] = *record.durationMs;
    if (record.language) object["language"] = record.language->stored();
    // "by" travels only with a transcript; a transcript whose transcriber is not recorded is sent
    // as made by "speech".
    if (record.rawTranscript) {
        object["transcript"] = *record.rawTranscript;
        object["by"] = record.transcribedBy.value_or("speech");
    }
    // The note is named only when its id differs from the capture's own.
    if (record.noteID && *record.noteID != record.id) object["note"] = *record.noteID;
    return object;
}

// The note id is the one field the answer must hold; without it this throws, and capture fails
// with it. The initialisers go by position, so their order has to match the members of Handed.
HelperCore::Handed handedFrom(const Json& result) {
    auto note = lenientText(result, "note");
    if (!note) throw HelperCore::Failure("the store kept no voice note");
    return {*note,
            lenientText(result, "transcript"),
            lenientText(result, "by"),
            lenientTrue(result, "filled"),
            lenientTrue(result, "audioUploaded"),
            lenientTrue(result, "serverWritten")};
}

// Unset accounts and modification times are written as null, so every folder and head object
// carries the same keys. "notes" goes out as an empty list; the notes are described under "heads".
Json whichRequest(const std::string& org, const std::vector<SourceFolder>& folders,
                  const std::vector<SourceNote>& heads, const std::string& purpose) {
    Json folderObjects = Json::array();
    for (const auto& folder : folders) {
        Json object = Json::object();
        object["id"] = folder.id;
        object["name"] = folder.name;
        object["path"] = folder.path;
        object["count"] = folder.count;
        object["account"] = folder.account ? Json(*folder.account) : Json(nullptr);
        folderObjects.push_back(std::move(object));
    }
    Json headObjects = Json::array();
    for (const auto& head : heads) {
        Json object = Json::object();
        object["id"] = head.id;
        object["modified"] = head.modified ? Json(Platform::formatIso8601(*head.modified)) : Json(nullptr);
        object["locked"] = head.locked;
        headObjects.push_back(std::move(object));
    }
    return request("import.which", "org", org, "purpose", purpose, "notes", Json::array(), "folders", folderObjects,
                   "heads", headObjects);
}

std::vector<HelperCore::MailFound> foundFrom(const Json& result) {
    std::vector<HelperCore::MailFound> found;
    const Json rows = member(result, "rows");
    if (!isListOfObjects(rows)) return found;
    // The id of a find is its row's position in this one answer, so ids from two answers must not
    // be compared.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        found.push_back({static_cast<std::int64_t>(i), lenientText(row, "source").value_or(""),
                         lenientText(row, "kind").value_or(""), lenientText(row, "text").value_or(""),
                         lenientText(row, "starts_at").value_or(""), lenientTrue(row, "all_day")});
    }
    return found;
}

std::vector<AgentGrant> grantsFrom(const Json& result) {
    std::vector<AgentGrant> grants;
    const Json agents = member(result, "agents");
    if (!isListOfObjects(agents)) return grants;
    // An object that does not decode as a grant is skipped alone, unlike an element of another
    // type, which empties the whole list above.
    for (const auto& object : agents)
        if (auto grant = AgentGrant::fromJson(object)) grants.push_back(*grant);
    return grants;
}

Json scopeNames(const std::vector<AgentScope>& scopes) {
    Json names = Json::array();
    for (auto scope : scopes)
        names.push_back(std::string(rawText(scope)));
    return names;
}

// Stricter than the other readers: a missing list, or one such as ["a", 3], throws instead of
// passing for "no notes to open". An empty list is a valid answer.
std::vector<std::string> idsFrom(const Json& result) {
    const Json ids = member(result, "ids");
    bool texts = ids.is_array();
    if (texts)
        for (const auto& id : ids)
            texts = texts && id.is_string();
    if (!texts) throw HelperCore::Failure("the read was not told which notes to open");
    return ids.get<std::vector<std::string>>();
}

// "op" and "org" are written last, so they replace any keys of those names in the caller's
// payload. A payload that is not an object is dropped for an empty one.
Json payloadFor(Json payload, const char* op, const std::string& org) {
    if (!payload.is_object()) payload = Json::object();
    payload["op"] = op;
    payload["org"] = org;
    return payload;
}

}  // namespace

// An unknown word gives no value instead of an error, so sync still returns its counts when the
// core sends one.
std::optional<HelperCore::AiWait> HelperCore::aiWait(std::string_view raw) {
    if (raw == "unasked") return AiWait::unasked;
    if (raw == "declined") return AiWait::declined;
    if (raw == "author") return AiWait::author;
    return std::nullopt;
}

// The counts are placed by position: this order has to follow the declaration of MailCounts.
HelperCore::MailCounts HelperCore::MailCounts::fromJson(const Json& object) {
    return {lenientInteger(object, "mailRead"), lenientInteger(object, "messagesRead"),
            lenientInteger(object, "found"),    lenientInteger(object, "dates"),
            lenientInteger(object, "events"),   lenientInteger(object, "deadlines")};
}

Task<void> HelperCore::start(std::filesystem::path dir, std::string device) {
    // Held before launch(), because the set-up of a launched process begins with this request.
    state_->started = request("start", "dir", dir.string(), "device", device);
    // A process launched here is set up with the held requests, this "start"
    // first; its answer is this one's. A running one gets it as any request.
    if (auto launched = launch()) {
        co_await launched.join();
        co_return;
    }
    co_await send(*state_->started);
}

Task<void> HelperCore::session(std::string person, std::string url, std::string anonKey, std::string accessToken,
                               std::optional<std::string> app) {
    Json object =
        request("session", "person", person, "url", trimSlashes(url), "anonKey", anonKey, "accessToken", accessToken);
    if (app) object["app"] = trimSlashes(*app);
    // A copy is held before the send, so the request stays held even when the send throws.
    state_->session = object;
    co_await send(std::move(object));
}

Task<void> HelperCore::key(std::string keyID, Platform::Bytes raw) {
    // The raw bytes are sent as Base64, since a JSON string cannot carry arbitrary bytes.
    state_->key = request("key", "keyId", keyID, "raw", Platform::base64Encode(raw));
    co_await send(*state_->key);
}

Task<void> HelperCore::signOut() {
    // The held requests go before the wait, so a failed or cancelled send cannot leave the old
    // session to be replayed. The "start" request stays held, as it does not belong to the person
    // signed in.
    state_->session.reset();
    state_->key.reset();
    state_->jobs.reset();
    state_->hold.reset();
    state_->agents.reset();
    try {
        co_await send(request("signOut"));
    } catch (const Platform::Cancelled&) {
        // Cancellation still reaches the caller; other exceptions derived from std::exception are
        // only logged.
        throw;
    } catch (const std::exception&) {
        // Leaving goes on whatever the core says.
        Platform::logFailure("core: signOut", std::current_exception());
    }
}

Task<void> HelperCore::legacyCarry(std::filesystem::path store) {
    co_await send(request("legacy.carry", "path", store.string()));
}

Task<HelperCore::Handed> HelperCore::capture(ZorurAza::CaptureRecord record, std::string org,
                                             std::filesystem::path audio) {
    const Json result = co_await send(captureRequest(record, org, audio));
    co_return handedFrom(result);
}

Task<std::string> HelperCore::create(std::string org, std::string body, std::string note) {
    const Json result = co_await send(request("create", "org", org, "body", body, "note", note));
    auto id = lenientText(result, "id");
    if (!id) throw Failure("the store kept no note");
    co_return *id;
}

Task<HelperCore::SyncCounts> HelperCore::sync() {
    const Json result = co_await send(request("sync"));
    SyncCounts counts;
    counts.pulled = lenientInteger(result, "pulled");
    counts.pushed = lenientInteger(result, "pushed");
    // This count sits one level down, under "captures", unlike the two above.
    counts.awaitingPermission = lenientInteger(member(result, "captures"), "awaitingPermission");
    if (auto permission = lenientText(result, "permission")) counts.permission = aiWait(*permission);
    co_return counts;
}

Task<HelperCore::StatusCounts> HelperCore::status() {
    const Json result = co_await send(request("status"));
    StatusCounts counts;
    counts.notes = lenientInteger(result, "notes");
    counts.pending = lenientInteger(result, "pending");
    co_return counts;
}

// Turning the jobs on holds the request for the replay; turning them off forgets it, so no "off"
// request is held. A missing org is sent as an empty text.
Task<void> HelperCore::setJobs(Jobs jobs, std::optional<std::string> org) {
    if (jobs == Jobs::on) {
        state_->jobs = request("jobs", "on", true, "org", org.value_or(""));
        co_await send(*state_->jobs);
    } else {
        state_->jobs.reset();
        co_await send(request("jobs", "on", false));
    }
}

Task<void> HelperCore::jobsHold(std::optional<std::string> reason) {
    // A call without a reason is held too, as null, and so replaces an earlier reason in the
    // replay.
    state_->hold = request("jobsHold", "reason", reason ? Json(*reason) : Json(nullptr));
    co_await send(*state_->hold);
}

Task<JobsReport> HelperCore::jobsPass() {
    const Json result = co_await send(request("jobsPass"));
    // An answer that is no object is read as an empty report here, while jobsReport returns no
    // report for it.
    co_return JobsReport::fromJson(result.is_object() ? result : Json::object());
}

Task<std::optional<JobsReport>> HelperCore::jobsReport() {
    const Json result = co_await send(request("jobsReport"));
    if (!result.is_object()) co_return std::nullopt;
    co_return JobsReport::fromJson(result);
}

Task<void> HelperCore::agentsServe(std::string org, std::filesystem::path legacyStore) {
    state_->agents = request("agents.serve", "org", org, "legacyStore", legacyStore.string());
    co_await send(*state_->agents);
}

Task<void> HelperCore::agentsStop() {
    // Forgotten before the wait, so the serving is not replayed even when the stop request fails.
    state_->agents.reset();
    try {
        co_await send(request("agents.stop"));
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Stopping the assistants goes on whatever the core says.
        Platform::logFailure("core: agents.stop", std::current_exception());
    }
}

Task<std::vector<AgentGrant>> HelperCore::agentsList() {
    const Json result = co_await send(request("agents.list"));
    co_return grantsFrom(result);
}

Task<std::pair<AgentGrant, std::string>> HelperCore::agentsConnect(std::string name, std::vector<AgentScope> scopes,
                                                                   PrivateNotes privateNotes) {
    const Json result = co_await send(request("agents.connect", "name", name, "scopes", scopeNames(scopes),
                                              "privateNotes", privateNotes == PrivateNotes::included));
    auto grant = AgentGrant::fromJson(member(result, "grant"));
    auto secret = lenientText(result, "secret");
    // The grant and its secret are returned together or not at all.
    if (!grant || !secret) throw Failure("the assistant was not kept");
    co_return std::make_pair(*grant, *secret);
}

Task<void> HelperCore::agentsRevoke(std::string agent) { co_await send(request("agents.revoke", "agent", agent)); }

Task<void> HelperCore::agentsPrivate(std::string agent, PrivateNotes access) {
    co_await send(request("agents.private", "agent", agent, "include", access == PrivateNotes::included));
}

namespace {

// The length of a text as the bridge writes it: quoted, with the two-letter
// escapes and \u00XX for other control characters, UTF-8 as it is.
std::size_t writtenTextSize(std::string_view text) {
    std::size_t size = text.size() + 2;
    // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    for (const unsigned char c : text) {
        // Tested before the range below, since the five control characters named here are also
        // under 0x20.
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            size += 1;
        else if (c < 0x20)
            size += 5;
    }
    return size;
}

// The length of `value` written as one compact line.
std::size_t writtenSize(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            // Two braces and n - 1 commas make n + 1, and an empty object is 2. {"a":1,"b":2}
            // counts 3 here and 5 for each member, 13 in all.
            std::size_t size = value.empty() ? 2 : 1 + value.size();  // braces and commas
            for (const auto& [key, item] : value.items())
                size += writtenTextSize(key) + 1 + writtenSize(item);
            return size;
        }
        case Json::value_t::array: {
            std::size_t size = value.empty() ? 2 : 1 + value.size();
            for (const auto& item : value)
                size += writtenSize(item);
            return size;
        }
        case Json::value_t::string:
            // Measured through a reference, so a long text is not copied just to be counted.
            return writtenTextSize(value.get_ref<const std::string&>());
        default:
            return value.dump().size();  // a number, a Boolean or null: a few characters
    }
}

}  // namespace

Task<HelperCore::MailCounts> HelperCore::mailScan(std::vector<Json> records, std::string timeZone) {
    // One scan's line reaches about 175 MB. The records move into the
    // request, the request is let go once written, and the outgoing lines
    // get their room at once rather than growing by copying themselves; the
    // room is handed back after the answer.
    const auto self = shared_from_this();
    Json line = request("mail.scan", "records", Json(std::move(records)), "timeZone", std::move(timeZone));
    struct GiveBack {
        std::string& lines;
        // Runs when the coroutine ends, by answer or by exception. It is declared after `self` and
        // so destroyed before it, while the string it refers to still exists.
        ~GiveBack() { lines.shrink_to_fit(); }
    } giveBack{state_->outgoing};
    // Has to come before the send, which moves `line` away. Lines already queued are counted in,
    // as reserve takes the total size.
    state_->outgoing.reserve(state_->outgoing.size() + writtenSize(line) + 32);  // 32: the id that send adds
    const Json result = co_await send(std::move(line));
    co_return MailCounts::fromJson(member(result, "summary"));
}

Task<std::vector<HelperCore::MailFound>> HelperCore::mailFound() {
    const Json result = co_await send(request("mail.found"));
    co_return foundFrom(result);
}

Task<void> HelperCore::mailClear() {
    try {
        co_await send(request("mail.clear"));
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Forgetting the results goes on whatever the core says.
        Platform::logFailure("core: mail.clear", std::current_exception());
    }
}

Task<std::vector<std::string>> HelperCore::importWhich(std::string org, std::vector<SourceFolder> folders,
                                                       std::vector<SourceNote> heads, std::string purpose) {
    const Json result = co_await send(whichRequest(org, folders, heads, purpose));
    co_return idsFrom(result);
}

Task<ImportSurvey> HelperCore::importSurvey(std::string org, Json payload, std::uint64_t limit) {
    const Json result = co_await send(payloadFor(std::move(payload), "import.survey", org), limit);
    co_return ImportSurvey::fromJson(result);
}

Task<ImportReport> HelperCore::importRun(std::string org, Json payload, std::function<void(ImportPhase)> onPhase) {
    ProgressHandler handler = [onPhase = std::move(onPhase)](const Json& message) {
        if (!message.contains("phase") || !message["phase"].is_object()) return;
        // Declared outside the guarded call, so a failed decode leaves it empty, and onPhase runs
        // outside that guard.
        std::optional<ImportPhase> phase;
        // A phase that does not decode is dropped, with a line, and the run goes on.
        Platform::bestEffort("import phase", [&] { phase = ImportPhase::fromJson(message["phase"]); });
        // The caller may pass an empty function, and calling one would throw
        // std::bad_function_call.
        if (phase && onPhase) onPhase(std::move(*phase));
    };
    const Json result =
        co_await send(payloadFor(std::move(payload), "import.run", org), std::nullopt, std::move(handler));
    co_return ImportReport::fromJson(result);
}

}  // namespace tavo_helper
