/*
 * Drives the writer through its life: the constructor lays down an empty header, append adds
 * samples and pushes them to disk once enough bytes have gathered, and finish writes the real size
 * and returns the duration. A replacement fdatasync counts the pushes and fails them on demand
 * through two process-wide atomics, which the fixture resets around each test. At 16000 samples a
 * second and 2 bytes a sample, 32 bytes make one millisecond, which is where the expected
 * durations come from.
 */
#include "ZorurAza/Recording/PCMWriter.h"

#include "RecordingFixture.h"
#include "ZorurAza/Recording/PCM.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

using namespace ZorurAza;
using namespace TestSupport;

// Counts the pushes to disk of this process and can make them fail, by
// standing in for the C library's fdatasync at link time.
namespace {
std::atomic<int> pushes{0};
std::atomic<bool> failPushes{false};
}  // namespace

// The program's own definition is found before the C library's, so calls from the writer land
// here. RTLD_NEXT then looks up the next definition in search order, the real one; a plain call by
// name would recurse.
extern "C" int fdatasync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
    // Counted before the failure check, so refused pushes count as well.
    ++pushes;
    if (failPushes) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

class PCMWriterTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        // The counters outlive a test, so each one starts from zero with pushes working.
        pushes = 0;
        failPushes = false;
    }
    void TearDown() override {
        failPushes = false;
        RecordingFixture::TearDown();
    }
};

// Samples start at -20000 and rise by 7, covering negative and positive values. Long ramps wrap at
// 16 bits: index 7999 gives 35993, stored as -29543.
std::vector<std::int16_t> ramp(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(i * 7 - 20000);
    return samples;
}

}  // namespace

TEST_F(PCMWriterTest, NewFileIsAnEmptyWavPushedToDisk) {
    const auto file = root / "a.wav";
    writeBytes(file, std::vector<std::uint8_t>(500, 1));  // replaced
    PCMWriter writer(file, 16000);
    // The constructor pushes once by itself, before any sample arrives. Tests that count pushes by
    // append reset the counter after it.
    EXPECT_EQ(pushes, 1);
    const auto bytes = readBytes(file);
    const auto header = PCM::header(0);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(header.begin(), header.end()));
    EXPECT_EQ(read32(bytes, 4), 36u);
    EXPECT_EQ(writer.durationMs(), 0);
    EXPECT_EQ(writer.url(), file);
}

TEST_F(PCMWriterTest, PushesToDiskEverySyncEveryBytesAndFinishesWithTheRealSize) {
    const auto file = root / "b.wav";
    PCMWriter writer(file, 16000);
    pushes = 0;
    writer.append(ramp(8000));  // 16000 bytes: pushed
    EXPECT_EQ(pushes, 1);
    writer.append(ramp(8000));
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(writer.durationMs(), 1000);

    // Half as much per append: a push after every second one.
    for (int i = 0; i < 4; ++i)
        writer.append(ramp(4000));
    // Four appends of 8000 bytes reach the 16000-byte threshold twice, taking the count from 2 to
    // 4. The fifth leaves 8000 bytes waiting, and an empty append does not push them.
    EXPECT_EQ(pushes, 4);
    writer.append(ramp(4000));
    EXPECT_EQ(pushes, 4);
    writer.append({});  // nothing
    EXPECT_EQ(pushes, 4);
    EXPECT_EQ(writer.durationMs(), 2250);

    // 16000 + 16000 + 5 * 8000 = 72000 bytes, and 72000 / 32 = 2250 ms, including the bytes not
    // yet pushed.
    EXPECT_EQ(writer.finish(), 2250);
    const auto bytes = readBytes(file);
    ASSERT_EQ(bytes.size(), 44u + 72000u);
    EXPECT_EQ(read32(bytes, 40), 72000u);
    EXPECT_EQ(read32(bytes, 4), 72036u);
    expectSoxReads(file, 36000);
}

