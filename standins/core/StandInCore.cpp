/*
 * Holds a conversation of one JSON object per line over standard input and output. A single loop
 * gathers input and fires due timers; handleLine gives replies to the continuation that waits for
 * them and passes requests to handleRequest, which applies the configured crash, hang, delay or
 * failure before perform does the work. Questions to the other side go through call, so an
 * operation may answer long after its request was read. The store exists only after "start", and
 * operations that need an account look for the "person" that "session" saved there.
 */
#include "StandInCore.h"

#include "ImportDetails.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace {

// Empty parts are dropped: "ping,,sync" gives "ping" and "sync", and an empty text gives no parts
// at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// An unset variable reads like an empty one, since a std::string cannot be built from a null
// pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The length is in bytes, two digits each: 16 bytes give 32 characters, and a byte of 0xa7 is
// written "a7".
std::string randomHex(int bytes) {
    static std::random_device device;
    std::string out;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        auto byte = device() & 0xff;
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    // The key is looked up only in an object that has it. A present but empty text is still a
    // value, so callers can tell it from an absent one.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
    return object[key].get<std::string>();
}

// The core holds this note as it is now: imported before, with the same
// modification date. A date missing on either side shows nothing, so such a
// note is read again rather than left as it was.
bool heldUnchanged(const nlohmann::json& kept, const nlohmann::json& modified) {
    // At most one row can be kept, as person and id form the primary key. Dates are compared as
    // text, so the same moment written with and without ".000" counts as changed.
    return !kept.empty() && kept[0]["modified"].is_string() && modified.is_string() && kept[0]["modified"] == modified;
}

}  // namespace

// Unset variables leave the config's defaults. Lists are cut at commas and their entries at
// colons, so operation names can hold neither.
StandInConfig StandInConfig::fromEnvironment() {
    StandInConfig config;
    if (auto crash = env("TAVO_CORE_CRASH_AFTER"); !crash.empty()) config.crashAfter = std::stol(crash);
    config.crashOnce = env("TAVO_CORE_CRASH_ONCE");
    for (auto& op : split(env("TAVO_CORE_HANG"), ','))
        config.hang.insert(op);
    for (auto& entry : split(env("TAVO_CORE_DELAY"), ',')) {
        auto parts = split(entry, ':');
        // "sync:200" delays "sync" by 200 milliseconds; an entry without exactly two parts is
        // passed over.
        if (parts.size() == 2) config.delay[parts[0]] = std::stol(parts[1]);
    }
    for (auto& entry : split(env("TAVO_CORE_FAIL"), ',')) {
        auto colon = entry.find(':');
        if (colon == std::string::npos) continue;
        auto rest = entry.substr(colon + 1);
        // Only the first two colons cut: "sync:offline:wait: then retry" gives the code "offline"
        // and the explanation "wait: then retry". Without a second colon the rest is all code and
        // the explanation stays empty.
        auto second = rest.find(':');
        config.fail[entry.substr(0, colon)] = {rest.substr(0, second),
                                               second == std::string::npos ? "" : rest.substr(second + 1)};
    }
    if (auto chunk = env("TAVO_CORE_CHUNK"); !chunk.empty()) config.chunk = std::stoul(chunk);
    config.echo = env("TAVO_CORE_ECHO") == "1";
    config.log = env("TAVO_CORE_LOG");
    return config;
}

StandInCore::StandInCore(StandInConfig config) : config_(std::move(config)) {}

// Returns 0 once the input ends; timers still pending and an unfinished last line are then
// dropped. The buffer lives outside the loop because a line may arrive over several reads.
int StandInCore::run() {
    std::string buffer;
    char bytes[65536];
    for (;;) {
        // With no timer pending, -1 lets poll wait for input without limit.
        int timeout = -1;
        if (!timers_.empty()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
            // An overdue timer gives a negative wait, which poll would take as no limit; it is
            // raised to 0 so the timer fires now.
            timeout = static_cast<int>(std::max<long long>(0, wait.count()));
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, timeout);
        // A signal cut the wait short. Starting over works out the timeout afresh from the clock.
        if (ready < 0 && errno == EINTR) continue;
        // Due timers run before new input is read, and also when poll merely timed out. The loop
        // relies on the first entry being the earliest.
        while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
            // The job leaves the map before it runs, so whatever it does to the timers cannot
            // touch its own entry.
            auto job = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            job();
        }
        if (ready <= 0) continue;
        auto count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return 0;  // the helper closed our input: we are done
        buffer.append(bytes, static_cast<std::size_t>(count));
        // One read may hold several lines or part of one: "a\nb" handles "a" and keeps "b" until
        // its newline comes.
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            handleLine(line);
        }
    }
}

