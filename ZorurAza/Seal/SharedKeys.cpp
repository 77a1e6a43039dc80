/*
 * Finds the key that opens a private note and opens the note with it. A sealed value without a key
 * id needs the person key itself; one with a key id needs a content key, which is fetched wrapped
 * and unwrapped with the person's key pair. That pair comes from memory, else from the server
 * together with this device's kept copy, and is made and published only when the server has none
 * and an organisation is given. lock_ guards the pair and content keys held in memory, while
 * fetchLock_ lets one call at a time fetch the pair and is taken before lock_.
 */
#include "ZorurAza/Seal/SharedKeys.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {
namespace {

using Json = nlohmann::json;

// An empty list passes, and callers give it a meaning: no key pair yet in fetchKeyPair, no key for
// this person yet in key. A malformed answer must not be mistaken for either.
bool isListOfObjects(const Json& answer) {
    if (!answer.is_array()) return false;
    for (const auto& row : answer) {
        if (!row.is_object()) return false;
    }
    return true;
}

// The pointer refers into the row, so it is valid only while the answer that holds the row lives.
const std::string* textMember(const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found == row.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

}  // namespace

const char* SharedKeys::Failure::what() const noexcept {
    switch (kind_) {
        case Case::locked:
            return "private notes are locked on this device";
        case Case::noKeyPair:
            return "this person has no key pair yet; it is made when private notes are next unlocked";
        case Case::waitingForKey:
            return "this shared note is waiting for its key; it opens once the person who shared it is online";
    }
    return "";
}

SharedKeys::SharedKeys(std::shared_ptr<PersonKeys> personKeys, std::shared_ptr<PersonKeyStore> store)
    : personKeys_(std::move(personKeys)), store_(std::move(store)) {}

std::optional<SymmetricKey> SharedKeys::heldPersonKey() const { return personKeys_->key(); }

std::string SharedKeys::keptAccount() const { return personKeys_->account() + ":keypair"; }

// Takes lock_ itself, so callers must not hold it; fetchKeyPair runs under fetchLock_ alone.
KeyPair::PrivateKey SharedKeys::remember(KeyPair::PrivateKey key) {
    std::lock_guard guard(lock_);
    pair_ = key;
    return key;
}

KeyPair::PrivateKey SharedKeys::keyPair(const std::optional<std::string>& org, std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (pair_) return *pair_;
    }
    // lock_ is free during the request, so forget and lookups of content keys need not wait for
    // the network. Without fetchLock_, two first calls could each generate a pair and publish
    // different ones.
    std::lock_guard fetching(fetchLock_);
    {
        // Another call may have fetched it while this one waited.
        std::lock_guard guard(lock_);
        if (pair_) return *pair_;
    }
    return fetchKeyPair(org, stop);
}

KeyPair::PrivateKey SharedKeys::fetchKeyPair(const std::optional<std::string>& org, std::stop_token stop) {
    Json answer;
    try {
        // The order of handlers matters: wire errors and cancellation pass straight through, and
        // only what remains falls back to the kept copy.
        answer = personKeys_->rpc()("get_person_keypair", Json::object(), stop);
    } catch (const WireError&) {
        throw;
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Offline, signed out or an unreadable answer: this device's copy,
        // unchecked, is better than nothing.
        auto kept = keptPair(std::nullopt);
        // Rethrows the fetch error, since keptPair has dealt with its own exceptions by the time
        // it returns.
        if (!kept) throw;
        Platform::logFailure("shared keys: fetching the key pair", std::current_exception());
        return remember(std::move(*kept));
    }
    if (!isListOfObjects(answer)) throw WireError::shape("get_person_keypair result");

    if (!answer.empty()) {
        const auto& row = answer.front();
        const auto* publicText = textMember(row, "public_key");
        const auto* sealedPrivate = textMember(row, "sealed_private");
        const auto publicKey = publicText ? Seal::base64(*publicText) : std::nullopt;
        // A damaged row is an error, not "no pair"; otherwise the code below could publish a new
        // pair over an existing one.
        if (!publicKey || sealedPrivate == nullptr) throw WireError::shape("get_person_keypair row");

        // A kept copy that matches the server's public key spares opening the sealed one, so this
        // path works even while the person key is not held.
        if (auto kept = keptPair(*publicKey)) return remember(std::move(*kept));
        const auto personKey = heldPersonKey();
        if (!personKey) throw Failure(Failure::Case::locked);
        auto opened = KeyPair::open(*sealedPrivate, *personKey, PersonKey::id(*personKey));
        // The private key must yield the public key the server lists. This is checked before keep,
        // so a mismatched pair is neither stored nor remembered.
        if (opened.publicKey().x963() != *publicKey) throw KeyPair::Unreadable();
        keep(opened);
        return remember(std::move(opened));
    }

    // key passes no organisation, so merely opening a note never creates a pair.
    if (!org) throw Failure(Failure::Case::noKeyPair);
    const auto personKey = heldPersonKey();
    if (!personKey) throw Failure(Failure::Case::locked);
    auto fresh = KeyPair::generate();
    const auto published = KeyPair::publish(fresh, *personKey, PersonKey::id(*personKey));
    // Publishing comes before keeping: if the call throws, the fresh pair is neither stored nor
    // remembered, and this device does not go on using a pair the server may not have.
    personKeys_->rpc()(
        "set_person_keypair",
        Json{{"p_org", *org}, {"p_public_key", published.publicKey}, {"p_sealed_private", published.sealedPrivate}},
        stop);
    keep(fresh);
    return remember(std::move(fresh));
}

