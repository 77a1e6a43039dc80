// The upload pass: every capture that belongs to a note, its recording and
// its transcript, sealed with the note's key or its transit key.
#include "ZorurAza/ServerNotes/CaptureUpload.h"

#include "Platform/Http/HttpTransport.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/NetworkFault.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace ZorurAza {

using namespace ServerNotesSupport;

namespace {

std::int64_t fileSize(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the size of " + file.string());
    }
    return status.st_size;
}

// The heard transcript wins over the raw one. With neither, the recording is still uploaded and
// the transcript stays due for a later pass.
std::optional<std::string> transcriptText(const CaptureRecord& record) {
    return record.heardTranscript ? record.heardTranscript : record.rawTranscript;
}

// The view points into keyID's own string and must not outlive it; in Sealing::key that string
// lives in the function that makes the call.
std::optional<std::string_view> idView(const std::optional<std::string>& keyID) {
    return keyID ? std::optional<std::string_view>(*keyID) : std::nullopt;
}

}  // namespace

CaptureUpload::Sealing CaptureUpload::Sealing::fromParts(
    std::vector<SealedPart> parts, std::function<std::optional<std::string>(const std::string&)> row) {
    Sealing sealing;
    // uploadSealedAudio returns after storing the ready parts and does not get to `audio`; the
    // throw makes any other use fail loudly instead of storing something wrong. `piece` stays
    // empty.
    sealing.audio = [](Platform::Bytes) -> Platform::Bytes {
        throw WireError::shape("a recording sealed in parts has no whole");
    };
    sealing.parts = std::move(parts);
    sealing.row = std::move(row);
    return sealing;
}

CaptureUpload::Sealing CaptureUpload::Sealing::key(Platform::BytesView key, const std::optional<std::string>& keyID,
                                                   const std::string& org, const std::string& note,
                                                   const std::string& capture) {
    // Each function keeps its own copy of the key.
    const Platform::Bytes bytes(key.begin(), key.end());
    Sealing sealing;
    sealing.audio = [=](Platform::Bytes audio) {
        return Seal::sealBytes(bytes, Seal::Scope::CaptureAudio{org, note, capture}, audio, idView(keyID));
    };
    // A piece is sealed in the same kind of scope as a whole recording, with its label, such as
    // "c1.sealed#2", in the place of the capture id.
    sealing.piece = [=](const std::string& label, Platform::Bytes piece) {
        return Seal::sealBytes(bytes, Seal::Scope::CaptureAudio{org, note, label}, piece, idView(keyID));
    };
    sealing.row = [=](const std::string& text) -> std::optional<std::string> {
        return Seal::sealCapture(bytes, idView(keyID), org, note, capture, text, std::nullopt);
    };
    return sealing;
}

CaptureUpload::CaptureUpload(CaptureStore& store, const SupabaseHTTP& http, TokenSource token)
    : store_(store), http_(http), token_(std::move(token)) {}

// Decides whether run stops or goes on with the next capture. Errors of other types, such as the
// std::system_error of a recording that cannot be read, are not fatal and concern one capture
// only.
bool CaptureUpload::isFatalUploadError(const std::exception& error) {
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) return auth->kind() == AuthError::Case::signedOut;
    if (const auto* wire = dynamic_cast<const WireError*>(&error)) {
        return wire->kind() == WireError::Case::http && wire->status() == 401;
    }
    if (const auto* http = dynamic_cast<const Platform::HttpError*>(&error)) return NetworkFault::notSent(*http);
    return false;
}

CaptureUpload::Outcome CaptureUpload::run(const Decide& decide, std::stop_token stop) {
    Outcome outcome;
    for (const auto& record : store_.all()) {
        // Both flags must be set for a capture to be finished; with only one set it is visited
        // again for the missing half.
        if (!record.noteID || !record.orgID || (record.audioUploaded && record.serverWritten)) continue;
        try {
            uploadCapture(record, decide, outcome, stop);
        } catch (const std::exception& error) {
            // A lost sign-in or an unreachable server would meet the following captures too, so
            // the pass ends and its outcome is lost to the caller. The flags already set in the
            // store remain, and the next pass goes on from them.
            if (isFatalUploadError(error)) throw;
            outcome.failures[record.id] = error.what();
        }
    }
    return outcome;
}

