/*
 * Turns each HTTP request on the loopback port into a Request, applies at most one test rule to
 * it, and hands it to a control, a procedure or a route. The constructor sends the methods it
 * registers to handle(), which resolves the caller, takes a rule, reads the body and calls
 * dispatch(); that checks the key and picks the target. Rules and the release counter share
 * rulesLock, while the route and procedure tables have no lock, so they must be filled before
 * serve(). bind() must come before serve().
 */
#include "standins/server/StandinServer.h"

#include "standins/server/Accounts.h"

#include <httplib.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace standins {

// A parameter that is present but empty gives an empty string, not nullopt. For a repeated name,
// multimap::find does not promise which value comes back; walk `query` to see them all.
std::optional<std::string> Request::queryValue(std::string_view name) const {
    auto found = query.find(std::string(name));
    if (found == query.end()) return std::nullopt;
    return found->second;
}

bool Request::hasContentType(std::string_view type) const {
    // The lookup is in lower case because handle() lowers header names as it copies them.
    const auto found = headers.find("content-type");
    if (found == headers.end()) return false;
    // Without a ";" find gives npos and substr keeps the whole value. "text/plain ; charset=utf-8"
    // becomes "text/plain " here, and the loop below trims the space.
    std::string media = found->second.substr(0, found->second.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.pop_back();
    if (media.size() != type.size()) return false;
    for (std::size_t i = 0; i < media.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char.
        if (std::tolower(static_cast<unsigned char>(media[i])) != std::tolower(static_cast<unsigned char>(type[i]))) {
            return false;
        }
    }
    return true;
}

Reply Reply::json(int status, const nlohmann::json& body) { return {status, body.dump(), "application/json", {}}; }

Reply Reply::text(int status, std::string body) { return {status, std::move(body), "text/plain; charset=utf-8", {}}; }

Reply Reply::empty(int status) { return {status, {}, "application/json", {}}; }

Reply Reply::error(int status, std::string_view message) {
    return json(status, {{"code", status}, {"message", message}});
}

namespace {

struct Rule {
    std::string path;                   // exact, or a prefix ending in "*"
    std::optional<std::string> method;  // any method when absent
    std::string action;                 // "refuse", "delay", "drop", "cut", "stall" or "lose-answer"
    int status = 503;
    std::string body = "refused by the stand-in";
    int ms = 0;
    std::optional<int> times;  // every call when absent
    int skip = 0;              // matching calls that pass untouched first
    std::size_t bytes = 0;     // body bytes read before a cut or a stall
};

bool isAction(const std::string& action) {
    return action == "refuse" || action == "delay" || action == "drop" || action == "cut" || action == "stall" ||
           action == "lose-answer";
}

// Closes the connection before the answer is complete.
void cutAnswer(httplib::Response& out) {
    // The client sees a successful head followed by a body that never finishes, not an error
    // status.
    out.status = 200;
    // Returning false without writing makes httplib abandon the answer before the closing chunk,
    // which is what tells the client it is incomplete.
    out.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink&) { return false; });
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == path;
}

}  // namespace

struct StandinServer::Impl {
    Options options;
    Accounts accounts;
    httplib::Server http;
    std::map<std::string, Route> exact;                                 // "METHOD path"
    std::vector<std::tuple<std::string, std::string, Route>> prefixes;  // method, prefix, route
    std::map<std::string, Procedure> procedures;
    std::mutex rulesLock;
    // Kept in the order they were added, which decides which of several matching rules applies.
    // Guarded by rulesLock.
    std::vector<Rule> rules;
    // Stalled calls wait until the rules are cleared (or a minute passes).
    std::condition_variable released;
    // A count, not a flag: each stalled call compares it with the value it saw, so one clear frees
    // all the waiting calls and nothing has to be reset. Guarded by rulesLock.
    std::uint64_t releases = 0;
    std::mutex logLock;

