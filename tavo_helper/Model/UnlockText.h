#pragma once

#include <exception>
#include <string>

namespace tavo_helper {

// What the person reads when opening private notes with the phrase failed:
// the phrase's own text only when the phrase was wrong; else the failure's
// own explanation, or a sentence naming what failed.
struct UnlockText {
    static constexpr const char* wrongPhrase = "that phrase did not open your private notes.";
    static constexpr const char* network =
        "your private notes did not open: tavo could not be reached. check the connection, then try again.";
    static constexpr const char* signIn = "your private notes did not open: sign in to tavo again, then try again.";
    static constexpr const char* other = "your private notes did not open on this computer. try again in a moment.";

    static std::string of(const std::exception_ptr& failure);
};

}  // namespace tavo_helper
