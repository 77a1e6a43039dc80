#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Content/NoteContent.h"
#include "ZorurAza/Keys/TransitKey.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ZorurAza {

// The sealed-value format: AES-GCM ciphertext whose associated data binds it
// to its scope (an organisation, a note, an item of the note) and, in
// version 2, to the id of the key that sealed it.
//
//   version 1: 0x01 | nonce (12) | ciphertext | tag (16)
//   version 2: 0x02 | key id (16) | nonce (12) | ciphertext | tag (16)
//
// The text form is standard base64 of those bytes. Keys are raw symmetric
// key bytes (32 in every use here). Every operation is stateless and safe on
// any thread. Every seal draws a fresh random nonce.
struct Seal {
    Seal() = delete;

    // The one word that heads every sealed value's associated data and every
    // note-key derivation's info. Values sealed under another word do not
    // open; never change it.
    static constexpr std::string_view formatLabel = "tavoseal";

    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t keyIDSize = 16;
    static constexpr std::size_t minimumV1 = 1 + nonceSize + tagSize;              // 29
    static constexpr std::size_t minimumV2 = 1 + keyIDSize + nonceSize + tagSize;  // 45

    // The one error of opening; a caller cannot tell a wrong key, a wrong
    // scope and damaged data apart.
    class Unreadable : public std::exception {
    public:
        const char* what() const noexcept override { return "this private note does not open with this key"; }
    };

    // What a sealed value belongs to.
    struct Scope {
        enum class Case {
            note,
            capture,
            extraction,
            classification,
            placement,
            attachment,
            captureAudio,
            captureTransit,
            keypair,
        };

        struct Note {
            std::string org;
            std::string note;
            bool operator==(const Note&) const = default;
        };
        // An item within a note; for captures `id` is the capture id.
        template <Case kind>
        struct Item {
            std::string org;
            std::string note;
            std::string id;
            bool operator==(const Item&) const = default;
        };
        using Capture = Item<Case::capture>;
        using Extraction = Item<Case::extraction>;
        using Classification = Item<Case::classification>;
        using Placement = Item<Case::placement>;
        using Attachment = Item<Case::attachment>;
        using CaptureAudio = Item<Case::captureAudio>;
        using CaptureTransit = Item<Case::captureTransit>;
        // The person's private key, sealed under the person key of id `key`.
        struct Keypair {
            std::string key;
            bool operator==(const Keypair&) const = default;
        };

        using Value = std::variant<Note, Capture, Extraction, Classification, Placement, Attachment, CaptureAudio,
                                   CaptureTransit, Keypair>;

        template <typename T>
        requires std::is_constructible_v<Value, T&&> Scope(T&& scope)
            : value(std::forward<T>(scope)) {}  // NOLINT(google-explicit-constructor)

        Value value;

        Case kind() const { return static_cast<Case>(value.index()); }

        // The scope's own parts of the associated data, in order, e.g.
        // "capture", org, note, id.
        std::vector<std::string> parts() const;

        // The UTF-8 bytes of label ":" "v1"|"v2" [":" keyID] ":" parts...,
        // joined with single colons, parts used as given. With a key id it is
        // the version-2 form, without one the version-1 form.
        Platform::Bytes associatedData(std::optional<std::string_view> keyID) const;

        bool operator==(const Scope&) const = default;
    };

    // Seals `json` as version 1 and returns the text form. Throws only the
    // cipher's error (Platform::AesGcmError for a key it cannot take).
    static std::string seal(Platform::BytesView key, const Scope& scope, Platform::BytesView json);

    // Seals as version 2 under `keyID`; throws Unreadable, before anything is
    // encrypted, when `keyID` is not 32 lower-case hexadecimal digits.
    static std::string sealShared(Platform::BytesView key, std::string_view keyID, const Scope& scope,
                                  Platform::BytesView json);

    // Version 1 without a key id, version 2 with one (an empty id is one, and
    // fails).
    static std::string seal(Platform::BytesView key, std::optional<std::string_view> keyID, const Scope& scope,
                            Platform::BytesView json);

    // Opens either version of the text form; throws Unreadable.
    static Platform::Bytes open(Platform::BytesView key, const Scope& scope, std::string_view sealed);

    // Seals as version 1 (no key id) or 2, returning bytes. A key id that is
    // not one throws Unreadable (after encryption; nothing is returned).
    static Platform::Bytes sealBytes(Platform::BytesView key, const Scope& scope, Platform::BytesView payload,
                                     std::optional<std::string_view> keyID = std::nullopt);

    // Opens either version from bytes; every failure, a cipher error included,
    // is Unreadable.
    static Platform::Bytes openBytes(Platform::BytesView key, const Scope& scope, Platform::BytesView sealed);

    // The key id in a version-2 header (first byte 2 and more than 16 bytes;
    // a whole value is not required), or none.
    static std::optional<std::string> sealedKeyID(std::string_view sealed);
    static std::optional<std::string> sealedBytesKeyID(Platform::BytesView sealed);