    // The first rule for this call, used up by one when it counts its uses.
    std::optional<Rule> takeRule(const std::string& method, const std::string& path) {
        std::lock_guard guard(rulesLock);
        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if (!pathMatches(it->path, path) || (it->method && *it->method != method)) continue;
            // Skips are spent before uses: with skip 1 and times 2, the first matching call
            // passes, the second and third get the rule, and the fourth finds it gone. A call
            // skipped here may still be taken by a later rule.
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            // Copied before the erase below destroys the element; the caller also uses the copy
            // after the lock is released.
            Rule rule = *it;
            if (it->times && --*it->times <= 0) rules.erase(it);
            return rule;
        }
        return std::nullopt;
    }

    // The result points into the tables, so it holds only while no routes are being added.
    const Route* findRoute(const std::string& method, const std::string& path) const {
        if (auto found = exact.find(method + " " + path); found != exact.end()) return &found->second;
        const Route* best = nullptr;
        std::size_t bestLength = 0;
        for (const auto& [routeMethod, prefix, route] : prefixes) {
            // The null test lets an empty prefix (a route for "*") match, since its length never
            // exceeds the initial 0. The strict comparison means that of two equal prefixes the
            // one registered first wins.
            if (routeMethod == method && path.starts_with(prefix) && (best == nullptr || prefix.size() > bestLength)) {
                best = &route;
                bestLength = prefix.size();
            }
        }
        return best;
    }

    Reply control(const Request& request) {
        if (request.path == "_control/rules" && request.method == "DELETE") {
            std::lock_guard guard(rulesLock);
            rules.clear();
            // Changed under the same lock that the stalled calls hold when they test it, so the
            // notify below finds the new value in place.
            ++releases;
            released.notify_all();
            return Reply::empty();
        }
        if (request.path == "_control/rules" && request.method == "POST") {
            // Malformed JSON, a missing "path" or "action", or a wrong type throws, and handle()
            // turns that into a 400. The rule is added only at the end, so a rejected request
            // leaves the list as it was.
            auto body = nlohmann::json::parse(request.body);
            Rule rule;
            rule.path = body.at("path").get<std::string>();
            if (body.contains("method")) rule.method = body.at("method").get<std::string>();
            rule.action = body.at("action").get<std::string>();
            if (!isAction(rule.action)) return Reply::error(400, "unknown action");
            rule.skip = body.value("skip", 0);
            rule.bytes = body.value("bytes", std::size_t{0});
            // The defaults come from Rule itself, so a bare "refuse" answers 503 with the stock
            // body.
            rule.status = body.value("status", rule.status);
            rule.body = body.value("body", rule.body);
            rule.ms = body.value("ms", 0);
            if (body.contains("times")) rule.times = body.at("times").get<int>();
            std::lock_guard guard(rulesLock);
            rules.push_back(std::move(rule));
            return Reply::empty();
        }
        if (const Route* route = findRoute(request.method, request.path)) return (*route)(request);
        return Reply::error(404, "no such control");
    }

    void log(std::string_view line) {
        std::lock_guard guard(logLock);
        std::string text(line);
        text += '\n';
        // One write per line, unbuffered, so a reader of the log sees whole
        // lines as soon as the call that wrote them has answered.
        std::size_t written = 0;
        while (written < text.size()) {
            // write() may take only part of the line, so the loop goes on from `written`; logLock
            // keeps other lines from landing in between. A write that returns zero or less drops
            // the rest of the line.
            ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }

    Reply dispatch(const Request& request) {
        // Controls branch off before the key check, so a test needs no key to set or clear rules.
        if (request.path.starts_with("_control/")) return control(request);
        // The main app's own service takes no key, but the capture endpoint
        // and cloud transcription are the notes service's and ask for it.
        const bool keyedService = request.path == "api/watch/capture" || request.path == "api/transcribe";
        // "api/transcribe" fails the first test but is a keyed service, so it needs the key;
        // another "api/" path does not, and "rest/v1/x" does.
        bool needsKey = (!request.path.starts_with("api/") || keyedService) && request.path != "auth/v1/authorize";
        if (needsKey) {
            auto key = request.headers.find("apikey");
            if (key == request.headers.end() || key->second != options.anonKey) {
                return Reply::error(401, "no api key found in request");
            }
        }
        // Procedures are tried before routes, so a POST route registered under this prefix is
        // never reached.
        if (request.method == "POST" && request.path.starts_with("rest/v1/rpc/")) {
            auto found = procedures.find(request.path.substr(std::string_view("rest/v1/rpc/").size()));
            if (found == procedures.end()) return Reply::error(404, "no such function");
            // An empty body counts as no parameters. With exceptions off, bad JSON parses to a
            // discarded value, which is not an object and so gets the 400 below.
            nlohmann::json params =
                request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body, nullptr, false);
            if (!params.is_object()) return Reply::error(400, "the parameters are not a json object");
            return found->second(request.caller, params);
        }
        if (const Route* route = findRoute(request.method, request.path)) return (*route)(request);
        return Reply::error(404, "no route for " + request.method + " " + request.path);
    }

    // Reads the body through `reader` when given (a POST), so that a cut or a
    // stall can stop part-way; other methods come with their body read.
    void handle(const httplib::Request& in, httplib::Response& out, const httplib::ContentReader* reader) {
        Request request;
        request.method = in.method;
        // Routes, rules and the key check all compare paths without the leading slash.
        request.path = in.path.starts_with("/") ? in.path.substr(1) : in.path;
        if (auto mark = in.target.find('?'); mark != std::string::npos) request.rawQuery = in.target.substr(mark + 1);
        for (const auto& [name, value] : in.params)
            request.query.emplace(name, value);
        for (const auto& [name, value] : in.headers) {
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers.emplace(lower, value);
        }
        if (!reader) request.body = in.body;
        if (auto authorization = request.headers.find("authorization"); authorization != request.headers.end()) {
            std::string_view value = authorization->second;
            // The scheme is matched exactly, with its capital B and one space; anything else
            // leaves the bearer empty and the caller anonymous.
            if (value.starts_with("Bearer ")) request.caller.bearer = std::string(value.substr(7));
        }
        if (!request.caller.bearer.empty()) {
            // An unknown token is not refused here: userID stays empty and the route or procedure
            // decides.
            request.caller.userID = accounts.userForAccess(request.caller.bearer);
            if (request.caller.userID) {
                if (auto person = accounts.byID(*request.caller.userID)) request.caller.email = person->email;
            }
        }

        Reply reply;
        std::optional<Rule> rule;
        // Controls are exempt, or a rule for "*" could block the very DELETE that clears it.
        if (!request.path.starts_with("_control/")) rule = takeRule(request.method, request.path);
        if (rule && rule->action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(rule->ms));
        if (rule && rule->action == "drop") {
            // A chunked answer whose body never comes: the connection closes
            // before the answer is complete.
            cutAnswer(out);
            // The body is not read and dispatch() is not reached, so a dropped call changes
            // nothing, unlike one under "lose-answer".
            return;
        }
        const bool partial = rule && (rule->action == "cut" || rule->action == "stall");
        // Without a reader the body is already complete, so a rule's `bytes` limits only calls
        // that come with one.
        if (reader) {
            const std::size_t limit = partial ? rule->bytes : std::string::npos;
            const bool whole = (*reader)([&](const char* data, std::size_t length) {
                // With a limit of 10 and pieces of 6 and 8 bytes, the first is kept whole and the
                // second gives 4; the size then equals the limit and returning false stops the
                // reading. Without a partial rule the limit is npos and nothing is trimmed.
                request.body.append(data, std::min(length, limit - request.body.size()));
                return request.body.size() < limit;
            });
            if (!whole && !partial) return;  // the caller went away mid-body
        }
        if (partial) {
            // Nothing of a cut or stalled call is applied.
            if (rule->action == "stall") {
                log("stall " + request.method + " " + request.path + " after " + std::to_string(request.body.size()) +
                    " bytes");
                std::unique_lock guard(rulesLock);
                const std::uint64_t seen = releases;
                // The wait gives up rulesLock, so other calls can still take rules and a DELETE
                // can get in. The predicate ignores wake-ups that come without a clear.
                released.wait_for(guard, std::chrono::minutes(1), [&] { return releases != seen; });
            }
            log(request.method + " " + request.path + " cut");
            cutAnswer(out);
            return;
        }
        if (rule && rule->action == "refuse") {
            reply = Reply::text(rule->status, rule->body);
        } else {
            try {
                // Handlers may let JSON errors escape: the catch below turns them into a 400
                // instead of each handler checking every field.
                reply = dispatch(request);
            } catch (const std::exception& error) {
                reply = Reply::error(400, std::string("bad request: ") + error.what());
            }
        }
        // Tested after dispatch(), so the call's effects stay and the log shows its real status,
        // though the client sees only an unfinished 200.
        if (rule && rule->action == "lose-answer") {
            log(request.method + " " + request.path + " " + std::to_string(reply.status) + " answer lost");
            cutAnswer(out);
            return;
        }
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            out.set_header(name, value);
        // Only an empty 204 goes out without content; an empty 200 still gets its content type.
        if (!reply.body.empty() || reply.status != 204) out.set_content(reply.body, reply.contentType);
        // Written before the handler returns, and httplib sends the answer after that, so a client
        // holding its answer can already find this line.
        log(request.method + " " + request.path + " " + std::to_string(reply.status));
    }
};

