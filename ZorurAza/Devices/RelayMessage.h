#pragma once

#include "ZorurAza/Capture/CaptureLanguage.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>

namespace ZorurAza {

// A message between watch and phone about one capture: the watch's request
// to transcribe, or the phone's answer (the transcript, or why it failed).
// Travels as a dictionary of texts.
class RelayMessage {
public:
    enum class Kind { transcribe, transcript, failed };

    static RelayMessage transcribe(std::string capture, CaptureLanguage language);
    static RelayMessage transcript(std::string capture, std::string text);
    static RelayMessage failed(std::string capture, std::string reason);

    // Reads a received dictionary (a JSON object of any values); none when it
    // is no valid message.
    static std::optional<RelayMessage> from(const nlohmann::json& dictionary);

    Kind kind() const { return kind_; }
    const std::string& capture() const { return capture_; }
    // The language of a request (automatic for the answers).
    const CaptureLanguage& language() const { return language_; }
    // The transcript's text or the failure's reason (empty for a request).
    const std::string& text() const { return text_; }

    // {"kind", "capture", and "language", "text" or "reason"}.
    std::map<std::string, std::string> dictionary() const;

    bool operator==(const RelayMessage&) const = default;

private:
    RelayMessage(Kind kind, std::string capture, CaptureLanguage language, std::string text)
        : kind_(kind), capture_(std::move(capture)), language_(std::move(language)), text_(std::move(text)) {}

    Kind kind_;
    std::string capture_;
    CaptureLanguage language_;
    std::string text_;
};

}  // namespace ZorurAza
