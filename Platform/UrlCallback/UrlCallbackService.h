#pragma once

#include "Platform/Async/Executor.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Platform {

// The running copy's end of the tavo-helper:// callback: owns
// CallbackBus::name on the session bus and takes Open(s) calls there (from
// the forwarding program the desktop runs). Each address whose scheme is
// tavo-helper and that is not too long is handed to `deliver` on the
// executor's thread; anything else is refused to the caller. The bus is
// served on a thread of its own, so this works under any executor.
//
// Who calls is not checked: any program of this person can, as any web page
// can open such an address. The address is outside input to its receiver.
class UrlCallbackService {
public:
    using Deliver = std::function<void(std::string address)>;

    // Throws UrlCallbackError when there is no session bus or another copy
    // holds the name.
    UrlCallbackService(Executor& main, Deliver deliver);
    // Gives the name back and stops serving; an address not yet delivered
    // is dropped. On the executor's thread.
    ~UrlCallbackService();
    UrlCallbackService(const UrlCallbackService&) = delete;
    UrlCallbackService& operator=(const UrlCallbackService&) = delete;

    // Whether an address may be handed on: its scheme, its length.
    static bool acceptable(const std::string& address);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class UrlCallbackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Platform
