/*
 * Pins the design constants for colours, type styles, measures, shadows, motion, haptics and the
 * wordmark to literal values written out here, so a changed constant fails until its literal is
 * changed too. The larger groups go through a local table whose rows carry a name, which is
 * streamed into the failure message to tell which row broke. Where a constant has behaviour, such
 * as resolving to a colour or a shadow for a scheme, the resolved value is compared. The tests
 * share no state and can run in any order.
 */
#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoElevation.h"
#include "ZorurAzaDesign/TavoHaptic.h"
#include "ZorurAzaDesign/TavoMarkupColor.h"
#include "ZorurAzaDesign/TavoMeasures.h"
#include "ZorurAzaDesign/TavoMotion.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "ZorurAzaDesign/TavoWordmark.h"

#include <gtest/gtest.h>

using namespace ZorurAzaDesign;

// The pairs are compared as packed integers, red in the highest byte, before any conversion to
// channels; the next test covers the conversion.
TEST(Tokens, ColorsHoldTheirLightAndDarkValues) {
    struct Case {
        const char* name;
        TavoColorPair pair;
        std::uint32_t light, dark;
    };
    const Case cases[] = {
        {"bg", TavoColor::bg, 0xffffff, 0x121212},
        {"surface", TavoColor::surface, 0xf5f5f4, 0x1c1c1e},
        {"surfaceRaised", TavoColor::surfaceRaised, 0xffffff, 0x2a2a2c},
        {"text", TavoColor::text, 0x1c1c1e, 0xf2f2f2},
        {"textMuted", TavoColor::textMuted, 0x5f5f63, 0xa1a1a6},
        {"border", TavoColor::border, 0xe2e2e0, 0x2c2c2e},
        {"accent", TavoColor::accent, 0xa15c00, 0xf0a43a},
        {"accentText", TavoColor::accentText, 0xffffff, 0x1c1c1e},
        {"amber ink", TavoMarkupColor::amber.ink, 0x8a5a00, 0xffb648},
        {"amber highlight", TavoMarkupColor::amber.highlight, 0xffe9a8, 0x54380a},
        {"green ink", TavoMarkupColor::green.ink, 0x14632d, 0x62d68a},
        {"green highlight", TavoMarkupColor::green.highlight, 0xcdeccf, 0x173f22},
        {"blue ink", TavoMarkupColor::blue.ink, 0x144fb0, 0x74a8ff},
        {"blue highlight", TavoMarkupColor::blue.highlight, 0xcbdcff, 0x1a3560},
        {"red ink", TavoMarkupColor::red.ink, 0xae2115, 0xff8d7d},
        {"red highlight", TavoMarkupColor::red.highlight, 0xffd3cc, 0x57221b},
    };
    for (const auto& c : cases) {
        // Two expectations rather than one on the pair, so a failure tells which scheme is off.
        EXPECT_EQ(c.pair.light, c.light) << c.name;
        EXPECT_EQ(c.pair.dark, c.dark) << c.name;
    }
}

// Each byte of the packed value becomes a channel by division by 255, and the fourth channel is 1.
// For accent in the dark scheme, 0xf0a43a splits into f0 = 240, a4 = 164 and 3a = 58.
TEST(Tokens, ColorResolvesPerSchemeToOpaqueSrgbChannels) {
    EXPECT_EQ(TavoColor::accent.color(ColorScheme::dark), (Rgb{240 / 255.0, 164 / 255.0, 58 / 255.0, 1}));
    EXPECT_EQ(TavoColor::accent.color(ColorScheme::light), (Rgb{161 / 255.0, 92 / 255.0, 0, 1}));
    EXPECT_EQ(TavoColor::bg.color(ColorScheme::dark), (Rgb{18 / 255.0, 18 / 255.0, 18 / 255.0, 1}));
}

