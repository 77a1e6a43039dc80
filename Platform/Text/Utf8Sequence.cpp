/*
 * Steps through the text one sequence at a time until the first ill-formed one; empty text passes.
 */
#include "Platform/Text/Utf8Sequence.h"

namespace Platform {

bool isWellFormedUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text.substr(at));
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace Platform
