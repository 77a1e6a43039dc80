/*
 * Checks how recorded samples are loaded, handed out and played back in timed blocks.
 * FixtureSamples is tested by direct calls, while FixtureSource runs on its own ticks, so its
 * tests gather blocks in a sink and wait on a condition variable or a promise. High speeds shorten
 * the waits. Recorded blocks are read directly after stop(), and the tests near the end cover
 * stopping, restarting and dropping a source from inside its own sink.
 */
#include "ZorurAza/Recorder/FixtureSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <numeric>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "ZorurAza/Recorder/AudioSourceError.h"
#include "ZorurAza/Recorder/FixtureSamples.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

using ZorurAza::FixtureSamples;
using ZorurAza::FixtureSource;

// Every block a source delivered, with a wait for a number of them.
struct Blocks {
    // Guards `blocks`, which the sink fills while the test waits. Tests that read `blocks` without
    // it do so after stop(), relying on no further sink call.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::int16_t>> blocks;

    ZorurAza::AudioSink sink() {
        // The sink holds a plain pointer to this object, so the source must be stopped before this
        // object goes away.
        return [this](std::span<const std::int16_t> block) {
            {
                std::lock_guard guard(lock);
                // A span does not own its samples, so they are copied before the call returns.
                blocks.emplace_back(block.begin(), block.end());
            }
            // Notified after the guard is released, so a woken waiter does not run straight into a
            // held lock.
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        // The predicate counts blocks that came before the call too, and `>=` allows for extra
        // ones. After 60 seconds without enough blocks it returns false, so a stalled source fails
        // the test instead of hanging it.
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return blocks.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return blocks.size();
    }
};

// Values rise by one and return to 0 at sample 30000, which keeps them inside 16 bits. Up to that
// length every sample is distinct, so a lost or misplaced one shows.
std::vector<std::int16_t> ramp(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(i % 30000);
    return samples;
}

TEST(FixtureSamples, HandsOutTheSamplesOnceThenZeros) {
    FixtureSamples samples(std::vector<std::int16_t>{7, 8, 9});
    EXPECT_EQ(samples.next(5), (std::vector<std::int16_t>{7, 8, 9, 0, 0}));
    EXPECT_EQ(samples.next(5), (std::vector<std::int16_t>(5, 0)));
    FixtureSamples split(std::vector<std::int16_t>{1, 2, 3, 4});
    EXPECT_EQ(split.next(3), (std::vector<std::int16_t>{1, 2, 3}));
    // A request for nothing must not move the position: the next call still begins with 4.
    EXPECT_EQ(split.next(0), (std::vector<std::int16_t>{}));
    EXPECT_EQ(split.next(2), (std::vector<std::int16_t>{4, 0}));
}

TEST(FixtureSamples, LoadsAFileOfAnyRateAndChannelsAt16kMono) {
    TestSupport::TemporaryFolder folder;
    auto file = TestSupport::zeros(folder.path(), "two-seconds", 2.0, 44100);
    FixtureSamples samples(file);
    // 2 seconds at 44100 Hz are 88200 frames, which become 2 * 16000 = 32000 samples.
    EXPECT_EQ(samples.samples.size(), 32000u);
    auto speech = TestSupport::speech(folder.path(), "stereo", 1.0, 48000, 2);
    auto loaded = ZorurAza::loadSamples(speech);
    Platform::AudioFileReader reader(speech);
    // 48000 / 16000 = 3 frames go into one sample. Frames are counted once for both channels, so
    // stereo does not double the length.
    EXPECT_EQ(loaded.size(), reader.frames() / 3);
    // A missing file surfaces as the reader's own error type, unlike a failed conversion, which
    // gives an AudioSourceError.
    EXPECT_THROW(ZorurAza::loadSamples(folder.path() / "none.wav"), Platform::AudioError);
}

// A canonical 16-bit mono WAV header claiming `rate` samples a second, with
// `samples` zeros after it.
std::filesystem::path wavAtRate(const std::filesystem::path& folder, std::uint32_t rate, std::uint32_t samples) {
    auto file = folder / ("rate-" + std::to_string(rate) + ".wav");
    std::ofstream out(file, std::ios::binary);
    // WAV numbers are little-endian, so the lowest byte goes first: 100 is written as 64 00 00 00
    // in hex.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    out << "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 36 bytes of remaining header plus 2 per
    // sample, so 236 for 100 samples.
    u32(36 + samples * 2);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second: one channel of 2-byte samples. The rate must stay below 2^31 or this
    // product wraps.
    u32(rate * 2);
    u16(2);
    u16(16);
    out << "data";
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
        u16(0);
    // The stream is local, so it is flushed and closed before the caller can open the file.
    return file;
}

TEST(FixtureSamples, AFileNoConverterTakesIsNamedInTheError) {
    TestSupport::TemporaryFolder folder;
    // The header is well formed and the data complete, so the rate alone is what makes loading
    // fail.
    const auto file = wavAtRate(folder.path(), 2'000'000, 100);
    try {
        ZorurAza::loadSamples(file);
        FAIL() << "a 2 MHz file was converted";
    } catch (const ZorurAza::AudioSourceError& error) {
        EXPECT_EQ(error.domain, "FixtureSource");
        EXPECT_EQ(error.code, 1);
        EXPECT_NE(std::string(error.what()).find("cannot convert rate-2000000.wav"), std::string::npos) << error.what();
    }
}

TEST(FixtureSource, ARepeatLongerThanASampleCountCanHoldPlaysForEver) {
    const auto seconds = FixtureSource::repeatSeconds("9223372036854775807");
    ASSERT_EQ(seconds, std::numeric_limits<std::int64_t>::max());
    FixtureSource source(ramp(10), 10, false, seconds);
    // The seconds are capped before they are multiplied, since max * 16000 would overflow.
    // Rounding down to whole seconds gives 9223372036854768000 samples.
    EXPECT_EQ(source.totalSamples(), std::numeric_limits<std::int64_t>::max() / 16000 * 16000);
    // A negative repeat time adds no loops: the 10 samples play once.
    EXPECT_EQ(FixtureSource(ramp(10), 10, false, -5).totalSamples(), 10);
}

TEST(FixtureSource, TickIntervalFollowsTheSpeedAndAZeroSpeedIsRefused) {
    struct Case {
        double speed;
        int intervalMs;
    };
    // The interval is 100 ms divided by the speed, in whole milliseconds: 3 gives 33. At 200 the
    // quotient is 0.5 ms, yet the interval must be 1, because 0 would leave no pause between
    // ticks.
    for (auto [speed, intervalMs] : {Case{1, 100}, Case{10, 10}, Case{3, 33}, Case{200, 1}, Case{0.5, 200}}) {
        EXPECT_EQ(FixtureSource(ramp(10), speed).interval().count(), intervalMs) << speed;
    }
    // NaN is tried as well because every ordered comparison with it is false, so a plain `speed <=
    // 0` test would let it through.
    for (double speed : {0.0, -1.0, std::nan("")}) {
        try {
            // Refused before the (missing) file is even read.
            FixtureSource source("/nonexistent/fixture.wav", speed);
            FAIL() << speed;
        } catch (const ZorurAza::AudioSourceError& error) {
            EXPECT_EQ(error.domain, "FixtureSource");
            // Code 2 marks a refused speed, which callers can tell from code 1, a file that cannot
            // be converted.
            EXPECT_EQ(error.code, 2);
        }
    }
}

TEST(FixtureSource, ALoopedFileFillsTheRepeatSecondsInBlocksOf100Ms) {
    auto file = ramp(16000);
    // One second of samples looped to 3 seconds makes 48000 samples, or 30 blocks of 1600. At
    // speed 10 that takes about 0.3 seconds.
    FixtureSource source(file, 10, false, 3);
    EXPECT_EQ(source.totalSamples(), 48000);
    Blocks blocks;
    source.start(blocks.sink());
    ASSERT_TRUE(blocks.waitFor(30));
    source.stop();
    EXPECT_EQ(source.delivered(), 48000);
    std::vector<std::int16_t> all;
    for (const auto& block : blocks.blocks) {
        EXPECT_EQ(block.size(), 1600u);
        all.insert(all.end(), block.begin(), block.end());
    }
    ASSERT_EQ(all.size(), 48000u);
    // The modulo checks the seams: sample 16000 must be file[0] again, with no gap or repeated
    // sample between loops.
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], file[i % 16000]) << i;
    // A file longer than the repeat time plays whole; an empty one plays nothing.
    EXPECT_EQ(FixtureSource(ramp(20000), 10, false, 1).totalSamples(), 20000);
    EXPECT_EQ(FixtureSource(std::vector<std::int16_t>{}, 10, false, 5).totalSamples(), 0);
}

