#pragma once

#include "ZorurAzaDesign/TavoColorPair.h"

#include <optional>

namespace ZorurAzaDesign {

// One shadow: vertical offset and blur in points, and its opacity.
struct TavoShadow {
    float y = 0;
    float radius = 0;
    double opacity = 0;
    bool operator==(const TavoShadow&) const = default;
};

// The shadow under each appearance; none where absent.
struct TavoElevationPair {
    std::optional<TavoShadow> light;
    std::optional<TavoShadow> dark;

    std::optional<TavoShadow> shadow(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
};

namespace TavoElevation {
inline const TavoElevationPair raised{TavoShadow{8, 12, 0.14}, std::nullopt};
inline const TavoElevationPair control{TavoShadow{1, 1.5f, 0.25}, TavoShadow{1, 1.5f, 0.5}};
}  // namespace TavoElevation

}  // namespace ZorurAzaDesign
