/*
 * Drives the model's import bridge through whole surveys and runs, checking what it reads from
 * Apple Notes, what it asks the core and what it leaves on disk. A test builds an ImportRoad,
 * makes the model, signs in where the core is needed, and then starts a survey or run. It judges
 * the result by the script commands and core requests the road has recorded. Those records grow
 * over the road's life, so the tests pick entries by position or count from an earlier size.
 */
#include "Platform/Async/Spawn.h"
#include "ZorurAzaImport/LibraryError.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/ImportBridge.h"
#include "tests/tavo_helper/ImportBridge/Road/ImportRoad.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>

namespace tavo_helper {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using TestSupport::ImportRoad;
using namespace std::chrono_literals;

// Keeps the payload's order, which the comparisons rely on. The payload must have "notes":
// indexing a const Json with a missing key is undefined.
std::vector<std::string> ids(const Json& payload) {
    std::vector<std::string> found;
    for (const auto& note : payload["notes"])
        found.push_back(note["id"]);
    return found;
}

// The note's text as the payload carries it.
std::string plaintextOf(const Json& payload, const std::string& id) {
    // A note sent without its text gives "", a note not sent at all gives "(absent)", so a test
    // can tell a heads-only note from a missing one.
    for (const auto& note : payload["notes"])
        if (note["id"] == id) return note.value("plaintext", "");
    return "(absent)";
}

// Asks the core, through the stand-in's hook, to call "notes.saveAttachments".
Json askForAttachments(ImportRoad& road, const std::string& note) {
    // The outer reply belongs to the test hook; its "answer" field holds what the helper replied
    // to the core, with "ok" and then "result" or "error".
    auto answer = road.run(road.model->core->send(
        Json{{"op", "test.call"}, {"call", "notes.saveAttachments"}, {"fields", {{"note", note}}}}));
    return answer["answer"];
}

TEST(ImportBridgeReader, FollowsTheModelsEnvironment) {
    // An empty variable counts as not set: the second case expects the same defaults as the first.
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> onlyFolder;
        fs::path osascript;
    } cases[] = {
        {{}, std::nullopt, ZorurAzaImport::AppleNotesLibrary::defaultOsascript},
        {{{"NOTES_IMPORT_ONLY_FOLDER", ""}, {"TAVO_OSASCRIPT", ""}},
         std::nullopt,
         ZorurAzaImport::AppleNotesLibrary::defaultOsascript},
        {{{"NOTES_IMPORT_ONLY_FOLDER", "Work"}, {"TAVO_OSASCRIPT", "/opt/reader"}}, "Work", "/opt/reader"},
    };
    for (const auto& c : cases) {
        ImportRoad road;
        road.makeModel({}, c.environment);
        const auto library = road.model->importBridge.appleNotesLibrary();
        EXPECT_EQ(library.onlyFolder, c.onlyFolder);
        EXPECT_EQ(library.osascript, c.osascript);
        ASSERT_TRUE(library.store);
        // The database path follows the home folder under the road's root, so the test does not
        // depend on the notes of the person running it.
        EXPECT_EQ(library.store->path,
                  road.root / "home/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite");
    }
}

TEST(ImportBridgeReader, AppleNotesIsPresentWhenItsReaderOrItsDatabaseIs) {
    ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    EXPECT_TRUE(road.model->importBridge.appleNotesPresent());
    // With neither the reader program nor a database under its root, this road has nothing left to
    // show that Apple Notes is there.
    ImportRoad bare;
    bare.makeModel({}, {{"TAVO_OSASCRIPT", (bare.root / "no-such-program").string()}});
    EXPECT_FALSE(bare.model->importBridge.appleNotesPresent());
}

