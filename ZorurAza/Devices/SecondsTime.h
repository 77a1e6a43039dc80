#pragma once

#include "Platform/Text/Iso8601.h"

#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// "2024-03-01T09:30:00Z": UTC to the whole second, the form the trail and
// the shared inbox store (a fraction is cut off).
std::string formatSecondsIso8601(Platform::SystemTime time);

// Reads an internet date and time without fractional seconds, "Z" or an
// offset; none for a text with a fraction or of any other form.
std::optional<Platform::SystemTime> parseSecondsIso8601(std::string_view text);

}  // namespace ZorurAza
