#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/UrlCallback/CallbackDesktopEntry.h"
#include "Platform/UrlCallback/CallbackHandlerState.h"

#include <chrono>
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
// scheme (CallbackDesktopEntry::install) on a thread of its own, so a slow or
// hanging xdg-mime never holds the start: at every start, so that an install
// that moved is found where it is now, though xdg-mime only runs to change
// the default where it is not already this handler. `handlerState` says how
// that went; a handler that cannot be registered is logged, and the service
// serves all the same.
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
        // How long one run of xdg-mime may take.
        std::chrono::seconds limit = CallbackDesktopEntry::xdgMimeLimit;
    };

    // Registers the handler for this process's environment and the
    // forwarding program of this install. Throws UrlCallbackError when there
    // is no session bus or another copy holds the name.
    UrlCallbackService(Executor& main, Deliver deliver);
    // The same, with the handler registered as `handler` says, or not at
    // all without one.
    UrlCallbackService(Executor& main, Deliver deliver, std::optional<Handler> handler);
    // Gives the name back and stops serving; an address not yet delivered
    // is dropped, and a registration under way is waited for (xdg-mime's
    // time limit bounds it). On the executor's thread.
    ~UrlCallbackService();
    UrlCallbackService(const UrlCallbackService&) = delete;
    UrlCallbackService& operator=(const UrlCallbackService&) = delete;

    // Whether an address may be handed on: its scheme, its length.
    static bool acceptable(const std::string& address);

    // Whether the desktop hands the scheme's addresses here: registering
    // until the registration ends, on the executor's thread; unavailable
    // from the start without a handler. Executor's thread only.
    Observable<CallbackHandlerState> handlerState{CallbackHandlerState::registering};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class UrlCallbackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Platform
