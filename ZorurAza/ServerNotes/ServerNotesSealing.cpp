// A private capture on its way to the server: the recording sealed with the
// note's key, the transcript sealed with the person's private-notes key.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/HandoffJobs/HandoffJobs.h"
#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/NoteKeyring.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {

using Kind = HandoffJobs::Kind::Case;

// Descriptions that Job::parse cannot read are skipped, and a kind may appear more than once; the
// callers only ask whether some kind is present.
std::vector<Kind> inFlightKinds(const std::set<std::string>& inFlight, const std::string& captureID) {
    std::vector<Kind> kinds;
    for (const auto& description : inFlight) {
        const auto job = HandoffJobs::Job::parse(description);
        if (job && job->capture == captureID) kinds.push_back(job->kind.value);
    }
    return kinds;
}

}  // namespace

// Sends what a private capture still owes in two parts: the recording first, then at most one
// sealed note post. A failed recording is held back so that the note is still tried, unless
// isFatalSyncError says the whole run must end. syncCapture calls it with the person key already
// loaded.
void ServerNotes::sealPrivate(const CaptureRecord& record, const std::string& note, const std::string& org,
                              const std::string& address, const SupabaseHTTP& http, const TokenSource& token,
                              Platform::BytesView personKey, SyncOutcome& outcome,
                              const std::set<std::string>& inFlight, NoteKeyring* keys, std::stop_token stop) {
    const auto kinds = inFlightKinds(inFlight, record.id);
    // The head from privacyHead wins; the local note's ciphertext is only the fallback, and a
    // failure to read it is logged and leaves no head.
    std::optional<std::string> head = privacyHead(record.id);
    if (!head) {
        try {
            if (auto local = localNote(record)) head = local->ciphertext;
        } catch (const std::exception&) {
            Platform::logFailure("sealed head of " + record.id, std::current_exception());
        }
    }
    // The head decides which key seals the recording. Without a head, or without a key id in it,
    // that is the person key itself; with a key id it is the note key from the keyring. If the
    // keyring is absent or fails, noteKey stays empty, which matters only once an upload is due.
    const std::optional<std::string> keyID = head ? Seal::sealedKeyID(*head) : std::nullopt;
    std::optional<Platform::Bytes> noteKey;
    if (!keyID) {
        noteKey = Platform::Bytes(personKey.begin(), personKey.end());
    } else if (keys && head) {
        try {
            noteKey = keys->key(note, *head, stop).copyBytes();
        } catch (const std::exception&) {
            Platform::logFailure("note key of " + note, std::current_exception());
        }
    }

    std::exception_ptr kept;
    const bool ownNote = note == record.id;
    // Kinds other than aside, create and fill count as work on the recording, so one of them under
    // way keeps this run from sending it a second time.
    const bool recordingInFlight = std::ranges::any_of(
        kinds, [](Kind kind) { return kind != Kind::aside && kind != Kind::create && kind != Kind::fill; });
    if (ownNote && !recordingInFlight) {
        try {
            // The flag alone is not enough: a recording marked as uploaded but absent from storage
            // is sent again. An unmarked one skips the storage request.
            const bool stored =
                record.audioUploaded && CaptureUpload::objectExists(audioPath(record, org), http, token, stop);
            if (!stored) {
                if (!noteKey) throw Refused::privateKeyUnavailable();
                uploadPrivateAudio(record, org, http, token, noteKey, keyID, stop);
                outcome.audioUploaded += 1;
            }
        } catch (const std::exception& error) {
            if (isFatalSyncError(error)) throw;
            kept = std::current_exception();
        }
    }
    // Rethrown last, after the note flags are stored, so the capture counts as failed without
    // losing the note's progress. A throw from the note post leaves first and replaces the held
    // one.
    const auto finish = [&] {
        if (kept) std::rethrow_exception(kept);
    };
    if (std::ranges::any_of(kinds, [](Kind kind) { return kind == Kind::create || kind == Kind::fill; })) {
        return finish();
    }

    std::string op;
    // A capture that owns its note creates it even without a transcript, sealing an empty text; a
    // fill needs a transcript.
    if (ownNote && !record.noteCreated) {
        op = "create";
    } else if (!record.noteFilled && record.rawTranscript) {
        op = "fill";
    } else {
        return finish();
    }
    // Sealed with personKey and not noteKey, so a missing note key does not stop the transcript.
    const std::string sealed = Seal::sealCapture(personKey, std::nullopt, org, note, record.id,
                                                 record.rawTranscript.value_or(""), std::nullopt);
    const nlohmann::json body = withReport({{"op", "seal"},
                                            {"sealed_op", op},
                                            {"capture_id", record.id},
                                            {"org", org},
                                            {"note_id", note},
                                            {"ciphertext", sealed}});
    const std::string bearer = token();
    appliedAnswer(http.json("POST", address, bearer, body, {}, stop), "seal");
    Database& db = *captures_.db();
    // Reached only after appliedAnswer returns. A create with a transcript sets both flags, so no
    // fill follows; one without leaves note_filled unset for a later fill.
    if (op == "create") db.run("update capture set note_created = 1 where id = ?", {record.id});
    if (record.rawTranscript) db.run("update capture set note_filled = 1 where id = ?", {record.id});
    outcome.notesSent += 1;
    finish();
}

// The result stays empty when there are no session tokens, the keys are not unlocked or none is
// kept.
std::optional<Platform::Bytes> ServerNotes::defaultPersonKey(Session& session, const SupabaseHTTP& http) const {
    std::optional<Platform::Bytes> result;
    Platform::bestEffort("person key", [&] {
        const auto tokens = session.tokens();
        if (!tokens) return;
        // Captures session and http by reference, so it must not outlive this call; the PersonKeys
        // that receives it is local too.
        const PersonKeys::RPC rpc = [&session, &http](const std::string& name, const nlohmann::json& parameters,
                                                      std::stop_token stop) -> nlohmann::json {
            const auto bearer = session.accessToken(stop);
            const auto answer = http.send("POST", "rest/v1/rpc/" + name, bearer, Platform::toBytes(parameters.dump()),
                                          "application/json", {}, stop);
            if (answer.status < 200 || answer.status > 299) throw WireError::http(name, answer.status, answer.text());
            return answer.json();
        };
        PersonKeys keys(tokens->userID, std::make_shared<PersonKeychain>(keychainGroup_), rpc);
        if (keys.state() != PersonKeys::State::unlocked) return;
        if (auto held = keys.kept()) result = held->raw;
    });
    return result;
}

}  // namespace ZorurAza
