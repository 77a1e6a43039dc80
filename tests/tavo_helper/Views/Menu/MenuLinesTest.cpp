/*
 * Checks the menu's wording and placement functions by value, with no menu built. Time, locale,
 * zone and screen are all passed in, so the results do not depend on the machine.
 */
#include "tavo_helper/Views/Menu/MenuLines.h"
#include "tavo_helper/Views/Menu/MenuView.h"

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Passed to the functions explicitly, so the machine's own language and zone do not matter.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QTimeZone utc = QTimeZone::utc();

// 2026-12-17 15:00:00 UTC.
const Clock::time_point afternoon = Clock::from_time_t(1797519600);

TEST(LastUpdateLine, SaysWhatTheUpdateDidAndWhen) {
    struct Case {
        std::int64_t broughtIn, sent;
        Clock::duration age;
        std::string line;
    };
    // 15:00 less 90 minutes. The locale writes the time here too, so the test holds whatever
    // spacing its data uses.
    const std::string earlier = english.toString(QTime(13, 30), QLocale::ShortFormat).toStdString();
    // 15:00 less 15 hours and 1 minute is 23:59 the day before, one minute past the border where
    // the date is added.
    const std::string yesterday =
        (abbreviatedDate(QDate(2026, 12, 16), english) + " " + english.toString(QTime(23, 59), QLocale::ShortFormat))
            .toStdString();
    // Below 60 seconds it is "just now", from 60 on a time. A side with 0 changes is left out.
    const Case cases[] = {
        {0, 0, 0s, "up to date, just now"},
        {1, 0, 40s, "brought in 1 change, just now"},
        {0, 1, 59s, "sent 1 change, just now"},
        {2, 5, 60s,
         "brought in 2 changes and sent 5 changes, at " +
             english.toString(QTime(14, 59), QLocale::ShortFormat).toStdString()},
        {0, 1000, 90min, "sent 1000 changes, at " + earlier},
        {3, 1, 15h + 1min, "brought in 3 changes and sent 1 change, on " + yesterday},
    };
    for (const auto& [broughtIn, sent, age, line] : cases) {
        HelperModel::NotesUpdate update{afternoon - age, broughtIn, sent};
        EXPECT_EQ(lastUpdateLine(update, afternoon, english, utc), line);
    }
    EXPECT_EQ(abbreviatedDate(QDate(2026, 12, 16), english), "Dec 16, 2026");
}

TEST(VoiceNotesWaitingLine, ExplainsOnlyTheReasonsThePersonCanAct) {
    using Why = HelperCore::AiWait;
    struct Case {
        std::int64_t count;
        std::optional<Why> why;
        std::optional<std::string> line;
    };
    // An empty result means no line, whatever the count. A count of 1 is not written as a number.
    const Case cases[] = {
        {1, Why::unasked, "voice note, writing it out. tavo asks before sending a recording to AI services."},
        {3, Why::declined,
         "3 voice notes, waiting for one of your devices to write it out. AI services are off in settings."},
        {2, Why::author, std::nullopt},
        {5, std::nullopt, std::nullopt},
    };
    for (const auto& [count, why, line] : cases)
        EXPECT_EQ(voiceNotesWaitingLine(count, why), line);
}

TEST(MenuPlacement, BelowTheMarkOnTheScreenElseTopRight) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize menu(280, 400);
    EXPECT_EQ(menuPlacement(menu, QRect(1000, 0, 24, 24), screen), QPoint(1000, 24));
    // 1900 + 280 would pass the right edge, so x becomes 1920 - 280 = 1640.
    EXPECT_EQ(menuPlacement(menu, QRect(1900, 0, 20, 24), screen), QPoint(1640, 24)) << "kept on the screen";
    // No room below, so the menu goes above the mark: 1056 - 400 = 656.
    EXPECT_EQ(menuPlacement(menu, QRect(1800, 1056, 24, 24), screen), QPoint(1640, 656)) << "a tray at the bottom";
    EXPECT_EQ(menuPlacement(menu, std::nullopt, screen), QPoint(1640, 0));
    // An empty mark counts as none, and the screen's own origin is added: 100 + 800 - 280 = 620.
    EXPECT_EQ(menuPlacement(menu, QRect(), QRect(100, 30, 800, 600)), QPoint(620, 30));
}

}  // namespace
}  // namespace tavo_helper
