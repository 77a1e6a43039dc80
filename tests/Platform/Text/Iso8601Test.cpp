/*
 * Checks the writing of clock times as UTC text and the reading of such text back. Writing rounds
 * down to milliseconds or whole seconds, while reading keeps microseconds and brings offsets to
 * UTC. Reading gives no value for text that is malformed or outside the clock's range. Whether a
 * fraction must, may or must not be there is the caller's choice.
 */
#include "Platform/Text/Iso8601.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace std::chrono;

TEST(Iso8601, FormatsUtcWithMilliseconds) {
    const SystemTime time = sys_days{2026y / December / 17} + 9h + 5min + 7s + 42ms;
    EXPECT_EQ(formatIso8601(time), "2026-12-17T09:05:07.042Z");
    EXPECT_EQ(formatIso8601(SystemTime{}), "1970-01-01T00:00:00.000Z");
    // Rounding goes towards the past, not towards zero: cutting the fraction off a negative count
    // would give a time after the one passed in.
    EXPECT_EQ(formatIso8601(SystemTime{} - 1ms), "1969-12-31T23:59:59.999Z");
    // The earliest time is .145224192 into its second, so the rounded .145 lies before anything
    // the clock can hold and cannot pass through SystemTime again.
    EXPECT_EQ(formatIso8601(SystemTime::min()), "1677-09-21T00:12:43.145Z");
}

TEST(Iso8601, FormatsWholeSecondsRoundedDown) {
    EXPECT_EQ(formatIso8601Seconds(sys_days{2026y / December / 17} + 9h + 5min + 7s + 999ms), "2026-12-17T09:05:07Z");
    EXPECT_EQ(formatIso8601Seconds(SystemTime{} - 1ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatIso8601Seconds(SystemTime::min()), "1677-09-21T00:12:43Z");
    EXPECT_EQ(formatIso8601Seconds(SystemTime::max()), "2262-04-11T23:47:16Z");
}

TEST(Iso8601, ParsesFractionsAndOffsets) {
    const SystemTime base = sys_days{2026y / December / 17} + 9h + 5min + 7s;
    // Digits past the sixth are dropped, so .123456789 reads as 123456 microseconds. An offset is
    // subtracted: 10:05:07 at +01:00 and 08:35:07 at -00:30 are both 09:05:07 UTC.
    const std::pair<std::string, SystemTime> cases[] = {
        {"2026-12-17T09:05:07.042Z", base + 42ms},
        {"2026-12-17T09:05:07.5Z", base + 500ms},
        {"2026-12-17T09:05:07.123456789Z", base + 123456us},
        {"2026-12-17T10:05:07.000+01:00", base},
        {"2026-12-17T08:35:07.000-00:30", base},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseIso8601(text), expected) << text;
    }
    EXPECT_EQ(parseIso8601(formatIso8601(base + 7ms)), base + 7ms);
}

TEST(Iso8601, RefusesMalformedText) {
    // Without a second argument the fraction is required, so the plain "09:05:07Z" is refused here
    // and accepted below once the fraction is optional or refused.
    for (std::string bad : {"", "2026-12-17", "2026-12-17T09:05:07Z", "2026-13-01T00:00:00.0Z",
                            "2026-02-30T00:00:00.0Z", "2026-12-17T24:00:00.0Z", "2026-12-17T09:05:07.Z",
                            "2026-12-17T09:05:07.0", "2026-12-17T09:05:07.0Zjunk", "2026-12-17 09:05:07.0Z"}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
    EXPECT_TRUE(parseIso8601("2026-12-17T09:05:07Z", FractionalSeconds::optional).has_value());
    EXPECT_TRUE(parseIso8601("2026-12-17T09:05:07Z", FractionalSeconds::refused).has_value());
    EXPECT_FALSE(parseIso8601("2026-12-17T09:05:07.0Z", FractionalSeconds::refused).has_value());
    EXPECT_FALSE(parseIso8601("2026-12-17T09:05:07,5Z", FractionalSeconds::refused).has_value());
}

// The internet form needs the colon in an offset; without it "+0530" would
// read as five hours thirty and "+2028" as twenty hours twenty-eight.
TEST(Iso8601, RefusesAnOffsetWithoutItsColon) {
    for (std::string bad : {"2026-12-17T09:05:07.0+0530", "2026-12-17T09:05:07.0+2028", "2026-12-17T09:05:07.0-0100",
                            "2026-12-17T09:05:07.0+05", "2026-12-17T09:05:07.0+05:3"}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
}

// A time the clock's nanoseconds cannot hold is refused, never wrapped into
// some other date; the last representable microsecond on each side still
// reads, an offset included.
TEST(Iso8601, RefusesTimesBeyondTheClock) {
    // The clock ends at .854775807, so .854776 is 193 nanoseconds too late; .854775 fits, but its
    // offset of -00:01 moves it a minute past the end.
    for (std::string bad : {"0000-01-01T00:00:00.0Z", "1677-09-21T00:12:43.145224Z", "1600-06-01T12:00:00.0Z",
                            "2262-04-11T23:47:16.854776Z", "2262-04-11T23:47:16.854775-00:01", "2300-01-01T00:00:00.0Z",
                            "9999-12-31T23:59:59.999999Z"}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
    const auto latest = parseIso8601("2262-04-11T23:47:16.854775Z");
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(*latest, floor<microseconds>(SystemTime::max()));
    const auto earliest = parseIso8601("1677-09-21T01:12:43.145225+01:00");
    ASSERT_TRUE(earliest.has_value());
    // Rounded up, since the microsecond below the minimum is already out of range.
    EXPECT_EQ(*earliest, ceil<microseconds>(SystemTime::min()));
    EXPECT_EQ(parseIso8601("1678-01-01T00:00:00.0Z"), SystemTime{sys_days{1678y / January / 1}});
}
