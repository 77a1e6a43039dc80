/*
 * Checks the line that describes a grant: its scopes in words, whether private notes are included,
 * and when it was last used. The age of the last use is worked out from two given times, so one
 * fixed moment serves all tests and no result depends on the day they run.
 */
#include "tavo_helper/Agents/GrantSummary.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;

// Noon UTC on 5 March 2026. Going back 13 hours from noon crosses midnight, which the time zone
// check below relies on.
const Platform::SystemTime now =
    Platform::SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5).time_since_epoch()) + 12h;

AgentGrant grant(std::vector<AgentScope> scopes, bool privateNotes, std::optional<Platform::SystemTime> lastUsed) {
    return AgentGrant{"g1", "work", std::move(scopes), lastUsed, privateNotes};
}

TEST(GrantSummary, ScopesPrivateNotesAndLastUse) {
    using enum AgentScope;
    // Scopes are worded in the order given and repeats stay, as the last case shows; sorting them
    // is not the summary's task.
    struct Case {
        std::vector<AgentScope> scopes;
        bool privateNotes;
        std::optional<Platform::SystemTime> lastUsed;
        std::string line;
    } cases[] = {
        {{}, false, std::nullopt, "no access \u00b7 private notes left out \u00b7 not used yet"},
        {{search}, true, std::nullopt, "Search \u00b7 private notes included \u00b7 not used yet"},
        {{read, write},
         false,
         now - 5min,
         "Read and write \u00b7 private notes left out \u00b7 last used 5 minutes ago"},
        {{read, search, write, organize},
         true,
         now,
         "Read, search, write and organize \u00b7 private notes included \u00b7 last used just now"},
        {{write, read, read},
         false,
         now - 1h,
         "Write, read and read \u00b7 private notes left out \u00b7 last used 1 hour ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(grant(c.scopes, c.privateNotes, c.lastUsed), now), c.line);
}

TEST(GrantSummary, LastUsedBoundaries) {
    // Ages are rounded down to the whole unit: 119 minutes is 1 hour, and 43199 minutes, one short
    // of 30 days, is 29 days.
    struct Case {
        std::chrono::seconds ago;
        std::string text;
    } cases[] = {
        {-1h, "just now"},  // a last use in the future
        {0s, "just now"},
        {59s, "just now"},
        {60s, "1 minute ago"},
        {59min + 59s, "59 minutes ago"},
        {60min, "1 hour ago"},
        {119min, "1 hour ago"},
        {1439min, "23 hours ago"},
        {1440min, "1 day ago"},
        {2 * 1440min, "2 days ago"},
        {43199min, "29 days ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastUsedText(now - c.ago, now), c.text) << c.ago.count() << " s";

    // From 30 days on, the date itself, as the locale writes it.
    const auto thirtyDays = now - 43200min;
    // This wording follows the machine's locale and zone, so it is compared with longDate under
    // the same defaults. The fixed texts below name both.
    const auto text = lastUsedText(thirtyDays, now);
    EXPECT_EQ(text, "on " + longDate(thirtyDays));
    // 43200 minutes are 30 days; back from 5 March over a 28-day February, that is 3 February.
    EXPECT_EQ(longDate(thirtyDays, "en_US", "UTC"), "February 3, 2026");
    EXPECT_EQ(longDate(thirtyDays, "en_GB", "UTC"), "3 February 2026");
    EXPECT_EQ(longDate(thirtyDays, "de_DE", "UTC"), "3. Februar 2026");
    // The zone decides the day.
    EXPECT_EQ(longDate(thirtyDays - 13h, "en_US", "UTC"), "February 2, 2026");
    // The moment is 23:00 UTC on 2 February. Auckland is 13 hours ahead in its summer, so it is
    // already noon on the 3rd there.
    EXPECT_EQ(longDate(thirtyDays - 13h, "en_US", "Pacific/Auckland"), "February 3, 2026");
}

}  // namespace
}  // namespace tavo_helper
