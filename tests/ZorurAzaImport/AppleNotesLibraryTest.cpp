/*
 * Runs AppleNotesLibrary against a NotesFixture, whose fake osascript answers from a made-up
 * library and records its calls. Tests check what the reader returns, which commands it sent, and
 * how failures surface. Store::none and Store::database choose whether the reader also has a Notes
 * database to consult. A change to fixture.library takes effect only after writeLibrary, and a
 * fault set in the environment must be in place before the call it should spoil.
 */
#include "Platform/Async/Cancelled.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/LibraryError.h"
#include "tests/Support/FileContents.h"
#include "tests/ZorurAzaImport/NotesFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

using TestSupport::folderID;
using TestSupport::noteID;
using TestSupport::NotesFixture;
using Store = TestSupport::NotesFixture::Store;
using ::testing::ElementsAre;
using ZorurAzaImport::LibraryError;
using ZorurAzaImport::NoteText;
using ZorurAzaImport::SourceAttachment;
using ZorurAzaImport::SourceFolder;
using ZorurAzaImport::SourceNote;

namespace {

namespace fs = std::filesystem;

// Shared by the failure table and the refusal test, which must both end in this very sentence.
const std::string automationSentence =
    "tavo helper is not allowed to read Apple Notes: osascript refused to control it for tavo helper.";

// Keeps only paths, so order and nesting can be compared at a glance. Folders of different
// accounts can then look alike: "Notes" turns up twice in several expectations.
std::vector<std::string> paths(const std::vector<SourceFolder>& folders) {
    std::vector<std::string> result;
    for (const auto& folder : folders)
        result.push_back(folder.path);
    return result;
}

// Turns a thrown LibraryError into a value, and no throw into nullopt. An exception of another
// type passes through and fails the test.
template <class Call>
std::optional<LibraryError> libraryErrorOf(Call call) {
    try {
        call();
    } catch (const LibraryError& error) {
        return error;
    }
    return std::nullopt;
}

class AppleNotesLibraryTest : public ::testing::Test {
protected:
    // Whatever a test did, no run leaves its working folder behind.
    void TearDown() override { EXPECT_TRUE(fixture.leftovers().empty()); }

    // Makes the fake osascript misbehave, for one command only if one is named. Leaving the
    // command empty does not clear one set by an earlier call.
    void fault(const std::string& which, const std::string& command = "") {
        fixture.environment.set("TAVO_OSASCRIPT_FAULT", which);
        if (!command.empty()) fixture.environment.set("TAVO_OSASCRIPT_FAULT_COMMAND", command);
    }

