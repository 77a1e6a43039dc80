/*
 * Gives a PCM format's sample width, which sizes raw buffers, and its readable form, which goes
 * into error messages.
 */
#include "Platform/Speech/PcmFormat.h"

#include <cmath>
#include <sstream>

namespace Platform {

std::uint32_t PcmFormat::bytesPerSample() const {
    switch (sampleType) {
        case SampleType::float32:
            return 4;
        case SampleType::int16:
            return 2;
        case SampleType::other:
            return 4;
    }
    return 4;
}

std::string PcmFormat::description() const {
    std::ostringstream out;
    out << channels << " ch, ";
    // Whole rates print as integers because the stream's default six digits would show 1234567 as
    // 1.23457e+06. The finiteness test comes first since infinity equals its own floor but cannot
    // be cast.
    if (std::isfinite(sampleRate) && sampleRate == std::floor(sampleRate)) {
        out << static_cast<long long>(sampleRate);
    } else {
        out << sampleRate;
    }
    out << " Hz, ";
    switch (sampleType) {
        case SampleType::float32:
            out << "Float32";
            break;
        case SampleType::int16:
            out << "Int16";
            break;
        case SampleType::other:
            out << "other samples";
            break;
    }
    return out.str();
}

}  // namespace Platform
