// Sealed values: the text and byte forms as the server hands them over, and
// the JSON payloads they carry once opened. The first byte picks what the
// rest is: a sealed text or bytes to open as they are, or a payload that is
// sealed here under the fixed key and then opened by the typed openers (so
// their JSON reading meets any payload, not only what a cipher lets through).
#include "ZorurAza/Seal/Seal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using ZorurAza::Seal;

const Platform::Bytes key(32, 0x5a);
constexpr std::string_view keyID = "0123456789abcdef0123456789abcdef";
constexpr std::string_view org = "org", note = "note", item = "item";

void openText(std::string_view sealed) {
    (void)Seal::sealedKeyID(sealed);
    (void)Seal::keyIDBytes(sealed);
    (void)Seal::base64(sealed);
    try {
        (void)Seal::open(key, Seal::Scope::Note{std::string(org), std::string(note)}, sealed);
    } catch (const Seal::Unreadable&) {
    }
    try {
        (void)Seal::openNote(key, org, note, sealed);
    } catch (const Seal::Unreadable&) {
    }
    try {
        (void)Seal::openCapture(key, org, note, item, sealed);
    } catch (const Seal::Unreadable&) {
    }
    try {
        (void)Seal::openExtraction(key, org, note, item, sealed);
    } catch (const Seal::Unreadable&) {
    }
}

void openBytes(Platform::BytesView sealed) {
    (void)Seal::sealedBytesKeyID(sealed);
    try {
        (void)Seal::openBytes(key, Seal::Scope::Note{std::string(org), std::string(note)}, sealed);
    } catch (const Seal::Unreadable&) {
    }
    try {
        (void)Seal::openCaptureAudio(key, org, note, item, sealed);
    } catch (const Seal::Unreadable&) {
    }
}

// Seals `payload` under the scope a typed opener expects, opens it back as it
// was, then lets the typed opener read it. Opening may only fail with
// Unreadable; a payload that is not JSON or of another shape reads as none.
void sealAndOpen(std::uint8_t choice, Platform::BytesView payload) {
    const std::optional<std::string_view> id = (choice & 1) ? std::optional(keyID) : std::nullopt;
    const std::string o(org), n(note), i(item);
    switch ((choice >> 1) % 3) {
        case 0: {
            const auto sealed = Seal::seal(key, id, Seal::Scope::Note{o, n}, payload);
            const auto opened = Seal::open(key, Seal::Scope::Note{o, n}, sealed);
            if (!std::equal(opened.begin(), opened.end(), payload.begin(), payload.end())) std::abort();
            try {
                (void)Seal::openNote(key, org, note, sealed);
            } catch (const Seal::Unreadable&) {
            }
            break;
        }
        case 1: {
            const auto sealed = Seal::seal(key, id, Seal::Scope::Capture{o, n, i}, payload);
            try {
                (void)Seal::openCapture(key, org, note, item, sealed);
            } catch (const Seal::Unreadable&) {
            }
            break;
        }
        default: {
            const auto sealed = Seal::seal(key, id, Seal::Scope::Extraction{o, n, i}, payload);
            try {
                (void)Seal::openExtraction(key, org, note, item, sealed);
            } catch (const Seal::Unreadable&) {
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Platform::BytesView rest(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            openText(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            break;
        case 1:
            openBytes(rest);
            break;
        default:
            sealAndOpen(static_cast<std::uint8_t>(data[0] / 3), rest);
            break;
    }
    return 0;
}
