/*
 * Passes each request to the real transport and parks the calling worker with an armed request's
 * answer. holdNext arms, send disarms and waits, release moves a counter on, all under one mutex.
 */
#include "tests/Support/Model/HeldTransport.h"

#include <utility>

namespace TestSupport {

Platform::HttpResponse HeldTransport::send(const Platform::HttpRequest& request, std::stop_token stop) {
    bool hold = false;
    {
        std::lock_guard guard(lock_);
        if (armed_ && request.url.find(*armed_) != std::string::npos) {
            // Disarmed on the match, under the lock, so a second worker sending the same address
            // passes straight through.
            armed_.reset();
            hold = true;
        }
    }
    auto answer = inner_.send(request, stop);
    if (!hold) return answer;
    std::unique_lock guard(lock_);
    holding_ = true;
    // A count, not a flag: entered at 2, the wait ends at 3, and a later hold needs a further
    // release.
    const auto seen = releases_;
    wake_.post([] {});
    // A cancelled call lets go too, as a real one would end.
    const bool released = released_.wait(guard, stop, [&] { return releases_ != seen; });
    holding_ = false;
    if (!released) throw Platform::HttpError(Platform::HttpErrorCode::cancelled, "cancelled while held");
    return answer;
}

void HeldTransport::holdNext(std::string fragment) {
    std::lock_guard guard(lock_);
    armed_ = std::move(fragment);
}

bool HeldTransport::holding() const {
    std::lock_guard guard(lock_);
    return holding_;
}

void HeldTransport::release() {
    std::lock_guard guard(lock_);
    armed_.reset();
    ++releases_;
    released_.notify_all();
}

}  // namespace TestSupport
