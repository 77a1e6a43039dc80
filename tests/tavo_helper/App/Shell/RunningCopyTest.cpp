#include "Platform/Info/InfoKeys.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/RunningCopy.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/TemporaryFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using tavo_helper::RunningCopy;

namespace {

// Each copy has its own connection, as two processes would. The test's
// main() has made the application.
struct RunningCopyTest : testing::Test {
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
    std::unique_ptr<RunningCopy> copy(std::uint64_t build, std::function<void()> quit = {},
                                      RunningCopy::ReadBuild readBuild = {}) {
        RunningCopy::Answers answers;
        answers.showWindow = [this] { ++shown; };
        answers.quit = [this, quit = std::move(quit)] {
            ++quits;
            if (quit) quit();
        };
        return std::make_unique<RunningCopy>(connection(), executor, build, std::move(answers), std::move(readBuild));
    }
    void runPosted() { QCoreApplication::processEvents(); }
};

// Copies in this process read its build from beside the test's executable,
// where there are no Info keys: build 0.
TEST_F(RunningCopyTest, aSecondCopyOfTheSameBuildShowsTheFirstAndEnds) {
    auto first = copy(0);
    ASSERT_EQ(first->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::runs);
    EXPECT_TRUE(first->owns());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto second = copy(0);
        EXPECT_EQ(second->claim(RunningCopy::Start::ordinary), RunningCopy::Outcome::endThisCopy);
        EXPECT_FALSE(second->owns());
    }
    runPosted();
    EXPECT_EQ(shown, 2);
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

// A copy in a process of its own, installed under a folder of the test with
// the Info keys given (none: no Info keys beside it).
struct OtherCopy {
    std::string output;
    std::optional<Platform::ExitStatus> ended;
    std::unique_ptr<Platform::ChildProcess> process;
    std::filesystem::path executable;
};

// How the Info keys lie beside the copy: a file, or a link to one (never
// followed, so the build cannot be read).
enum class InfoPlace { file, link };

void install(OtherCopy& copy, const std::filesystem::path& folder, const std::optional<std::string>& info,
             InfoPlace place = InfoPlace::file) {
    std::filesystem::create_directories(folder);
    copy.executable = folder / "tavo-helper";
    std::filesystem::copy_file(TAVO_OLDER_COPY, copy.executable);
    if (!info) return;
    const auto file = folder / Platform::InfoKeys::fileName;
    if (place == InfoPlace::file) {
        std::ofstream(file) << *info;
        return;
    }
    std::ofstream(folder / "elsewhere.json") << *info;
    std::filesystem::create_symlink(folder / "elsewhere.json", file);
}

TEST_F(RunningCopyTest, aCopysBuildIsReadFromTheInfoKeysBesideItsExecutable) {
    TestSupport::TemporaryFolder folder("running-copy-build");
    struct Case {
        std::optional<std::string> info;
        std::optional<std::uint64_t> build;
    };
    const Case cases[] = {
        {R"({"CFBundleVersion":"42"})", 42},
        {R"({"CFBundleVersion":"+7"})", 7},
        {R"({"CFBundleVersion":"18446744073709551615"})", 18446744073709551615u},
        {R"({"CFBundleVersion":"18446744073709551616"})", 0},
        {R"({"CFBundleVersion":"1.2"})", 0},
        {R"({"CFBundleVersion":"-3"})", 0},
        {R"({"CFBundleVersion":""})", 0},
        {R"({"CFBundleVersion":" 5"})", 0},
        {R"({"CFBundleVersion":5})", 0},
        {R"({"NotesAnonKey":"k"})", 0},
        // No Info keys: a build given no number.
        {std::nullopt, 0},
        // There, but the build cannot be read from them.
        {"not json", std::nullopt},
        {"[1]", std::nullopt},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.value_or("no file"));
        const auto place = folder / std::to_string(++count);
        std::filesystem::create_directories(place);
        if (c.info) std::ofstream(place / Platform::InfoKeys::fileName) << *c.info;
        EXPECT_EQ(RunningCopy::buildBeside(place / "tavo-helper"), c.build);
    }
    // A link or a folder in the Info file's place is never read through.
    const auto linked = folder / "linked";
    std::filesystem::create_directories(linked);
    std::ofstream(folder / "real.json") << R"({"CFBundleVersion":"42"})";
    std::filesystem::create_symlink(folder / "real.json", linked / Platform::InfoKeys::fileName);
    EXPECT_EQ(RunningCopy::buildBeside(linked / "tavo-helper"), std::nullopt);
    const auto folded = folder / "folder";
    std::filesystem::create_directories(folded / Platform::InfoKeys::fileName);
    EXPECT_EQ(RunningCopy::buildBeside(folded / "tavo-helper"), std::nullopt);
}

