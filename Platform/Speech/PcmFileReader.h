#pragma once

#include <cstdint>
#include <filesystem>

#include "Platform/Audio/AudioFileReader.h"
#include "Platform/Speech/PcmBuffer.h"

namespace Platform {

// An audio file open for reading a stretch of frames at a time into PCM
// buffers. Its processing format is the file's rate and channels with 16-bit
// samples for 16-bit files (the recordings are read as they are) and 32-bit
// floats for every other sample type.
class PcmFileReader {
public:
    // Throws AudioError when the file cannot be opened as audio.
    explicit PcmFileReader(const std::filesystem::path& path);

    const PcmFormat& processingFormat() const { return format_; }
    // The next frame to read, and the file's length in frames.
    std::int64_t framePosition() const { return static_cast<std::int64_t>(file_.position()); }
    std::int64_t length() const { return static_cast<std::int64_t>(file_.frames()); }

    // Reads up to `frameCount` frames (no more than the buffer holds) from the
    // read position into the buffer, whose format must be the processing
    // format; sets its frame length. Throws AudioError when the read fails.
    void read(PcmBuffer& buffer, std::uint32_t frameCount);

private:
    AudioFileReader file_;
    PcmFormat format_;
};

}  // namespace Platform
