/*
 * Reads an audio file piece by piece into PcmBuffers, using 16-bit or float reads according to the
 * format fixed at construction.
 */
#include "Platform/Speech/PcmFileReader.h"

#include <algorithm>

#include "Platform/Audio/AudioError.h"

namespace Platform {

// The format is computed from the opened file, so file_ has to stay declared before format_.
PcmFileReader::PcmFileReader(const std::filesystem::path& path)
    : file_(path),
      format_{file_.format().sampleRate, static_cast<std::uint32_t>(file_.format().channels),
              file_.sixteenBit() ? SampleType::int16 : SampleType::float32} {}

void PcmFileReader::read(PcmBuffer& buffer, std::uint32_t frameCount) {
    if (buffer.format() != format_) throw AudioError("a buffer of another format cannot take this file's frames");
    const auto frames = std::min(frameCount, buffer.frameCapacity());
    const auto got = format_.sampleType == SampleType::int16 ? file_.read(buffer.int16Samples(), frames)
                                                             : file_.read(buffer.floatSamples(), frames);
    // Records the frames actually delivered, which may be fewer than requested.
    buffer.setFrameLength(static_cast<std::uint32_t>(got));
}

}  // namespace Platform
