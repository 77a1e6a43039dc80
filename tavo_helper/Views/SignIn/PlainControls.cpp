/*
 * Colours a plain Qt control by writing the theme's colours into its palette, once at the call and
 * again from a subscription to the appearance. The callback holds the control by reference, so the
 * returned subscription must not outlive it.
 */
#include "tavo_helper/Views/SignIn/PlainControls.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QPalette>
#include <QWidget>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {

void paint(QWidget& control, Platform::Appearance appearance) {
    // Starting from the control's own palette keeps the roles that are not set below.
    QPalette palette = control.palette();
    const QColor text = dynamicColor(appearance, TavoColor::text);
    const QColor muted = dynamicColor(appearance, TavoColor::textMuted);
    const QColor field = dynamicColor(appearance, TavoColor::surfaceRaised);
    const QColor button = dynamicColor(appearance, TavoColor::surface);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Window, button);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::PlaceholderText, muted);
        palette.setColor(group, QPalette::Highlight, dynamicColor(appearance, TavoColor::accent));
        palette.setColor(group, QPalette::HighlightedText, dynamicColor(appearance, TavoColor::accentText));
    }
    // A disabled control loses the raised field colour: its base and button share the flat
    // surface, and its text is muted. The loop above leaves this group out, so these four lines
    // alone set it.
    palette.setColor(QPalette::Disabled, QPalette::Base, button);
    palette.setColor(QPalette::Disabled, QPalette::Button, button);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    control.setPalette(palette);
}

}  // namespace

Platform::Subscription followTheme(QWidget& control, Theme& theme) {
    paint(control, theme.appearance.get());
    return theme.appearance.subscribe([&control](Platform::Appearance appearance) { paint(control, appearance); });
}

}  // namespace tavo_helper
