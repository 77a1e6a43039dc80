/*
 * Checks how windows enter and leave the screen by reading the animations that `appearWindow` and
 * `dismissWindow` hang under the window as child objects. Each motion test sets a geometry, starts
 * a motion, inspects duration, curve and end points while the animation still exists, then waits
 * until it is over and checks the window's final state. Expected curve values come from a separate
 * bisection on the same control points, so the easing code is not compared with itself.
 */
#include "tavo_helper/Views/Components/WindowMotion.h"

#include "ZorurAzaDesign/TavoMotion.h"
#include "tavo_helper/Views/Components/MotionCurve.h"

#include "tests/Support/Qt/EventWait.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tavo_helper;
using Platform::Motion;
using TestSupport::waitUntil;

namespace {

// Collects every property animation below the window, at any depth, without asking whether it is
// running; an animation that is finished but not yet deleted would be listed too.
std::vector<QPropertyAnimation*> runningMotions(QWidget& window) {
    std::vector<QPropertyAnimation*> out;
    for (auto* a : window.findChildren<QPropertyAnimation*>())
        out.push_back(a);
    return out;
}

// Returns the first animation of the named property, or null. Tests use the null both ways: as a
// failed precondition and as proof that the window does not move.
QPropertyAnimation* motionOf(QWidget& window, const char* property) {
    for (auto* a : runningMotions(window))
        if (a->propertyName() == property) return a;
    return nullptr;
}

// y of a cubic timing curve with control points p at the x given, by bisection.
double bezierAt(const ZorurAzaDesign::ControlPoints& p, double x) {
    // One coordinate of a cubic curve from 0 to 1: the start term is zero and the end term is t
    // cubed. At t = 0.5 it gives 0.375a + 0.375b + 0.125.
    const auto coord = [](double a, double b, double t) {
        return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
    };
    // Bisection works because x grows with t when the control points' x values lie between 0 and
    // 1. If the x at mid is below the wanted one, lo moves up, otherwise hi moves down; 60
    // halvings leave an error far below the tests' 2e-3.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (coord(p[0], p[2], mid) < x ? lo : hi) = mid;
    }
    // The points are stored as x1, y1, x2, y2: entries 0 and 2 located t, entries 1 and 3 give the
    // y there.
    return coord(p[1], p[3], (lo + hi) / 2);
}

// Where the window's frame ends up: the settling motion's end.
QPoint settledFramePosition(QWidget& window) {
    // During a settling motion the window's own position is only a point on the way, so the end
    // value is read instead; without such a motion the current position is already final.
    for (auto* a : window.findChildren<QPropertyAnimation*>())
        if (a->propertyName() == "pos") return a->endValue().toPoint();
    return window.pos();
}

}  // namespace

TEST(WindowMotion, CurvesFollowTheirControlPoints) {
    for (const auto& points : {ZorurAzaDesign::TavoMotion::enterPoints, ZorurAzaDesign::TavoMotion::exitPoints,
                               ZorurAzaDesign::TavoMotion::movePoints}) {
        const QEasingCurve curve = cubicCurve(points);
        // The samples leave out 0 and 1, where every such curve has the same values and a wrong
        // one would pass.
        for (const double x : {0.1, 0.25, 0.5, 0.75, 0.9})
            EXPECT_NEAR(curve.valueForProgress(x), bezierAt(points, x), 2e-3) << points[0] << " " << x;
    }
}