    // googletest builds a new test object for each test, so library changes, faults and recorded
    // calls do not carry over.
    NotesFixture fixture;
    // Written out rather than fetched, so a test can ask for a folder's notes without a "folders"
    // call showing up in the recorded commands.
    const SourceFolder notesFolder{folderID(1), "Notes", "Notes", 2, "iCloud"};
    const SourceFolder workFolder{folderID(2), "Work", "Notes/Work", 2, "iCloud"};
};

TEST_F(AppleNotesLibraryTest, ListsFoldersWithoutTheTrashWhenTheDatabaseCannotTell) {
    auto library = fixture.reader(Store::none);
    const auto folders = library.folders();
    // The top-level "Recently Deleted" and all below it are left out; the
    // nested one stays; Projects, reached twice, is listed once.
    EXPECT_THAT(paths(folders), ElementsAre("Notes", "Notes/Work", "Notes/Work/Projects", "Archive",
                                            "Archive/Recently Deleted", "Notes"));
    EXPECT_EQ(folders[0], (SourceFolder{folderID(1), "Notes", "Notes", 2, "iCloud"}));
    // This folder has the same name and path as the first but another id and no account. Both stay
    // in the list, so a shared path does not make two folders one.
    EXPECT_EQ(folders[5], (SourceFolder{"local-folder", "Notes", "Notes", 1, std::nullopt}));
    // One run of the script lists the whole tree. Its second argument is empty because onlyFolder
    // is not set.
    EXPECT_THAT(fixture.commands(), ElementsAre(ElementsAre("folders", "")));
}

TEST_F(AppleNotesLibraryTest, TheDatabaseDecidesWhichFolderIsTheTrash) {
    // Row 4 ("Recently Deleted") is not the trash after all; row 6 (Archive) is.
    fixture.execute(
        "update ZICCLOUDSYNCINGOBJECT set ZFOLDERTYPE = 0 where Z_PK = 4;"
        "update ZICCLOUDSYNCINGOBJECT set ZFOLDERTYPE = 1 where Z_PK = 6;");
    // The trash takes its subfolders with it: Archive and the folder inside it disappear, while
    // row 4's folder comes back together with Old below it.
    auto library = fixture.reader(Store::database);
    EXPECT_THAT(paths(library.folders()), ElementsAre("Notes", "Notes/Work", "Notes/Work/Projects", "Recently Deleted",
                                                      "Recently Deleted/Old", "Notes"));
    // A database of another store cannot tell: the names decide.
    fixture.execute("update Z_METADATA set Z_UUID = 'ANOTHER'");
    // The same reader now answers differently, so the database is consulted again on this call and
    // not remembered from the first.
    EXPECT_THAT(paths(library.folders()), ElementsAre("Notes", "Notes/Work", "Notes/Work/Projects", "Archive",
                                                      "Archive/Recently Deleted", "Notes"));
}

TEST_F(AppleNotesLibraryTest, ASiblingWhoseNameBeginsLikeTheTrashIsNotInIt) {
    // "Recently Deleted 2024" begins with the trash's path but is not below
    // it: only a path going on with "/" lies in the trash.
    auto& iCloud = fixture.library["accounts"][0]["folders"];
    // A folder below the sibling, to show that its children stay in the list as well.
    const nlohmann::json plans = {{"id", folderID(9)}, {"name", "Plans"}, {"notes", nlohmann::json::array()}};
    const nlohmann::json kept = {{"id", noteID(108)}, {"name", "kept"}};
    iCloud.push_back({{"id", folderID(8)},
                      {"name", "Recently Deleted 2024"},
                      {"notes", nlohmann::json::array({kept})},
                      {"folders", nlohmann::json::array({plans})}});
    fixture.writeLibrary();
    // The outcome must be the same whether names or the database decide.
    for (const auto store : {Store::none, Store::database}) {
        const auto library = fixture.reader(store);
        EXPECT_THAT(paths(library.folders()),
                    ElementsAre("Notes", "Notes/Work", "Notes/Work/Projects", "Archive", "Archive/Recently Deleted",
                                "Recently Deleted 2024", "Recently Deleted 2024/Plans", "Notes"));
        // The note "kept", 108, sits in the sibling folder and must not count as trashed.
        EXPECT_THAT(library.trashedNoteIDs(), ElementsAre(noteID(106), noteID(107)));
    }
}

TEST_F(AppleNotesLibraryTest, AnOnlyFolderIsListedUnderItsOwnNameWithItsSubfolders) {
    auto library = fixture.reader(Store::none);
    // Paths now begin at the chosen folder: "Work/Projects", not "Notes/Work/Projects". The field
    // is read on each call, so it can be changed between calls on the same reader.
    library.onlyFolder = "Work";
    EXPECT_THAT(paths(library.folders()), ElementsAre("Work", "Work/Projects"));
    library.onlyFolder = "Projects";  // two levels down
    EXPECT_THAT(paths(library.folders()), ElementsAre("Projects"));
    // The name goes to the script as an argument in the place that is otherwise empty.
    EXPECT_EQ(fixture.commands().back(), (std::vector<std::string>{"folders", "Projects"}));
}

TEST_F(AppleNotesLibraryTest, ReadsHeadsWithoutText) {
    const auto heads = fixture.reader(Store::none).heads(notesFolder);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(heads.size(), 2u);
    const SourceNote& first = heads[0];
    EXPECT_EQ(first.id, noteID(101));
    EXPECT_EQ(first.name, "groceries");
    EXPECT_EQ(first.folder, "Notes");
    EXPECT_EQ(first.account, "iCloud");
    EXPECT_EQ(first.html, "");
    EXPECT_EQ(first.plaintext, "");
    // The milliseconds must survive the reading.
    EXPECT_EQ(first.created, Platform::parseIso8601("2025-03-04T05:06:07.089Z"));
    EXPECT_EQ(first.modified, Platform::parseIso8601("2026-01-02T03:04:05.678Z"));
    EXPECT_THAT(first.attachments,
                ElementsAre(SourceAttachment{"att-1", "photo.png"}, SourceAttachment{"att-2", "scan.pdf"},
                            SourceAttachment{"att-3", "voice.m4a"}));
    // A note for which the script gives little beyond an id: missing strings become empty, missing
    // dates stay absent, and it counts as not locked.
    EXPECT_EQ(heads[1],
              (SourceNote{noteID(102), "Notes", "", "", "", std::nullopt, std::nullopt, false, {}, "iCloud"}));
    EXPECT_THAT(fixture.commands(), ElementsAre(ElementsAre("heads", folderID(1))));
}

TEST_F(AppleNotesLibraryTest, ReadsNoteObjectsLeniently) {
    // Only the id is usable as it stands. A number for the date or the body and a string for the
    // lock have the wrong type, and the created time lacks the milliseconds seen in the other
    // tests.
    fixture.environment.set("TAVO_OSASCRIPT_FAULT", R"(answer:[{"id": "n1", "created": "2025-03-04T05:06:07Z",
        "modified": 12, "locked": "yes", "body": 5, "attachments": [{"id": "a"}, {"name": "b"}]}])");
    const auto notes = fixture.reader(Store::none).notes(workFolder);
    ASSERT_EQ(notes.size(), 1u);
    // Unusable fields fall back to their empty values instead of failing the read. The folder path
    // and account come from the folder passed in, since the answer names neither. An attachment
    // without a name is called "attachment"; one without an id keeps an empty id.
    EXPECT_EQ(notes[0], (SourceNote{"n1",
                                    "Notes/Work",
                                    "",
                                    "",
                                    "",
                                    std::nullopt,
                                    std::nullopt,
                                    false,
                                    {{"a", "attachment"}, {"", "b"}},
                                    "iCloud"}));
}

