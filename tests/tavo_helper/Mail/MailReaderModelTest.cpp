#include "MailFixture.h"
#include "tests/Support/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace TestSupport;
using tavo_helper::HelperCore;
using tavo_helper::MailReaderModel;
using Stage = tavo_helper::MailReaderWords::Stage;
using Permission = tavo_helper::MailReaderWords::PermissionState;

namespace {

// How a case leaves the stores: with mail in them, not there at all, or with mail that this thread
// may not reach.
enum class Stores { readable, absent, blocked };

}  // namespace

class MailReaderModelTest : public MailFixture {};

TEST_F(MailReaderModelTest, TheStageFollowsTheFlagsAndWhetherTheStoresMayBeRead) {
    struct Case {
        bool on;
        bool declined;
        Stores stores;
        Stage stage;
        bool watching;
    };
    // Being off wins over everything else, and only refused stores are watched. The declined flag
    // merely changes the permission shown while they are refused.
    const Case cases[] = {
        {false, false, Stores::blocked, Stage::idle(), false},
        {false, true, Stores::readable, Stage::idle(), false},
        {true, false, Stores::readable, Stage::ready(), false},
        {true, false, Stores::absent, Stage::nothingHere(), false},
        {true, false, Stores::blocked, Stage::needsAccess(Permission::notAsked), true},
        {true, true, Stores::blocked, Stage::needsAccess(Permission::denied), true},
    };
    makeReader();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "on " << c.on << ", declined " << c.declined << ", stores " << static_cast<int>(c.stores));
        turnedOn(c.on);
        // One reader serves all the cases, so the flag and the stores left by the case before are
        // cleared first. The key is removed because the fixture's isDeclined goes by its presence,
        // not its value.
        defaults->remove(MailReaderModel::declinedKey);
        if (c.declined) declined();
        std::filesystem::remove_all(home / "Library");
        if (c.stores != Stores::absent) addMail({"hello"});
        {
            // The refusal ends with this block, so the next case can delete and write the stores
            // as root again.
            std::optional<FilesAsNobody> refused;
            if (c.stores == Stores::blocked) refused.emplace();
            reader->refreshStage();
        }
        EXPECT_EQ(reader->stage.get(), c.stage);
        EXPECT_EQ(reader->watching(), c.watching);
    }
    // Both refused cases started a watch; running the ready work lets the replaced one finish
    // before the tasks are counted.
    executor.runReady();
    EXPECT_EQ(reader->tasksRunning(), 1u);  // the last watch; the ones it replaced have ended
    reader->turnOffAndForget();
    EXPECT_FALSE(reader->watching());
}

TEST_F(MailReaderModelTest, WaitsForFullDiskAccessAndScansOnceGranted) {
    makeReader();
    addMail({"lunch on 2025-05-14"});
    turnedOn();
    // Held in an optional so that access can be granted in the middle of the test by resetting it.
    std::optional<FilesAsNobody> refused(std::in_place);
    reader->refresh();
    EXPECT_EQ(reader->stage.get(), Stage::needsAccess(Permission::notAsked));
    EXPECT_EQ(reader->readState(), Permission::notAsked);

    // No settings place exists here: neither action opens an address nothing
    // handles, shows a tile, or starts a wait that would never end.
    for (auto action : {MailReaderModel::CardAction::ask, MailReaderModel::CardAction::openSettings})
        reader->openSettings(action);
    executor.advance(std::chrono::seconds(1));
    EXPECT_FALSE(reader->waitingForSettings.get());
    EXPECT_EQ(tileShown, 0);
    EXPECT_TRUE(workspace->openedSoFar().empty());

    // Going on without: the card turns to "denied", still watched.
    reader->goOnWithout();
    EXPECT_TRUE(isDeclined());
    EXPECT_FALSE(reader->waitingForSettings.get());
    // The tile is closed even though none was shown; the grant below closes it once more, which
    // makes two.
    EXPECT_EQ(tileClosed, 1);
    EXPECT_EQ(reader->stage.get(), Stage::needsAccess(Permission::denied));
    EXPECT_EQ(reader->readState(), Permission::denied);
    // The virtual clock gives the watch time to look again. It does so on this thread, which is
    // still refused, so the choice to go on without must survive those looks.
    executor.advance(std::chrono::seconds(3));
    EXPECT_EQ(reader->stage.get(), Stage::needsAccess(Permission::denied));

    // The person allows access: within a second the reader goes on by itself.
    refused.reset();
    executor.advance(std::chrono::seconds(1));
    EXPECT_FALSE(isDeclined());
    EXPECT_EQ(tileClosed, 2);
    EXPECT_EQ(reader->stage.get(), Stage::ready());
    EXPECT_FALSE(reader->watching());
    settle();  // signed out: the scan fails at the connection
    EXPECT_EQ(reader->problem.get(), tavo_helper::MailReaderWords::problemLine);
}

