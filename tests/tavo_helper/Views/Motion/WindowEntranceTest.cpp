// A window's entrance seen on the X display itself: after it has faded in,
// the screen shows what the window paints, not the black of a window the
// window manager mapped while it was being moved.
#include "tavo_helper/Views/Components/WindowMotion.h"

#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace tavo_helper;
using TestSupport::waitUntil;

namespace {

const QColor painted(0x2e, 0x8b, 0x57);

// A window that paints one colour all over.
class Swatch : public QWidget {
public:
    Swatch() : QWidget(nullptr, Qt::Window) { setWindowTitle("swatch"); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), painted); }
};

// What the display shows at the middle of the window's own area.
QColor onScreen(const QWidget& window) {
    const QRect area = window.geometry();
    const QImage grabbed =
        QGuiApplication::primaryScreen()->grabWindow(0, area.center().x() - 2, area.center().y() - 2, 4, 4).toImage();
    return grabbed.isNull() ? QColor() : QColor(grabbed.pixel(2, 2));
}

bool near(const QColor& a, const QColor& b) { return TestSupport::closeColor(a, b, 7); }

// The window manager of the private display, for as long as the tests run.
class WindowManager : public ::testing::Environment {
public:
    void SetUp() override {
#ifdef TAVO_OPENBOX
        process_.emplace();
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
        process_->start(TAVO_OPENBOX, {});
        process_->waitForStarted();
#endif
    }
    void TearDown() override {
        if (!process_) return;
        process_->terminate();
        process_->waitForFinished();
        process_.reset();
    }

private:
    std::optional<QProcess> process_;
};

class WindowEntrance : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TAVO_XVFB") == nullptr) GTEST_SKIP() << "needs scripts/with-xvfb";
#ifndef TAVO_OPENBOX
        GTEST_SKIP() << "needs openbox";
#endif
        // The window manager frames a window once it manages the display.
        Swatch probe;
        probe.setGeometry(40, 40, 120, 80);
        probe.show();
        ASSERT_TRUE(waitUntil([&] { return !probe.windowHandle()->frameMargins().isNull(); }))
            << "no window manager framed the window";
    }
};

}  // namespace

// Every entrance of a window not on screen: the first, and one after a hide
// (as closing the welcome window after a sign-in and opening it again does).
TEST_F(WindowEntrance, EveryShowingPaintsTheWindow) {
    Swatch window;
    window.setGeometry(200, 150, 240, 160);
    for (const char* when : {"first", "after a hide", "after another hide"}) {
        appearWindow(window, Platform::Motion::full);
        ASSERT_TRUE(waitUntil([&] { return TestSupport::motionsStopped(window); })) << when;
        EXPECT_TRUE(waitUntil([&] { return near(onScreen(window), painted); }, std::chrono::seconds(3)))
            << when << ": the screen shows " << onScreen(window).name().toStdString();
        window.hide();
        ASSERT_TRUE(waitUntil([&] { return !near(onScreen(window), painted); })) << when;
        // While hidden its content changes size, as the welcome window's does at a sign-in.
        window.resize(window.width() + 40, window.height() + 30);
    }
}

int main(int argc, char** argv) {
    // No session bus on the private display: Qt's accessibility bridge would
    // only fail to reach one (and libdbus keeps a buffer from the try).
    setenv("QT_ACCESSIBILITY", "0", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // A real display when there is one; the tests skip without it.
    if (std::getenv("TAVO_XVFB"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    else
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new WindowManager);
    return RUN_ALL_TESTS();
}