TEST_F(AppleNotesLibraryTest, ReadsWholeNotesAndLockedNotesOnlyWhileOpen) {
    auto library = fixture.reader(Store::none);
    // Both notes of this folder are locked, but only the second is open. A refused text leaves
    // that note in the list with an empty body and does not fail the whole read.
    auto notes = library.notes(workFolder);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].locked);
    EXPECT_EQ(notes[0].html, "");  // locked and closed: refused
    EXPECT_TRUE(notes[1].locked);
    EXPECT_EQ(notes[1].html, "<div>passwords</div>");
    EXPECT_EQ(notes[1].plaintext, "passwords");
    EXPECT_EQ(notes[1].folder, "Notes/Work");

    // With the bulk read of texts failing, the notes must still come back complete.
    fixture.library["accounts"][0]["folders"][0]["bulkTextFails"] = true;
    fixture.writeLibrary();
    notes = library.notes(notesFolder);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].html, "<div>groceries</div>");  // read on its own
    EXPECT_EQ(notes[1].html, "");
}

TEST_F(AppleNotesLibraryTest, ReadsBodiesOfNamedNotesInAscendingOrder) {
    auto library = fixture.reader(Store::none);
    // With no ids to ask for, the answer is empty at once, without starting the script.
    EXPECT_TRUE(library.bodies(workFolder, {}).empty());
    EXPECT_FALSE(fs::exists(fixture.calls));  // no process for none

    // The ids are given out of order on purpose. They must reach the script sorted as strings and
    // joined by commas, which puts "elsewhere" first.
    const auto texts = library.bodies(notesFolder, {noteID(102), noteID(101), "elsewhere"});
    EXPECT_THAT(fixture.commands(),
                ElementsAre(ElementsAre("bodies", folderID(1), "elsewhere," + noteID(101) + "," + noteID(102))));
    // An id that is not in the folder gets no entry, whereas a note found without text gets an
    // entry with two empty strings. Callers can tell the two apart.
    EXPECT_EQ(texts, (std::map<std::string, NoteText>{{noteID(101), {"<div>groceries</div>", "groceries"}},
                                                      {noteID(102), {"", ""}}}));
}

