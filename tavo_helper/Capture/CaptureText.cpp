/*
 * Formats a millisecond count as minutes and two-digit seconds.
 */
#include "tavo_helper/Capture/CaptureText.h"

#include <cstdio>

namespace tavo_helper {

std::string elapsedText(std::int64_t ms) {
    char text[32];
    // Part seconds are cut off and minutes run past 59: 65999 gives 1:05, 3600000 gives 60:00.
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>((ms / 1000) % 60));
    return text;
}

}  // namespace tavo_helper
