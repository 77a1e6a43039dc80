/*
 * Plays back queued answers and failures from one shared queue, then falls back to the responder.
 * One lock guards the queue, the responder and the record of requests, so a test may add answers
 * while other threads send.
 */
#include "Platform/Http/ScriptedTransport.h"

#include <stdexcept>

namespace Platform {

HttpResponse ScriptedTransport::send(const HttpRequest& request, std::stop_token stop) {
    Responder responder;
    {
        std::lock_guard guard(lock_);
        // Recorded first, so cancelled and failing requests count too. A cancelled one leaves the
        // script as it was.
        requests_.push_back(request);
        if (stop.stop_requested()) throw HttpError(HttpErrorCode::cancelled, "");
        if (!script_.empty()) {
            auto next = std::move(script_.front());
            script_.pop_front();
            if (auto* error = std::get_if<HttpError>(&next)) throw *error;
            return std::get<HttpResponse>(std::move(next));
        }
        // Copied so that it runs without the lock; a responder that calls back into this transport
        // would otherwise deadlock.
        responder = responder_;
    }
    if (!responder)
        throw std::logic_error("the scripted transport has no answer for " + request.method + " " + request.url);
    return responder(request);
}

void ScriptedTransport::answer(int status, std::string_view body, HttpHeaders headers) {
    std::lock_guard guard(lock_);
    script_.emplace_back(HttpResponse{status, std::move(headers), toBytes(body)});
}

void ScriptedTransport::fail(HttpErrorCode code, std::string message) {
    std::lock_guard guard(lock_);
    script_.emplace_back(HttpError(code, std::move(message)));
}

void ScriptedTransport::respondWith(Responder responder) {
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
}

// Returns a copy, which later sends do not change.
std::vector<HttpRequest> ScriptedTransport::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::size_t ScriptedTransport::requestCount() const {
    std::lock_guard guard(lock_);
    return requests_.size();
}

}  // namespace Platform