// The desktop frames a window while it maps it; a move then leaves it black.
// A window is mapped at its first showing and again after every hide.
TEST(WindowMotion, AnEntranceOfAWindowNotOnScreenFadesInPlace) {
    QWidget window;
    window.setGeometry(200, 300, 240, 120);
    const QRect place = window.geometry();
    appearWindow(window, Motion::full);  // the first showing
    ASSERT_NE(motionOf(window, "windowOpacity"), nullptr);
    EXPECT_EQ(motionOf(window, "pos"), nullptr);
    // The first fade must be over before the window is hidden, or the second entrance could find
    // the first one's animation still there.
    ASSERT_TRUE(waitUntil([&] { return TestSupport::motionsStopped(window); }));

    window.hide();  // closed, as a window's close button does
    appearWindow(window, Motion::full);
    // Checked right after the call and again after the fade, so neither a shifted start nor a
    // drift during the fade goes unnoticed.
    EXPECT_EQ(window.geometry(), place);
    ASSERT_NE(motionOf(window, "windowOpacity"), nullptr);
    EXPECT_EQ(motionOf(window, "pos"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return TestSupport::motionsStopped(window); }));
    EXPECT_EQ(window.geometry(), place);
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST(WindowMotion, AppearSettlesEightPointsDownWhileFadingIn) {
    QWidget window;
    window.setGeometry(200, 300, 240, 120);
    const QRect place = window.geometry();
    // Being visible beforehand is what sets this case apart from the one above: here the entrance
    // may move the window, so a "pos" motion is expected.
    window.show();  // still on screen: an exit fade that this entrance interrupts
    appearWindow(window, Motion::full);
    const QPoint home = settledFramePosition(window);
    EXPECT_TRUE(window.isVisible());
    auto* fade = motionOf(window, "windowOpacity");
    auto* settle = motionOf(window, "pos");
    ASSERT_NE(fade, nullptr);
    ASSERT_NE(settle, nullptr);
    EXPECT_EQ(fade->duration(), 220);
    EXPECT_EQ(settle->duration(), 220);
    EXPECT_EQ(fade->startValue().toDouble(), 0.0);
    // The motion starts above its goal: if home is at y 300, it starts at y 292 and moves down 8.
    EXPECT_EQ(settle->startValue().toPoint(), home - QPoint(0, 8));
    EXPECT_EQ(settle->endValue().toPoint(), home);
    EXPECT_NEAR(fade->easingCurve().valueForProgress(0.5), bezierAt(ZorurAzaDesign::TavoMotion::enterPoints, 0.5),
                2e-3);
    ASSERT_TRUE(waitUntil([&] { return TestSupport::motionsStopped(window); }));
    EXPECT_EQ(window.pos(), home);
    // `pos` includes the window frame and `geometry` leaves it out, so both are compared to catch
    // a shift of the frame's size.
    EXPECT_EQ(window.geometry(), place);
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST(WindowMotion, WithReduceMotionAppearOnlyFadesInPlaceLinearly) {
    QWidget window;
    window.setGeometry(200, 300, 240, 120);
    const QRect place = window.geometry();
    appearWindow(window, Motion::reduced);
    EXPECT_EQ(window.geometry(), place);
    EXPECT_EQ(motionOf(window, "pos"), nullptr);
    auto* fade = motionOf(window, "windowOpacity");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 120);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::Linear);
    ASSERT_TRUE(waitUntil([&] { return TestSupport::motionsStopped(window); }));
    EXPECT_EQ(window.geometry(), place);
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST(WindowMotion, DismissHidesTheWindowAtFullOpacityThenCompletes) {
    QWidget window;
    window.setGeometry(200, 300, 240, 120);
    window.show();
    bool completed = false;
    // The first callback answers whether the window was wanted again, the second reports
    // completion. Answering false lets the exit run to its end.
    dismissWindow(
        window, Motion::full, [] { return false; }, [&] { completed = true; });
    auto* fade = motionOf(window, "windowOpacity");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 120);
    EXPECT_NEAR(fade->easingCurve().valueForProgress(0.5), bezierAt(ZorurAzaDesign::TavoMotion::exitPoints, 0.5), 2e-3);
    EXPECT_EQ(motionOf(window, "pos"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    EXPECT_FALSE(window.isVisible());
    // The opacity must be back at 1 once the window is hidden, or a later plain show would bring
    // up an invisible window.
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST(WindowMotion, AnEntranceDuringTheExitKeepsTheWindow) {
    QWidget window;
    window.setGeometry(200, 300, 240, 120);
    window.show();
    bool reopened = false;
    bool completed = false;
    bool asked = false;
    dismissWindow(
        window, Motion::reduced,
        [&] {
            asked = true;
            return reopened;
        },
        [&] { completed = true; });
    // Set only after the exit has begun, so the callback has to read the answer when it is asked,
    // not when the dismissal started.
    reopened = true;
    appearWindow(window, Motion::full);  // stops the exit fade
    // Waiting for `asked` as well keeps the test from passing before the interrupted exit has
    // reached its decision; only then does an unset `completed` mean anything.
    ASSERT_TRUE(waitUntil([&] { return asked && TestSupport::motionsStopped(window); }));
    EXPECT_FALSE(completed);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowOpacity(), 1.0);
}
