#pragma once

#include "ZorurAza/Recorder/AudioSource.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace TestSupport {

// Plays a fixed set of samples once, as fast as the sink takes them, in
// blocks of 100 ms on a thread of its own, from the moment it is both
// started and let go; then delivers nothing more and calls `played`. The same samples always make the same blocks, so a
// recording of it always pushes its file to disk the same number of times.
class FixedSource final : public ZorurAza::AudioSource {
public:
    FixedSource(std::vector<std::int16_t> samples, std::function<void()> played);
    ~FixedSource() override;
    FixedSource(const FixedSource&) = delete;
    FixedSource& operator=(const FixedSource&) = delete;

    void start(ZorurAza::AudioSink sink) override;
    // Lets the samples flow (once the source is started).
    void letGo();
    // Joins the thread: never call it from inside the sink.
    void stop() override;

private:
    std::vector<std::int16_t> samples_;
    std::function<void()> played_;
    std::mutex lock_;
    std::condition_variable_any changed_;
    bool let_ = false;
    std::jthread thread_;
};

}  // namespace TestSupport
