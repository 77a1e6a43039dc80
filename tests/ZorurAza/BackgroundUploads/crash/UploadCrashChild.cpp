// A process that uploads every file of a folder through the background
// transport and reports each completion on standard output:
//
//   tavo-upload-crash-child FOLDER STORE-URL ANON-KEY [--die-after N]
//
// Each file goes to STORE-URL (ending in "/") followed by its name.
//
// The bearer comes in the environment (TAVO_TEST_BEARER), never in a file or
// an argument. With --die-after, the process kills itself (SIGKILL) when N
// uploads have completed, the others still in flight. The first line says how
// many uploads the transport had in flight at the start.
#include "Platform/BackgroundSession/CurlBackgroundSession.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::filesystem::path folder = argv[1];
    std::string base = argv[2];
    std::string anonKey = argv[3];
    long dieAfter = -1;
    if (argc == 6 && std::string(argv[4]) == "--die-after") dieAfter = std::atol(argv[5]);
    const char* bearer = std::getenv("TAVO_TEST_BEARER");
    if (!bearer) return 2;

    ZorurAza::BackgroundUploads uploads(ZorurAza::BackgroundUploads::configuration("com.quillmere.notes.captures"),
                                        Platform::CurlBackgroundSession::maker());
    std::printf("inflight %zu\n", uploads.inFlight().size());
    std::fflush(stdout);

    std::mutex lock;
    std::condition_variable changed;
    long completed = 0;
    uploads.attach([&](const std::string& description, std::optional<std::int64_t> status, const Platform::Bytes& body,
                       std::exception_ptr error) {
        std::lock_guard guard(lock);
        std::string text(body.begin(), body.end());
        std::printf("done %s %lld %s %s\n", description.c_str(), static_cast<long long>(status.value_or(0)),
                    error ? "error" : "ok", text.find("Duplicate") != std::string::npos ? "duplicate" : "-");
        std::fflush(stdout);
        if (++completed == dieAfter) ::raise(SIGKILL);
        changed.notify_all();
    });

    long started = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        Platform::HttpRequest request;
        request.method = "POST";
        auto name = entry.path().filename().string();
        request.url = base + name;
        request.headers = {{"apikey", anonKey},
                           {"Authorization", std::string("Bearer ") + bearer},
                           {"Content-Type", "application/octet-stream"}};
        uploads.upload(request, entry.path(), name + "|transit");
        ++started;
    }
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return completed == started; });
    return 0;
}
