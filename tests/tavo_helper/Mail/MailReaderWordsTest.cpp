/*
 * Pins the texts shown for a mail reading run, the identity of its stage for an unwritable cache,
 * and the choice of a time zone name. Most cases are rows of input and exact expected text, so any
 * change of wording shows up here. The time zone test alone works on disk, with a symlink in a
 * temporary folder.
 */
#include "tavo_helper/Mail/MailReaderWords.h"
#include "tavo_helper/Mail/SystemTimeZone.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

using tavo_helper::HelperCore;
namespace Words = tavo_helper::MailReaderWords;

TEST(MailReaderWords, CountsLine) {
    // The third count never shows in the line: it is 9 in the third row, yet the text has 2 dates
    // and 1 deadline from the last three. Kinds at zero are left out, "mail" has no plural, and
    // 1234567 gets no digit grouping.
    const std::pair<HelperCore::MailCounts, std::string> cases[] = {
        {{0, 1, 0, 0, 0, 0}, "read 0 mail and 1 message, found no dates"},
        {{5, 7, 2, 0, 2, 0}, "read 5 mail and 7 messages, found 2 events"},
        {{12, 3, 9, 2, 0, 1}, "read 12 mail and 3 messages, found 2 dates, 1 deadline"},
        {{1, 0, 3, 1, 1, 2}, "read 1 mail and 0 messages, found 1 date, 1 event, 2 deadlines"},
        {{1234567, 2, 0, 0, 0, 0}, "read 1234567 mail and 2 messages, found no dates"},
    };
    for (const auto& [counts, line] : cases)
        EXPECT_EQ(Words::countsLine(counts), line);
}

TEST(MailReaderWords, TheCacheStageSaysWhereAndIsNoOtherStage) {
    const std::string line = Words::cacheLine("a cache/snapshots");
    EXPECT_NE(line.find("a cache/snapshots"), std::string::npos);
    EXPECT_EQ(line.find("permission"), std::string::npos);
    using Stage = Words::Stage;
    EXPECT_EQ(Stage::cacheUnwritable("a"), Stage::cacheUnwritable("a"));
    // The folder is part of the stage's identity, so a move to another folder counts as a new
    // stage.
    EXPECT_NE(Stage::cacheUnwritable("a"), Stage::cacheUnwritable("b"));
    EXPECT_NE(Stage::cacheUnwritable("a"), Stage::ready());
    EXPECT_NE(Stage::cacheUnwritable("a"), Stage::needsAccess(Words::PermissionState::notAsked));
}

TEST(MailReaderWords, FoundLineShowsTheFirstTenCharactersOfTheStart) {
    // The cut counts characters, not bytes: each Å takes two bytes in UTF-8, so ten of them are 20
    // bytes. A shorter start stays whole, and an empty one leaves the comma and space.
    const std::pair<std::string, std::string> cases[] = {
        {"2025-05-14T19:00:00+02:00", "event: dinner on the terrace, 2025-05-14"},
        {"2025-05", "event: dinner on the terrace, 2025-05"},
        {"", "event: dinner on the terrace, "},
        {"ÅÅÅÅÅÅÅÅÅÅÅÅ", "event: dinner on the terrace, ÅÅÅÅÅÅÅÅÅÅ"},
    };
    for (const auto& [startsAt, line] : cases)
        EXPECT_EQ(Words::foundLine({0, "mail", "event", "dinner on the terrace", startsAt, true}), line);
}

TEST(SystemTimeZone, NamesTheZoneFromTzElseFromTheLocaltimeLink) {
    TestSupport::TemporaryFolder folder("time-zone");
    const auto link = folder / "localtime";
    // The test makes no zoneinfo tree, so the link dangles; the zone has to come from the path it
    // names.
    std::filesystem::create_symlink(folder / "zoneinfo" / "America" / "New_York", link);
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"TZ", "Europe/Paris"}}, "Europe/Paris"},
        {{{"TZ", ":Asia/Tokyo"}}, "Asia/Tokyo"},
        {{{"TZ", (folder / "zoneinfo" / "Europe" / "Oslo").string()}}, "Europe/Oslo"},
        {{{"TZ", "Etc/GMT+5"}}, "Etc/GMT+5"},
        {{{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}}, "America/New_York"},  // a rule, not a zone
        {{}, "America/New_York"},
    };
    for (const auto& [environment, zone] : cases)
        EXPECT_EQ(tavo_helper::timeZoneIdentifier(environment, link), zone);
    EXPECT_EQ(tavo_helper::timeZoneIdentifier({}, folder / "missing"), "UTC");
}
