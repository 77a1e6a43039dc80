#pragma once

#include "Platform/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>

namespace Platform::PropertyList {

// Reads the binary form ("bplist00") by walking its offset table and object
// references itself, so that nothing of libplist meets outside data on this
// path: no recursion deeper than `maxDepth` containers, no reference cycle,
// no text that is not well-formed, no expansion of shared objects beyond a
// bound the input's size sets. None for anything else.
std::optional<nlohmann::json> readBinary(BytesView bytes, std::size_t maxDepth);

}  // namespace Platform::PropertyList
