/*
 * Checks the button at two levels: the function that works out a look from variant, appearance,
 * motion and state, and then the widget that eases to that look, paints it and takes clicks and
 * keys. Widget tests place buttons on a backdrop and read pixels from its grab, so they have to
 * wait for easing to end first. Tests that need keyboard focus must also get an active window
 * before they set it.
 */
#include "tavo_helper/Views/Components/TavoButton.h"

#include "ComponentFixture.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QShortcut>
#include <QTest>

using namespace tavo_helper;
using namespace TestSupport;
using Platform::Appearance;
using Platform::Motion;
namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {

// Allows a rounding step in colour but none in alpha, so a see-through fill can't pass for a solid
// one of the same colour.
bool same(const QColor& a, const QColor& b) { return TestSupport::closeColor(a, b, 1) && a.alpha() == b.alpha(); }

}  // namespace

// Needs no widget or fixture, since the look depends on the arguments alone.
TEST(ButtonLook, FollowsVariantHoverPressEnabledAndMotion) {
    // The three state flags are enabled, hovering and pressed, in that order: {true, false, true}
    // is an enabled button held down without hover.
    const auto look = [](ButtonVariant v, ButtonState s, Motion m = Motion::full, Appearance a = Appearance::light) {
        return buttonLook(v, a, m, s);
    };
    const auto light = [](const ZorurAzaDesign::TavoColorPair& p) { return schemeColor(p, Appearance::light); };

    // A disabled primary button: half opacity, no press scale, no hover blend.
    const auto disabled = look(ButtonVariant::primary, {false, true, true});
    EXPECT_EQ(disabled.opacity, 0.5);
    EXPECT_EQ(disabled.scale, 1);
    // Hover is set in this state too, so an unblended accent shows that being disabled wins.
    EXPECT_TRUE(same(disabled.fill, light(TavoColor::accent)));

    // Enabled: pressed shrinks unless Reduce Motion is on.
    EXPECT_EQ(look(ButtonVariant::primary, {true, false, true}).scale, 0.97);
    EXPECT_EQ(look(ButtonVariant::primary, {true, false, true}, Motion::reduced).scale, 1);
    EXPECT_EQ(look(ButtonVariant::primary, {true, false, false}).opacity, 1);

    // Hover blends the fill toward the text colour: 0.12 for primary, 0.2 for secondary.
    EXPECT_TRUE(same(look(ButtonVariant::primary, {true, true, false}).fill,
                     blended(light(TavoColor::accent), light(TavoColor::text), 0.12)));
    EXPECT_TRUE(same(look(ButtonVariant::secondary, {true, true, false}).fill,
                     blended(light(TavoColor::surface), light(TavoColor::text), 0.2)));
    EXPECT_TRUE(same(look(ButtonVariant::secondary, {true, false, false}).border, light(TavoColor::border)));
    // Primary has no visible border, whereas secondary draws one in the border colour.
    EXPECT_EQ(look(ButtonVariant::primary, {true, false, false}).border.alpha(), 0);

    // Quiet: no fill and a muted label until hovered.
    const auto quiet = look(ButtonVariant::quiet, {true, false, false});
    EXPECT_EQ(quiet.fill.alpha(), 0);
    EXPECT_TRUE(same(quiet.label, light(TavoColor::textMuted)));
    const auto quietHover = look(ButtonVariant::quiet, {true, true, false});
    // Quiet has no fill to blend from, so hovering gives it the plain surface colour instead of a
    // mix.
    EXPECT_TRUE(same(quietHover.fill, light(TavoColor::surface)));
    EXPECT_TRUE(same(quietHover.label, light(TavoColor::text)));
    EXPECT_EQ(quiet.horizontalPadding, 8);
    EXPECT_EQ(quiet.type, ZorurAzaDesign::TavoType::callout);
    EXPECT_EQ(look(ButtonVariant::secondary, {true, false, false}).type, ZorurAzaDesign::TavoType::headline);

    // The same state in the other appearance has to pick the dark half of each colour pair.
    const auto dark = look(ButtonVariant::primary, {true, false, false}, Motion::full, Appearance::dark);
    EXPECT_TRUE(same(dark.fill, schemeColor(TavoColor::accent, Appearance::dark)));
    EXPECT_TRUE(same(dark.label, schemeColor(TavoColor::accentText, Appearance::dark)));
}

