#include "ZorurAza/Recorder/FixtureSource.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "ZorurAza/Recorder/AudioSourceError.h"
#include "ZorurAza/Recorder/FixtureSamples.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {

// The timer and what it plays. Its thread keeps a reference, so a source
// dropped from inside its own sink stays sound until the tick has returned.
struct FixtureSource::Ticker {
    std::vector<std::int16_t> samples;
    std::int64_t playbackSamples = 0;
    std::chrono::milliseconds interval{100};
    bool keepsTime = false;
    std::atomic<std::int64_t> delivered{0};

    std::mutex lock;
    std::condition_variable wake;
    // Each start makes a new run; a run ends when its stop flag is set.
    std::shared_ptr<std::atomic<bool>> stopping;
    std::thread thread;
    // A run stopped from inside its own sink cannot join itself: its thread
    // waits here for the next halt from another thread.
    std::thread stoppedFromInside;

    ~Ticker() {
        // The last reference can be the thread's own, once its source is gone.
        for (auto* left : {&thread, &stoppedFromInside}) {
            if (!left->joinable()) continue;
            if (left->get_id() == std::this_thread::get_id()) {
                left->detach();  // this thread is returning: nothing runs after it
            } else {
                left->join();
            }
        }
    }

    void tick(const AudioSink& sink) {
        std::int64_t done = delivered.load();
        if (done >= playbackSamples) {
            if (keepsTime) {
                std::vector<std::int16_t> zeros(blockSamples, 0);
                sink(zeros);
            }
            return;
        }
        auto count = std::min(playbackSamples - done, blockSamples);
        auto fileSamples = static_cast<std::int64_t>(samples.size());
        std::vector<std::int16_t> block(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) {
            block[static_cast<std::size_t>(k)] = samples[static_cast<std::size_t>((done + k) % fileSamples)];
        }
        delivered.store(done + count);
        sink(block);
    }

    void run(const AudioSink& sink, const std::shared_ptr<std::atomic<bool>>& stop) {
        pthread_setname_np(pthread_self(), "notes.fixture");
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock guard(lock);
                wake.wait_until(guard, next, [&] { return stop->load(); });
                if (stop->load()) return;
            }
            tick(sink);
            // A late tick is not made up for with a burst.
            next += interval;
            auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;
        }
    }

    void halt() {
        std::thread running;
        std::thread earlier;
        {
            std::lock_guard guard(lock);
            if (stopping) stopping->store(true);
            running = std::move(thread);
            if (running.joinable() && running.get_id() == std::this_thread::get_id()) {
                // Stopped from its own sink: it ends after this tick.
                stoppedFromInside = std::move(running);
            } else if (stoppedFromInside.joinable() && stoppedFromInside.get_id() != std::this_thread::get_id()) {
                earlier = std::move(stoppedFromInside);
            }
        }
        wake.notify_all();
        if (running.joinable()) running.join();
        if (earlier.joinable()) earlier.join();
    }
};

namespace {

std::chrono::milliseconds intervalFor(double speed) {
    if (!(speed > 0) || !std::isfinite(speed)) {
        throw AudioSourceError("FixtureSource", 2, "the speed must be greater than 0");
    }
    double milliseconds = std::floor(100.0 / speed);
    return std::chrono::milliseconds(milliseconds < 1 ? 1 : static_cast<std::int64_t>(milliseconds));
}

// A speed that is refused is refused before the file is read.
std::vector<std::int16_t> loadAtSpeed(const std::filesystem::path& url, double speed) {
    intervalFor(speed);
    return loadSamples(url);
}

}  // namespace

FixtureSource::FixtureSource(const std::filesystem::path& url, double speed, bool keepsTime,
                             std::int64_t repeatForSeconds)
    : FixtureSource(loadAtSpeed(url, speed), speed, keepsTime, repeatForSeconds) {}

FixtureSource::FixtureSource(std::vector<std::int16_t> samples, double speed, bool keepsTime,
                             std::int64_t repeatForSeconds)
    : ticker_(std::make_shared<Ticker>()) {
    ticker_->interval = intervalFor(speed);
    ticker_->keepsTime = keepsTime;
    ticker_->samples = std::move(samples);
    auto count = static_cast<std::int64_t>(ticker_->samples.size());
    // A length beyond what a count of samples can hold plays for ever.
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max() / PCM::sampleRate;
    const std::int64_t repeatSamples = std::clamp<std::int64_t>(repeatForSeconds, 0, longest) * PCM::sampleRate;
    ticker_->playbackSamples = count == 0 ? 0 : std::max(count, repeatSamples);
}

FixtureSource::~FixtureSource() {
    if (ticker_) ticker_->halt();
}

void FixtureSource::start(AudioSink sink) {
    ticker_->halt();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(ticker_->lock);
    ticker_->stopping = stop;
    ticker_->thread = std::thread([ticker = ticker_, sink = std::move(sink), stop] { ticker->run(sink, stop); });
}

void FixtureSource::stop() { ticker_->halt(); }

std::int64_t FixtureSource::delivered() const { return ticker_->delivered.load(); }
std::int64_t FixtureSource::totalSamples() const { return ticker_->playbackSamples; }
std::chrono::milliseconds FixtureSource::interval() const { return ticker_->interval; }

std::int64_t FixtureSource::repeatSeconds(std::optional<std::string_view> fromEnvironment) {
    if (!fromEnvironment) return 0;
    auto text = *fromEnvironment;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return 0;
    return value;
}

}  // namespace ZorurAza
