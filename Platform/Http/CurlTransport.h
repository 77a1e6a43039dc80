#pragma once

#include "Platform/Http/HttpTransport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// HTTP and HTTPS through libcurl. The server's certificate and host name are
// always verified. Finished transfers hand their handle back to a pool, so a
// later request, from any thread, reuses its open connection.
class CurlTransport : public HttpTransport {
public:
    CurlTransport();
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;

    // How many connections the transfers so far had to open.
    long connectionsOpened() const { return connectionsOpened_.load(); }

private:
    struct Handle;
    std::unique_ptr<Handle> take();
    void giveBack(std::unique_ptr<Handle> handle);

    std::mutex lock_;
    std::vector<std::unique_ptr<Handle>> idle_;
    std::atomic<long> connectionsOpened_{0};
};

}  // namespace Platform
