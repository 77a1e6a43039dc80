// Whether a capture that may hold nothing becomes a note: the aside mark,
// the question to the server and the tests behind it.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"
#include "ZorurAza/ServerNotes/StockPhrases.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

using namespace ServerNotesSupport;

namespace {

// Milliseconds from the capture's end to `now`, in double arithmetic so that
// no stored start or duration can overflow.
double msSinceEnd(const CaptureRecord& record, CaptureTime now) {
    // The duration is dereferenced without a test, so callers must first rule out a missing one,
    // as waitForAside and heardNothingUntranscribed do. A capture started at second 1000 with
    // durationMs 4500 ends at 1004.5; at second 1010 the result is 5500.
    const double end = secondsSince1970(record.startedAt) + static_cast<double>(*record.durationMs) / 1000.0;
    return (secondsSince1970(now) - end) * 1000.0;
}

// Below this bound waitForAside holds a capture back; from it on, heardNothingUntranscribed may
// count the capture as silent. One tests with < and the other with >=, so exactly 60000 belongs to
// the second and no gap is left.
constexpr double asideWaitMs = 60000;

}  // namespace

// A mark that cannot be read is logged and looks like no mark at all, so noteStep goes on to wait
// or ask instead of failing.
std::optional<Aside> ServerNotes::aside(const std::string& captureID) {
    try {
        const auto value = captures_.meta("aside:" + captureID);
        if (!value) return std::nullopt;
        return Aside::fromRawValue(*value);
    } catch (const std::exception&) {
        Platform::logFailure("aside mark of " + captureID, std::current_exception());
        return std::nullopt;
    }
}

void ServerNotes::recordAside(const std::string& captureID, Aside verdict) {
    Aside stored = verdict;
    // A note verdict on a capture that may be empty, but is not yet known to be, is kept as
    // noteUnheard so that sendAside can ask again later. An example is a recorded capture with a
    // blank transcript, 90 s past its end, whose lastError names no leg that heard silence.
    if (verdict == Aside::note) {
        const auto record = captures_.capture(captureID);
        if (record && isAsideCandidate(*record) && !heardNothing(*record, now())) stored = Aside::noteUnheard;
    }
    upsertMeta("aside:" + captureID, std::string(stored.rawValue()));
    if (verdict != Aside::setAside) return;

    // A set-aside capture is retired: closed when a leg on the device heard
    // no speech, and done for every later upload and note step.
    if (const auto record = captures_.capture(captureID); record && record->state == CaptureState::recorded) {
        // lastError is read as pieces joined by "; ", and the first piece whose first silent leg
        // is not "cloud" supplies the leg for an empty transcript. If no piece qualifies, the
        // state stays recorded, yet the flags below are set all the same.
        const std::string whole = record->lastError.value_or("");
        std::string_view trail = whole;
        while (!trail.empty()) {
            const std::size_t split = trail.find("; ");
            const std::string piece(trail.substr(0, split));
            trail = split == std::string_view::npos ? std::string_view() : trail.substr(split + 2);
            const auto legs = TranscriptionChain::legsThatHeardNoSpeech(piece);
            if (legs.empty() || *legs.begin() == "cloud") continue;
            captures_.markTranscribed(captureID, "", *legs.begin(), std::nullopt);
            break;
        }
    }
    Database& db = *captures_.db();
    db.run("update capture set audio_uploaded = 1 where id = ?", {captureID});
    db.run("update capture set note_created = 1 where id = ?", {captureID});
    db.run("update capture set note_filled = 1 where id = ?", {captureID});
}

// Only a capture whose note is its own, not yet created and not private, can be held back or asked
// about. Any mark other than setAside lets it proceed, so the question is not repeated at this
// step.
ServerNotes::NoteStep ServerNotes::noteStep(const CaptureRecord& record, CaptureTime now) {
    if (!record.noteID || *record.noteID != record.id || record.noteCreated) return NoteStep::proceed;
    if (privacy(record) == Privacy::private_) return NoteStep::proceed;
    const auto mark = aside(record.id);
    if (mark == Aside::setAside) return NoteStep::setAside;
    if (mark) return NoteStep::proceed;
    return waitForAside(record, now) ? NoteStep::wait : NoteStep::ask;
}

Aside ServerNotes::askAside(const CaptureRecord& record, const std::string& org, const std::string& address,
                            const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop) {
    const std::string bearer = token();
    // The verdict is looked for before the status, because a 409 that names no reason also counts
    // as one. Whatever gives no verdict ends in an exception, so a caller never mistakes a failure
    // for an answer.
    const HTTPResponse answer = http.json("POST", address, bearer, withReport(asideBody(record, org, now())), {}, stop);
    if (auto verdict = asideVerdict(answer)) return *verdict;
    if (answer.status == 401) throw AuthError::signedOut();
    throw Refused::server("aside", answer.status, refusalMessage(answer));
}

