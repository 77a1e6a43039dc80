#include "Platform/Qt/DesktopFonts.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QFontDatabase>
#include <QLabel>

#include <gtest/gtest.h>

using namespace tavo_helper;
using namespace ZorurAzaDesign;

TEST(TypeStyling, TrackingAndLineSpacingFollowTheCurrentSizeNotTheStyleSize) {
    struct Case {
        const char* name;
        TavoTypeStyle style;
        double p, tracking, lineSpacing;
    };
    const Case cases[] = {
        // A 13-point headline: no tracking, 0.15 x 13, whatever the style's own 17 says.
        {"headline", TavoType::headline, 13, 0, 1.95},
        {"body", TavoType::body, 13, 0, 0.35 * 13},
        {"callout", TavoType::callout, 12, 0, 0.25 * 12},
        {"caption", TavoType::caption, 10, 0.1, 0.15 * 10},
        {"title", TavoType::title, 17, -0.17, 0},
        // 1.12 is below 1.2: no negative spacing.
        {"display", TavoType::display, 26, -0.52, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(trackingPoints(c.style, c.p), c.tracking, 1e-5) << c.name;
        EXPECT_NEAR(lineSpacingPoints(c.style, c.p), c.lineSpacing, 1e-5) << c.name;
    }
}

TEST(TypeStyling, MapsTextStylesToDesktopStylesAndSizes) {
    struct Case {
        TextStyle style;
        PlatformTextStyle platform;
        double sizeAtBody13;
    };
    const Case cases[] = {
        {TextStyle::largeTitle, PlatformTextStyle::largeTitle, 26},
        {TextStyle::title, PlatformTextStyle::title1, 22},
        {TextStyle::title2, PlatformTextStyle::title2, 17},
        {TextStyle::title3, PlatformTextStyle::title3, 15},
        {TextStyle::headline, PlatformTextStyle::headline, 13},
        {TextStyle::subheadline, PlatformTextStyle::subheadline, 11},
        {TextStyle::callout, PlatformTextStyle::callout, 12},
        {TextStyle::footnote, PlatformTextStyle::footnote, 10},
        {TextStyle::caption, PlatformTextStyle::caption1, 10},
        {TextStyle::caption2, PlatformTextStyle::caption2, 10},
        {TextStyle::body, PlatformTextStyle::body, 13},
        // A style this table does not know reads as body.
        {static_cast<TextStyle>(99), PlatformTextStyle::body, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platformTextStyle(c.style), c.platform) << static_cast<int>(c.style);
        EXPECT_DOUBLE_EQ(preferredPointSize(platformTextStyle(c.style), 13), c.sizeAtBody13)
            << static_cast<int>(c.style);
    }
    EXPECT_DOUBLE_EQ(preferredPointSize(PlatformTextStyle::title2, 10), 10 * 17.0 / 13);
}

TEST(TypeStyling, AppliesTheDesktopFontWithTheStylesWeightAndTracking) {
    // The test application's font stands for the desktop's: the bundled sans at 10 points.
    const QFont desktop = Platform::desktopSansFont();
    ASSERT_EQ(desktop.pointSizeF(), 10);
    QLabel label;
    tavoType(label, TavoType::caption);
    EXPECT_EQ(label.font().family(), desktop.family());
    const double caption = label.font().pointSizeF();
    EXPECT_EQ(label.font().weight(), QFont::Medium);
    EXPECT_EQ(label.font().letterSpacingType(), QFont::AbsoluteSpacing);
    // Qt keeps letter spacing in 1/64 pixel steps.
    EXPECT_NEAR(label.font().letterSpacing(), pointsToPixels(0.01 * caption), 1.0 / 64);
    tavoType(label, TavoType::title);
    EXPECT_EQ(label.font().weight(), QFont::DemiBold);
    EXPECT_LT(label.font().letterSpacing(), 0);
    const auto body = resolveType(TavoType::body);
    EXPECT_EQ(body.font.weight(), QFont::Normal);
    EXPECT_NEAR(body.lineSpacingPixels, pointsToPixels(0.35 * 10), 1e-6);
}

TEST(TokenColors, DynamicAndSchemeFormsAgreeForEveryToken) {
    const TavoColorPair tokens[] = {TavoColor::bg,     TavoColor::surface,   TavoColor::surfaceRaised,
                                    TavoColor::text,   TavoColor::textMuted, TavoColor::border,
                                    TavoColor::accent, TavoColor::accentText};
    for (const auto look : {Platform::Appearance::light, Platform::Appearance::dark})
        for (const auto& token : tokens)
            EXPECT_EQ(dynamicColor(look, token).rgb(), schemeColor(token, look).rgb()) << std::hex << token.light;
    EXPECT_EQ(dynamicColor(Platform::Appearance::dark, TavoColor::bg), QColor(18, 18, 18));
    EXPECT_EQ(dynamicColor(Platform::Appearance::light, TavoColor::bg), QColor(255, 255, 255));
}

TEST(TokenColors, BlendsTowardATargetByAFraction) {
    const QColor base(100, 0, 200);
    const QColor target(0, 100, 0);
    EXPECT_EQ(blended(base, target, 0), base);
    EXPECT_EQ(blended(base, target, -1), base);
    const QColor fifth = blended(base, target, 0.2);
    EXPECT_NEAR(fifth.redF(), 0.8 * 100 / 255.0, 1e-4);
    EXPECT_NEAR(fifth.greenF(), 0.2 * 100 / 255.0, 1e-4);
    EXPECT_NEAR(fifth.blueF(), 0.8 * 200 / 255.0, 1e-4);
    EXPECT_EQ(fifth.alphaF(), 1);
}

TEST(TypeStyling, TextsAddTheLineSpacingOnlyBetweenLines) {
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};
    for (const auto wrap : {TextWrap::none, TextWrap::wrap}) {
        TavoText one(theme, "one", TavoType::body, TavoColor::text, wrap);
        TavoText three(theme, "one\ntwo\nthree", TavoType::body, TavoColor::text, wrap);
        const double line = QFontMetricsF(one.font()).height();
        ASSERT_GT(one.lineSpacingPixels(), 4);
        // One line has no spacing under it; each further line brings its own.
        EXPECT_NEAR(one.sizeHint().height(), line, 1.5);
        EXPECT_NEAR(three.sizeHint().height() - one.sizeHint().height(), 2 * (line + three.lineSpacingPixels()), 2.5);
        EXPECT_EQ(three.heightForWidth(400), three.sizeHint().height());
    }
}

// The Mac's ratios put a caption at 7.7 points beside a 10-point body: under
// what the desktop itself draws as its smallest text.
TEST(TypeStyling, NoStyleIsSmallerThanTheDesktopsSmallFont) {
    const double body = Platform::desktopSansFont().pointSizeF();
    const double small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
    const double floor = small > 0 ? std::min(small, body) : body;
    EXPECT_EQ(smallestTextPoints(body), floor);
    ASSERT_GT(floor, body * 10 / 13) << "the test needs a small font above the plain ratio";
    for (const auto& style :
         {TavoType::caption, TavoType::callout, TavoType::body, TavoType::headline, TavoType::title, TavoType::display})
        EXPECT_GE(resolveType(style).pointSize, floor);
    EXPECT_EQ(resolveType(TavoType::title).pointSize, body * 17 / 13) << "a larger style keeps its size";
    EXPECT_LE(smallestTextPoints(8), 8) << "never above the body size";
}
