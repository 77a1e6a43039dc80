#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ZorurAza/Recorder/AudioSource.h"

namespace ZorurAza {

// Plays an audio file as a source, on a timer of its own ("notes.fixture"):
// 100 ms of audio per tick, a tick every 100 / speed ms (at least 1 ms, so
// at most 100 times real time). A short file repeats until
// `repeatForSeconds` are filled. After the last sample it delivers nothing,
// or, with `keepsTime`, 1600 zeros per tick so that time keeps passing.
class FixtureSource final : public AudioSource {
public:
    // Loads the file (loadSamples). Throws its error, or AudioSourceError
    // "FixtureSource" 2 when `speed` is not greater than 0.
    FixtureSource(const std::filesystem::path& url, double speed, bool keepsTime = false,
                  std::int64_t repeatForSeconds = 0);
    // The same over samples already at 16 kHz.
    FixtureSource(std::vector<std::int16_t> samples, double speed, bool keepsTime = false,
                  std::int64_t repeatForSeconds = 0);
    ~FixtureSource() override;

    // The first tick comes at once, on the source's own thread. Starting a
    // started source starts it afresh.
    void start(AudioSink sink) override;
    // No tick starts after it returns.
    void stop() override;

    std::int64_t delivered() const;
    std::int64_t totalSamples() const;
    std::chrono::milliseconds interval() const;

    // The seconds of audio to fill from a setting's text: a decimal integer
    // greater than 0, spaces and tabs around it allowed; 0 for anything else.
    static std::int64_t repeatSeconds(std::optional<std::string_view> fromEnvironment);

    static constexpr std::int64_t blockSamples = 1600;

private:
    struct Ticker;
    std::shared_ptr<Ticker> ticker_;
};

}  // namespace ZorurAza
