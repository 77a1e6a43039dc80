// Base64 as keys, sealed values and the core's "raw" carry it: the strict
// reading, the white-space tolerant one and the URL-safe one. A strict
// reading is canonical (what reads writes back as the same text), and every
// encoding reads back as its bytes.
#include "Platform/Text/Base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Platform::BytesView bytes(data, size);

    if (const auto decoded = Platform::base64Decode(text)) {
        if (Platform::base64Encode(*decoded) != text) std::abort();
    }
    if (const auto decoded = Platform::base64DecodeIgnoringWhitespace(text)) {
        const auto strict = Platform::base64Decode(Platform::base64Encode(*decoded));
        if (!strict || *strict != *decoded) std::abort();
    }
    if (const auto decoded = Platform::base64UrlDecode(text)) {
        const auto again = Platform::base64UrlDecode(Platform::base64UrlEncode(*decoded));
        if (!again || *again != *decoded) std::abort();
    }

    const auto standard = Platform::base64Decode(Platform::base64Encode(bytes));
    if (!standard || !std::equal(standard->begin(), standard->end(), bytes.begin(), bytes.end())) std::abort();
    const auto url = Platform::base64UrlDecode(Platform::base64UrlEncode(bytes));
    if (!url || !std::equal(url->begin(), url->end(), bytes.begin(), bytes.end())) std::abort();
    return 0;
}
