// Which notes the stand-in core wants read again, and how its survey and run
// count them, agree: a note it holds with the same modification date is
// left alone; an edited one, one it never had, and one without a date (where
// nothing shows it unchanged) are read.
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;

Json note(const std::string& id, const Json& modified) {
    return Json{{"id", id},
                {"name", id},
                {"folder", "f"},
                {"plaintext", "text of " + id},
                {"modified", modified},
                {"locked", false},
                {"attachments", Json::array()}};
}

// Sends `requests` (numbered from 1) to one stand-in core and gives its
// answers by request number.
std::map<long long, Json> ask(const std::vector<Json>& requests) {
    std::string input;
    long long id = 0;
    for (auto request : requests) {
        request["id"] = ++id;
        input += request.dump() + "\n";
    }
    const auto result = TestSupport::runTool({TAVO_HELPER_CORE}, input);
    std::map<long long, Json> answers;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto message = Json::parse(line, nullptr, false);
        if (message.is_object() && message.contains("id") && message.contains("ok"))
            answers[message["id"].get<long long>()] = message;
    }
    return answers;
}

TEST(ImportChanges, TheReadAndTheCountsAgreeOnWhatTheCoreHoldsUnchanged) {
    const TestSupport::TemporaryFolder folder("standin-core");
    const Json first = Json::array({note("same", "2026-01-01T00:00:00.000Z"),
                                    note("edited", "2026-01-01T00:00:00.000Z"), note("dateless", nullptr)});
    const Json now = Json::array({note("same", "2026-01-01T00:00:00.000Z"), note("edited", "2026-02-01T00:00:00.000Z"),
                                  note("dateless", nullptr), note("new", "2026-01-01T00:00:00.000Z")});
    Json heads = Json::array();
    for (const auto& n : now)
        heads.push_back(Json{{"id", n["id"]}, {"modified", n["modified"]}, {"locked", false}});

    const auto answers = ask({{{"op", "start"}, {"dir", folder.path().string()}},
                              {{"op", "session"}, {"person", "p"}, {"accessToken", "t"}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", first}},
                              {{"op", "import.which"}, {"heads", heads}},
                              {{"op", "import.survey"}, {"notes", now}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", now}}});
    for (long long id = 1; id <= 6; ++id) {
        ASSERT_TRUE(answers.contains(id)) << id;
        ASSERT_TRUE(answers.at(id)["ok"].get<bool>()) << answers.at(id).dump();
    }

    EXPECT_EQ(answers.at(4)["result"]["ids"], Json::array({"edited", "dateless", "new"}));
    const auto& open = answers.at(5)["result"]["now"]["open"];
    EXPECT_EQ(open["readNow"], 3);
    EXPECT_EQ(open["newNow"], 1);
    const auto& report = answers.at(6)["result"];
    EXPECT_EQ(report["newlyImported"], 1);
    EXPECT_EQ(report["updated"], 2);
    EXPECT_EQ(report["alreadyImported"], 1);
}

}  // namespace
