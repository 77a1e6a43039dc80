#include "tavo_helper/Views/Components/WindowMotion.h"

#include "ZorurAzaDesign/TavoMotion.h"
#include "tavo_helper/Views/Components/MotionCurve.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace tavo_helper {

namespace {

constexpr int settleDistance = 8;
constexpr int appearMilliseconds = 220;
constexpr int dismissMilliseconds = 120;
constexpr int reducedMilliseconds = 120;

void stopMotions(QWidget& window) {
    // Stopping runs a dismissal's end check, as an interrupted exit would.
    for (auto* running : window.findChildren<QAbstractAnimation*>(windowMotionName, Qt::FindDirectChildrenOnly))
        running->stop();
}

QPropertyAnimation* animation(QWidget& window, const char* property, int milliseconds, const QEasingCurve& curve) {
    auto* made = new QPropertyAnimation(&window, property, &window);
    made->setDuration(milliseconds);
    made->setEasingCurve(curve);
    return made;
}

}  // namespace

void appearWindow(QWidget& window, Platform::Motion motion) {
    stopMotions(window);
    // The window manager frames a window each time it maps it: at its first
    // showing and again at every showing after a hide (a hidden window is
    // unmapped, and its frame goes with it). A move in that moment leaves the
    // window unpainted, black, on an X11 desktop without a compositor until
    // something exposes it again. So only a window still on screen (an exit
    // fade that an entrance interrupts) settles; any other fades in place.
    const bool mapped = window.isVisible();
    const bool moves = motion == Platform::Motion::full && mapped;
    window.setWindowOpacity(0);
    // Shown (still transparent) before its place is read, so the place
    // includes the frame the desktop gives it.
    window.show();
    const QPoint home = window.pos();
    if (moves) window.move(home.x(), home.y() - settleDistance);
    window.raise();
    window.activateWindow();

    auto* group = new QParallelAnimationGroup(&window);
    group->setObjectName(windowMotionName);
    const QEasingCurve curve = moves ? cubicCurve(ZorurAzaDesign::TavoMotion::enterPoints) : QEasingCurve::Linear;
    const int duration = moves ? appearMilliseconds : reducedMilliseconds;
    auto* fade = animation(window, "windowOpacity", duration, curve);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    group->addAnimation(fade);
    if (moves) {
        auto* settle = animation(window, "pos", duration, curve);
        settle->setStartValue(QPoint(home.x(), home.y() - settleDistance));
        settle->setEndValue(home);
        group->addAnimation(settle);
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void bringForward(QWidget& window, Platform::Motion motion) {
    if (!window.isVisible()) {
        appearWindow(window, motion);
        return;
    }
    window.raise();
    window.activateWindow();
}

void dismissWindow(QWidget& window, Platform::Motion motion, std::function<bool()> cancelled,
                   std::function<void()> completion) {
    stopMotions(window);
    const bool reduced = motion == Platform::Motion::reduced;
    auto* fade =
        animation(window, "windowOpacity", dismissMilliseconds,
                  reduced ? QEasingCurve(QEasingCurve::Linear) : cubicCurve(ZorurAzaDesign::TavoMotion::exitPoints));
    fade->setObjectName(windowMotionName);
    fade->setStartValue(window.windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QAbstractAnimation::stateChanged, &window,
                     [&window, cancelled = std::move(cancelled), completion = std::move(completion)](
                         QAbstractAnimation::State now, QAbstractAnimation::State) {
                         if (now != QAbstractAnimation::Stopped) return;
                         QMetaObject::invokeMethod(
                             &window,
                             [&window, cancelled, completion] {
                                 if (cancelled && cancelled()) return;  // a newer entrance keeps the window
                                 window.hide();
                                 window.setWindowOpacity(1);
                                 if (completion) completion();
                             },
                             Qt::QueuedConnection);
                     });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tavo_helper