TEST_F(AppleNotesLibraryTest, FailuresOfTheScriptAndItsAnswers) {
    struct Case {
        std::string fault;
        std::string command;
        std::function<void(const ZorurAzaImport::AppleNotesLibrary&)> call;
        std::string description;
    };
    const SourceFolder notes = notesFolder;
    // 301 characters, to show that the message quotes only the first 200 of the output.
    const std::string longOutput = "<" + std::string(300, 'a');
    // Output that is no JSON is quoted in the message, while JSON of the wrong shape is named by
    // the command that asked for it, such as "heads" or "save". A script that exits with an error
    // shows its status in brackets, followed by what it printed.
    const Case cases[] = {
        {"refuse", "", [&](auto& l) { l.heads(notes); }, automationSentence},
        {"status:1", "", [&](auto& l) { l.notes(notes); },
         "Notes could not be read (1): read.js: execution error: Notes got an error: AppleEvent timed out. (-1712)"},
        {"not-json", "", [&](auto& l) { l.folders(); }, "Notes answered in an unexpected shape: this is not json"},
        {"answer:" + longOutput, "", [&](auto& l) { l.heads(notes); },
         "Notes answered in an unexpected shape: " + longOutput.substr(0, 200)},
        // Each ill-formed part of the output becomes one U+FFFD: a sequence
        // cut short is one part, a byte that starts none another.
        {"answer:<a\xE2\x82 b\xFF", "", [&](auto& l) { l.heads(notes); },
         "Notes answered in an unexpected shape: <a\xEF\xBF\xBD b\xEF\xBF\xBD\n"},
        {"answer:42", "", [&](auto& l) { l.heads(notes); }, "Notes answered in an unexpected shape: heads"},
        {"answer:[{\"id\": \"n\"}, 1]", "", [&](auto& l) { l.notes(notes); },
         "Notes answered in an unexpected shape: notes"},
        {"answer:{}", "", [&](auto& l) { l.bodies(notes, {"n"}); }, "Notes answered in an unexpected shape: bodies"},
        {"answer:{}", "", [&](auto& l) { l.saveAttachments("n", fixture.root / "s"); },
         "Notes answered in an unexpected shape: save"},
        {"answer:[{\"id\": \"n\"}, {\"name\": \"x\"}]", "", [&](auto& l) { l.heads(notes); },
         "Notes answered in an unexpected shape: note without id"},
        {"refuse", "ids", [&](auto& l) { l.trashedNoteIDs(); }, automationSentence},
        {"", "",
         [&](auto& l) {
             // No fault is set in this row: the folder id names nothing in the library, so the
             // error arises from the script's ordinary handling.
             l.heads({"x-coredata://nowhere/ICFolder/p1", "X", "X", 0, {}});
         },
         "Notes could not be read (1): read.js: execution error: Error: Can't get object."},
        {"", "", [&](auto& l) { l.runScript({"frob"}); },
         "Notes could not be read (1): read.js: execution error: Error: unknown command frob"},
    };
    for (const auto& c : cases) {
        // A fixture for each row, so one row's fault cannot reach the next and the check for
        // leftovers concerns this run alone.
        NotesFixture fresh;
        if (!c.fault.empty()) fresh.environment.set("TAVO_OSASCRIPT_FAULT", c.fault);
        if (!c.command.empty()) fresh.environment.set("TAVO_OSASCRIPT_FAULT_COMMAND", c.command);
        auto library = fresh.reader(Store::none);
        auto error = libraryErrorOf([&] { c.call(library); });
        // The error is dereferenced on the next line, so a call that did not throw must end the
        // test here.
        ASSERT_TRUE(error) << c.fault;
        EXPECT_EQ(error->description(), c.description) << c.fault;
        // The working folder must also be gone after a run that failed.
        EXPECT_TRUE(fresh.leftovers().empty()) << c.fault;
    }
}

TEST_F(AppleNotesLibraryTest, WrongKindsOfFolderAndIdAnswersCountAsNone) {
    // An object where a list is expected. Here it counts as an empty list, unlike in heads and
    // notes, where a wrong shape throws. Without folders there is no trash to ask about either.
    fault("answer:{\"id\": 1}", "folders");
    EXPECT_TRUE(fixture.reader(Store::none).folders().empty());
    EXPECT_TRUE(fixture.reader(Store::none).trashedNoteIDs().empty());
    // The fault now applies to "ids" alone, so the folders are listed as usual. One element that
    // is no string discards the whole answer, "a" included.
    fault("answer:[\"a\", 2]", "ids");
    EXPECT_TRUE(fixture.reader(Store::none).trashedNoteIDs().empty());
    fault(
        "answer:[{\"id\": \"f\", \"name\": \"F\"}, {\"id\": \"g\", \"name\": \"G\", \"path\": \"G\", \"count\": 3.0}]",
        "folders");
    // The first entry lacks a path and is dropped without harming the second. A count written as
    // 3.0 is read as 3.
    EXPECT_EQ(fixture.reader(Store::none).folders(), (std::vector<SourceFolder>{{"g", "G", "G", 3, std::nullopt}}));
}

