/*
 * Makes and names a person's key, and wraps or opens it with a recovery phrase. Both directions
 * derive the same wrapping key from phrase, salt and rounds, then run the AES key wrap one way or
 * the other; the record carries salt and rounds so that opening can repeat the derivation. The key
 * id is a hash of the key itself, which lets opening confirm that it got the key the record names.
 */
#include "ZorurAza/Keys/PersonKey.h"

#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Crypto/Pbkdf2.h"
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "Platform/Unicode/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>

#include <limits>

namespace ZorurAza {

namespace {

// OPENSSL_cleanse is used because a compiler may drop a plain overwrite of memory that is not read
// again.
void wipeText(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

std::string describe(PersonKey::Failure::Case kind, const std::string& payload) {
    switch (kind) {
        case PersonKey::Failure::Case::passphrase:
            return payload;
        case PersonKey::Failure::Case::unknownKDF:
            return "unknown key derivation " + payload;
        case PersonKey::Failure::Case::wrongPassphrase:
            return "that recovery phrase does not open your private notes";
        case PersonKey::Failure::Case::malformed:
            return "the key is not in the expected form";
    }
    return {};
}

std::int64_t readInteger(const nlohmann::json& json, const char* name) {
    const auto& value = json.at(name);
    // The library can hold whole numbers as unsigned, so 9223372036854775808 is refused here
    // instead of turning negative. A number written as 1.0 is a float and is refused too.
    const bool fits =
        value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be a whole number for ") + name + ", but is " + value.type_name(), &value);
    }
    return value.get<std::int64_t>();
}

}  // namespace

// The description is built from the members, not the parameter, which has been moved from by then.
// This relies on kind_ and payload_ being declared before description_.
PersonKey::Failure::Failure(Case kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

nlohmann::json PersonKey::Wrapped::toJSON() const {
    return {{"key_id", keyID}, {"kdf", kdf}, {"iterations", iterations}, {"salt", salt}, {"wrapped", wrapped}};
}

PersonKey::Wrapped PersonKey::Wrapped::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                                 &json);
    }
    Wrapped record;
    record.keyID = json.at("key_id").get<std::string>();
    record.kdf = json.at("kdf").get<std::string>();
    record.iterations = readInteger(json, "iterations");
    record.salt = json.at("salt").get<std::string>();
    record.wrapped = json.at("wrapped").get<std::string>();
    return record;
}

SymmetricKey PersonKey::generate() { return SymmetricKey::random(keySize); }

Platform::Bytes PersonKey::raw(const SymmetricKey& key) { return key.copyBytes(); }

std::string PersonKey::id(Platform::BytesView raw) {
    const auto digest = Platform::sha256(raw);
    return Platform::hexEncode(Platform::BytesView(digest.data(), 16));
}

std::string PersonKey::id(const SymmetricKey& key) { return id(key.bytes()); }

std::optional<std::string> PersonKey::passphraseProblem(std::string_view phrase) {
    std::size_t count = 0;
    try {
        count = Platform::countScalars(Platform::trimWhitespaceAndNewlines(phrase));
    } catch (const Platform::UnicodeError&) {
        count = 0;  // text that is not UTF-8 cannot be typed again as a phrase
    }
    if (count >= minPassphraseLength) return std::nullopt;
    return "Use at least " + std::to_string(minPassphraseLength) + " characters.";
}

SymmetricKey PersonKey::deriveWrappingKey(std::string_view passphrase, Platform::BytesView salt,
                                          std::int64_t iterations) {
    std::string normalized;
    try {
        // An accented letter can be typed as one scalar or as a letter plus a combining mark. NFC
        // makes both the same bytes, so the phrase gives the same key on either keyboard.
        normalized = Platform::normalizeNFC(passphrase);
    } catch (const Platform::UnicodeError&) {
        throw Failure::wrongPassphrase();
    }
    const auto phraseBytes = Platform::asBytes(normalized);
    // The range is checked while the number is still signed; a negative count cast to unsigned
    // would become a huge number of rounds.
    const bool roundsFit =
        iterations >= 1 && iterations <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    if (phraseBytes.empty() || salt.empty() || !roundsFit) {
        wipeText(normalized);
        throw Failure::wrongPassphrase();
    }
    Platform::Bytes derived;
    try {
        derived = Platform::pbkdf2HmacSha256(phraseBytes, salt, static_cast<std::uint64_t>(iterations), keySize);
    } catch (const Platform::Pbkdf2Error&) {
        // The normalized copy of the phrase is wiped on the failing path as well as on the normal
        // one below.
        wipeText(normalized);
        throw Failure::malformed();
    }
    wipeText(normalized);
    SymmetricKey key(derived);
    wipeBytes(derived);
    return key;
}

PersonKey::Wrapped PersonKey::wrap(const SymmetricKey& key, std::string_view passphrase, std::int64_t iterations) {
    Platform::Bytes salt;
    try {
        salt = Platform::randomBytes(saltSize);
    } catch (const std::exception&) {
        throw Failure::malformed();
    }
    // The phrase is judged before the derivation, whose cost grows with the rounds.
    if (auto problem = passphraseProblem(passphrase)) throw Failure::passphrase(*problem);
    const auto wrappingKey = deriveWrappingKey(passphrase, salt, iterations);
    const auto wrapped = Platform::aesKeyWrap(wrappingKey.bytes(), key.bytes());
    // The rounds used are stored with the key, so a later change of kdfIterations leaves existing
    // records readable.
    return Wrapped{id(key), std::string(kdfName), iterations, Platform::base64Encode(salt),
                   Platform::base64Encode(wrapped)};
}

SymmetricKey PersonKey::unwrap(const Wrapped& record, std::string_view passphrase) {
    // Checked first, so a record made with another derivation is reported by that name and not as
    // a wrong phrase.
    if (record.kdf != kdfName) throw Failure::unknownKDF(record.kdf);
    const auto salt = Platform::base64Decode(record.salt);
    if (!salt) throw Failure::malformed();
    const auto wrapped = Platform::base64Decode(record.wrapped);
    if (!wrapped) throw Failure::malformed();
    const auto wrappingKey = deriveWrappingKey(passphrase, *salt, record.iterations);
    auto opened = Platform::aesKeyUnwrap(wrappingKey.bytes(), *wrapped);
    // A wrong phrase derives another wrapping key, and the integrity check fails. A salt that was
    // altered but still decodes ends the same way, so this failure does not prove that the phrase
    // was mistyped.
    if (!opened) throw Failure::wrongPassphrase();
    // What opens must be the key the record names; anything else would be
    // kept and used under a key id that is not its own.
    const bool sound = opened->size() == keySize && id(*opened) == record.keyID;
    // The check above has to read the opened bytes before they are wiped, and the wipe comes
    // before the throw so that a refused key does not stay in this buffer.
    SymmetricKey key(*opened);
    wipeBytes(*opened);
    if (!sound) throw Failure::malformed();
    return key;
}

}  // namespace ZorurAza
