/*
 * Does the transcription and sync work on the calling thread. The transcription pass runs each
 * recorded capture through the chain, then stores its transcript, closes it as empty or counts a
 * failed attempt for a later pass. The sync pass settles the organisation, obtains the keyring,
 * runs the server side and refreshes the language; syncAndReport turns its result or failure into
 * the last report and a log event. One privacy refresh serves a whole transcription pass, and one
 * keyring is kept for later syncs.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Seal/SharedKeys.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/Transcription/CloudLeg.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace ZorurAza {

namespace {

// A recording must last longer than this before a device leg's silence is
// left for the cloud leg to confirm.
constexpr std::int64_t cloudWorthyMs = 3000;

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

bool CaptureService::chainHasCloud() const {
    // Null legs are skipped.
    return std::any_of(chain_.legs.begin(), chain_.legs.end(),
                       [](const auto& leg) { return leg && leg->name() == CloudLeg::legName; });
}

void CaptureService::transcribePending() {
    std::vector<CaptureRecord> recorded;
    // The list is read once, so a capture recorded during the pass waits for the next one. If the
    // read does not complete, the list is empty and the pass does nothing.
    Platform::bestEffort("recorded captures read", [&] { recorded = captures_->inState(CaptureState::recorded); });
    bool privacyRefreshed = false;
    for (const auto& capture : recorded)
        transcribe(capture, privacyRefreshed);
}

void CaptureService::transcribe(const CaptureRecord& capture, bool& privacyRefreshed) {
    captures_->markTranscriptionBegun(capture.id);
    logEvent(
        "transcribe_begin",
        {{"capture", capture.id}, {"attempts", capture.attempts}, {"duration_ms", capture.durationMs.value_or(0)}});
    const auto began = std::chrono::steady_clock::now();
    // lastError is more than a message: countAttempt stores the chain's trail there, and this call
    // reads from it which legs need not listen again. A change to the trail's text or separator
    // has to suit this reader too.
    const auto skipping = TranscriptionChain::legsThatHeardNoSpeech(capture.lastError);

    // Stays empty after a bad file name, which skips the chain but still reaches the end event
    // below.
    std::optional<std::filesystem::path> audio;
    try {
        audio = captures_->transcriptionURL(capture);
    } catch (const CaptureFileNameError& error) {
        // A row naming no file of the audio folder is never opened; it is
        // counted like a failed attempt so a list shows it as stuck.
        Platform::logFailure("capture audio", std::current_exception());
        countAttempt(capture.id, error.what());
    }
    if (audio) {
        // A language kept with the capture wins over the service's present one.
        const auto language = capture.language ? *capture.language : this->language();
        const auto result = chain_.run(
            *audio, [&] { return privacyFor(capture, privacyRefreshed); }, language, skipping);
        if (result.text && result.by) {
            Platform::bestEffort("capture transcribed mark", [&] {
                captures_->markTranscribed(capture.id, *result.text, *result.by, result.heard);
            });
            Platform::bestEffort("server told of transcript", [&] {
                // Read again because `capture` is the copy from before the transcript was stored.
                if (const auto stored = captures_->capture(capture.id)) notes_->transcribed(*stored);
            });
        } else if (!result.heardNothing) {
            // Neither text nor silence, so the attempt failed. Once attempts reach
            // CaptureItem::rescueAttempts, a capture still recorded counts as not written out.
            countAttempt(capture.id, joined(result.trail, "; "));
        } else {
            // Silence on a device leg of a long enough standard recording is
            // left for the cloud leg; anything else heard nothing for good.
            const bool worthCloud = notes_->privacy(capture) == Privacy::standard && capture.durationMs &&
                                    *capture.durationMs > cloudWorthyMs && *result.heardNothing != CloudLeg::legName &&
                                    chainHasCloud();
            // With a cloud leg in the chain, a standard recording of 3001 ms that a device leg
            // found silent is counted and tried again. One of 3000 ms, or of unknown length, is
            // closed as empty.
            if (worthCloud) {
                countAttempt(capture.id, joined(result.trail, "; "));
            } else {
                Platform::bestEffort("capture closed empty", [&] {
                    captures_->markTranscribed(capture.id, "", *result.heardNothing, std::nullopt);
                });
            }
        }
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // The state from before the run is the fallback when the row is gone or cannot be read.
    std::string state(capture.state.rawValue());
    Platform::bestEffort("capture state read", [&] {
        if (const auto stored = captures_->capture(capture.id)) state = std::string(stored->state.rawValue());
    });
    logEvent("transcribe_end",
             {{"capture", capture.id}, {"ms", static_cast<std::int64_t>(ms.count())}, {"state", state}});
}

Privacy CaptureService::privacyFor(const CaptureRecord& capture, bool& privacyRefreshed) {
    if (!privacyRefreshed) {
        // Set before the refresh is tried, so a failing server is asked once per pass and not once
        // per capture.
        privacyRefreshed = true;
        if (auto* server = dynamic_cast<ServerNotes*>(notes_.get())) {
            server->invalidatePrivacy();
            if (session_ && http_) {
                Platform::bestEffort("note privacy refresh", [&] { server->refreshPrivacy(tokenProvider(), *http_); });
            }
        }
    }
    return notes_->privacy(capture);
}

void CaptureService::countAttempt(const std::string& id, const std::string& lastError) {
    Platform::bestEffort("capture attempt count", [&] {
        // The database does the adding, so the count does not rest on the possibly outdated number
        // in the caller's record. The error text is bound as a parameter because it may hold
        // quotes.
        captures_->db()->run("update capture set attempts = attempts + 1, last_error = ? where id = ?",
                             {lastError, id});
    });
}

CaptureService::SyncOutcome CaptureService::sync() {
    if (!session_ || !http_ || !session_->isSignedIn()) throw AuthError::signedOut();
    // Only a store without an organisation gets here; materialize then runs for the one just
    // stored.
    if (!notes_->meta("org")) {
        notes_->setMeta("org", session_->personalOrg());
        if (const auto org = notes_->meta("org")) notes_->materialize(*org);
    }
    const auto keyring = loadKeys();
    // The raw pointer is null while the keys are locked or unset. The local `keyring` keeps the
    // object alive throughout the run.
    auto outcome = notes_->sync(*session_, *http_, keyring.get());
    refreshLanguage();
    return outcome;
}

std::shared_ptr<NoteKeyring> CaptureService::loadKeys() {
    // Held over both the look-up and the making, so a second caller waits and then finds the kept
    // keyring. keys() and setKeys() take settingsLock_ inside it, so this must not be called with
    // that lock held.
    std::lock_guard making(keysMaking_);
    if (auto kept = keys()) return kept;
    std::shared_ptr<PersonKeys> personKeys;
    // Stays empty if asking for the state fails, and an empty value also differs from `unlocked`
    // below.
    std::optional<PersonKeys::State> state;
    Platform::bestEffort("person keys", [&] {
        personKeys = std::make_shared<PersonKeys>(
            session_, http_, std::make_shared<PersonKeychain>(host_.keychainGroup, host_.keychain));
        state = personKeys->state();
    });
    // Locked or unset: nothing is kept, so a later sync asks again.
    if (state != PersonKeys::State::unlocked) return nullptr;
    auto keyring =
        std::make_shared<SharedKeys>(personKeys, std::make_shared<PersonKeychain>(host_.keychainGroup, host_.keychain));
    setKeys(keyring);
    return keyring;
}

std::optional<CaptureService::SyncOutcome> CaptureService::syncAndReport() {
    SyncReport report;
    try {
        report.outcome = sync();
    } catch (const std::exception& error) {
        report.error = error.what();
    }
    {
        // The lock ends with this block, before logging, so the log hook may call lastSync.
        std::lock_guard guard(workLock_);
        lastReport_ = report;
    }
    logEvent("sync", fields(report));
    return report.outcome;
}

std::optional<CaptureService::SyncReport> CaptureService::lastSync() const {
    std::lock_guard guard(workLock_);
    return lastReport_;
}

nlohmann::json CaptureService::fields(const SyncReport& report) {
    // "error" is present in both cases; the counts are added only after a run that gave an
    // outcome.
    nlohmann::json fields = {{"error", report.error.value_or("")}};
    if (!report.outcome) return fields;
    const auto& outcome = *report.outcome;
    std::vector<std::string> failures;
    for (const auto& [capture, text] : outcome.failures)
        failures.push_back(capture + ": " + text);
    // Sorting makes the text independent of the order in `failures`: entries b: late and a: gone
    // give "a: gone; b: late".
    std::sort(failures.begin(), failures.end());
    fields["notes"] = outcome.notesSent;
    fields["audio"] = outcome.audioUploaded;
    fields["refused"] = outcome.refused;
    fields["set_aside"] = outcome.setAside();
    fields["set_aside_captures"] = outcome.setAsideCaptures;
    fields["failures"] = joined(failures, "; ");
    return fields;
}

}  // namespace ZorurAza