TEST(LibraryErrorTest, RefusalOfAutomationIsOneRule) {
    struct Case {
        std::string text;
        bool refused;
    };
    // Either the number -1743 or the words "not authorized" in any letter case mark a refusal. The
    // words must match exactly otherwise: two spaces between them do not count, nor does the
    // shortened number -174.
    const Case cases[] = {
        {"execution error: Not authorized to send Apple events to Notes. (-1743)", true},
        {"error -1743", true},
        {"NOT AUTHORIZED", true},
        {"not  authorized", false},
        {"-174", false},
        {"Notes got an error: AppleEvent timed out. (-1712)", false},
    };
    for (const auto& c : cases) {
        // The member and the static function must agree on each text, and the description must
        // follow the same rule.
        const auto error = LibraryError::script(1, c.text);
        EXPECT_EQ(error.refusesAutomation(), c.refused) << c.text;
        EXPECT_EQ(LibraryError::refusesAutomation(c.text), c.refused) << c.text;
        EXPECT_EQ(error.description(), c.refused ? automationSentence : "Notes could not be read (1): " + c.text);
    }
    // The rule applies to errors of the script only; an answer of unexpected shape that happens to
    // contain the number is no refusal.
    EXPECT_FALSE(LibraryError::shape("-1743").refusesAutomation());
}

TEST_F(AppleNotesLibraryTest, ListsTrashedNotesOfEveryTrashFolder) {
    EXPECT_THAT(fixture.reader(Store::none).trashedNoteIDs(), ElementsAre(noteID(106), noteID(107)));
    // One listing finds the trash, then each folder in it is asked for its ids separately: folder
    // 4 and folder 5 below it.
    EXPECT_THAT(fixture.commands(), ElementsAre(ElementsAre("folders", ""), ElementsAre("ids", folderID(4)),
                                                ElementsAre("ids", folderID(5))));
}

TEST_F(AppleNotesLibraryTest, TellsDefaultFoldersByDatabaseOrByName) {
    // The second folder is called "Notes" too but lies below Work, so going by name must not take
    // it for a default folder.
    const std::vector<SourceFolder> folders = {
        {folderID(1), "Notes", "Notes", 2, "iCloud"},
        {folderID(2), "Notes", "Work/Notes", 0, "iCloud"},
        {"local-folder", "Notes", "Notes", 1, std::nullopt},
        {folderID(6), "Archive", "Archive", 0, "iCloud"},
    };
    // Two folders have the path "Notes", but the result is a set of paths and holds it once.
    EXPECT_EQ(fixture.reader(Store::none).unfiledPaths(folders), (std::set<std::string>{"Notes"}));
    // The identifier makes Archive a default folder despite its name and takes that standing from
    // row 1 despite its own.
    fixture.execute(
        "update ZICCLOUDSYNCINGOBJECT set ZIDENTIFIER = 'DefaultFolder-2' where Z_PK = 6;"
        "update ZICCLOUDSYNCINGOBJECT set ZIDENTIFIER = 'A0' where Z_PK = 1;");
    // Row 1 says no; the local folder's id is no object id, so its name decides.
    EXPECT_EQ(fixture.reader(Store::database).unfiledPaths(folders), (std::set<std::string>{"Archive", "Notes"}));
    // Neither way of telling needs the script, so no call is on record.
    EXPECT_FALSE(fs::exists(fixture.calls));
}

TEST_F(AppleNotesLibraryTest, SavesAttachmentsByPositionAndOnlyInsideTheFolder) {
    const fs::path target = fixture.root / "saved" / "deep";
    auto library = fixture.reader(Store::none);
    auto saved = library.saveAttachments(noteID(101), target);
    // The result has one slot for each attachment, and a file is named after its slot. The second
    // attachment could not be saved, yet the third keeps position 2 rather than moving up.
    EXPECT_THAT(saved, ElementsAre(target / "0", std::nullopt, target / "2"));
    EXPECT_EQ(TestSupport::readFile(target / "0"), "png bytes");
    EXPECT_EQ(TestSupport::readFile(target / "2"), "m4a bytes");

    // A path outside the asked folder is not a saved attachment.
    auto& attachments = fixture.library["accounts"][0]["folders"][0]["notes"][0]["attachments"];
    attachments[0]["answerPath"] = (fixture.root / "elsewhere").string();
    // This path begins with the target folder but climbs out of it through "..", so comparing the
    // beginning of the text alone would accept it.
    attachments[2]["answerPath"] = (target / ".." / "2").string();
    attachments.push_back({{"id", "att-4"}, {"name", "x"}, {"answerPath", (target / "3").string()}});
    fixture.writeLibrary();
    saved = library.saveAttachments(noteID(101), target);
    // A refused path empties only its own slot; the added fourth attachment, whose path is inside
    // the folder, is still reported at position 3.
    EXPECT_THAT(saved, ElementsAre(std::nullopt, std::nullopt, std::nullopt, target / "3"));
}

