/*
 * Copies well-formed UTF-8 sequences through and writes one replacement character for each
 * ill-formed part.
 */
#include "Platform/Text/LossyUtf8.h"

#include "Platform/Text/Utf8Sequence.h"

namespace Platform {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string lossyUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        if (const std::size_t length = utf8SequenceLength(bytes.substr(at), &invalid); length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text += replacement;
            // At least 1 whenever the length was 0, so the loop moves forward on any input.
            at += invalid;
        }
    }
    return text;
}

}  // namespace Platform
