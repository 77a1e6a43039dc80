// The typed seal and open operations of Seal.
#include "Platform/Text/Base64.h"
#include "ZorurAza/Content/StringifiedJSON.h"
#include "ZorurAza/Seal/Seal.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace ZorurAza {
namespace {

using Platform::Bytes;
using Platform::BytesView;
using Json = nlohmann::json;
using Member = StringifiedJSON::Member;

Seal::Scope::Note noteScope(std::string_view org, std::string_view note) {
    return {std::string(org), std::string(note)};
}

// The kind travels in the Item type, not in an argument: the same org, note and id give one scope
// as Scope::Capture and another as Scope::Extraction, so a value sealed as one kind does not open
// as the other.
template <typename Item>
Item itemScope(std::string_view org, std::string_view note, std::string_view id) {
    return {std::string(org), std::string(note), std::string(id)};
}

// The key id is handed on as an optional because absent and empty differ: std::nullopt asks for
// version 1, while an empty view is taken as an id and refused.
std::string sealJSON(BytesView key, std::optional<std::string_view> keyID, const Seal::Scope& scope,
                     const StringifiedJSON& json) {
    return Seal::seal(key, keyID, scope, json.data());
}

// Opens and parses a payload whose top level must be an object.
Json openObject(BytesView key, const Seal::Scope& scope, std::string_view sealed) {
    const Bytes payload = Seal::open(key, scope, sealed);
    // With the last argument false, a parse error yields a discarded value instead of an exception
    // of the JSON library. Bad JSON therefore ends in the same Unreadable as a wrong key, and so
    // does valid JSON of another shape, such as a bare array.
    auto json = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw Seal::Unreadable();
    return json;
}

// A JSON null is not a string, so it reads as none, just like a missing member. An empty string
// stays an empty string.
std::optional<std::string> text(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& element) {
    // The library counts unsigned numbers as integers too, so they are excluded here and
    // range-checked below. Its parser stores -5 as signed and 5 as unsigned.
    if (element.is_number_integer() && !element.is_number_unsigned()) return element.get<std::int64_t>();
    if (element.is_number_unsigned()) {
        const auto value = element.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 fits only the unsigned type and
        // would turn negative in the cast, so it reads as none.
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (element.is_number_float()) {
        // Cut toward zero; a number outside the 64-bit range has no integer.
        const double cut = std::trunc(element.get<double>());
        // The upper bound is exclusive because 2^63 is exact as a double while INT64_MAX is not
        // and would round up to it. The cast below is undefined outside this range. Writing the
        // test as a negated "inside" also refuses NaN, for which every comparison is false.
        if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) return std::nullopt;
        // 3.9 becomes 3 and -3.9 becomes -3.
        return static_cast<std::int64_t>(cut);
    }
    if (element.is_boolean()) return element.get<bool>() ? 1 : 0;
    return std::nullopt;
}

// Position carries the meaning: openExtraction reads element 0 as start and element 1 as end. A
// missing start must still take up its element, or the end would be read as the start.
StringifiedJSON span(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return StringifiedJSON::array({StringifiedJSON::integer(start), StringifiedJSON::integer(end)});
}

}  // namespace

// The member names must match those openNote looks up. A name changed on one side only would raise
// no error; the field would just read as none.
std::string Seal::sealNote(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                           std::string_view note, const NoteContent& content) {
    return sealJSON(key, keyID, noteScope(org, note),
                    StringifiedJSON::object({Member{"title", StringifiedJSON::string(content.title)},
                                             Member{"body", StringifiedJSON::string(content.body)}}));
}

// Any JSON object that opens under this scope is accepted: one with neither member gives a
// NoteContent with both fields none, not an error.
NoteContent Seal::openNote(BytesView key, std::string_view org, std::string_view note, std::string_view sealed) {
    const auto json = openObject(key, noteScope(org, note), sealed);
    return NoteContent{text(json, "title"), text(json, "body")};
}

std::string Seal::sealCapture(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                              std::string_view note, std::string_view id, const std::optional<std::string>& raw,
                              const std::optional<std::string>& cleaned) {
    return sealJSON(key, keyID, itemScope<Scope::Capture>(org, note, id),
                    StringifiedJSON::object({Member{"raw", StringifiedJSON::string(raw)},
                                             Member{"cleaned", StringifiedJSON::string(cleaned)}}));
}

// A transit transcript has the same two members but is sealed under Scope::CaptureTransit, so it
// does not open here.
Seal::CaptureText Seal::openCapture(BytesView key, std::string_view org, std::string_view note, std::string_view id,
                                    std::string_view sealed) {
    const auto json = openObject(key, itemScope<Scope::Capture>(org, note, id), sealed);
    return CaptureText{text(json, "raw"), text(json, "cleaned")};
}

