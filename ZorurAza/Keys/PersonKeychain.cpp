/*
 * Stores each account's kept key as a small JSON record in a keychain item and turns it back into
 * a KeptKey. `query` builds the address that read, write and remove share, so all three reach the
 * same item. A read treats a malformed record as nothing kept, while failures thrown by the
 * keychain pass through to the caller. Base64 copies of the key are wiped once they have been
 * used.
 */
#include "ZorurAza/Keys/PersonKeychain.h"

#include "Platform/Keychain/SecretServiceKeychain.h"
#include "Platform/Text/Base64.h"

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>

namespace ZorurAza {

namespace {

// Wipes a buffer that held a key's base64 form.
template <typename Buffer>
void wipe(Buffer& buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

// Wipes a buffer however the scope ends.
template <typename Buffer>
class WipeOnExit {
public:
    // Holds a reference, so the buffer must be declared before the guard and outlive it.
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    ~WipeOnExit() { wipe(buffer_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

}  // namespace

PersonKeychain::PersonKeychain(std::optional<std::string> accessGroup, std::shared_ptr<Platform::Keychain> keychain)
    : accessGroup_(std::move(accessGroup)),
      keychain_(keychain ? std::move(keychain) : std::make_shared<Platform::SecretServiceKeychain>()) {}

std::optional<std::string> PersonKeychain::sharedGroup(const nlohmann::json& infoKeys) {
    if (!infoKeys.is_object()) return std::nullopt;
    auto found = infoKeys.find("NotesKeychainGroup");
    if (found == infoKeys.end() || !found->is_string()) return std::nullopt;
    const auto& group = found->get_ref<const std::string&>();
    if (group.empty() || group.starts_with("$(") || group.starts_with(".")) return std::nullopt;
    return group;
}

Platform::KeychainQuery PersonKeychain::query(const std::string& account) const {
    return {std::string(service), account, accessGroup_};
}

std::optional<KeptKey> PersonKeychain::read(const std::string& account) {
    auto item = keychain_->read(query(account));
    if (!item) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which fails the `is_object` test
    // below and so reads as none.
    auto json = nlohmann::json::parse(item->data.begin(), item->data.end(), nullptr, false);
    wipe(item->data);
    std::optional<KeptKey> kept;
    if (json.is_object()) {
        const auto keyID = json.find("key_id");
        const auto key = json.find("key");
        const auto registered = json.find("registered");
        // Missing or null leaves the mark unset, which stays distinct from false; a wrong type,
        // such as 1, makes the whole record unreadable.
        const bool registeredReads = registered == json.end() || registered->is_null() || registered->is_boolean();
        if (keyID != json.end() && keyID->is_string() && key != json.end() && key->is_string() && registeredReads) {
            if (auto raw = Platform::base64Decode(key->get_ref<const std::string&>())) {
                std::optional<bool> mark;
                if (registered != json.end() && registered->is_boolean()) mark = registered->get<bool>();
                kept = KeptKey(keyID->get<std::string>(), std::move(*raw), mark);
            }
        }
        // Runs after decoding, and also when the record was refused, because the parsed tree holds
        // its own copy of the base64 text.
        if (key != json.end() && key->is_string()) wipe(key->get_ref<std::string&>());
    }
    return kept;
}

void PersonKeychain::write(const std::string& account, const KeptKey& key) {
    nlohmann::json stored = {{"key_id", key.keyID}, {"key", Platform::base64Encode(key.raw)}};
    if (key.registered) stored["registered"] = *key.registered;
    auto text = stored.dump();
    // `dump` has already copied the key into `text`, so this copy can go; wiping it earlier would
    // store zeros.
    wipe(stored["key"].get_ref<std::string&>());
    Platform::KeychainItem item{Platform::toBytes(text), std::string(label)};
    wipe(text);
    // Covers the exit by exception too, when the keychain's write throws.
    WipeOnExit wipeItem(item.data);
    keychain_->write(query(account), item);
}

void PersonKeychain::remove(const std::string& account) { keychain_->remove(query(account)); }

}  // namespace ZorurAza
