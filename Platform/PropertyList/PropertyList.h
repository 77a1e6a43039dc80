#pragma once

#include "Platform/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>

namespace Platform {

// A value that a property list cannot hold (null, or a number out of its
// range).
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Property lists through libplist, with JSON values standing for them:
// dictionaries are objects, arrays, texts, Booleans, integers and reals are
// themselves, data is a JSON binary value.
namespace PropertyList {

// The binary form ("bplist00"). Throws PropertyListError.
Bytes binary(const nlohmann::json& value);

// Reads the binary or the XML form. The old OpenStep text form is not read:
// libplist cannot, and nothing here writes it. Dates read as their seconds
// since 1970 (a real). None when the bytes are neither form.
std::optional<nlohmann::json> read(BytesView bytes);

}  // namespace PropertyList

}  // namespace Platform
