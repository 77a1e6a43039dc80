#include "standins/server/ServerProcess.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Process/Spawner.h"

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace standins {

namespace {

// One line a request over a test's life: megabytes at the most.
constexpr std::size_t largestServerLog = 256 << 20;

// Control answers can carry megabytes of stored objects; compressing them
// for the trip costs the server seconds under the sanitizers.
const httplib::Headers uncompressed = {{"Accept-Encoding", "identity"}};

// A client of the stand-in that waits for its answer as long as it lives: a
// loaded machine may take many seconds over a large object, and a server
// that dies closes the connection, which ends the wait at once. (A day
// stands for "no limit": the library takes no infinite one.)
httplib::Client controlClient(int port) {
    httplib::Client client("127.0.0.1", port);
    constexpr time_t day = 24 * 60 * 60;
    client.set_connection_timeout(day);
    client.set_read_timeout(day);
    client.set_write_timeout(day);
    return client;
}

// Reads the first line the child writes: until it says it or ends.
std::string readFirstLine(int fd) {
    std::string line;
    while (true) {
        pollfd poller{fd, POLLIN, 0};
        int ready = ::poll(&poller, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "waiting for tavo-notes-server");
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("tavo-notes-server ended before it listened");
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> extraArguments) {
    char logTemplate[] = "/tmp/tavo-notes-server-XXXXXX";
    if (!Platform::UniqueFd(::mkstemp(logTemplate)))
        throw std::runtime_error("cannot make the stand-in server's log file");
    logPath_ = logTemplate;

    Platform::LaunchOptions server;
    server.executable = TAVO_NOTES_SERVER_PATH;
    server.arguments = {
        "--port", "0", "--anon-key", anonKey_, "--log", logPath_.string(), "--parent", std::to_string(::getpid())};
    server.arguments.insert(server.arguments.end(), extraArguments.begin(), extraArguments.end());
    Platform::detail::ChildPipes pipes;
    try {
        pid_ = Platform::detail::spawnChild(server, Platform::detail::ChildErrors::inherited, pipes);
    } catch (const std::system_error&) {
        std::filesystem::remove(logPath_);
        throw std::runtime_error(std::string("cannot start tavo-notes-server at ") + TAVO_NOTES_SERVER_PATH);
    }
    // The server reads nothing.
    pipes.input.reset();

    try {
        port_ = std::stoi(readFirstLine(pipes.output.get()));
    } catch (const std::exception&) {
        // No port said (or not a number): the server is ended, then the
        // failure goes on.
        ::kill(pid_, SIGKILL);
        Platform::detail::reapChild(pid_);
        std::filesystem::remove(logPath_);
        throw;
    }
}

ServerProcess::~ServerProcess() {
    ::kill(pid_, SIGTERM);
    Platform::detail::reapChild(pid_);
    std::error_code ignored;
    std::filesystem::remove(logPath_, ignored);
}

std::string ServerProcess::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

nlohmann::json ServerProcess::control(const std::string& path, const nlohmann::json& body) {
    auto client = controlClient(port_);
    auto answer = client.Post(("/_control/" + path).c_str(), uncompressed, body.dump(), "application/json");
    if (!answer) throw std::runtime_error("the stand-in server did not answer _control/" + path);
    if (answer->status < 200 || answer->status > 299) {
        throw std::runtime_error("_control/" + path + " answered " + std::to_string(answer->status) + ": " +
                                 answer->body);
    }
    return answer->body.empty() ? nlohmann::json() : nlohmann::json::parse(answer->body);
}

nlohmann::json ServerProcess::control(const std::string& path) { return control(path, nlohmann::json::object()); }

void ServerProcess::clearRules() {
    auto client = controlClient(port_);
    auto answer = client.Delete("/_control/rules");
    if (!answer) throw std::runtime_error("the stand-in server did not answer _control/rules");
}

std::optional<std::string> ServerProcess::storedObject(const std::string& path) const {
    auto client = controlClient(port_);
    auto answer =
        client.Post("/_control/storage/raw", uncompressed, nlohmann::json{{"path", path}}.dump(), "application/json");
    if (!answer) throw std::runtime_error("the stand-in server did not answer _control/storage/raw");
    if (answer->status != 200) return std::nullopt;
    return answer->body;
}

std::string ServerProcess::log() const {
    return Platform::readWholeFile(logPath_, Platform::FollowLinks::no, largestServerLog).value_or("");
}

bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Platform::UniqueFd events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (events) ::inotify_add_watch(events.get(), logPath_.c_str(), IN_MODIFY);
    // Readable once the server has ended: a dead server writes nothing more.
    Platform::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    while (true) {
        if (log().find(text) != std::string::npos) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Without inotify, look again every 20 ms.
        pollfd wait[2] = {{events ? events.get() : -1, POLLIN, 0}, {ended ? ended.get() : -1, POLLIN, 0}};
        ::poll(wait, 2, static_cast<int>(std::min<std::int64_t>(left.count(), events ? left.count() : 20)));
        if (wait[1].revents & POLLIN) return log().find(text) != std::string::npos;
        char drain[4096];
        while (events && ::read(events.get(), drain, sizeof drain) > 0) {
        }
    }
}

std::optional<std::string> ServerProcess::emailedCode(const std::string& email) const {
    // The server writes "otp: code CODE mailed to EMAIL".
    std::istringstream lines(log());
    std::optional<std::string> code;
    std::string line;
    const std::string head = "otp: code ";
    const std::string tail = " mailed to " + email;
    while (std::getline(lines, line)) {
        if (line.starts_with(head) && line.ends_with(tail) && line.size() > head.size() + tail.size()) {
            code = line.substr(head.size(), line.size() - head.size() - tail.size());
        }
    }
    return code;
}

}  // namespace standins
