#pragma once

#include "Platform/Keychain/Keychain.h"
#include "ZorurAza/SignInHandoff/HandoffStore.h"

#include <memory>
#include <string_view>

namespace ZorurAza {

// The offer in the keychain item the main app writes: service
// `HandoffKeychain::service`, account "offer", the shared access group, the
// offer's JSON as its value.
class HandoffKeychain : public HandoffStore {
public:
    static constexpr const char* service = "com.quillmere.notes.mac-handoff";
    static constexpr const char* group = "Z9X4K2W7Q5.com.quillmere.notes.shared";
    // The item's name in the person's keyring (Seahorse, KWallet).
    static constexpr std::string_view label = "tavo helper: sign-in offer";

    HandoffKeychain(std::string accessGroup, std::shared_ptr<Platform::Keychain> keychain);

    const std::string& accessGroup() const { return accessGroup_; }

    // No item, or bytes that are not an offer: none.
    std::optional<HandoffOffer> read() override;
    // Replaces the item in one step: a failed write leaves the old offer.
    void write(const HandoffOffer& offer) override;
    void remove() override;

private:
    Platform::KeychainQuery query() const { return {service, "offer", accessGroup_}; }

    std::string accessGroup_;
    std::shared_ptr<Platform::Keychain> keychain_;
};

}  // namespace ZorurAza
