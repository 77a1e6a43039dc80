/*
 * Checks that each watch opening maps to its raw string and back, and which one counts as the
 * record gesture. fromRawValue compares exactly and answers nullopt for other text, so its result
 * has to be tested before it is used.
 */
#include "ZorurAza/WatchSignIn/WatchOpening.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

using namespace ZorurAza;

TEST(WatchOpeningTest, OnlyTheCaptureIntentIsTheRecordGesture) {
    struct Case {
        const char* text;
        WatchOpening opening;
        bool gesture;
    };
    for (const Case c :
         {Case{"plain", WatchOpening::plain, false}, Case{"captureWidget", WatchOpening::captureWidget, false},
          Case{"captureIntent", WatchOpening::captureIntent, true}}) {
        const auto read = WatchOpening::fromRawValue(c.text);
        // Ends the test on nullopt, because the next lines dereference the result.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.opening);
        EXPECT_EQ(read->isRecordGesture(), c.gesture) << c.text;
    }
}

TEST(WatchOpeningTest, ReadsOnlyTheExactRawValues) {
    // The last string has six characters, the sixth a NUL. Compared as a C string it would pass
    // for "plain".
    for (const std::string& text :
         std::vector<std::string>{"CaptureIntent", "captureintent", "CAPTUREINTENT", "Plain", " plain", "plain ",
                                  "captureWidget\n", "", std::string("plain\0", 6)}) {
        EXPECT_EQ(WatchOpening::fromRawValue(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(WatchOpeningTest, EveryCaseSurvivesItsRawValueInOrder) {
    ASSERT_EQ(WatchOpening::allCases.size(), 3u);
    EXPECT_EQ(WatchOpening::allCases[0], WatchOpening::plain);
    EXPECT_EQ(WatchOpening::allCases[1], WatchOpening::captureWidget);
    EXPECT_EQ(WatchOpening::allCases[2], WatchOpening::captureIntent);
    // Three entries at the end show that hash and equality keep the cases apart.
    std::unordered_set<WatchOpening> seen;
    for (auto value : WatchOpening::allCases) {
        const WatchOpening opening(value);
        EXPECT_EQ(WatchOpening::fromRawValue(opening.rawValue()), opening);
        seen.insert(opening);
    }
    EXPECT_EQ(seen.size(), 3u);
}
