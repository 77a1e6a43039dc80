#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Keys/SymmetricKey.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// The person key: one 256-bit key per person that opens private notes, and
// its copy wrapped under a recovery phrase for the server. Stateless; safe
// from any thread.
struct PersonKey {
    // PBKDF2 rounds used when a key is wrapped at set-up.
    static constexpr std::int64_t kdfIterations = 600000;
    // The least number of Unicode scalars in a trimmed recovery phrase.
    static constexpr std::size_t minPassphraseLength = 12;
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t saltSize = 16;
    static constexpr std::string_view kdfName = "pbkdf2-sha256";

    // The phrase-wrapped key as the server keeps it.
    struct Wrapped {
        std::string keyID;
        std::string kdf;
        std::int64_t iterations = 0;
        std::string salt;     // base64 of the salt bytes
        std::string wrapped;  // base64 of the AES key wrap output

        friend bool operator==(const Wrapped&, const Wrapped&) = default;

        // All five members; "iterations" as a JSON number.
        nlohmann::json toJSON() const;
        // Needs all five members with their types ("iterations" an integer
        // number); other members are ignored. Throws nlohmann::json's
        // out_of_range or type_error otherwise.
        static Wrapped fromJSON(const nlohmann::json& json);
    };

    class Failure : public std::exception {
    public:
        enum class Case { passphrase, unknownKDF, wrongPassphrase, malformed };

        static Failure passphrase(std::string problem) { return {Case::passphrase, std::move(problem)}; }
        static Failure unknownKDF(std::string name) { return {Case::unknownKDF, std::move(name)}; }
        static Failure wrongPassphrase() { return {Case::wrongPassphrase, {}}; }
        static Failure malformed() { return {Case::malformed, {}}; }

        Case kind() const { return kind_; }
        // The phrase problem or the derivation's name; empty for the others.
        const std::string& payload() const { return payload_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind_ == b.kind_ && a.payload_ == b.payload_;
        }

    private:
        Failure(Case kind, std::string payload);

        Case kind_;
        std::string payload_;
        std::string description_;
    };

    // A fresh random 256-bit key.
    static SymmetricKey generate();
    // The key's bytes.
    static Platform::Bytes raw(const SymmetricKey& key);
    // The key id: the first 16 bytes of the SHA-256 of the bytes, as 32
    // lower-case hexadecimal digits.
    static std::string id(Platform::BytesView raw);
    static std::string id(const SymmetricKey& key);

    // What is wrong with a phrase that is to become a recovery phrase, or
    // none. Judges the trimmed phrase by its Unicode scalars.
    static std::optional<std::string> passphraseProblem(std::string_view phrase);

    // Wraps the key under the phrase (as given, untrimmed) with a fresh salt.
    // Throws Failure, or Platform::AesKeyWrapError when the key wrap itself
    // cannot run.
    static Wrapped wrap(const SymmetricKey& key, std::string_view passphrase, std::int64_t iterations);

    // Opens a record with the phrase. Throws Failure: wrongPassphrase when
    // the key wrap's integrity check fails; malformed when what opens is not
    // a 32-byte key whose id is the record's key id.
    static SymmetricKey unwrap(const Wrapped& record, std::string_view passphrase);

    // PBKDF2-HMAC-SHA256 over the NFC form of the phrase, 32 bytes. Throws
    // Failure: wrongPassphrase for an empty phrase, an empty salt, rounds
    // outside 1 to 4294967295 or a phrase that is not well-formed UTF-8;
    // malformed when the derivation itself fails.
    static SymmetricKey deriveWrappingKey(std::string_view passphrase, Platform::BytesView salt,
                                          std::int64_t iterations);
};

}  // namespace ZorurAza