TEST_F(PCMWriterTest, SamplesAreLittleEndianInTheOrderRecorded) {
    const auto file = root / "c.wav";
    PCMWriter writer(file, 16000);
    writer.append(std::vector<std::int16_t>{1, -2, 0x1234});
    writer.append(std::vector<std::int16_t>{-32768});
    // Four samples are 8 bytes, less than a millisecond, so the duration is 0 although the samples
    // are in the file.
    EXPECT_EQ(writer.finish(), 0);
    const auto bytes = readBytes(file);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
              (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80}));
}

TEST_F(PCMWriterTest, DurationTruncatesToWholeMilliseconds) {
    const auto file = root / "d.wav";
    PCMWriter writer(file, 16000);
    writer.append(ramp(15));  // 30 bytes
    EXPECT_EQ(writer.durationMs(), 0);
    writer.append(ramp(16));  // 62 bytes
    EXPECT_EQ(writer.durationMs(), 1);
}

TEST_F(PCMWriterTest, EveryRecordingOpensInSoxWithItsLength) {
    // Covers no append at all, a single sample, exactly one second, and 48003 samples, whose last
    // block holds just 3.
    for (std::size_t samples : {std::size_t{0}, std::size_t{1}, std::size_t{16000}, std::size_t{16001 * 3}}) {
        const auto file = root / ("len-" + std::to_string(samples) + ".wav");
        PCMWriter writer(file, 16000);
        std::size_t written = 0;
        while (written < samples) {
            const std::size_t block = std::min<std::size_t>(1600, samples - written);
            writer.append(ramp(block));
            written += block;
        }
        EXPECT_EQ(writer.finish(), static_cast<std::int64_t>(samples * 2 / 32));
        expectSoxReads(file, static_cast<std::int64_t>(samples));
    }
}

TEST_F(PCMWriterTest, FailedPushKeepsTheBytesAndIsTriedAgainByTheNextAppend) {
    const auto file = root / "e.wav";
    PCMWriter writer(file, 16000);
    failPushes = true;
    EXPECT_THROW(writer.append(ramp(8000)), std::system_error);
    EXPECT_EQ(writer.durationMs(), 500);  // written and counted
    failPushes = false;
    pushes = 0;
    // These 20 bytes are far below the threshold. The push happens because the failed one did not
    // clear the count of waiting bytes; once it succeeds, the next small append pushes nothing.
    writer.append(ramp(10));  // still owed a push
    EXPECT_EQ(pushes, 1);
    writer.append(ramp(10));
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(writer.finish(), 501);
}

TEST_F(PCMWriterTest, FailedWriteCountsNothing) {
    const auto file = root / "f.wav";
    // A threshold this large keeps append from pushing, so the error below can come from the write
    // alone.
    PCMWriter writer(file, 1 << 30);
    writer.append(ramp(400));  // 800 bytes

    // Files of this process may not grow beyond 1000 bytes for a moment.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the
    // writer can throw.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = saved;
    // Just the soft limit is lowered; the hard one stays, so the saved value can be put back
    // without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The file holds 44 + 800 = 844 bytes and 400 more would make 1244. Part of them may still fit
    // under the limit, yet the duration must stay at the 800 bytes of the append that succeeded.
    EXPECT_THROW(writer.append(ramp(200)), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(writer.durationMs(), 25);  // 800 bytes
}

TEST_F(PCMWriterTest, FileThatCannotBeMadeThrows) {
    // The writer does not create missing parent folders.
    EXPECT_THROW(PCMWriter(root / "no-such-folder" / "x.wav", 16000), std::system_error);
}

TEST_F(PCMWriterTest, AppendAndDurationFromTwoThreads) {
    const auto file = root / "g.wav";
    PCMWriter writer(file, 16000);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done) {
            const auto now = writer.durationMs();
            // A reader polling during appends must never see the duration go down.
            EXPECT_GE(now, last);
            last = now;
        }
    });
    for (int i = 0; i < 200; ++i)
        writer.append(ramp(160));
    // Set before the join, since the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_EQ(writer.finish(), 2000);
    expectSoxReads(file, 32000);
}
