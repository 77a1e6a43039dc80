// Records a fixture file into a capture store until it is killed. Prints
// "recording" once the given number of blocks reached the recording's file,
// so the test kills it mid-recording without guessing at times.
//   recorder_crash_helper DATABASE AUDIO_FOLDER FIXTURE_WAV ID BLOCKS
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recorder/FixtureSource.h"

namespace {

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
            }
        });
    }
    void stop() override { inner_->stop(); }

private:
    std::shared_ptr<ZorurAza::AudioSource> inner_;
    long announceAfter_;
    long blocks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: recorder_crash_helper DATABASE AUDIO_FOLDER FIXTURE_WAV ID BLOCKS\n");
        return 2;
    }
    auto store = std::make_shared<ZorurAza::CaptureStore>(ZorurAza::Database::open(std::string(argv[1])), argv[2]);
    auto recorder = ZorurAza::CaptureRecorder::make(store, ZorurAza::VoiceTiming::standard());
    auto fixture = std::make_shared<ZorurAza::FixtureSource>(argv[3], 10.0, true);
    recorder->start(std::make_shared<CountingSource>(fixture, std::atol(argv[5])), argv[4],
                    std::chrono::system_clock::now());
    // Records until killed.
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock guard(lock);
    never.wait(guard, [] { return false; });
}