TEST(ImportBridgeRead, ReadsHeadsFirstAndLetsTheCoreNameWhatToReadWhole) {
    ImportRoad road;
    // The first map steers the core, the second is the environment the model's own reader follows.
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    const auto notes = road.folder("Notes");
    const auto work = road.folder("Work");

    // Nothing imported yet: the core wants every note, so everything is read whole.
    const auto before = road.scriptCommands().size();
    const auto first = road.run(road.model->importBridge.surveyFolders({notes, work}));
    EXPECT_EQ(first.notes, 4);
    EXPECT_EQ(first.locked, 2);
    auto commands = road.scriptCommands();
    // Must stop the test when too few commands were recorded, since the range below would
    // otherwise run past the end of the vector.
    ASSERT_GE(commands.size(), before + 3);
    // One "heads" for each of the two folders, then a single "notes" for the full read, because
    // the core wanted 4 notes of 4 heads.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + before, commands.begin() + before + 3),
              (std::vector<std::string>{"heads", "heads", "notes"}));
    auto which = road.coreRequests("import.which");
    ASSERT_EQ(which.size(), 1u);
    EXPECT_EQ(which[0]["purpose"], "survey");
    EXPECT_EQ(which[0]["heads"].size(), 4u);
    auto surveyed = road.coreRequests("import.survey");
    ASSERT_EQ(surveyed.size(), 1u);
    EXPECT_EQ(ids(surveyed[0]), (std::vector<std::string>{"note-1", "note-2", "note-3", "note-4"}));
    EXPECT_EQ(plaintextOf(surveyed[0], "note-2"), "plan (shorter) in full");

    // After a run the core wants none of them: heads only, no bodies.
    road.run(road.model->importBridge.importFolders({notes}, {}));
    road.run(road.model->importBridge.surveyFolders({notes}));
    which = road.coreRequests("import.which");
    // Survey, run and survey again each asked once, so the run's request is at index 1. The run
    // does not add to import.survey, which therefore stands at 2.
    ASSERT_EQ(which.size(), 3u);
    EXPECT_EQ(which[1]["purpose"], "run");
    surveyed = road.coreRequests("import.survey");
    ASSERT_EQ(surveyed.size(), 2u);
    EXPECT_EQ(ids(surveyed[1]), (std::vector<std::string>{"note-1", "note-2"}));
    // Empty, not "(absent)": the survey still names the notes the core did not want, but without
    // their text.
    EXPECT_EQ(plaintextOf(surveyed[1], "note-1"), "");
    EXPECT_EQ(plaintextOf(surveyed[1], "note-2"), "");

    // No notes at all: no heads, an empty answer, equal counts, the full read.
    const auto empty = road.run(road.model->importBridge.surveyFolders({road.folder("Empty")}));
    EXPECT_EQ(empty.notes, 0);
    // The core is asked even when there are no heads to send, which makes this the fourth request.
    EXPECT_EQ(road.coreRequests("import.which").size(), 4u);
}

TEST(ImportBridgeRead, RepeatedIdsInTheCoresAnswerCountOnce) {
    ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    const auto notes = road.folder("Notes");
    // The same folder twice: four heads, and the core names each of its two
    // notes twice. Two notes wanted of four heads is the targeted read.
    const auto before = road.scriptCommands().size();
    road.run(road.model->importBridge.surveyFolders({notes, notes}));
    const auto which = road.coreRequests("import.which");
    ASSERT_EQ(which.size(), 1u);
    ASSERT_EQ(which[0]["heads"].size(), 4u);
    const auto commands = road.scriptCommands();
    ASSERT_GE(commands.size(), before + 6);
    const auto first = commands.begin() + static_cast<std::ptrdiff_t>(before);
    // After the heads of both folders come two pairs of "heads" and "bodies", the targeted read.
    // Were repeated ids counted, 4 wanted of 4 heads would look like everything and "notes" would
    // appear instead.
    EXPECT_EQ(std::vector<std::string>(first, first + 6),
              (std::vector<std::string>{"heads", "heads", "heads", "bodies", "heads", "bodies"}));
}

TEST(ImportBridgeRead, FallsBackOnTheFullRead) {
    {
        SCOPED_TRACE("the heads are not read: the core is not asked");
        ImportRoad road;
        road.makeModel({}, road.osascriptEnvironment());
        road.signIn();
        const auto notes = road.folder("Notes");
        // The fault names only "heads", so the full read still works and can stand in for it.
        road.scriptFault("status:2", "heads");
        road.run(road.model->importBridge.surveyFolders({notes}));
        EXPECT_TRUE(road.coreRequests("import.which").empty());
        auto surveyed = road.coreRequests("import.survey");
        ASSERT_EQ(surveyed.size(), 1u);
        // The whole text in the payload shows that the full read took place.
        EXPECT_EQ(plaintextOf(surveyed[0], "note-1"), "groceries in full");
    }
    {
        SCOPED_TRACE("the core cannot say which notes it wants");
        ImportRoad road;
        // Here the heads are read, and it is the core's answer to import.which that fails; the
        // survey still goes on.
        road.makeModel({{"TAVO_CORE_FAIL", "import.which:busy"}}, road.osascriptEnvironment());
        road.signIn();
        road.run(road.model->importBridge.surveyFolders({road.folder("Notes")}));
        auto surveyed = road.coreRequests("import.survey");
        ASSERT_EQ(surveyed.size(), 1u);
        EXPECT_EQ(plaintextOf(surveyed[0], "note-1"), "groceries in full");
    }
    {
        SCOPED_TRACE("the full read fails too: its failure is the survey's");
        ImportRoad road;
        road.makeModel({}, road.osascriptEnvironment());
        road.signIn();
        // Looked up before the fault is set, so that the fault meets only the survey's own reads.
        const auto notes = road.folder("Notes");
        // With no command named, the fault is not limited to the heads.
        road.scriptFault("status:2");
        // Caught by hand because the error's kind and status are checked too, not just its type.
        try {
            road.run(road.model->importBridge.surveyFolders({notes}));
            ADD_FAILURE() << "the survey went on without Apple Notes";
        } catch (const ZorurAzaImport::LibraryError& error) {
            EXPECT_EQ(error.kind(), ZorurAzaImport::LibraryError::Kind::script);
            EXPECT_EQ(error.status(), 2);
        }
        // The failure comes before the core is asked to survey, so no half-read set of notes
        // reaches it.
        EXPECT_TRUE(road.coreRequests("import.survey").empty());
    }
}

