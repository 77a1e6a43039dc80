#pragma once

#include "ZorurAza/Transcription/TranscriptionLeg.h"

#include <fstream>
#include <iterator>
#include <string>

namespace TestSupport {

// Hears the same words in every recording it can read whole, at once: the
// transcription's writes to the store come in the same order every run,
// without an engine's cost.
class HeardLeg final : public ZorurAza::TranscriptionLeg {
public:
    static constexpr const char* words = "please buy milk and bread";

    std::string name() const override { return "speech"; }
    ZorurAza::LegOutcome transcribe(const std::filesystem::path& audio, ZorurAza::Privacy,
                                    const ZorurAza::CaptureLanguage&, std::stop_token) const override {
        std::ifstream in(audio, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.is_open() || bytes.compare(0, 4, "RIFF") != 0)
            return ZorurAza::LegOutcome::failed("unreadable recording");
        return ZorurAza::LegOutcome::text(words);
    }
};

}  // namespace TestSupport
