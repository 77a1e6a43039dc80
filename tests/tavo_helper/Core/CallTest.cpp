#include "CoreFixture.h"

#include "Platform/Async/Completion.h"
#include "ZorurAzaOrganize/ScriptedLanguageModel.h"

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
// The request is taken by value so that the suspended coroutine owns it after callFromCore, an
// ordinary function, has returned. The core is held by reference and must outlive the task.
Platform::Task<Json> answerIn(HelperCore& core, Json request) {
    Json answer = co_await core.send(std::move(request));
    co_return answer["answer"];
}

// Has the stand-in make one call and gives the helper's answer to it.
Platform::Task<Json> callFromCore(HelperCore& core, std::string call, Json fields = Json::object()) {
    return answerIn(core, Json{{"op", "test.call"}, {"call", call}, {"fields", fields}});
}
}  // namespace

TEST_F(CoreFixture, EachCallIsAnsweredOnceWithItsResultOrRefusal) {
    auto model = std::make_shared<ZorurAzaOrganize::ScriptedLanguageModel>();
    // Echoes the instructions as kind, so the expected text shows that they arrived, and throws
    // for one prompt to reach the context refusal.
    model->guided = [](const std::string& instructions, const std::string& prompt) -> Json {
        if (prompt == "too long")
            throw ZorurAzaOrganize::GenerationError(ZorurAzaOrganize::GenerationError::Kind::exceededContextWindowSize,
                                                    "window");
        return Json{{"kind", instructions}, {"labels", {"home"}}, {"commitments", Json::array()}};
    };
    model->text = [](const std::string&, const std::string& prompt) { return "plain " + prompt; };
    makeCore({}, model);
    struct Case {
        std::string call;
        Json fields;
        Json expected;
    };
    // No token or attachment operation is installed, so those two calls are refused. The guided
    // result comes back as text with its keys sorted, which puts commitments before kind. A prompt
    // that is not a string reads as empty, hence "plain " with nothing after it.
    const std::vector<Case> cases = {
        {"frob", {}, {{"ok", false}, {"error", "no such call: frob"}}},
        {"session.accessToken", {}, {{"ok", false}, {"error", "this side keeps no session to refresh"}}},
        {"notes.saveAttachments", {{"note", "n1"}}, {{"ok", false}, {"error", "no import is running"}}},
        {"model.availability", {}, {{"ok", true}, {"result", {{"available", true}}}}},
        {"model.respond",
         {{"instructions", "thought"}, {"prompt", "a note"}},
         {{"ok", true}, {"result", {{"text", R"({"commitments":[],"kind":"thought","labels":["home"]})"}}}}},
        {"model.respond", {{"prompt", "too long"}}, {{"ok", false}, {"error", "context"}, {"code", "context"}}},
        {"model.respondText", {{"prompt", 5}}, {{"ok", true}, {"result", {{"text", "plain "}}}}},
    };
    for (const auto& c : cases) {
        auto answer = run(callFromCore(*core, c.call, c.fields));
        auto expected = c.expected;
        // The core picks the call number, so it is copied over; everything else must match
        // exactly.
        expected["call"] = answer["call"];
        EXPECT_EQ(answer, expected) << c.call;
    }
    model->availableAs = ZorurAzaOrganize::OnDeviceAvailability::modelNotReady;
    EXPECT_EQ(run(callFromCore(*core, "model.availability"))["result"],
              (Json{{"available", false}, {"reason", "modelNotReady"}}));
    auto answers = 0;
    for (auto& op : loggedOps())
        answers += op.rfind("answer", 0) == 0;
    // Seven cases and the availability call after them make 8 logged answers; a call answered
    // twice would raise the count.
    EXPECT_EQ(answers, static_cast<int>(cases.size()) + 1);  // once each
}

TEST_F(CoreFixture, TokenAndAttachmentCallsUseTheInstalledOperations) {
    makeCore();
    core->freshAccessToken = []() -> Platform::Task<std::string> { co_return "fresh-token"; };
    // A missing attachment must come back as null in its own place, so that the positions still
    // match.
    core->saveAttachments = [](std::string note) -> Platform::Task<std::vector<std::optional<std::string>>> {
        co_return std::vector<std::optional<std::string>>{"/tmp/" + note + "/0", std::nullopt};
    };
    EXPECT_EQ(run(callFromCore(*core, "session.accessToken"))["result"], (Json{{"accessToken", "fresh-token"}}));
    EXPECT_EQ(run(callFromCore(*core, "notes.saveAttachments", {{"note", "n7"}}))["result"],
              (Json{"/tmp/n7/0", nullptr}));
    // With an operation installed, a note that is not a string still gets the refusal used when
    // there is none.
    EXPECT_EQ(run(callFromCore(*core, "notes.saveAttachments", {{"note", 3}}))["error"], "no import is running");
}

TEST_F(CoreFixture, ASlowCallHoldsNothingUpAndItsLateAnswerNeverReachesANewerCore) {
    makeCore();
    Platform::Completion<std::string> firstToken, secondToken;
    int asked = 0;
    // The first call waits on firstToken and later ones on secondToken, so the test decides when
    // and in what order they are answered.
    core->freshAccessToken = [&]() -> Platform::Task<std::string> {
        co_return co_await (asked++ == 0 ? firstToken : secondToken).wait();
    };
    auto first = spawn(executor, callFromCore(*core, "session.accessToken"));
    ASSERT_TRUE(executor.runUntil([&] { return asked == 1; }));
    // The call waits for its token; requests still go through meanwhile.
    EXPECT_EQ(run(core->send(Json{{"op", "ping"}}))["pong"], true);

    // That core ends; a new one makes its own call with the same number.
    auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 3}}));
    // The end of the process must finish both the exit request and the test.call whose token is
    // still outstanding.
    ASSERT_TRUE(executor.runUntil([&] { return exit.isDone() && first.isDone(); }));
    auto second = spawn(executor, callFromCore(*core, "session.accessToken"));
    ASSERT_TRUE(executor.runUntil([&] { return asked == 2; }));
    // Both calls are number 1, so matching by number alone would give old-token to the new core.
    firstToken.resolve("old-token");  // answers a call of the ended core: dropped
    executor.runReady();
    secondToken.resolve("new-token");
    ASSERT_TRUE(executor.runUntil([&] { return second.isDone(); }));
    EXPECT_EQ(second.result()["result"]["accessToken"], "new-token");
    // Call numbers start again with each process, unlike request ids, which count on.
    EXPECT_EQ(second.result()["call"], 1);
}
