#include "ZorurAza/Seal/Seal.h"

#include "Platform/Crypto/AesGcm.h"
#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"

#include <algorithm>

namespace ZorurAza {
namespace {

using Platform::Bytes;
using Platform::BytesView;

constexpr std::uint8_t version1 = 0x01;
constexpr std::uint8_t version2 = 0x02;

std::string_view caseName(Seal::Scope::Case kind) {
    switch (kind) {
        case Seal::Scope::Case::note:
            return "note";
        case Seal::Scope::Case::capture:
            return "capture";
        case Seal::Scope::Case::extraction:
            return "extraction";
        case Seal::Scope::Case::classification:
            return "classification";
        case Seal::Scope::Case::placement:
            return "placement";
        case Seal::Scope::Case::attachment:
            return "attachment";
        case Seal::Scope::Case::captureAudio:
            return "capture_audio";
        case Seal::Scope::Case::captureTransit:
            return "capture_transit";
        case Seal::Scope::Case::keypair:
            return "keypair";
    }
    return {};
}

// Length of the white-space scalar that starts at `at`, or 0.
std::size_t whitespaceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0d)) return 1;
    if (left >= 2 && first == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;  // U+0085, U+00A0
    if (left < 3) return 0;
    const unsigned char second = byte(1), third = byte(2);
    if (first == 0xe1 && second == 0x9a && third == 0x80) return 3;  // U+1680
    if (first == 0xe2 && second == 0x80) {
        if (third >= 0x80 && third <= 0x8a) return 3;                   // U+2000 to U+200A
        if (third == 0xa8 || third == 0xa9 || third == 0xaf) return 3;  // U+2028, U+2029, U+202F
    }
    if (first == 0xe2 && second == 0x81 && third == 0x9f) return 3;  // U+205F
    if (first == 0xe3 && second == 0x80 && third == 0x80) return 3;  // U+3000
    return 0;
}

// The parts of a sealed value, split after its version was found and its
// length checked.
struct Split {
    std::optional<std::string> keyID;
    BytesView nonce;
    BytesView ciphertext;
    BytesView tag;
};

std::optional<Split> split(BytesView sealed) {
    Split out;
    std::size_t header = 1;
    if (auto keyID = Seal::sealedBytesKeyID(sealed)) {
        if (sealed.size() < Seal::minimumV2) return std::nullopt;
        out.keyID = std::move(keyID);
        header += Seal::keyIDSize;
    } else if (sealed.empty() || sealed[0] != version1 || sealed.size() < Seal::minimumV1) {
        return std::nullopt;
    }
    out.nonce = sealed.subspan(header, Seal::nonceSize);
    out.ciphertext = sealed.subspan(header + Seal::nonceSize, sealed.size() - header - Seal::nonceSize - Seal::tagSize);
    out.tag = sealed.last(Seal::tagSize);
    return out;
}

}  // namespace

std::vector<std::string> Seal::Scope::parts() const {
    std::vector<std::string> out{std::string(caseName(kind()))};
    std::visit(
        [&out](const auto& scope) {
            using T = std::decay_t<decltype(scope)>;
            if constexpr (std::is_same_v<T, Note>) {
                out.push_back(scope.org);
                out.push_back(scope.note);
            } else if constexpr (std::is_same_v<T, Keypair>) {
                out.push_back(scope.key);
            } else {
                out.push_back(scope.org);
                out.push_back(scope.note);
                out.push_back(scope.id);
            }
        },
        value);
    return out;
}

Platform::Bytes Seal::Scope::associatedData(std::optional<std::string_view> keyID) const {
    std::string text(formatLabel);
    text += keyID ? ":v2:" : ":v1";
    if (keyID) text += *keyID;
    for (const auto& part : parts()) {
        text += ':';
        text += part;
    }
    return Platform::toBytes(text);
}

Platform::Bytes Seal::sealWithNonce(BytesView key, const Scope& scope, BytesView payload,
                                    std::optional<std::string_view> keyID, BytesView nonce) {
    // The ciphertext is written straight after the header: a large payload
    // (a recording's part) is held once more, not twice.
    const std::size_t header = 1 + (keyID ? keyIDSize : 0) + nonce.size();
    Bytes out(header);
    out.reserve(header + payload.size() + tagSize);
    Platform::AesGcm::sealAppending(key, nonce, payload, scope.associatedData(keyID), out);
    if (keyID) {
        // Checked only now so that the cipher's own refusals come first.
        const auto idBytes = keyIDBytes(*keyID);
        if (!idBytes) throw Unreadable();
        out[0] = version2;
        std::copy(idBytes->begin(), idBytes->end(), out.begin() + 1);
    } else {
        out[0] = version1;
    }
    std::copy(nonce.begin(), nonce.end(), out.begin() + static_cast<std::ptrdiff_t>(header - nonce.size()));
    return out;
}

Platform::Bytes Seal::sealBytes(BytesView key, const Scope& scope, BytesView payload,
                                std::optional<std::string_view> keyID) {
    return sealWithNonce(key, scope, payload, keyID, Platform::randomBytes(nonceSize));
}

std::string Seal::seal(BytesView key, const Scope& scope, BytesView json) {
    return Platform::base64Encode(sealBytes(key, scope, json, std::nullopt));
}

std::string Seal::sealShared(BytesView key, std::string_view keyID, const Scope& scope, BytesView json) {
    if (!keyIDBytes(keyID)) throw Unreadable();
    return Platform::base64Encode(sealBytes(key, scope, json, keyID));
}

std::string Seal::seal(BytesView key, std::optional<std::string_view> keyID, const Scope& scope, BytesView json) {
    return keyID ? sealShared(key, *keyID, scope, json) : seal(key, scope, json);
}

Platform::Bytes Seal::openBytes(BytesView key, const Scope& scope, BytesView sealed) {
    const auto parts = split(sealed);
    if (!parts) throw Unreadable();
    std::optional<Bytes> opened;
    try {
        opened = Platform::AesGcm::open(key, parts->nonce, parts->ciphertext, parts->tag,
                                        scope.associatedData(parts->keyID));
    } catch (const std::exception&) {
        throw Unreadable();
    }
    if (!opened) throw Unreadable();
    return std::move(*opened);
}

Platform::Bytes Seal::open(BytesView key, const Scope& scope, std::string_view sealed) {
    const auto bytes = base64(sealed);
    if (!bytes) throw Unreadable();
    return openBytes(key, scope, *bytes);
}

std::optional<std::string> Seal::sealedBytesKeyID(BytesView sealed) {
    if (sealed.size() <= keyIDSize || sealed[0] != version2) return std::nullopt;
    return hexString(sealed.subspan(1, keyIDSize));
}

std::optional<std::string> Seal::sealedKeyID(std::string_view sealed) {
    const auto bytes = base64(sealed);
    if (!bytes) return std::nullopt;
    return sealedBytesKeyID(*bytes);
}

std::optional<Platform::Bytes> Seal::base64(std::string_view text) {
    return Platform::base64Decode(stripWhitespace(text));
}

std::optional<Platform::Bytes> Seal::keyIDBytes(std::string_view keyID) {
    if (keyID.size() != 2 * keyIDSize) return std::nullopt;
    for (char c : keyID) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return Platform::hexDecode(keyID);
}

std::string Seal::stripWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = whitespaceLength(text, at)) {
            at += length;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string Seal::hexString(BytesView bytes) { return Platform::hexEncode(bytes); }

}  // namespace ZorurAza
