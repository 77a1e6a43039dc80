#include "tavo_helper/App/Shell/EndOfRun.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

using tavo_helper::EndOfRun;

namespace {

// What the keep saw: how often it ran, and on which thread.
struct Keeps {
    int count = 0;
    std::thread::id on;
    std::function<void()> keep() {
        return [this] {
            ++count;
            on = std::this_thread::get_id();
        };
    }
};

// A window that declines to close, as the quick-capture panel does (it keeps
// and fades instead).
class Declining : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

TEST(EndOfRun, eachEndingSignalKeepsOnTheMainThreadThenEndsTheRun) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(signal));
        // A background job starts with INT ignored; here the test decides.
        ::signal(signal, SIG_DFL);
        Keeps keeps;
        EndOfRun end(keeps.keep());
        // Sent from another thread, as a signal from outside may land on any.
        QTimer::singleShot(0, [signal] { std::thread([signal] { ::kill(::getpid(), signal); }).join(); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(keeps.count, 1);
        EXPECT_EQ(keeps.on, std::this_thread::get_id());
    }
}

TEST(EndOfRun, aSignalTheProcessStartedIgnoringStaysIgnored) {
    const auto before = ::signal(SIGHUP, SIG_IGN);
    {
        Keeps keeps;
        EndOfRun end(keeps.keep());
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }
    ::signal(SIGHUP, before);
}

TEST(EndOfRun, aQuitEndsTheRunThoughAWindowDeclinesToClose) {
    Keeps keeps;
    EndOfRun end(keeps.keep());
    Declining window;
    window.show();
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        // Refused: leave the loop anyway, with a status that says so.
        if (!end.ending()) QCoreApplication::exit(3);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(keeps.count, 1);
}

TEST(EndOfRun, theMenusEndKeepsOnceThenEndsTheRun) {
    Keeps keeps;
    EndOfRun end(keeps.keep());
    QTimer::singleShot(0, [&] {
        end.end();
        end.end();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(keeps.count, 1);
}

TEST(EndOfRun, aSignalWhileTheStartStillRunsEndsTheRunAsItBegins) {
    ::signal(SIGTERM, SIG_DFL);
    Keeps keeps;
    EndOfRun end(keeps.keep());
    ::kill(::getpid(), SIGTERM);
    // The start serves events before the run's loop, as the running-copy check does.
    while (keeps.count == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Left running: end with a status that says so (gone with the test).
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(5); });
    guard.start(std::chrono::seconds(10));
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST(EndOfRun, theDisplayGoneKeepsBeforeQtEndsTheProcess) {
    Keeps keeps;
    EndOfRun end([] { ADD_FAILURE() << "the window's keep, with the display gone"; });
    end.keepWhenDisplayLost(keeps.keep());
    qWarning("some other warning");
    EXPECT_EQ(keeps.count, 0);
    // Qt's X11 connection says this, then calls exit().
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    EXPECT_EQ(keeps.count, 1);
    EXPECT_TRUE(end.ending());
}

}  // namespace