class TavoButtonTest : public ComponentFixture {
protected:
    // Plain pointers for reading; the widgets belong to the backdrop through the row, so they are
    // valid as long as the backdrop is.
    struct Variants {
        TavoButton* primary;
        TavoButton* secondary;
        TavoButton* quiet;
    };
    // One button of each variant in a row on `backdrop`.
    Variants eachVariant(Backdrop& backdrop) {
        // Has no parent until place() adds it to the backdrop, which then owns it along with its
        // buttons.
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        const Variants made{new TavoButton(theme, ButtonVariant::primary, "continue"),
                            new TavoButton(theme, ButtonVariant::secondary, "not now"),
                            new TavoButton(theme, ButtonVariant::quiet, "copy")};
        for (auto* b : {made.primary, made.secondary, made.quiet})
            layout->addWidget(b);
        // Takes up the spare width, so the buttons keep their natural width, which the width check
        // relies on.
        layout->addStretch();
        backdrop.place(row);
        return made;
    }
};

// Samples one point in each fill, and the edge of the secondary button for its border.
TEST_F(TavoButtonTest, DrawsEachVariantInBothAppearances) {
    Backdrop backdrop(theme, 420);
    const auto buttons = eachVariant(backdrop);
    auto* primary = buttons.primary;
    auto* secondary = buttons.secondary;
    auto* quiet = buttons.quiet;

    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "button");
        for (auto* b : {primary, secondary, quiet}) {
            EXPECT_EQ(b->height(), 44);
            // The label's width plus padding on both sides: a quiet label 30 wide with padding 8
            // gives 46.
            EXPECT_EQ(b->width(),
                      b->fontMetrics().horizontalAdvance(b->text()) + 2 * b->presentedLook().horizontalPadding);
        }
        const QPoint inside(4, 22);  // inside the fill, clear of label and corner
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, *primary, inside, backdrop), token(TavoColor::accent, look)));
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, *secondary, inside, backdrop), token(TavoColor::surface, look)));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *secondary, QPoint(20, 0), backdrop),
                                            token(TavoColor::border, look)));
        // Quiet has no fill at rest, so the window's background shows through.
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *quiet, inside, backdrop), token(TavoColor::bg, look)));
    }
}

// Follows one button through hover, press and leave, switching to reduced motion midway to compare
// the two kinds of press.
TEST_F(TavoButtonTest, HoverEasesToItsLookAndPressShrinksOnlyWithMotion) {
    Backdrop backdrop(theme, 200);
    auto* quiet = new TavoButton(theme, ButtonVariant::quiet, "copy");
    backdrop.place(quiet);
    shown(backdrop);

    // Sent by hand, so the hover doesn't depend on where a pointer happens to be.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(quiet, &enter);
    EXPECT_TRUE(quiet->isHovering());
    EXPECT_TRUE(quiet->isEasing());
    // Right after the event the look is still on its way; a grab taken now could catch a colour in
    // between.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !quiet->isEasing(); }));
    QImage image = TestSupport::grabWidget(backdrop);
    TestSupport::saveScreenshot(image, "button-quiet-hover-light");
    EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *quiet, QPoint(4, 22), backdrop),
                                        token(TavoColor::surface, Appearance::light)));

    QTest::mousePress(quiet, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !quiet->isEasing(); }));
    EXPECT_EQ(quiet->presentedLook().scale, 0.97);
    // Released before motion changes, so the second press starts from an unpressed button.
    QTest::mouseRelease(quiet, Qt::LeftButton, {}, QPoint(5, 5));
    motion.set(Motion::reduced);
    QTest::mousePress(quiet, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !quiet->isEasing(); }));
    // The press still counts, but with reduced motion the look keeps its full size.
    EXPECT_EQ(quiet->presentedLook().scale, 1);
    QTest::mouseRelease(quiet, Qt::LeftButton, {}, QPoint(5, 5));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(quiet, &leave);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !quiet->isEasing(); }));
    // Leaving has to ease all the way back to no fill, not merely to a fainter one.
    EXPECT_EQ(quiet->presentedLook().fill.alpha(), 0);
}

