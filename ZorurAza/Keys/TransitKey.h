#pragma once

#include "Platform/Bytes.h"

#include <string>

namespace ZorurAza {

// A per-note key that the server issues ahead of time so a capture can be
// sealed before its note exists. Known to the store as
// CaptureStore::TransitKey. The key is a secret: never log or show it.
struct TransitKey {
    std::string noteID;
    std::string keyID;
    Platform::Bytes key;  // always 32 bytes

    // keyID without "-", lower case: the form used in transit object names.
    std::string hex() const {
        std::string text;
        text.reserve(keyID.size());
        for (char c : keyID) {
            if (c == '-') continue;
            text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        }
        return text;
    }

    bool operator==(const TransitKey&) const = default;
};

}  // namespace ZorurAza
