#pragma once

#include "ZorurAzaDesign/TavoColorPair.h"

namespace ZorurAzaDesign {

// One markup colour: the text colour and the fill behind highlighted text.
struct TavoMarkupColorPair {
    TavoColorPair ink;
    TavoColorPair highlight;
    bool operator==(const TavoMarkupColorPair&) const = default;
};

namespace TavoMarkupColor {
inline constexpr TavoMarkupColorPair amber{{0x8a5a00, 0xffb648}, {0xffe9a8, 0x54380a}};
inline constexpr TavoMarkupColorPair green{{0x14632d, 0x62d68a}, {0xcdeccf, 0x173f22}};
inline constexpr TavoMarkupColorPair blue{{0x144fb0, 0x74a8ff}, {0xcbdcff, 0x1a3560}};
inline constexpr TavoMarkupColorPair red{{0xae2115, 0xff8d7d}, {0xffd3cc, 0x57221b}};
}  // namespace TavoMarkupColor

}  // namespace ZorurAzaDesign
