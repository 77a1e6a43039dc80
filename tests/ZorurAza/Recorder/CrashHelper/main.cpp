// Records a fixture file into a capture store until it is killed. Prints
// "recording" once the given number of blocks reached the recording's file,
// so the test kills it mid-recording without guessing at times.
//   recorder_crash_helper DATABASE AUDIO_FOLDER FIXTURE_WAV ID BLOCKS [discard]
// With "discard" it then throws the recording away, and its speech detector
// kills the process when the discard finishes it: a crash part way through.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recorder/FixtureSource.h"

namespace {

std::mutex lock;
std::condition_variable announced;
bool hasAnnounced = false;

// Passes every block on and counts it.
class CountingSource final : public ZorurAza::AudioSource {
public:
    CountingSource(std::shared_ptr<ZorurAza::AudioSource> inner, long announceAfter)
        : inner_(std::move(inner)), announceAfter_(announceAfter) {}

    void start(ZorurAza::AudioSink sink) override {
        inner_->start([this, sink = std::move(sink)](std::span<const std::int16_t> block) {
            sink(block);
            if (++blocks_ == announceAfter_) {
                std::puts("recording");
                std::fflush(stdout);
                std::lock_guard guard(lock);
                hasAnnounced = true;
                announced.notify_all();
            }
        });
    }
    void stop() override { inner_->stop(); }

private:
    std::shared_ptr<ZorurAza::AudioSource> inner_;
    long announceAfter_;
    long blocks_ = 0;
};

// Dies when it is finished.
class KillingDetector final : public ZorurAza::SpeechDetector {
public:
    void start(Window) override {}
    void feed(std::span<const std::int16_t>) override {}
    void finish() override { std::raise(SIGKILL); }
};

}  // namespace

int main(int argc, char** argv) {
    const bool discard = argc == 7 && std::strcmp(argv[6], "discard") == 0;
    if (argc != 6 && !discard) {
        std::fprintf(stderr, "usage: recorder_crash_helper DATABASE AUDIO_FOLDER FIXTURE_WAV ID BLOCKS [discard]\n");
        return 2;
    }
    auto store = std::make_shared<ZorurAza::CaptureStore>(ZorurAza::Database::open(std::string(argv[1])), argv[2]);
    ZorurAza::CaptureRecorder::DetectorMaker detector;
    if (discard) detector = [] { return std::make_shared<KillingDetector>(); };
    auto recorder = ZorurAza::CaptureRecorder::make(store, ZorurAza::VoiceTiming::standard(), detector);
    auto fixture = std::make_shared<ZorurAza::FixtureSource>(argv[3], 10.0, true);
    recorder->start(std::make_shared<CountingSource>(fixture, std::atol(argv[5])), argv[4],
                    std::chrono::system_clock::now());
    std::unique_lock guard(lock);
    announced.wait(guard, [] { return hasAnnounced; });
    if (discard) recorder->discard();
    // Records until killed.
    announced.wait(guard, [] { return false; });
}
