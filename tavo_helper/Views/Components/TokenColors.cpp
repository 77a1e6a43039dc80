/*
 * Turns colour tokens and the current appearance into Qt colours, and mixes two colours. Each
 * token lookup picks one side of a pair, and an appearance that is not dark counts as light. The
 * results are plain values, so a widget has to ask again when the appearance changes.
 */
#include "tavo_helper/Views/Components/TokenColors.h"

namespace tavo_helper {

ZorurAzaDesign::ColorScheme colorScheme(Platform::Appearance appearance) {
    return appearance == Platform::Appearance::dark ? ZorurAzaDesign::ColorScheme::dark
                                                    : ZorurAzaDesign::ColorScheme::light;
}

QColor schemeColor(const ZorurAzaDesign::TavoColorPair& pair, Platform::Appearance appearance) {
    const auto rgb = pair.color(colorScheme(appearance));
    return QColor::fromRgbF(static_cast<float>(rgb.red), static_cast<float>(rgb.green), static_cast<float>(rgb.blue),
                            static_cast<float>(rgb.opacity));
}

QColor dynamicColor(Platform::Appearance appearance, std::uint32_t dark, std::uint32_t light) {
    const std::uint32_t value = appearance == Platform::Appearance::dark ? dark : light;
    // The value is packed as 0xRRGGBB: 0x336699 gives red 51, green 102 and blue 153. Bits above
    // the low 24 are dropped.
    return QColor(static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                  static_cast<int>(value & 0xff));
}

QColor dynamicColor(Platform::Appearance appearance, const ZorurAzaDesign::TavoColorPair& pair) {
    return dynamicColor(appearance, pair.dark, pair.light);
}

QColor blended(const QColor& base, const QColor& target, double fraction) {
    // Written as a negation so that a NaN fraction also returns the base.
    if (!(fraction > 0)) return base;
    const QColor a = base.toRgb();
    const QColor b = target.toRgb();
    // A quarter of the way from 0.2 to 0.6 gives 0.3.
    const auto mix = [fraction](float x, float y) { return static_cast<float>(x * (1 - fraction) + y * fraction); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()), 1.0f);
}

}  // namespace tavo_helper
