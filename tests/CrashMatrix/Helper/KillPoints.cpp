// Kill points: this executable defines the C library's file-sync, rename,
// remove and truncate calls itself, so every caller in the process (our
// code, libstdc++, and SQLite's commits and checkpoints, which reach the
// disk through fsync) comes here first. Each call is one numbered event;
// the real call follows through dlsym(RTLD_NEXT). Two settings, read once:
//
//   TAVO_CRASH_TRACE=FILE    appends "<number> <call> <paths>" per event
//   TAVO_CRASH_KILL=N:before|N:after
//                            SIGKILL just before or just after event N
//   TAVO_CRASH_ROOT=FOLDER   paths in the trace are relative to it
//
// The state is process-wide by nature: the C library's functions have no
// object to hang it on. armKillPoints reads the settings again, for a child
// forked by the zygote with settings of its own.

#include "KillPoints.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Moment { before, after };

struct KillPoints {
    long killAt = 0;  // 0: never
    Moment moment = Moment::before;
    int trace = -1;
    std::string root;
    std::atomic<long> events{0};

    KillPoints() { arm(); }

    void arm() {
        events = 0;
        killAt = 0;
        if (const char* kill = std::getenv("TAVO_CRASH_KILL")) {
            char* end = nullptr;
            killAt = std::strtol(kill, &end, 10);
            moment = end && std::strcmp(end, ":after") == 0 ? Moment::after : Moment::before;
        }
        if (trace >= 0) ::close(trace);
        trace = -1;
        if (const char* file = std::getenv("TAVO_CRASH_TRACE"))
            trace = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        root.clear();
        if (const char* folder = std::getenv("TAVO_CRASH_ROOT")) root = std::string(folder) + "/";
    }
};

KillPoints& points() {
    static KillPoints made;
    return made;
}

std::string relative(std::string path) {
    const auto& root = points().root;
    if (!root.empty() && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    return path;
}

std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length < 0) return "fd" + std::to_string(fd);
    return relative(std::string(target, static_cast<std::size_t>(length)));
}

// One event: numbered, traced, and perhaps the end of the process. `call`
// makes the real call and gives its result.
template <class Call>
auto event(const char* name, const std::string& paths, Call&& call) {
    auto& state = points();
    const long number = ++state.events;
    if (state.trace >= 0) {
        const std::string line = std::to_string(number) + " " + name + " " + paths + "\n";
        [[maybe_unused]] const ssize_t written = ::write(state.trace, line.data(), line.size());
    }
    const bool kill = number == state.killAt;
    if (kill && state.moment == Moment::before) std::raise(SIGKILL);
    auto result = call();
    if (kill) std::raise(SIGKILL);
    return result;
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void armKillPoints() { points().arm(); }

extern "C" {

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    return event("fsync", pathOf(fd), [&] { return next(fd); });
}

int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    return event("fdatasync", pathOf(fd), [&] { return next(fd); });
}

int ftruncate(int fd, off_t length) noexcept {
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    return event("ftruncate", pathOf(fd), [&] { return next(fd, length); });
}

int truncate(const char* path, off_t length) noexcept {
    static const auto next = real<int (*)(const char*, off_t)>("truncate");
    return event("truncate", relative(path), [&] { return next(path, length); });
}

int rename(const char* from, const char* to) noexcept {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return event("rename", relative(from) + " -> " + relative(to), [&] { return next(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return event("renameat", relative(from) + " -> " + relative(to),
                 [&] { return next(fromFolder, from, toFolder, to); });
}

int unlink(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("unlink");
    return event("unlink", relative(path), [&] { return next(path); });
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return event("unlinkat", relative(path), [&] { return next(folder, path, flags); });
}

int remove(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("remove");
    return event("remove", relative(path), [&] { return next(path); });
}

}  // extern "C"
