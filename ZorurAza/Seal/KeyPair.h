#pragma once

#include "Platform/Bytes.h"
#include "Platform/Crypto/P256.h"
#include "ZorurAza/Keys/SymmetricKey.h"

#include <exception>
#include <string>
#include <string_view>

namespace ZorurAza {

// A person's P-256 key pair and the note keys wrapped for it. The public key
// is published for others to wrap note keys to; the private key travels
// sealed under the person key. Stateless; safe on any thread.
//
// A wrapped note key is base64 of 105 bytes: the sender's ephemeral public
// key (65, uncompressed X9.63) and the AES key wrap (RFC 3394) of the 32-byte
// note key (40) under HKDF-SHA256(ECDH secret, empty salt, noteKeyInfo).
struct KeyPair {
    KeyPair() = delete;

    using PrivateKey = Platform::P256PrivateKey;

    class Unreadable : public std::exception {
    public:
        const char* what() const noexcept override { return "this key does not open with this device's keys"; }
    };

    // What the server keeps for the person.
    struct Published {
        std::string publicKey;      // base64 of the 65-byte X9.63 public key
        std::string sealedPrivate;  // version-1 sealed value, scope keypair
        bool operator==(const Published&) const = default;
    };

    // What a wrapped note key is bound to; it opens only with the same three.
    struct Binding {
        std::string note;
        std::string keyID;      // the note key's key id
        std::string recipient;  // the recipient's person id
        bool operator==(const Binding&) const = default;
    };

    struct ContentKey {
        SymmetricKey key;
        std::string keyID;
    };

    static PrivateKey generate();

    // Base64 of the uncompressed X9.63 public key: 88 characters.
    static std::string publicKey(const PrivateKey& key);

    // The public key text and the private key sealed under the person key.
    // Throws Unreadable when the key cannot be exported.
    static Published publish(const PrivateKey& key, const SymmetricKey& personKey, std::string_view personKeyID);

    // The PKCS#8 DER bytes; throws Unreadable.
    static Platform::Bytes pkcs8(const PrivateKey& key);
    // Reads PKCS#8 DER bytes as a P-256 private key; throws Unreadable.
    static PrivateKey fromPKCS8(Platform::BytesView der);

    // Opens a sealed private key: Seal::Unreadable when the sealed value does
    // not open, Unreadable when what opens holds no usable key.
    static PrivateKey open(std::string_view sealedPrivate, const SymmetricKey& personKey, std::string_view personKeyID);

    // A fresh 256-bit note key and its key id.
    static ContentKey contentKey();

    // Wraps a note key for the holder of `recipientPublicKey` (white space in
    // the text is ignored). Throws Unreadable for a recipient key that is not
    // base64 of a 65-byte curve point; errors of the key agreement or the
    // key wrap pass on.
    static std::string wrap(const SymmetricKey& noteKey, std::string_view recipientPublicKey, const Binding& binding);

    // Throws Unreadable for anything that is not a note key wrapped for this
    // private key and this binding.
    static SymmetricKey unwrap(std::string_view wrapped, const PrivateKey& key, const Binding& binding);

    // The HKDF info: label ":v1:note-key:" note ":" keyID ":" recipient.
    static Platform::Bytes noteKeyInfo(const Binding& binding);
};

}  // namespace ZorurAza