// With a chunk of 4, a line of 10 bytes goes out as 4, 4 and 2, so the reader must put it together
// again. Without a chunk the whole line is offered at once.
void StandInCore::write(const std::string& line) {
    std::size_t step = config_.chunk ? config_.chunk : line.size();
    for (std::size_t done = 0; done < line.size();) {
        auto count = ::write(STDOUT_FILENO, line.data() + done, std::min(step, line.size() - done));
        if (count < 0) {
            if (errno == EINTR) continue;
            // Without a working output no answer can be given, so the process ends at once with
            // status 4 and runs no destructors.
            std::_Exit(4);
        }
        // The system may take fewer bytes than offered; only what it took counts as done.
        done += static_cast<std::size_t>(count);
    }
}

void StandInCore::handleLine(const std::string& line) {
    // Echo comes before any parsing, so a line that is not JSON goes back as well.
    if (config_.echo) {
        write(line + "\n");
        return;
    }
    // Parsing without exceptions gives a discarded value for broken text. That is no object, so
    // such a line is dropped without an answer.
    auto message = Json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    // The file is opened, appended to and closed for each message, so the line is out before a
    // request can end the process. The process id tells apart several runs that share one log.
    if (!config_.log.empty()) std::ofstream(config_.log, std::ios::app) << ::getpid() << ' ' << line << '\n';
    // Calls and their replies both carry "call"; it is "ok" that marks a reply.
    if (message.contains("call") && message.contains("ok")) {  // the helper answers one of our calls
        if (!message["call"].is_number_integer()) return;
        auto found = calls_.find(message["call"].get<long long>());
        // A number that is unknown or already answered is ignored.
        if (found == calls_.end()) return;
        // Taken out before it runs: the continuation may itself make a call and change the map,
        // and a second reply to the same number finds nothing.
        auto then = std::move(found->second);
        calls_.erase(found);
        then(message);
        return;
    }
    if (message.contains("op") && message.contains("id")) handleRequest(message);
}

// The number and name are set last, so entries of the same name in `fields` are overwritten. The
// continuation is stored before the question is sent, so the reply finds it waiting.
void StandInCore::call(const std::string& op, Json fields, Then then) {
    const auto number = ++nextCall_;
    fields["call"] = number;
    fields["op"] = op;
    calls_[number] = std::move(then);
    send(fields);
}

// Carries the request's number under "progress" rather than "id", which keeps it apart from the
// final answer.
void StandInCore::progress(long long id, Json phase) { send(Json{{"progress", id}, {"phase", std::move(phase)}}); }

CoreStore& StandInCore::store() {
    // Inside perform this throw is caught by handleRequest and becomes a failed answer, so
    // operations may use the store without checking first.
    if (!store_) throw std::runtime_error("the core was not started");
    return *store_;
}

// The person is kept on disk, so a new process that starts on the same folder is signed in without
// another "session".
bool StandInCore::signedIn() { return store_ && store().value("person").has_value(); }

