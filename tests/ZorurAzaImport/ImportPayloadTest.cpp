#include "ZorurAzaImport/ImportPayload.h"
#include "ZorurAzaImport/LibraryError.h"
#include "tests/Support/LogCapture.h"
#include "tests/ZorurAzaImport/NotesFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using TestSupport::folderID;
using TestSupport::noteID;
using TestSupport::NotesFixture;
using Store = TestSupport::NotesFixture::Store;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ZorurAzaImport::buildImportPayload;
using ZorurAzaImport::LibraryError;
using ZorurAzaImport::SourceFolder;

namespace {

class ImportPayloadTest : public ::testing::Test {
protected:
    // Runs while the fixture still exists, so its temporary folder can be searched. A working
    // folder left behind fails even a test whose own checks passed.
    void TearDown() override { EXPECT_TRUE(fixture.leftovers().empty()); }

    std::vector<std::string> commandNames() const {
        std::vector<std::string> names;
        for (const auto& command : fixture.commands())
            names.push_back(command.at(0));
        return names;
    }

    NotesFixture fixture;
    TestSupport::LogCapture log;
    const SourceFolder notesFolder{folderID(1), "Notes", "Notes", 2, "iCloud"};
    const SourceFolder workFolder{folderID(2), "Work", "Notes/Work", 2, "iCloud"};
    // Has the same path as notesFolder but no account name: nullopt must come out as a null
    // "account", not as a missing key.
    const SourceFolder localFolder{"local-folder", "Notes", "Notes", 1, std::nullopt};
};

TEST_F(ImportPayloadTest, AWholeReadSendsEveryNoteWithItsTextAndStoredData) {
    const Json payload = buildImportPayload({notesFolder, workFolder}, fixture.reader(Store::database), std::nullopt);

    EXPECT_EQ(payload.size(), 4u);
    EXPECT_EQ(
        payload["folders"],
        Json::array(
            {{{"id", folderID(1)}, {"name", "Notes"}, {"path", "Notes"}, {"count", 2}, {"account", "iCloud"}},
             {{"id", folderID(2)}, {"name", "Work"}, {"path", "Notes/Work"}, {"count", 2}, {"account", "iCloud"}}}));
    const Json& notes = payload["notes"];
    ASSERT_EQ(notes.size(), 4u);
    // storedBody is the row's data in Base64: the bytes 1f 8b 08 give "H4sI" and 00 ff give
    // "AP8=". Of an attachment only id and name are passed on.
    EXPECT_EQ(notes[0], (Json{{"id", noteID(101)},
                              {"folder", "Notes"},
                              {"name", "groceries"},
                              {"html", "<div>groceries</div>"},
                              {"plaintext", "groceries"},
                              {"created", "2025-03-04T05:06:07.089Z"},
                              {"modified", "2026-01-02T03:04:05.678Z"},
                              {"locked", false},
                              {"attachments",
                               {{{"id", "att-1"}, {"name", "photo.png"}},
                                {{"id", "att-2"}, {"name", "scan.pdf"}},
                                {{"id", "att-3"}, {"name", "voice.m4a"}}}},
                              {"account", "iCloud"},
                              {"bodyRead", true},
                              {"storedBody", "H4sIAP8="}}));
    EXPECT_EQ(notes[1]["created"], nullptr);  // a note without dates
    EXPECT_EQ(notes[1]["modified"], nullptr);
    EXPECT_FALSE(notes[1].contains("storedBody"));  // no row in the database
    EXPECT_EQ(notes[2]["storedBody"], "H4sA");
    // Note 102 has no text at all and still counts as read: bodyRead says that the text was asked
    // for, not that there was some.
    for (const auto& note : notes)
        EXPECT_TRUE(note["bodyRead"].get<bool>());
    // Note 107 lies in a folder inside the trash, so subfolders are listed too; hence the two
    // "ids" runs below, for folders 4 and 5.
    EXPECT_EQ(payload["trashed"], Json::array({noteID(106), noteID(107)}));
    EXPECT_EQ(payload["unfiled"], Json::array({"Notes"}));
    // The first number counts notes, not script runs: four notes came from two "notes" runs. The
    // second counts stored bodies, here those of 101 and 103.
    EXPECT_TRUE(log.contains("import read: apple-events=4 note-store=2"));
    EXPECT_THAT(commandNames(), ElementsAre("notes", "notes", "folders", "ids", "ids"));
}

TEST_F(ImportPayloadTest, AWantedSetReadsHeadsAndTheTextOfWantedNotesOnly) {
    // The last id matches no listed note. It must neither fail the read nor cause a run of its
    // own.
    const std::set<std::string> wanted{noteID(101), noteID(104), "x-coredata://elsewhere/ICNote/p1"};
    const Json payload =
        buildImportPayload({notesFolder, workFolder, localFolder}, fixture.reader(Store::database), wanted);

    const Json& notes = payload["notes"];
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0]["html"], "<div>groceries</div>");
    EXPECT_EQ(notes[0]["bodyRead"], true);
    EXPECT_EQ(notes[0]["storedBody"], "H4sIAP8=");
    EXPECT_EQ(notes[1]["html"], "");
    EXPECT_EQ(notes[1]["bodyRead"], false);
    EXPECT_EQ(notes[2]["bodyRead"], false);  // stored data is sent only with the text
    // Note 103 does have a row in the database; only its absence from the wanted set keeps the
    // data out.
    EXPECT_FALSE(notes[2].contains("storedBody"));
    EXPECT_EQ(notes[3]["plaintext"], "passwords");
    EXPECT_EQ(notes[3]["bodyRead"], true);
    EXPECT_EQ(notes[4]["account"], nullptr);
    // Eleven keys are the full set without storedBody, so the null account is still counted as a
    // key.
    EXPECT_EQ(notes[4].size(), 11u);
    EXPECT_EQ(payload["folders"][2]["account"], nullptr);
    EXPECT_EQ(payload["unfiled"], Json::array({"Notes"}));
    EXPECT_TRUE(log.contains("import read: apple-events=5 note-store=1"));
    // Bodies run only for folders that hold wanted notes, with those ids alone.
    EXPECT_THAT(fixture.commands(),
                ElementsAre(ElementsAre("heads", folderID(1)), ElementsAre("bodies", folderID(1), noteID(101)),
                            ElementsAre("heads", folderID(2)), ElementsAre("bodies", folderID(2), noteID(104)),
                            ElementsAre("heads", "local-folder"), ElementsAre("folders", ""),
                            ElementsAre("ids", folderID(4)), ElementsAre("ids", folderID(5))));
}

