#include "CoreFixture.h"

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
Json op(const char* name) { return Json{{"op", name}}; }
}  // namespace

TEST_F(CoreFixture, AnswersMatchRequestsByIdAcrossAnyChunkBoundary) {
    // With status hanging, the process never answers, so the bytes fed below are the sole answers.
    makeCore({{"TAVO_CORE_HANG", "status"}});
    const std::string two = R"({"id":FIRST,"ok":true,"result":"a"})"
                            "\n"
                            R"({"id":SECOND,"ok":true,"result":"b"})"
                            "\n";
    for (std::size_t split = 0; split <= two.size(); ++split) {  // every place a chunk may end
        std::vector<std::string> order;
        auto first =
            spawn(executor, [&]() -> Platform::Task<void> { order.push_back(co_await core->send(op("status"))); });
        auto second =
            spawn(executor, [&]() -> Platform::Task<void> { order.push_back(co_await core->send(op("status"))); });
        executor.runReady();
        // Both requests have just taken their ids, and the count runs on from round to round. In
        // the third round lastRequestID is 6, so base is 4 and the answers carry 5 and 6.
        const auto base = core->lastRequestID() - 2;
        auto text = two;
        text.replace(text.find("FIRST"), 5, std::to_string(base + 1));
        text.replace(text.find("SECOND"), 6, std::to_string(base + 2));
        // The ids are shorter than the words they replace, so text is shorter than two. Without
        // the limit, substr would throw for the last splits; with it they feed the whole text and
        // then an empty chunk.
        const auto at = std::min(split, text.size());
        core->receive(Platform::asBytes(std::string_view(text).substr(0, at)));
        core->receive(Platform::asBytes(std::string_view(text).substr(at)));
        executor.runReady();
        ASSERT_EQ(order, (std::vector<std::string>{"a", "b"})) << "split at " << split;
    }
    // Bytes after the last line feed wait for the rest of their line.
    auto late = spawn(executor, [&]() -> Platform::Task<Json> { co_return co_await core->send(op("status")); });
    executor.runReady();
    const auto id = std::to_string(core->lastRequestID());
    core->receive(Platform::asBytes(R"({"id":)" + id));
    core->receive(Platform::asBytes(R"(,"ok":true,)"));
    executor.runReady();
    // The object is still open and no line feed has come, so two chunks are not yet an answer.
    EXPECT_FALSE(late.isDone());
    core->receive(Platform::asBytes(R"("result":7})"
                                    "\n"));
    executor.runReady();
    EXPECT_EQ(late.result(), 7);
}

TEST_F(CoreFixture, RealProcessWritingOneByteAtATime) {
    makeCore({{"TAVO_CORE_CHUNK", "1"}});
    EXPECT_EQ(run(core->send(op("ping"))), (Json{{"pong", true}}));
    auto pings = spawn(executor, [&]() -> Platform::Task<int> {
        int answered = 0;
        // Each ping is awaited before the next is sent, so one request at a time is open here.
        for (int i = 0; i < 5; ++i)
            answered += (co_await core->send(op("ping")))["pong"] == true;
        co_return answered;
    });
    ASSERT_TRUE(executor.runUntil([&] { return pings.isDone(); }));
    EXPECT_EQ(pings.result(), 5);
    // One ping before the loop and five in it.
    EXPECT_EQ(core->lastRequestID(), 6);
}

