/*
 * Lets a test wait on the Qt event loop for a condition, and tells whether a window's animations
 * have come to rest.
 */
#include "tests/Support/Qt/EventWait.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QWidget>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit.count());
    while (!done()) {
        // Asked once more, as the condition may have come true since the loop's test.
        if (deadline.hasExpired()) return done();
        // Sleeps only until the next event arrives, at most until the deadline.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents,
                                        static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

bool motionsStopped(const QWidget& window) {
    // Searches all descendants, not just direct children; a paused animation counts as not
    // stopped.
    for (const auto* motion : window.findChildren<QAbstractAnimation*>())
        if (motion->state() != QAbstractAnimation::Stopped) return false;
    return true;
}

}  // namespace TestSupport
