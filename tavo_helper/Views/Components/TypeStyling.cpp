/*
 * Resolves a design type style into a Qt font sized from the desktop's default font. The style is
 * mapped to a platform text style, the desktop's body size is scaled by that style's ratio, and
 * the result is raised to the smallest readable size. Tracking and line spacing are derived from
 * that final size, in points, and turned into pixels at the end. tavoType applies the font alone,
 * so the line spacing is dropped there.
 */
#include "tavo_helper/Views/Components/TypeStyling.h"

#include "Platform/Qt/DesktopFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tavo_helper {

using ZorurAzaDesign::TextStyle;

// The switch has no default label, so a compiler that checks enum switches can point out a style
// added later. Until it has a case, such a style falls through to body.
PlatformTextStyle platformTextStyle(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle:
            return PlatformTextStyle::largeTitle;
        case TextStyle::title:
            return PlatformTextStyle::title1;
        case TextStyle::title2:
            return PlatformTextStyle::title2;
        case TextStyle::title3:
            return PlatformTextStyle::title3;
        case TextStyle::headline:
            return PlatformTextStyle::headline;
        case TextStyle::subheadline:
            return PlatformTextStyle::subheadline;
        case TextStyle::callout:
            return PlatformTextStyle::callout;
        case TextStyle::footnote:
            return PlatformTextStyle::footnote;
        case TextStyle::caption:
            return PlatformTextStyle::caption1;
        case TextStyle::caption2:
            return PlatformTextStyle::caption2;
        case TextStyle::body:
            break;
    }
    return PlatformTextStyle::body;
}

double preferredPointSize(PlatformTextStyle style, double bodyPointSize) {
    // The desktop sizes of a 13-point body, over 13.
    double size = 13;
    switch (style) {
        case PlatformTextStyle::largeTitle:
            size = 26;
            break;
        case PlatformTextStyle::title1:
            size = 22;
            break;
        case PlatformTextStyle::title2:
            size = 17;
            break;
        case PlatformTextStyle::title3:
            size = 15;
            break;
        case PlatformTextStyle::headline:
        case PlatformTextStyle::body:
            size = 13;
            break;
        case PlatformTextStyle::subheadline:
            size = 11;
            break;
        case PlatformTextStyle::callout:
            size = 12;
            break;
        case PlatformTextStyle::footnote:
        case PlatformTextStyle::caption1:
        case PlatformTextStyle::caption2:
            size = 10;
            break;
    }
    // With a 10-point body, title1 gives 10 * 22 / 13, about 16.9 points.
    return bodyPointSize * size / 13;
}

double trackingPoints(const ZorurAzaDesign::TavoTypeStyle& style, double p) {
    // Tracking is a share of the point size: -0.02 at 20 points gives -0.4 points.
    return static_cast<double>(style.tracking) * p;
}

double lineSpacingPoints(const ZorurAzaDesign::TavoTypeStyle& style, double p) {
    // The line height is a multiple of the point size, and what exceeds 1.2 becomes extra space.
    // At 10 points, 1.5 gives 3 points; 1.1 would give -1 and is held at 0.
    return std::max(0.0, (static_cast<double>(style.lineHeight) - 1.2) * p);
}

double pointsToPixels(double points) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen 96 dpi is assumed, where 12 points make 16 pixels.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return points * dpi / 72.0;
}

namespace {

QFont::Weight qtWeight(ZorurAzaDesign::FontWeight weight) {
    switch (weight) {
        case ZorurAzaDesign::FontWeight::medium:
            return QFont::Medium;
        case ZorurAzaDesign::FontWeight::semibold:
            return QFont::DemiBold;
        case ZorurAzaDesign::FontWeight::regular:
            break;
    }
    return QFont::Normal;
}

}  // namespace

double smallestTextPoints(double bodyPointSize) {
    // The desktop's small font (KDE's "small", for one); a desktop without
    // one reads its default font here, and the body size bounds it then.
    const double small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
    // pointSizeF is -1 for a font sized in pixels; the body size is the floor then.
    return small > 0 ? std::min(small, bodyPointSize) : bodyPointSize;
}

ResolvedType resolveType(const ZorurAzaDesign::TavoTypeStyle& style) {
    ResolvedType out;
    const QFont desktop = Platform::desktopSansFont();
    // A default font sized in pixels has no point size to scale, so 10 points take its place.
    const double body = desktop.pointSizeF() > 0 ? desktop.pointSizeF() : 10.0;
    // The size follows the desktop's text size; the style's own size is not
    // read. The Mac's ratios would take a caption under what the desktop
    // itself draws as its smallest text (7.7 points beside a 10-point body):
    // no style goes below that.
    out.pointSize = std::max(preferredPointSize(platformTextStyle(style.textStyle), body), smallestTextPoints(body));
    out.font = desktop;
    out.font.setPointSizeF(out.pointSize);
    out.font.setWeight(qtWeight(style.weight));
    // AbsoluteSpacing takes pixels. The spacing is a share of the final size, so the floor above
    // has to be applied first.
    out.font.setLetterSpacing(QFont::AbsoluteSpacing, pointsToPixels(trackingPoints(style, out.pointSize)));
    out.lineSpacingPixels = pointsToPixels(lineSpacingPoints(style, out.pointSize));
    return out;
}

void tavoType(QWidget& widget, const ZorurAzaDesign::TavoTypeStyle& style) { widget.setFont(resolveType(style).font); }

}  // namespace tavo_helper
