#pragma once

#include "Platform/Bytes.h"

#include <optional>
#include <string>

namespace ZorurAza {

// The main app's sign-in offer: the person, the e-mail address and a
// one-time proof-key verifier that the main app's service exchanges for the
// person's tokens.
struct HandoffOffer {
    std::string person;
    std::optional<std::string> email;
    std::optional<std::string> verifier;

    friend bool operator==(const HandoffOffer&, const HandoffOffer&) = default;

    // {"person", "email", "verifier"}, absent ones left out.
    Platform::Bytes encoded() const;
    // None unless "person" is text; "email" and "verifier" may be missing or
    // null; other keys are ignored.
    static std::optional<HandoffOffer> decode(Platform::BytesView bytes);
};

}  // namespace ZorurAza