TEST(ImportBridgeSurvey, ReadinessHandsThePrivateNotesKeyOnce) {
    ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    // Setting up private notes hands the key over once, which is the first of the two requests
    // counted below.
    ASSERT_EQ(road.run(road.model->setUpPrivateNotes("correct horse battery staple")), std::nullopt);
    ASSERT_EQ(road.coreRequests("key").size(), 1u);
    // A new run over the kept sign-in and key, before any note update.
    road.endModel();
    road.makeModel({}, road.osascriptEnvironment());
    // The new model has not handed its key yet; without this the survey below would prove nothing.
    ASSERT_FALSE(road.model->keyHanded);

    road.run(road.model->importBridge.surveyFolders({road.folder("Notes")}));
    EXPECT_EQ(road.coreRequests("key").size(), 2u) << "the core opens locked notes as private notes with it";
    EXPECT_TRUE(road.model->keyHanded);
    const auto ops = road.coreOps();
    // Searched from the back, so this is the latest "key". The search below covers only what came
    // after it, and finding "import.survey" there means that the key went first.
    const auto key = std::find(ops.rbegin(), ops.rend(), "key");
    EXPECT_NE(std::find(ops.rbegin(), key, "import.survey"), key) << "before the survey";
    road.run(road.model->importBridge.surveyFolders({road.folder("Notes")}));
    EXPECT_EQ(road.coreRequests("key").size(), 2u) << "once since the sign-in";
}

TEST(ImportBridgeSurvey, GivesUpAfterTwoMinutes) {
    ImportRoad road;
    road.makeModel({{"TAVO_CORE_HANG", "import.survey"}}, road.osascriptEnvironment());
    road.signIn();
    const auto notes = road.folder("Notes");
    // Spawned instead of run to its end, because the core never answers and the test has to move
    // the clock itself.
    auto survey = Platform::spawn(road.executor, road.model->importBridge.surveyFolders({notes}));
    // The clock may move only once the request has reached the core, so that the survey is already
    // waiting for its answer.
    ASSERT_TRUE(road.waitFor([&] { return road.coreRequests("import.survey").size() == 1; }));
    // 119 seconds is one short of the limit, and the survey must still be pending; the next second
    // makes 120 and ends it.
    road.executor.advance(119s);
    road.executor.runReady();
    EXPECT_FALSE(survey.isDone());
    road.executor.advance(1s);
    ASSERT_TRUE(road.runUntil([&] { return survey.isDone(); }));
    try {
        // Rethrows the survey's failure, so the line after it is reached only if the survey
        // succeeded.
        survey.result();
        ADD_FAILURE() << "the survey did not time out";
    } catch (const HelperCore::Failure& failure) {
        EXPECT_EQ(failure.code(), "timeout");
    }
}

TEST(ImportBridgeRun, SavesAttachmentsOnlyWhileItRunsAndLeavesNothingBehind) {
    ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    std::vector<ImportPhase> phases;
    const auto report = road.run(road.model->importBridge.importFolders(
        {road.folder("Notes"), road.folder("Work")}, [&](ImportPhase phase) { phases.push_back(phase); }));
    EXPECT_EQ(report.attachments, 1);
    ASSERT_EQ(report.unkept.size(), 1u);
    EXPECT_EQ(report.unkept[0].file, "scan.pdf");
    EXPECT_EQ(report.waiting.size(), 2u);
    ASSERT_FALSE(phases.empty());
    // The count runs over both folders together, so the first phase is note 1 of 4. The writing
    // phase carries no numbers.
    EXPECT_EQ(phases.front(), (ImportPhase{"reading", 1, 4}));
    EXPECT_EQ(phases.back(), (ImportPhase{"writing", std::nullopt, std::nullopt}));
    EXPECT_EQ(road.coreRequests("import.which")[0]["purpose"], "run");

    // An empty function converts to false, so this checks that the run took its saver back from
    // the core.
    EXPECT_FALSE(road.model->core->saveAttachments);
    EXPECT_TRUE(road.importLeftovers().empty());
    EXPECT_EQ(road.model->importBridge.runsInFlight(), 0u);
    // A call that comes after the run gets a refusal as its answer, not silence.
    const auto refused = askForAttachments(road, "note-1");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "no import is running");
}

