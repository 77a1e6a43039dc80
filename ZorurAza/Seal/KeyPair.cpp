#include "ZorurAza/Seal/KeyPair.h"

#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Crypto/Hkdf.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Content/StringifiedJSON.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Seal/Seal.h"

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

namespace ZorurAza {
namespace {

using Platform::Bytes;
using Platform::BytesView;

constexpr std::string_view pemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view pemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t wrapSize = 40;  // AES key wrap of a 32-byte key
constexpr std::size_t wrappedNoteKeySize = Platform::P256PublicKey::x963Size + wrapSize;

// Secret bytes or text, wiped when they go.
struct SecretBytes {
    Bytes bytes;
    ~SecretBytes() { wipeBytes(bytes); }
};
struct SecretText {
    std::string text;
    ~SecretText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

Bytes keyEncryptionKey(const KeyPair::PrivateKey& own, const Platform::P256PublicKey& peer,
                       const KeyPair::Binding& binding) {
    SecretBytes shared{own.sharedSecret(peer)};
    return Platform::hkdfSha256(shared.bytes, {}, KeyPair::noteKeyInfo(binding), 32);
}

}  // namespace

KeyPair::PrivateKey KeyPair::generate() { return PrivateKey::generate(); }

std::string KeyPair::publicKey(const PrivateKey& key) { return Platform::base64Encode(key.publicKey().x963()); }

KeyPair::Published KeyPair::publish(const PrivateKey& key, const SymmetricKey& personKey,
                                    std::string_view personKeyID) {
    Published out;
    out.publicKey = publicKey(key);
    SecretBytes der{pkcs8(key)};
    SecretText base64{Platform::base64Encode(der.bytes)};
    SecretBytes payload{StringifiedJSON::string(base64.text).data()};
    out.sealedPrivate = Seal::seal(personKey.bytes(), Seal::Scope::Keypair{std::string(personKeyID)}, payload.bytes);
    return out;
}

Platform::Bytes KeyPair::pkcs8(const PrivateKey& key) {
    SecretText pem;
    try {
        pem.text = key.pkcs8Pem();
    } catch (const Platform::P256Error&) {
        throw Unreadable();
    }
    if (pem.text.rfind(pemBegin, 0) != 0) throw Unreadable();
    SecretText body;
    std::size_t start = 0;
    while (start < pem.text.size()) {
        std::size_t end = pem.text.find('\n', start);
        if (end == std::string::npos) end = pem.text.size();
        const std::string_view line(pem.text.data() + start, end - start);
        if (!line.empty() && line.rfind("-----", 0) != 0) body.text += line;
        start = end + 1;
    }
    auto der = Platform::base64Decode(body.text);
    if (!der) throw Unreadable();
    return std::move(*der);
}

KeyPair::PrivateKey KeyPair::fromPKCS8(BytesView der) {
    SecretText base64{Platform::base64Encode(der)};
    SecretText pem{std::string(pemBegin)};
    for (std::size_t at = 0; at < base64.text.size(); at += 64) {
        pem.text += '\n';
        pem.text.append(base64.text, at, 64);
    }
    pem.text += '\n';
    pem.text += pemEnd;
    try {
        return PrivateKey::fromPem(pem.text);
    } catch (const Platform::P256Error&) {
        throw Unreadable();
    }
}

KeyPair::PrivateKey KeyPair::open(std::string_view sealedPrivate, const SymmetricKey& personKey,
                                  std::string_view personKeyID) {
    SecretBytes payload{Seal::open(personKey.bytes(), Seal::Scope::Keypair{std::string(personKeyID)}, sealedPrivate)};
    // A top-level scalar is what is expected here: a JSON string of base64.
    auto json = nlohmann::json::parse(payload.bytes.begin(), payload.bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_string()) throw Unreadable();
    SecretText text{json.get<std::string>()};
    auto& inside = json.get_ref<std::string&>();
    OPENSSL_cleanse(inside.data(), inside.size());
    auto der = Seal::base64(text.text);
    if (!der) throw Unreadable();
    SecretBytes bytes{std::move(*der)};
    return fromPKCS8(bytes.bytes);
}

KeyPair::ContentKey KeyPair::contentKey() {
    auto key = SymmetricKey::random(32);
    auto keyID = PersonKey::id(key);
    return {std::move(key), std::move(keyID)};
}

std::string KeyPair::wrap(const SymmetricKey& noteKey, std::string_view recipientPublicKey, const Binding& binding) {
    const auto ephemeral = PrivateKey::generate();
    const auto recipientBytes = Seal::base64(recipientPublicKey);
    if (!recipientBytes || recipientBytes->size() != Platform::P256PublicKey::x963Size) throw Unreadable();
    const auto recipient = [&] {
        try {
            return Platform::P256PublicKey::fromX963(*recipientBytes);
        } catch (const Platform::P256Error&) {
            throw Unreadable();
        }
    }();
    SecretBytes kek{keyEncryptionKey(ephemeral, recipient, binding)};
    const Bytes wrapped = Platform::aesKeyWrap(kek.bytes, noteKey.bytes());
    Bytes out = ephemeral.publicKey().x963();
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    return Platform::base64Encode(out);
}

SymmetricKey KeyPair::unwrap(std::string_view wrapped, const PrivateKey& key, const Binding& binding) {
    const auto bytes = Seal::base64(wrapped);
    if (!bytes || bytes->size() != wrappedNoteKeySize) throw Unreadable();
    const BytesView all(*bytes);
    std::optional<Bytes> noteKey;
    try {
        const auto sender = Platform::P256PublicKey::fromX963(all.first(Platform::P256PublicKey::x963Size));
        SecretBytes kek{keyEncryptionKey(key, sender, binding)};
        noteKey = Platform::aesKeyUnwrap(kek.bytes, all.last(wrapSize));
    } catch (const std::exception&) {
        throw Unreadable();
    }
    if (!noteKey) throw Unreadable();
    SecretBytes raw{std::move(*noteKey)};
    if (PersonKey::id(raw.bytes) != binding.keyID) throw Unreadable();
    return SymmetricKey(raw.bytes);
}

Platform::Bytes KeyPair::noteKeyInfo(const Binding& binding) {
    std::string text(Seal::formatLabel);
    text += ":v1:note-key:";
    text += binding.note;
    text += ':';
    text += binding.keyID;
    text += ':';
    text += binding.recipient;
    return Platform::toBytes(text);
}

}  // namespace ZorurAza
