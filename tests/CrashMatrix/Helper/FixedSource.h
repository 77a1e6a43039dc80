#pragma once

#include "ZorurAza/Recorder/AudioSource.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace TestSupport {

// Plays a fixed set of samples once, as fast as the sink takes them, in
// blocks of 100 ms on a thread of its own, then delivers nothing more and
// calls `played`. The same samples always make the same blocks, so a
// recording of it always pushes its file to disk the same number of times.
class FixedSource final : public ZorurAza::AudioSource {
public:
    FixedSource(std::vector<std::int16_t> samples, std::function<void()> played);
    ~FixedSource() override;
    FixedSource(const FixedSource&) = delete;
    FixedSource& operator=(const FixedSource&) = delete;

    void start(ZorurAza::AudioSink sink) override;
    // Joins the thread: never call it from inside the sink.
    void stop() override;

private:
    std::vector<std::int16_t> samples_;
    std::function<void()> played_;
    std::jthread thread_;
};

}  // namespace TestSupport
