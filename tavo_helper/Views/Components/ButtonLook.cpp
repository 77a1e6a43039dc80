/*
 * Works out how a button is drawn from its variant, appearance, motion setting and state, and
 * blends two such looks for a transition. Both functions depend on their arguments alone and keep
 * no state. Hidden parts are colours with zero alpha rather than absent ones, so a blend can fade
 * them in and out.
 */
#include "tavo_helper/Views/Components/ButtonLook.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TokenColors.h"

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

namespace {

// Keeps the red, green and blue, so half way from clear(surface) to surface is surface at half
// alpha. Starting from Qt::transparent, which is black, would darken the fade.
QColor clear(QColor color) {
    color.setAlpha(0);
    return color;
}

QColor mixed(const QColor& a, const QColor& b, double t) {
    // Linear per channel: from 0.2 to 0.6 at t 0.25 gives 0.3. Nothing here clamps t.
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

}  // namespace

ButtonLook buttonLook(ButtonVariant variant, Platform::Appearance appearance, Platform::Motion motion,
                      ButtonState state) {
    const auto color = [appearance](const ZorurAzaDesign::TavoColorPair& pair) {
        return schemeColor(pair, appearance);
    };
    // A disabled button does not answer to the pointer.
    const bool lit = state.hovering && state.enabled;
    ButtonLook look;
    switch (variant) {
        case ButtonVariant::primary:
            look.type = TavoType::headline;
            look.label = color(TavoColor::accentText);
            look.horizontalPadding = 16;
            look.fill = blended(color(TavoColor::accent), color(TavoColor::text), lit ? 0.12 : 0);
            look.border = clear(look.fill);
            break;
        case ButtonVariant::secondary:
            look.type = TavoType::headline;
            look.label = color(TavoColor::text);
            look.horizontalPadding = 16;
            look.fill = blended(color(TavoColor::surface), color(TavoColor::text), lit ? 0.2 : 0);
            look.border = color(TavoColor::border);
            break;
        case ButtonVariant::quiet:
            look.type = TavoType::callout;
            look.label = color(lit ? TavoColor::text : TavoColor::textMuted);
            look.horizontalPadding = 8;
            look.fill = lit ? color(TavoColor::surface) : clear(color(TavoColor::surface));
            look.border = clear(look.fill);
            break;
    }
    // The ring stands out from the fill it lies on: on the accent fill it is
    // drawn inside in the accent's text colour, on the others at the edge
    // in the accent.
    const bool onAccent = variant == ButtonVariant::primary;
    look.ring = color(onAccent ? TavoColor::accentText : TavoColor::accent);
    look.ringInset = onAccent ? 3 : 0;
    // Runs after the ring colour is chosen, so a ring gaining focus fades in with its own hue.
    if (!(state.focused && state.enabled)) look.ring = clear(look.ring);
    look.scale = state.pressed && state.enabled && motion == Platform::Motion::full ? 0.97 : 1;
    look.opacity = state.enabled ? 1 : 0.5;
    return look;
}

ButtonLook interpolated(const ButtonLook& a, const ButtonLook& b, double progress) {
    // What is not blended below, ringInset included, jumps to b at once. Scale going from 1 to
    // 0.97 is 0.985 at progress 0.5.
    ButtonLook out = b;
    out.fill = mixed(a.fill, b.fill, progress);
    out.border = mixed(a.border, b.border, progress);
    out.label = mixed(a.label, b.label, progress);
    out.ring = mixed(a.ring, b.ring, progress);
    out.scale = a.scale + (b.scale - a.scale) * progress;
    out.opacity = a.opacity + (b.opacity - a.opacity) * progress;
    return out;
}

}  // namespace tavo_helper