// Bypasses sealJSON, so the audio gets neither a JSON wrapper nor base64. With a key id, 1000
// bytes of audio become 1045 sealed bytes; the text form of those would take 1396 characters.
Platform::Bytes Seal::sealCaptureAudio(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                       std::string_view note, std::string_view id, BytesView audio) {
    return sealBytes(key, itemScope<Scope::CaptureAudio>(org, note, id), audio, keyID);
}

Platform::Bytes Seal::openCaptureAudio(BytesView key, std::string_view org, std::string_view note, std::string_view id,
                                       BytesView sealed) {
    return openBytes(key, itemScope<Scope::CaptureAudio>(org, note, id), sealed);
}

std::string Seal::sealExtraction(BytesView key, std::string_view org, std::string_view note, std::string_view id,
                                 const std::optional<std::string>& value, Span extractionSpan) {
    // The missing key id is fixed here, so a caller holding a shared note key cannot record its id
    // through this method; sealDerivedExtraction takes one.
    return sealJSON(key, std::nullopt, itemScope<Scope::Extraction>(org, note, id),
                    StringifiedJSON::object({Member{"value", StringifiedJSON::string(value)},
                                             Member{"span", span(extractionSpan.start, extractionSpan.end)}}));
}

// Uses the same scope as sealExtraction, so openExtraction opens both forms. It reads only the
// value and the span; the two time members are passed over.
std::string Seal::sealDerivedExtraction(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                        std::string_view note, std::string_view id, const std::string& value,
                                        std::int64_t start, std::int64_t end,
                                        const std::optional<std::string>& startsAt,
                                        const std::optional<std::string>& endsAt) {
    return sealJSON(
        key, keyID, itemScope<Scope::Extraction>(org, note, id),
        StringifiedJSON::object({Member{"value", StringifiedJSON::string(value)}, Member{"span", span(start, end)},
                                 Member{"starts_at", StringifiedJSON::string(startsAt)},
                                 Member{"ends_at", StringifiedJSON::string(endsAt)}}));
}

Seal::Extraction Seal::openExtraction(BytesView key, std::string_view org, std::string_view note, std::string_view id,
                                      std::string_view sealed) {
    const auto json = openObject(key, itemScope<Scope::Extraction>(org, note, id), sealed);
    Extraction out{text(json, "value"), {}};
    const auto found = json.find("span");
    // Anything but an array leaves both ends none without failing the whole extraction. The size
    // checks are needed because indexing a const JSON array past its end is undefined. [5] gives
    // start 5 and no end; elements after the second are ignored.
    if (found != json.end() && found->is_array()) {
        if (found->size() > 0) out.span.start = integer((*found)[0]);
        if (found->size() > 1) out.span.end = integer((*found)[1]);
    }
    return out;
}

// The kind is part of the encrypted payload; the scope names only which classification it is, so
// it can be rebuilt for opening without knowing the kind.
std::string Seal::sealClassification(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                     std::string_view note, std::string_view id, const std::string& kind) {
    return sealJSON(key, keyID, itemScope<Scope::Classification>(org, note, id),
                    StringifiedJSON::object({Member{"kind", StringifiedJSON::string(kind)}}));
}

std::string Seal::sealPlacementReason(BytesView key, std::optional<std::string_view> keyID, std::string_view org,
                                      std::string_view note, std::string_view id, const std::string& reason) {
    return sealJSON(key, keyID, itemScope<Scope::Placement>(org, note, id),
                    StringifiedJSON::object({Member{"reason", StringifiedJSON::string(reason)}}));
}

std::string Seal::sealTransitTranscript(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                        std::string_view id, const std::string& raw) {
    // The null keeps both members of a capture's payload present while saying that there is no
    // cleaned text yet.
    const auto payload = StringifiedJSON::object(
        {Member{"raw", StringifiedJSON::string(raw)}, Member{"cleaned", StringifiedJSON::null()}});
    // sealTransit returns bytes, so the text form is made here, giving the same base64 layout as
    // the other text sealers.
    return Platform::base64Encode(sealTransit(transitKey, org, note, id, payload.data()));
}

Platform::Bytes Seal::sealTransit(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                  std::string_view id, BytesView payload) {
    return sealBytes(transitKey.key, itemScope<Scope::CaptureTransit>(org, note, id), payload, transitKey.hex());
}

Platform::Bytes Seal::openTransit(const TransitKey& transitKey, std::string_view org, std::string_view note,
                                  std::string_view id, BytesView sealed) {
    const auto keyID = sealedBytesKeyID(sealed);
    // openBytes accepts either version, so this test is what limits transit to version 2: a
    // version-1 value has no key id and is refused even if the key would open it. The header alone
    // proves little: 17 bytes with the right id pass here and then fail in openBytes, being under
    // the 45-byte minimum.
    if (!keyID || *keyID != transitKey.hex()) throw Unreadable();
    return openBytes(transitKey.key, itemScope<Scope::CaptureTransit>(org, note, id), sealed);
}

}  // namespace ZorurAza
