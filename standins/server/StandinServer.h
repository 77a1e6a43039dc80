#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace standins {

class Accounts;

// Who made a call: the bearer token of its "Authorization" header and, when
// that bearer is a live access token minted by this server, its person.
struct Caller {
    std::string bearer;
    std::optional<std::string> userID;
    std::optional<std::string> email;
};

// One call as a route sees it. `path` has no leading "/"; `query` holds the
// decoded query parameters (a repeated name keeps every value).
struct Request {
    std::string method;
    std::string path;
    std::string rawQuery;
    std::multimap<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;
    std::string body;
    Caller caller;

    std::optional<std::string> queryValue(std::string_view name) const;
    // Whether the "Content-Type" header names `type` (parameters such as a
    // charset aside, case ignored).
    bool hasContentType(std::string_view type) const;
};

// What a route answers.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::multimap<std::string, std::string> headers;

    static Reply json(int status, const nlohmann::json& body);
    static Reply text(int status, std::string body);
    static Reply empty(int status = 204);
    // The server's own error form: {"code": status, "message": message}.
    static Reply error(int status, std::string_view message);
};

// A remote procedure: POST "rest/v1/rpc/<name>" with a JSON object of "p_"
// parameters. A call without a signed-in caller reaches the procedure too;
// procedures that need a person answer Reply::error(401, ...) themselves.
using Procedure = std::function<Reply(const Caller& caller, const nlohmann::json& params)>;
using Route = std::function<Reply(const Request& request)>;

// The stand-in notes server: an in-memory stand-in on 127.0.0.1 for the
// authentication service, the data service's remote procedures and the main
// app's web service. Routes are registered before `listen`; handlers run on
// the server's worker threads, so each keeps its own state under a lock.
//
// Every path but "api/..." (the main app's service), "auth/v1/authorize" (a
// browser opens it) and "_control/..." must carry the header "apikey" with
// the server's public client key; so must "api/watch/capture" and
// "api/transcribe", which the notes service itself serves. Each call is logged as method, path
// (without its query) and status.
//
// Test controls (POST "_control/rules", body below; DELETE "_control/rules"
// clears them): a rule matches a path ("auth/v1/otp", or a prefix ending in
// "*") and optionally a method, applies `times` times (every call when
// absent), and does one of
//   {"action": "refuse", "status": 503, "body": "text"}  answer that instead
//   {"action": "delay", "ms": 250}                     wait, then answer
//   {"action": "drop"}                                 cut the connection
//                                                      before the answer ends
//   {"action": "cut", "bytes": N}                      read N body bytes, then
//                                                      close; nothing applied
//   {"action": "stall", "bytes": N}                    read N body bytes, log
//                                                      "stall METHOD path after
//                                                      N bytes", hold until the
//                                                      rules are cleared (at
//                                                      most a minute), close;
//                                                      nothing applied
//   {"action": "lose-answer"}                          apply the call, then cut
//                                                      its answer
// and "skip": k lets the first k matching calls pass untouched.
class StandinServer {
public:
    struct Options {
        std::string anonKey = "standin-anon-key";
    };

    explicit StandinServer(Options options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    const std::string& anonKey() const;
    Accounts& accounts();

    void addProcedure(const std::string& name, Procedure procedure);
    // `path` without a leading "/"; a path ending in "*" matches every path
    // with that prefix. Exact paths win over prefixes, longer prefixes first.
    void addRoute(const std::string& method, const std::string& path, Route route);

    // One line on standard error. Never give it a token or a secret; the
    // e-mailed code is the one secret written here, by design, so tests and
    // a person running the stand-in can read it.
    void log(std::string_view line);

    // Binds 127.0.0.1:`port` (0: a free port) and returns the bound port.
    int bind(int port);
    // Serves until `stop`.
    void serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standins