void StandInCore::handleRequest(const Json& request) {
    ++requests_;
    // With crashAfter at 2, two requests are served and the third ends the process. A negative
    // value turns this off. Requests that hang or fail count too.
    if (config_.crashAfter >= 0 && requests_ > config_.crashAfter) {
        bool crash = true;
        if (!config_.crashOnce.empty()) {
            // The marker file says that a crash already happened. It is written before the exit,
            // so the next process finds it and goes on past the limit.
            crash = !std::ifstream(config_.crashOnce).good();
            if (crash) std::ofstream(config_.crashOnce) << "crashed\n";
        }
        if (crash) std::_Exit(3);
    }
    const Json id = request["id"];
    // An op that is not a text becomes "?", which no branch of perform knows, so it still gets a
    // failed answer.
    const std::string op = request["op"].is_string() ? request["op"].get<std::string>() : "?";
    // A hanging operation is counted and logged but gets no answer; later requests are served as
    // usual.
    if (config_.hang.count(op)) return;

    // Holds its own copy of the id, because a timer or a reply may call it long after this
    // function has returned.
    auto answer = [this, id](Json result) {
        Json message{{"id", id}, {"ok", true}};
        // An operation with nothing to tell answers with just "id" and "ok"; "result" is left out
        // rather than sent as null.
        if (!result.is_null()) message["result"] = std::move(result);
        send(message);
    };
    auto fail = [this, id](std::string error, std::string code, std::string explanation) {
        Json message{{"id", id}, {"ok", false}, {"error", error}};
        // An empty code or explanation is left out of the message.
        if (!code.empty()) message["code"] = code;
        if (!explanation.empty()) message["explanation"] = explanation;
        send(message);
    };
    // The request is copied in, since a delayed run happens after the caller's message is gone.
    auto act = [this, op, request, answer, fail] {
        // A configured failure stands in for the operation, so nothing is stored or changed.
        if (auto failure = config_.fail.find(op); failure != config_.fail.end()) {
            fail(op + " failed in the stand-in core", failure->second.code, failure->second.explanation);
            return;
        }
        // Whatever perform throws, be it an SQL error, a missing store or an unexpected JSON type,
        // becomes a failed answer with no code instead of ending the process.
        try {
            perform(op, request, answer, fail);
        } catch (const std::exception& error) {
            fail(error.what(), "", "");
        }
    };
    // Only this operation waits. With "sync:200", a "status" sent right after a "sync" is answered
    // first, and the sync sees the store as it stands 200 ms later.
    if (auto delay = config_.delay.find(op); delay != config_.delay.end())
        timers_.emplace(Clock::now() + std::chrono::milliseconds(delay->second), act);
    else
        act();
}

