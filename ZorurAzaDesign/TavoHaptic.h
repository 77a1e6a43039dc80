#pragma once

#include <optional>

namespace ZorurAzaDesign {

enum class TavoHaptic { recordingStarted = 1, saved = 2 };

namespace TavoHapticPattern {
// Seconds between two taps of one pattern.
inline constexpr double tapInterval = 0.35;

constexpr int rawValue(TavoHaptic haptic) { return static_cast<int>(haptic); }

constexpr int taps(TavoHaptic haptic) { return haptic == TavoHaptic::saved ? 2 : 1; }

// The pattern with this raw value; none for any value but 1 and 2.
constexpr std::optional<TavoHaptic> fromRawValue(int raw) {
    if (raw == 1) return TavoHaptic::recordingStarted;
    if (raw == 2) return TavoHaptic::saved;
    return std::nullopt;
}
}  // namespace TavoHapticPattern

}  // namespace ZorurAzaDesign
