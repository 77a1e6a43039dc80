#pragma once

#include "Platform/Qt/Appearance.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"

#include <QColor>

namespace tavo_helper {

enum class ButtonVariant { primary, secondary, quiet };

// What the button is going through: pointer over it, pressed, enabled, and
// whether it holds the keyboard.
struct ButtonState {
    bool enabled = true;
    bool hovering = false;
    bool pressed = false;
    bool focused = false;
};

// How a button is drawn in one state. A clear fill or border is transparent.
// The focus ring is a 2-point line `ringInset` points inside the edge, clear
// while the button does not hold the keyboard.
struct ButtonLook {
    QColor fill;
    QColor border;
    QColor label;
    QColor ring;
    double ringInset = 0;
    ZorurAzaDesign::TavoTypeStyle type;
    int horizontalPadding = 0;
    double scale = 1;
    double opacity = 1;
};

ButtonLook buttonLook(ButtonVariant variant, Platform::Appearance appearance, Platform::Motion motion,
                      ButtonState state);

// Part way from `a` to `b` (0 gives a, 1 gives b); type and padding are b's.
ButtonLook interpolated(const ButtonLook& a, const ButtonLook& b, double progress);

}  // namespace tavo_helper
