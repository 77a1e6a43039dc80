/*
 * Builds requests to one server and sends them through a shared transport, repeating those that
 * failed in a passing way. json() serialises its body and hands over to send(), which builds the
 * request once through request() and then loops, sending that same request on each attempt. A
 * status and a thrown transport error are judged separately, but both lead to the same wait before
 * the next attempt. The wait is a replaceable function, with sleep() as the fallback, and the stop
 * token reaches both it and the transport.
 */
#include "ZorurAza/Network/SupabaseHTTP.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Http/CurlTransport.h"
#include "Platform/Http/Url.h"
#include "ZorurAza/Network/NetworkFault.h"
#include "ZorurAza/Network/WireError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace ZorurAza {

const std::vector<double> SupabaseHTTP::defaultRetryDelays{0.5, 2.0, 5.0};

namespace {

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for a negative char, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Sets a header, replacing one of the same name.
void setHeader(Platform::HttpHeaders& headers, const std::string& name, const std::string& value) {
    for (auto& [key, text] : headers) {
        if (sameName(key, name)) {
            text = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

}  // namespace

SupabaseHTTP::SupabaseHTTP(Endpoint endpoint, std::shared_ptr<Platform::HttpTransport> transport,
                           std::vector<double> retryDelays, Wait wait, std::chrono::seconds timeout)
    : endpoint_(std::move(endpoint)),
      transport_(transport ? std::move(transport) : std::make_shared<Platform::CurlTransport>()),
      retryDelays_(std::move(retryDelays)),
      wait_(wait ? std::move(wait) : Wait(&SupabaseHTTP::sleep)),
      timeout_(timeout) {
    for (double delay : retryDelays_) {
        // Zero and negative delays are accepted; send() then repeats without waiting.
        if (!std::isfinite(delay)) throw std::invalid_argument("a retry delay must be a finite number");
    }
}

void SupabaseHTTP::sleep(std::chrono::nanoseconds delay, std::stop_token stop) {
    if (stop.stop_requested()) throw Platform::Cancelled{};
    // The mutex is local and guards nothing shared; the condition variable merely needs a lock to
    // wait on.
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock guard(lock);
    // Nothing notifies it: the wait ends at its time or at a stop request.
    woken.wait_for(guard, stop, delay, [] { return false; });
    // The wait returns false both at its time and on a stop, so the token is asked again.
    if (stop.stop_requested()) throw Platform::Cancelled{};
}

Platform::HttpRequest SupabaseHTTP::request(const std::string& method, const std::string& path,
                                            const std::optional<std::string>& bearer, const std::string& contentType,
                                            const Headers& headers) const {
    auto url = Platform::resolveURL(endpoint_.url, path);
    if (!url) throw WireError::shape("bad path " + path);
    Platform::HttpRequest made;
    made.method = method;
    made.url = std::move(*url);
    made.timeout = timeout_;
    setHeader(made.headers, "apikey", endpoint_.anonKey);
    setHeader(made.headers, "Authorization", "Bearer " + bearer.value_or(endpoint_.anonKey));
    setHeader(made.headers, "Content-Type", contentType);
    // The caller's headers go last so that they win: "content-type" replaces the value set above
    // instead of adding a second header.
    for (const auto& [name, value] : headers)
        setHeader(made.headers, name, value);
    return made;
}

HTTPResponse SupabaseHTTP::send(const std::string& method, const std::string& path,
                                const std::optional<std::string>& bearer, const std::optional<Platform::Bytes>& body,
                                const std::string& contentType, const Headers& headers, std::stop_token stop) const {
    Platform::HttpRequest made = request(method, path, bearer, contentType, headers);
    made.body = body;
    // The comparison is exact, so a lower-case "get" is not repeated after a time-out.
    const bool safeToRepeat = method == "GET" || method == "HEAD";

    for (std::size_t attempt = 0;; ++attempt) {
        // With three delays, attempts 0 to 2 may be repeated and attempt 3 is the last, four sends
        // in all.
        const bool mayRetry = attempt < retryDelays_.size();
        try {
            Platform::HttpResponse answer = transport_->send(made, stop);
            // A 503 to a GET is dropped and tried again while delays remain; on the last attempt,
            // or to a POST, it is returned as the answer.
            if (!(safeToRepeat && NetworkFault::transientStatus(answer.status) && mayRetry)) {
                return HTTPResponse{answer.status, std::move(answer.body)};
            }
        } catch (const Platform::HttpError& error) {
            // A request that never reached the server may go again whatever
            // its method; one that may have reached it only when repeating it
            // is harmless.
            bool retry = mayRetry && (NetworkFault::notSent(error) || (safeToRepeat && NetworkFault::transient(error)));
            if (!retry) throw;
        }
        // The index is in range, since both ways to this line require mayRetry.
        double delay = retryDelays_[attempt];
        if (delay > 0) {
            // Whole nanoseconds; a delay past what they can count waits as long as they can.
            double nanoseconds = std::min(delay * 1e9, 9.0e18);
            // 0.5 becomes 500,000,000 ns. The cap stays below the largest 64-bit integer, about
            // 9.22e18, past which the cast would be undefined.
            wait_(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)), stop);
        }
    }
}

HTTPResponse SupabaseHTTP::json(const std::string& method, const std::string& path,
                                const std::optional<std::string>& bearer, const nlohmann::json& body,
                                const Headers& headers, std::stop_token stop) const {
    std::string text = body.dump();
    return send(method, path, bearer, Platform::toBytes(text), "application/json", headers, stop);
}

}  // namespace ZorurAza