    // stripWhitespace, then strict standard base64; none when that fails.
    static std::optional<Platform::Bytes> base64(std::string_view text);

    // The 16 bytes of a key id: exactly 32 characters of 0-9 and a-f (upper
    // case refused); none otherwise.
    static std::optional<Platform::Bytes> keyIDBytes(std::string_view keyID);

    // The text without any white space or line break: general categories Zs,
    // Zl and Zp, U+0009 to U+000D and U+0085. Other bytes, also bytes that
    // are not UTF-8, are kept.
    static std::string stripWhitespace(std::string_view text);

    // Two lower-case hexadecimal digits per byte, no separator.
    static std::string hexString(Platform::BytesView bytes);

    // --- Typed operations: one fixed scope and JSON shape per kind of
    // content. Sealers throw Unreadable (a key id that is not one) or the
    // cipher's error; openers throw only Unreadable. A member of an opened
    // payload that is missing or of another type reads as none.

    struct CaptureText {
        std::optional<std::string> raw;
        std::optional<std::string> cleaned;
        bool operator==(const CaptureText&) const = default;
    };
    struct Span {
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        bool operator==(const Span&) const = default;
    };
    struct Extraction {
        std::optional<std::string> value;
        Span span;
        bool operator==(const Extraction&) const = default;
    };

    // {"title","body"} under note(org, note); version by key id.
    static std::string sealNote(Platform::BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                std::string_view note, const NoteContent& content);
    static NoteContent openNote(Platform::BytesView key, std::string_view org, std::string_view note,
                                std::string_view sealed);

    // {"raw","cleaned"} under capture(org, note, id); version by key id.
    static std::string sealCapture(Platform::BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                   std::string_view note, std::string_view id, const std::optional<std::string>& raw,
                                   const std::optional<std::string>& cleaned);
    static CaptureText openCapture(Platform::BytesView key, std::string_view org, std::string_view note,
                                   std::string_view id, std::string_view sealed);

    // The audio bytes as they are under captureAudio(org, note, id); bytes,
    // not text, for uploading as a file.
    static Platform::Bytes sealCaptureAudio(Platform::BytesView key, std::optional<std::string_view> keyID,
                                            std::string_view org, std::string_view note, std::string_view id,
                                            Platform::BytesView audio);
    static Platform::Bytes openCaptureAudio(Platform::BytesView key, std::string_view org, std::string_view note,
                                            std::string_view id, Platform::BytesView sealed);

    // {"value","span":[start,end]} under extraction(org, note, id); always
    // version 1.
    static std::string sealExtraction(Platform::BytesView key, std::string_view org, std::string_view note,
                                      std::string_view id, const std::optional<std::string>& value, Span span);
    // {"value","span","starts_at","ends_at"}; version by key id.
    static std::string sealDerivedExtraction(Platform::BytesView key, std::optional<std::string_view> keyID,
                                             std::string_view org, std::string_view note, std::string_view id,
                                             const std::string& value, std::int64_t start, std::int64_t end,
                                             const std::optional<std::string>& startsAt,
                                             const std::optional<std::string>& endsAt);
    // "span" elements 0 and 1 read as integers when they are numbers
    // (fractions cut toward zero, true and false as 1 and 0; a number no
    // 64-bit integer holds reads as none).
    static Extraction openExtraction(Platform::BytesView key, std::string_view org, std::string_view note,
                                     std::string_view id, std::string_view sealed);

    // {"kind"} under classification(org, note, id); version by key id.
    static std::string sealClassification(Platform::BytesView key, std::optional<std::string_view> keyID,
                                          std::string_view org, std::string_view note, std::string_view id,
                                          const std::string& kind);
    // {"reason"} under placement(org, note, id); version by key id.
    static std::string sealPlacementReason(Platform::BytesView key, std::optional<std::string_view> keyID,
                                           std::string_view org, std::string_view note, std::string_view id,
                                           const std::string& reason);

    // Transit forms: always version 2 under the transit key's id without "-"
    // and in lower case (TransitKey::hex), scope captureTransit(org, note,
    // id). An id that is then no key id throws Unreadable.
    static std::string sealTransitTranscript(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                             std::string_view id, const std::string& raw);
    static Platform::Bytes sealTransit(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                       std::string_view id, Platform::BytesView payload);
    // Refuses, without decrypting, a value that is not version 2 under this
    // transit key's id.
    static Platform::Bytes openTransit(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                       std::string_view id, Platform::BytesView sealed);

private:
    friend struct SealForTesting;
    static Platform::Bytes sealWithNonce(Platform::BytesView key, const Scope& scope, Platform::BytesView payload,
                                         std::optional<std::string_view> keyID, Platform::BytesView nonce);
};

}  // namespace ZorurAza
