/*
 * Converts relay messages between their typed form and a flat dictionary of texts, with "kind"
 * deciding which other keys count. Reading checks the keys its kind needs and then builds the
 * message through the same factories that callers use. A transcript and a failure reason share one
 * text field, so the kind must be known before that text is interpreted.
 */
#include "ZorurAza/Devices/RelayMessage.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

RelayMessage RelayMessage::transcribe(std::string capture, CaptureLanguage language) {
    return RelayMessage(Kind::transcribe, std::move(capture), std::move(language), {});
}

RelayMessage RelayMessage::transcript(std::string capture, std::string text) {
    // An answer has no language of its own: the automatic one only fills the field, and
    // dictionary() does not write it for this kind.
    return RelayMessage(Kind::transcript, std::move(capture), CaptureLanguage::automatic(), std::move(text));
}

RelayMessage RelayMessage::failed(std::string capture, std::string reason) {
    return RelayMessage(Kind::failed, std::move(capture), CaptureLanguage::automatic(), std::move(reason));
}

std::optional<RelayMessage> RelayMessage::from(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    auto kind = dictionary.find("kind");
    auto capture = dictionary.find("capture");
    if (kind == dictionary.end() || !kind->is_string()) return std::nullopt;
    // The capture id ties an answer to its recording, so an empty one is refused for each kind.
    // This holds only for messages read here; the factories do not check it.
    if (capture == dictionary.end() || !capture->is_string() || capture->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    const auto& kindText = kind->get_ref<const std::string&>();
    std::string id = capture->get<std::string>();
    if (kindText == "transcribe") {
        auto language = dictionary.find("language");
        if (language == dictionary.end() || !language->is_string()) return std::nullopt;
        // A language that cannot be read refuses the request; it is not replaced by the automatic
        // one.
        auto read = CaptureLanguage::fromStored(language->get_ref<const std::string&>());
        if (!read) return std::nullopt;
        return transcribe(std::move(id), *read);
    }
    if (kindText == "transcript") {
        auto text = dictionary.find("text");
        if (text == dictionary.end() || !text->is_string()) return std::nullopt;
        return transcript(std::move(id), text->get<std::string>());
    }
    if (kindText == "failed") {
        auto reason = dictionary.find("reason");
        // A failure stays a failure even when its reason is missing or not a string, and gets a
        // stock sentence. An empty string counts as a reason and is kept.
        if (reason == dictionary.end() || !reason->is_string()) {
            return failed(std::move(id), "the iPhone could not transcribe it");
        }
        return failed(std::move(id), reason->get<std::string>());
    }
    // A kind outside the three above is no message, whatever else the dictionary holds.
    return std::nullopt;
}

std::map<std::string, std::string> RelayMessage::dictionary() const {
    switch (kind_) {
        case Kind::transcribe:
            return {{"kind", "transcribe"}, {"capture", capture_}, {"language", language_.stored()}};
        case Kind::transcript:
            return {{"kind", "transcript"}, {"capture", capture_}, {"text", text_}};
        case Kind::failed:
            return {{"kind", "failed"}, {"capture", capture_}, {"reason", text_}};
    }
    // Reached only if kind_ holds a value that no case above names.
    return {};
}

}  // namespace ZorurAza