TEST_F(ImportPayloadTest, AnEmptyWantedSetSendsHeadsOnly) {
    // An empty set is not nullopt: nullopt reads the notes whole, while an empty set wants none,
    // so no "bodies" run may follow.
    const Json payload = buildImportPayload({notesFolder}, fixture.reader(Store::database), std::set<std::string>{});
    for (const auto& note : payload["notes"]) {
        EXPECT_EQ(note["html"], "");
        EXPECT_EQ(note["plaintext"], "");
        EXPECT_EQ(note["bodyRead"], false);
        EXPECT_FALSE(note.contains("storedBody"));
    }
    EXPECT_THAT(commandNames(), ElementsAre("heads", "folders", "ids", "ids"));
    EXPECT_TRUE(log.contains("import read: apple-events=2 note-store=0"));
}

TEST_F(ImportPayloadTest, NoFoldersStillListsTheTrash) {
    const Json payload = buildImportPayload({}, fixture.reader(Store::none), std::nullopt);
    EXPECT_EQ(payload, (Json{{"folders", Json::array()},
                             {"notes", Json::array()},
                             {"trashed", {noteID(106), noteID(107)}},
                             {"unfiled", Json::array()}}));
    EXPECT_TRUE(log.contains("import read: apple-events=0 note-store=0"));
}

TEST_F(ImportPayloadTest, AFailedTrashListingLeavesTrashedNull) {
    // The fault is confined to the "folders" command, which the trash listing runs, so "notes"
    // still answers. Status 2 comes back in the logged message.
    fixture.environment.set("TAVO_OSASCRIPT_FAULT", "status:2");
    fixture.environment.set("TAVO_OSASCRIPT_FAULT_COMMAND", "folders");
    const Json payload = buildImportPayload({notesFolder}, fixture.reader(Store::none), std::nullopt);
    // Null stands for a listing that failed; an empty array would claim that the trash is empty.
    EXPECT_EQ(payload["trashed"], nullptr);
    EXPECT_EQ(payload["notes"].size(), 2u);
    EXPECT_EQ(payload["unfiled"], Json::array({"Notes"}));
    EXPECT_TRUE(log.contains("import read: trashed notes: Notes could not be read (2)"));
}

TEST_F(ImportPayloadTest, FailedReadsEndTheBuild) {
    // The value of wanted must fit the command beside it: a set leads to "heads" and "bodies",
    // nullopt to "notes". Otherwise the fault is never met.
    struct Case {
        std::string fault;
        std::string command;
        std::optional<std::set<std::string>> wanted;
        std::string description;
    };
    const Case cases[] = {
        {"answer:[]", "bodies", std::set<std::string>{noteID(101)},
         "Notes answered in an unexpected shape: a named note came back without its body"},
        {"refuse", "heads", std::set<std::string>{},
         "tavo helper is not allowed to read Apple Notes: osascript refused to control it for tavo helper."},
        {"answer:[{}]", "notes", std::nullopt, "Notes answered in an unexpected shape: note without id"},
    };
    for (const auto& c : cases) {
        // A fixture of its own for each case keeps the faults apart: when it goes at the end of
        // the turn, the outer fixture's variables are put back.
        NotesFixture fresh;
        fresh.environment.set("TAVO_OSASCRIPT_FAULT", c.fault);
        fresh.environment.set("TAVO_OSASCRIPT_FAULT_COMMAND", c.command);
        try {
            buildImportPayload({notesFolder}, fresh.reader(Store::none), c.wanted);
            ADD_FAILURE() << c.fault << " built a payload";
        } catch (const LibraryError& error) {
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

}  // namespace