TEST_F(CoreFixture, LinesTheBridgeMustDropOrReadAsAnswers) {
    // The three ops hang, so their requests stay open until one of the emitted lines answers them.
    makeCore({{"TAVO_CORE_HANG", "status,sync,jobsReport"}});
    std::vector<Json> progress;
    auto waiting = spawn(executor, [&]() -> Platform::Task<Json> {
        co_return co_await core->send(op("status"), std::nullopt,
                                      [&](const Json& message) { progress.push_back(message); });
    });
    auto bare = spawn(executor, [&]() -> Platform::Task<Json> { co_return co_await core->send(op("sync")); });
    auto refused = spawn(executor, [&]() -> Platform::Task<Json> { co_return co_await core->send(op("jobsReport")); });
    executor.runReady();
    // The lines below name requests by number and rely on this order: status is 1, sync is 2,
    // jobsReport is 3.
    ASSERT_EQ(core->lastRequestID(), 3);
    const Json lines = {
        "",
        "not json",
        "[1,2,3]",
        R"("text")",
        R"({"id":999,"ok":true,"result":1})",             // nobody waits for it
        R"({"progress":77,"phase":{"step":"reading"}})",  // no handler
        R"({"whatever":true})",
        R"({"progress":1,"phase":{"step":"reading"}})",  // request 1's progress
        R"({"progress":1,"ok":true,"id":2})",            // an answer to 2, not progress
        R"({"id":3,"ok":false})",
    };
    auto emitted = run(core->send(Json{{"op", "test.emit"}, {"lines", lines}}));
    EXPECT_EQ(emitted["emitted"], lines.size());
    // Three lines carry a progress field, but just one reaches the handler: 77 belongs to no
    // request, and the line with ok and id 2 counts as an answer.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["phase"]["step"], "reading");
    EXPECT_FALSE(waiting.isDone());
    ASSERT_TRUE(bare.isDone());
    // Line {"progress":1,"ok":true,"id":2} has no result, which gives null and not a failure.
    EXPECT_TRUE(bare.result().is_null());
    auto failure = failureOf(refused);
    // A refusal without an error text gets this description, and its code stays empty.
    EXPECT_EQ(failure.description(), "the store did not answer");
    EXPECT_EQ(failure.code(), std::nullopt);
    // The bridge goes on: a failed answer with its code and explanation.
    auto fail = spawn(executor, [&]() -> Platform::Task<Json> { co_return co_await core->send(op("nonsense")); });
    auto unknown = failureOf(fail);
    EXPECT_EQ(unknown.description(), "unknown op: nonsense");
    EXPECT_EQ(unknown.code(), "unknown");
}

TEST_F(CoreFixture, IdsCountOnAcrossRelaunchesAndARequestWithAnIdIsRefused) {
    makeCore();
    run(core->send(op("ping")));
    EXPECT_EQ(log().back().message["id"], 1);
    // The bridge numbers requests itself, so a message that already has an id is refused before it
    // takes a number.
    auto named = spawn(executor, core->send(Json{{"op", "ping"}, {"id", 5}}));
    auto failure = failureOf(named);
    EXPECT_EQ(failure.description(), "a request to tavo-helper-core names its record by another field than id");
    EXPECT_EQ(core->lastRequestID(), 1);  // no id used
    const int firstPid = core->process()->pid();

    auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 0}}));
    auto ended = failureOf(exit);
    EXPECT_EQ(ended.description(), "tavo-helper-core ended");
    EXPECT_EQ(ended.code(), "transient");
    EXPECT_EQ(core->process(), nullptr);
    executor.advance(2s);  // nothing held: no replay, no process
    EXPECT_EQ(core->process(), nullptr);
    // Sending is enough to start a new process. The ping took id 1 and the exit request id 2,
    // though it was never answered, so this one is logged with 3.
    run(core->send(op("ping")));
    EXPECT_NE(core->process()->pid(), firstPid);
    EXPECT_EQ(log().back().message["id"], 3);
}

TEST_F(CoreFixture, TimeOutFailsTheRequestAndLeavesTheProcessRunning) {
    makeCore({{"TAVO_CORE_HANG", "status"}});
    auto slow = spawn(executor, core->send(op("status"), 120));
    executor.runReady();
    const int pid = core->process()->pid();
    // One virtual second short of the limit the request must still be open; the next second ends
    // it.
    executor.advance(119s);
    EXPECT_FALSE(slow.isDone());
    executor.advance(1s);
    auto failure = failureOf(slow);
    EXPECT_EQ(failure.description(), "tavo-helper-core did not answer status within 120 s");
    EXPECT_EQ(failure.code(), "timeout");
    // A late answer changes nothing; the same process goes on answering.
    answer(Json{{"id", 1}, {"ok", true}});
    EXPECT_EQ(run(core->send(op("ping"), 5))["pong"], true);
    EXPECT_EQ(core->process()->pid(), pid);
    EXPECT_EQ(executor.pendingTimers(), 0u);  // the answered request's time-out was cancelled
}

TEST_F(CoreFixture, MissingExecutableFailsRequestsButSignOutAndStartHold) {
    core = HelperCore::make(executor, HelperCore::Options{folder / "absent", {}, nullptr});
    auto start = spawn(executor, core->start(folder, "mac-1-core"));
    EXPECT_EQ(failureOf(start).description(), "this build carries no tavo-helper-core");
    // The start has failed but is still held, and signing out without an executable leaves it
    // held.
    EXPECT_TRUE(core->heldStart().has_value());
    run(core->signOut());  // never fails
    EXPECT_TRUE(core->heldStart().has_value());
}
