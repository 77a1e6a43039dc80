#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/Privacy.h"
#include "ZorurAza/Transcription/ChainResult.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

namespace ZorurAza {

// Legs tried in a fixed order until one hears words. Keeps nothing between
// runs; several runs may go on at once, each calling its legs one by one.
class TranscriptionChain {
public:
    using Legs = std::vector<std::shared_ptr<const TranscriptionLeg>>;
    // Answers the privacy when the chain first needs it.
    using PrivacySource = std::function<Privacy()>;

    static constexpr std::string_view noSpeechReason = "no speech recognized";
    // For callers that fall back to the cloud; the chain itself ignores it.
    static constexpr std::int64_t cloudFallbackMinMs = 3000;

    explicit TranscriptionChain(Legs legs) : legs(std::move(legs)) {}

    // Never throws. Legs before the first "cloud" leg that is called are told
    // `standard`; that leg and the ones after it get `privacy`. No leg is
    // asked when something other than a regular file (a link, a FIFO, a
    // device) is in the recording's place: the trail says so.
    ChainResult run(const std::filesystem::path& audio, Privacy privacy, const CaptureLanguage& language,
                    const std::set<std::string>& skipping = {}, std::stop_token stop = {}) const;
    // The same, asking `privacy` at most once, just before the first "cloud"
    // leg is called, and not at all when no such leg is called.
    ChainResult run(const std::filesystem::path& audio, const PrivacySource& privacy, const CaptureLanguage& language,
                    const std::set<std::string>& skipping = {}, std::stop_token stop = {}) const;

    // name + ": unavailable (" + reason + ")"
    static std::string unavailable(std::string_view legName, std::string_view reason);
    // Whether a letter or a number is left once bracketed and parenthesised
    // stretches (sound labels such as "[music]") are removed.
    static bool goodEnough(std::string_view text);
    // The legs a stored trail names as having heard no speech.
    static std::set<std::string> legsThatHeardNoSpeech(const std::optional<std::string>& trail);
    // Whether a leg other than "cloud" already heard no speech in this capture.
    static bool deviceHeardNoSpeech(const CaptureRecord& record);

    Legs legs;
};

}  // namespace ZorurAza
