/*
 * Follows one core from start to exit and checks the lines the bridge writes to standard error on
 * the way: an answer that comes late, a refusal, a timeout and the end of the process. Standard
 * error is captured for the whole scenario, and the executor's clock is moved by hand, so the
 * durations in the text are exact. The lines are compared as one ordered list, and they name
 * requests by id, so the order of the sends is part of what is expected.
 */
#include "CoreFixture.h"

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
// The bridge's own lines among what was written to standard error.
std::vector<std::string> coreLines(const std::string& written) {
    std::vector<std::string> lines;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("core: ")) lines.push_back(line);
    return lines;
}
}  // namespace

TEST_F(CoreFixture, DiagnosticLinesSayWhatHappenedInTheirOwnWords) {
    makeCore({{"TAVO_CORE_HANG", "import.survey,status"}, {"TAVO_CORE_FAIL", "import.which:denied"}});
    ::testing::internal::CaptureStderr();
    auto survey = spawn(executor, core->send(Json{{"op", "import.survey"}}, 120));
    executor.runReady();
    // Read while the core still runs; after test.exit there is no process left to ask.
    const auto pid = std::to_string(core->process()->pid());
    // Bytes of a line: the request with its id, and the line feed.
    auto bytes = [](const char* op, int id) { return std::to_string(Json{{"op", op}, {"id", id}}.dump().size() + 1); };
    // Well inside the survey's limit of 120, and the source of the 2500 ms in the expected line.
    executor.advance(2500ms);
    answer(Json{{"id", 1}, {"ok", true}});
    executor.runReady();
    ASSERT_TRUE(survey.isDone());

    auto which = spawn(executor, core->send(Json{{"op", "import.which"}}));
    EXPECT_EQ(failureOf(which).description(), "import.which failed in the stand-in core");
    auto status = spawn(executor, core->send(Json{{"op", "status"}}, 5));
    executor.runReady();
    // Exactly the limit given to the status request, which is enough to end it.
    executor.advance(5s);
    EXPECT_EQ(failureOf(status).code(), "timeout");
    auto exit = spawn(executor, core->send(Json{{"op", "test.exit"}, {"status", 3}}));
    failureOf(exit);
    const auto lines = coreLines(::testing::internal::GetCapturedStderr());
    // Only the two import requests are expected to have a "written" line; status shows up through
    // its timeout and test.exit through the end of the process.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "core: started, pid " + pid,
                         "core: import.survey #1 written, " + bytes("import.survey", 1) + " bytes, to pid " + pid,
                         "core: import.survey #1 answered in 2500 ms",
                         "core: import.which #2 written, " + bytes("import.which", 2) + " bytes, to pid " + pid,
                         "core: import.which #2 failed after 0 ms: import.which failed in the stand-in core",
                         "core: status #3 not answered within 5 s",
                         "core: pid " + pid + " ended, status 3",
                     }));
}
