/*
 * Each start runs a thread that waits for letGo, then feeds the sink; let_ stays set, so letGo may
 * come before or after start.
 */
#include "FixedSource.h"

#include <algorithm>
#include <span>

namespace TestSupport {

namespace {
constexpr std::size_t blockSamples = 1600;
}  // namespace

FixedSource::FixedSource(std::vector<std::int16_t> samples, std::function<void()> played)
    : samples_(std::move(samples)), played_(std::move(played)) {}

FixedSource::~FixedSource() { stop(); }

void FixedSource::start(ZorurAza::AudioSink sink) {
    stop();
    thread_ = std::jthread([this, sink = std::move(sink)](std::stop_token stop) {
        {
            std::unique_lock guard(lock_);
            // False means a stop came before letGo: neither the sink nor played_ is called.
            if (!changed_.wait(guard, stop, [this] { return let_; })) return;
        }
        const std::span<const std::int16_t> all(samples_);
        // The last block may be short: 4000 samples go out as 1600, 1600 and 800.
        for (std::size_t at = 0; at < all.size() && !stop.stop_requested(); at += blockSamples)
            sink(all.subspan(at, std::min(blockSamples, all.size() - at)));
        if (!stop.stop_requested() && played_) played_();
    });
}

void FixedSource::letGo() {
    {
        std::lock_guard guard(lock_);
        let_ = true;
    }
    changed_.notify_all();
}

void FixedSource::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

}  // namespace TestSupport
