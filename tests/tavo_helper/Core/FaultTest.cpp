// The bridge facing a core that fails, crashes, lags, stops reading or
// writes what no core should.
#include "CoreFixture.h"

#include "Platform/Async/Completion.h"
#include "tavo_helper/Core/CoreLine.h"

#include <signal.h>

#include <system_error>

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
Json op(const char* name) { return Json{{"op", name}}; }

// `depth` arrays, one inside the other.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

// A line that is dropped must neither finish the waiting request nor draw an answer, and the
// bridge must go on reading afterwards.
TEST_F(CoreFixture, LinesNestedDeeperThanTheCoreWritesAreDropped) {
    makeCore({{"TAVO_CORE_HANG", "status"}});
    auto waiting = spawn(executor, core->send(op("status")));
    executor.runReady();
    const auto id = std::to_string(core->lastRequestID());
    // The first two lines carry the id of the waiting request, so accepting either would finish
    // it. The object around the result counts as a level: nested(maximumDepth) makes a line one
    // level too deep, while the shallow result below, with maximumDepth - 1 arrays, just fits.
    for (const auto& line : {
             R"({"id":)" + id + R"(,"ok":true,"result":)" + nested(10000) + "}",
             R"({"id":)" + id + R"(,"ok":true,"result":)" + nested(CoreLine::maximumDepth) + "}",
             std::string(10000, '['),
             R"({"call":1,"op":"frob","fields":)" + nested(10000) + "}",
         }) {
        core->receive(Platform::asBytes(line + "\n"));
        executor.runReady();
        ASSERT_FALSE(waiting.isDone()) << line.substr(0, 40);
    }
    // What the core really sends, a few levels deep, goes through whole.
    const auto shallow = Json::parse(nested(CoreLine::maximumDepth - 1));
    answer(Json{{"id", core->lastRequestID()}, {"ok", true}, {"result", shallow}});
    executor.runReady();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.result(), shallow);
    // The nested call was never answered: an answer would have reached the
    // core before this request.
    run(core->send(op("ping")));
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"status", "ping"}));
}

// The bridge has to look for "call" before it looks for "id"; the other way round, this line would
// finish the status request with the result 1.
TEST_F(CoreFixture, ACallLineIsACallAlsoWhenItCarriesTheIdOfAWaitingRequest) {
    makeCore({{"TAVO_CORE_HANG", "status"}});
    auto waiting = spawn(executor, core->send(op("status")));
    executor.runReady();
    const Json line = {{"call", 77}, {"op", "frob"}, {"id", core->lastRequestID()}, {"ok", true}, {"result", 1}};
    run(core->send(Json{{"op", "test.emit"}, {"lines", {line.dump()}}}));
    ASSERT_TRUE(executor.runUntil([&] { return loggedOps().size() == 3; }));
    EXPECT_FALSE(waiting.isDone());
    const auto answered = log().back().message;
    EXPECT_EQ(answered, (Json{{"call", 77}, {"ok", false}, {"error", "no such call: frob"}}));
}

TEST_F(CoreFixture, FaultSwitchesOfTheStandInReachTheCallers) {
    // A failure with its code and the sentence for the person.
    makeCore({{"TAVO_CORE_FAIL", "status:signedOut:Sign in to tavo again.,sync:transient:Try later."}});
    struct Case {
        const char* op;
        std::optional<std::string> code, explanation, shown;
    };
    const Case cases[] = {
        {"status", "signedOut", "Sign in to tavo again.", "Sign in to tavo again."},
        {"sync", "transient", "Try later.", std::nullopt},  // only some codes reach the person
    };
    // Each failure is kept as an exception_ptr, so the same object can go through userExplanation,
    // through explain and then through a rethrow that reads its fields.
    for (const auto& c : cases) {
        auto handle = spawn(executor, core->send(op(c.op)));
        ASSERT_TRUE(executor.runUntil([&] { return handle.isDone(); }));
        std::exception_ptr error;
        try {
            handle.result();
        } catch (const HelperCore::Failure&) {
            error = std::current_exception();
        }
        // Stays empty if the request succeeded; the later checks would have nothing to rethrow.
        ASSERT_TRUE(error) << c.op;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(userExplanation(error, "notes: update"), c.shown) << c.op;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("notes: update: ") + c.op + " failed in the stand-in core\n");
        // Unlike userExplanation, explain does not look at the code: for sync it gives "Try
        // later." where the person was shown nothing above.
        EXPECT_EQ(explain(error, "fallback.", "notes: update"), c.explanation.value_or("fallback."));
        try {
            std::rethrow_exception(error);
        } catch (const HelperCore::Failure& failure) {
            EXPECT_EQ(failure.code(), c.code);
            EXPECT_EQ(failure.explanation(), c.explanation);
        }
    }
}

TEST_F(CoreFixture, AnAnswerDelayedByTheCoreLetsLaterAnswersPass) {
    // Holds back the answer to ping only, so the answer to the later request overtakes it.
    makeCore({{"TAVO_CORE_DELAY", "ping:100"}});
    std::vector<std::string> order;
    const Json emit = {{"op", "test.emit"}, {"lines", Json::array()}};  // built outside: braced JSON trips coroutines
    auto slow = spawn(executor, [&]() -> Platform::Task<void> {
        co_await core->send(op("ping"));
        order.push_back("ping");
    });
    auto quick = spawn(executor, [&]() -> Platform::Task<void> {
        co_await core->send(emit);
        order.push_back("emit");
    });
    ASSERT_TRUE(executor.runUntil([&] { return slow.isDone() && quick.isDone(); }));
    // The order of completion is the reverse of the order of the sends: answers are matched by id,
    // not by position.
    EXPECT_EQ(order, (std::vector<std::string>{"emit", "ping"}));
}

