#pragma once

#include "Platform/Http/HttpTransport.h"

#include <deque>
#include <functional>
#include <mutex>
#include <variant>

namespace Platform {

// The transport twin for tests: answers from a script, in order, and keeps
// every request it was given. When the script is used up, the responder (if
// set) answers; without one, send throws std::logic_error so a test sees the
// unplanned request.
class ScriptedTransport : public HttpTransport {
public:
    using Responder = std::function<HttpResponse(const HttpRequest&)>;

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;

    // Next answers, in order.
    void answer(int status, std::string_view body = {}, HttpHeaders headers = {});
    void fail(HttpErrorCode code, std::string message = {});
    // Answers every request after the script (it may throw HttpError).
    void respondWith(Responder responder);

    std::vector<HttpRequest> requests() const;
    std::size_t requestCount() const;

private:
    mutable std::mutex lock_;
    std::deque<std::variant<HttpResponse, HttpError>> script_;
    Responder responder_;
    std::vector<HttpRequest> requests_;
};

}  // namespace Platform
