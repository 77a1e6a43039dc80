#pragma once

#include "Platform/Bytes.h"

#include <cstddef>

namespace ZorurAza {

// Key material of a symmetric key. It has no text form on purpose, so it
// cannot end up in a log line or a message; its bytes are wiped when it
// goes. Keys are compared in constant time, and named elsewhere by their
// key id.
class SymmetricKey {
public:
    explicit SymmetricKey(Platform::BytesView bytes);
    // A fresh key of `size` bytes from the system's random source.
    static SymmetricKey random(std::size_t size);

    SymmetricKey(const SymmetricKey& other);
    SymmetricKey(SymmetricKey&& other) noexcept;
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey();

    Platform::BytesView bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    // The bytes as a copy the caller owns (and should wipe).
    Platform::Bytes copyBytes() const { return bytes_; }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    void wipe() noexcept;

    Platform::Bytes bytes_;
};

// Wipes bytes that held key material.
void wipeBytes(Platform::Bytes& bytes) noexcept;

}  // namespace ZorurAza
