// One sync run of the server side of captures, in the order the server
// needs its steps; what ends the run and what stays with one capture.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Seal/NoteKeyring.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

namespace {

constexpr const char* unresolvedText =
    "the note's current privacy could not be established; the capture stays on the Watch";

}  // namespace

// The answer is not looked at, and the access token is fetched inside bestEffort too, so a report
// has no result for sync to act on.
void ServerNotes::sendReport(const std::string& address, const SupabaseHTTP& http, Session& session,
                             std::stop_token stop) const {
    Platform::bestEffort("capture report", [&] {
        const std::string bearer = session.accessToken(stop);
        http.json("POST", address, bearer, withReport({{"op", "report"}}), {}, stop);
    });
}

// Decides for the upload pass whether a recording may go now and under which key. Only a private
// capture whose note is on the server, with a head, a note and an org, gets a sealing; the rest
// wait, and those that are not private are left to syncCapture. A key failure is logged and also
// means waiting.
CaptureUpload::Disposition ServerNotes::uploadDisposition(const CaptureRecord& record, NoteKeyring* keys,
                                                          std::stop_token stop) {
    if (isUnresolved(record.id)) return CaptureUpload::Wait{};
    const auto local = localNote(record);
    if (!local || !local->onServer) return CaptureUpload::Wait{};
    if (privacy(record) != Privacy::private_ || !keys) return CaptureUpload::Wait{};
    auto head = privacyHead(record.id);
    if (!head) head = local->ciphertext;
    if (!head || !record.noteID || !record.orgID) return CaptureUpload::Wait{};
    std::optional<SymmetricKey> key;
    try {
        key = keys->key(*record.noteID, *head, stop);
    } catch (const std::exception&) {
        Platform::logFailure("note key of " + *record.noteID, std::current_exception());
        return CaptureUpload::Wait{};
    }
    // The key id is read from the same head that yielded the key, so the two stay paired.
    return CaptureUpload::Sealing::key(key->bytes(), Seal::sealedKeyID(*head), *record.orgID, *record.noteID,
                                       record.id);
}

// Runs one full sync: privacy and transit keys first, because syncCapture relies on both, then the
// upload pass, then each capture in turn. An ordinary failure stays with its capture and the loop
// goes on; a fatal one leaves at once, skipping the closing report and fetchKeptNotes.
SyncOutcome ServerNotes::sync(Session& session, const SupabaseHTTP& http, NoteKeyring* keys, std::stop_token stop) {
    if (!app_) throw Refused::noApp();
    adoptEarlierStore();
    const TokenSource token = tokens(session, stop);
    refreshPrivacy(token, http, stop);
    issueTransitKeys(token, http, stop);

    SyncOutcome outcome;
    {
        CaptureUpload pass(captures_, http, token);
        const auto uploaded = pass.run(
            [this, keys, stop](const CaptureRecord& record) { return uploadDisposition(record, keys, stop); }, stop);
        // Assigned here and only added to later, so the pass has to run before the loop or its
        // counts would overwrite those of the loop.
        outcome.audioUploaded = uploaded.audio;
        outcome.capturesWritten = uploaded.rows;
        outcome.failures = uploaded.failures;
    }
    const std::string address = captureEndpoint();
    sendReport(address, http, session, stop);
    const auto source = inFlight();
    // The jobs are read once, so every capture in the loop is judged against the same set.
    const std::set<std::string> inFlightSet = source ? source() : std::set<std::string>{};

    const auto all = captures_.all();
    for (auto record = all.rbegin(); record != all.rend(); ++record) {
        // A capture still recording, or one without a note or an org, has nothing that can be
        // addressed to the server yet.
        if (record->state == CaptureState::recording || !record->noteID || !record->orgID) continue;
        // Retired on the server's word: nothing of it is owed.
        if (isSetAside(record->id)) continue;
        // Counted as refused without any request, which also keeps an earlier queue refusal from
        // being cleared below.
        if (isUnresolved(record->id)) {
            outcome.refused += 1;
            outcome.failures[record->id] = unresolvedText;
            continue;
        }
        try {
            syncCapture(*record, *record->noteID, *record->orgID, address, session, http, token, outcome, inFlightSet,
                        keys, stop);
        } catch (const std::exception& error) {
            if (isFatalSyncError(error)) throw;
            // Only a refusal by the server itself is recorded with its status; a missing key or
            // another local wait shows up in failures alone.
            if (const auto* refused = dynamic_cast<const Refused*>(&error);
                refused && refused->kind() == Refused::Case::server) {
                captures_.recordQueueRefusal(refused->status(), now());
            }
            outcome.refused += 1;
            outcome.failures[record->id] = error.what();
        }
    }
    // A single refused capture in the loop is enough to keep the recorded refusal.
    if (outcome.refused == 0) captures_.clearQueueRefusal();
    sendReport(address, http, session, stop);
    fetchKeptNotes(address, http, token, stop);

    // Read again from the store, because the steps above may have set captures aside during this
    // run.
    for (const auto& record : captures_.all()) {
        if (aside(record.id) == Aside::setAside) outcome.setAsideCaptures.push_back(record.id);
    }
    std::ranges::sort(outcome.setAsideCaptures);
    return outcome;
}

}  // namespace ZorurAza
