// A capture's recording into the bucket "captures": sealed with the note's
// transit key for a standard note, with the note key for a private one.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace ZorurAza {

namespace {

std::int64_t recordingSize(const std::filesystem::path& file) {
    // A failed stat throws with its errno; an empty file is no failure and gives 0.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the size of " + file.string());
    }
    return status.st_size;
}

Platform::Bytes readWhole(const std::filesystem::path& file, std::int64_t size) {
    // The whole file is read as part 1 of a part size equal to its length. An empty file would
    // make that size 0, so it is raised to 1.
    return AudioParts::readPart(file, 1, std::max<std::int64_t>(size, 1));
}

void storeObject(const std::string& name, Platform::Bytes bytes, const SupabaseHTTP& http, const TokenSource& token,
                 std::stop_token stop) {
    const std::string address = ObjectPath::storePath(name);
    const std::string bearer = token();
    std::optional<Platform::Bytes> body(std::move(bytes));
    const HTTPResponse answer = http.send("POST", address, bearer, body, "application/octet-stream", {}, stop);
    // An object already stored under this name counts as success, so an upload repeated after a
    // lost answer does not fail.
    if (answer.status == 200 || CaptureUpload::isDuplicateUpload(answer)) return;
    if (answer.status == 401) throw AuthError::signedOut();
    throw ServerNotesRefused::server("audio upload", answer.status, answer.text());
}

// The transit key id as it appears in object names and sealed headers; the
// server's text is checked, as it becomes part of an object name.
std::string transitKeyHex(const TransitKey& transitKey) {
    std::string hex = transitKey.hex();
    // Only lower-case hex of the exact length passes, which keeps slashes, dots and upper-case
    // spellings out of the object name.
    const bool isHex =
        hex.size() == 2 * Seal::keyIDSize && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!isHex) throw Seal::Unreadable();
    return hex;
}

}  // namespace

std::string ServerNotes::transitObjectName(const std::string& org, const std::string& note,
                                           const std::string& captureID, const TransitKey& transitKey) {
    const std::string hex = transitKeyHex(transitKey);
    // The key id is part of the name, so audio sealed with a replacement key goes to a new object
    // and does not meet the one sealed with the earlier key.
    return ObjectPath::object(org, note, captureID, "." + hex + ".transit");
}

// The sealed objects are stored first, then the server is told with the "audio" op, and only then
// is the capture marked uploaded. A failure at any step leaves the mark unset, and the next
// attempt runs through the same order.
void ServerNotes::uploadAudio(const CaptureRecord& record, const std::string& org, const std::string& note,
                              const TransitKey& transitKey, const std::string& address, const SupabaseHTTP& http,
                              const TokenSource& token, std::stop_token stop) {
    const std::filesystem::path file = captures_.audioURL(record);
    const std::int64_t size = recordingSize(file);
    const std::string name = transitObjectName(org, note, record.id, transitKey);
    // This stays null for a recording stored as one object and holds the number of parts
    // otherwise.
    nlohmann::json parts = nullptr;
    if (!AudioParts::parted(size, partBytes_)) {
        auto sealed = Seal::sealTransit(transitKey, org, note, record.id + "#audio", readWhole(file, size));
        storeObject(name, std::move(sealed), http, token, stop);
    } else {
        const std::int64_t count = AudioParts::partCount(size, partBytes_);
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string partName = AudioParts::partName(name, i, count);
            // Parts already on the server are neither read nor sealed again. If parts 1 to 3 of 5
            // arrived before an interruption, the next run sends just 4 and 5.
            if (CaptureUpload::objectExists(partName, http, token, stop)) continue;
            // Each part is sealed under its own number, from "#1" up, and a whole recording under
            // "#audio", so the label tells the pieces of one capture apart.
            auto sealed = Seal::sealTransit(transitKey, org, note, record.id + "#" + std::to_string(i),
                                            AudioParts::readPart(file, i, partBytes_));
            storeObject(partName, std::move(sealed), http, token, stop);
        }
        parts = count;
    }
    const nlohmann::json body = withReport({{"op", "audio"},
                                            {"capture_id", record.id},
                                            {"org", org},
                                            {"note_id", note},
                                            {"key_id", transitKey.keyID},
                                            {"parts", parts}});
    const std::string bearer = token();
    const HTTPResponse answer = http.json("POST", address, bearer, body, {}, stop);
    // Both reasons are handled before appliedAnswer, which would throw a plain refusal and leave
    // the useless key in the store. Once the key is forgotten, issueTransitKeys can request
    // another for a standard note; a note found private is marked so and no longer qualifies.
    switch (conflictReason(answer)) {
        case ConflictReason::private_:
            forgetTransitKey(Forget::keyAndMarkPrivate, record.id, note);
            throw Refused::server("audio", 409, "the note is private");
        case ConflictReason::rekey:
            forgetTransitKey(Forget::keyOnly, record.id, note);
            throw Refused::server("audio", 409, "the transit key is gone");
        case ConflictReason::none:
            break;
    }
    // Only the exception matters here: a 200 with a JSON object is accepted even if its "applied"
    // is false.
    appliedAnswer(answer, "audio");
    captures_.markAudioUploaded(record.id);
}