TEST(FixtureSource, AfterTheLastSampleItFallsSilentOrKeepsTimeWithZeros) {
    // Both play 250 ms at the same pace; the one that keeps time shows that
    // ticks went on while the other delivered nothing more.
    FixtureSource quiet(ramp(4000), 200);
    FixtureSource keeping(ramp(4000), 200, true);
    Blocks quietBlocks;
    Blocks keptBlocks;
    quiet.start(quietBlocks.sink());
    keeping.start(keptBlocks.sink());
    // 4000 samples make blocks of 1600, 1600 and 800. The 20 further blocks can only come from
    // ticks after the samples ran out.
    ASSERT_TRUE(keptBlocks.waitFor(3 + 20));
    quiet.stop();
    keeping.stop();
    EXPECT_EQ(quietBlocks.size(), 3u);
    // The last block is cut to the 800 samples left, not padded to 1600.
    EXPECT_EQ(quietBlocks.blocks.back().size(), 800u);
    for (std::size_t i = 3; i < keptBlocks.blocks.size(); ++i) {
        EXPECT_EQ(keptBlocks.blocks[i], std::vector<std::int16_t>(1600, 0));
    }
}

TEST(FixtureSource, StopEndsTheTicksEvenFromInsideTheSink) {
    // Keeping time with zeros means the source would not run dry by itself, so only stop() can end
    // the calls.
    FixtureSource source(ramp(16000), 1000, true);
    std::mutex lock;
    std::condition_variable stopped;
    int calls = 0;
    bool done = false;
    source.start([&](std::span<const std::int16_t>) {
        std::lock_guard guard(lock);
        if (++calls == 3) {
            // This runs inside a tick, so stop() cannot wait for that tick to end without blocking
            // itself. It only has to prevent the next one.
            source.stop();
            done = true;
            stopped.notify_all();
        }
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(stopped.wait_for(guard, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_EQ(calls, 3);
}

TEST(FixtureSource, ASourceStoppedOrDroppedFromItsOwnSinkStartsAgainAndEnds) {
    // Stopped from inside, then started again from outside: the run stopped
    // from inside is joined by the restart, the new one by the drop.
    Blocks blocks;
    auto source = std::make_shared<FixtureSource>(ramp(16000), 1000, true);
    std::atomic<int> calls{0};
    std::promise<void> stopped;
    source->start([&](std::span<const std::int16_t>) {
        // Acts on exactly the second call, since setting a promise twice throws.
        if (++calls == 2) {
            source->stop();
            stopped.set_value();
        }
    });
    // Makes sure the stop came from inside the sink before the restart begins.
    stopped.get_future().wait();
    source->start(blocks.sink());
    ASSERT_TRUE(blocks.waitFor(3));
    source->stop();

    // Dropped from inside: the last owner is the sink's own capture.
    std::promise<void> dropped;
    // The move leaves `source` empty, so the inner pointer is the one owner. Resetting it in the
    // sink destroys the source during its own callback.
    auto holder = std::make_shared<std::shared_ptr<FixtureSource>>(std::move(source));
    (*holder)->start([holder, &dropped](std::span<const std::int16_t>) {
        // Once reset, the inner pointer is null, so a further call would neither reset it nor set
        // the promise again.
        if (*holder) {
            holder->reset();
            dropped.set_value();
        }
    });
    dropped.get_future().wait();
}

TEST(FixtureSource, RepeatSecondsReadsOnlyAPositiveWholeNumber) {
    struct Case {
        std::optional<std::string_view> text;
        std::int64_t seconds;
    };
    // Surrounding blanks and a single plus sign are accepted. Everything else reads as 0, meaning
    // no repeat, including a number too large for 64 bits, which is not capped to the maximum.
    const Case cases[] = {{" 30\t", 30},
                          {"+7", 7},
                          {"0", 0},
                          {"-5", 0},
                          {"abc", 0},
                          {std::nullopt, 0},
                          {"", 0},
                          {"  ", 0},
                          {"12x", 0},
                          {"1 2", 0},
                          {"99999999999999999999", 0},
                          {"+-3", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(FixtureSource::repeatSeconds(c.text), c.seconds) << (c.text ? std::string(*c.text) : "(none)");
    }
}

}  // namespace
