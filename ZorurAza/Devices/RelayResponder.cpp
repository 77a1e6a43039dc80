#include "ZorurAza/Devices/RelayResponder.h"

#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {
namespace {

// A WAV header without one sample.
constexpr std::uintmax_t headerOnly = 45;

// White space and line ends off both ends, Unicode's (U+00A0, U+3000, U+2028
// and the rest), as the transcription chain trims its own text.
std::string trimmed(const std::string& text) {
    try {
        return Platform::trimWhitespaceAndNewlines(text);
    } catch (const Platform::UnicodeError&) {
        // A leg's text that is not UTF-8 still gets its ASCII blanks trimmed.
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos) return {};
        return text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
    }
}

}  // namespace

std::optional<RelayMessage> RelayResponder::answer(const std::filesystem::path& file, const nlohmann::json& request,
                                                   std::stop_token stop) const {
    auto message = RelayMessage::from(request);
    if (!message || message->kind() != RelayMessage::Kind::transcribe) return std::nullopt;
    const auto& capture = message->capture();
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (!error && size < headerOnly) return RelayMessage::failed(capture, noSpeech);

    auto outcome = leg_.transcribe(file, Privacy::private_, message->language(), stop);
    if (outcome.kind != LegOutcome::Kind::text) return RelayMessage::failed(capture, outcome.value);
    if (!TranscriptionChain::goodEnough(outcome.value)) return RelayMessage::failed(capture, noSpeech);
    return RelayMessage::transcript(capture, trimmed(outcome.value));
}

}  // namespace ZorurAza