TEST_F(AppleNotesLibraryTest, RunsTheScriptPrivatelyWithValuesOnlyAsArguments) {
    fixture.environment.set("NOTES_WALK_UNSAVED", "photo.png|voice.m4a");
    // Pasted into the script's source, this would close a string and a call and start another. It
    // must arrive as a single argument with its characters unchanged.
    const std::string hostile = "\"); doShellScript(\"x\"); (\"";
    auto library = fixture.reader(Store::none);
    EXPECT_NO_THROW(library.runScript({"ids", folderID(1), hostile}));
    const auto records = fixture.callRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["arguments"], nlohmann::json({"ids", folderID(1), hostile}));
    // The modes are octal: the folder is open to its owner alone, and the script in it can be read
    // and written by the owner alone.
    EXPECT_EQ(records[0]["folderMode"], 0700);
    EXPECT_EQ(records[0]["scriptMode"], 0600);
    // The working folder is made directly inside the fixture's temporary directory, which is where
    // leftovers would show.
    EXPECT_EQ(fs::path(records[0]["folder"].get<std::string>()).parent_path(), fixture.temporary);
    EXPECT_EQ(records[0]["unsaved"], "");  // the hook never reaches the script
    // The program itself is the same text on every run.
    EXPECT_EQ(fs::path(records[0]["folder"].get<std::string>()).filename().string().substr(0, 13), "notes-import-");
}

TEST_F(AppleNotesLibraryTest, AMissingOsascriptFailsWithTheLaunchError) {
    auto library = fixture.reader(Store::none);
    library.osascript = fixture.root / "no-osascript";
    // A program that cannot be started is reported as the system's own error, not as a
    // LibraryError, since no script ran to give an answer.
    EXPECT_THROW(library.folders(), std::system_error);
}

TEST_F(AppleNotesLibraryTest, AStopEndsAHungScript) {
    fault("hang");
    std::stop_source stop;
    auto library = fixture.reader(Store::none);
    library.stop = stop.get_token();
    // Declared last and so destroyed first, while the stop source it refers to still exists. Its
    // own token ends the loop if folders() returns before a call was recorded; otherwise joining
    // the thread could wait for ever.
    std::jthread stopper([&](std::stop_token own) {
        // Stop once the script is running (its call is on record).
        while (!own.stop_requested() && !fs::exists(fixture.calls))
            std::this_thread::yield();
        stop.request_stop();
    });
    // A stop must surface as Cancelled and not as a failure of the script that was ended.
    EXPECT_THROW(library.folders(), Platform::Cancelled);
}

TEST_F(AppleNotesLibraryTest, StoredBodyOfANoteComesFromTheDatabaseOrIsAbsent) {
    SourceNote note;
    // Only the id is filled in, since the lookup needs nothing else of the note.
    note.id = noteID(101);
    EXPECT_EQ(fixture.reader(Store::none).storedBody(note), std::nullopt);
    // The bytes are returned just as they are stored, without being unpacked or turned into text.
    EXPECT_EQ(fixture.reader(Store::database).storedBody(note), (Platform::Bytes{0x1f, 0x8b, 0x08, 0x00, 0xff}));
    // Three ways to have no stored body: no database, as above, a note for which the database
    // yields none, and an id that is not of the database's form. Each gives nullopt rather than an
    // error.
    note.id = noteID(102);
    EXPECT_EQ(fixture.reader(Store::database).storedBody(note), std::nullopt);
    note.id = "local-note";
    EXPECT_EQ(fixture.reader(Store::database).storedBody(note), std::nullopt);
}

}  // namespace
