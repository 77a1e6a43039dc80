/*
 * Runs real child processes in two ways: through ChildProcess, whose handlers fill a Record by way
 * of a ManualExecutor, and through runProcess, which returns output, errors and status once the
 * child has ended. A ChildProcess test launches, runs the executor until the Record shows what it
 * waits for, and only then checks the rest. Together they pin down the order of output and end,
 * what a child inherits, and how it is ended early.
 */
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/RunProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// The script travels as one argument after -c, so nothing but the child's shell interprets it. The
// last two fields stay empty; a test that needs an environment sets it on the result.
LaunchOptions shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}, {}}; }

// Output and end of one child as the executor delivered them.
struct Record {
    std::string output;
    std::optional<ExitStatus> status;
    // Set when a chunk arrives although the end was already reported, and never reset, so one late
    // chunk is enough to fail the check.
    bool outputAfterEnd = false;
    // The handlers hold a pointer to this Record, so it must neither move nor go away while a
    // delivery can still come. The tests declare it before the child, which is therefore destroyed
    // first.
    ChildProcess::OutputHandler onOutput() {
        return [this](Bytes chunk) {
            if (status) outputAfterEnd = true;
            output += toString(chunk);
        };
    }
    ChildProcess::ExitHandler onExit() {
        return [this](ExitStatus ended) { status = ended; };
    }
};

}  // namespace

TEST(ChildProcessTest, EchoesInOrderAndReportsTheEndAfterTheLastOutput) {
    ManualExecutor executor;
    Record record;
    auto child = ChildProcess::launch({"/bin/cat", {}, {}, {}}, executor, record.onOutput(), record.onExit());
    EXPECT_TRUE(child->running());
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        auto line = "line " + std::to_string(i) + "\n";
        child->write(asBytes(line));
        sent += line;
    }
    // Chunks may be cut anywhere, so the wait goes by total size, and the contents are compared
    // afterwards.
    ASSERT_TRUE(executor.runUntil([&] { return record.output.size() == sent.size(); }));
    // cat ends only when its input does; without this the next wait would have nothing to wait
    // for.
    child->closeInput();
    ASSERT_TRUE(executor.runUntil([&] { return record.status.has_value(); }));
    EXPECT_EQ(record.output, sent);
    EXPECT_FALSE(record.outputAfterEnd);
    EXPECT_TRUE(record.status->succeeded());
    EXPECT_EQ(record.status->pid, child->pid());
    EXPECT_FALSE(child->running());
    // The pipe is gone with the child: a write fails instead of ending us.
    EXPECT_THROW(child->write(asBytes("late\n")), std::system_error);
}

TEST(ChildProcessTest, ExitCodesSignalsAndEnvironment) {
    // For a child ended by a signal, code holds the signal's number, otherwise its exit status.
    struct Case {
        std::string script;
        bool signalled;
        int code;
        std::string output;
    };
    // In the last script, SIGPIPE is signal 13 and so bit 12 of the SigIgn mask, which is 0x1000.
    // A mask ending in 1000 would mean that it is still ignored, and the script would exit with 9.
    const Case cases[] = {
        {"exit 3", false, 3, ""},
        {"kill -KILL $$", true, SIGKILL, ""},
        {"printf %s \"$TAVO_PROBE\"; exit 0", false, 0, "given"},
        // SIGPIPE is ignored here but back to its default in the child.
        {"trap - PIPE; grep -c . /proc/$$/status >/dev/null; grep SigIgn /proc/$$/status | grep -qv 1000$ && exit 0; "
         "exit 9",
         false, 0, ""},
    };
    for (const auto& c : cases) {
        ManualExecutor executor;
        Record record;
        auto options = shell(c.script);
        options.environment = {{"TAVO_PROBE", "given"}};
        auto child = ChildProcess::launch(options, executor, record.onOutput(), record.onExit());
        // Waiting for the end is enough to have all the output, since the end is delivered last.
        ASSERT_TRUE(executor.runUntil([&] { return record.status.has_value(); })) << c.script;
        EXPECT_EQ(record.status->signalled, c.signalled) << c.script;
        EXPECT_EQ(record.status->code, c.code) << c.script;
        EXPECT_EQ(record.output, c.output) << c.script;
    }
}