TEST_F(MailReaderModelTest, ACacheThatCannotBeWrittenIsSaidAndNoGrantIsAskedFor) {
    makeReader();
    addMessages({"lunch on 2025-05-14"});
    // Messages at work: a row still in the log, so a read copies the database.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(stores.messagesDatabase.c_str(), &writer), SQLITE_OK);
    // Closing the last connection would fold the log back into the database and remove it, so the
    // writer stays open until the test ends.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(writer, "pragma journal_mode = wal; pragma wal_autocheckpoint = 0; delete from message",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A cache folder whose lock cannot be opened for writing.
    const auto place = folder / "cache" / "snapshots";
    // A folder stands where the lock file belongs, because opening a folder for writing fails even
    // for root, whom permission bits would not stop. The suffix is appended to the path itself,
    // giving "snapshots.lock" beside "snapshots".
    std::filesystem::create_directories(std::filesystem::path(place) += ".lock");
    // This works after makeReader because the reader is given a function that returns the
    // fixture's current stores.
    stores.snapshots = std::make_shared<Platform::DatabaseSnapshots>(place);
    turnedOn();
    const LogCapture log;
    reader->refresh();
    EXPECT_EQ(reader->stage.get(), Stage::cacheUnwritable(place.string()));
    EXPECT_TRUE(log.contains(place.string() + ".lock")) << "the log says where";
    EXPECT_EQ(reader->readState(), Permission::granted);  // no permission is missing
    EXPECT_FALSE(reader->watching());
    EXPECT_FALSE(reader->reading.get());

    std::filesystem::remove(std::filesystem::path(place) += ".lock");
    reader->refresh();  // "try again"
    EXPECT_EQ(reader->stage.get(), Stage::ready());
    EXPECT_TRUE(reader->reading.get());
    settle();
}

