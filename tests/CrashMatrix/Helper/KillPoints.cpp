// Kill points: this executable defines the C library's file-sync, rename,
// remove and truncate calls itself, so every caller in the process (our
// code, libstdc++, and SQLite's commits and checkpoints, which reach the
// disk through fsync) comes here first. Each call is one numbered event;
// the real call follows through dlsym(RTLD_NEXT). It defines the calls that
// write, create, open and date files too: they are no events, but tell the
// power loss (PowerLoss.cpp) what is about to change. Settings, read once:
//
//   TAVO_CRASH_TRACE=FILE    appends "<number> <call> <paths>" per event
//   TAVO_CRASH_KILL=N:before|N:after
//                            SIGKILL just before or just after event N
//   TAVO_CRASH_POWER=FOLDER  the kill is a power loss: first every change
//                            under FOLDER that no sync made durable is undone
//   TAVO_CRASH_ROOT=FOLDER   paths in the trace are relative to it
//
// The state is process-wide by nature: the C library's functions have no
// object to hang it on. armKillPoints reads the settings again, for a child
// forked by the zygote with settings of its own.

// The definitions below replace the C library's: its inline checked
// variants must not be in the way.
#undef _FORTIFY_SOURCE

#include "KillPoints.h"

#include "PowerLoss.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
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
    if (!root.empty() && path + "/" == root) path = ".";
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

[[noreturn]] void die() {
    if (PowerLoss::armed()) PowerLoss::loseThePower();
    std::raise(SIGKILL);
    std::abort();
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
    if (kill && state.moment == Moment::before) die();
    auto result = call();
    if (kill) die();
    return result;
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Whether `path`, about to be opened with `flags`, will be created.
bool creates(int at, const char* path, int flags) {
    struct stat status {};
    return (flags & O_CREAT) && ::fstatat(at, path, &status, AT_SYMLINK_NOFOLLOW) != 0;
}

// Tells the power loss what opening `path` is about to change.
void beforeOpen(int at, const char* path, int flags) {
    if (creates(at, path, flags)) PowerLoss::beforeNameChange(at, path);
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
        const int fd = static_cast<int>(::syscall(SYS_openat, at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd < 0) return;
        PowerLoss::beforeTruncate(fd, 0);
        ::syscall(SYS_close, fd);
    }
}

int modeOf(int flags, std::va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

}  // namespace

void armKillPoints() {
    points().arm();
    PowerLoss::arm();
}

extern "C" {

// A sync holds the power loss's guard: a write another thread makes
// meanwhile lands before it or after it, never half counted.
int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    const auto held = PowerLoss::guard();
    return event("fsync", pathOf(fd), [&] {
        const int result = next(fd);
        if (result == 0) PowerLoss::synced(fd);
        return result;
    });
}

int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    const auto held = PowerLoss::guard();
    return event("fdatasync", pathOf(fd), [&] {
        const int result = next(fd);
        if (result == 0) PowerLoss::synced(fd);
        return result;
    });
}

int ftruncate(int fd, off_t length) noexcept {
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeTruncate(fd, length);
    return event("ftruncate", pathOf(fd), [&] { return next(fd, length); });
}

int truncate(const char* path, off_t length) noexcept {
    static const auto next = real<int (*)(const char*, off_t)>("truncate");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeTruncate(path, length);
    return event("truncate", relative(path), [&] { return next(path, length); });
}

int rename(const char* from, const char* to) noexcept {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, from);
    PowerLoss::beforeNameChange(AT_FDCWD, to);
    return event("rename", relative(from) + " -> " + relative(to), [&] { return next(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(fromFolder, from);
    PowerLoss::beforeNameChange(toFolder, to);
    return event("renameat", relative(from) + " -> " + relative(to),
                 [&] { return next(fromFolder, from, toFolder, to); });
}

int unlink(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("unlink");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, path);
    return event("unlink", relative(path), [&] { return next(path); });
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(folder, path);
    return event("unlinkat", relative(path), [&] { return next(folder, path, flags); });
}

int remove(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("remove");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, path);
    return event("remove", relative(path), [&] { return next(path); });
}

// No events: the changes the power loss must know of.

int rmdir(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("rmdir");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, path);
    return next(path);
}

int mkdir(const char* path, mode_t mode) noexcept {
    static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, path);
    return next(path, mode);
}

int utimensat(int at, const char* path, const struct timespec times[2], int flags) noexcept {
    static const auto next = real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
    if (!PowerLoss::armed()) return next(at, path, times, flags);
    const auto held = PowerLoss::guard();
    PowerLoss::beforeTimes(at, path);
    return next(at, path, times, flags);
}

int futimens(int fd, const struct timespec times[2]) noexcept {
    static const auto next = real<int (*)(int, const struct timespec*)>("futimens");
    if (!PowerLoss::armed()) return next(fd, times);
    const auto held = PowerLoss::guard();
    PowerLoss::beforeTimes(fd);
    return next(fd, times);
}

ssize_t write(int fd, const void* bytes, size_t size) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!PowerLoss::armed()) return next(fd, bytes, size);
    const auto held = PowerLoss::guard();
    PowerLoss::beforeWrite(fd, -1, size);
    return next(fd, bytes, size);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (!PowerLoss::armed()) return next(fd, parts, count);
    size_t size = 0;
    for (int at = 0; at < count; ++at)
        size += parts[at].iov_len;
    const auto held = PowerLoss::guard();
    PowerLoss::beforeWrite(fd, -1, size);
    return next(fd, parts, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!PowerLoss::armed()) return next(fd, bytes, size, offset);
    const auto held = PowerLoss::guard();
    PowerLoss::beforeWrite(fd, offset, size);
    return next(fd, bytes, size, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (!PowerLoss::armed()) return next(fd, bytes, size, offset);
    const auto held = PowerLoss::guard();
    PowerLoss::beforeWrite(fd, offset, size);
    return next(fd, bytes, size, offset);
}

int openat(int at, const char* path, int flags, ...) {
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    if (!PowerLoss::armed()) return next(at, path, flags, mode);
    const auto held = PowerLoss::guard();
    beforeOpen(at, path, flags);
    return next(at, path, flags, mode);
}

int openat64(int at, const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    return openat(at, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    return openat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    return openat(AT_FDCWD, path, flags, mode);
}

int creat(const char* path, mode_t mode) { return openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

FILE* fopen(const char* path, const char* mode) {
    static const auto next = real<FILE* (*)(const char*, const char*)>("fopen");
    if (!PowerLoss::armed() || !mode) return next(path, mode);
    const auto held = PowerLoss::guard();
    if (mode[0] == 'w') beforeOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
    if (mode[0] == 'a') beforeOpen(AT_FDCWD, path, O_WRONLY | O_CREAT);
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

int mkostemp(char* name, int flags) {
    static const auto next = real<int (*)(char*, int)>("mkostemp");
    const auto held = PowerLoss::guard();
    const int fd = next(name, flags);
    if (fd >= 0) PowerLoss::nameCreated(name);
    return fd;
}

int mkstemp(char* name) { return mkostemp(name, 0); }

}  // extern "C"
