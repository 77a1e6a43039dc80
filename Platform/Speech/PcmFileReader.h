#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Speech/PcmBuffer.h"

namespace Platform {

// An audio file open for reading a stretch of frames at a time. Its
// processing format is the file's rate and channels with 16-bit samples for
// 16-bit files (the recordings are read as they are) and 32-bit floats for
// every other sample type.
class PcmFileReader {
public:
    // Throws AudioError when the file cannot be opened as audio.
    explicit PcmFileReader(const std::filesystem::path& path);
    ~PcmFileReader();
    PcmFileReader(const PcmFileReader&) = delete;
    PcmFileReader& operator=(const PcmFileReader&) = delete;

    const PcmFormat& processingFormat() const { return format_; }
    // The next frame to read, and the file's length in frames.
    std::int64_t framePosition() const { return position_; }
    std::int64_t length() const { return length_; }

    // Reads up to `frameCount` frames (no more than the buffer holds) from the
    // read position into the buffer, whose format must be the processing
    // format; sets its frame length. Throws AudioError when the read fails.
    void read(PcmBuffer& buffer, std::uint32_t frameCount);

private:
    struct File;
    std::unique_ptr<File> file_;
    PcmFormat format_;
    std::int64_t position_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace Platform