std::optional<KeyPair::PrivateKey> SharedKeys::keptPair(const std::optional<Platform::Bytes>& publicKey) {
    const auto account = keptAccount();
    std::optional<KeptKey> kept;
    try {
        kept = store_->read(account);
    } catch (const std::exception&) {
        // As if nothing were kept.
        Platform::logFailure("shared keys: reading the kept key pair", std::current_exception());
        return std::nullopt;
    }
    if (!kept) return std::nullopt;
    const auto drop = [&]() -> std::optional<KeyPair::PrivateKey> {
        // Removing is tidying; the copy is refused either way.
        Platform::bestEffort("shared keys: removing the kept key pair", [&] { store_->remove(account); });
        return std::nullopt;
    };
    std::optional<KeyPair::PrivateKey> key;
    try {
        key = KeyPair::PrivateKey::fromRawScalar(kept->raw);
    } catch (const Platform::P256Error&) {
        return drop();
    }
    const auto point = key->publicKey().x963();
    // keep stores the id of the public point beside the scalar, so a copy whose two halves
    // disagree is dropped. The next test compares the whole point with the server's, when there is
    // one to compare.
    if (PersonKey::id(point) != kept->keyID) return drop();
    if (publicKey && point != *publicKey) return drop();
    return key;
}

void SharedKeys::keep(const KeyPair::PrivateKey& key) {
    // The pair is held for the run even when this device cannot keep it.
    Platform::bestEffort("shared keys: keeping the key pair", [&] {
        KeptKey kept(PersonKey::id(key.publicKey().x963()), key.rawScalar());
        store_->write(keptAccount(), kept);
    });
}

SymmetricKey SharedKeys::key(const std::string& note, const std::string& sealed, std::stop_token stop) {
    const auto bytes = Seal::base64(sealed);
    // Text that is not base64 also counts as having no key id; it gets the person key and fails
    // later, in Seal::openNote.
    const auto keyID = bytes ? Seal::sealedBytesKeyID(*bytes) : std::nullopt;
    if (!keyID) {
        // Sealed with the person key itself; whether it opens is found out
        // when it is opened.
        auto personKey = heldPersonKey();
        if (!personKey) throw Failure(Failure::Case::locked);
        return std::move(*personKey);
    }
    {
        std::lock_guard guard(lock_);
        // Content keys are looked up by key id alone, so a hit needs neither the key pair nor a
        // request.
        if (auto found = contentKeys_.find(*keyID); found != contentKeys_.end()) return found->second;
    }
    const auto pair = keyPair(std::nullopt, stop);
    const auto answer = personKeys_->rpc()("note_keys", Json{{"p_note", note}}, stop);
    if (!isListOfObjects(answer)) throw WireError::shape("note_keys result");
    const Json* match = nullptr;
    for (const auto& row : answer) {
        const auto* rowKeyID = textMember(row, "key_id");
        if (rowKeyID != nullptr && *rowKeyID == *keyID) {
            match = &row;
            break;
        }
    }
    const auto* wrapped = match ? textMember(*match, "wrapped") : nullptr;
    // A missing row and a row without a wrapped key end the same way: the key has not been shared
    // with this person yet.
    if (wrapped == nullptr) throw Failure(Failure::Case::waitingForKey);
    // Unwrapping is given the note, the key id and the account as its binding, so all three must
    // be those the key was wrapped for.
    auto noteKey = KeyPair::unwrap(*wrapped, pair, KeyPair::Binding{note, *keyID, personKeys_->account()});
    std::lock_guard guard(lock_);
    // Calls for the same key id may run side by side, as no lock is held while fetching; the later
    // one simply replaces the entry.
    contentKeys_.insert_or_assign(*keyID, noteKey);
    return noteKey;
}

NoteContent SharedKeys::openNote(const std::string& org, const std::string& note, const std::string& sealed,
                                 std::stop_token stop) {
    const auto noteKey = key(note, sealed, stop);
    return Seal::openNote(noteKey.bytes(), org, note, sealed);
}

// Clears memory only. The copy in the store stays, and the next keyPair call may take it up again.
void SharedKeys::forget() {
    std::lock_guard guard(lock_);
    pair_.reset();
    contentKeys_.clear();
}

}  // namespace ZorurAza
