#pragma once

#include <stdexcept>
#include <string>

namespace tavo_helper {

// An import answer of the core that does not have the records' shape: a
// member missing, null where required, or of another JSON type.
class ImportDecodingError : public std::runtime_error {
public:
    explicit ImportDecodingError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tavo_helper