// True means the note may be created now. False covers waiting, being set aside and audio still to
// be uploaded; in the first and last case a later call can come out differently.
bool ServerNotes::asideIfDue(const CaptureRecord& handed, const std::string& org, const std::string& address,
                             const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop) {
    // The stored record is preferred to the one handed in, whose flags or transcript may have
    // changed since it was read. The handed one serves only when the store has none.
    const auto current = captures_.capture(handed.id);
    const CaptureRecord& record = current ? *current : handed;
    switch (noteStep(record, now())) {
        case NoteStep::wait:
        case NoteStep::setAside:
            return false;
        case NoteStep::proceed:
            return true;
        case NoteStep::ask:
            break;
    }
    // A capture that may hold nothing is asked about once its audio is on
    // the server, where the server can listen to it.
    if (!record.audioUploaded && isAsideCandidate(record)) return false;
    const Aside verdict = askAside(record, org, address, http, token, stop);
    recordAside(record.id, verdict);
    // The server's verdict decides here, not the stored mark: recordAside may have written
    // noteUnheard, and the note is still created.
    return verdict == Aside::note;
}

// This is the second question, for a note created while its capture was still unheard. True comes
// back only when the server now sets the capture aside.
bool ServerNotes::sendAside(const CaptureRecord& record, const std::string& org, const std::string& address,
                            const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop) {
    if (!record.noteID || *record.noteID != record.id || !record.noteCreated) return false;
    if (aside(record.id) != Aside::noteUnheard) return false;
    // Real words in the transcript settle the matter without asking. With the mark turned to note,
    // the noteUnheard test above ends later calls early.
    if (record.state == CaptureState::transcribed && !heardNothing(record, now())) {
        upsertMeta("aside:" + record.id, "note");
        return false;
    }
    if (record.speechEndMs) {
        upsertMeta("aside:" + record.id, "note");
        return false;
    }
    // Until silence is established and the audio is uploaded, the mark stays noteUnheard and a
    // later call tries again.
    if (!heardNothing(record, now()) || !record.audioUploaded) return false;
    const Aside verdict = askAside(record, org, address, http, token, stop);
    if (verdict == Aside::setAside) {
        recordAside(record.id, Aside::setAside);
        return true;
    }
    if (verdict == Aside::note) upsertMeta("aside:" + record.id, "note");
    return false;
}

bool ServerNotes::isStockOnly(const std::optional<std::string>& text, std::optional<std::int64_t> durationMs) {
    if (!durationMs || *durationMs < 0) return false;
    const auto phrases = StockPhrases::count(text.value_or(""));
    if (!phrases) return false;
    // Two phrases in 30 s are not stock only, but two in 8 s, three in 30 s or one in 75 s are. A
    // missing or negative duration has already been answered with false.
    return *phrases >= 3 || *durationMs <= 10000 || *durationMs >= 60000;
}

bool ServerNotes::isAsideCandidate(const CaptureRecord& record) {
    if (record.speechEndMs || !record.durationMs || *record.durationMs < 0) return false;
    if (isBlank(record.rawTranscript)) return true;
    return isStockOnly(record.rawTranscript, record.durationMs);
}

// These are the terms of isAsideCandidate, plus a capture not yet transcribed and less than a
// minute past its end. A capture that ended 20 s ago waits; at 60 s noteStep asks. A start in the
// future gives a negative age and waits too.
bool ServerNotes::waitForAside(const CaptureRecord& record, CaptureTime now) {
    if (record.speechEndMs || !record.durationMs || *record.durationMs < 0) return false;
    if (!isBlank(record.rawTranscript) && !isStockOnly(record.rawTranscript, record.durationMs)) return false;
    if (record.state == CaptureState::transcribed) return false;
    return msSinceEnd(record, now) < asideWaitMs;
}

bool ServerNotes::heardNothing(const CaptureRecord& record, CaptureTime now) {
    if (record.state == CaptureState::transcribed) {
        // A blank transcript is enough whatever the duration, even a missing one; stock phrases
        // need a usable duration.
        if (isBlank(record.rawTranscript)) return true;
        return isStockOnly(record.rawTranscript, record.durationMs);
    }
    return heardNothingUntranscribed(record, now);
}

bool ServerNotes::heardNothingUntranscribed(const CaptureRecord& record, CaptureTime now) {
    if (record.state != CaptureState::recorded) return false;
    auto legs = TranscriptionChain::legsThatHeardNoSpeech(record.lastError);
    // Silence reported by the cloud leg alone does not count; another leg must have heard none as
    // well.
    legs.erase("cloud");
    if (legs.empty() || !record.durationMs) return false;
    return msSinceEnd(record, now) >= asideWaitMs;
}

}  // namespace ZorurAza