TEST_F(RunningCopyTest, anotherCopyIsEndedOnlyWhenItIsTrulyOlderAndStillOwnsTheName) {
    TestSupport::TemporaryFolder folder("running-copy");
    struct Case {
        const char* name;
        const char* mode;
        std::optional<std::string> info;
        bool removeExecutable;
        RunningCopy::Outcome outcome;
        bool killed;
        bool unreadable = false;  // its executable link cannot be read, nor its build told
        InfoPlace place = InfoPlace::file;
        bool heldPastTheWait = false;  // busy until after this copy's wait for it ended
    };
    const auto build = [](int number) { return R"({"CFBundleVersion":")" + std::to_string(number) + R"("})"; };
    // This copy is build 2.
    const Case cases[] = {
        // A copy of the same or a newer build that is busy and answers
        // nothing: it runs on, and this one ends.
        {"busy, same build", "busy", build(2), false, RunningCopy::Outcome::endThisCopy, false},
        {"busy, newer build", "busy", build(3), false, RunningCopy::Outcome::endThisCopy, false},
        // An older one is asked to quit, then ended.
        {"older, keeps the name", "ignore", build(1), false, RunningCopy::Outcome::runs, true},
        {"older, without Info keys", "ignore", std::nullopt, false, RunningCopy::Outcome::runs, true},
        // Its executable was replaced since it started: it is older than what is installed.
        {"same build, executable gone", "ignore", build(2), true, RunningCopy::Outcome::runs, true},
        // It gave the name up, though its process stays: it is not touched.
        {"older, gives the name up", "release", build(1), false, RunningCopy::Outcome::runs, false},
        // Its build cannot be read: it may be this very build, so it is asked
        // to quit and waited for, never ended; kept, it runs on.
        {"same build, unreadable, stays", "ignore", build(2), false, RunningCopy::Outcome::endThisCopy, false, true},
        {"same build, unreadable, goes", "release", build(2), false, RunningCopy::Outcome::runs, false, true},
        // Busy past the wait, it quits when it gets to the request: this copy
        // waits for it rather than ending and leaving no copy running.
        {"unreadable, busy past the wait, then goes", "held", build(2), false, RunningCopy::Outcome::runs, false, true,
         InfoPlace::file, true},
        // An older build behind a linked Info file: unknown, so never ended.
        {"older, linked Info keys, stays", "ignore", build(1), false, RunningCopy::Outcome::endThisCopy, false, false,
         InfoPlace::link},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtherCopy other;
        install(other, folder / std::to_string(++count), c.info, c.place);
        other.process = Platform::ChildProcess::launch(
            {other.executable, {c.mode}, {}, {}}, executor,
            [&](Platform::Bytes bytes) { other.output += Platform::toString(bytes); },
            [&](Platform::ExitStatus status) { other.ended = status; }, {std::chrono::milliseconds(200)});
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return other.output == "owns\n" || other.ended; }, std::chrono::seconds(30)))
            << other.output;
        ASSERT_EQ(other.output, "owns\n");
        if (c.removeExecutable) std::filesystem::remove(other.executable);

        RunningCopy::ReadBuild unreadable;
        if (c.unreadable) unreadable = [](std::int64_t) { return std::optional<std::uint64_t>(); };
        auto mine = copy(2, {}, unreadable);
        const std::chrono::milliseconds wait(1500);
        if (c.heldPastTheWait)
            QTimer::singleShot(wait + std::chrono::milliseconds(1000), [&] { ::kill(other.process->pid(), SIGUSR1); });
        EXPECT_EQ(mine->claim(RunningCopy::Start::ordinary, {wait}), c.outcome);
        EXPECT_EQ(mine->owns(), c.outcome == RunningCopy::Outcome::runs);
        if (c.killed) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return other.ended.has_value(); }, std::chrono::seconds(30)));
            EXPECT_TRUE(other.ended->signalled);
            EXPECT_EQ(other.ended->code, SIGKILL);
        } else {
            runPosted();
            EXPECT_FALSE(other.ended);
            EXPECT_TRUE(other.process->running());
            ::kill(other.process->pid(), SIGTERM);
            ASSERT_TRUE(TestSupport::waitUntil([&] { return other.ended.has_value(); }, std::chrono::seconds(30)));
        }
        mine.reset();
        other.process.reset();
    }
}

}  // namespace