TEST_F(TavoButtonTest, DisabledButtonIsHalfOpaqueAndIgnoresClicks) {
    Backdrop backdrop(theme, 200);
    auto* primary = new TavoButton(theme, ButtonVariant::primary, "sign in");
    backdrop.place(primary);
    int clicks = 0;
    QObject::connect(primary, &QAbstractButton::clicked, [&] { ++clicks; });
    primary->setEnabled(false);
    const QImage image = grabIn(backdrop, Appearance::light, "button-primary-disabled");
    // Half opacity over the window is an even mix of the two colours: 240 behind and 40 in front
    // gives 140.
    const QColor half =
        blended(token(TavoColor::bg, Appearance::light), token(TavoColor::accent, Appearance::light), 0.5);
    EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *primary, QPoint(4, 22), backdrop), half, 2));
    QTest::mouseClick(primary, Qt::LeftButton);
    // Asserted before the button is enabled again, so a click let through while disabled can't
    // hide in the later total.
    EXPECT_EQ(clicks, 0);
    primary->setEnabled(true);
    QTest::mouseClick(primary, Qt::LeftButton);
    // Space goes to a button through keyboard focus, so the focus is set first.
    primary->setFocus();
    QTest::keyClick(primary, Qt::Key_Space);
    // One click from the mouse and one from Space.
    EXPECT_EQ(clicks, 2);
}

// Compares the same pixel with and without focus, which shows that the colour comes from the ring
// and not from the button's usual drawing.
TEST_F(TavoButtonTest, TheButtonHoldingTheKeyboardShowsARing) {
    Backdrop backdrop(theme, 420);
    const auto buttons = eachVariant(backdrop);
    auto* primary = buttons.primary;
    auto* secondary = buttons.secondary;
    auto* quiet = buttons.quiet;
    shown(backdrop);
    backdrop.activateWindow();
    // A widget reports focus only in an active window, so the focus checks below would fail
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));

    // Where the ring lies: inside the accent fill, else on the edge.
    struct Case {
        TavoButton* button;
        QPoint ringPoint;
        ZorurAzaDesign::TavoColorPair ring, without;
    };
    // Primary is sampled 4 pixels in, where its ring lies on the accent fill; the other two at row
    // 0, where the ring takes the place of the border or of the bare background.
    for (const Case& c : {Case{primary, QPoint(20, 4), TavoColor::accentText, TavoColor::accent},
                          Case{secondary, QPoint(20, 0), TavoColor::accent, TavoColor::border},
                          Case{quiet, QPoint(20, 0), TavoColor::accent, TavoColor::bg}}) {
        SCOPED_TRACE(c.button->text().toStdString());
        // Given the reason the Tab key would give, to stand for someone moving by keyboard.
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.button->hasFocus());
        for (const auto look : bothAppearances) {
            const QImage image = grabIn(backdrop, look, "button-focused-" + c.button->text().toStdString());
            EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *c.button, c.ringPoint, backdrop), token(c.ring, look)));
        }
        // Each button gives up focus before the next one's turn, and its own pixel must go back to
        // the unfocused colour.
        c.button->clearFocus();
        const QImage image = grabIn(backdrop, Appearance::light, "button-unfocused");
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *c.button, c.ringPoint, backdrop),
                                            token(c.without, Appearance::light)));
    }
}

// Counts clicks and window defaults separately, so a key that did both, or went to the wrong one,
// would show up.
TEST_F(TavoButtonTest, ReturnOrEnterPressesTheFocusedButtonBeforeTheWindowsDefault) {
    // A window with a default that Return presses, and nothing else that
    // sees to its keys.
    Backdrop backdrop(theme, 200);
    auto* button = new TavoButton(theme, ButtonVariant::quiet, "cancel");
    backdrop.place(button);
    int clicks = 0;
    int defaults = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    // Return and the keypad's Enter are different keys in Qt, so each gets its own shortcut. A
    // window shortcut is tried before an ordinary key press is delivered, so the focused button
    // has to claim the key for itself.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &backdrop);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++defaults; });
    }
    shown(backdrop);
    backdrop.activateWindow();
    // Window shortcuts act in the active window; without this, a zero count of defaults would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    EXPECT_EQ(clicks, 2);
    // Both keys reached the button and neither set off the window's shortcut as well.
    EXPECT_EQ(defaults, 0);
}
