// The whole recording pipeline on one hour of spoken audio: blocks to the
// WAV writer (pushed to disk every half second of audio), the WebRTC speech
// detector on its queue and the speech clock, until the recording stops and
// the detector has caught up.
//   FixtureTopSpeed: a fixture source at its top speed (100 ms of audio per
//     1 ms tick, so at most 100 times real time on the wall clock).
//   MicrophoneConversion: 48 kHz stereo buffers of 4096 frames through the
//     microphone source's conversion step, as fast as the pipeline takes them.
// Reported: audio seconds, the wall-clock and the CPU real-time factors, and
// the CPU milliseconds (all threads) per second of audio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "Platform/Audio/AudioFileReader.h"
#include "ZorurAza/Recorder/CaptureRecorder.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "ZorurAza/Recorder/MicrophoneSource.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace {

constexpr std::int64_t hourSeconds = 3600;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until the recording has `ms` of audio.
void waitForAudio(ZorurAza::CaptureRecorder& recorder, std::int64_t ms) {
    while (recorder.activeDurationMs() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void report(benchmark::State& state, double audioSeconds, double wall, double cpu) {
    state.SetIterationTime(wall);
    state.counters["audio_s"] = audioSeconds;
    state.counters["rtf_wall"] = audioSeconds / wall;
    state.counters["rtf_cpu"] = audioSeconds / cpu;
    state.counters["cpu_ms_per_audio_s"] = cpu * 1000 / audioSeconds;
}

struct Setup {
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<ZorurAza::CaptureStore> store = std::make_shared<ZorurAza::CaptureStore>(
        ZorurAza::CaptureStore::openDatabase(folder.path() / "store.sqlite"), folder.path() / "Audio");
    std::shared_ptr<ZorurAza::CaptureRecorder> recorder =
        ZorurAza::CaptureRecorder::make(store, ZorurAza::VoiceTiming::standard());
};

void FixtureTopSpeed(benchmark::State& state) {
    for (auto _ : state) {
        Setup setup;
        auto file = TestSupport::speech(setup.folder.path(), "speech", 2.0);
        auto source = std::make_shared<ZorurAza::FixtureSource>(file, 1000.0, false, hourSeconds);
        double wall = wallSeconds();
        double cpu = processCpuSeconds();
        setup.recorder->start(source, "bench", std::chrono::system_clock::now());
        waitForAudio(*setup.recorder, source->totalSamples() / 16);
        auto row = setup.recorder->stop();
        report(state, double(*row->durationMs) / 1000, wallSeconds() - wall, processCpuSeconds() - cpu);
        if (!row->speechEndMs) state.SkipWithError("the detector heard no speech");
    }
}

// Plays a 48 kHz stereo file, looped, as an input's buffers of 4096 frames,
// on a thread of its own, as fast as the tap takes them.
class FileInput final : public Platform::AudioInput {
public:
    FileInput(std::vector<float> samples, std::int64_t totalFrames)
        : samples_(std::move(samples)), totalFrames_(totalFrames) {}
    ~FileInput() override { stop(); }

    Platform::AudioFormat inputFormat() override { return {48000, 2}; }
    void installTap(std::size_t frames, Platform::AudioFormat format, Tap tap) override {
        frames_ = frames;
        format_ = format;
        tap_ = std::move(tap);
    }
    void removeTap() override {}
    void start() override {
        running_ = true;
        thread_ = std::thread([this] {
            std::vector<float> buffer(frames_ * 2);
            std::size_t fileFrames = samples_.size() / 2;
            std::int64_t at = 0;
            while (running_ && at < totalFrames_) {
                for (std::size_t i = 0; i < frames_; ++i) {
                    auto frame = static_cast<std::size_t>(at + std::int64_t(i)) % fileFrames;
                    buffer[2 * i] = samples_[2 * frame];
                    buffer[2 * i + 1] = samples_[2 * frame + 1];
                }
                tap_(Platform::AudioBuffer{format_, buffer, frames_});
                at += std::int64_t(frames_);
            }
        });
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    ObserverID addConfigurationObserver(Observer) override { return 1; }
    void removeConfigurationObserver(ObserverID) override {}

private:
    std::vector<float> samples_;
    std::int64_t totalFrames_;
    std::size_t frames_ = 4096;
    Platform::AudioFormat format_;
    Tap tap_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

void MicrophoneConversion(benchmark::State& state) {
    for (auto _ : state) {
        Setup setup;
        auto file = TestSupport::speech(setup.folder.path(), "speech48", 2.0, 48000, 2);
        auto samples = Platform::AudioFileReader(file).readAll();
        std::int64_t totalFrames = hourSeconds * 48000;
        auto source = ZorurAza::MicrophoneSource::make(std::make_unique<FileInput>(std::move(samples), totalFrames));
        double wall = wallSeconds();
        double cpu = processCpuSeconds();
        setup.recorder->start(source, "bench", std::chrono::system_clock::now());
        waitForAudio(*setup.recorder, hourSeconds * 1000 - 100);
        auto row = setup.recorder->stop();
        report(state, double(*row->durationMs) / 1000, wallSeconds() - wall, processCpuSeconds() - cpu);
        if (!row->speechEndMs) state.SkipWithError("the detector heard no speech");
    }
}

}  // namespace

BENCHMARK(FixtureTopSpeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MicrophoneConversion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