TEST_F(CoreFixture, ACrashMidwayFailsWhatWaitedAndTheReplayRestoresTheCore) {
    // The core answers two requests, start and the first ping, and ends on the third, which it
    // still logs.
    makeCore({{"TAVO_CORE_CRASH_AFTER", "2"}, {"TAVO_CORE_CRASH_ONCE", (folder / "crashed").string()}});
    run(core->start(folder, "mac-1-core"));
    run(core->send(op("ping")));
    const int firstPid = core->process()->pid();
    auto third = spawn(executor, core->send(op("ping")));
    auto failure = failureOf(third);
    // The request that was under way is not sent again: it fails with "transient", and repeating
    // it is left to the caller. Only the start is replayed.
    EXPECT_EQ(failure.description(), "tavo-helper-core ended");
    EXPECT_EQ(failure.code(), "transient");
    // The relaunch follows the executor's clock, so time has to be moved on before the new core
    // can appear.
    executor.advance(1s);
    // Four entries: start, ping, the ping that crashed and the replayed start. Waiting for the
    // fourth makes sure that the new core has its start before the next ping is sent.
    ASSERT_TRUE(executor.runUntil([&] { return core->process() && loggedOps().size() == 4; }));
    EXPECT_NE(core->process()->pid(), firstPid);
    EXPECT_EQ(run(core->send(op("ping")))["pong"], true);
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"start", "ping", "ping", "start", "ping"}));
    EXPECT_EQ(log().back().message["id"], 5);  // the crashed request used id 3, the replayed start 4
}

TEST_F(CoreFixture, AFailedWriteFailsTheRequestsItCarriedWithTheWritesError) {
    makeCore();
    run(core->send(op("test.deaf")));  // the core stops reading but lives on
    const int pid = core->process()->pid();
    auto first = spawn(executor, core->send(op("ping")));
    // Nothing runs between the two spawns, so both requests go out in one write and share its
    // failure.
    auto second = spawn(executor, core->send(op("status")));  // written in the same turn
    ASSERT_TRUE(executor.runUntil([&] { return first.isDone() && second.isDone(); }));
    for (auto* handle : {&first, &second}) {
        try {
            handle->result();
            ADD_FAILURE() << "the request did not fail";
        } catch (const std::system_error& error) {
            // Two error codes are equal only if their categories are too, so the write has to
            // report EPIPE in the generic category. The callers get this system_error itself, not
            // a Failure with a code.
            EXPECT_EQ(error.code(), std::error_code(EPIPE, std::generic_category()));
        }
    }
    EXPECT_EQ(core->process()->pid(), pid);  // a failed write does not end the bridge's process
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(executor.runUntil([&] { return core->process() == nullptr; }));
}

TEST_F(CoreFixture, ACallAnswerReadyAfterItsCoreEndedWritesAndFailsNothing) {
    makeCore();
    // Left open on purpose: the core's call for a token stays unanswered until the test resolves
    // it, which it does only after the core has gone.
    Platform::Completion<std::string> token;
    bool asked = false;
    core->freshAccessToken = [&]() -> Platform::Task<std::string> {
        asked = true;
        co_return co_await token.wait();
    };
    auto call = spawn(executor, core->send(Json{{"op", "test.call"}, {"call", "session.accessToken"}}));
    // The exit must not be sent before the call has reached the callback, or there would be no
    // late answer to test.
    ASSERT_TRUE(executor.runUntil([&] { return asked; }));
    auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 3}}));
    // The end of the core finishes both requests, also the test.call that was still waiting for
    // its token.
    ASSERT_TRUE(executor.runUntil([&] { return exit.isDone() && call.isDone(); }));
    ASSERT_EQ(core->process(), nullptr);
    // True shows that the token had not been settled before; the callback now goes on and produces
    // an answer with no core to take it.
    EXPECT_TRUE(token.resolve("late-token"));
    executor.runReady();
    // Longer than the 1 s after which the crash test sees its core again, so a relaunch would show
    // by now.
    executor.advance(2s);
    EXPECT_EQ(core->process(), nullptr);  // nothing relaunched the core for the answer
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"test.call", "test.exit"}));
}

TEST_F(CoreFixture, ARequestThatCannotBeSerialisedFailsAloneAndLeavesNoPartOfItsLine) {
    makeCore();
    std::vector<Platform::JoinHandle<Json>> sent;
    sent.push_back(spawn(executor, core->send(op("ping"))));
    // A lone 0xe9 opens a sequence of several bytes in UTF-8, but the text ends there, so the JSON
    // library refuses it when the line is written.
    sent.push_back(spawn(executor, core->send(Json{{"op", "create"}, {"body", "caf\xe9"}})));  // not UTF-8
    sent.push_back(spawn(executor, core->send(Json{{"op", "ping"}, {"after", true}})));
    ASSERT_TRUE(executor.runUntil([&] { return sent[0].isDone() && sent[1].isDone() && sent[2].isDone(); }));
    EXPECT_THROW(sent[1].result(), nlohmann::json::type_error);
    EXPECT_EQ(sent[0].result()["pong"], true);
    EXPECT_EQ(sent[2].result()["pong"], true);
    EXPECT_EQ(core->lastRequestID(), 3);  // the refused request used its id
    // The good requests before and after it arrive whole. A fragment of the refused line left in
    // the buffer would have run into the second ping and spoilt it.
    EXPECT_EQ(loggedOps(), (std::vector<std::string>{"ping", "ping"}));
}