TEST(ImportBridgeRun, AFailedRunStillClearsItsSaverAndFolder) {
    ImportRoad road;
    road.makeModel({{"TAVO_CORE_FAIL", "import.run:transient"}}, road.osascriptEnvironment());
    road.signIn();
    try {
        // The empty phase callback is allowed; a run need not have a listener.
        road.run(road.model->importBridge.importFolders({road.folder("Notes")}, {}));
        ADD_FAILURE() << "the run did not fail";
    } catch (const HelperCore::Failure& failure) {
        EXPECT_EQ(failure.code(), "transient");
    }
    // The same cleaning as after a good run, reached here by way of the exception.
    EXPECT_FALSE(road.model->core->saveAttachments);
    EXPECT_TRUE(road.importLeftovers().empty());
    EXPECT_EQ(askForAttachments(road, "note-1")["error"], "no import is running");
}

// Two runs at once each keep their own saver; the core is answered only for
// notes of a running import; each call saves into a folder of its own; a run
// cut off by the core's end leaves no folder.
TEST(ImportBridgeRun, RunsAtOnceKeepTheirOwnSaversForTheirOwnNotes) {
    ImportRoad road;
    road.makeModel({{"TAVO_CORE_HANG", "import.run"}}, road.osascriptEnvironment());
    road.signIn();
    const auto notes = road.folder("Notes");
    auto hanging = Platform::spawn(road.executor, road.model->importBridge.importFolders({notes}, {}));
    // Once the core has the run's request, the saver is in place and the core may ask for
    // attachments.
    ASSERT_TRUE(road.waitFor([&] { return road.coreRequests("import.run").size() == 1; }));

    const auto first = askForAttachments(road, "note-1");
    const auto second = askForAttachments(road, "note-1");
    ASSERT_EQ(first["ok"], true) << first.dump();
    ASSERT_EQ(second["ok"], true) << second.dump();
    // One entry for each attachment in the note's order, with null for one that could not be
    // saved, so positions still match.
    ASSERT_EQ(first["result"].size(), 2u);
    EXPECT_TRUE(first["result"][1].is_null()) << "the refused attachment has no path";
    const fs::path saved = first["result"][0].get<std::string>();
    const fs::path again = second["result"][0].get<std::string>();
    // Files lie at support/Import/run folder/call folder/file. Two calls of one run share the run
    // folder but not the call folder, so a repeated save cannot overwrite the first.
    EXPECT_NE(saved.parent_path(), again.parent_path());
    EXPECT_EQ(saved.parent_path().parent_path(), again.parent_path().parent_path());
    EXPECT_EQ(saved.parent_path().parent_path().parent_path(), road.support / "Import");
    EXPECT_EQ(saved.parent_path().filename().string().size(), 36u);
    EXPECT_TRUE(fs::exists(saved));
    // Attachments are the person's notes: every folder on the way is theirs alone.
    for (const auto& folder : {road.support / "Import", saved.parent_path().parent_path(), saved.parent_path()})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;

    // An import is running but does not hold this note, so the error differs from the one given
    // when none runs.
    const auto stranger = askForAttachments(road, "note-3-elsewhere");
    EXPECT_EQ(stranger["ok"], false);
    EXPECT_EQ(stranger["error"], "that note is not in this import");

    // A second run that ends first leaves the first run's saver in place.
    road.scriptFault("status:2");
    // Fails while reading Apple Notes, so it ends while the first run still waits for the core.
    auto failing = Platform::spawn(road.executor, road.model->importBridge.importFolders({notes}, {}));
    ASSERT_TRUE(road.runUntil([&] { return failing.isDone(); }));
    EXPECT_THROW(failing.result(), ZorurAzaImport::LibraryError);
    // Lifted so that the next save is not touched by the fault meant for the second run.
    road.scriptFault("");
    // Only the hanging run is left; the failed one has taken itself off the count.
    EXPECT_EQ(road.model->importBridge.runsInFlight(), 1u);
    EXPECT_EQ(askForAttachments(road, "note-2")["ok"], true);

    // The core ends mid-run: the run fails as passing and takes its folder along.
    ASSERT_TRUE(road.model->core->process());
    ::kill(road.model->core->process()->pid(), SIGKILL);
    // A killed core can send no answer, so the run can end only by noticing that the process is
    // gone.
    ASSERT_TRUE(road.runUntil([&] { return hanging.isDone(); }));
    try {
        hanging.result();
        ADD_FAILURE() << "the run outlived its core";
    } catch (const HelperCore::Failure& failure) {
        EXPECT_EQ(failure.code(), "transient");
    }
    EXPECT_FALSE(road.model->core->saveAttachments);
    // The run's folder goes with both call folders and the files saved in them above.
    EXPECT_TRUE(road.importLeftovers().empty());
}

}  // namespace
}  // namespace tavo_helper
