#pragma once

#include "Platform/Keychain/Keychain.h"
#include "ZorurAza/Keys/PersonKeyStore.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// Kept keys in the keychain: one generic-password item per account under the
// service below, whose value is the JSON object {"key_id", "key" (base64),
// "registered" (left out when not recorded)}.
//
// A write replaces the item in one step: a failed write leaves the old item,
// so a key that exists nowhere else is never lost to a rewrite.
//
// The Secret Service keeps items on this machine only; unlike the original
// keychain it does not carry them to the person's other devices.
class PersonKeychain : public PersonKeyStore {
public:
    static constexpr std::string_view service = "com.quillmere.notes.person-key";
    // Each item's name in the person's keyring (Seahorse, KWallet).
    static constexpr std::string_view label = "tavo helper: private-notes key";

    // The items live in `keychain`; without one, in the session's Secret
    // Service. Callers pass `sharedGroup` as the access group.
    explicit PersonKeychain(std::optional<std::string> accessGroup,
                            std::shared_ptr<Platform::Keychain> keychain = nullptr);

    // The access group configured for the build: the text under
    // "NotesKeychainGroup" in the program's info keys, unless it is missing,
    // not text, empty, an unexpanded build setting ("$(...") or a group
    // whose team prefix expanded to nothing (".com...").
    static std::optional<std::string> sharedGroup(const nlohmann::json& infoKeys);

    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    // None when nothing is there or the item is not a readable record (the
    // item is then left alone). Throws Platform::KeychainError, whose code
    // is the keychain's status, for any other failure.
    std::optional<KeptKey> read(const std::string& account) override;
    // Throws Platform::KeychainError; the old item stays when it does.
    void write(const std::string& account, const KeptKey& key) override;
    // Throws Platform::KeychainError; nothing there is no error.
    void remove(const std::string& account) override;

private:
    Platform::KeychainQuery query(const std::string& account) const;

    std::optional<std::string> accessGroup_;
    std::shared_ptr<Platform::Keychain> keychain_;
};

}  // namespace ZorurAza
