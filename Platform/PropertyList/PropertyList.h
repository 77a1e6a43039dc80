#pragma once

#include "Platform/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>

namespace Platform {

// A value that a property list cannot hold (null, a number out of its
// range, a text it would not carry whole).
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Property lists through libplist, with JSON values standing for them:
// dictionaries are objects, arrays, texts, Booleans, integers and reals are
// themselves, data is a JSON binary value.
namespace PropertyList {

// The binary form ("bplist00"). Throws PropertyListError, also for a text or
// key that holds U+0000 or is not well-formed UTF-8 (it would be written
// cut short or changed).
Bytes binary(const nlohmann::json& value);

// How deep arrays and dictionaries may nest in what `read` takes by default.
inline constexpr std::size_t defaultMaxDepth = 512;

// Reads the binary or the XML form. The old OpenStep text form is not read:
// libplist cannot, and nothing here writes it. Dates read as their seconds
// since 1970 (a real); a text holding U+0000 is read whole. None when the
// bytes are neither form, when containers nest deeper than `maxDepth` (a
// dictionary of plain values is 1 deep), or when a text or key is not
// well-formed UTF-8. Safe on any bytes from outside: nothing of it can abort
// the process or run out of stack.
std::optional<nlohmann::json> read(BytesView bytes, std::size_t maxDepth = defaultMaxDepth);

}  // namespace PropertyList

}  // namespace Platform
