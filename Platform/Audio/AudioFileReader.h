#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace Platform {

// An audio file opened for reading through libsndfile (WAV, AIFF, FLAC, Ogg
// and the other formats it knows), read as interleaved float samples.
class AudioFileReader {
public:
    // Throws AudioError when the file cannot be opened as audio.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    AudioFormat format() const { return format_; }
    std::size_t frames() const { return frames_; }

    // Reads from the current position to the end of the file; throws
    // AudioError when a read fails.
    std::vector<float> readAll();

private:
    struct File;
    std::unique_ptr<File> file_;
    std::filesystem::path path_;
    AudioFormat format_;
    std::size_t frames_ = 0;
};

}  // namespace Platform
