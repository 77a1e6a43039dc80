#pragma once

#include "Platform/Http/HttpTransport.h"
#include "ZorurAza/Network/Endpoint.h"
#include "ZorurAza/Network/HTTPResponse.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ZorurAza {

// The notes server's HTTP client: every request carries "apikey" and a
// bearer (the caller's, else the public client key), and the failures that
// are safe to repeat are tried again after each of `retryDelays` seconds.
// It never reads a status itself: refusals come back as answers. Nothing in
// it changes after creation, so any number of threads may use it at once.
class SupabaseHTTP {
public:
    using Headers = std::map<std::string, std::string>;
    // Waits `delay`; throws Platform::Cancelled when `stop` is requested
    // first (or already was).
    using Wait = std::function<void(std::chrono::nanoseconds delay, std::stop_token stop)>;

    static const std::vector<double> defaultRetryDelays;  // 0.5, 2, 5 seconds
    static constexpr std::chrono::seconds defaultTimeout{60};

    // Without a transport it makes a libcurl one; without a wait it sleeps.
    // `timeout` is how long each request may stand still. Throws
    // std::invalid_argument for a delay that is not a finite number.
    SupabaseHTTP(Endpoint endpoint, std::shared_ptr<Platform::HttpTransport> transport = nullptr,
                 std::vector<double> retryDelays = defaultRetryDelays, Wait wait = nullptr,
                 std::chrono::seconds timeout = defaultTimeout);

    const Endpoint& endpoint() const { return endpoint_; }
    const std::vector<double>& retryDelays() const { return retryDelays_; }
    std::chrono::seconds timeout() const { return timeout_; }

    // The request `send` would make (without a body). Throws WireError shape
    // "bad path " + path when the path does not form an address.
    Platform::HttpRequest request(const std::string& method, const std::string& path,
                                  const std::optional<std::string>& bearer,
                                  const std::string& contentType = "application/json",
                                  const Headers& headers = {}) const;

    // Sends one call, repeating it by the retry rule. Throws WireError shape
    // for a bad path, the last Platform::HttpError when it gives up, other
    // failures of the transport at once, and Platform::Cancelled when `stop`
    // ends a wait between attempts.
    HTTPResponse send(const std::string& method, const std::string& path,
                      const std::optional<std::string>& bearer = std::nullopt,
                      const std::optional<Platform::Bytes>& body = std::nullopt,
                      const std::string& contentType = "application/json", const Headers& headers = {},
                      std::stop_token stop = {}) const;

    // `body` serialised as compact JSON and sent as "application/json".
    // Throws nlohmann::json::type_error, sending nothing, when it cannot be
    // serialised (text that is not UTF-8).
    HTTPResponse json(const std::string& method, const std::string& path, const std::optional<std::string>& bearer,
                      const nlohmann::json& body, const Headers& headers = {}, std::stop_token stop = {}) const;

    // A wait that sleeps, ending early with Platform::Cancelled on a stop.
    static void sleep(std::chrono::nanoseconds delay, std::stop_token stop);

private:
    Endpoint endpoint_;
    std::shared_ptr<Platform::HttpTransport> transport_;
    std::vector<double> retryDelays_;
    Wait wait_;
    std::chrono::seconds timeout_;
};

}  // namespace ZorurAza
