#include "Platform/Speech/PcmFileReader.h"

#include <sndfile.h>

#include <algorithm>
#include <string>

#include "Platform/Audio/AudioError.h"

namespace Platform {

struct PcmFileReader::File {
    SNDFILE* handle = nullptr;
    ~File() {
        if (handle != nullptr) sf_close(handle);
    }
};

PcmFileReader::PcmFileReader(const std::filesystem::path& path) : file_(std::make_unique<File>()) {
    SF_INFO info{};
    file_->handle = sf_open(path.c_str(), SFM_READ, &info);
    if (file_->handle == nullptr) {
        throw AudioError("cannot open " + path.filename().string() + " as audio: " + sf_strerror(nullptr));
    }
    if (info.channels <= 0 || info.samplerate <= 0) throw AudioError(path.filename().string() + " holds no audio");
    bool sixteenBit = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    format_ = {static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels),
               sixteenBit ? SampleType::int16 : SampleType::float32};
    length_ = std::max<sf_count_t>(info.frames, 0);
}

PcmFileReader::~PcmFileReader() = default;

void PcmFileReader::read(PcmBuffer& buffer, std::uint32_t frameCount) {
    if (buffer.format() != format_) throw AudioError("a buffer of another format cannot take this file's frames");
    auto frames = static_cast<sf_count_t>(std::min(frameCount, buffer.frameCapacity()));
    sf_count_t got = format_.sampleType == SampleType::int16
                         ? sf_readf_short(file_->handle, buffer.int16Samples().data(), frames)
                         : sf_readf_float(file_->handle, buffer.floatSamples().data(), frames);
    if (got < frames && sf_error(file_->handle) != SF_ERR_NO_ERROR) {
        throw AudioError(std::string("the audio file cannot be read: ") + sf_strerror(file_->handle));
    }
    got = std::max<sf_count_t>(got, 0);
    position_ += got;
    buffer.setFrameLength(static_cast<std::uint32_t>(got));
}

}  // namespace Platform
