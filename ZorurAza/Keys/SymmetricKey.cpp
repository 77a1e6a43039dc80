/*
 * Owns the bytes of a symmetric key and overwrites them before they are released or replaced.
 * Copies are independent, each wiping its own buffer, while a move hands the buffer over and
 * leaves the source empty.
 */
#include "ZorurAza/Keys/SymmetricKey.h"

#include "Platform/Crypto/RandomBytes.h"

#include <openssl/crypto.h>

namespace ZorurAza {

void wipeBytes(Platform::Bytes& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SymmetricKey::SymmetricKey(Platform::BytesView bytes) : bytes_(bytes.begin(), bytes.end()) {}

SymmetricKey SymmetricKey::random(std::size_t size) {
    auto bytes = Platform::randomBytes(size);
    SymmetricKey key(bytes);
    // The constructor copied the bytes, so this first buffer still holds the key.
    wipeBytes(bytes);
    return key;
}

SymmetricKey::SymmetricKey(const SymmetricKey& other) : bytes_(other.bytes_) {}

SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
    // Without this test, self-assignment would wipe the key and then copy the zeros back.
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SymmetricKey::~SymmetricKey() { wipe(); }

void SymmetricKey::wipe() noexcept { wipeBytes(bytes_); }

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
    // The size test comes first so that the comparison stays within both buffers; keys of
    // different lengths are unequal.
    return a.bytes_.size() == b.bytes_.size() && CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

}  // namespace ZorurAza