// Wait matches neither branch: nothing is sent and no flag changes, so the next pass asks `decide`
// again.
void CaptureUpload::uploadCapture(const CaptureRecord& record, const Decide& decide, Outcome& outcome,
                                  std::stop_token stop) {
    const Disposition disposition = decide(record);
    if (const auto* sealing = std::get_if<Sealing>(&disposition)) {
        sealedBranch(record, *sealing, outcome, stop);
    } else if (const auto* transit = std::get_if<Transit>(&disposition)) {
        uploadTransit(record, transit->route, outcome, stop);
    }
}

// A column name cannot be bound as a parameter, so `flag` becomes part of the statement's text and
// must be a literal column name. The id is bound.
void CaptureUpload::setFlag(const char* flag, const std::string& id) {
    store_.db()->run(std::string("update capture set ") + flag + " = 1 where id = ?", {id});
}

void CaptureUpload::storeBytes(const std::string& name, Platform::Bytes bytes, const std::string& type,
                               std::stop_token stop) {
    const std::string bearer = token_();
    std::optional<Platform::Bytes> body(std::move(bytes));
    const HTTPResponse answer = http_.send("POST", ObjectPath::storePath(name), bearer, body, type, {}, stop);
    // A duplicate counts as stored, so an upload whose answer was lost can be repeated in a later
    // pass.
    if (answer.status == 200 || isDuplicateUpload(answer)) return;
    throw WireError::http("audio upload", answer.status, answer.text());
}

// Recording first, row second: the row names the object in audio_path, so that object has to be
// stored by then.
void CaptureUpload::sealedBranch(const CaptureRecord& record, const Sealing& sealing, Outcome& outcome,
                                 std::stop_token stop) {
    const std::string folder = ObjectPath::folder(*record.orgID, *record.noteID);
    const std::string file = record.id + ".sealed";
    ObjectPath::checkSegment(file);
    const std::string name = folder + "/" + file;
    // A set flag is checked against the server, and a recording no longer found there is uploaded
    // and counted again. For a recording sent in parts by AudioParts, this name is the manifest,
    // which is stored last and so stands for all of them. Without the flag no probe is made.
    if (!record.audioUploaded || !objectExists(name, http_, token_, stop)) {
        uploadSealedAudio(record, folder, file, sealing, stop);
        // Set only after every object was stored. If one fails, the flag stays unset and the next
        // pass starts over, skipping the parts its probes find.
        setFlag("audio_uploaded", record.id);
        outcome.audio += 1;
    }
    writeCaptureRow(record, sealing, name, outcome, stop);
}

void CaptureUpload::uploadSealedAudio(const CaptureRecord& record, const std::string& folder, const std::string& file,
                                      const Sealing& sealing, std::stop_token stop) {
    if (sealing.parts) {
        for (const auto& part : *sealing.parts) {
            ObjectPath::checkSegment(part.name);
            const std::string name = folder + "/" + part.name;
            // The object with the capture's main name is sent without a probe; the other parts are
            // skipped when already stored.
            if (part.name != file && objectExists(name, http_, token_, stop)) continue;
            storeBytes(name, part.data, part.type, stop);
        }
        return;
    }
    const std::filesystem::path audio = store_.audioURL(record);
    const std::int64_t size = fileSize(audio);
    // A recording of exactly partBytes is still sent whole. With the default of 8388608, one byte
    // more makes two parts, the second of them 1 byte long.
    if (size > partBytes) {
        if (!sealing.piece) throw WireError::shape("a recording past one part, sealed whole");
        // The first sealer is left empty, so each object is sealed once, by `piece`. `file` serves
        // both as the base name and as the label base, which is how uploadSealed tells the
        // manifest from a part.
        AudioParts::uploadSealed(audio, folder, file, "audio/wav", partBytes, {}, http_, token_, sealing.piece, file,
                                 stop);
        return;
    }
    // readPart refuses a part size of 0, hence the lower bound of 1; an empty recording is read as
    // no bytes and sealed like any other.
    storeBytes(folder + "/" + file, sealing.audio(AudioParts::readPart(audio, 1, std::max<std::int64_t>(size, 1))),
               "application/octet-stream", stop);
}

