/*
 * Asks the web app to transcribe a recording that is already on the server: the request names the
 * stored object and carries no audio. attach supplies the capture store, the HTTP client and the
 * token source, and until then transcribe throws notAttached. transcribe finds the capture by its
 * file name, checks that it is uploaded, posts the request and returns the text. Refused answers
 * become Unavailable, whose kind tells a missing permission from other server errors.
 */
#include "ZorurAza/ServerNotes/ServerTranscriber.h"

#include "Platform/Http/Url.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

// Only server uses the status and message in its text: 503 with "busy" reads "server 503: busy".
ServerTranscriber::Unavailable::Unavailable(Case kind, std::int64_t status, std::string message)
    : kind_(kind), status_(status), message_(std::move(message)) {
    switch (kind_) {
        case Case::server:
            description_ = "server " + std::to_string(status_) + ": " + message_;
            break;
        case Case::notAttached:
            description_ = "no signed-in store yet";
            break;
        case Case::unknownCapture:
            description_ = "not a capture this device holds";
            break;
        case Case::notOnServerYet:
            description_ = "audio not on the server yet";
            break;
        case Case::permissionRequired:
            description_ = std::string(permissionRequiredCode);
            break;
    }
}

ServerTranscriber::ServerTranscriber(std::string app, VoiceTiming timing) : app_(std::move(app)), timing_(timing) {}

// Keeps a plain pointer to captures, so the store must outlive its use here; the client is shared.
// A second call replaces the whole link.
void ServerTranscriber::attach(CaptureStore& captures, std::shared_ptr<const SupabaseHTTP> http, TokenSource token) {
    std::lock_guard guard(lock_);
    link_ = Link{&captures, std::move(http), std::move(token)};
}

std::string ServerTranscriber::transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                                          std::stop_token stop) {
    std::optional<Link> link;
    {
        // The link is copied under the lock and used outside it, so a slow request does not block
        // attach, and a new link does not disturb a call under way.
        std::lock_guard guard(lock_);
        link = link_;
    }
    if (!link) throw Unavailable::notAttached();
    const auto record = link->captures->captureForAudioFile(audio.filename().string());
    if (!record) throw Unavailable::unknownCapture();
    if (!record->noteID || !record->orgID || !record->audioUploaded) throw Unavailable::notOnServerYet();

    nlohmann::json body = {
        {"note_id", *record->noteID},
        {"audio_path", ObjectPath::object(*record->orgID, *record->noteID, record->id, ".wav")},
        {"language", language.stored()},
    };
    if (record->durationMs) {
        // until_ms is sent only when the recording has a known duration and the timing yields a
        // cut; otherwise the field is absent.
        if (auto until = timing_.transcribeUntilMs(record->speechEndMs, *record->durationMs)) body["until_ms"] = *until;
    }
    const auto address = Platform::appendingPathComponents(app_, {"api", "transcribe"});
    if (!address) throw WireError::shape("bad path " + app_);
    const std::string bearer = link->token();
    const HTTPResponse answer = link->http->json("POST", *address, bearer, body, {}, stop);

    // Only status 200 with a string under "text" succeeds. A 200 with {"text": 5} falls through
    // and is thrown as a server error with status 200.
    if (answer.status == 200 && !answer.data.empty()) {
        // A 200 body that is not JSON is passed on as the parser's error.
        const auto parsed = nlohmann::json::parse(answer.data.begin(), answer.data.end());
        if (parsed.is_object()) {
            if (auto text = parsed.find("text"); text != parsed.end() && text->is_string())
                return text->get<std::string>();
        }
    }
    std::optional<std::string> message;
    const bool emptySuccess = answer.status >= 200 && answer.status <= 299 && answer.data.empty();
    if (!emptySuccess) {
        // Parsing without exceptions yields a discarded value for a body that is not JSON, so
        // message stays empty and the raw text is used below.
        const auto parsed = nlohmann::json::parse(answer.data.begin(), answer.data.end(), nullptr, false);
        if (parsed.is_object()) {
            if (auto error = parsed.find("error"); error != parsed.end() && error->is_string()) {
                message = error->get<std::string>();
            }
        }
    }
    // Both the status and the code must match; a 403 with another error stays a plain server
    // error.
    if (answer.status == 403 && message == permissionRequiredCode) throw Unavailable::permissionRequired();
    throw Unavailable::server(answer.status, message ? *message : answer.text());
}

}  // namespace ZorurAza
