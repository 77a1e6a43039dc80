#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Keys/TransitKey.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/TokenSource.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ZorurAza {

class CaptureStore;

// One pass that brings the recording and transcript of every capture that
// belongs to a note to the server, sealed with the note's own key or with
// its transit key, and records in the store what arrived. Also the checks every upload of capture recordings to the
// storage bucket "captures" shares.
class CaptureUpload {
public:
    static constexpr std::int64_t defaultPartBytes = 8388608;

    // A recording sealed ahead, one object under "<org>/<note>/<name>".
    struct SealedPart {
        std::string name;
        Platform::Bytes data;
        std::string type;
        bool operator==(const SealedPart&) const = default;
    };
    // How a capture is sealed with its note's own key. Functions may throw.
    struct Sealing {
        std::function<Platform::Bytes(Platform::Bytes)> audio;
        // Label and bytes of one piece of a part-wise upload; may be empty.
        std::function<Platform::Bytes(const std::string&, Platform::Bytes)> piece;
        // When present, stored as they are; `audio` is never called.
        std::optional<std::vector<SealedPart>> parts;
        // The base64 sealed transcript; none: no row is written.
        std::function<std::optional<std::string>(const std::string&)> row;

        static Sealing fromParts(std::vector<SealedPart> parts,
                                 std::function<std::optional<std::string>(const std::string&)> row);
        // Sealing under a note key; version 2 with `keyID`, else 1.
        static Sealing key(Platform::BytesView key, const std::optional<std::string>& keyID, const std::string& org,
                           const std::string& note, const std::string& capture);
    };
    struct Transit {
        std::string route;  // the capture endpoint's path, used unchanged
    };
    struct Wait {};
    using Disposition = std::variant<Sealing, Transit, Wait>;
    using Decide = std::function<Disposition(const CaptureRecord&)>;

    struct Outcome {
        std::int64_t audio = 0;
        std::int64_t rows = 0;
        std::map<std::string, std::string> failures;  // capture id -> description
        bool operator==(const Outcome&) const = default;
    };

    CaptureUpload(CaptureStore& store, const SupabaseHTTP& http, TokenSource token);

    std::int64_t partBytes = defaultPartBytes;

    // One pass; throws only what ends it (isFatalUploadError, or the store's
    // failure to list the captures).
    Outcome run(const Decide& decide, std::stop_token stop = {});

    // A lost sign-in, a 401, or a server that cannot be reached.
    static bool isFatalUploadError(const std::exception& error);

    // Whether the object `path` is stored: its probe answers 200. Any other
    // status reads as not stored; the token's and the request's failures
    // are thrown, and so is WireError shape for a path that names no object.
    static bool objectExists(std::string_view path, const SupabaseHTTP& http, const TokenSource& token,
                             std::stop_token stop = {});
    // An upload answer that says the object is already there: 400 or 409
    // with "Duplicate" or "already exists" in its text.
    static bool isDuplicateUpload(const HTTPResponse& answer);
    // i of a name ending in ".part-<i>-of-<n>"; none without that ending or
    // when i does not fit.
    static std::optional<std::int64_t> partNumber(std::string_view name);

private:
    void uploadCapture(const CaptureRecord& record, const Decide& decide, Outcome& outcome, std::stop_token stop);
    void sealedBranch(const CaptureRecord& record, const Sealing& sealing, Outcome& outcome, std::stop_token stop);
    void uploadSealedAudio(const CaptureRecord& record, const std::string& folder, const std::string& file,
                           const Sealing& sealing, std::stop_token stop);
    void writeCaptureRow(const CaptureRecord& record, const Sealing& sealing, const std::string& name, Outcome& outcome,
                         std::stop_token stop);
    void uploadTransit(const CaptureRecord& record, const std::string& route, Outcome& outcome, std::stop_token stop);
    std::optional<TransitKey> issuedTransitKey(const std::string& org, const std::string& note, std::stop_token stop);
    void uploadTransitAudio(const CaptureRecord& record, const TransitKey& key, const std::string& route,
                            std::stop_token stop);
    bool sendOp(const std::string& route, const nlohmann::json& body, const std::string& note, const std::string& op,
                std::stop_token stop);
    void storeBytes(const std::string& name, Platform::Bytes bytes, const std::string& type, std::stop_token stop);
    void setFlag(const char* flag, const std::string& id);

    CaptureStore& store_;
    const SupabaseHTTP& http_;
    TokenSource token_;
};

}  // namespace ZorurAza
