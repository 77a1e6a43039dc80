#pragma once

#include "CoreStore.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

// The stand-in core's behaviour, told by environment:
//   TAVO_CORE_CRASH_AFTER=N   end (status 3) when request N+1 arrives, unanswered
//   TAVO_CORE_CRASH_ONCE=file crash only while `file` does not exist (made on crashing)
//   TAVO_CORE_HANG=op,op      never answer these ops
//   TAVO_CORE_DELAY=op:ms,... answer these ops after ms milliseconds (others go on meanwhile)
//   TAVO_CORE_FAIL=op:code[:explanation],...  answer these ops with a failure
//   TAVO_CORE_CHUNK=n         write output n bytes per write, to test framing
//   TAVO_CORE_ECHO=1          echo every input line unchanged (the bench's limit)
//   TAVO_CORE_LOG=file        append "<pid> <line>" for every request and call answer read
// and answers the bridge tests' own ops: "test.emit" (writes the given lines),
// "test.call" (makes a call), "test.exit" (ends), "test.deaf" (closes its input
// and lives on until a signal ends it).
struct StandInConfig {
    long crashAfter = -1;
    std::string crashOnce;
    std::set<std::string> hang;
    std::map<std::string, long> delay;
    struct Failure {
        std::string code, explanation;
    };
    std::map<std::string, Failure> fail;
    std::size_t chunk = 0;
    bool echo = false;
    std::string log;

    static StandInConfig fromEnvironment();
};

class StandInCore {
public:
    explicit StandInCore(StandInConfig config);
    // Serves standard input until it closes.
    int run();

private:
    using Json = nlohmann::json;
    using Clock = std::chrono::steady_clock;
    using Then = std::function<void(const Json& answer)>;

    void handleLine(const std::string& line);
    void handleRequest(const Json& request);
    // Runs one op; `answer` is called once with the result or `fail` with an error.
    void perform(const std::string& op, const Json& request, std::function<void(Json)> answer,
                 std::function<void(std::string, std::string, std::string)> fail);
    void write(const std::string& line);
    void send(const Json& message) { write(message.dump() + "\n"); }
    void call(const std::string& op, Json fields, Then then);
    void progress(long long id, Json phase);
    CoreStore& store();
    bool signedIn();

    StandInConfig config_;
    std::unique_ptr<CoreStore> store_;
    long requests_ = 0;
    long long nextCall_ = 0;
    std::map<long long, Then> calls_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
};
