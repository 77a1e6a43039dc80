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
    // Every operation body received, oldest first ("op" as sent; the
    // transcription requests as op "transcribe").
    std::vector<nlohmann::json> received;
};

// 401 without a live signed-in caller, 403 when the caller is no member of
// `org`; none when the call may go on.
std::optional<Reply> refuseCaller(StandinServer& server, const Caller& caller, const std::string& org);

void addCaptureRoutes(StandinServer& server, CaptureWorld& world);   // CaptureRoutes.cpp
void addRestNoteRoutes(StandinServer& server, CaptureWorld& world);  // RestNoteRoutes.cpp
void addStorageRoutes(StandinServer& server, CaptureWorld& world);   // StorageRoutes.cpp

}  // namespace standins
