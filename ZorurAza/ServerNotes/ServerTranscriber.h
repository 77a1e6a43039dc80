#pragma once

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Recording/VoiceTiming.h"
#include "ZorurAza/ServerNotes/TokenSource.h"
#include "ZorurAza/Transcription/CloudTranscriber.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// Transcription by the notes service's web side of the copy of a recording
// that is already uploaded for its note. It sends no audio, only the
// object's path, and where to stop listening when the recording ran on long
// after the speech ended.
class ServerTranscriber final : public CloudTranscriber {
public:
    static constexpr std::string_view permissionRequiredCode = "ai_permission_required";

    class Unavailable : public std::exception {
    public:
        enum class Case { server, notAttached, unknownCapture, notOnServerYet, permissionRequired };

        static Unavailable server(std::int64_t status, std::string message) {
            return {Case::server, status, std::move(message)};
        }
        static Unavailable notAttached() { return {Case::notAttached, 0, {}}; }
        static Unavailable unknownCapture() { return {Case::unknownCapture, 0, {}}; }
        static Unavailable notOnServerYet() { return {Case::notOnServerYet, 0, {}}; }
        static Unavailable permissionRequired() { return {Case::permissionRequired, 0, {}}; }

        Case kind() const { return kind_; }
        std::int64_t status() const { return status_; }
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const Unavailable& a, const Unavailable& b) {
            if (a.kind_ != b.kind_) return false;
            return a.kind_ != Case::server || (a.status_ == b.status_ && a.message_ == b.message_);
        }

    private:
        Unavailable(Case kind, std::int64_t status, std::string message);

        Case kind_;
        std::int64_t status_;
        std::string message_;
        std::string description_;
    };

    ServerTranscriber(std::string app, VoiceTiming timing = VoiceTiming::standard());

    const std::string& app() const { return app_; }
    // Links the store, client and token source; replaces an earlier link.
    // The store must outlive the link (its owner, the capture service, owns
    // this transcriber too).
    void attach(CaptureStore& captures, std::shared_ptr<const SupabaseHTTP> http, TokenSource token);

    std::string transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                           std::stop_token stop) override;

private:
    struct Link {
        CaptureStore* captures;
        std::shared_ptr<const SupabaseHTTP> http;
        TokenSource token;
    };

    std::string app_;
    VoiceTiming timing_;
    std::mutex lock_;  // guards link_ only
    std::optional<Link> link_;
};

}  // namespace ZorurAza
