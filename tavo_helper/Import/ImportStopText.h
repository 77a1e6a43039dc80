#pragma once

#include <exception>
#include <string>

namespace tavo_helper {

// The sentence shown when an import run ends on an error: the core's own
// explanation when it gives one, a signed-out sentence when the session has
// ended, else a general sentence that nothing is lost.
std::string importStopText(const std::exception_ptr& error);

}  // namespace tavo_helper
