#pragma once

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace standins {

// Runs tavo-notes-server for a test: starts it on a free port of 127.0.0.1,
// waits until it listens, and ends it when destroyed. Its controls wait for
// the answer as long as the server lives, never on a clock. The server ends with
// the thread that started it, so a test that crashes leaves none behind. Its log (standard
// error) goes to a temporary file that `log` reads.
//
//   standins::ServerProcess server;
//   std::string base = server.baseURL();             // "http://127.0.0.1:PORT/"
//   server.control("rules", {{"path", "auth/v1/otp"}, {"action", "refuse"}, {"status", 503}});
//   auto code = server.emailedCode("a@example.com");  // after "auth/v1/otp"
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extraArguments = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // The server's process (a test may end it to see a wait end).
    pid_t pid() const { return pid_; }
    // The server's base address, ending in "/".
    std::string baseURL() const;
    // The public client key the server expects in "apikey".
    std::string anonKey() const { return anonKey_; }

    // POST "_control/<path>" with `body` (an empty object when not given);
    // the answer's JSON (null when empty). Throws std::runtime_error when the
    // server refuses it.
    nlohmann::json control(const std::string& path, const nlohmann::json& body);
    nlohmann::json control(const std::string& path);
    // DELETE "_control/rules": every refuse, delay and drop rule is gone.
    void clearRules();
    // The bytes the server holds under the storage object `path`, if any.
    std::optional<std::string> storedObject(const std::string& path) const;

    // Everything the server has logged so far.
    std::string log() const;
    // Waits, woken by each write to the log, until it holds `text`; false
    // when the server ends without writing it, or `limit` passes first.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const;
    // The last code the server mailed to `email`, as its log tells.
    std::optional<std::string> emailedCode(const std::string& email) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string anonKey_ = "standin-anon-key";
    std::filesystem::path logPath_;
};

}  // namespace standins
