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

// The date is passed as Json so that null can stand for a note without one. The text depends on
// the id alone, so an "edited" note differs from its earlier form only in its date.
Json note(const std::string& id, const Json& modified) {
    return Json{{"id", id},
                {"name", id},
                {"folder", "f"},
                {"plaintext", "text of " + id},
                {"modified", modified},
                {"locked", false},
                {"attachments", Json::array()}};
}

// A locked note: open in Apple Notes its text comes along, closed it does not.
Json lockedNote(const std::string& id, bool open) {
    auto made = note(id, "2026-01-01T00:00:00.000Z");
    made["locked"] = true;
    // Both kinds stay marked as locked; the empty text is all that sets a closed note apart.
    if (!open) made["plaintext"] = "";
    return made;
}

// Sends `requests` (numbered from 1) to one stand-in core and gives its
// answers by request number.
std::map<long long, Json> ask(const std::vector<Json>& requests) {
    // The whole input is built first and handed to a single run of the tool, one JSON object per
    // line. Later requests build on the state left by earlier ones, so the order of the vector is
    // part of each test. The third request's answer is found under 3.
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
        // With exceptions off, a line that isn't JSON gives a discarded value, which is_object()
        // then rejects.
        const auto message = Json::parse(line, nullptr, false);
        // Only messages with both "id" and "ok" count as answers. A request that got none is
        // simply absent from the map, so callers check contains() before at().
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
    // Heads carry the id, date and lock state but no text, so import.which has to decide without
    // the note's content.
    Json heads = Json::array();
    for (const auto& n : now)
        heads.push_back(Json{{"id", n["id"]}, {"modified", n["modified"]}, {"locked", false}});

    // import.which and import.survey must stand between the two runs: they compare the new list
    // with what the first run stored, and the second run would already have taken in the changes.
    const auto answers = ask({{{"op", "start"}, {"dir", folder.path().string()}},
                              {{"op", "session"}, {"person", "p"}, {"accessToken", "t"}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", first}},
                              {{"op", "import.which"}, {"heads", heads}},
                              {{"op", "import.survey"}, {"notes", now}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", now}}});
    // Stop at the first missing or failed answer, because the checks below index into "result"
    // without looking whether it is there.
    for (long long id = 1; id <= 6; ++id) {
        ASSERT_TRUE(answers.contains(id)) << id;
        ASSERT_TRUE(answers.at(id)["ok"].get<bool>()) << answers.at(id).dump();
    }

    // "same" drops out and the rest keep the order of the heads.
    EXPECT_EQ(answers.at(4)["result"]["ids"], Json::array({"edited", "dateless", "new"}));
    const auto& open = answers.at(5)["result"]["now"]["open"];
    // Three to read are "edited", "dateless" and "new"; only the last was never held.
    EXPECT_EQ(open["readNow"], 3);
    EXPECT_EQ(open["newNow"], 1);
    const auto& report = answers.at(6)["result"];
    // The run must bear out the survey: 1 new and 2 updated make the 3 to be read, and with 1 left
    // alone all 4 notes are accounted for.
    EXPECT_EQ(report["newlyImported"], 1);
    EXPECT_EQ(report["updated"], 2);
    EXPECT_EQ(report["alreadyImported"], 1);
}

TEST(ImportChanges, AnOpenLockedNoteComesInAsAPrivateNoteOncePrivateNotesAreOpen) {
    const TestSupport::TemporaryFolder folder("standin-core");
    const Json notes = Json::array(
        {note("plain", "2026-01-01T00:00:00.000Z"), lockedNote("opened", true), lockedNote("closed", false)});
    // The same notes are run three times: before the key, after it, and once more to show that
    // nothing comes in twice.
    const auto answers = ask({{{"op", "start"}, {"dir", folder.path().string()}},
                              {{"op", "session"}, {"person", "p"}, {"accessToken", "t"}},
                              {{"op", "import.survey"}, {"notes", notes}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", notes}},
                              {{"op", "key"}, {"keyId", "k"}, {"raw", "AAAA"}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", notes}},
                              {{"op", "import.run"}, {"org", "o"}, {"notes", notes}}});
    for (long long id = 1; id <= 7; ++id) {
        ASSERT_TRUE(answers.contains(id)) << id;
        ASSERT_TRUE(answers.at(id)["ok"].get<bool>()) << answers.at(id).dump();
    }
    const auto& survey = answers.at(3)["result"];
    // Only locked notes are listed here, so index 0 is "opened", although it stands second in the
    // input.
    EXPECT_EQ(survey["lockedNotes"][0]["readable"], true);
    EXPECT_EQ(survey["lockedNotes"][1]["readable"], false);
    // The survey gives counts for both cases ahead of time. With private notes open, "plain" and
    // "opened" are read and "closed" waits; with them closed, only "plain" is read and two wait.
    EXPECT_EQ(survey["now"]["open"]["waiting"], 1) << "the open one would come in";
    EXPECT_EQ(survey["now"]["open"]["readNow"], 2);
    EXPECT_EQ(survey["now"]["closed"]["waiting"], 2);
    EXPECT_EQ(survey["now"]["closed"]["readNow"], 1);

    // Reduces a report to the ids of its waiting notes, so that one comparison checks both which
    // notes wait and their order.
    auto waitingIDs = [](const Json& report) {
        Json ids = Json::array();
        for (const auto& waiting : report["waiting"])
            ids.push_back(waiting["noteID"]);
        return ids;
    };
    // Without the private-notes key both wait.
    const auto& withoutKey = answers.at(4)["result"];
    EXPECT_EQ(waitingIDs(withoutKey), Json::array({"opened", "closed"}));
    EXPECT_EQ(withoutKey["privateNotes"], 0);
    EXPECT_EQ(withoutKey["importedNotes"], 1);

    // With it the open one comes in, once; the closed one still waits.
    const auto& withKey = answers.at(6)["result"];
    EXPECT_EQ(waitingIDs(withKey), Json::array({"closed"}));
    EXPECT_EQ(withKey["privateNotes"], 1);
    // This is the total held, "plain" and "opened", while newlyImported counts just what this run
    // added.
    EXPECT_EQ(withKey["importedNotes"], 2);
    EXPECT_EQ(withKey["newlyImported"], 1);
    EXPECT_EQ(withKey["alreadyImported"], 1);
    const auto& again = answers.at(7)["result"];
    EXPECT_EQ(again["newlyImported"], 0);
    // "closed" is not among the two already imported; a waiting note stays in the waiting list run
    // after run.
    EXPECT_EQ(again["alreadyImported"], 2);
    EXPECT_EQ(waitingIDs(again), Json::array({"closed"}));
}

TEST(ImportChanges, WhatOneAccountBroughtInIsNewToAnother) {
    const TestSupport::TemporaryFolder folder("standin-core");
    const Json notes = Json::array({note("a", "2026-01-01T00:00:00.000Z"), note("b", "2026-01-01T00:00:00.000Z")});
    Json heads = Json::array();
    for (const auto& n : notes)
        heads.push_back(Json{{"id", n["id"]}, {"modified", n["modified"]}, {"locked", false}});
    // These requests are built once and sent unchanged under both accounts, so any difference in
    // the answers comes from the session alone.
    const Json which = {{"op", "import.which"}, {"heads", heads}};
    const Json survey = {{"op", "import.survey"}, {"notes", notes}};
    const Json run = {{"op", "import.run"}, {"org", "o"}, {"notes", notes}};
    auto session = [](const char* person) { return Json{{"op", "session"}, {"person", person}, {"accessToken", "t"}}; };

    // All sessions use one core and one folder, so the first account's notes are still there when
    // the second signs in. The last session goes back to the first account to see what it still
    // holds.
    const auto answers = ask({{{"op", "start"}, {"dir", folder.path().string()}},
                              session("first"),
                              run,
                              {{"op", "signOut"}},
                              session("second"),
                              which,
                              survey,
                              run,
                              session("first"),
                              which});
    for (long long id = 1; id <= 10; ++id) {
        ASSERT_TRUE(answers.contains(id)) << id;
        ASSERT_TRUE(answers.at(id)["ok"].get<bool>()) << answers.at(id).dump();
    }
    EXPECT_EQ(answers.at(3)["result"]["newlyImported"], 2);
    // The second account has brought in nothing yet.
    EXPECT_EQ(answers.at(6)["result"]["ids"], Json::array({"a", "b"}));
    // All three figures must treat the account as one that never imported, though the same two ids
    // were stored minutes of work earlier under the other person.
    EXPECT_EQ(answers.at(7)["result"]["newSinceLastImport"], 2);
    EXPECT_EQ(answers.at(7)["result"]["importedBefore"], false);
    EXPECT_EQ(answers.at(7)["result"]["now"]["open"]["newNow"], 2);
    // Had the core matched notes by id alone, this would be 0 new and 2 already imported.
    EXPECT_EQ(answers.at(8)["result"]["newlyImported"], 2);
    EXPECT_EQ(answers.at(8)["result"]["alreadyImported"], 0);
    // Nor did the second account's import touch what the first holds.
    EXPECT_EQ(answers.at(10)["result"]["ids"], Json::array());
}

}  // namespace
