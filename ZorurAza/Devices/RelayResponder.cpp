/*
 * Turns one received transcribe request and its recording into the message to send back. A
 * dictionary that is no such request gets no answer; otherwise the result is a transcript or a
 * failure, under the request's own capture.
 */
#include "ZorurAza/Devices/RelayResponder.h"

#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {
namespace {

// A WAV header without one sample.
constexpr std::uintmax_t headerOnly = 45;

}  // namespace

std::optional<RelayMessage> RelayResponder::answer(const std::filesystem::path& file, const nlohmann::json& request,
                                                   std::stop_token stop) const {
    auto message = RelayMessage::from(request);
    if (!message || message->kind() != RelayMessage::Kind::transcribe) return std::nullopt;
    const auto& capture = message->capture();
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // A file of 44 bytes or fewer is answered without running the leg. When the size cannot be
    // read, the leg still gets the file and its outcome decides.
    if (!error && size < headerOnly) return RelayMessage::failed(capture, noSpeech);

    auto outcome = leg_.transcribe(file, Privacy::private_, message->language(), stop);
    if (outcome.kind != LegOutcome::Kind::text) return RelayMessage::failed(capture, outcome.value);
    if (!TranscriptionChain::goodEnough(outcome.value)) return RelayMessage::failed(capture, noSpeech);
    return RelayMessage::transcript(capture, Platform::trimWhitespaceAndNewlinesLeniently(outcome.value));
}

}  // namespace ZorurAza
