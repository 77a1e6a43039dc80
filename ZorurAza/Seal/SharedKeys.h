#pragma once

#include "ZorurAza/Content/NoteContent.h"
#include "ZorurAza/Keys/PersonKeyStore.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Keys/SymmetricKey.h"
#include "ZorurAza/Seal/KeyPair.h"
#include "ZorurAza/Seal/NoteKeyring.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace ZorurAza {

// Which key opens a sealed private-note value, for one signed-in person on
// one device: the person key for version-1 values, a note key (wrapped for
// the person's P-256 key pair and fetched from the server) for version-2
// values. The key pair and every unwrapped note key are cached for the run;
// no failure is. Safe from any thread; calls block while the server is
// asked, and `stop` cancels a wait between the server call's attempts.
class SharedKeys : public NoteKeyring {
public:
    class Failure : public std::exception {
    public:
        enum class Case { locked, noKeyPair, waitingForKey };

        explicit Failure(Case kind) : kind_(kind) {}
        Case kind() const { return kind_; }
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
    };

    // `store` keeps this device's copy of the key pair under the person's
    // account followed by ":keypair".
    SharedKeys(std::shared_ptr<PersonKeys> personKeys, std::shared_ptr<PersonKeyStore> store);

    // The person's key pair: cached, else the server's (opened with the held
    // person key, or this device's matching kept copy), else, with an
    // organisation, a new one published. Throws Failure, WireError,
    // Seal::Unreadable, KeyPair::Unreadable or the remote call's own error.
    KeyPair::PrivateKey keyPair(const std::optional<std::string>& org, std::stop_token stop = {});

    // The key that opens `sealed` of note `note`; also Failure waitingForKey
    // while no note key for the value's key id was shared with the person.
    SymmetricKey key(const std::string& note, const std::string& sealed, std::stop_token stop = {}) override;

    // key(note, sealed), then Seal::openNote with it.
    NoteContent openNote(const std::string& org, const std::string& note, const std::string& sealed,
                         std::stop_token stop = {});

    // Drops the cached key pair and note keys; the kept copy stays.
    void forget();

    // This device's kept copy of the key pair, when it is sound and (given a
    // public key) is that public key's pair; an unsound or other copy is
    // removed.
    std::optional<KeyPair::PrivateKey> keptPair(const std::optional<Platform::Bytes>& publicKey);
    // Keeps the key pair on this device; a failing write is ignored.
    void keep(const KeyPair::PrivateKey& key);

private:
    std::optional<SymmetricKey> heldPersonKey() const;
    std::string keptAccount() const;
    KeyPair::PrivateKey remember(KeyPair::PrivateKey key);
    KeyPair::PrivateKey fetchKeyPair(const std::optional<std::string>& org, std::stop_token stop);

    std::shared_ptr<PersonKeys> personKeys_;
    std::shared_ptr<PersonKeyStore> store_;

    // Guards pair_ and contentKeys_ only; never held across a remote call or
    // a keychain access.
    mutable std::mutex lock_;
    std::optional<KeyPair::PrivateKey> pair_;
    std::map<std::string, SymmetricKey> contentKeys_;

    // Makes calls of keyPair that overlap while nothing is cached share one
    // fetch, so a person without a key pair gets one publication, not two.
    std::mutex fetchLock_;
};

}  // namespace ZorurAza
