#pragma once

#include <string>

namespace ZorurAzaImport {

// One attachment of a note, in Apple Notes' order.
struct SourceAttachment {
    std::string id;  // empty when Apple Notes gave none
    std::string name = "attachment";

    bool operator==(const SourceAttachment&) const = default;
};

}  // namespace ZorurAzaImport