void CaptureUpload::writeCaptureRow(const CaptureRecord& record, const Sealing& sealing, const std::string& name,
                                    Outcome& outcome, std::stop_token stop) {
    const auto text = transcriptText(record);
    if (!text || record.serverWritten) return;
    nlohmann::json row = {{"id", record.id},
                          {"org_id", *record.orgID},
                          {"note_id", *record.noteID},
                          {"audio_path", name},
                          {"duration_ms", record.durationMs.value_or(0)}};
    const auto sealed = sealing.row(*text);
    // Without a sealed text no row is written and the flag stays unset, so a later pass tries
    // again.
    if (!sealed) return;
    const auto bytes = Platform::base64Decode(*sealed);
    if (!bytes) throw WireError::shape("sealed capture");
    // Postgres takes binary values as hex text after "\x", so the base64 is decoded first: the
    // bytes 01 02 03 are sent as \x010203.
    row["ciphertext"] = "\\x" + Seal::hexString(*bytes);
    const std::string bearer = token_();
    const HTTPResponse answer =
        http_.json("POST", "rest/v1/capture", bearer, row, {{"Prefer", "return=minimal"}}, stop);
    // A 409 is taken to mean that the row is already there, as after an earlier try whose answer
    // was lost, and counts as written.
    if (answer.status != 201 && answer.status != 409) throw WireError::http("capture", answer.status, answer.text());
    setFlag("server_written", record.id);
    outcome.rows += 1;
}

void CaptureUpload::uploadTransit(const CaptureRecord& record, const std::string& route, Outcome& outcome,
                                  std::stop_token stop) {
    const std::string& org = *record.orgID;
    const std::string& note = *record.noteID;
    const auto key = issuedTransitKey(org, note, stop);
    // Without a key nothing can be sealed; both flags stay as they are and the capture waits for a
    // later pass.
    if (!key) return;
    const auto text = transcriptText(record);
    // Reads *text, so it may be called only while rowDue holds.
    const auto sendRow = [&] {
        const nlohmann::json body = {
            {"op", "row"},
            {"capture_id", record.id},
            {"org", org},
            {"note_id", note},
            {"key_id", key->keyID},
            {"duration_ms", record.durationMs.value_or(0)},
            {"sealed_transcript", Seal::sealTransitTranscript(*key, org, note, record.id + "#row", *text)}};
        sendOp(route, body, note, "row", stop);
    };
    const bool rowDue = text && !record.serverWritten;
    // The recording is announced before the transcript. If sendRow throws, audio_uploaded is not
    // set either, so the next pass repeats the audio step: parts found by the probe are skipped,
    // and a whole object that is already there is accepted as a duplicate.
    if (!record.audioUploaded) {
        uploadTransitAudio(record, *key, route, stop);
        if (rowDue) sendRow();
        setFlag("audio_uploaded", record.id);
        outcome.audio += 1;
        if (!rowDue) return;
    } else {
        if (!rowDue) return;
        sendRow();
    }
    // Both branches get here only after sendRow returned without throwing.
    setFlag("server_written", record.id);
    outcome.rows += 1;
}

