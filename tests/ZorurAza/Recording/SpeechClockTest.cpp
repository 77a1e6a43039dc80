/*
 * Feeds a clock with times in milliseconds and checks the events it answers with. wrote takes the
 * length recorded so far and yields check-ins; heard takes one analysed window, speech or not,
 * with its start and end, and yields the silence event. The heard calls also build the state that
 * speechEndMs and transcribeUntilMs read, so those answers depend on how far analysis has come.
 */
#include "ZorurAza/Recording/SpeechClock.h"

#include <gtest/gtest.h>

using namespace ZorurAza;

TEST(SpeechClockTest, ChecksInOncePerNewWholePeriod) {
    SpeechClock clock;
    EXPECT_EQ(clock.wrote(899999), std::nullopt);
    EXPECT_EQ(clock.wrote(900000), VoiceEvent::checkIn(1));
    EXPECT_EQ(clock.wrote(1000000), std::nullopt);
    // 2700000 / 900000 = 3, so the second check-in is skipped rather than delivered late. Asking
    // again at the same length gives nothing.
    EXPECT_EQ(clock.wrote(2700000), VoiceEvent::checkIn(3));  // several periods at once: the latest count
    EXPECT_EQ(clock.wrote(2700000), std::nullopt);

    VoiceTiming never = VoiceTiming::standard();
    // Zero switches check-ins off.
    never.checkInMs = 0;
    SpeechClock quiet(never);
    EXPECT_EQ(quiet.wrote(100 * 900000), std::nullopt);
}

TEST(SpeechClockTest, SilenceAfterTwoMinutesWithoutSpeechOnce) {
    SpeechClock nothingSaid;
    // With no speech yet, the two minutes run from the start of the recording to the end of the
    // window: 119999 is one short, 120000 is enough.
    EXPECT_EQ(nothingSaid.heard(false, 118999, 119999), std::nullopt);
    EXPECT_EQ(nothingSaid.heard(false, 119000, 120000), VoiceEvent::silence());
    EXPECT_EQ(nothingSaid.heard(false, 120000, 121000), std::nullopt);
    EXPECT_EQ(nothingSaid.heard(true, 121000, 122000), std::nullopt);
    EXPECT_EQ(nothingSaid.heard(false, 122000, 500000), std::nullopt);  // never again

    SpeechClock spoke;
    EXPECT_EQ(spoke.heard(true, 9000, 10000), std::nullopt);
    // After speech the count starts at its end: 129999 - 10000 = 119999, still one short.
    EXPECT_EQ(spoke.heard(false, 128999, 129999), std::nullopt);
    EXPECT_EQ(spoke.heard(false, 129000, 130000), VoiceEvent::silence());

    VoiceTiming never = VoiceTiming::standard();
    never.silenceStopMs = 0;
    SpeechClock patient(never);
    EXPECT_EQ(patient.heard(false, 0, 10000000), std::nullopt);
}

TEST(SpeechClockTest, EndOfSpeechNeverMovesBack) {
    SpeechClock clock;
    clock.heard(true, 4000, 5000);
    clock.heard(true, 2000, 3000);  // an earlier window reported late
    EXPECT_EQ(clock.lastSpeechEndMs, 5000);
    // A quiet window moves the analysed position forward and leaves the end of speech alone. Both
    // values only grow, so late windows cannot pull them back.
    clock.heard(false, 6000, 7000);
    EXPECT_EQ(clock.lastSpeechEndMs, 5000);
    EXPECT_EQ(clock.heardUntilMs, 7000);
    clock.heard(false, 1000, 2000);
    EXPECT_EQ(clock.heardUntilMs, 7000);
}

TEST(SpeechClockTest, EndOfSpeechCountsOnlyWhenAnalysisCaughtUp) {
    SpeechClock clock;
    EXPECT_EQ(clock.speechEndMs(0), std::nullopt);  // nothing heard
    clock.heard(true, 9000, 10000);
    clock.heard(false, 10000, 20000);
    // Analysis has reached 20000, so at 23000 it is 3000 behind, the largest lag accepted. Beyond
    // that, unheard speech could lie in the gap and no end is given.
    EXPECT_EQ(clock.speechEndMs(23000), 10000);  // 3000 behind: still known
    EXPECT_EQ(clock.speechEndMs(23001), std::nullopt);
}

TEST(SpeechClockTest, SpeechCopyIsCutTwoSecondsAfterSpeechWhenFifteenMoreFollow) {
    const VoiceTiming timing = VoiceTiming::standard();
    EXPECT_EQ(timing.transcribeUntilMs(10000, 27000), 12000);  // exactly 15000 beyond the cut
    EXPECT_EQ(timing.transcribeUntilMs(10000, 26999), std::nullopt);
    EXPECT_EQ(timing.transcribeUntilMs(std::nullopt, 100000), std::nullopt);

    SpeechClock clock(timing);
    clock.heard(true, 29000, 30000);
    clock.heard(false, 30000, 59000);
    // Speech ends at 30000, so the cut is at 32000. 28000 ms follow it and analysis lags by 1000,
    // so both conditions hold.
    EXPECT_EQ(clock.transcribeUntilMs(60000), 32000);
    EXPECT_EQ(clock.transcribeUntilMs(45000), std::nullopt);  // only 13000 beyond the cut
    EXPECT_EQ(clock.transcribeUntilMs(62001), std::nullopt);  // analysis lags too far

    EXPECT_EQ(VoiceTiming::current({{"ANYTHING", "1"}}), VoiceTiming::standard());
}
