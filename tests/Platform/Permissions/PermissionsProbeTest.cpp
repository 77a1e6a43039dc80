/*
 * Checks the microphone probe against a sound server and the script runner check against entries
 * in a temporary folder. The first test rearranges the server's sources with pactl and probes
 * after each step; the second points PULSE_SERVER at a path without a socket and then at a socket
 * that never replies. The last one compares the status of several paths with the expected one.
 */
#include "Platform/Files/UniqueFd.h"
#include "Platform/Permissions/MicrophoneProbe.h"
#include "Platform/Permissions/ScriptRunnerCheck.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace Platform {
namespace {

using namespace std::chrono_literals;

// Points the probe at another server while it lives.
class ServerAddress {
public:
    // The old value is copied before it is replaced, because the pointer from getenv may no longer
    // be valid after setenv.
    explicit ServerAddress(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    // A variable that was unset before is unset again rather than left empty, which a client could
    // read differently.
    ~ServerAddress() {
        if (previous_)
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> previous_;
};

void needServer() {
    if (!std::getenv("TAVO_PULSEAUDIO")) GTEST_SKIP() << "no private sound server: run under scripts/with-pulseaudio";
}

TEST(MicrophoneProbe, OnlyAnInputSourceCountsNeverASinksMonitor) {
    needServer();
    EXPECT_EQ(probeMicrophone(), MicrophoneAccess::recordable) << "the remap source over the null sink is an input";

    // Without it only the null sink's monitor is left: what the computer
    // plays is no microphone.
    TestSupport::runToolOrThrow({"pactl", "unload-module", "module-remap-source"});
    // Kept in a variable and compared further down, once an input source is loaded again.
    const auto onlyMonitor = probeMicrophone();

    // A pipe source is an input as well.
    TestSupport::TemporaryFolder folder("microphone-probe");
    // pactl prints the index of the module it loaded, followed by a newline. That index is what
    // unloads exactly this module: from "23\n" the substr below passes on "23".
    const auto pipe = TestSupport::runToolOrThrow(
        {"pactl", "load-module", "module-pipe-source", "source_name=tavo_pipe", "file=" + (folder / "pipe").string()});
    const auto withPipe = probeMicrophone();
    TestSupport::runToolOrThrow({"pactl", "unload-module", pipe.substr(0, pipe.find('\n'))});

    // Loads a remap source over the null sink's monitor again, in place of the one unloaded above,
    // and the last probe confirms that it counts.
    TestSupport::runToolOrThrow(
        {"pactl", "load-module", "module-remap-source", "master=tavo_null.monitor", "source_name=tavo_mic"});
    TestSupport::runToolOrThrow({"pactl", "set-default-source", "tavo_mic"});
    EXPECT_EQ(onlyMonitor, MicrophoneAccess::noSource);
    EXPECT_EQ(withPipe, MicrophoneAccess::recordable);
    EXPECT_EQ(probeMicrophone(), MicrophoneAccess::recordable);
}

TEST(MicrophoneProbe, NoServerOrASilentOneIsRefusedInTime) {
    TestSupport::TemporaryFolder folder("microphone-probe");
    {
        // Nothing ever binds this path, so the connection itself fails. The inner scope restores
        // the variable before the silent server takes its turn.
        ServerAddress nowhere("unix:" + (folder / "nobody-listens").string());
        EXPECT_EQ(probeMicrophone(), MicrophoneAccess::refused);
    }

    // A socket that takes the connection and never answers.
    const auto path = (folder / "silent").string();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes. On Linux
    // sun_path has 108 bytes, so 107 characters is the longest path that passes.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening without ever accepting is enough: the kernel completes the connection into the
    // backlog, and the client then waits for a reply that never comes.
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ServerAddress silent("unix:" + path);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(probeMicrophone(200ms), MicrophoneAccess::refused);
    // The bound is far above the 200 ms given to the probe, so a slow machine still passes while a
    // probe that ignored its limit would not.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "a silent server must not hold the caller";
}

TEST(ScriptRunnerCheck, ReadsWhetherOsascriptMayRun) {
    TestSupport::TemporaryFolder folder("script-runner");
    std::ofstream(folder / "runnable") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "runnable", std::filesystem::perms(0755));
    // Same contents as the runnable file, so only the execute bits can make the difference.
    std::ofstream(folder / "plain") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "plain", std::filesystem::perms(0644));
    // Directories normally carry execute bits too, meaning search, so a test of those bits alone
    // would take this one for a program.
    std::filesystem::create_directory(folder / "folder");

    const struct {
        const char* name;
        std::int32_t status;
    } cases[] = {
        {"runnable", AutomationStatus::allowed},
        {"plain", AutomationStatus::notAllowed},
        {"folder", AutomationStatus::notAllowed},
        {"missing", AutomationStatus::targetMissing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scriptRunnerStatus(folder / c.name), c.status) << c.name;
}

}  // namespace
}  // namespace Platform
