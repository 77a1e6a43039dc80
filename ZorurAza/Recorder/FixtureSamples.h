#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace ZorurAza {

// A file's samples at 16 kHz, handed out once front to back in blocks of a
// requested length, zeros after the end. A microphone source can deliver
// them in place of what it hears, keeping the microphone's pace.
class FixtureSamples {
public:
    // Loads the file (loadSamples); its failure is thrown.
    explicit FixtureSamples(const std::filesystem::path& url);
    explicit FixtureSamples(std::vector<std::int16_t> samples) : samples(std::move(samples)) {}

    // Exactly `count` samples: the next ones of the file, then zeros.
    std::vector<std::int16_t> next(std::size_t count);

    const std::vector<std::int16_t> samples;

private:
    std::size_t at_ = 0;
    std::mutex lock_;
};

// Reads an audio file of any rate and channel count as 16 kHz one-channel
// signed 16-bit samples. Throws the file's error (Platform::AudioError), or
// AudioSourceError "FixtureSource" 1 "cannot convert " + the file's name.
std::vector<std::int16_t> loadSamples(const std::filesystem::path& url);

}  // namespace ZorurAza
