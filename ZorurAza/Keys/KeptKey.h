#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Keys/SymmetricKey.h"

#include <optional>
#include <string>

namespace ZorurAza {

// A key as this device keeps it. `raw` is not trusted blindly: whoever reads
// a kept key checks its length and its key id before use.
struct KeptKey {
    std::string keyID;
    Platform::Bytes raw;
    // True: the server knows this key id for the person. False: written here
    // before its registration finished. None: not recorded.
    std::optional<bool> registered;

    KeptKey() = default;
    KeptKey(std::string keyID, Platform::Bytes raw, std::optional<bool> registered = std::nullopt)
        : keyID(std::move(keyID)), raw(std::move(raw)), registered(registered) {}
    KeptKey(const KeptKey&) = default;
    KeptKey(KeptKey&&) noexcept = default;
    KeptKey& operator=(const KeptKey& other) {
        if (this != &other) {
            wipeBytes(raw);
            keyID = other.keyID;
            raw = other.raw;
            registered = other.registered;
        }
        return *this;
    }
    KeptKey& operator=(KeptKey&& other) noexcept {
        if (this != &other) {
            wipeBytes(raw);
            keyID = std::move(other.keyID);
            raw = std::move(other.raw);
            registered = other.registered;
        }
        return *this;
    }
    ~KeptKey() { wipeBytes(raw); }

    SymmetricKey key() const { return SymmetricKey(raw); }

    friend bool operator==(const KeptKey& a, const KeptKey& b) {
        return a.keyID == b.keyID && a.raw == b.raw && a.registered == b.registered;
    }
};

}  // namespace ZorurAza
