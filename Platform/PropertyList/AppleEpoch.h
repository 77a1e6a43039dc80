#pragma once

namespace Platform::PropertyList {

// Seconds from 1970 to the property lists' epoch, 2001-01-01: their dates
// count from there.
constexpr double appleEpoch = 978307200.0;

}  // namespace Platform::PropertyList
