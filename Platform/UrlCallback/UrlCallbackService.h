#pragma once

#include "Platform/Async/Executor.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
// Once it holds the name it makes itself the desktop's handler of the
// scheme (CallbackDesktopEntry::install), at every start, so that an
// install that moved is found where it is now; a handler that cannot be
// registered is logged, and the service serves all the same.
//
// Who calls is not checked: any program of this person can, as any web page
// can open such an address. The address is outside input to its receiver.
class UrlCallbackService {
public:
    using Deliver = std::function<void(std::string address)>;
    // Where the handler is registered: the environment that names the
    // person's data and configuration folders (and the PATH to find
    // xdg-mime in), and the forwarding program the entry runs.
    struct Handler {
        std::map<std::string, std::string> environment;
        std::filesystem::path forwarder;
    };

    // Registers the handler for this process's environment and the
    // forwarding program of this install. Throws UrlCallbackError when there
    // is no session bus or another copy holds the name.
    UrlCallbackService(Executor& main, Deliver deliver);
    // The same, with the handler registered as `handler` says, or not at
    // all without one.
    UrlCallbackService(Executor& main, Deliver deliver, std::optional<Handler> handler);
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