StandinServer::StandinServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    auto handler = [this](const httplib::Request& in, httplib::Response& out) { impl_->handle(in, out, nullptr); };
    // The pattern takes every path, leaving the choice of route to dispatch() rather than httplib.
    impl_->http.Get(".*", handler);
    // POST uses the reader form, which leaves the body unread until handle() asks for it; "cut"
    // and "stall" depend on that.
    impl_->http.Post(".*", [this](const httplib::Request& in, httplib::Response& out,
                                  const httplib::ContentReader& reader) { impl_->handle(in, out, &reader); });
    impl_->http.Put(".*", handler);
    impl_->http.Patch(".*", handler);
    impl_->http.Delete(".*", handler);
    impl_->http.Options(".*", handler);
    // Clients keep their connections open for as many requests as they like.
    impl_->http.set_keep_alive_max_count(100000);
    // An answer is written as header and body; without this each waits on
    // the peer's delayed acknowledgement.
    impl_->http.set_tcp_nodelay(true);
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
StandinServer::~StandinServer() = default;

const std::string& StandinServer::anonKey() const { return impl_->options.anonKey; }

Accounts& StandinServer::accounts() { return impl_->accounts; }

void StandinServer::addProcedure(const std::string& name, Procedure procedure) {
    // A second procedure under the same name replaces the first.
    impl_->procedures[name] = std::move(procedure);
}

void StandinServer::addRoute(const std::string& method, const std::string& path, Route route) {
    if (!path.empty() && path.back() == '*') {
        impl_->prefixes.emplace_back(method, path.substr(0, path.size() - 1), std::move(route));
    } else {
        impl_->exact[method + " " + path] = std::move(route);
    }
}

void StandinServer::log(std::string_view line) { impl_->log(line); }

int StandinServer::bind(int port) {
    if (port == 0) return impl_->http.bind_to_any_port("127.0.0.1");
    // httplib reports only success or failure for a fixed port, so this is turned into the port or
    // -1, and the caller can test both cases alike.
    return impl_->http.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Blocks the calling thread, so stop() has to come from another one.
void StandinServer::serve() { impl_->http.listen_after_bind(); }

void StandinServer::stop() { impl_->http.stop(); }

}  // namespace standins
