/*
 * Holds the colour tokens as compile-time pairs, light value first and dark second, from which a
 * ColorScheme picks one.
 */
#pragma once

#include "ZorurAzaDesign/TavoColorPair.h"

namespace ZorurAzaDesign::TavoColor {

inline constexpr TavoColorPair bg{0xffffff, 0x121212};
inline constexpr TavoColorPair surface{0xf5f5f4, 0x1c1c1e};
// Equal to bg in the light appearance; only the dark values differ.
inline constexpr TavoColorPair surfaceRaised{0xffffff, 0x2a2a2c};
inline constexpr TavoColorPair text{0x1c1c1e, 0xf2f2f2};
inline constexpr TavoColorPair textMuted{0x5f5f63, 0xa1a1a6};
inline constexpr TavoColorPair border{0xe2e2e0, 0x2c2c2e};
inline constexpr TavoColorPair accent{0xa15c00, 0xf0a43a};
inline constexpr TavoColorPair accentText{0xffffff, 0x1c1c1e};

}  // namespace ZorurAzaDesign::TavoColor
