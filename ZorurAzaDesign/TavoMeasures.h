#pragma once

// Spacing and size values, in points.
namespace ZorurAzaDesign {

namespace TavoSpace {
inline constexpr float s1 = 4;
inline constexpr float s2 = 8;
inline constexpr float s3 = 12;
inline constexpr float s4 = 16;
inline constexpr float s6 = 24;
inline constexpr float s8 = 32;
inline constexpr float s12 = 48;
}  // namespace TavoSpace

namespace TavoControl {
inline constexpr float target = 44;
inline constexpr float height = 44;
inline constexpr float prominent = 52;
}  // namespace TavoControl

namespace TavoInset {
inline constexpr float phone = 16;
inline constexpr float wide = 32;
inline constexpr float wideFrom = 768;
inline constexpr float hang = 8;
}  // namespace TavoInset

namespace TavoFit {
inline constexpr float s2 = 8;
inline constexpr float s2Floor = 4;
inline constexpr float s3 = 12;
inline constexpr float s3Floor = 4;
}  // namespace TavoFit

namespace TavoRadius {
inline constexpr float sm = 6;
inline constexpr float md = 10;
inline constexpr float lg = 16;
inline constexpr float full = 999;  // a capsule
}  // namespace TavoRadius

namespace TavoStroke {
inline constexpr float hairline = 1;
inline constexpr float emphasis = 2;
}  // namespace TavoStroke

}  // namespace ZorurAzaDesign