Platform::Bytes ServerNotes::sealPiece(const std::string& label, Platform::BytesView bytes, Platform::BytesView noteKey,
                                       const std::optional<std::string>& keyID, const std::string& org,
                                       const CaptureRecord& record) {
    // A capture without a note id is sealed under its own id, the same fallback the unparted
    // upload uses. The label after "#" separates the pieces.
    const Seal::Scope scope =
        Seal::Scope::CaptureAudio{org, record.noteID.value_or(record.id), record.id + "#" + label};
    return Seal::sealBytes(noteKey, scope, bytes, keyID ? std::optional<std::string_view>(*keyID) : std::nullopt);
}

void ServerNotes::uploadPrivateAudio(const CaptureRecord& record, const std::string& org, const SupabaseHTTP& http,
                                     const TokenSource& token, const std::optional<Platform::Bytes>& noteKey,
                                     const std::optional<std::string>& keyID, std::stop_token stop) {
    // The key is checked after the privacy, so a standard capture is turned away even when a note
    // key was handed in. Both checks come before the file is touched.
    if (privacy(record) != Privacy::private_) throw Refused::noTransitKey();
    if (!noteKey) throw Refused::privateKeyUnavailable();
    const std::filesystem::path file = captures_.audioURL(record);
    const std::int64_t size = recordingSize(file);
    const std::string name = audioPath(record, org);
    const std::optional<std::string_view> id = keyID ? std::optional<std::string_view>(*keyID) : std::nullopt;
    if (AudioParts::parted(size, partBytes_)) {
        // The upload takes folder and name apart, so the path is cut at its last slash: "a/b/c"
        // gives "a/b" and "c".
        const auto slash = name.rfind('/');
        // The sealer holds the key, the record and the other arguments by reference, so it must
        // not be used after this call returns.
        const AudioParts::Sealer sealer = [&](const std::string& label, Platform::Bytes bytes) {
            return sealPiece(label, bytes, *noteKey, keyID, org, record);
        };
        AudioParts::upload(file, name.substr(0, slash), name.substr(slash + 1), "audio/wav", partBytes_, sealer, http,
                           token, stop);
    } else {
        // A whole recording is sealed under the bare capture id, without the "#" label that
        // sealPiece adds to each part. Whoever opens it must build the same scope.
        const Seal::Scope scope = Seal::Scope::CaptureAudio{org, record.noteID.value_or(record.id), record.id};
        storeObject(name, Seal::sealBytes(*noteKey, scope, readWhole(file, size), id), http, token, stop);
    }
    // Unlike uploadAudio, this path sends no "audio" op; once the objects are stored, the local
    // mark completes it.
    captures_.markAudioUploaded(record.id);
}

}  // namespace ZorurAza
