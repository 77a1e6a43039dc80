#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace Platform {

// An audio file opened for reading through libsndfile (WAV, AIFF, FLAC, Ogg
// and the other formats it knows), read whole or a stretch of frames at a
// time as interleaved float samples, or as 16-bit samples as they are.
class AudioFileReader {
public:
    // Throws AudioError when the file cannot be opened as audio.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    AudioFormat format() const { return format_; }
    std::size_t frames() const { return frames_; }
    // True when the file holds 16-bit integer samples.
    bool sixteenBit() const { return sixteenBit_; }
    // The next frame to read.
    std::size_t position() const { return position_; }

    // Reads from the current position to the end of the file; throws
    // AudioError when a read fails.
    std::vector<float> readAll();

    // Read up to `frameCount` frames (no more than `samples` holds) from the
    // current position into `samples` and give how many were read, 0 at the
    // end of the file; throw AudioError when a read fails.
    std::size_t read(std::span<float> samples, std::size_t frameCount);
    std::size_t read(std::span<std::int16_t> samples, std::size_t frameCount);

private:
    struct File;
    std::unique_ptr<File> file_;
    std::filesystem::path path_;
    AudioFormat format_;
    std::size_t frames_ = 0;
    std::size_t position_ = 0;
    bool sixteenBit_ = false;
};

}  // namespace Platform