// Each branch that matches must answer or fail once, now or from a continuation, and then return;
// otherwise control falls on to the unknown-op failure at the end.
void StandInCore::perform(const std::string& op, const Json& request, std::function<void(Json)> answer,
                          std::function<void(std::string, std::string, std::string)> fail) {
    // Sends the failure itself, so a caller that gets false must simply return; another answer
    // would be a second one for the same id.
    const auto needSession = [&] {
        if (signedIn()) return true;
        fail("no session", "signedOut", "sign in to tavo again, then try once more.");
        return false;
    };
    // Used for progress messages only. Answers repeat the id just as it came, even when it is no
    // integer.
    const long long id = request["id"].is_number_integer() ? request["id"].get<long long>() : 0;

    if (op == "ping") return answer(Json{{"pong", true}});
    if (op == "start") {
        auto dir = text(request, "dir");
        if (!dir) return fail("start names no folder", "", "");
        // The new store is opened before the old one is let go, so a folder that cannot be opened
        // leaves the earlier store in use.
        store_ = std::make_unique<CoreStore>(*dir);
        store().setValue("device", text(request, "device").value_or(""));
        return answer(Json{{"device", text(request, "device").value_or("")}});
    }
    if (op == "session") {
        auto person = text(request, "person");
        // The token must be there but is not kept; "sync" asks for one when it needs it.
        if (!person || !text(request, "accessToken")) return fail("session lacks a person or token", "", "");
        store().setValue("person", *person);
        store().setValue("url", text(request, "url").value_or(""));
        return answer(nullptr);
    }
    if (op == "key") {
        if (!text(request, "keyId") || !text(request, "raw")) return fail("key lacks its id or bytes", "", "");
        // A key handed over before "start" leaves no trace. Once recorded, the id's presence is
        // what an import takes as private notes being open.
        if (store_) store().setValue("keyId", *text(request, "keyId"));  // the bytes stay in memory only
        return answer(nullptr);
    }
    if (op == "signOut") {
        if (store_) {
            // Only what belongs to the session goes. Notes, captures, grants and the import
            // history stay.
            store().removeValue("person");
            store().removeValue("keyId");
            store().removeValue("agents");
        }
        return answer(nullptr);
    }
    if (op == "legacy.carry") {
        if (!text(request, "path")) return fail("legacy.carry names no file", "", "");
        // The path is only recorded; no file is read, hence the count of 0.
        store().setValue("legacy", *text(request, "path"));
        return answer(Json{{"carried", 0}});
    }
    if (op == "capture") {
        if (!needSession()) return;
        auto capture = text(request, "capture");
        if (!capture) return fail("capture names no capture", "", "");
        // Without a note of its own, a capture becomes a note under its own id.
        auto note = text(request, "note").value_or(*capture);
        auto transcript = text(request, "transcript");
        auto number = [&](const char* key) -> std::optional<std::string> {
            if (!request.contains(key)) return std::nullopt;
            // A number goes in as its JSON text: 1500 becomes "1500", which the INTEGER column
            // turns back into a number. An absent field is stored as null.
            return request[key].dump();
        };
        // Sending the same capture again replaces the whole row. "synced" is not listed, so it
        // falls back to 0 and the capture is pending once more.
        store().run(
            "INSERT OR REPLACE INTO capture (id, org, audio, started_at, attempts, duration_ms, language, transcript, "
            "by, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {capture, text(request, "org"), text(request, "audio"), number("startedAt"), number("attempts"),
             number("durationMs"), text(request, "language"), transcript, text(request, "by"), note});
        // "audioUploaded" says only that the named file could be opened here.
        Json result{{"note", note},
                    {"filled", transcript.has_value()},
                    {"audioUploaded", std::ifstream(text(request, "audio").value_or("")).good()},
                    {"serverWritten", true}};
        if (transcript) {
            result["transcript"] = *transcript;
            // "speech" fills in for the answer alone; the stored row keeps a null when no one was
            // named.
            result["by"] = text(request, "by").value_or("speech");
        }
        return answer(result);
    }
    if (op == "create") {
        if (!needSession()) return;
        auto note = text(request, "note");
        if (!note) return fail("create names no note", "", "");
        // As with captures, writing a note again makes it pending again.
        store().run("INSERT OR REPLACE INTO note (id, org, body) VALUES (?, ?, ?)",
                    {note, text(request, "org"), text(request, "body")});
        return answer(Json{{"id", *note}});
    }
    if (op == "sync") {
        if (!needSession()) return;
        // The server is reached with a fresh token that only the helper has.
        return call("session.accessToken", Json::object(), [this, answer, fail](const Json& reply) {
            // A refusal or a reply without a token text ends the sync before any row is marked.
            // Only the token's presence is checked here.
            if (reply.value("ok", false) != true || !reply["result"].is_object() ||
                !reply["result"]["accessToken"].is_string())
                return fail(reply.value("error", std::string("no token came")), "signedOut",
                            "sign in to tavo again, then try once more.");
            // Counted before the updates, which would bring it to 0. Two new notes and one new
            // capture give 3; a sync straight after gives 0.
            auto pushed = store().count(
                "SELECT (SELECT COUNT(*) FROM note WHERE synced = 0) + "
                "(SELECT COUNT(*) FROM capture WHERE synced = 0)");
            store().run("UPDATE note SET synced = 1");
            store().run("UPDATE capture SET synced = 1");
            answer(Json{{"pulled", 0}, {"pushed", pushed}, {"captures", {{"awaitingPermission", 0}}}});
        });
    }
    if (op == "status") {
        if (!needSession()) return;
        // Captures count as notes here: three notes and two captures make 5.
        return answer(
            Json{{"notes", store().count("SELECT (SELECT COUNT(*) FROM note) + (SELECT COUNT(*) FROM capture)")},
                 {"pending", store().count("SELECT (SELECT COUNT(*) FROM note WHERE synced = 0) + "
                                           "(SELECT COUNT(*) FROM capture WHERE synced = 0)")}});
    }
    if (op == "jobs") {
        const bool on = request.value("on", false);
        // Answered even before "start"; the setting is then not kept.
        if (store_) store().setValue("jobs", on ? "on" : "off");
        return answer(nullptr);
    }
    if (op == "jobsHold") {
        if (store_) {
            // A text holds the jobs and is kept as the reason; any other value of "reason" lifts
            // the hold.
            if (request["reason"].is_string())
                store().setValue("held", request["reason"].get<std::string>());
            else
                store().removeValue("held");
        }
        return answer(nullptr);
    }
    if (op == "jobsPass" || op == "jobsReport") {
        // Both operations begin with the same report. "jobsReport" sends it at once, while
        // "jobsPass" sends it when the model's reply is in.
        Json report{{"cleaned", 0}, {"organized", 0}, {"failed", Json::array()}};
        if (store_)
            if (auto held = store().value("held")) report["held"] = *held;
        if (op == "jobsReport") return answer(report);
        // A pass asks whether the on-device model can help with organising.
        return call("model.availability", Json::object(), [answer, report](const Json& reply) mutable {
            // The report is the continuation's own copy, which `mutable` lets it change. A failed
            // reply or an unavailable model leaves "organized" at 0.
            if (reply.value("ok", false) && reply["result"].value("available", false)) report["organized"] = 1;
            answer(report);
        });
    }
    if (op == "agents.serve") {
        if (!needSession()) return;
        // The organisation served is remembered as a value, which "agents.stop" or signing out
        // removes.
        store().setValue("agents", text(request, "org").value_or(""));
        return answer(nullptr);
    }
    if (op == "agents.stop") {
        if (store_) store().removeValue("agents");
        return answer(nullptr);
    }
    if (op == "agents.list") {
        if (!needSession()) return;
        Json agents = Json::array();
        // Row ids grow with each insert, so the assistants come in the order they were connected.
        for (auto& row : store().rows("SELECT * FROM grant_ ORDER BY rowid")) {
            // Scopes are kept as JSON text and parsed back into an array here; the stored 0 or 1
            // becomes a boolean.
            Json grant{{"id", row["id"]},
                       {"name", row["name"]},
                       {"scopes", Json::parse(row["scopes"].get<std::string>())},
                       {"privateNotes", row["private"].get<long long>() != 0}};
            // Left out while null, as it is for a new grant, whose insert does not set it.
            if (row["last_used_at"].is_string()) grant["last_used_at"] = row["last_used_at"];
            agents.push_back(grant);
        }
        return answer(Json{{"agents", agents}});
    }
    if (op == "agents.connect") {
        if (!needSession()) return;
        auto name = text(request, "name");
        if (!name || !request["scopes"].is_array()) return fail("agents.connect lacks a name or scopes", "", "");
        const auto grantID = randomHex(16);
        const bool privateNotes = request.value("privateNotes", false);
        store().run("INSERT INTO grant_ (id, name, scopes, private) VALUES (?, ?, ?, ?)",
                    {grantID, *name, request["scopes"].dump(), privateNotes ? "1" : "0"});
        Json grant{{"id", grantID}, {"name", *name}, {"scopes", request["scopes"]}, {"privateNotes", privateNotes}};
        // The secret is handed out in this answer alone and is not stored, so it cannot be shown
        // again: 5 characters of prefix and 48 hex digits.
        return answer(Json{{"grant", grant}, {"secret", "tavo_" + randomHex(24)}});
    }
    if (op == "agents.revoke" || op == "agents.private") {
        if (!needSession()) return;
        auto agent = text(request, "agent");
        // Looked up first, because deleting or updating an unknown id matches no row and would
        // pass as a success.
        if (!agent || store().count("SELECT COUNT(*) FROM grant_ WHERE id = ?", {agent}) == 0)
            return fail("no such assistant", "", "");
        if (op == "agents.revoke")
            store().run("DELETE FROM grant_ WHERE id = ?", {agent});
        else
            store().run("UPDATE grant_ SET private = ? WHERE id = ?",
                        {request.value("include", false) ? "1" : "0", agent});
        return answer(nullptr);
    }
    if (op == "mail.scan") {
        if (!needSession()) return;
        if (!request["records"].is_array()) return fail("mail.scan carries no records", "", "");
        // Each scan replaces the findings of the one before.
        store().run("DELETE FROM found");
        long long mail = 0, messages = 0, dates = 0, position = 0;
        // Static, so the pattern is compiled once and not for each scan.
        static const std::regex date(R"((\d{4}-\d{2}-\d{2}))");
        for (auto& record : request["records"]) {
            // The presence of "emlx" alone makes a record mail; others count as messages.
            const bool isMail = record.contains("emlx");
            (isMail ? mail : messages) += 1;
            auto body = text(record, "text").value_or("");
            // Each date found makes a row of its own with the full text, so a text with two dates
            // gives two rows. Positions run on across the records and keep the order in which they
            // were found.
            for (std::sregex_iterator it(body.begin(), body.end(), date), end; it != end; ++it, ++dates)
                store().run(
                    "INSERT INTO found (position, source, kind, text, starts_at, all_day) VALUES (?, ?, ?, ?, ?, 1)",
                    {std::to_string(position++), isMail ? "mail" : "messages", "date", body, (*it)[1].str()});
        }
        // Dates are the one kind looked for, so "found" equals "dates" and the other kinds stay 0.
        return answer(Json{{"summary",
                            {{"mailRead", mail},
                             {"messagesRead", messages},
                             {"found", dates},
                             {"dates", dates},
                             {"events", 0},
                             {"deadlines", 0}}}});
    }
    if (op == "mail.found") {
        Json rows = Json::array();
        if (store_)
            for (auto& row :
                 store().rows("SELECT source, kind, text, starts_at, all_day FROM found ORDER BY position")) {
                // SQLite has no boolean type, so the stored integer is turned into one for the
                // answer.
                row["all_day"] = row["all_day"].get<long long>() != 0;
                rows.push_back(row);
            }
        return answer(Json{{"rows", rows}});
    }
    if (op == "mail.clear") {
        if (store_) store().run("DELETE FROM found");
        return answer(nullptr);
    }
    if (op == "import.which") {
        if (!needSession()) return;
        const auto person = store().value("person");
        Json ids = Json::array();
        for (auto& head : request.value("heads", Json::array())) {
            auto noteID = text(head, "id");
            // A head without an id cannot be asked for, so it is skipped.
            if (!noteID) continue;
            const auto kept =
                store().rows("SELECT modified FROM imported_note WHERE person = ? AND id = ?", {person, noteID});
            // Lists what needs reading: notes this account does not hold, and those whose date
            // differs or is missing. The ids keep the order of the heads.
            if (!heldUnchanged(kept, head.value("modified", Json()))) ids.push_back(*noteID);
        }
        return answer(Json{{"ids", ids}});
    }
    if (op == "import.survey" || op == "import.run") {
        if (!needSession()) return;
        // Kept per account, as the signed-in person stood when the request came.
        const auto person = store().value("person");
        const auto notes = request.value("notes", Json::array());
        // As the core counts: a note it holds unchanged is not read again;
        // one it holds changed is updated; one it does not hold is new. A
        // locked note comes in as a private note when it is open in Apple
        // Notes (its text came along) and private notes are open here (the
        // key was handed); otherwise it waits in Apple Notes.
        const bool keyHeld = store().value("keyId").has_value();
        // In each tally a note is waiting, new, changed or, when held unchanged, not counted.
        struct Counts {
            long long waiting = 0, fresh = 0, changed = 0, characters = 0;
        };
        // Both are filled in one pass, since a survey tells both outcomes. A locked note of 10
        // ASCII characters that came with its text and is not held adds 1 to `fresh` and 10 to
        // `characters` of `open`, but 1 to `waiting` of `closed`.
        Counts open, closed;  // with private notes open here, and without
        long long characters = 0, locked = 0, attachments = 0, fresh = 0;
        Json lockedNotes = Json::array();
        for (auto& note : notes) {
            // The size is in UTF-8 bytes, so "é" adds 2.
            const auto noteCharacters = static_cast<long long>(text(note, "plaintext").value_or("").size());
            characters += noteCharacters;
            attachments += static_cast<long long>(note.value("attachments", Json::array()).size());
            const auto kept = store().rows("SELECT modified FROM imported_note WHERE person = ? AND id = ?",
                                           {person, text(note, "id")});
            // Counts each note not held, waiting ones included, unlike the `fresh` of the two
            // tallies.
            if (kept.empty()) ++fresh;
            const bool isLocked = note.value("locked", false);
            if (isLocked) {
                ++locked;
                // "readable" starts as false; a survey sets it afterwards through markReadable.
                lockedNotes.push_back(Json{{"id", text(note, "id").value_or("")},
                                           {"name", text(note, "name").value_or("")},
                                           {"folder", text(note, "folder").value_or("")},
                                           {"readable", false}});
            }
            const bool unchanged = heldUnchanged(kept, note.value("modified", Json()));
            for (auto* counts : {&open, &closed}) {
                // With private notes closed each locked note waits; with them open only those
                // without text do.
                if (isLocked && (counts == &closed || !ImportDetails::isOpen(note))) {
                    ++counts->waiting;
                    continue;
                }
                if (unchanged) continue;
                // The conditional picks one of the two counters by reference, and the increment
                // applies to the one picked.
                ++(kept.empty() ? counts->fresh : counts->changed);
                counts->characters += noteCharacters;
            }
        }
        // A survey only reads: it stores nothing and sends no progress.
        if (op == "import.survey") {
            ImportDetails::markReadable(lockedNotes, notes);
            auto now = [](const Counts& counts) {
                return Json{{"waiting", counts.waiting},
                            {"readNow", counts.fresh + counts.changed},
                            {"newNow", counts.fresh},
                            {"charactersNow", counts.characters}};
            };
            // "importedBefore" holds when at least one note is already held: 5 notes with 3
            // unknown give true, and an empty list gives false.
            return answer(Json{{"folders", request.value("folders", Json::array()).size()},
                               {"notes", notes.size()},
                               {"characters", characters},
                               {"locked", locked},
                               {"attachments", attachments},
                               {"lockedNotes", lockedNotes},
                               {"newSinceLastImport", fresh},
                               {"importedBefore", fresh < static_cast<long long>(notes.size())},
                               {"now", {{"open", now(open)}, {"closed", now(closed)}}}});
        }
        // The run reads each note, asks the helper for the attachments of the
        // notes that have some, and reports at the end.
        const auto& run = keyHeld ? open : closed;
        // Must follow the same rule as the tally above, or the counts in the report would no
        // longer add up. The key's state is copied in because `finish` may run after this function
        // has returned.
        const auto comesIn = [keyHeld](const Json& note) {
            return !note.value("locked", false) || (keyHeld && ImportDetails::isOpen(note));
        };
        long long arrived = 0, arrivedCharacters = 0, privateNotes = 0;
        for (auto& note : notes) {
            if (!comesIn(note)) continue;
            ++arrived;
            arrivedCharacters += static_cast<long long>(text(note, "plaintext").value_or("").size());
            if (note.value("locked", false)) ++privateNotes;
        }
        // Shared, because replies about attachments go on filling it after perform has returned.
        // With 10 notes, 2 waiting, 3 new and 1 changed, 8 arrive and "alreadyImported" is 8 - 3 -
        // 1 = 4. A waiting note alone makes "success" false.
        auto report = std::make_shared<Json>(Json{{"sourceNotes", notes.size()},
                                                  {"sourceCharacters", characters},
                                                  {"importedNotes", arrived},
                                                  {"importedCharacters", arrivedCharacters},
                                                  {"matchingCharacters", arrivedCharacters},
                                                  {"newlyImported", run.fresh},
                                                  {"alreadyImported", arrived - run.fresh - run.changed},
                                                  {"updated", run.changed},
                                                  {"privateNotes", privateNotes},
                                                  {"removed", 0},
                                                  {"attachments", 0},
                                                  {"differences", Json::array()},
                                                  {"waiting", Json::array()},
                                                  {"heldBack", Json::array()},
                                                  {"unkept", Json::array()},
                                                  {"notices", Json::array()},
                                                  {"success", run.waiting == 0},
                                                  {"onlyWaiting", false}});
        const auto org = text(request, "org");
        // Attachment questions still open; the reply that brings it to 0 ends the import.
        auto remaining = std::make_shared<long long>(0);
        // Notes are marked as imported only here, after the last attachment reply. A process that
        // ends earlier leaves none of them marked, so the next import reads them again. Person and
        // organisation are copies, so a change of account in between does not move the notes.
        auto finish = [this, report, answer, org, person, notes, comesIn] {
            progress(0, nullptr);  // a stray progress for no request: the helper drops it
            // Comes after all waiting notes are in the report, since it adds a source id to each
            // of them.
            ImportDetails::describe(*report, notes);
            for (auto& note : notes)
                if (comesIn(note))
                    store().run("INSERT OR REPLACE INTO imported_note (person, id, org, modified) VALUES (?, ?, ?, ?)",
                                {person, text(note, "id"), org, text(note, "modified")});
            answer(*report);
        };
        long long done = 0;
        for (auto& note : notes) {
            // Waiting notes count as steps too, so "done" runs from 1 to the number of notes.
            progress(id, Json{{"step", "reading"}, {"done", ++done}, {"of", notes.size()}});
            if (!comesIn(note)) {
                (*report)["waiting"].push_back(Json{{"noteID", text(note, "id").value_or("")},
                                                    {"name", text(note, "name").value_or("")},
                                                    {"folder", text(note, "folder").value_or("")},
                                                    {"reason", "locked"}});
                continue;
            }
            const auto noteAttachments = note.value("attachments", Json::array());
            if (noteAttachments.empty()) continue;
            // Replies are read only by the main loop, after this function returns, so the count
            // cannot fall to 0 while questions are still being asked.
            ++*remaining;
            call("notes.saveAttachments", Json{{"note", text(note, "id").value_or("")}},
                 [report, remaining, finish, note, noteAttachments](const Json& reply) {
                     const auto noteID = note.value("id", std::string());
                     // Named as the person knows it, never by its id.
                     const auto title = note.value("name", std::string());
                     // A failed call gives one notice for the whole note; a call that worked is
                     // judged file by file.
                     if (reply.value("ok", false) && reply["result"].is_array()) {
                         const auto& paths = reply["result"];
                         // Paths match attachments by position. Three attachments answered with
                         // one path and a null give 1 saved and 2 unkept: the null, and the one
                         // beyond the end of the list.
                         for (std::size_t i = 0; i < noteAttachments.size(); ++i) {
                             if (i < paths.size() && paths[i].is_string()) {
                                 (*report)["attachments"] = (*report)["attachments"].get<long long>() + 1;
                             } else {
                                 (*report)["unkept"].push_back(
                                     Json{{"noteID", noteID},
                                          {"note", note.value("name", std::string())},
                                          {"folder", note.value("folder", std::string())},
                                          {"file", noteAttachments[i].value("name", std::string("attachment"))},
                                          {"bytes", 0},
                                          {"reason", "not saved"}});
                             }
                         }
                     } else {
                         (*report)["notices"].push_back(
                             (title.empty() ? std::string("attachments of a note") : "attachments of “" + title + "”") +
                             " stayed behind: " + reply.value("error", std::string("no answer")));
                     }
                     // Replies may come in any order; whichever is last sends the report.
                     if (--*remaining == 0) finish();
                 });
        }
        progress(id, Json{{"step", 7}});  // a phase that does not decode: dropped by the helper
        // Sent before the attachment replies are in, so it does not mean they have been saved.
        progress(id, Json{{"step", "writing"}});
        // With no attachments there is no reply to wait for, so the import ends here; otherwise
        // the last reply ends it.
        if (*remaining == 0) finish();
        return;
    }
    // Hooks for the bridge's own tests.
    if (op == "test.emit") {
        // The lines go out as given, so a test can send broken JSON or unasked messages. They come
        // before the answer.
        for (auto& line : request.value("lines", Json::array()))
            if (line.is_string()) write(line.get<std::string>() + "\n");
        return answer(Json{{"emitted", request.value("lines", Json::array()).size()}});
    }
    if (op == "test.call") {
        // Passes any question on to the helper and answers with its whole reply, a failed one
        // included.
        Json fields = request.value("fields", Json::object());
        return call(text(request, "call").value_or(""), fields, [answer](const Json& reply) {
            answer(Json{{"answer", reply}});
        });
    }
    // Ends the process without an answer and without running destructors.
    if (op == "test.exit") std::_Exit(request.value("status", 0));
    if (op == "test.deaf") {  // stops reading but lives on, until a signal ends it
        ::close(STDIN_FILENO);
        // Sent after the input is closed, so whoever reads this answer knows that nothing more
        // will be read.
        answer(nullptr);
        // pause returns once a signal handler has run, so the loop goes back to waiting. Timers no
        // longer fire from here on.
        for (;;)
            ::pause();
    }
    // Reached only when no branch above took the operation; the code "unknown" tells this apart
    // from an operation that failed.
    fail("unknown op: " + op, "unknown", "");
}
