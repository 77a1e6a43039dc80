#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Http/CurlTransport.h"
#include "Platform/Http/HttpTransport.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace TestSupport {

// The system's transport with a hand on it: the next request whose address
// holds a given text reaches the server at once (while its person is still
// signed in there), but its answer waits, on the worker that sent it, until
// the test lets it go: the awaited call stays open while the test signs a
// person out and another in. The held answer wakes `wake` (the test's
// executor), so that `runUntil([&] { return held.holding(); })` ends on the
// event itself.
class HeldTransport : public Platform::HttpTransport {
public:
    explicit HeldTransport(Platform::Executor& wake) : wake_(wake) {}
    // Lets a held request go: nothing outlives the test waiting.
    ~HeldTransport() override { release(); }
    HeldTransport(const HeldTransport&) = delete;
    HeldTransport& operator=(const HeldTransport&) = delete;

    Platform::HttpResponse send(const Platform::HttpRequest& request, std::stop_token stop = {}) override;

    // Holds the next request whose address holds `fragment` (one only).
    void holdNext(std::string fragment);
    // A request is held now.
    bool holding() const;
    // Lets the held answer go to its caller (and stops holding).
    void release();

private:
    Platform::Executor& wake_;
    Platform::CurlTransport inner_;
    mutable std::mutex lock_;
    std::condition_variable_any released_;
    std::optional<std::string> armed_;
    bool holding_ = false;
    std::uint64_t releases_ = 0;
};

}  // namespace TestSupport
