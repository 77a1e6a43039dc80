#pragma once

#include "standins/server/StandinServer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standins {

// What the stand-in holds for the phone and watch pipeline: notes with their
// privacy, issued transit keys, stored objects, the capture listing, the
// verdicts and transcripts tests set, and the operations received. Every
// member takes the one lock.
class CaptureWorld {
public:
    struct Note {
        std::string org;
        std::string privacy = "standard";
        nlohmann::json ciphertext;  // the byte-array text, or null
    };
    struct Key {
        std::string keyID;  // upper case with dashes, as the real server writes it
        std::string key;    // base64 of 32 bytes
    };

    std::mutex lock;
    std::map<std::string, Note> notes;           // by note id
    std::map<std::string, Key> keys;             // by lower-cased note id
    std::map<std::string, std::string> objects;  // object path -> bytes
    // Rows of the capture listing, newest first.
    std::vector<nlohmann::json> listing;
    // Verdicts on "aside" by capture id; `anyVerdict` for the others; without
    // either, the body's "heard_nothing" or "stock_only" decides.
    std::map<std::string, bool> verdicts;
    std::optional<bool> anyVerdict;
    // Transcripts by object path; `anyTranscript` for the others.
    std::map<std::string, std::string> transcripts;
    std::optional<std::string> anyTranscript;
    bool aiPermissionRequired = false;
    // A taken object name answers 409; true answers the 400 form instead.
    bool duplicateAs400 = false;
    // The plain recordings the "audio" op admitted, by
    // "<org>/<note>/<capture id>.wav" (kept beside the objects).
    // The transcripts written into notes by "create", "fill" and "row", by
    // note id, oldest first.
    std::map<std::string, std::vector<std::string>> texts;
    // Rows of the REST table capture, by id.
    std::map<std::string, nlohmann::json> captureRows;
    // The ciphertexts of "seal" ops by capture id, oldest first.
    std::map<std::string, std::vector<nlohmann::json>> sealed;
    // Capture ids whose "audio", "create", "fill", "row" or "seal" ops were
    // applied, by op: a repeat answers {"applied": false}.
    std::map<std::string, std::map<std::string, bool>> applied;
    // The last device report each person's device pushed with an
    // operation, with "pushed_at" and "received_at", by person and device.
    std::map<std::pair<std::string, std::string>, nlohmann::json> deviceReports;
    // Every operation body received, oldest first ("op" as sent; the
    // transcription requests as op "transcribe").
    std::vector<nlohmann::json> received;
};

// 401 without a live signed-in caller, 403 when the caller is no member of
// `org`; none when the call may go on.
std::optional<Reply> refuseCaller(StandinServer& server, const Caller& caller, const std::string& org);

// The sealed piece `sealed` opened with `key` under the scope parts
// ("capture_transit", org, note, id...); version 2 needs `keyHex` to be the
// header's key id. None when it does not open.
std::optional<std::string> openSealed(const std::string& sealed, const std::string& key,
                                      const std::optional<std::string>& keyHex, const std::vector<std::string>& scope);
// The write ops of the capture endpoint ("audio", "seal"); none for another op.
std::optional<Reply> captureWrite(CaptureWorld& world, const nlohmann::json& body);  // CaptureWorldWrites.cpp

// Keeps the "report" an operation carries as its device's last report;
// called under the world's lock.
void keepDeviceReport(CaptureWorld& world, const Caller& caller, const nlohmann::json& body);  // DeviceReportRoutes.cpp
void addDeviceReportRoutes(StandinServer& server, CaptureWorld& world);                        // DeviceReportRoutes.cpp

void addCaptureRoutes(StandinServer& server, CaptureWorld& world);   // CaptureRoutes.cpp
void addRestNoteRoutes(StandinServer& server, CaptureWorld& world);  // RestNoteRoutes.cpp
void addStorageRoutes(StandinServer& server, CaptureWorld& world);   // StorageRoutes.cpp

}  // namespace standins
