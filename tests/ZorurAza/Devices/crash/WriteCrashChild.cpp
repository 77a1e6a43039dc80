// One write of the event trail, the shared inbox or the relay inbox, killed
// (SIGKILL) at a chosen step:
//
//   tavo-write-crash-child trail|inbox|relay FOLDER
//
// TAVO_CRASH_AT=N counts the process's calls of fsync and rename, 1 first;
// the Nth kills the process, before the call or after it as TAVO_CRASH_WHEN
// says ("before" or "after"). Without a kill the write ends and the process
// exits 0.
#include "ZorurAza/Devices/EventTrail.h"
#include "ZorurAza/Devices/RelayInbox.h"
#include "ZorurAza/Devices/SharedInbox.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::atomic<long> calls{0};

// Counts one step; kills the process when it is the chosen one and `now`
// is when it should die.
void step(bool before) {
    static const long at = std::getenv("TAVO_CRASH_AT") ? std::atol(std::getenv("TAVO_CRASH_AT")) : 0;
    static const bool killBefore =
        std::getenv("TAVO_CRASH_WHEN") && std::strcmp(std::getenv("TAVO_CRASH_WHEN"), "before") == 0;
    long index = before ? ++calls : calls.load();
    if (index == at && before == killBefore) ::raise(SIGKILL);
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static auto next = real<int (*)(int)>("fsync");
    step(true);
    int result = next(fd);
    step(false);
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    step(true);
    int result = next(from, to);
    step(false);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string kind = argv[1];
    std::filesystem::path folder = argv[2];
    auto at = Platform::SystemTime(std::chrono::seconds(1700000000));
    if (kind == "trail") {
        ZorurAza::EventTrail(folder / "trail.jsonl", 3).append("new", {{"n", 3}}, at);
    } else if (kind == "inbox") {
        ZorurAza::SharedInbox(folder / "Inbox").add("new item", std::nullopt, std::nullopt, at);
    } else if (kind == "relay") {
        ZorurAza::RelayInbox inbox(folder / "relay");
        inbox.put(ZorurAza::RelayMessage::transcript("c1", "new"));
    } else {
        return 2;
    }
    return 0;
}
