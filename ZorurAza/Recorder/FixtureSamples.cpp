/*
 * Converts a whole audio file into memory at construction, then deals it out block by block by
 * moving a cursor under a lock over samples that no longer change.
 */
#include "ZorurAza/Recorder/FixtureSamples.h"

#include <algorithm>
#include <optional>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "ZorurAza/Recorder/AudioSourceError.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {

FixtureSamples::FixtureSamples(const std::filesystem::path& url) : samples(loadSamples(url)) {}

std::vector<std::int16_t> FixtureSamples::next(std::size_t count) {
    std::vector<std::int16_t> block;
    block.reserve(count);
    {
        std::lock_guard guard(lock_);
        // With 1000 samples, at_ at 900 and a count of 160, end is 1000: 100 samples are copied
        // and the resize below adds 60 zeros.
        auto end = std::min(at_ + count, samples.size());
        if (at_ < end) {
            block.assign(samples.begin() + static_cast<std::ptrdiff_t>(at_),
                         samples.begin() + static_cast<std::ptrdiff_t>(end));
            at_ = end;
        }
    }
    block.resize(count, 0);
    return block;
}

std::vector<std::int16_t> loadSamples(const std::filesystem::path& url) {
    Platform::AudioFileReader file(url);
    std::optional<Platform::AudioConverter> converter;
    try {
        converter.emplace(file.format(), static_cast<double>(PCM::sampleRate));
    } catch (const Platform::AudioError&) {
        throw AudioSourceError("FixtureSource", 1, "cannot convert " + url.filename().string());
    }
    auto input = file.readAll();
    // The size counts the samples of all channels together, so 9600 values of a two-channel file
    // make 4800 frames.
    auto frames = input.size() / static_cast<std::size_t>(file.format().channels);
    return converter->convertAll(input, frames);
}

}  // namespace ZorurAza
