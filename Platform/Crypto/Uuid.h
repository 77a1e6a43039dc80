#pragma once

#include <string>

namespace Platform {

// A random (version 4) UUID in its lower-case 36-character text form.
std::string newUuid();

}  // namespace Platform
