#pragma once

#include <cstdint>
#include <string_view>

namespace BenchSupport {

// One size of this process as /proc/self/status gives it, in KiB: `field`
// is the name before the colon ("VmRSS", "VmHWM"). Throws
// std::runtime_error when the file cannot be read or has no such field.
std::int64_t statusKiB(std::string_view field);

}  // namespace BenchSupport
