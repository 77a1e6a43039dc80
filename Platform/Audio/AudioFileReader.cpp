/*
 * Decodes an audio file through one libsndfile handle into interleaved samples. The constructor
 * opens the file and takes the rate, the channel count and the claimed length from its header;
 * reads then move the handle forward while `position_` counts the frames they gave. `readAll` and
 * both `read` overloads share that position, so each goes on where the last one stopped.
 */
#include "Platform/Audio/AudioFileReader.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Platform/Audio/AudioError.h"

namespace Platform {

// Closes the handle with the object, so a constructor that throws after the file was opened leaves
// nothing open: `file_` is already built by then.
struct AudioFileReader::File {
    SNDFILE* handle = nullptr;
    ~File() {
        if (handle) sf_close(handle);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : file_(std::make_unique<File>()), path_(path) {
    SF_INFO info{};
    file_->handle = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_->handle) {
        throw AudioError("cannot open " + path.filename().string() + " as audio: " + sf_strerror(nullptr));
    }
    // The reads divide by the channel count, so a zero must be turned away here.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        throw AudioError("cannot open " + path.filename().string() + " as audio: no sample format");
    }
    format_ = {static_cast<double>(info.samplerate), info.channels};
    frames_ = static_cast<std::size_t>(info.frames);
    // The mask keeps the sample coding and drops the container, so 16-bit WAV and 16-bit AIFF both
    // count.
    sixteenBit_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

AudioFileReader::~AudioFileReader() = default;

std::vector<float> AudioFileReader::readAll() {
    // The header's frame count is only a claim: a few hundred bytes of FLAC
    // may claim terabytes. Room is made first for no more samples than the
    // file has bytes (all of a 16-bit file), then for what actually decodes,
    // a stretch at a time, up to the claim.
    constexpr std::size_t stretch = 65536;
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::error_code sizeError;
    const auto bytes = std::filesystem::file_size(path_, sizeError);
    const auto claimed = frames_ > position_ ? frames_ - position_ : 0;
    std::vector<float> samples;
    // For example, a 300-byte stereo file that claims a billion frames gets room for
    // min(1000000000, 300 / 2) × 2 = 300 samples.
    if (!sizeError) samples.reserve(std::min<std::uintmax_t>(claimed, bytes / channels) * channels);
    std::size_t read = 0;
    while (read < claimed) {
        const auto want = std::min(stretch, claimed - read);
        samples.resize((read + want) * channels);
        auto got = sf_readf_float(file_->handle, samples.data() + read * channels, static_cast<sf_count_t>(want));
        if (got < 0 || sf_error(file_->handle) != SF_ERR_NO_ERROR) {
            throw AudioError("cannot read " + path_.filename().string() + ": " + sf_strerror(file_->handle));
        }
        // The data ended before the header's claim did; what was decoded so far is the result.
        if (got == 0) break;
        read += static_cast<std::size_t>(got);
        position_ += static_cast<std::size_t>(got);
    }
    samples.resize(read * channels);
    return samples;
}

// Cuts the request to whole frames: 1000 samples of 3 channels take at most 333. A short count
// means the end of the file unless libsndfile reports an error.
template <typename Sample, typename ReadFrames>
static std::size_t readStretch(SNDFILE* handle, std::span<Sample> samples, std::size_t frameCount, int channels,
                               const std::filesystem::path& path, std::size_t& position, ReadFrames readFrames) {
    auto frames = static_cast<sf_count_t>(std::min(frameCount, samples.size() / static_cast<std::size_t>(channels)));
    sf_count_t got = readFrames(handle, samples.data(), frames);
    if (got < frames && sf_error(handle) != SF_ERR_NO_ERROR) {
        throw AudioError("cannot read " + path.filename().string() + ": " + sf_strerror(handle));
    }
    auto read = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    position += read;
    return read;
}

std::size_t AudioFileReader::read(std::span<float> samples, std::size_t frameCount) {
    return readStretch(file_->handle, samples, frameCount, format_.channels, path_, position_, sf_readf_float);
}

std::size_t AudioFileReader::read(std::span<std::int16_t> samples, std::size_t frameCount) {
    return readStretch(file_->handle, samples, frameCount, format_.channels, path_, position_, sf_readf_short);
}

}  // namespace Platform
