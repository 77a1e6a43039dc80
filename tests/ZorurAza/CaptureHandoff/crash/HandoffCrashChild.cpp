// Runs hand-off passes over a capture store until a pass starts nothing, each
// pass waiting for the completions of the jobs it started. With
// TAVO_CRASH_AT=N it kills itself with SIGKILL just before its Nth call of
// fsync, fdatasync, rename, unlink or rmdir (its own, the capture store's
// and SQLite's), so a test can stop it at every step that makes state
// durable. On success it prints "events <count of such calls>".
//   tavo-handoff-crash-child <folder> <server base address> <public key> <part bytes>
// The bearer comes in TAVO_TEST_BEARER.
#include "Platform/BackgroundSession/CurlBackgroundSession.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::atomic<long> events{0};

void crashPoint() {
    static const long crashAt = [] {
        const char* text = std::getenv("TAVO_CRASH_AT");
        return text ? std::atol(text) : -1L;
    }();
    if (++events == crashAt) ::kill(::getpid(), SIGKILL);
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    crashPoint();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    crashPoint();
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) noexcept {
    crashPoint();
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    crashPoint();
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int unlink(const char* path) noexcept {
    crashPoint();
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    crashPoint();
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

int rmdir(const char* path) noexcept {
    crashPoint();
    static const auto real = next<int (*)(const char*)>("rmdir");
    return real(path);
}

int remove(const char* path) noexcept {
    crashPoint();
    static const auto real = next<int (*)(const char*)>("remove");
    return real(path);
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: tavo-handoff-crash-child <folder> <base address> <public key> <part bytes>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string base = argv[2];
    const char* bearer = std::getenv("TAVO_TEST_BEARER");
    if (!bearer) return 2;

    auto db = ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite");
    ZorurAza::CaptureStore store(db, folder / "audio");
    ZorurAza::ServerNotes notes(store, base);
    ZorurAza::SupabaseHTTP http(ZorurAza::Endpoint{base, argv[3]});
    auto uploads = std::make_shared<ZorurAza::BackgroundUploads>(
        ZorurAza::BackgroundUploads::configuration(std::string(ZorurAza::CaptureHandoff::sessionIdentifier)),
        Platform::CurlBackgroundSession::maker());
    ZorurAza::CaptureHandoff handoff(store, notes, http, uploads, folder / "Handoff");
    handoff.setPartBytes(std::atoll(argv[4]));

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t finished = 0;
    uploads->attach([&](const std::string& description, std::optional<std::int64_t> status, const Platform::Bytes& body,
                        std::exception_ptr error) {
        handoff.complete(description, status, body, error);
        std::lock_guard guard(lock);
        ++finished;
        changed.notify_all();
    });

    std::int64_t started = 0;
    for (int pass = 0; pass < 30; ++pass) {
        const auto report = handoff.handOff(bearer);
        started += report.started;
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished >= started; })) {
            std::cerr << "completions did not come\n";
            return 4;
        }
        if (report.started == 0) {
            std::cout << "events " << events.load() << std::endl;
            return 0;
        }
    }
    std::cerr << "passes went on owing work\n";
    return 3;
}
