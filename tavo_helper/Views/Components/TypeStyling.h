#pragma once

#include "ZorurAzaDesign/TavoTypeStyle.h"

#include <QFont>

class QWidget;

namespace tavo_helper {

// The desktop's text styles. Linux desktops set one default size; each style
// is that size times its share of the body size.
enum class PlatformTextStyle {
    largeTitle,
    title1,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption1,
    caption2,
};

// Any style outside the table reads as body.
PlatformTextStyle platformTextStyle(ZorurAzaDesign::TextStyle style);

// The current point size of a text style, given the desktop's body size.
double preferredPointSize(PlatformTextStyle style, double bodyPointSize);

// The smallest point size any text is drawn at: the desktop's small font,
// never above the body size given.
double smallestTextPoints(double bodyPointSize);

// Points added between letters at point size `p` (negative tightens).
double trackingPoints(const ZorurAzaDesign::TavoTypeStyle& style, double p);
// Points added between lines at point size `p`; never negative.
double lineSpacingPoints(const ZorurAzaDesign::TavoTypeStyle& style, double p);

// Font points as the screen's logical pixels.
double pointsToPixels(double points);

// A type style resolved against the desktop's current default font.
struct ResolvedType {
    QFont font;  // family, size, weight and tracking
    double pointSize = 0;
    double lineSpacingPixels = 0;
};
ResolvedType resolveType(const ZorurAzaDesign::TavoTypeStyle& style);

// Sets the widget's font with the style's size, weight and tracking. Texts
// that wrap take the line spacing too (TavoText does).
void tavoType(QWidget& widget, const ZorurAzaDesign::TavoTypeStyle& style);

}  // namespace tavo_helper
