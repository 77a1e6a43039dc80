// A capture's transcript into its created note.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "ZorurAza/Seal/Seal.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

// A configured source replaces the default one entirely: if it yields no key, the default is not
// tried.
std::optional<Platform::Bytes> ServerNotes::loadPersonKey(Session& session, const SupabaseHTTP& http) const {
    if (const auto source = personKey()) return source(session, http);
    return defaultPersonKey(session, http);
}

// False has a single meaning: the note is private and no person key could be loaded. Refusals are
// thrown, and true means the server took the transcript.
bool ServerNotes::fill(const std::string& transcript, const std::string& address, const CaptureRecord& record,
                       const std::string& org, const std::string& note, Session& session, const SupabaseHTTP& http,
                       const TokenSource& token, std::stop_token stop) {
    Database& db = *captures_.db();
    // Shared by a note known to be private from the start and one the server reveals as private in
    // its answer. The transcript is sealed with the person key, not with a transit key.
    const auto sealedFill = [&] {
        const auto key = loadPersonKey(session, http);
        if (!key) return false;
        const std::string sealed =
            Seal::sealCapture(*key, std::nullopt, org, note, record.id, transcript, std::nullopt);
        const nlohmann::json body = withReport({{"op", "seal"},
                                                {"sealed_op", "fill"},
                                                {"capture_id", record.id},
                                                {"org", org},
                                                {"note_id", note},
                                                {"ciphertext", sealed}});
        const std::string bearer = token();
        appliedAnswer(http.json("POST", address, bearer, body, {}, stop), "seal");
        // Set only after appliedAnswer has returned without throwing, so a refused fill stays due.
        // The server_written flag is left alone here, in contrast to the transit path.
        db.run("update capture set note_filled = 1 where id = ?", {record.id});
        return true;
    };
    if (privacy(record) == Privacy::private_) return sealedFill();

    const auto transitKey = captures_.transitKey(note);
    // No key is requested from here; issueTransitKeys has to have stored one for this note
    // beforehand.
    if (!transitKey) throw Refused::noTransitKey();
    const nlohmann::json body = withReport(
        {{"op", "fill"},
         {"capture_id", record.id},
         {"org", org},
         {"note_id", note},
         {"key_id", transitKey->keyID},
         {"sealed_transcript", Seal::sealTransitTranscript(*transitKey, org, note, record.id + "#fill", transcript)}});
    const std::string bearer = token();
    const HTTPResponse answer = http.json("POST", address, bearer, body, {}, stop);
    // The reasons are read before appliedAnswer, which would turn either into a plain refusal. A
    // lost key is dropped and the fill ends in an exception, to be tried again with another key. A
    // note turned private is marked so, and the same transcript is sealed and sent again within
    // this call.
    switch (conflictReason(answer)) {
        case ConflictReason::rekey:
            forgetTransitKey(Forget::keyOnly, record.id, note);
            throw Refused::server("fill", 409, "the transit key is gone");
        case ConflictReason::private_:
            forgetTransitKey(Forget::keyAndMarkPrivate, record.id, note);
            return sealedFill();
        case ConflictReason::none:
            break;
    }
    appliedAnswer(answer, "fill");
    db.run("update capture set note_filled = 1 where id = ?", {record.id});
    db.run("update capture set server_written = 1 where id = ?", {record.id});
    return true;
}

}  // namespace ZorurAza
