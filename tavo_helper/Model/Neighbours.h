#pragma once

#include "Platform/Async/Task.h"

#include <memory>

namespace ZorurAza {
class Session;
}

namespace tavo_helper {

// What the central model needs of the windows, the assistants and the mail
// reader, which are built over it. Each is handed to the model when the app
// makes it; an absent one is simply not called.

// Sign in with Apple in the person's browser.
class AppleWebSignIn {
public:
    virtual ~AppleWebSignIn() = default;
    // True when the person is signed in, false when they closed the sign-in
    // without finishing; throws ZorurAza::AuthError or the exchange's failure.
    virtual Platform::Task<bool> run(std::shared_ptr<ZorurAza::Session> session) = 0;
};

// The local assistants' service.
class AssistantService {
public:
    virtual ~AssistantService() = default;
    // Never fails.
    virtual Platform::Task<void> serve() = 0;
    // Immediate; queues its own "agents.stop".
    virtual void stop() = 0;
};

// The mail and messages reader's results.
class MailReaderResults {
public:
    virtual ~MailReaderResults() = default;
    // Drops the counts, found rows and problem line; immediate.
    virtual void clearResults() = 0;
};

}  // namespace tavo_helper