TEST(ChildProcessTest, ChildSeesOnlyItsOwnPipesAndAMissingProgramThrows) {
    ManualExecutor executor;
    Record first;
    // A second child must not inherit the first child's pipes.
    auto keep = ChildProcess::launch({"/bin/cat", {}, {}, {}}, executor, first.onOutput(), first.onExit());
    Record record;
    auto child = ChildProcess::launch(shell("ls /proc/$$/fd"), executor, record.onOutput(), record.onExit());
    ASSERT_TRUE(executor.runUntil([&] { return record.status.has_value(); }));
    EXPECT_EQ(record.output, "0\n1\n2\n");  // nothing beyond the standard streams
    // A program that cannot be started is reported by launch itself, not later through the exit
    // handler.
    EXPECT_THROW(ChildProcess::launch({"/nonexistent/tavo", {}, {}, {}}, executor, first.onOutput(), first.onExit()),
                 std::system_error);
}

TEST(ChildProcessTest, DestroyingEndsAChildThatIgnoresItsInput) {
    ManualExecutor executor;
    Record record;
    // With exec the sleep takes the shell's place, so ending the child leaves no second process
    // behind. sleep never reads its input, so closing the pipe alone would not end it.
    auto child = ChildProcess::launch(shell("exec sleep 1000"), executor, record.onOutput(), record.onExit(),
                                      ChildProcess::Options{50ms});
    const auto started = std::chrono::steady_clock::now();
    child.reset();
    // Far below the 1000 seconds of the sleep, so the destructor cannot simply have waited for it
    // to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The end is delivered only now, when the ChildProcess is already gone, so its delivery must
    // not depend on that object.
    executor.runReady();
    ASSERT_TRUE(record.status.has_value());
    EXPECT_TRUE(record.status->signalled);
}

TEST(RunProcessTest, CollectsOutputErrorsAndStatusWithLargeInput) {
    // 1 << 20 is 1,048,576 bytes, more than a pipe holds by default. Input must be written while
    // output is read, or cat would block on its full output and the writer on cat.
    std::string input(1 << 20, 'x');
    auto result = runProcess(shell("cat; echo done >&2; exit 4"), input);
    EXPECT_EQ(result.output, input);
    EXPECT_EQ(result.errors, "done\n");
    EXPECT_EQ(result.status.code, 4);
    auto pipes = runProcess(shell("ls /proc/$$/fd"));
    EXPECT_EQ(pipes.output, "0\n1\n2\n");
}

TEST(RunProcessTest, StopRequestKillsTheChild) {
    std::stop_source stop;
    // The request may come before the child has started or after; the result must be the same
    // either way.
    std::thread stopper([&] {
        std::this_thread::yield();
        stop.request_stop();
    });
    auto result = runProcess(shell("exec sleep 1000"), {}, stop.get_token());
    stopper.join();
    EXPECT_TRUE(result.status.signalled);
    EXPECT_EQ(result.status.code, SIGKILL);
}

TEST(RunProcessTest, StreamsOutputToAReaderAndDropsWhatItLeaves) {
    const std::string input(1 << 20, 'x');
    std::string first;
    // Sized in advance because read fills it in place; a zero byte left over would show that fewer
    // than 1000 bytes came.
    std::string next(1000, '\0');
    // More errors than a pipe holds come before the output: they are read meanwhile.
    auto result =
        runProcess(shell("yes e | head -c 200000 >&2; echo first; cat; exit 3"), input, {}, [&](std::istream& output) {
            std::getline(output, first);
            // Takes 1000 of the 1,048,576 bytes. The rest is left unread on purpose, so that cat
            // could block if nobody drained it.
            output.read(next.data(), static_cast<std::streamsize>(next.size()));
        });
    EXPECT_EQ(first, "first");
    EXPECT_EQ(next, std::string(1000, 'x'));
    // What goes to a reader is not collected as well.
    EXPECT_TRUE(result.output.empty());
    EXPECT_EQ(result.errors.size(), 200000u);
    EXPECT_EQ(result.status.code, 3);  // the rest was read to its end: the child ended on its own
}

TEST(RunProcessTest, AReaderThatThrowsEndsTheChild) {
    // The exception has to come out of runProcess with its type intact, without waiting for the
    // sleep to run out.
    EXPECT_THROW(runProcess(shell("echo x; exec sleep 1000"), {}, {},
                            [](std::istream&) { throw std::runtime_error("unreadable"); }),
                 std::runtime_error);
}
