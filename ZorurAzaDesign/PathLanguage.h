#pragma once

#include "ZorurAzaDesign/VectorPath.h"

#include <string_view>

namespace ZorurAzaDesign {

// Reads the wordmark's path language: the upper-case commands M, L, Q and Z,
// each followed by numbers split by spaces, commas or a minus sign. Numbers
// that do not parse are dropped; incomplete pairs and curve groups are
// ignored. Never fails.
VectorPath parsePathLanguage(std::string_view text);

}  // namespace ZorurAzaDesign
