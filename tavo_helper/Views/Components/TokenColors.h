#pragma once

#include "Platform/Qt/Appearance.h"
#include "ZorurAzaDesign/TavoColorPair.h"

#include <QColor>

#include <cstdint>

namespace tavo_helper {

ZorurAzaDesign::ColorScheme colorScheme(Platform::Appearance appearance);

// A token resolved through the pair's own rule for the scheme.
QColor schemeColor(const ZorurAzaDesign::TavoColorPair& pair, Platform::Appearance appearance);

// The appearance-following form: `dark` under the dark appearance, else
// `light`, as an opaque sRGB colour. Gives what schemeColor gives.
QColor dynamicColor(Platform::Appearance appearance, std::uint32_t dark, std::uint32_t light);
QColor dynamicColor(Platform::Appearance appearance, const ZorurAzaDesign::TavoColorPair& pair);

// `base` moved toward `target` by `fraction` per channel, opaque; `base`
// itself when the fraction is not above 0.
QColor blended(const QColor& base, const QColor& target, double fraction);

}  // namespace tavo_helper
