#pragma once

#include "Platform/Files/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>

namespace ZorurAza {

// Writes one recording as it runs. The file is a valid (empty) WAV from the
// start; samples are appended and pushed to disk every `syncEvery` bytes so
// that a crash loses little; finish() writes the real size into the header.
// append and durationMs may be called from different threads.
class PCMWriter {
public:
    // Writes all the bytes at the file's end; false with errno set when a
    // write fails (part of them may have been written). None: the system's.
    using Write = std::function<bool(int fd, const void* bytes, std::size_t size)>;

    // Creates (replacing) the file holding an empty header and pushes it,
    // and its name in the folder, to disk. Samples go through `write`.
    // Throws std::system_error.
    PCMWriter(std::filesystem::path url, std::int64_t syncEvery, Write write = nullptr);
    PCMWriter(const PCMWriter&) = delete;
    PCMWriter& operator=(const PCMWriter&) = delete;

    // Appends the samples (little-endian). A failed write throws and counts
    // nothing; a failed push throws with the bytes written and counted, and is
    // tried again by the next append. Throws std::system_error (EFBIG once the
    // header could no longer state the size).
    void append(std::span<const std::int16_t> samples);

    // Duration written so far, whole milliseconds.
    std::int64_t durationMs() const;

    // Pushes the file to disk, closes it and repairs its header; returns the
    // duration in milliseconds. The writer is not used afterwards.
    std::int64_t finish();

    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
    Platform::UniqueFd handle_;
    mutable std::mutex lock_;
    std::int64_t dataBytes_ = 0;
    std::int64_t unsynced_ = 0;
    std::int64_t syncEvery_;
    Write write_;
};

}  // namespace ZorurAza