TEST(Tokens, TypeStylesHoldTheirValues) {
    struct Case {
        const char* name;
        TavoTypeStyle style, expected;
    };
    // A row compares the whole style at once. Headline and body share the size 17 but differ in
    // weight, in the third number and in text style, so swapping the two would fail.
    const Case cases[] = {
        {"display", TavoType::display, {34, FontWeight::semibold, 1.12f, -0.02f, TextStyle::largeTitle}},
        {"title", TavoType::title, {24, FontWeight::semibold, 1.2f, -0.01f, TextStyle::title2}},
        {"headline", TavoType::headline, {17, FontWeight::semibold, 1.35f, 0, TextStyle::headline}},
        {"body", TavoType::body, {17, FontWeight::regular, 1.55f, 0, TextStyle::body}},
        {"callout", TavoType::callout, {15, FontWeight::regular, 1.45f, 0, TextStyle::callout}},
        {"caption", TavoType::caption, {13, FontWeight::medium, 1.35f, 0.01f, TextStyle::caption}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.style, c.expected) << c.name;
    // Stands outside the table because it is a plain number and not a TavoTypeStyle.
    EXPECT_EQ(TavoType::measure, 66);
}

// The expected values are small whole numbers, which a float holds exactly, so the comparison
// needs no tolerance.
TEST(Tokens, MeasuresHoldTheirValues) {
    struct Case {
        const char* name;
        float value, expected;
    };
    // In the space rows the value is four times the number in the name: s6 gives 24 and s12 gives
    // 48. Constants that happen to be equal, such as control target and control height, keep rows
    // of their own so that either can change alone.
    const Case cases[] = {
        {"space s1", TavoSpace::s1, 4},
        {"space s2", TavoSpace::s2, 8},
        {"space s3", TavoSpace::s3, 12},
        {"space s4", TavoSpace::s4, 16},
        {"space s6", TavoSpace::s6, 24},
        {"space s8", TavoSpace::s8, 32},
        {"space s12", TavoSpace::s12, 48},
        {"control target", TavoControl::target, 44},
        {"control height", TavoControl::height, 44},
        {"control prominent", TavoControl::prominent, 52},
        {"inset phone", TavoInset::phone, 16},
        {"inset wide", TavoInset::wide, 32},
        {"inset wideFrom", TavoInset::wideFrom, 768},
        {"inset hang", TavoInset::hang, 8},
        {"fit s2", TavoFit::s2, 8},
        {"fit s2Floor", TavoFit::s2Floor, 4},
        {"fit s3", TavoFit::s3, 12},
        {"fit s3Floor", TavoFit::s3Floor, 4},
        {"radius sm", TavoRadius::sm, 6},
        {"radius md", TavoRadius::md, 10},
        {"radius lg", TavoRadius::lg, 16},
        {"radius full", TavoRadius::full, 999},
        {"stroke hairline", TavoStroke::hairline, 1},
        {"stroke emphasis", TavoStroke::emphasis, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// A scheme without a shadow gives an empty optional, not a shadow of zero strength. An empty
// optional equals no TavoShadow, so the other lines also check that a shadow is present.
TEST(Tokens, ElevationsGiveTheShadowOfEachScheme) {
    EXPECT_EQ(TavoElevation::raised.shadow(ColorScheme::light), (TavoShadow{8, 12, 0.14}));
    EXPECT_EQ(TavoElevation::raised.shadow(ColorScheme::dark), std::nullopt);
    EXPECT_EQ(TavoElevation::control.shadow(ColorScheme::light), (TavoShadow{1, 1.5f, 0.25}));
    EXPECT_EQ(TavoElevation::control.shadow(ColorScheme::dark), (TavoShadow{1, 1.5f, 0.5}));
}

TEST(Tokens, MotionHoldsItsDurationsAndCurves) {
    EXPECT_EQ(TavoMotion::quick, 0.12);
    EXPECT_EQ(TavoMotion::standard, 0.22);
    EXPECT_EQ(TavoMotion::gentle, 0.36);
    EXPECT_EQ(TavoMotion::patience, 0.4);
    EXPECT_EQ(TavoMotion::enterPoints, (ControlPoints{0.2, 0, 0, 1}));
    EXPECT_EQ(TavoMotion::exitPoints, (ControlPoints{0.4, 0, 1, 1}));
    EXPECT_EQ(TavoMotion::movePoints, (ControlPoints{0.4, 0, 0.2, 1}));
    // The durations passed in (0.5, 0.3, 0.1) differ from the named ones above, so a helper that
    // ignored its argument and used a constant would fail.
    EXPECT_EQ(TavoMotion::enter(0.5), (TavoAnimation{TimingCurve::cubic, {0.2, 0, 0, 1}, 0.5}));
    EXPECT_EQ(TavoMotion::exit(0.3), (TavoAnimation{TimingCurve::cubic, {0.4, 0, 1, 1}, 0.3}));
    EXPECT_EQ(TavoMotion::move(0.1), (TavoAnimation{TimingCurve::cubic, {0.4, 0, 0.2, 1}, 0.1}));
    // Only the kind of curve and the duration are pinned here; control points are not compared for
    // the linear fade.
    EXPECT_EQ(TavoMotion::reducedFade.curve, TimingCurve::linear);
    EXPECT_EQ(TavoMotion::reducedFade.duration, 0.12);
}

TEST(Tokens, HapticsFromRawValuesAndTheirTaps) {
    using namespace TavoHapticPattern;
    EXPECT_EQ(fromRawValue(1), TavoHaptic::recordingStarted);
    EXPECT_EQ(fromRawValue(2), TavoHaptic::saved);
    // The integers next to the valid range 1 to 2, and a negative one, must give no haptic rather
    // than the nearest.
    for (const int raw : {0, 3, -1})
        EXPECT_EQ(fromRawValue(raw), std::nullopt) << raw;
    // Both directions are checked against literals, so renumbering a case fails even when the two
    // functions still agree with each other.
    EXPECT_EQ(rawValue(TavoHaptic::recordingStarted), 1);
    EXPECT_EQ(rawValue(TavoHaptic::saved), 2);
    EXPECT_EQ(taps(TavoHaptic::recordingStarted), 1);
    EXPECT_EQ(taps(TavoHaptic::saved), 2);
    EXPECT_EQ(tapInterval, 0.35);
}

TEST(Tokens, WordmarkProportions) {
    // The ratio is 3942 / 1159, the size of the box in the wordmark tests. EXPECT_DOUBLE_EQ allows
    // for rounding in the last places of the quotient.
    EXPECT_DOUBLE_EQ(TavoWordmark::aspectRatio, 3.4012079378774804);
    EXPECT_EQ(TavoWordmark::minimumHeight, 12);
}
