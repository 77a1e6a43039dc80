#pragma once

#include <cstdint>

namespace ZorurAzaDesign {

// The appearance a colour is resolved for.
enum class ColorScheme { light, dark };

// An sRGB colour, each channel from 0 to 1.
struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const Rgb&) const = default;
};

// Red in bits 16 to 23, green in 8 to 15, blue in 0 to 7, each over 255, opaque.
constexpr Rgb rgbFromHex(std::uint32_t value) {
    return Rgb{static_cast<double>((value >> 16) & 0xff) / 255.0, static_cast<double>((value >> 8) & 0xff) / 255.0,
               static_cast<double>(value & 0xff) / 255.0, 1.0};
}

// One colour token: 0xRRGGBB for the light and for the dark appearance.
struct TavoColorPair {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;

    constexpr std::uint32_t value(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    constexpr Rgb color(ColorScheme scheme) const { return rgbFromHex(value(scheme)); }
    bool operator==(const TavoColorPair&) const = default;
};

}  // namespace ZorurAzaDesign
