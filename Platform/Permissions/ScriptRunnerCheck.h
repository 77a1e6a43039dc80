#pragma once

#include <cstdint>
#include <filesystem>

namespace Platform {

// Status codes of the automation check, as every caller reads them.
namespace AutomationStatus {
inline constexpr std::int32_t allowed = 0;
inline constexpr std::int32_t notAllowed = -1743;
inline constexpr std::int32_t notAsked = -1744;
// The scripting target is not there: tells nothing about leave.
inline constexpr std::int32_t targetMissing = -600;
}  // namespace AutomationStatus

// Whether the program that scripts Apple Notes (osascript, at its configured
// path) may be run by us: allowed when it is a file we may execute,
// notAllowed when it is there but we may not execute it, targetMissing when
// nothing is there. Linux has no consent to ask for, so asking and reading
// are the same question. Blocking only for a stat; never throws.
std::int32_t scriptRunnerStatus(const std::filesystem::path& osascript);

}  // namespace Platform
