#pragma once

#include "Platform/Async/Completion.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/UrlCallback/CallbackHandlerState.h"
#include "tavo_helper/Model/Neighbours.h"

#include <memory>
#include <optional>
#include <string>

namespace tavo_helper {

// Sign in with Apple in the person's browser, with a proof key: the
// authorize address opens in the default browser, and the server's answer
// comes back as a tavo-helper://auth-callback address that the desktop hands
// to the running copy (Platform/UrlCallback), which passes it to `deliver`.
// A browser never says it was closed, so `cancel` ends a sign-in the person
// gave up on. Main thread only.
class BrowserAppleSignIn final : public AppleWebSignIn {
public:
    static constexpr const char* provider = "apple";
    static constexpr const char* redirect = "tavo-helper://auth-callback";

    explicit BrowserAppleSignIn(std::shared_ptr<Platform::Workspace> workspace);

    Platform::Task<bool> run(std::shared_ptr<ZorurAza::Session> session) override;

    // A tavo-helper:// address from the desktop. It ends the running
    // sign-in's wait; while none runs it is logged (never its text) and
    // dropped.
    void deliver(std::string address);
    // Ends the running sign-in as a closed one (run gives false).
    void cancel();

    // True while a sign-in waits for the browser.
    Platform::Observable<bool> running{false};

    // Whether the desktop hands the browser's answer back to this copy, as
    // the app learns it from its callback service. While it is unavailable a
    // sign-in fails at once (it could never come back), and one that waits
    // ends as closed.
    Platform::Observable<Platform::CallbackHandlerState> handler{Platform::CallbackHandlerState::registering};
    // Takes `handler` from `state` now and at each change, for as long as
    // both live.
    void followHandler(Platform::Observable<Platform::CallbackHandlerState>& state);

private:
    using Answer = std::optional<std::string>;
    void finish(const std::shared_ptr<Platform::Completion<Answer>>& sheet);

    std::shared_ptr<Platform::Workspace> workspace_;
    Platform::Subscription handlerSubscription_;
    Platform::Subscription followed_;
    // The running sign-in's wait; a newer sign-in ends an older one.
    std::shared_ptr<Platform::Completion<Answer>> sheet_;
};

}  // namespace tavo_helper
