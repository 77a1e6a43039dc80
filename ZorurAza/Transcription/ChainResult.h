#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ZorurAza {

// What a transcription chain made of one recording; compared field by field.
struct ChainResult {
    // The accepted text, trimmed of white space and line breaks.
    std::optional<std::string> text;
    // The leg whose text was accepted.
    std::optional<std::string> by;
    // One entry for every leg asked or skipped, in chain order.
    std::vector<std::string> trail;
    // Without accepted text: the leg that reported no speech.
    std::optional<std::string> heardNothing;
    // The accepted leg's text exactly as it came.
    std::optional<std::string> heard;

    bool operator==(const ChainResult&) const = default;
};

}  // namespace ZorurAza
