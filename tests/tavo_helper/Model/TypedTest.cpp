/*
 * Follows a typed note from the text given to the model, through a JSON file in the typed folder,
 * to a "create" request at the core. The file is written at once, and an update pass later hands
 * the waiting files over oldest first, removing each one the core takes. A note that is refused,
 * unreadable or not yet sent stays on disk, since the file may be the one copy of the person's
 * words. The tests therefore compare two things after a pass: the bodies the core logged and the
 * files still in the folder. The later ones put odd files, leftovers and foreign folders in the
 * way and check that they neither stop the pass nor get changed by it.
 */
#include "ModelFixture.h"

#include "Platform/Crypto/Uuid.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace TestSupport;

namespace tavo_helper {
namespace {

// An id and a body are required and both must be strings, though the body may be empty. The
// organisation is optional: one of the wrong type, such as 7, reads as absent instead of costing
// the person the note. Unknown fields are ignored.
TEST(TypedNote, ReadingRules) {
    EXPECT_EQ(TypedNote::decode(R"({"id":"a","body":"b","other":1})"), (TypedNote{"a", std::nullopt, "b"}));
    EXPECT_EQ(TypedNote::decode(R"({"id":"a","org":"o","body":""})"), (TypedNote{"a", "o", ""}));
    EXPECT_EQ(TypedNote::decode(R"({"id":"a","org":7,"body":"b"})"), (TypedNote{"a", std::nullopt, "b"}));
    // The id also names a file, so one that is empty, is "..", or holds a path such as "../x" is
    // refused along with broken JSON.
    for (const char* bad : {"", "[]", "not json", R"({"id":"a"})", R"({"body":"b"})", R"({"id":1,"body":"b"})",
                            R"({"id":"a","body":null})", R"({"id":"../x","body":"b"})", R"({"id":"..","body":"b"})",
                            R"({"id":"","body":"b"})"})
        EXPECT_THROW(TypedNote::decode(bad), TypedNote::Unreadable) << bad;

    // The newline in front must survive the round trip, and a missing organisation is left out of
    // the JSON, not written as null.
    const TypedNote note{"n1", std::nullopt, "\nhello"};
    EXPECT_EQ(TypedNote::decode(note.encoded()), note);
    EXPECT_FALSE(Json::parse(note.encoded()).contains("org"));
}

class TypedNotes : public ModelFixture {
protected:
    // Bodies in the order the core logged them. A request is listed once it was read, even if the
    // core then ended without answering, so a body here does not prove that the note was taken.
    std::vector<std::string> createdBodies() {
        std::vector<std::string> bodies;
        for (auto& request : coreRequests("create"))
            bodies.push_back(request["body"]);
        return bodies;
    }
    std::size_t filesLeft() {
        std::size_t n = 0;
        // With an error code in place of an exception, a folder that does not exist counts as 0
        // files. Hidden files and subfolders count like the rest.
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(model->typedFolder(), error)) {
            (void)entry;
            ++n;
        }
        return n;
    }
    void settle() {
        // Both conditions matter: a task may have ended while the update is still marked as
        // running, or the other way round. It would not return while a repeating task, such as the
        // follow loop, is alive.
        runUntil([&] { return model->runningTasks() == 0 && !model->syncing.get(); });
    }
};

TEST_F(TypedNotes, AreHandedOverInTheOrderTheyWereTyped) {
    makeModel(serverInfo());
    signInByCode("lee@example.com");
    model->keepTyped(" \n\t ");
    EXPECT_FALSE(std::filesystem::exists(model->typedFolder())) << "only white space: nothing kept";

    model->keepTyped("first");
    model->keepTyped("\nsecond");
    model->keepTyped("third ");
    // Read before any task has run, so the three files come from the calls themselves and would
    // outlast a crash before sending.
    EXPECT_EQ(filesLeft(), 3u) << "kept before anything is sent";
    settle();
    // Text is handed over as typed: the newline before "second" and the space after "third" are
    // kept, though a note of nothing but white space is dropped.
    const std::vector<std::string> expected{"first", "\nsecond", "third "};
    EXPECT_EQ(createdBodies(), expected);
    EXPECT_EQ(filesLeft(), 0u);
    // The organisation is remembered under a key that ends in the user's id, so each person has
    // their own.
    const auto org = *defaults->string("org" + model->session->tokens()->userID);
    for (auto& request : coreRequests("create")) {
        EXPECT_EQ(request["org"], org);
        EXPECT_EQ(request["note"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(model->problem.get(), std::nullopt);
}

TEST_F(TypedNotes, PileUpWhileSignedOutAndKeepTheirOwnOrganisation) {
    makeModel(serverInfo());
    // Dated an hour back so that it sorts ahead of the two typed now; the pass goes by the file's
    // time.
    writeTyped({"11111111-0000-0000-0000-000000000000", std::string("their-org"), "from before"}, model->typedFolder(),
               std::chrono::system_clock::now() - 1h);
    model->keepTyped("one");
    model->keepTyped("two");
    settle();
    EXPECT_EQ(filesLeft(), 3u);
    EXPECT_EQ(model->problem.get(), std::nullopt) << "a background step shows nothing";
    EXPECT_TRUE(createdBodies().empty());

    // Ignored: other extensions, and "JSON" in capitals.
    std::ofstream(model->typedFolder() / "x.JSON") << R"({"id":"x","body":"capitals"})";
    std::ofstream(model->typedFolder() / "y.txt") << R"({"id":"y","body":"text"})";

    // Nothing more is typed here: the update that sign-in runs is what hands over the pile.
    signInByCode("max@example.com");
    const std::vector<std::string> expected{"from before", "one", "two"};
    EXPECT_EQ(createdBodies(), expected);
    EXPECT_EQ(coreRequests("create").at(0)["org"], "their-org");
    // A note typed while signed out has no organisation yet and gets one on sending, while the
    // older note keeps the one it was stored with.
    EXPECT_NE(coreRequests("create").at(1)["org"], "their-org");
    // The three notes are gone; the two files with other extensions are what remains.
    EXPECT_EQ(filesLeft(), 2u);
}

TEST_F(TypedNotes, OneUnreadableOrRefusedNoteHoldsBackNoOther) {
    struct Case {
        const char* fail;
        std::optional<std::string> shown;
    } cases[] = {
        {"create:refused:", std::nullopt},
        // Too large: the person is told why the note stays.
        {"create:tooLarge:this note is too large for tavo.", "this note is too large for tavo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        // The setting makes the core fail "create" with the given kind and message, so the model
        // meets a real refusal from its core.
        makeModel(serverInfo(), {{"TAVO_CORE_FAIL", c.fail}});
        signInByCode("ned@example.com");
        // Made by hand because the broken file goes in before the first note is kept, and keeping
        // a note is what would otherwise make the folder.
        std::filesystem::create_directories(model->typedFolder());
        std::ofstream(model->typedFolder() / "broken.json") << "{ not json";
        model->keepTyped("refused");
        settle();
        // Both stay for a person to rescue, and the update went on to "sync".
        EXPECT_EQ(filesLeft(), 2u);
        // One sync from the update after sign-in and one from the update the typed note started,
        // so neither bad file cut the second short.
        EXPECT_EQ(count("sync"), 2u);
        // A refused note is no failed update; counting it as one would schedule retries that end
        // the same way.
        EXPECT_EQ(model->updateTries, 0);
        EXPECT_EQ(model->problem.get(), c.shown);
        // The model goes first, so that nothing still writes to the files removed next. Without
        // removing the log, the next row would count this row's syncs as well.
        endModel();
        std::filesystem::remove_all(folder / "Notes Helper" / "Typed");
        std::filesystem::remove(folder / "core.log");
    }

    // With a core that takes notes, the unreadable file still does not stop the rest.
    makeModel(serverInfo());
    std::filesystem::create_directories(model->typedFolder());
    std::ofstream(model->typedFolder() / "broken.json") << "{ not json";
    model->keepTyped("refused");
    settle();
    // The broken file is older than the note, so the pass had to get past it to send this one.
    EXPECT_EQ(createdBodies(), std::vector<std::string>{"refused"});
    EXPECT_EQ(filesLeft(), 1u);
    EXPECT_TRUE(std::filesystem::exists(model->typedFolder() / "broken.json"));
}

TEST_F(TypedNotes, ANoteIsTheOneItsFileNamesWhateverItStores) {
    makeModel(serverInfo());
    signInByCode("ona@example.com");
    // "a.json" claims to be note "b", whose own file waits to be handed too.
    std::filesystem::create_directories(model->typedFolder());
    // Going by the stored id, both files would be sent as note "b", and one body could replace the
    // other. The name on disk decides, so this one goes out as "a".
    std::ofstream(model->typedFolder() / "a.json") << R"({"id":"b","body":"from a"})";
    writeTyped({"b", std::nullopt, "from b"}, model->typedFolder());
    run(model->updateNotes(HelperModel::Press::pressed));
    // Keyed by note id, so two requests under the same id would leave one entry and fail the
    // comparison. The order of the two is not checked.
    std::map<std::string, std::string> created;
    for (auto& request : coreRequests("create"))
        created[request["note"]] = request["body"];
    EXPECT_EQ(created, (std::map<std::string, std::string>{{"a", "from a"}, {"b", "from b"}}));
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(TypedNotes, ACoreThatEndsMidPassLeavesTheRestInOrderForTheNextUpdate) {
    // Sign-in's update sends start, session, legacy.carry, sync, status, then
    // the jobs setting (off); the next update connects (session), its typed
    // pass connects again (session) and creates: the second create, read and
    // logged, ends the core.
    makeModel(serverInfo(), {{"TAVO_CORE_CRASH_AFTER", "9"}, {"TAVO_CORE_CRASH_ONCE", (folder / "crashed").string()}});
    signInByCode("ola@example.com");
    // All six requests of the sign-in must be in before the count goes on. Two session requests
    // and the create of "a" then make nine, and the tenth, the create of "b", is where the core
    // ends.
    runUntil([&] { return count("jobs") == 1; });
    // Written straight to the folder, because keeping them through the model would start updates
    // of its own and shift the count.
    for (const char* body : {"a", "b", "c"})
        writeTyped({Platform::newUuid(), std::nullopt, body}, model->typedFolder());
    run(model->updateNotes(HelperModel::Press::pressed));
    EXPECT_EQ(createdBodies(), (std::vector<std::string>{"a", "b"}));
    // "b" was logged but never confirmed, so its file stays with that of "c". Removing a file
    // before the answer would lose the note here.
    EXPECT_EQ(filesLeft(), 2u) << "the first is gone";
    EXPECT_EQ(model->updateTries, 1);

    executor.advance(2s);  // the bridge's replay
    run(model->updateNotes(HelperModel::Press::pressed));
    // The log covers both runs of the core, so "b" shows twice: once from the pass that was cut
    // off and once from this one.
    const std::vector<std::string> expected{"a", "b", "b", "c"};
    EXPECT_EQ(createdBodies(), expected) << "the refused note is sent again under its own id, then the rest";
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(TypedNotes, APassRemovesWhatAWriteCutOffBeforeItsRenameLeft) {
    makeModel(Json::object());
    const auto typed = model->typedFolder();
    std::filesystem::create_directories(typed);
    // Such a leftover has a dot in front, a name, ".json" and a dot with six letters or digits.
    // Its content is half a note, so it can never be handed over.
    const std::vector<std::string> leftovers{".3f2a0c1e-0000-4000-8000-000000000000.json.Ab3xZ9", ".n.json.000000"};
    // Only the replacement's own temporary name goes: anything else is a person's.
    const std::vector<std::string> kept{"3f2a0c1e-0000-4000-8000-000000000000.json.Ab3xZ9",
                                        ".n.json",
                                        ".n.json.tmp",
                                        ".n.json.Ab3x-9",
                                        ".n.wav.Ab3xZ9",
                                        ".json.Ab3xZ9"};
    for (const auto& name : leftovers)
        std::ofstream(typed / name) << R"({"id":"half","bo)";
    // Each of these misses the pattern in one way: no dot in front, no ending, an ending of three
    // characters, a hyphen in the ending, another extension, or no name before ".json".
    for (const auto& name : kept)
        std::ofstream(typed / name) << "x";

    // Signed out: the pass stops at the core, after looking at the folder.
    model->keepTyped("after a crash");
    settle();
    for (const auto& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(typed / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(typed / name)) << name;
    // Hidden files are counted as well: the six kept ones and the new note make 7.
    EXPECT_EQ(filesLeft(), kept.size() + 1) << "the new note waits for the core";
}

TEST_F(TypedNotes, OddFilesAmongTheNotesAreSkippedAndHoldNoNoteBack) {
    makeModel(serverInfo());
    const auto typed = model->typedFolder();
    std::filesystem::create_directories(typed);
    // Readable as a note, so the files that hold it are passed over for their name or size and not
    // for what is in them.
    const std::string note = R"({"id":"odd","body":"not a note of ours"})";
    // A name the core cannot be told, a FIFO no writer opens, a folder, and
    // two tebibytes that take no room on disk.
    TestSupport::writeFile(typed / "\xff\xfe.json", note);
    // Opening a FIFO to read blocks until a writer comes, so a pass that opened it like a plain
    // file would hang here.
    ASSERT_EQ(::mkfifo((typed / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directory(typed / "folder.json");
    TestSupport::writeFile(typed / "sparse.json", note);
    // 2 shifted left by 40 bits is two tebibytes. Reading the file whole would run out of memory,
    // so its size has to be looked at first.
    std::filesystem::resize_file(typed / "sparse.json", std::uintmax_t{2} << 40);
    const std::vector<std::string> odd{"\xff\xfe.json", "fifo.json", "folder.json", "sparse.json"};
    // Each older than any note, so that the pass meets them first.
    for (const auto& name : odd)
        std::filesystem::last_write_time(typed / name, std::filesystem::file_time_type::clock::now() - 1h);
    // Given no time, so it is newer than the odd files and is reached after all four have been
    // skipped.
    writeTyped({Platform::newUuid(), std::nullopt, "from before"}, typed);

    // Starts before the sign-in, whose update is the first pass to meet the odd files.
    TestSupport::LogCapture logs;
    signInByCode("pia@example.com");
    model->keepTyped("typed now");
    settle();
    EXPECT_EQ(createdBodies(), (std::vector<std::string>{"from before", "typed now"}));
    EXPECT_EQ(model->updateTries, 0) << "the updates settled";
    EXPECT_EQ(model->problem.get(), std::nullopt);
    // Looks at the entry itself without opening it or following a link, which works for the FIFO
    // too.
    for (const auto& name : odd)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(typed / name))) << name;
    EXPECT_EQ(filesLeft(), odd.size());
    for (const char* line :
         {"typed: skipped \\xFF\\xFE.json, a name that is not utf-8", "files: fifo.json is not a regular file",
          "files: folder.json is a folder", "files: sparse.json is larger than"})
        EXPECT_TRUE(logs.contains(line)) << line;
}

TEST_F(TypedNotes, AFolderThatIsNotOursIsNeitherReadNorWrittenThrough) {
    struct Case {
        const char* what;
        // Puts the notes' folder in place; returns the folder whose files it shows.
        std::function<std::filesystem::path(const std::filesystem::path& typed)> make;
    };
    const Case cases[] = {
        {"a link to a folder elsewhere",
         [&](const std::filesystem::path& typed) {
             const auto elsewhere = folder / "elsewhere";
             std::filesystem::create_directories(elsewhere);
             std::filesystem::create_directories(typed.parent_path());
             // The link stands exactly where the notes' folder belongs, so a path check alone
             // would find a usable folder.
             std::filesystem::create_directory_symlink(elsewhere, typed);
             return elsewhere;
         }},
        {"another user's folder",
         [&](const std::filesystem::path& typed) {
             std::filesystem::create_directories(typed);
             EXPECT_EQ(::chown(typed.c_str(), TestSupport::nobodyID, TestSupport::nobodyID), 0);
             return typed;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The skip comes before the model is made, so nothing has to be cleaned up for this row.
        if (::geteuid() != 0 && std::string(c.what) == "another user's folder") continue;  // no chown without root
        makeModel(serverInfo());
        // The files are planted through the folder returned here, after the model is made but
        // before anything looks for notes.
        const auto shown = c.make(model->typedFolder());
        // What a pass would hand and remove, rewrite with an organisation, or clear away.
        TestSupport::writeFile(shown / "11111111-0000-0000-0000-000000000000.json",
                               R"({"id":"a","org":"their-org","body":"theirs"})");
        TestSupport::writeFile(shown / "22222222-0000-0000-0000-000000000000.json",
                               R"({"id":"b","body":"theirs too"})");
        TestSupport::writeFile(shown / ".33333333-0000-0000-0000-000000000000.json.Ab3xZ9", "{");
        // Names and bytes are both recorded: the listing shows a file added or removed, the bytes
        // one rewritten in place, as adding an organisation to the second note would do.
        const auto listing = TestSupport::folderListing(shown);
        std::map<std::string, std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(shown))
            contents[entry.path().filename()] = TestSupport::readFile(entry.path());

        TestSupport::LogCapture logs;
        signInByCode("quinn@example.com");
        model->keepTyped("lost?");
        // Read before any task runs: the failure to keep the note is told at once, while the text
        // is still at hand to copy.
        EXPECT_EQ(model->problem.get(),
                  std::optional<std::string>(
                      "this computer could not keep the note. copy it somewhere safe, then try again."));
        settle();
        EXPECT_TRUE(createdBodies().empty());
        EXPECT_EQ(model->updateTries, 0) << "the update went on without the notes";
        // The pass gives up on the whole folder and logs it, and the update goes on to its other
        // steps.
        EXPECT_TRUE(logs.contains("typed: not handed"));
        EXPECT_EQ(TestSupport::folderListing(shown), listing);
        for (const auto& [name, bytes] : contents)
            EXPECT_EQ(TestSupport::readFile(shown / name), bytes) << name;
        endModel();
        // For the link this removes the link and not what it leads to, so the folder elsewhere
        // needs a removal of its own.
        std::filesystem::remove_all(folder / "Notes Helper" / "Typed");
        std::filesystem::remove_all(folder / "elsewhere");
        std::filesystem::remove(folder / "core.log");
    }
}

TEST_F(TypedNotes, ANoteThatCannotBeKeptSaysSo) {
    makeModel(Json::object());
    // A plain file holds the folder's place, so the folder cannot be made and the note cannot be
    // written.
    std::ofstream(model->typedFolder()) << "a file where the folder should be";
    model->keepTyped("lost?");
    EXPECT_EQ(model->problem.get(), "this computer could not keep the note. copy it somewhere safe, then try again.");
    // A note that was not kept starts no update, as there is nothing new to hand over.
    EXPECT_EQ(model->runningTasks(), 0u);
}

}  // namespace
}  // namespace tavo_helper