std::optional<TransitKey> CaptureUpload::issuedTransitKey(const std::string& org, const std::string& note,
                                                          std::stop_token stop) {
    // A key kept in the store is used without asking the server. sendOp deletes it on a conflict,
    // and that makes the next call request one again.
    if (auto key = store_.transitKey(note)) return key;
    const std::string bearer = token_();
    const HTTPResponse answer = http_.json("POST", "rest/v1/rpc/watch_transit_issue", bearer,
                                           {{"p_org", org}, {"p_notes", nlohmann::json::array({note})}}, {}, stop);
    // The body never goes into the error: a mangled answer may hold keys.
    if (answer.status != 200) throw WireError::http("transit key", answer.status, answer.text());
    if (answer.data.empty()) return std::nullopt;
    const auto value = parseJSON(answer.data);
    if (!value) throw WireError::http("transit key", 200, "");
    if (!value->is_array()) return std::nullopt;
    // One element that is not an object voids the whole answer before any key is taken from it.
    for (const auto& item : *value) {
        if (!item.is_object()) return std::nullopt;
    }
    for (const auto& item : *value) {
        const auto noteID = textOf(item, "note_id");
        // Ids are compared in lower case, since the server may spell the same id differently. The
        // first match decides: if its key id or key is missing or malformed, the result is none
        // and later items are not tried.
        if (!noteID || lowerASCII(*noteID) != lowerASCII(note)) continue;
        const auto keyID = textOf(item, "key_id");
        const auto keyText = textOf(item, "key");
        if (!keyID || !keyText) return std::nullopt;
        auto bytes = Platform::base64DecodeIgnoringWhitespace(*keyText);
        // A transit key is exactly 32 bytes; any other length is treated as no key.
        if (!bytes || bytes->size() != 32) return std::nullopt;
        TransitKey key{note, *keyID, std::move(*bytes)};
        // Kept so that other captures of the note, and later passes, find it without another
        // request.
        store_.addTransitKeys({key}, CaptureStore::Taken::yes);
        return key;
    }
    return std::nullopt;
}

void CaptureUpload::uploadTransitAudio(const CaptureRecord& record, const TransitKey& key, const std::string& route,
                                       std::stop_token stop) {
    const std::string& org = *record.orgID;
    const std::string& note = *record.noteID;
    const std::filesystem::path audio = store_.audioURL(record);
    const std::int64_t size = fileSize(audio);
    const std::string name = ServerNotes::transitObjectName(org, note, record.id, key);
    // Stays null for a recording sent whole and becomes the number of parts otherwise. No manifest
    // is stored on this route, so the "audio" op below is what carries the count.
    nlohmann::json parts = nullptr;
    if (size > partBytes) {
        const std::int64_t count = AudioParts::partCount(size, partBytes);
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string partName = AudioParts::partName(name, i, count);
            // Parts stored by an earlier, broken-off pass are skipped before they are read and
            // sealed.
            if (objectExists(partName, http_, token_, stop)) continue;
            storeBytes(partName,
                       Seal::sealTransit(key, org, note, record.id + "#" + std::to_string(i),
                                         AudioParts::readPart(audio, i, partBytes)),
                       "application/octet-stream", stop);
        }
        parts = count;
    } else {
        // The whole recording is sealed under "c1#audio" for a capture "c1", and part 2 of a split
        // one under "c1#2", so the labels do not collide.
        storeBytes(name,
                   Seal::sealTransit(key, org, note, record.id + "#audio",
                                     AudioParts::readPart(audio, 1, std::max<std::int64_t>(size, 1))),
                   "application/octet-stream", stop);
    }
    // Sent after all objects are stored, so the endpoint is not told of a recording that is still
    // incomplete.
    sendOp(route,
           {{"op", "audio"},
            {"capture_id", record.id},
            {"org", org},
            {"note_id", note},
            {"key_id", key.keyID},
            {"parts", parts}},
           note, "audio", stop);
}

bool CaptureUpload::sendOp(const std::string& route, const nlohmann::json& body, const std::string& note,
                           const std::string& op, std::stop_token stop) {
    const std::string bearer = token_();
    const HTTPResponse answer = http_.json("POST", route, bearer, body, {}, stop);
    const ConflictReason reason = ServerNotes::conflictReason(answer);
    // A conflict is looked for before the general status check, because it also has to drop the
    // kept transit key. The 409 thrown is not fatal: run notes it for this capture and goes on.
    if (reason != ConflictReason::none) {
        Platform::bestEffort("forget transit key", [&] {
            store_.db()->run("delete from transit_key where note_id = ?", {lowerASCII(note)});
        });
        throw WireError::http(op, 409,
                              reason == ConflictReason::private_ ? "the note is private" : "the transit key is gone");
    }
    if (answer.status != 200) throw WireError::http(op, answer.status, answer.text());
    const auto value = parseJSON(answer.data);
    if (!value || !value->is_object()) throw WireError::http(op, answer.status, answer.text());
    // An answer without "applied" counts as applied.
    return boolOf(*value, "applied").value_or(true);
}

}  // namespace ZorurAza
