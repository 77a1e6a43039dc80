#include "Platform/Process/ChildProcess.h"
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

using tavo_helper::RunningCopy;

namespace {

// Each copy has its own connection, as two processes would.
struct RunningCopyTest : testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    }

    Platform::QtExecutor executor;
    int shown = 0;
    int quits = 0;
    int connections = 0;

    QDBusConnection connection() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("copy-%1").arg(++connections));
    }
    std::unique_ptr<RunningCopy> copy(std::uint64_t build, std::function<void()> quit = {}) {
        RunningCopy::Answers answers;
        answers.showWindow = [this] { ++shown; };
        answers.quit = [this, quit = std::move(quit)] {
            ++quits;
            if (quit) quit();
        };
        return std::make_unique<RunningCopy>(connection(), executor, build, std::move(answers));
    }
    void runPosted() { QCoreApplication::processEvents(); }
    template <typename Condition>
    void runUntil(Condition done) {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

TEST_F(RunningCopyTest, aSecondCopyOfTheSameOrAnOlderBuildShowsTheFirstAndEnds) {
    auto first = copy(3);
    ASSERT_EQ(first->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::runs);
    EXPECT_TRUE(first->owns());
    for (std::uint64_t build : {3u, 2u, 0u}) {
        auto second = copy(build);
        EXPECT_EQ(second->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::endThisCopy) << build;
        EXPECT_FALSE(second->owns());
    }
    runPosted();
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(first->owns());
}

TEST_F(RunningCopyTest, aNewerBuildAsksTheOlderToQuitAndTakesOver) {
    std::unique_ptr<RunningCopy> older = copy(1, [&] { older.reset(); });
    ASSERT_EQ(older->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::runs);
    auto newer = copy(2);
    EXPECT_EQ(newer->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::runs);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(older, nullptr);
    EXPECT_TRUE(newer->owns());
    EXPECT_EQ(shown, 0);
}

TEST_F(RunningCopyTest, aRelaunchedCopyWaitsForTheOldOneToEnd) {
    std::unique_ptr<RunningCopy> old = copy(1);
    ASSERT_EQ(old->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::runs);
    // The old copy quits a moment after it started the new one.
    QTimer::singleShot(200, [&] { old.reset(); });
    auto relaunched = copy(1);
    EXPECT_EQ(relaunched->claim(RunningCopy::Start::relaunch), RunningCopy::Outcome::runs);
    EXPECT_TRUE(relaunched->owns());
    runPosted();
    EXPECT_EQ(shown, 0);
}

// An older copy in a process of its own, which does not go when asked.
struct OlderCopy {
    std::string output;
    std::optional<Platform::ExitStatus> ended;
    std::unique_ptr<Platform::ChildProcess> process;
};

TEST_F(RunningCopyTest, anOlderCopyIsEndedOnlyWhileThatProcessStillOwnsTheName) {
    struct Case {
        const char* mode;
        bool ended;
    };
    // "ignore" keeps the name: it is ended. "release" gives the name up but
    // its process stays: it is not touched.
    for (const Case& c : {Case{"ignore", true}, Case{"release", false}}) {
        SCOPED_TRACE(c.mode);
        OlderCopy older;
        older.process = Platform::ChildProcess::launch(
            {TAVO_OLDER_COPY, {c.mode}, {}, {}}, executor,
            [&](Platform::Bytes bytes) { older.output += Platform::toString(bytes); },
            [&](Platform::ExitStatus status) { older.ended = status; }, {std::chrono::milliseconds(200)});
        runUntil([&] { return older.output == "owns\n" || older.ended; });
        ASSERT_EQ(older.output, "owns\n");

        auto newer = copy(2);
        EXPECT_EQ(newer->claim(RunningCopy::Start::ordinary, {std::chrono::milliseconds(1500)}),
                  RunningCopy::Outcome::runs);
        EXPECT_TRUE(newer->owns());
        if (c.ended) {
            runUntil([&] { return older.ended.has_value(); });
            EXPECT_TRUE(older.ended->signalled);
            EXPECT_EQ(older.ended->code, SIGKILL);
        } else {
            runPosted();
            EXPECT_FALSE(older.ended);
            EXPECT_TRUE(older.process->running());
            ::kill(older.process->pid(), SIGTERM);
            runUntil([&] { return older.ended.has_value(); });
        }
        newer.reset();
        older.process.reset();
    }
}

}  // namespace