TEST_F(MailReaderModelTest, AScanHandsTheRecordsToTheCoreAndPublishesWhatItFound) {
    makeSignedInReader();
    addMessages({"dinner on the terrace 2025-05-14", "no date here"});
    addMail({"From: bo\n\nthe review moves to 2025-06-02"});
    reader->turnOn();
    EXPECT_EQ(reader->stage.get(), Stage::ready());
    EXPECT_TRUE(reader->reading.get());
    reader->scan();  // "read again" while reading: nothing more
    settle();
    EXPECT_FALSE(reader->reading.get());
    EXPECT_EQ(reader->problem.get(), std::nullopt);
    ASSERT_TRUE(reader->counts.get());
    EXPECT_EQ(reader->counts.get()->mailRead, 1);
    EXPECT_EQ(reader->counts.get()->messagesRead, 2);
    // The count is 1 although the mail also holds a date: the found row comes from the message,
    // while the mail's text travels encoded in "emlx".
    EXPECT_EQ(reader->counts.get()->dates, 1);
    ASSERT_EQ(reader->found.get().size(), 1u);
    EXPECT_EQ(reader->found.get()[0].startsAt, "2025-05-14");
    EXPECT_EQ(reader->found.get()[0].text, "dinner on the terrace 2025-05-14");

    const auto scans = coreRequests("mail.scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]["timeZone"], "Europe/Paris");
    const auto& records = scans[0]["records"];
    ASSERT_EQ(records.size(), 3u);  // Messages first, then mail
    EXPECT_EQ(records[0]["kind"], "message");
    EXPECT_EQ(records[2]["kind"], "mail");
    // The Base64 form of the whole mail text written above, headers and blank line included.
    EXPECT_EQ(records[2]["emlx"], "RnJvbTogYm8KCnRoZSByZXZpZXcgbW92ZXMgdG8gMjAyNS0wNi0wMg==");
    EXPECT_EQ(count("mail.found"), 1u);

    // Shown again with counts present: no new scan.
    reader->refresh();
    EXPECT_FALSE(reader->reading.get());
    // Signing out clears the results only.
    model->signOut();
    settle();
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    EXPECT_TRUE(reader->found.get().empty());
    EXPECT_EQ(reader->stage.get(), Stage::ready());
    EXPECT_EQ(defaults->boolean(MailReaderModel::onKey), true);
    // Shown again with no counts: a scan, which now fails at the connection.
    LogCapture log;
    reader->refresh();
    EXPECT_TRUE(reader->reading.get());
    settle();
    EXPECT_EQ(reader->problem.get(), tavo_helper::MailReaderWords::problemLine);
    EXPECT_TRUE(log.contains("mail: scan failed: not signed in")) << ::testing::PrintToString(log.lines());
    // Still the one scan from before signing out: the failed one never became a request.
    EXPECT_EQ(count("mail.scan"), 1u);
}

TEST_F(MailReaderModelTest, AScanReadsTheLastThirtyDaysWithinItsLimits) {
    using namespace std::chrono;
    makeSignedInReader();
    const auto now = system_clock::now();
    // The hour on either side of the 30 days keeps the result the same however long the test takes
    // between writing and reading.
    addMessages({"inside"}, days(30) - hours(1));
    addMessages({"outside"}, days(30) + hours(1));
    addMail({"inside"}, now - days(30) + hours(1));
    addMail({"outside"}, now - days(30) - hours(1));
    reader->turnOn();
    settle();
    // Looks at the latest scan only, so the same helper serves both scans here. The requests are
    // held in a local because looping over part of a temporary would outlive it.
    const auto recordsOf = [&](const std::string& kind) {
        std::vector<Json> found;
        const auto scans = coreRequests("mail.scan");
        for (const auto& record : scans.back()["records"])
            if (record["kind"] == kind) found.push_back(record);
        return found;
    };
    ASSERT_EQ(recordsOf("message").size(), 1u);
    EXPECT_EQ(recordsOf("message")[0]["text"], "inside");
    ASSERT_EQ(recordsOf("mail").size(), 1u);
    EXPECT_EQ(recordsOf("mail")[0]["emlx"], "aW5zaWRl");  // "inside"

    // 501 rows and 502 files within the period: the newest 500 of each. The
    // newest file of all is one byte over 262,144 and left out; the next,
    // exactly that long, is read.
    addMessages(std::vector<std::string>(500, "row"));
    addMail(std::vector<std::string>(500, "file"));
    // The later change times make these two the newest files. With the earlier "inside" and the
    // 500 small ones, 1 + 500 + 1 = 502 files fit the size limit.
    addMail({std::string(262'144, 'a')}, now + minutes(1));
    addMail({std::string(262'145, 'b')}, now + minutes(2));
    reader->scan();
    settle();
    EXPECT_EQ(count("mail.scan"), 2u);
    EXPECT_EQ(recordsOf("message").size(), 500u);
    const auto mail = recordsOf("mail");
    // 500 and not 499: the file that is too long does not use up a place among the newest 500.
    EXPECT_EQ(mail.size(), 500u);
    const auto starting = [&](const std::string& prefix) {
        return std::count_if(mail.begin(), mail.end(),
                             [&](const Json& record) { return record["emlx"].get<std::string>().starts_with(prefix); });
    };
    // Three bytes make exactly four Base64 characters, so this prefix depends on the first three
    // letters alone.
    EXPECT_EQ(starting("YWFh"), 1);  // "aaa"
    EXPECT_EQ(starting("YmJi"), 0);  // "bbb"
}

TEST_F(MailReaderModelTest, SignedOutAScanReadsThenFailsWithoutReachingTheCore) {
    makeReader();
    addMessages({"call on 2025-05-14"});
    turnedOn();
    reader->refresh();
    settle();
    EXPECT_EQ(reader->problem.get(), tavo_helper::MailReaderWords::problemLine);
    EXPECT_FALSE(reader->reading.get());
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    // The stores were read, but without a sign-in not one request was sent.
    EXPECT_TRUE(coreOps().empty());
}

TEST_F(MailReaderModelTest, AFailedFoundKeepsTheNewCountsWithTheOldRows) {
    makeSignedInReader({{"TAVO_CORE_FAIL", "mail.found:transient:the store is busy"}});
    addMessages({"tea on 2025-05-14", "and on 2025-05-15"});
    std::vector<HelperCore::MailFound> earlier{{0, "mail", "date", "earlier", "2025-01-01", true}};
    // Rows from an earlier scan, so the test can tell rows that were kept from rows that were
    // emptied.
    reader->found.set(earlier);
    reader->turnOn();
    settle();
    ASSERT_TRUE(reader->counts.get());
    // The counts come with the answer to "mail.scan", before the failing request, so they are
    // already the new ones.
    EXPECT_EQ(reader->counts.get()->dates, 2);
    EXPECT_EQ(reader->found.get(), earlier);
    EXPECT_EQ(reader->problem.get(), tavo_helper::MailReaderWords::problemLine);
    EXPECT_FALSE(reader->reading.get());
}

TEST_F(MailReaderModelTest, TurningOffDuringTheReadSendsNothingAfterIt) {
    makeSignedInReader();
    addMessages({"tea on 2025-05-14"});
    reader->turnOn();
    ASSERT_TRUE(reader->reading.get());
    // The test runs no work between turning on and turning off, so the read's result has not been
    // handled yet.
    reader->turnOffAndForget();
    EXPECT_EQ(reader->stage.get(), Stage::idle());
    EXPECT_FALSE(reader->reading.get());
    EXPECT_EQ(defaults->boolean(MailReaderModel::onKey), false);
    settle();
    EXPECT_EQ(count("mail.scan"), 0u);
    EXPECT_EQ(count("mail.found"), 0u);
    EXPECT_EQ(count("mail.clear"), 1u);
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    EXPECT_EQ(reader->problem.get(), std::nullopt);
}

TEST_F(MailReaderModelTest, TurningOffWhileTheCoreScansDropsItsAnswer) {
    makeSignedInReader({{"TAVO_CORE_DELAY", "mail.scan:300"}});
    addMessages({"tea on 2025-05-14"});
    // Counts are present beforehand so that their being cleared on turning off can be seen.
    reader->counts.set(HelperCore::MailCounts{1, 1, 1, 1, 0, 0});
    turnedOn();
    // Both sides must be idle before the request number is noted, or another request would shift
    // the count of two.
    runUntil([&] { return model->runningTasks() == 0 && reader->tasksRunning() == 0; });
    // "read again" (counts present); stopped as soon as "mail.scan" is written
    // after the connection's "session". (A line the core logs posts no work,
    // so it cannot be waited for.)
    const auto before = model->core->lastRequestID();
    reader->scan();
    runUntil([&] { return model->core->lastRequestID() == before + 2; });
    ASSERT_EQ(count("mail.found"), 0u);
    reader->turnOffAndForget();
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    settle();  // the answer came and was dropped
    EXPECT_EQ(count("mail.scan"), 1u);
    // Checked again after settling, since a late answer that was not dropped would have filled the
    // counts once more.
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    EXPECT_EQ(count("mail.found"), 0u);
    EXPECT_EQ(count("mail.clear"), 1u);
    EXPECT_FALSE(reader->reading.get());

    // Turned on again, the reader scans afresh.
    reader->turnOn();
    EXPECT_TRUE(reader->reading.get());
    settle();
    // No such request was made before turning off, so this single one belongs to the new scan.
    EXPECT_EQ(count("mail.found"), 1u);
    EXPECT_TRUE(reader->counts.get());
}

TEST_F(MailReaderModelTest, ClearingResultsLeavesTheStageAndTheCoreAlone) {
    makeReader();
    turnedOn();
    addMail({"x"});
    // Sets the stage without starting a scan, so the results set by hand below are not overwritten
    // and no task is left running.
    reader->refreshStage();
    reader->counts.set(HelperCore::MailCounts{1, 2, 3, 3, 0, 0});
    reader->found.set({{0, "mail", "date", "x", "2025-05-14", true}});
    reader->problem.set("earlier");
    reader->clearResults();
    EXPECT_EQ(reader->counts.get(), std::nullopt);
    EXPECT_TRUE(reader->found.get().empty());
    EXPECT_EQ(reader->problem.get(), std::nullopt);
    EXPECT_EQ(reader->stage.get(), Stage::ready());
    EXPECT_EQ(reader->tasksRunning(), 0u);
    EXPECT_TRUE(coreOps().empty());
}

TEST_F(MailReaderModelTest, AScanNeedsTheReaderOn) {
    makeReader();
    addMail({"x"});
    // The flag was never set, so the call returns with no task started, even though there is mail
    // to read.
    reader->scan();
    EXPECT_FALSE(reader->reading.get());
    EXPECT_EQ(reader->tasksRunning(), 0u);
}
