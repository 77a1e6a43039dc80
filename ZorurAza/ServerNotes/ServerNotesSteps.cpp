// The steps a standard capture owes the server in one sync run, in the
// order the server needs them; a private capture goes to the sealing.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "ZorurAza/HandoffJobs/HandoffJobs.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

using namespace ServerNotesSupport;

namespace {

using Kind = HandoffJobs::Kind::Case;

bool isNoteKind(Kind kind) { return kind == Kind::aside || kind == Kind::create || kind == Kind::fill; }

}  // namespace

// Walks one capture through its steps and leaves as soon as nothing more can go in this run. A
// private capture branches off before the transit key is looked up, so none of the transit sealing
// below touches it. The record is a snapshot: setFlag changes the database, not the fields tested
// here, so later conditions still see the values from the start of the call.
void ServerNotes::syncCapture(const CaptureRecord& record, const std::string& note, const std::string& org,
                              const std::string& address, Session& session, const SupabaseHTTP& http,
                              const TokenSource& token, SyncOutcome& outcome, const std::set<std::string>& inFlight,
                              NoteKeyring* keys, std::stop_token stop) {
    const bool stale = HandoffJobs::isStale(record, now()).stale;
    const std::set<std::string> noJobs;
    // A stale capture is treated as having no jobs, so this run does the steps itself instead of
    // waiting for them.
    const std::set<std::string>& jobs = stale ? noJobs : inFlight;
    bool audioJob = false;
    bool noteJob = false;
    for (const auto& description : jobs) {
        const auto job = HandoffJobs::Job::parse(description);
        if (!job || job->capture != record.id) continue;
        (isNoteKind(job->kind.value) ? noteJob : audioJob) = true;
    }
    const bool own = note == record.id;
    Database& db = *captures_.db();
    const auto setFlag = [&](const char* flag) {
        db.run(std::string("update capture set ") + flag + " = 1 where id = ?", {record.id});
    };

    if (privacy(record) == Privacy::private_) {
        const auto key = loadPersonKey(session, http);
        // Without the person key the capture waits: no failure is raised and no flag changes.
        if (!key) return;
        sealPrivate(record, note, org, address, http, token, *key, outcome, jobs, keys, stop);
        return;
    }
    if (sendAside(record, org, address, http, token, stop)) return;

    if (!needsTransitKey(record)) {
        // Nothing is left to seal here, so a transcript still marked as owed is settled locally,
        // with no request.
        if (record.rawTranscript && !record.noteFilled && (own || record.noteCreated)) setFlag("note_filled");
        return;
    }
    const auto transitKey = captures_.transitKey(note);
    if (!transitKey) throw Refused::noTransitKey();

    const auto audioStep = [&] {
        uploadAudio(record, org, note, *transitKey, address, http, token, stop);
        outcome.audioUploaded += 1;
    };
    std::exception_ptr held;
    // Holds an ordinary audio failure until finish, so the note steps still run; a fatal one ends
    // the sync at once.
    const auto heldAudioStep = [&] {
        try {
            audioStep();
        } catch (const std::exception& error) {
            if (isFatalSyncError(error)) throw;
            held = std::current_exception();
        }
    };
    // Returns only when the answer names neither conflict. Both named cases drop the transit key
    // before throwing, and the private one also marks the note, so the next run does not seal with
    // the same key again.
    const auto conflict = [&](const HTTPResponse& answer, const std::string& op) {
        switch (conflictReason(answer)) {
            case ConflictReason::private_:
                forgetTransitKey(Forget::keyAndMarkPrivate, record.id, note);
                throw Refused::server(op, 409, "the note is private");
            case ConflictReason::rekey:
                forgetTransitKey(Forget::keyOnly, record.id, note);
                throw Refused::server(op, 409, "the transit key is gone");
            case ConflictReason::none:
                break;
        }
    };
    const auto post = [&](const nlohmann::json& body) {
        const std::string bearer = token();
        return http.json("POST", address, bearer, withReport(body), {}, stop);
    };
    // Sends the transcript to a note that exists. own stands in for noteCreated because the
    // snapshot still says false right after sendCreate. A blank transcript is marked filled
    // without a request.
    const auto fillCheck = [&] {
        if (!record.rawTranscript || record.noteFilled || !(own || record.noteCreated)) return;
        if (isBlank(record.rawTranscript)) {
            setFlag("note_filled");
            return;
        }
        if (fill(*record.rawTranscript, address, record, org, note, session, http, token, stop)) outcome.notesSent += 1;
    };
    // Creates the note; true when the server took the transcript with it.
    const auto sendCreate = [&] {
        // Read afresh from the store, so a key dropped since the start of the call ends the create
        // with noTransitKey.
        const auto key = captures_.transitKey(note);
        if (!key) throw Refused::noTransitKey();
        const nlohmann::json body = createBody(record, org, note, audioPath(record, org), *key);
        const HTTPResponse answer = post(body);
        conflict(answer, "create");
        const bool applied = appliedAnswer(answer, "create");
        setFlag("note_created");
        outcome.notesSent += 1;
        // The note counts as created either way. False means the transcript was not in the body or
        // the answer was not applied, and the callers then run fillCheck.
        if (!body.contains("sealed_transcript") || !applied) return false;
        setFlag("note_filled");
        setFlag("server_written");
        outcome.capturesWritten += 1;
        return true;
    };
    const auto finish = [&] {
        if (held) std::rethrow_exception(held);
    };

    // A capture added to another note owes a row, but only once that note is on the server. Its
    // audio goes first and is not held: if it fails, no row is sent.
    if (!own) {
        const auto local = localNote(record);
        if (local && local->onServer) {
            if (!record.audioUploaded && !audioJob) audioStep();
            if (!record.serverWritten && !isBlank(record.rawTranscript)) {
                const nlohmann::json body = {
                    {"op", "row"},
                    {"capture_id", record.id},
                    {"org", org},
                    {"note_id", note},
                    {"key_id", transitKey->keyID},
                    {"duration_ms", record.durationMs.value_or(0)},
                    {"sealed_transcript",
                     Seal::sealTransitTranscript(*transitKey, org, note, record.id + "#row", *record.rawTranscript)}};
                const HTTPResponse answer = post(body);
                conflict(answer, "row");
                appliedAnswer(answer, "row");
                setFlag("server_written");
                outcome.capturesWritten += 1;
            }
        }
    }
    // A note job under way owns the note steps, so at most the recording is sent here.
    if (noteJob) {
        if (own && !record.audioUploaded && !audioJob) audioStep();
        return;
    }
    if (own && !record.noteCreated && !record.audioUploaded) {
        // Above partBytes_ the note is created before the audio, and an audio failure is thrown
        // directly. At exactly partBytes_ or below, the audio goes first and its failure is held.
        if (audioSize(record) > partBytes_) {
            if (asideIfDue(record, org, address, http, token, stop)) {
                if (!sendCreate()) fillCheck();
            }
            if (!audioJob) audioStep();
            return;
        }
        if (!audioJob) heldAudioStep();
    } else if (own && record.noteCreated && !record.audioUploaded && !audioJob) {
        heldAudioStep();
    }
    // Asked a second time, so that a note marked private during the audio step gets no create or
    // fill sealed with the transit key.
    if (privacy(record) == Privacy::private_) return finish();
    if (own && !record.noteCreated) {
        // The create runs only when asideIfDue returns true; otherwise the note waits for a later
        // run.
        if (asideIfDue(record, org, address, http, token, stop) && !sendCreate()) fillCheck();
        return finish();
    }
    fillCheck();
    finish();
}

}  // namespace ZorurAza
